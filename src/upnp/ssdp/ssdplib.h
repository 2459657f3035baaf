#pragma once

// SSDP: the common receiving path, the device half (announcements and search
// replies) and the control-point half (searches and discovery results).
//
// The miniserver loop calls readFromSSDPSocket for every ready SSDP socket;
// the datagram is parsed and checked on the receive pool. M-SEARCH requests go
// to the device half, NOTIFY requests and search replies to the control
// points that own the socket they arrived on. Every announcement and reply
// goes out from sockets opened for that one call.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

#include "upnp/api/upnp_handle.h"
#include "upnp/genlib/net/http/httpparser.h"
#include "upnp/genlib/util/util.h"

// Search kinds of NT, ST and USN values.
enum SsdpSearchType {
  SSDP_SERROR = -1,
  SSDP_ALL = 0,
  SSDP_ROOTDEVICE = 1,
  SSDP_DEVICEUDN = 2,
  SSDP_DEVICETYPE = 3,
  SSDP_SERVICE = 4,
};

// Message types of CreateServicePacket.
enum SsdpMsgType { MSGTYPE_SHUTDOWN = 0, MSGTYPE_ADVERTISEMENT = 1, MSGTYPE_REPLY = 2 };

#define SSDP_BUFSIZE 2500
#define SSDP_TTL 4
// Size of each line buffer of an M-SEARCH text.
#define SSDP_REQUEST_LINE_SIZE 300
// Lowest MX and highest MX a search is sent with.
#define SSDP_MIN_MX 2
#define SSDP_MAX_MX 80

// A search target classified and taken apart.
struct SsdpTarget {
  int RequestType;  // SsdpSearchType
  int ErrCode;      // 0, or -6 when RequestType is SSDP_SERROR
  int MaxAge;
  int Mx;
  char UDN[LINE_SIZE];
  char DeviceType[LINE_SIZE];
  char ServiceType[LINE_SIZE];
  char Location[LINE_SIZE];
  char HostAddr[LINE_SIZE];
  char Os[LINE_SIZE];
  char Ext[LINE_SIZE];
  char Date[LINE_SIZE];
  sockaddr* DestAddr;
  void* Cookie;
};

// One received datagram.
struct SsdpDatagram {
  HttpParser parser;
  sockaddr_storage dest_addr;  // the sender
  int socket;                  // where it arrived
};

// A scheduled search reply (a timer job).
struct SearchReplyJob {
  int MaxAge;
  int handle;
  sockaddr_storage dest_addr;
  SsdpTarget event;
  int eventId;
};

// One pending search of a control point (an item of its SsdpSearchList).
struct SsdpSearch {
  int timeoutEventId;
  char* searchTarget;
  void* cookie;
  int requestType;
};

// ---- Receiving -------------------------------------------------------------

// The miniserver's read of one ready SSDP socket: the datagram goes to the receive pool.
void readFromSSDPSocket(int socket);
// The receive-pool job of one datagram (exposed for tests): parse, check, dispatch, free.
void ssdp_event_handler_thread(void* data);
// Parses and checks a datagram; 0 when it goes on, -1 when it is dropped.
int start_event_handler(SsdpDatagram* data, size_t length);
// 1 when the parsed message is an SSDP message this engine handles.
int valid_ssdp_msg(HttpMessage* hmsg);
// Maximum number of bytes read from one datagram; larger datagrams are dropped.
#define SSDP_MAX_DATAGRAM (SSDP_BUFSIZE - 1)

// ---- Targets ---------------------------------------------------------------

int ssdp_request_type1(const char* cmd);
int ssdp_request_type(const char* cmd, SsdpTarget* Evt);
int unique_service_name(const char* cmd, SsdpTarget* Evt);

// ---- Device side -----------------------------------------------------------

// Mode 1 ssdp:alive, 0 search replies, any other ssdp:byebye. 0, or
// UPNP_E_INVALID_HANDLE when Hnd is not a device (or no longer the
// registration `generation` names, when one is given).
#define SSDP_ANY_GENERATION 0u
int AdvertiseAndReply(int AdFlag, int Hnd, int SearchType, sockaddr* DestAddr,
                      const char* DeviceType, const char* DeviceUDN, const char* ServiceType,
                      int Exp, unsigned generation = SSDP_ANY_GENERATION);

// One datagram as a new text (the caller frees it); *packet is NULL when the build fails.
void CreateServicePacket(int msg_type, const char* nt, const char* usn, const char* location,
                         int duration, char** packet, int AddressFamily);
int NewRequestHandler(sockaddr* DestAddr, int NumPacket, char** RqPacket);
int NewRequestHandlerForBoradcast(int NumPacket, char** RqPacket);

int DeviceAdvertisement(const char* DevType, int RootDev, const char* Udn, const char* Location,
                        int Duration, int AddressFamily);
