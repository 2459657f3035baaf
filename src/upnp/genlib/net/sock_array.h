#pragma once

#include <cstdint>

// The process-wide socket set: every listen, SSDP and request socket of the
// engine and the flags saying which listen slots and request pairs are taken.
// IPv6 slots are kept but never opened (-1 / 0).
#define MINISERVER_SLOTS 4
#define SSDP_REQ_PAIRS 2

struct MiniServerSockArray {
  int miniServerSock4[MINISERVER_SLOTS];
  int miniServerSock6[MINISERVER_SLOTS];
  int miniServerStopSock;
  int ssdpSock4;
  int ssdpSock6[2];
  uint16_t stopPort;
  uint16_t miniServerPort4[MINISERVER_SLOTS];
  uint16_t miniServerPort6[MINISERVER_SLOTS];
  uint16_t listenSlotUsed[MINISERVER_SLOTS];
  uint16_t reqPairUsed[SSDP_REQ_PAIRS];
  int ssdpReqSock4[SSDP_REQ_PAIRS];
  int ssdpReqBroadcastSock4[SSDP_REQ_PAIRS];
  int ssdpReqSock6[SSDP_REQ_PAIRS];
};

extern MiniServerSockArray gstMiniServerSockArray;

// Every socket -1, every port and flag 0.
void InitMiniServerSockArray(MiniServerSockArray* array);
