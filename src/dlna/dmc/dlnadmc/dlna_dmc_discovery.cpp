// Discovery, admission and the liveness heartbeat of the controller's peers.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/dmc/dlnactrlpoint/dlna_peer_desc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_cache.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/genlib/net/uri/uri.h"

// Delay passed to TimerThreadSchedule before each heartbeat probe of an admitted peer. It is read
// again every time a heartbeat is rescheduled, so a change takes effect from the next round.
int gDlnaDmcHeartBeatMs = 5000;
// Upper bound for one probe's connect wait, spent in 50 ms poll steps; the default 3000 allows at
// most 60 polls.
int gDlnaDmcProbeWaitMs = 3000;

namespace {
// Consecutive failed probes that drop a peer. A successful probe resets the count, so a peer that
// stops answering is dropped at its fourth failed probe in a row.
constexpr int kHeartBeatMaxFail = 4;
constexpr const char* kCmsType = "urn:schemas-upnp-org:service:ConnectionManager:1";

// Arms a single heartbeat for dev and stores its timer id on it. Each heartbeat run reschedules
// the next one, so the chain ends at the first run that returns early. The job carries the device
// id rather than the pointer, so the run looks the device up again and notices if it was dropped
// meanwhile.
void ScheduleHeartBeat(DlnaPeerDev* dev) {
  TPJob job;
  TPJobInit(&job,
            [](void* arg) -> void* {
              DlnaDmcHeartBeatTimeout2(static_cast<int>(DlnaDmcTimerDevice(arg)));
              return nullptr;
            },
            DlnaDmcTimerArg(dev->ulDeviceId));
  int id = -1;
  TimerThreadSchedule(&gTimerThread, gDlnaDmcHeartBeatMs, REL_SEC, &job, SHORT_TERM, &id);
  dev->iHeartBeatTimerId = id;
}

// The UUID of a discovery record's device id ("uuid:..." or "uuid:...::urn"):
// the text after the first ':' up to the next "::".
bool UuidOfRecord(const char* deviceId, char* out, size_t size) {
  const char* colon = std::strchr(deviceId, ':');
  if (colon == nullptr) return false;
  // snprintf truncates to size. For example, "uuid:1234::urn:x" yields "1234", and a plain
  // "uuid:1234" yields "1234" unchanged.
  std::snprintf(out, size, "%s", colon + 1);
  char* end = std::strstr(out, "::");
  if (end != nullptr) *end = '\0';
  return true;
}
}  // namespace

// Removes the peer from the admission list and the peer list, keyed by its UDN without the first
// five characters. dev must not be touched afterwards, which is why every caller stops right after
// this call.
void DlnaDmcDropDevice(DlnaPeerDev* dev) {
  UpnpLogInfo("Delete device from DeviceList");
  char uuid[DLNA_DEV_UDN_SIZE];
  std::snprintf(uuid, sizeof uuid, "%s", dev->pcUDN + 5);
  DlnaDevDel(&gDlnaDevList, uuid);
  DlnaClientDelDevByUDNFromList(g_stDlnaDmcHdl.pstPeerList, uuid);
}

