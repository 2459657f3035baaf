/*
 * Starts and stops the control point, keeps the application's callbacks, routes UPnP stack events
 * and sends SOAP actions to admitted peers. DlnaDmcInit registers DlnaDmcDevCallbackHandler, marks
 * g_stDlnaDmcHdl started and sets up the seen-device list and, when enabled, the cache;
 * DlnaDmcDeInit cancels per-device timers, frees every peer record and clears the handle. The
 * handle and peer list are shared state guarded by gGetContentMutex, and each event and action
 * path rechecks iInitFlag under it. A run counter packed into cookies makes ones from an earlier
 * run resolve to device 0, which no listed peer has.
 */
#include "dlna/dmc/dlnadmc/dlna_dmc.h"

#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"
#include "dlna/common/dlna_config.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/dmc/dlnactrlpoint/dlna_ctrlpoint_assert.h"
#include "dlna/dmc/dlnactrlpoint/dlna_peer_desc.h"
#include "dlna/common/dlnastack/dlna_api.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_cache.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_restype.h"
#include <netinet/in.h>  // upnpapi.h uses sockaddr_in
#include "upnp/api/upnpapi.h"
#include "upnp/api/upnptools.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_init.h"

DlnaDmcHdl g_stDlnaDmcHdl = {};
// Held by DlnaDmcSendAction for the whole exchange, so actions sent through it go one at a time
// including the network round trip; DlnaDmcSendActionUnqueued does not take it.
std::mutex gSendActionMutex;
// Recursive, so code running with it held can lock it again; DlnaClientProcessAutoRenewalFail is
// entered with it held once.
std::recursive_mutex gGetContentMutex;
uint32_t gstRUIAndDLNADeviceCount = 0;
// Called for every stack event before the started check and without any lock, so it also sees
// events that arrive after a stop.
void (*g_pfnDlnaDmcDiscoveryObserver)(int eventType, const void* event) = nullptr;

namespace {
// Counts controller starts; see DlnaDmcTimerArg.
uint32_t g_ulDmcGeneration = 0;
}  // namespace

// DlnaApiRegisterDmcCallback copies the struct as an array of void* indexed by callback type,
// which only works if the layout is exactly one pointer per slot.
static_assert(sizeof(DlnaDmcCallbacks) == DLNA_DMC_CALLBACK_COUNT * sizeof(void*),
              "one pointer per slot, in slot order");

// Packs the run counter into the high 32 bits and the device id into the low 32: in run 3, device
// 7 becomes 0x0000000300000007.
void* DlnaDmcTimerArg(uint32_t deviceId) {
  uint64_t packed = (static_cast<uint64_t>(g_ulDmcGeneration) << 32) | deviceId;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(packed));
}

// Returns 0 when the cookie's run differs from the current one, so a cookie made in run 3 and read
// after DeInit raised the counter to 4 gives 0; otherwise the low 32 bits.
uint32_t DlnaDmcTimerDevice(void* arg) {
  uint64_t packed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg));
  if (static_cast<uint32_t>(packed >> 32) != g_ulDmcGeneration) return 0;
  return static_cast<uint32_t>(packed);
}

// Replaces one slot and returns success; registering after the stack started is allowed and only
// logged. The memset in DlnaDmcDeInit clears every slot, so callbacks need registering again after
// a stop.
DlnaRetCode DlnaApiRegisterDmcCallback(int type, void* callback) {
  if (callback == nullptr) {
    DlnaLogError("Invalid pointer to Callback function");
    return DLNA_RET_FAILURE;
  }
  if (type < 0 || type >= DLNA_DMC_CALLBACK_COUNT) {
    DlnaLogError("Invalid Callback type");
    return DLNA_RET_FAILURE;
  }
  if (g_ulCurrentRunningModules != 0)
    DlnaLogInfo("DMC callbacks are being registered after stack is initialzed");
  void* slots[DLNA_DMC_CALLBACK_COUNT];
  std::memcpy(slots, &g_stDlnaDmcHdl.stCallbacks, sizeof(slots));
  slots[type] = callback;
  std::memcpy(&g_stDlnaDmcHdl.stCallbacks, slots, sizeof(slots));
  return DLNA_RET_SUCCESS;
}

