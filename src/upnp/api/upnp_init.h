#pragma once

// Start and two-step stop of the engine, and the local network identity
// (IPv4 address, subnet broadcast address, MAC text) every announcement,
// description URL and UDN is built from.
//
// The engine is process-wide. UpnpInit starts it (idempotent). UpnpPreFinish
// stops every engine thread; the stack then unregisters its handles; UpnpFinish
// releases the rest. The engine never looks up its own address: it asks the
// host through the address callback (system callback slot 0 of the stack).

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "upnp/api/dlna_string.h"
#include "upnp/threadutil/ThreadPool.h"
#include "upnp/threadutil/TimerThread.h"

// The host's address callback. On entry *ipCategory is -1 and each string has a
// zeroed buffer of its own (22, 40 and 22 bytes) and length 0. The host writes
// the dotted IPv4 address, the MAC text (':' allowed) and optionally the
// broadcast address, sets the lengths and *ipCategory = 0, and returns 0.
using DlnaGetIPAndMACFn = int (*)(int* ipCategory, DlnaStringS* ip, DlnaStringS* mac,
                                  DlnaStringS* broadcast);

// Registration point of slot 0; the stack core's system-callback registration
// forwards slot 0 here. NULL clears it. The slot survives every stop.
void UpnpSetGetIPAndMACCallback(DlnaGetIPAndMACFn fn);
DlnaGetIPAndMACFn UpnpGetGetIPAndMACCallback();

#define IPV4_TEXT_SIZE 22
#define MAC_TEXT_SIZE 40

extern char gIF_IPV4[IPV4_TEXT_SIZE];
extern char gIF_IP_BROADCAST_V4[IPV4_TEXT_SIZE];
extern char g_aucMacBuf[MAC_TEXT_SIZE];
// A fresh UUID text made at every start, used by SSDP messages.
extern char gUpnpSdkNLSuuid[64];
extern uint16_t LOCAL_PORT_V4[4];
extern uint16_t LOCAL_PORT_V6[4];
// 0 while the media server runs only as the controller's hidden server.
extern int g_IsDmsVisibleToDmc;

extern ThreadPool gSendThreadPool;
extern ThreadPool gRecvThreadPool;
extern ThreadPool gMiniServerThreadPool;
extern TimerThread gTimerThread;
extern pthread_mutex_t GlobalClientSubscribeMutex;

// Engine code, or 1 when the local address could not be fetched. 0 at once while started.
int UpnpInit();
// 1 when it had already run, 0 when the engine is not initialised.
int UpnpPreFinish();
// 0, or UPNP_E_FINISH when the engine was not initialised.
int UpnpFinish();

// 0 or 1: fetch IP, MAC and broadcast address from the host into the globals.
int UpnpUpdateIpAndMac();
int getlocalhostfromApp(char* ip, size_t ip_size, char* mac, size_t mac_size, char* broadcast,
                        size_t broadcast_size);
// gIF_IPV4, or NULL when the engine is not initialised.
const char* UpnpGetServerIpAddress();
const char* GetMacAddress();
// Listen port of a device handle; 0 when not initialised, out of range, empty or a control point.
uint16_t UpnpGetServerPort(int handle);

// Pool settings of the engine's three pools. Tests may lower the idle time.
extern int gUpnpPoolIdleTimeMs;