// Handles an alive notice or a search reply. Under the lock, a uuid seen for the first time is
// entered and marked as fetching, so later notices for it return early while its description is
// fetched outside the lock. A peer that is already admitted only has its alive timer moved and its
// heartbeat failures cleared. Returns 0 for ignored or handled records and 1 on failure.
int DlnaDmcProcAdvrOrSearchResponse(SsdpDiscovery* record) {
  if (record == nullptr) return UPNP_E_INVALID_ARGUMENT;
  char uuid[LINE_SIZE];
  if (!UuidOfRecord(record->DeviceId, uuid, sizeof uuid)) {
    UpnpLogError("Invalid uuid Format");
    return 1;
  }
  // Routers and this host's own devices are never admitted.
  if (DlnaDevIsRouter(uuid) || DlnaCtrlPointIsLocalDevice(uuid)) return 0;
  DlnaPeerFilter filter{3, 0xCF};
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    if (g_stDlnaDmcHdl.iInitFlag != 1) {
      UpnpLogError("DMC is not init.");
      return 1;
    }
    DlnaDevEntry* entry = DlnaDevFind(&gDlnaDevList, uuid);
    // Duplicate notices arriving while a fetch is in flight, or for an entry marked invalid, are
    // dropped here.
    if (entry != nullptr && (entry->status == DLNA_DEV_STATUS_FETCHING || entry->valid == 0))
      return 0;
    if (entry == nullptr) {
      if (DlnaDevAdd(&gDlnaDevList, uuid, 1, DLNA_DEV_STATUS_NEW) != 0) {
        UpnpLogError("DlnaDmcDevAdd fail");
        return 1;
      }
      DlnaDevUpdateStatus(&gDlnaDevList, uuid, DLNA_DEV_STATUS_FETCHING);
    }
    DlnaPeerDev* dev = DlnaClientGetDevByUDN(g_stDlnaDmcHdl.pstPeerList, uuid);
    if (dev != nullptr) {
      int rc = DlnaDmcUpdateNotifyTimer(record, dev);
      if (rc != 0)
        UpnpLogError("Updating notify Timer Failed, Returned Failure Error Code : %d", rc);
      dev->iHeartBeatFailCount = 0;
      return 0;
    }
  }
  // The description is fetched without the lock, and DlnaDmcProcessPeerDevice is called for it. If
  // the fetch fails, the entry is deleted so that a later notice for the same uuid starts over.
  int rc = DlnaCtrlPointProcAdvrOrSearchResponse(record, &filter, DlnaDmcProcessPeerDevice);
  if (rc != 0) {
    UpnpLogError("DlnaCtrlPointProcAdvrOrSearchResponse Failed, Returned Failure Error Code : %d",
                 rc);
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    DlnaDevDel(&gDlnaDevList, uuid);
    return 1;
  }
  return 0;
}

// A server passes with SRS alone, even without CDS. Any type other than server, renderer or RUIC
// is refused.
int DlnaDmcISValidDeviceType(DlnaPeerDev* dev) {
  auto has = [dev](int type) {
    for (DlnaServiceInfo* s = dev->pstServiceList; s != nullptr; s = s->pstNext)
      if (s->enServiceType == type) return true;
    return false;
  };
  switch (dev->enDevType) {
    case DLNA_PEER_DMS:
      return (has(DLNA_SERVICE_CDS) && has(DLNA_SERVICE_CMS)) || has(DLNA_SERVICE_SRS);
    case DLNA_PEER_DMR:
      return has(DLNA_SERVICE_CMS) && has(DLNA_SERVICE_RCS);
    case DLNA_PEER_RUIC:
      return has(DLNA_SERVICE_RUIC);
    default:
      UpnpLogError("Unknown Devie Type Cant Find the Mandatory Services");
      return 0;
  }
}