int DeviceShutdown(const char* DevType, int RootDev, const char* Udn, const char* Location,
                   int Duration, int AddressFamily);
int ServiceAdvertisement(const char* Udn, const char* ServType, const char* Location, int Duration,
                         int AddressFamily);
int ServiceShutdown(const char* Udn, const char* ServType, const char* Location, int Duration,
                    int AddressFamily);
int DeviceReply(sockaddr* DestAddr, const char* DevType, int RootDev, const char* Udn,
                const char* Location, int Duration);
int SendReply(sockaddr* DestAddr, const char* DevType, int RootDev, const char* Udn,
              const char* Location, int Duration, int ByType);
int ServiceReply(sockaddr* DestAddr, const char* ServType, const char* Udn, const char* Location,
                 int Duration);

// An M-SEARCH for the local devices.
void ssdp_handle_device_request(HttpMessage* hmsg, sockaddr_storage* dest_addr);
// The timer job of one search reply.
void advertiseAndReplyThread(void* data);

// ---- Control point side ----------------------------------------------------

// 1 when sent; UPNP_E_INVALID_PARAM, UPNP_E_INTERNAL_ERROR or UPNP_E_OUTOF_MEMORY.
int SearchByTarget(int Mx, const char* St, void* Cookie, int Hnd);
// 0, or UPNP_E_INTERNAL_ERROR when a line does not fit its buffer.
int CreateClientRequestPacket(char* RqstBuf, size_t size, int Mx, const char* SearchTarget,
                              int AddressFamily);
// The timer job that ends a search: its argument is a heap pair {event id, handle}.
void searchExpired(void* arg);
void ssdp_handle_ctrlpt_msg(HttpMessage* hmsg, SsdpDatagram* data, int timeout, void* cookie);
// Frees a control point's pending searches (the list's items).
void SsdpFreeSearchList(LinkedList* list);

// ---- Timer jobs of a handle --------------------------------------------------
// Re-announcements, search expiries and search replies are timer jobs that
// belong to one registration. Each carries a ticket (in place of the timer's
// event id, which is known only after scheduling). Unregistration ends them
// all, and a job already running by then gives up instead of acting for the
// handle number's next owner. The caller holds GlobalHndRWLock where noted.

// The registration stamp of a handle number; it moves on at every
// unregistration (never SSDP_ANY_GENERATION). Lock held.
unsigned SsdpHandleGeneration(int Hnd);
// A new ticket (above 0). Lock held.
int SsdpNewTicket();
// Schedules func(arg) after delay_ms as a job of Hnd under its ticket. Lock
// held. 0 or the timer's code; when nothing was scheduled (refused, or the
// engine is stopping) arg has been freed with free_fn. *event_id is the
// timer's id, or -1.
int SsdpScheduleTracked(int Hnd, int ticket, int delay_ms, void (*func)(void*), void* arg,
                        void (*free_fn)(void*), int* event_id);
// Run by the job itself under the lock: 1 when the job is still wanted (and
// is no longer tracked), 0 when its handle cancelled it.
int SsdpUntrackTimer(int Hnd, int ticket);
// From a job's free function (the job will not run); takes only a leaf lock.
void SsdpTimerJobDropped(int Hnd, int ticket);
// Cancels every job of the handle and moves its generation on. Takes
// GlobalHndRWLock itself; removed jobs are freed by their free functions.
void SsdpCancelHandleTimers(int Hnd);

// Byebye for a device that is being unregistered: nothing for the hidden media
// server. Result of the byebye or 0. Takes GlobalHndRWLock itself.
int SsdpDeviceByebye(int Hnd);

// Datagram and reply jobs refused because a pool was at its job cap.
long SsdpDroppedJobs();
void SsdpCountDroppedJob();

// Test hooks: the pause between announcement passes and between M-SEARCH sends
// is kPauseBase + random mod kPauseSpread milliseconds.
// Highest MX honoured in a received search; larger values are taken as this.
#define SSDP_MAX_HONOURED_MX 5
// A search reply waits a random 0 to this minus one ms, from the search's MX
// (capped at SSDP_MAX_HONOURED_MX, less a tenth, at least 1).
int SsdpReplyDelaySpread(int mx);
// Search replies waiting for their moment; beyond it new ones are dropped.
extern int gSsdpMaxPendingReplies;
int SsdpPendingReplies();
long SsdpDroppedReplies();
long SsdpIgnoredSearches();
// Searches are answered only when they come from the subnet of the engine's
// interface, learnt from the interface holding the engine's address (for the
// loopback address: loopback only).
bool SsdpSenderInLocalSubnet(const sockaddr_storage* sender);
// a and b in one subnet of that mask (all in network byte order).
bool SsdpSameSubnet(in_addr a, in_addr b, in_addr mask);

extern int gSsdpPauseBaseMs;
extern int gSsdpPauseSpreadMs;
