/*
 * Defines the single process-wide socket table, which a lambda resets at static initialization to
 * closed sockets and free slots, and the routine that performs that reset on any table.
 */
#include "upnp/genlib/net/sock_array.h"

MiniServerSockArray gstMiniServerSockArray = [] {
  MiniServerSockArray a;
  InitMiniServerSockArray(&a);
  return a;
}();

void InitMiniServerSockArray(MiniServerSockArray* a) {
  for (int i = 0; i < MINISERVER_SLOTS; i++) {
    a->miniServerSock4[i] = -1;
    a->miniServerSock6[i] = -1;
    a->miniServerPort4[i] = 0;
    a->miniServerPort6[i] = 0;
    a->listenSlotUsed[i] = 0;
  }
  a->miniServerStopSock = -1;
  a->ssdpSock4 = -1;
  a->ssdpSock6[0] = a->ssdpSock6[1] = -1;
  a->stopPort = 0;
  for (int i = 0; i < SSDP_REQ_PAIRS; i++) {
    a->reqPairUsed[i] = 0;
    a->ssdpReqSock4[i] = -1;
    a->ssdpReqBroadcastSock4[i] = -1;
    a->ssdpReqSock6[i] = -1;
  }
}