// Admits a fetched peer and takes over dev. dev is freed if it fails the service check or cannot
// be listed, and removed again if its status cannot be set. After the device-up callback and the
// first heartbeat are scheduled, event subscriptions are made for the CDS, AVT, RCS and SRS
// services of servers and renderers. The lock is released around each subscription. Returns 1 at
// the first failure, leaving later services unsubscribed.
int DlnaDmcProcessPeerDevice(const char* udn, DlnaPeerDev* dev, DlnaPeerFilter* /*filter*/,
                             DlnaDmpDeviceUploadS* record) {
  if (!DlnaDmcISValidDeviceType(dev)) {
    UpnpLogError("Mandatory Service is missing");
    DlnaClientFreeDeviceContent(dev);
    return 1;
  }
  std::unique_lock<std::recursive_mutex> lock(gGetContentMutex);
  if (g_stDlnaDmcHdl.iInitFlag != 1) {
    DlnaClientFreeDeviceContent(dev);
    UpnpLogError("DMC is not init.");
    return 1;
  }
  if (DlnaClientAddPeerDevToList(&g_stDlnaDmcHdl.pstPeerList, dev) != 0) {
    DlnaClientFreeDeviceContent(dev);
    return 1;
  }
  // Skips the first five characters of the UDN, giving the same key that
  // DlnaDmcProcAdvrOrSearchResponse used for the admission list.
  const char* uuid = udn + 5;
  if (DlnaDevUpdateStatus(&gDlnaDevList, uuid, DLNA_DEV_STATUS_ADMITTED) != 0) {
    UpnpLogError("DlnaDevUpdateStatus dev fail:%s", uuid);
    DlnaClientDelDevByUDNFromList(g_stDlnaDmcHdl.pstPeerList, uuid);
    return 1;
  }
  // manufacturer lives on this stack frame, so record points to it only for the duration of the
  // callback and is cleared right after.
  DlnaStringS manufacturer{reinterpret_cast<unsigned char*>(dev->pcManufacturer),
                           static_cast<unsigned int>(std::strlen(dev->pcManufacturer))};
  record->pstManufacturer = &manufacturer;
  DlnaDmcDeviceUpFn up = g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmpDeviceUpInd;
  UpnpLogError(
      "Entering Callback -  pFnDlnaDmpDeviceUpIndParams :DeviceId :%u, FriendlyName :%s, "
      "DeviceType : %d",
      dev->ulDeviceId, dev->pcFriendlyName, dev->enDevType);
  if (up != nullptr)
    up(dev->enDevType, dev->ulDeviceId, dev->pcFriendlyName,
       static_cast<uint32_t>(std::strlen(dev->pcFriendlyName)), record);
  record->pstManufacturer = nullptr;
  ScheduleHeartBeat(dev);
  UpnpLogInfo("New Device in the network - DeviceId :%u,UDN :%s", dev->ulDeviceId, dev->pcUDN);

  // The UDN is copied because other threads may drop or replace dev while the lock is released;
  // the copy is the key used to find it again.
  char* udnCopy = strdup(dev->pcUDN);
  if (udnCopy == nullptr) {
    UpnpLogError("Memory Allocation Failed in strdup");
    return 1;
  }
  uint32_t id = dev->ulDeviceId;
  if ((dev->enDevType != DLNA_PEER_DMS && dev->enDevType != DLNA_PEER_DMR) ||
      dev->pstServiceList == nullptr) {
    std::free(udnCopy);
    return 0;
  }
  // timeOut is passed by pointer and never reset, so each later subscription requests whatever
  // value the previous call left in it.
  int timeOut = 300;
  int index = 0;
  int result = 0;
  while (true) {
    // Services are found again by position: the record may change while unlocked.
    DlnaServiceInfo* s = dev->pstServiceList;
    // index counts services already taken, and the list is walked from its head each round. For
    // example, with index 2 the third service is taken; if the list got shorter, the loop ends.
    for (int i = 0; i < index && s != nullptr; ++i) s = s->pstNext;
    if (s == nullptr) break;
    ++index;
    int type = s->enServiceType;
    if (type != DLNA_SERVICE_CDS && type != DLNA_SERVICE_AVT && type != DLNA_SERVICE_RCS &&
        type != DLNA_SERVICE_SRS)
      continue;
    if (s->pcEventURL == nullptr) continue;
    char* eventURL = strdup(s->pcEventURL);
    if (eventURL == nullptr) {
      result = 1;
      break;
    }
    int handle = g_stDlnaDmcHdl.iCtrlPtHdl;
    char sid[SID_SIZE + 1] = {};
    // The lock is released for the network round trip, and a failed subscription is tried once
    // more.
    lock.unlock();
    int rc = UpnpSubscribe(handle, eventURL, &timeOut, sid);
    if (rc != 0) {
      UpnpLogError(
          "Subscription failed For UDN: %s with error message: %s. Trying one more time to "
          "subscribe.",
          udnCopy, UpnpGetErrorMessage(rc));
      rc = UpnpSubscribe(handle, eventURL, &timeOut, sid);
    }
    lock.lock();
    DlnaPeerDev* again = g_stDlnaDmcHdl.iInitFlag == 1
                             ? DlnaClientGetDevByUDN(g_stDlnaDmcHdl.pstPeerList, udnCopy + 5)
                             : nullptr;
    if (g_stDlnaDmcHdl.iInitFlag != 1) {
      UpnpLogError("DMC is not init.");
    } else if (again == nullptr) {
      UpnpLogInfo("Device info is deleted by another thread, UDN :%s", udnCopy);
    } else if (again->ulDeviceId != id) {
      UpnpLogInfo("1. Device had got deleted and added again by another thread, UDN :%s",
                  udnCopy);
    }
    // A device that vanished, or that came back under a new id, owns no subscription, so a
    // successful one is removed again.
    if (again == nullptr || again->ulDeviceId != id) {
      // Our subscription has no owner any more.
      if (rc == 0) UpnpRemoveDeviceSID(handle, sid);
      std::free(eventURL);
      result = 1;
      break;
    }
    dev = again;
    if (rc != 0) {
      UpnpLogError("Subscription failed.Device name: '%s', Event url :%s, error message: %s",
                   dev->pcFriendlyName, eventURL, UpnpGetErrorMessage(rc));
      std::free(eventURL);
      // A second subscription failure drops the whole device.
      DlnaDmcDropDevice(dev);
      result = 1;
      break;
    }
    std::free(eventURL);
    s = dev->pstServiceList;
    // index was already advanced, so this walks index-1 steps to reach the service just
    // subscribed, in the record found again after relocking.
    for (int i = 1; i < index && s != nullptr; ++i) s = s->pstNext;
    if (s == nullptr) break;
    s->iTimeOut = timeOut;
    std::memcpy(s->acSID, sid, DLNA_SID_SIZE);
    // A newly admitted server is cached once its content events can reach us.
    if (type == DLNA_SERVICE_CDS && gbUseCache) DlnaDmcCacheNewServer(dev->ulDeviceId);
    // A failed automatic browse drops the device.
    if (type == DLNA_SERVICE_CDS && gbDmcAutoBrowseDisable == 0) {
      if (DlnaDmcStartBrowseProc(dev) != 0) {
        DlnaDmcDropDevice(dev);
        UpnpLogError("Browse failure");
        result = 1;
        break;
      }
    }
  }
  std::free(udnCopy);
  return result;
}

