/*
 * Implements the handle table: slots 1 to 199 of HandleTable hold malloc'd HandleInfo records,
 * slot 0 is never handed out, and GlobalHndRWLock, reached through the HandleLock wrapper, guards
 * them. Lookups go by handle number, by a control point's socket, or by a device's listen socket
 * and port. Freeing a handle also gives back its listen slot and, for control points, its request
 * pair in the miniserver socket array.
 */
#include "upnp/api/upnp_handle.h"

#include <cstdlib>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/net/sock.h"
#include "upnp/genlib/net/sock_array.h"
#include "upnp/threadutil/dlna_mutex.h"

pthread_mutex_t GlobalHndRWLock = PTHREAD_MUTEX_INITIALIZER;
HandleInfo* HandleTable[NUM_HANDLE] = {};
// Place counters, put back to these values by ClearHandleTable at each start.
int UpnpSdkDeviceRegisteredV4 = 3;
int UpnpSdkClientRegistered = 2;

void HandleLock::lock() { dlna_pthread_mutex_lock(&GlobalHndRWLock); }
void HandleLock::unlock() { dlna_pthread_mutex_unlock(&GlobalHndRWLock); }

HandleLock& GlobalHndLock() {
  static HandleLock lock;
  return lock;
}

// Reinitialised at every start over the static initialiser.
int InitHandleLock() { return pthread_mutex_init(&GlobalHndRWLock, nullptr); }

void DestroyHandleLock() { pthread_mutex_destroy(&GlobalHndRWLock); }

void ClearHandleTable() {
  for (HandleInfo*& entry : HandleTable) {
    std::free(entry);
    entry = nullptr;
  }
  UpnpSdkDeviceRegisteredV4 = 3;
  UpnpSdkClientRegistered = 2;
}

// Scans from 1 and returns the lowest empty index, or UPNP_E_OUTOF_HANDLE (-102) when all 199 are
// taken, so callers tell the two apart by sign.
int GetFreeHandle() {
  for (int i = 1; i < NUM_HANDLE; i++) {
    if (HandleTable[i] == nullptr) return i;
  }
  return UPNP_E_OUTOF_HANDLE;
}

int GetHandleInfo(int Hnd, HandleInfo** HndInfo) {
  if (Hnd < 1 || Hnd >= NUM_HANDLE || HandleTable[Hnd] == nullptr) {
    UpnpLogTrace("GetHandleInfo: Handle %d is out of range or empty", Hnd);
    return UPNP_E_INVALID_HANDLE;
  }
  *HndInfo = HandleTable[Hnd];
  // Returns the record's type rather than 0, so HND_CLIENT (0) reads like success; callers compare
  // the result with HND_DEVICE or HND_CLIENT.
  return HandleTable[Hnd]->HType;
}

int FreeHandle(int Hnd) {
  int ret = UPNP_E_INVALID_HANDLE;
  UpnpLogTrace("FreeHandle: entering, Handle is %d", Hnd);
  if (Hnd < 1 || Hnd >= NUM_HANDLE) {
    UpnpLogError("FreeHandle: Handle %d is out of range", Hnd);
  } else if (HandleTable[Hnd] == nullptr) {
    UpnpLogError("FreeHandle: HandleTable[%d] is NULL", Hnd);
  } else {
    HandleInfo* info = HandleTable[Hnd];
    // Slot and pair indexes outside their ranges are left alone, so a record holding -1 releases
    // nothing in the socket array.
    if (info->ListenSlot >= 0 && info->ListenSlot < MINISERVER_SLOTS)
      gstMiniServerSockArray.listenSlotUsed[info->ListenSlot] = 0;
    if (info->HType == HND_CLIENT && info->ReqPair >= 0 && info->ReqPair < SSDP_REQ_PAIRS)
      gstMiniServerSockArray.reqPairUsed[info->ReqPair] = 0;
    std::free(info);
    HandleTable[Hnd] = nullptr;
    ret = 0;
  }
  UpnpLogTrace("FreeHandle: exiting, ret = %d.", ret);
  return ret;
}

int GetClientHandleInfoExt(int sock, int* client_handle_out, HandleInfo** HndInfo) {
  for (int i = 1; i < NUM_HANDLE; i++) {
    HandleInfo* h = HandleTable[i];
    if (h != nullptr && h->HType == HND_CLIENT &&
        (h->DeviceSock == sock || h->SsdpReqSock == sock || h->SsdpSock == sock)) {
      *client_handle_out = i;
      *HndInfo = h;
      return 0;
    }
  }
  *client_handle_out = -1;
  return -1;
}

int GetDeviceHandleInfoExt(SocketInfo* info, int* device_handle_out, HandleInfo** HndInfo) {
  *device_handle_out = -1;
  uint16_t port = 0;
  // The socket's bound port must also match the record, and if it cannot be read the search fails;
  // a match returns 1 here, unlike the 0 of the client lookup.
  if (get_port(info->listen_socket, &port) != 0) return -1;
  for (int i = 1; i < NUM_HANDLE; i++) {
    HandleInfo* h = HandleTable[i];
    if (h != nullptr && h->HType == HND_DEVICE && h->DeviceSock == info->listen_socket &&
        h->DevicePort == port) {
      *device_handle_out = i;
      *HndInfo = h;
      return 1;
    }
  }
  return -1;
}