int DlnaDmcInit() {
  int handle = 0;
  int rc = UpnpCommonInitCP(DLNA_MODULE_DMC, DlnaDmcDevCallbackHandler, nullptr, &handle);
  if (rc != 0) {
    DlnaLogError("Failed to Register Upnp Client,Error Code:%d", rc);
    return DLNA_RET_FAILURE;
  }
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  // A new run number makes cookies and timer arguments made before this start stale.
  ++g_ulDmcGeneration;
  g_stDlnaDmcHdl.iCtrlPtHdl = handle;
  g_stDlnaDmcHdl.iInitFlag = 1;
  rc = DlnaDevListInit(&gDlnaDevList, DlnaDevCmpFun, DlnaDevFreeFun);
  if (rc != 0) {
    DlnaLogError("DlnaDmcDevListInit fail");
    return rc;
  }
  if (gbUseCache) {
    rc = DlnaDmcCacheInitFromSettings();
    if (rc != 0) {
      DlnaLogError("DlnaDmcCacheInit failed, return code --%d", rc);
      return DLNA_RET_FAILURE;
    }
  }
  return DLNA_RET_SUCCESS;
}

void DlnaDmcDeInit() {
  // The cache's jobs end before the peers they work for go.
  DlnaDmcCacheDestroyThreadPool();
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    // Cleared first so that handlers which take the lock after this point return early instead of
    // touching records being freed.
    g_stDlnaDmcHdl.iInitFlag = 0;
    UpnpCommonDestroyCP(DLNA_MODULE_DMC, g_stDlnaDmcHdl.iCtrlPtHdl);
    DlnaPeerDevList* list = g_stDlnaDmcHdl.pstPeerList;
    if (list != nullptr) {
      // Pending heartbeats and browse pauses die with their devices.
      for (uint32_t i = 0; i < list->ulCount; ++i) {
        DlnaPeerDev* dev = list->ppstDevs[i];
        if (dev == nullptr) continue;
        if (dev->iHeartBeatTimerId >= 0) TimerThreadRemove(&gTimerThread, dev->iHeartBeatTimerId, nullptr);
        if (dev->iBrowseTimerId >= 0) TimerThreadRemove(&gTimerThread, dev->iBrowseTimerId, nullptr);
      }
      DlnaClientFreeAllDevInList(list);
      std::free(list);
    }
    // Wipes the handle, including the freed peer-list pointer and all callback slots; the
    // seen-device list is destroyed with its entries right after.
    std::memset(&g_stDlnaDmcHdl, 0, sizeof(g_stDlnaDmcHdl));
    DlnaDevListDestyoy(&gDlnaDevList);
    ++g_ulDmcGeneration;
  }
  if (gbUseCache) {
    DlnaDmcCacheDeInit();
    std::free(g_stCacheConfig.pcDbPath);
    g_stCacheConfig.pcDbPath = nullptr;
    gbUseCache = 0;
  }
  // Ids start at 1 again in the next run.
  gstRUIAndDLNADeviceCount = 0;
}

int DlnaDmcIsRunning() {
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  return g_stDlnaDmcHdl.iInitFlag == 1;
}

int DlnaDmcClientHandle() {
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  return g_stDlnaDmcHdl.iCtrlPtHdl;
}

int DlnaDmcDevCallbackHandler(int eventType, void* event, void* cookie) {
  UpnpLogTrace("DMC event %d", eventType);
  if (g_pfnDlnaDmcDiscoveryObserver != nullptr) g_pfnDlnaDmcDiscoveryObserver(eventType, event);
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    // Events reaching here after a stop are dropped with 0.
    if (g_stDlnaDmcHdl.iInitFlag != 1) {
      UpnpLogError("DMC Not Init !!");
      return 0;
    }
  }
  switch (eventType) {
    case UPNP_EV_ACTION_COMPLETE: {
      if (cookie == nullptr) {
        UpnpLogError("NULL Input parameter");
        return UPNP_E_INVALID_ARGUMENT;
      }
      // The cookie is a packed argument from DlnaDmcTimerArg; a stale one gives id 0, which fails
      // the check below.
      uint32_t id = DlnaDmcTimerDevice(cookie);
      std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
      // Checked again because a stop can run between the first check and this lock.
      if (g_stDlnaDmcHdl.iInitFlag != 1) {
        UpnpLogError("DMC is not init.");
        return 1;
      }
      DlnaPeerDev* dev = DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, id);
      if (id == 0 || dev == nullptr) {
        UpnpLogError("Peer Device is not in the List, cant process Browse Response");
        return 1;
      }
      DlnaDmcProcessActionResponse(static_cast<SoapActionComplete*>(event), dev);
      return 0;
    }
    case UPNP_EV_ALIVE:
    case UPNP_EV_SEARCH_RESULT:
      return DlnaDmcProcAdvrOrSearchResponse(static_cast<SsdpDiscovery*>(event));
    case UPNP_EV_BYEBYE:
      return DlnaDmcProcessByeBye(static_cast<SsdpDiscovery*>(event));
    case UPNP_EV_SEARCH_TIMEOUT:
      return 0;
    case UPNP_EV_EVENT_RECEIVED: {
      std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
      if (g_stDlnaDmcHdl.iInitFlag != 1) {
        UpnpLogError("DMC is not init.");
        return 1;
      }
      DlnaDmcProcessEvent(static_cast<GenaEvent*>(event));
      return 0;
    }
    case UPNP_EV_AUTORENEWAL_FAILED: {
      UpnpLogError("AutoRenewal of Subscription to CDS failed.");
      std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
      if (g_stDlnaDmcHdl.iInitFlag != 1) {
        UpnpLogError("DMC is not init.");
        return 1;
      }
      DlnaClientProcessAutoRenewalFail(static_cast<GenaSubscriptionResult*>(event), 1);
      return 0;
    }
    case 14:
      UpnpLogInfo("Subscription to CDS expired");
      return 0;
    default:
      UpnpLogInfo("UNHANDLED EVENT Type-:%d", eventType);
      return 0;
  }
}