// Checks that the peer accepts a TCP connection on its URL's address. Returns 0 on success, 1 for
// a null or unparsable URL, and -1 otherwise.
int DlnaDmcProbeConnect(const char* url) {
  ParsedUri uri;
  if (url == nullptr || http_FixStrUrl(url, std::strlen(url), &uri) != 0) return 1;
  const sockaddr_storage& addr = uri.hostport.IPaddress;
  // No socket means nothing was learnt about the peer: that is a failed probe.
  int sock = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  // The address length follows the family; any family other than IPv6 is given the IPv4 length.
  socklen_t len = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  int rc = connect(sock, reinterpret_cast<const sockaddr*>(&addr), len);
  // An immediate success keeps rc at 0. Any other immediate error fails the probe without waiting.
  if (rc != 0 && errno == EINPROGRESS) {
    rc = -1;
    pollfd pfd{sock, POLLOUT, 0};
    for (int waited = 0; waited < gDlnaDmcProbeWaitMs; waited += 50) {
      int n = poll(&pfd, 1, 50);
      // If the SDK is finishing, the wait ends and counts as a failed probe.
      if (UpnpSdkPreFinish == 1) break;
      if (n > 0) {
        int err = 0;
        socklen_t errLen = sizeof err;
        // poll readiness only means the connect attempt ended; SO_ERROR tells whether it
        // succeeded.
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0) rc = 0;
        break;
      }
      // An interrupted poll counts as a spent 50 ms step and the wait goes on.
      if (n < 0 && errno != EINTR) break;
    }
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return rc == 0 ? 0 : -1;
}

// One heartbeat round. It copies the CMS control URL under the lock, probes it unlocked, then
// finds the device by id again to count the result. Every return except the reschedule at the end
// ends the heartbeat chain for that device.
int DlnaDmcHeartBeatTimeout2(int deviceId) {
  if ((g_ulCurrentRunningModules & DLNA_MODULE_DMC) == 0) {
    UpnpLogError("Stack is not initialzed Heatbeat beatHeart will not be sent any more");
    return 0;
  }
  uint32_t id = static_cast<uint32_t>(deviceId);
  char* url = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    if (g_stDlnaDmcHdl.iInitFlag != 1) {
      UpnpLogError("DMC is not init.");
      return 0;
    }
    // Id 0 is never looked up.
    DlnaPeerDev* dev = id != 0 ? DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, id) : nullptr;
    if (dev == nullptr) {
      UpnpLogError("can't find the dev id: %d", deviceId);
      return 0;
    }
    DlnaServiceInfo* cms = DlnaClientGetServiceInfo(dev, kCmsType);
    if (cms == nullptr) {
      UpnpLogError("Device doesn't support the service=%s", kCmsType);
      return 0;
    }
    url = strdup(cms->pcControlURL);
    if (url == nullptr) {
      UpnpLogError("Malloc failure.");
      return 0;
    }
  }
  ParsedUri uri;
  // An unparsable control URL ends the heartbeat for this device.
  if (http_FixStrUrl(url, std::strlen(url), &uri) != 0) {
    std::free(url);
    return 0;
  }
  int probe = DlnaDmcProbeConnect(url);
  std::free(url);
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  if (g_stDlnaDmcHdl.iInitFlag != 1) {
    UpnpLogError("DMC is not init.");
    return 0;
  }
  DlnaPeerDev* dev = DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, id);
  if (dev == nullptr) {
    UpnpLogError("can't find the dev id: %d", deviceId);
    return 0;
  }
  if (probe != 0) {
    ++dev->iHeartBeatFailCount;
    UpnpLogError("get response for heartBeat timeout!!! %s", dev->pcFriendlyName);
  } else {
    dev->iHeartBeatFailCount = 0;
  }
  if (dev->iHeartBeatFailCount < kHeartBeatMaxFail) {
    ScheduleHeartBeat(dev);
    return 0;
  }
  UpnpLogError("No Notify received For Alive,delete the Device : %s", dev->pcFriendlyName);
  // The firing timer is this round's own, so there is nothing left to cancel before the device is
  // dropped.
  dev->iHeartBeatTimerId = -1;
  DlnaDmcDropDevice(dev);
  return 0;
}

