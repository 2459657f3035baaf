#pragma once

// The engine's handle table: every registered root device and control point
// is known by a handle (1 to 199) and owns one HTTP listen slot, so the socket
// a request or datagram arrives on names its handle.
//
// GlobalHndRWLock (a plain mutex despite its name) guards the table, every
// record and the place counters. It is released before an engine callback
// runs: callers copy callback and cookie under the lock, release, then call.
// Lock order: GlobalClientSubscribeMutex, then this, then a timer's lock,
// then a pool's lock.

#include <pthread.h>
#include "upnp/ixml/ixml.h"

#include <cstdint>

#include "upnp/gena/gena_client_subscription.h"
#include "upnp/genlib/service_table/service_table.h"
#include "upnp/genlib/util/util.h"
#include "upnp/threadutil/LinkedList.h"

struct SocketInfo;

#define NUM_HANDLE 200

enum Upnp_Handle_Type { HND_INVALID = -1, HND_CLIENT = 0, HND_DEVICE = 1 };

// The owner's engine callback: (event type, event record, cookie); the result is ignored.
using Upnp_FunPtr = int (*)(int EventType, void* Event, void* Cookie);

// Device kinds read from the UDN at registration.
enum { DEVICE_KIND_OTHER = -1, DEVICE_KIND_DMS = 0, DEVICE_KIND_DMR = 1, DEVICE_KIND_RUI = 2 };

struct HandleInfo {
  int HType;                   // HND_DEVICE or HND_CLIENT
  Upnp_FunPtr Callback;
  void* Cookie;
  int aliasInstalled;          // devices: description published as the web server's alias
  int DeviceSock;              // listen socket of the claimed slot; -1 none
  uint16_t DevicePort;         // that slot's port; 0 none
  int DeviceSock6;             // always -1
  uint16_t DevicePort6;        // always 0
  int ListenSlot;              // 0 to 3; -1 none
  int SsdpReqSock;             // control points: multicast request socket of the pair
  int SsdpReqBroadcastSock;    // control points: broadcast request socket of the pair
  int SsdpReqSock6;            // always -1
  int SsdpSock;                // control points: the engine's SSDP socket
  int SsdpSock6;               // always -1
  int ReqPair;                 // control points: 0 or 1; -1 none
  char UDN[LINE_SIZE];         // devices: UDN of the first device of the description
  char DescURL[LINE_SIZE];     // devices: LOCATION of the announcements
  int MaxAge;                  // devices: seconds; control points 0
  IXML_Document* DescDocument; // devices: the description, owned
  IXML_NodeList* DeviceList;   // devices: every "device" element, owned
  IXML_NodeList* ServiceList;  // devices: every "serviceList" element, owned
  ServiceTable serviceTable;   // devices
  int MaxSubscriptions;        // devices 200; control points -1
  int MaxSubscriptionTimeOut;  // -1 no limit
  int DeviceAf;                // AF_INET for devices
  int AdvertiseTimerId;        // devices: latest re-announcement event id; -1 none
  int DeviceKind;              // DEVICE_KIND_*
  UpnpClientSubscription* ClientSubList;  // control points
  LinkedList SsdpSearchList;   // control points: searches waiting for replies
};

// The lock's object form, for std::lock_guard and friends.
class HandleLock {
 public:
  void lock();
  void unlock();
};

extern pthread_mutex_t GlobalHndRWLock;
extern HandleInfo* HandleTable[NUM_HANDLE];
extern int UpnpSdkDeviceRegisteredV4;  // root-device places left (3 at load)
extern int UpnpSdkClientRegistered;    // control-point places left (2 at load)

HandleLock& GlobalHndLock();
// Made at each start, destroyed at the engine's finish. 0 or the system error.
int InitHandleLock();
void DestroyHandleLock();
// Empties every entry (releasing records left behind) and resets the place counters.
void ClearHandleTable();

// The caller holds GlobalHndRWLock for all of these.
int GetFreeHandle();
int GetHandleInfo(int Hnd, HandleInfo** HndInfo);
int FreeHandle(int Hnd);
int GetClientHandleInfoExt(int sock, int* client_handle_out, HandleInfo** HndInfo);
int GetDeviceHandleInfoExt(SocketInfo* info, int* device_handle_out, HandleInfo** HndInfo);
