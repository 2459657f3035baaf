// The automatic browse: every admitted media server is walked breadth first
// from "0" in pages of 100, paced to six Browses between pauses.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/dmc/dlnactrlpoint/dlna_peer_desc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_restype.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"
#include "upnp/api/upnptools.h"

// Delay handed to the timer thread by DlnaDmcManageBrowseCycle after each burst. The walk's next
// Browse goes out only when that timer fires.
int gDlnaDmcBrowsePauseMs = 3000;
// Cap on the Browses sent in one walk, counted in dev->ulWalkBrowses. Once it is reached with
// containers still pending, DlnaDmcProcessBrowseResponse frees the whole container list, and the
// walk ends.
uint32_t gDlnaDmcMaxWalkBrowses = 20000;

namespace {
// A page that returns this many objects or more means the container may hold more. Its head node
// then stays and its start index advances. This matches the "100" requested in every Browse.
constexpr uint32_t kPageSize = 100;
// Refill value of dev->iBrowseBurst. After a pause, the timer sends one Browse and each of the
// next five responses sends another at once. That makes six Browses before the next pause.
constexpr int kBurst = 5;

// Requests the next page of `node`: its direct children from node->ulStartIndex, 100 at a time.
// Sixteen bytes hold any 32-bit decimal index with its terminator.
int SendFor(DlnaPeerDev* dev, DlnaContainerNode* node) {
  char start[16];
  std::snprintf(start, sizeof start, "%u", node->ulStartIndex);
  return DlnaDmcMakeAndSendBrowse(dev, node->pcContainerId, "BrowseDirectChildren", "*", start,
                                  "100", "");
}

// Removes the device after a Browse failed for good, and searches for it.
void DropAndSearch(DlnaPeerDev* dev, const char* udn) {
  // The id is read before the device is handed to DlnaDmcDropDevice, because the device is not
  // touched after that. `udn` is the caller's own copy for the same reason. The search is sent
  // with a wait of 10 and the old id as its cookie.
  UpnpLogError("Delete device from DeviceList");
  uint32_t id = dev->ulDeviceId;
  DlnaDmcDropDevice(dev);
  int rc = UpnpSearchAsync(g_stDlnaDmcHdl.iCtrlPtHdl, 10, udn,
                           reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  if (rc != 0)
    UpnpLogError("Device Search failed with return error code = %d,Device UDN : %s", rc, udn);
}
}  // namespace

// Starts a walk at the root: a zeroed node for container "0" with start index 0. The node is
// appended only after its Browse was sent; on a failed send it is freed, and the error code is
// returned.
int DlnaDmcStartBrowseProc(DlnaPeerDev* dev) {
  auto* node = static_cast<DlnaContainerNode*>(std::calloc(1, sizeof(DlnaContainerNode)));
  if (node == nullptr) {
    UpnpLogError("Failed to allocate memory for Container");
    return 1;
  }
  node->pcContainerId = strdup("0");
  if (node->pcContainerId == nullptr) {
    std::free(node);
    UpnpLogError("Memory allocation failed in strdup");
    return 1;
  }
  // A new walk: forget what the last one met.
  DlnaCtrlPointResetVisited(dev);
  // The root Browse sent next is counted by DlnaDmcMakeAndSendBrowse, so each new walk's count
  // starts with it.
  dev->ulWalkBrowses = 0;
  // Sent directly rather than through SendFor because the node is not in the list yet. With start
  // index 0, the request is the same.
  int rc = DlnaDmcMakeAndSendBrowse(dev, "0", "BrowseDirectChildren", "*", "0", "100", "");
  if (rc != 0) {
    UpnpLogError("ERROR! Failed to send browse() action, Return : %d", rc);
    DlnaClientFreeAContainerNode(node);
    return rc;
  }
  // The head of the list is always the container whose page is outstanding;
  // DlnaDmcProcessBrowseResponse reads and advances it.
  DlnaCtrlPointAppendToContainerList(dev, node);
  dev->bBrowseOutstanding = 1;
  return 0;
}

// Builds a Browse with the six arguments in this fixed order and sends it asynchronously to the
// server's CDS control URL. The reply goes to DlnaDmcDevCallbackHandler, with the device id, not
// the pointer, as its cookie.
int DlnaDmcMakeAndSendBrowse(DlnaPeerDev* dev, const char* objectId, const char* browseFlag,
                             const char* filter, const char* startingIndex,
                             const char* requestedCount, const char* sortCriteria) {
  DlnaServiceInfo* cds = DlnaClientGetCdsServiceInfo(dev);
  if (cds == nullptr) {
    UpnpLogError("No CDS Service found.");
    return 1;
  }
  const char* names[] = {"ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount",
                         "SortCriteria"};
  const char* values[] = {objectId, browseFlag, filter, startingIndex, requestedCount,
                          sortCriteria};
  IXML_Document* action = nullptr;
  // The first UpnpAddToAction call creates the document, since `action` starts null; each later
  // call appends to it. On a failure, whatever was built is freed.
  for (int i = 0; i < 6; ++i) {
    int rc = UpnpAddToAction(&action, "Browse", cds->pcServiceType, names[i], values[i]);
    if (rc != 0) {
      UpnpLogError("Adding element %s to action failed,ERROR = %s", values[i],
                   UpnpGetErrorMessage(rc));
      ixmlDocument_free(action);
      return rc;
    }
  }
  int rc = UpnpSendActionAsync(g_stDlnaDmcHdl.iCtrlPtHdl, cds->pcControlURL, cds->pcServiceType,
                               nullptr, action, DlnaDmcDevCallbackHandler,
                               DlnaDmcTimerArg(dev->ulDeviceId));
  if (rc != 0)
    UpnpLogError("ERROR: %s when trying the send()action with URL: %s", UpnpGetErrorMessage(rc),
                 cds->pcControlURL);
  else
    ++dev->ulWalkBrowses;
  ixmlDocument_free(action);
  return rc;
}

// Handles a Browse reply. It clears the outstanding flag on every path and routes a parsed result
// to DlnaDmcProcessBrowseResponse. On an error it skips the failing container and sends for the
// next one. When none is left, or that send fails, the device is dropped and searched for again.
void DlnaDmcProcessActionResponse(SoapActionComplete* record, DlnaPeerDev* dev) {
  // The UDN is copied first because DropAndSearch drops the device and still needs the UDN for the
  // search afterwards.
  char* udn = strdup(dev->pcUDN);
  if (udn == nullptr) {
    UpnpLogError("Memory Allocation Failed in strdup");
    return;
  }
  dev->bBrowseOutstanding = 0;
  if (record == nullptr) {
    UpnpLogError("Event is NULL");
    std::free(udn);
    return;
  }
  // Error code 801 takes the same path as success: the reply's result is parsed and processed.
  if (record->ErrCode == 0 || record->ErrCode == 801) {
    DlnaServiceInfo* cds = DlnaClientGetCdsServiceInfo(dev);
    int type = DlnaDmcGetActionResType(record->ActionResult,
                                       cds != nullptr ? cds->pcServiceType : "");
    if (type == DLNA_DMC_RES_BROWSE) DlnaDmcProcessBrowseResponse(record->ActionResult, dev);
    else UpnpLogError("Could not process this action");
    std::free(udn);
    return;
  }
  UpnpLogError("Error response received for Browse. Device ID: %d,Error code: %d",
               dev->ulDeviceId, record->ErrCode);
  if (dev->pstContainerList != nullptr) {
    UpnpLogInfo("Performing a rebrowse for device ID: %d", dev->ulDeviceId);
    // The failing container is removed rather than retried, so one container the server cannot
    // browse does not stop the walk.
    DlnaCtrlPointDelTopContainer(&dev->pstContainerList);
    if (dev->pstContainerList != nullptr) {
      int rc = SendFor(dev, dev->pstContainerList);
      if (rc == 0) {
        dev->bBrowseOutstanding = 1;
        std::free(udn);
        return;
      }
      UpnpLogError("Browse action failure. Return value = %d,Device UDN : %s", rc, udn);
    }
  }
  DropAndSearch(dev, udn);
  std::free(udn);
}

// Parses a page, stores it and decides what the head container does next: advance, or leave the
// list. It then either ends the walk or paces the next Browse through DlnaDmcManageBrowseCycle.
int DlnaDmcProcessBrowseResponse(IXML_Document* reply, DlnaPeerDev* dev) {
  // These stay 0 when the Result cannot be parsed. The n == 0 branch then removes the head
  // container, so an unreadable page is skipped and never re-requested.
  uint32_t n = 0, total = 0;
  char* text = nullptr;
  IXML_Document* didl = DlnaCtrlPointGetResultDoc(reply, &text);
  if (didl == nullptr) {
    UpnpLogError("ERROR! BrowseResponse parsing failed,device udn: %s", dev->pcUDN);
  } else {
    int reBrowse = 0;
    int rc = DlnaCtrlPointProcessBrowseResult(dev, didl, reply, &n, &total, &reBrowse);
    ixmlDocument_free(didl);
    // A rebrowse discards this walk: the text is freed here, and DlnaDmcCdsReBrowse restarts from
    // the root.
    if (reBrowse) {
      std::free(text);
      UpnpLogInfo("Rebrowse Flag is Set ,Calling Rebrowse");
      return DlnaDmcCdsReBrowse(dev);
    }
    if (rc != 0) {
      DlnaContainerNode* h = dev->pstContainerList;
      UpnpLogError(
          "ERROR! failed to add to the container list, device udn: %s. ContainerID = %s, "
          "StartId = %d.",
          dev->pcUDN, h != nullptr ? h->pcContainerId : "", h != nullptr ? h->ulStartIndex : 0);
    }
  }
  DlnaContainerNode* head = dev->pstContainerList;
  if (head != nullptr) {
    // Paging ends on an empty page, and on a short page unless the server
    // said more children remain; counts that do not add up never make the
    // walk ask for the same page again.
    if (n == 0) {
      DlnaCtrlPointDelTopContainer(&dev->pstContainerList);
    } else if (n >= kPageSize) {
      head->ulStartIndex += n;
    } else if (total > 0 && head->ulReceived < total) {
      head->ulStartIndex += n;
    } else {
      DlnaCtrlPointDelTopContainer(&dev->pstContainerList);
    }
  }
  // Checked only while containers remain, so a walk that just finished is never reported as cut
  // off.
  if (dev->pstContainerList != nullptr && dev->ulWalkBrowses >= gDlnaDmcMaxWalkBrowses) {
    UpnpLogWarning("Browse limit of a walk reached, device udn: %s", dev->pcUDN);
    DlnaClientFreeAllContainer(&dev->pstContainerList);
  }
  // The user gets the Result of every page that held objects. When the walk has just ended, the
  // user gets it even for an empty page, so the end of a walk is always reported.
  if (text != nullptr && (n != 0 || dev->pstContainerList == nullptr))
    DlnaCtrlPointBrowseResultIndToUser(dev, text);
  std::free(text);
  if (dev->pstContainerList == nullptr) return 0;
  return DlnaDmcManageBrowseCycle(dev);
}

// Spends one unit of the burst and browses at once. When the burst is used up, it refills it and
// schedules DlnaDmcBrowseCycleTimeout instead.
int DlnaDmcManageBrowseCycle(DlnaPeerDev* dev) {
  if (dev->iBrowseBurst > 0) {
    --dev->iBrowseBurst;
    DlnaDmcBrowseNextContainer(dev);
    return 0;
  }
  dev->iBrowseBurst = kBurst;
  TPJob job;
  // The timer job carries only the device id. The timeout looks the device up again, because it
  // may have been dropped during the pause.
  TPJobInit(&job,
            [](void* arg) -> void* {
              DlnaDmcBrowseCycleTimeout(static_cast<int>(DlnaDmcTimerDevice(arg)));
              return nullptr;
            },
            DlnaDmcTimerArg(dev->ulDeviceId));
  int id = -1;
  int rc = TimerThreadSchedule(&gTimerThread, gDlnaDmcBrowsePauseMs, REL_SEC, &job, SHORT_TERM,
                               &id);
  // Stays -1 when scheduling fails; the timeout resets it to -1 once it fires.
  dev->iBrowseTimerId = id;
  return rc;
}

// Sends the head container's next page. A failed send drops the device without a new search,
// unlike the reply path in DlnaDmcProcessActionResponse.
void DlnaDmcBrowseNextContainer(DlnaPeerDev* dev) {
  if (dev->pstContainerList == nullptr) {
    UpnpLogError("Container Values are NULL. Not able to browse next container");
    return;
  }
  int rc = SendFor(dev, dev->pstContainerList);
  if (rc == 0) {
    dev->bBrowseOutstanding = 1;
    return;
  }
  UpnpLogError("Browse action failure. Return value = %d,Device UDN : %s", rc, dev->pcUDN);
  DlnaDmcDropDevice(dev);
}

// Timer-thread entry. It checks that the DMC module runs, then takes gGetContentMutex before it
// reads the controller and the peer list. An id of 0 is treated as a device that is gone.
int DlnaDmcBrowseCycleTimeout(int deviceId) {
  if ((g_ulCurrentRunningModules & DLNA_MODULE_DMC) == 0) {
    UpnpLogError("Stack is not initialzed");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  if (g_stDlnaDmcHdl.iInitFlag != 1) {
    UpnpLogError("DMC is not init.");
    return 0;
  }
  DlnaPeerDev* dev = deviceId != 0
                         ? DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList,
                                                   static_cast<uint32_t>(deviceId))
                         : nullptr;
  if (dev == nullptr) {
    UpnpLogError("Device is already deleted");
    return 0;
  }
  dev->iBrowseTimerId = -1;
  DlnaDmcBrowseNextContainer(dev);
  return 0;
}

// Frees every pending container and starts a new walk from "0". bNewBrowse is set only when the
// root Browse went out; a failed start drops the device and returns 1.
int DlnaDmcCdsReBrowse(DlnaPeerDev* dev) {
  if (dev == nullptr) return 1;
  DlnaClientFreeAllContainer(&dev->pstContainerList);
  if (DlnaDmcStartBrowseProc(dev) == 0) {
    dev->bNewBrowse = 1;
    UpnpLogInfo("Rebrowse Successful");
    return 0;
  }
  UpnpLogError("Browse failure");
  DlnaDmcDropDevice(dev);
  return 1;
}