// Moves an armed alive timer so it expires after the record's Expires value times 1000. The
// removed job's argument is reused by the new job, which also gets a free function for it. Returns
// 1 only when the old timer cannot be removed.
int DlnaDmcUpdateNotifyTimer(SsdpDiscovery* record, DlnaPeerDev* dev) {
  // No path arms the first alive timer, so there is never one to move.
  if (dev->iAliveTimerId == -1) return 0;
  TPJob removed;
  if (TimerThreadRemove(&gTimerThread, dev->iAliveTimerId, &removed) != 0) {
    UpnpLogError("The Timer Thread Does not exist hence cannot remove");
    return 1;
  }
  TPJob job;
  TPJobInit(&job,
            [](void* arg) -> void* {
              DlnaDmcDeviceAliveTimeout(arg);
              return nullptr;
            },
            removed.arg);
  TPJobSetFreeFunction(&job, [](void* arg) { DlnaFreeTimerJobArg(arg); });
  int id = -1;
  TimerThreadSchedule(&gTimerThread, record->Expires * 1000, REL_SEC, &job, SHORT_TERM, &id);
  dev->iAliveTimerId = id;
  return 0;
}

// arg points to the uuid string. Under the lock, that uuid is removed from both lists.
int DlnaDmcDeviceAliveTimeout(void* arg) {
  if ((g_ulCurrentRunningModules & DLNA_MODULE_DMC) == 0) {
    UpnpLogError("Stack is not initialzed");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  const char* uuid = *static_cast<char**>(arg);
  if (g_stDlnaDmcHdl.iInitFlag == 1) {
    UpnpLogInfo("Delete device from DeviceList");
    DlnaDevDel(&gDlnaDevList, uuid);
    DlnaClientDelDevByUDNFromList(g_stDlnaDmcHdl.pstPeerList, uuid);
  } else {
    UpnpLogError("DMC is not init.");
  }
  return 0;
}

// Handles a byebye notice. Every timer of the peer is cancelled, then the peer is dropped.
// Malformed, ignored or unknown uuids return 0.
int DlnaDmcProcessByeBye(SsdpDiscovery* record) {
  if (record == nullptr) {
    UpnpLogError("NULL discovery(event) Value");
    return UPNP_E_INVALID_ARGUMENT;
  }
  char uuid[LINE_SIZE];
  if (!UuidOfRecord(record->DeviceId, uuid, sizeof uuid)) {
    UpnpLogError("Invalid Device uuid:%s Sent In ByeBye SSDP Msg", record->DeviceId);
    return 0;
  }
  if (DlnaDevIsRouter(uuid) || DlnaCtrlPointIsLocalDevice(uuid)) return 0;
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  if (g_stDlnaDmcHdl.iInitFlag != 1) return 0;
  DlnaPeerDev* dev = DlnaClientGetDevByUDN(g_stDlnaDmcHdl.pstPeerList, uuid);
  if (dev == nullptr) return 0;
  // Removing the alive timer hands back its job without running it, so its argument is freed here.
  if (dev->iAliveTimerId != -1) {
    TPJob removed;
    if (TimerThreadRemove(&gTimerThread, dev->iAliveTimerId, &removed) == 0 &&
        removed.arg != nullptr)
      DlnaFreeTimerJobArg(removed.arg);
  }
  // The heartbeat and browse timers are cancelled so that none of them runs for the removed
  // device.
  if (dev->iHeartBeatTimerId >= 0) TimerThreadRemove(&gTimerThread, dev->iHeartBeatTimerId, nullptr);
  if (dev->iBrowseTimerId >= 0) TimerThreadRemove(&gTimerThread, dev->iBrowseTimerId, nullptr);
  DlnaDmcDropDevice(dev);
  return 0;
}