int DlnaDmcSendAction(uint32_t deviceId, const char* action, const char* serviceType,
                      const char* const* names, const char* const* values, int count,
                      int* responseType, IXML_Document** result) {
  DLNA_ASSERT(responseType != nullptr);
  std::lock_guard<std::mutex> actionLock(gSendActionMutex);
  return DlnaDmcSendActionUnqueued(deviceId, action, serviceType, names, values, count,
                                   responseType, result);
}

int DlnaDmcSendActionUnqueued(uint32_t deviceId, const char* action, const char* serviceType,
                              const char* const* names, const char* const* values, int count,
                              int* responseType, IXML_Document** result) {
  DLNA_ASSERT(responseType != nullptr);
  std::unique_lock<std::recursive_mutex> lock(gGetContentMutex);
  if (g_stDlnaDmcHdl.iInitFlag != 1) {
    DlnaLogError("DMC is not init.");
    return DLNA_RET_FAILURE;
  }
  DlnaPeerDev* dev = DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, deviceId);
  if (dev == nullptr) {
    DlnaLogError("No peer device with ulDeviceId = %d", deviceId);
    return -1;
  }
  IXML_Document* request = nullptr;
  // With parameters, each UpnpAddToAction call adds one name/value pair to the same document,
  // creating it on the first; on any error the partly built request is freed and that error
  // returned. Without parameters an empty action is made.
  if (count > 0) {
    for (int i = 0; i < count; ++i) {
      int rc = UpnpAddToAction(&request, action, serviceType, names[i], values[i]);
      if (rc != 0) {
        DlnaLogError("Trying to add action param. Error = %d", rc);
        ixmlDocument_free(request);
        return rc;
      }
    }
  } else {
    request = UpnpMakeAction(action, serviceType, 0, nullptr);
  }
  DlnaServiceInfo* service = DlnaClientGetServiceInfo(dev, serviceType);
  if (service == nullptr) {
    ixmlDocument_free(request);
    DlnaLogError("Device %u does not support the service %s", deviceId, serviceType);
    return DLNA_RET_FAILURE;
  }
  // The URL and declared type are copied because the lock is released before sending, after which
  // a bye-bye can free the service record.
  char* controlURL = strdup(service->pcControlURL);
  char* declaredType = strdup(service->pcServiceType);
  if (controlURL == nullptr || declaredType == nullptr) {
    DlnaLogError("Malloc failure.");
    std::free(controlURL);
    std::free(declaredType);
    ixmlDocument_free(request);
    return DLNA_RET_FAILURE;
  }
  int handle = g_stDlnaDmcHdl.iCtrlPtHdl;
  // From here the network exchange runs without blocking other users of the peer list.
  lock.unlock();

  IXML_Document* reply = nullptr;
  int rc = UpnpSendAction(handle, controlURL, serviceType, nullptr, request, &reply);
  if (rc != 0) {
    DlnaLogError("Error in either sending request or error response received. UPNP error = %d",
                 rc);
    ixmlDocument_free(reply);
  } else {
    *responseType = DlnaDmcGetActionResType(reply, declaredType);
    // A peer of a newer service version may answer in the namespace of the
    // version we sent; GetTransportInfo's reply is matched on the whole
    // text, so try the type we sent as well.
    if (*responseType == DLNA_DMC_RES_UNKNOWN)
      *responseType = DlnaDmcGetActionResType(reply, serviceType);
    // On success the caller owns the reply when it asks for one; otherwise it is freed here. The
    // return value is the UpnpSendAction code.
    if (result != nullptr) *result = reply;
    else ixmlDocument_free(reply);
  }
  std::free(controlURL);
  std::free(declaredType);
  ixmlDocument_free(request);
  return rc;
}
