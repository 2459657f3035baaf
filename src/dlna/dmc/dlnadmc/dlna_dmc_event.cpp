// GENA events of admitted peers: media servers' SystemUpdateID, TransferIDs
// and StateUpdateID, renderers' LastChange (mute and volume) and private id.
// Everything here runs with gGetContentMutex held by the engine callback.

#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"
#include "dlna/common/dlna_action.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/dmc/dlnactrlpoint/dlna_browse_result.h"
#include "dlna/dmc/dlnactrlpoint/dlna_peer_desc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_cache.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_value.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"

namespace {

// Accepts a counter value when none was seen yet or it rose (unsigned).
bool Rises(int64_t* last, uint32_t value) {
  // Compares as unsigned. For example, with last 7, a value of 7 is rejected while 8 is accepted
  // and stored. The initial negative value accepts anything, 0 included.
  if (*last >= 0 && value <= static_cast<uint32_t>(*last)) {
    UpnpLogInfo("Ignoring the Event, Local SytemUpdate Id is Higher");
    return false;
  }
  *last = value;
  return true;
}

// Renderers are ignored. Otherwise the callback runs even when the event had no TransferIDs, with
// a null text and a length of 0.
void ProcessTransferIDs(const char* text, uint32_t len, DlnaPeerDev* dev) {
  if (dev->enDevType == DLNA_PEER_DMR) {
    UpnpLogError("Device is a DMR, it should not send TransferIDs event.");
    return;
  }
  DlnaDmcTextFn fn = g_stDlnaDmcHdl.stCallbacks.pfnTransferIDsInd;
  if (fn != nullptr) fn(dev->ulDeviceId, text, len, nullptr);
}

// Brings the automatic browse up to date after the server's content changed.
void ReBrowseAfterChange(DlnaPeerDev* dev) {
  // While a browse is outstanding, only the bReBrowse flag is set. Otherwise any scheduled browse
  // is cancelled, the containers are freed, and a new browse starts. If that start fails, the
  // device is dropped, so dev may be freed when this returns.
  if (gbDmcAutoBrowseDisable != 0) return;
  if (dev->bBrowseOutstanding) {
    dev->bReBrowse = 1;
    return;
  }
  UpnpLogInfo("Calling Rebrowse");
  if (dev->iBrowseTimerId >= 0) {
    TimerThreadRemove(&gTimerThread, dev->iBrowseTimerId, nullptr);
    dev->iBrowseTimerId = -1;
  }
  DlnaClientFreeAllContainer(&dev->pstContainerList);
  dev->bNewBrowse = 1;
  if (DlnaDmcStartBrowseProc(dev) != 0) {
    UpnpLogError("rebrowse failure");
    DlnaDmcDropDevice(dev);
  }
}

// Returns true when the device is still listed afterwards.
bool ProcessSystemID(GenaEvent* event, DlnaPeerDev* dev, const char* value) {
  // A stale or repeated id stops processing here; the device is still listed.
  if (!Rises(&dev->llLastSystemUpdateId, static_cast<uint32_t>(std::atoi(value)))) return true;
  const char* transfer = DlnaDocumentGetChildElementValue(event->ChangedVariables, "TransferIDs");
  ProcessTransferIDs(transfer, transfer != nullptr ? static_cast<uint32_t>(std::strlen(transfer)) : 0,
                     dev);
  // The whole changed-variables document, not just the id, goes to the cache and to the peer event
  // callback.
  DOMString printed = ixmlPrintDocument(event->ChangedVariables);
  if (printed == nullptr) {
    UpnpLogError("Parsing Event Msg Body Failed");
    return true;
  }
  if (gbUseCache && DlnaDmcCacheLastChangeProcess(dev->ulDeviceId, printed,
                                                  static_cast<int>(std::strlen(printed)), 0) != 0)
    UpnpLogError("%s DlnaDmcCacheLastChangeProcess fail", __func__);
  DlnaDmcTextFn fn = g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmcPeerEventInd;
  if (fn != nullptr) fn(dev->ulDeviceId, printed, static_cast<uint32_t>(std::strlen(printed)), nullptr);
  else UpnpLogInfo("Peer event indicataion call backis not registered");
  ixmlFreeDOMString(printed);
  // The id is saved first because a failed rebrowse frees dev; only a lookup by id tells whether
  // it survived.
  uint32_t id = dev->ulDeviceId;
  ReBrowseAfterChange(dev);
  return DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, id) != nullptr;
}

// Returns the callback's result, or 0 when the id did not rise or no callback is set.
int ProcessRecordStateID(const char* value, DlnaPeerDev* dev) {
  int32_t v = DlnaConvAscToSInt(value);
  if (!Rises(&dev->llLastStateUpdateId, static_cast<uint32_t>(v))) return 0;
  DlnaDmcRecordScheduleFn fn = g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmcUpdateRecordScheduleInd;
  return fn != nullptr ? fn(dev->ulDeviceId, static_cast<uint32_t>(v), nullptr) : 0;
}

IXML_Document* ParseLastChange(IXML_Document* changed, char** text) {
  return DlnaCtrlPointParseEmbeddedDoc(changed, "LastChange", text);
}

// Only the first match is used. Freeing the list leaves its nodes alone, so the element stays
// valid as long as doc does.
IXML_Element* FirstElement(IXML_Document* doc, const char* tag) {
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, tag);
  auto* e = list != nullptr ? reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, 0)) : nullptr;
  ixmlNodeList_free(list);
  return e;
}

}  // namespace

// Returns the first channel index in the range B to T whose name equals name. Each name string is
// freed after the comparison. Returns -1 for null or unknown names.
int DlnaDmcChannelFromName(const char* name) {
  if (name == nullptr) return -1;
  for (uint32_t i = DLNA_CHANNEL_B; i <= DLNA_CHANNEL_T; ++i) {
    char* text = DlnaGetChannelString(i);
    bool same = text != nullptr && std::strcmp(text, name) == 0;
    std::free(text);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// Case-insensitive, so "TRUE" gives 1 and "No" gives 0. Any other word gives -1, which callers
// read the same as an absent Mute.
int DlnaDmcReadBool(const char* text) {
  if (text == nullptr) return -1;
  static const char* const yes[] = {"1", "true", "yes"};
  static const char* const no[] = {"0", "false", "no"};
  for (const char* w : yes)
    if (strcasecmp(text, w) == 0) return 1;
  for (const char* w : no)
    if (strcasecmp(text, w) == 0) return 0;
  return -1;
}

// Sets every output to -1, then reads the first InstanceID, Mute and Volume elements. Returns 1
// when the instance has no val, when neither Mute nor Volume exists, or when either lacks an
// attribute or has an unmappable channel. A failure in Mute skips Volume.
int DlnaDmcProcessLastChangeResult(IXML_Document* doc, int* mute, int* instanceId, int* volume,
                                   int* volumeChannel, int* muteChannel) {
  *mute = *instanceId = *volume = *volumeChannel = *muteChannel = -1;
  IXML_Element* instance = FirstElement(doc, "InstanceID");
  const char* val = instance != nullptr ? ixmlElement_getAttribute(instance, "val") : nullptr;
  if (val == nullptr) {
    UpnpLogError("No val attribute in InstanceID Element");
    return 1;
  }
  *instanceId = DlnaConvAscToSInt(val);
  IXML_Element* m = FirstElement(doc, "Mute");
  IXML_Element* v = FirstElement(doc, "Volume");
  if (m == nullptr && v == nullptr) return 1;
  // Each indication carries the channel of its own element.
  if (m != nullptr) {
    const char* ch = ixmlElement_getAttribute(m, "channel");
    const char* mv = ixmlElement_getAttribute(m, "val");
    if (ch == nullptr || mv == nullptr) return 1;
    // Renderers write Mute as 0/1 or as a boolean word.
    *mute = DlnaDmcReadBool(mv);
    *muteChannel = DlnaDmcChannelFromName(ch);
    if (*muteChannel < 0) {
      UpnpLogError("Channel cannot be mapped to Valid Channel types.");
      return 1;
    }
  }
  if (v != nullptr) {
    const char* ch = ixmlElement_getAttribute(v, "channel");
    const char* vv = ixmlElement_getAttribute(v, "val");
    if (ch == nullptr || vv == nullptr) return 1;
    *volume = DlnaConvAscToSInt(vv);
    *volumeChannel = DlnaDmcChannelFromName(ch);
    if (*volumeChannel < 0) {
      UpnpLogError("Channel cannot be mapped to Valid Channel types.");
      return 1;
    }
  }
  return 0;
}

// Parses the embedded LastChange document and forwards mute and volume to their callbacks when
// present. Both the parsed document and its text are freed on every path after a successful parse.
int DlnaDmcProcessLastChange(IXML_Document* changed, uint32_t deviceId) {
  char* text = nullptr;
  IXML_Document* doc = ParseLastChange(changed, &text);
  if (doc == nullptr) {
    UpnpLogWarning("ERROR! LastChangeResponse parsing failed.");
    return 1;
  }
  int mute, instance, volume, channel, muteChannel;
  int rc = DlnaDmcProcessLastChangeResult(doc, &mute, &instance, &volume, &channel, &muteChannel);
  if (rc != 0) {
    UpnpLogWarning("parsing lastChange failed");
  } else {
    if (mute != -1) {
      DlnaDmcSyncLevelFn fn = g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmcSyncMute;
      if (fn != nullptr) {
        int r = fn(deviceId, static_cast<uint32_t>(instance), muteChannel, mute, nullptr);
        if (r != 0) UpnpLogError("DLNA_DMC_MUTE_IND Return Failure ,Ret code = %d", r);
      }
    }
    if (volume != -1) {
      DlnaDmcSyncLevelFn fn = g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmcSyncVolume;
      if (fn != nullptr) {
        int r = fn(deviceId, static_cast<uint32_t>(instance), channel, volume, nullptr);
        if (r != 0) UpnpLogError("DLNA_DMC_VOLUME_IND Return Failure ,Ret code = %d", r);
      }
    }
  }
  ixmlDocument_free(doc);
  std::free(text);
  return rc;
}

// Finds the peer by the subscription id. For servers, SystemUpdateID is handled before
// StateUpdateID. For renderers, LastChange is handled before the private id. Events from other
// device types are ignored.
void DlnaDmcProcessEvent(GenaEvent* event) {
  if (event == nullptr) {
    UpnpLogError("Event is NULL");
    return;
  }
  DlnaPeerDev* dev = DlnaClientGetDevBySid(g_stDlnaDmcHdl.pstPeerList, event->Sid);
  if (dev == nullptr) {
    UpnpLogError("Failed to get device by Sid :%s", event->Sid);
    return;
  }
  IXML_Document* changed = event->ChangedVariables;
  if (dev->enDevType == DLNA_PEER_DMS) {
    bool listed = true;
    const char* sys = DlnaDocumentGetChildElementValue(changed, "SystemUpdateID");
    if (sys != nullptr) listed = ProcessSystemID(event, dev, sys);
    const char* state = DlnaDocumentGetChildElementValue(changed, "StateUpdateID");
    // StateUpdateID is skipped when the SystemUpdateID handling dropped the device.
    if (listed && state != nullptr) ProcessRecordStateID(state, dev);
  } else if (dev->enDevType == DLNA_PEER_DMR) {
    uint32_t id = dev->ulDeviceId;
    if (DlnaDocumentGetChildElementValue(changed, "LastChange") != nullptr &&
        DlnaDmcProcessLastChange(changed, id) != 0)
      UpnpLogWarning("Could not process LastChange Event");
    const char* zorvanId = DlnaDocumentGetChildElementValue(changed, "ZorvanId");
    if (zorvanId != nullptr) {
      UpnpLogWarning("Find ZorvanId in the Event Message");
      // The device is looked up again because the LastChange callbacks ran in between.
      DlnaPeerDev* again = DlnaClientGetDevBySid(g_stDlnaDmcHdl.pstPeerList, event->Sid);
      if (again == nullptr) {
        UpnpLogError("Failed to get device by Sid :%s", event->Sid);
      } else if (again->enDevType != DLNA_PEER_DMR) {
        UpnpLogError("Its DMS, it should not send EventZorvanId event.");
      } else {
        DlnaDmcZorvanIdFn fn = g_stDlnaDmcHdl.stCallbacks.pfnZorvanIdInd;
        // The callback receives the id read before LastChange processing.
        if (fn != nullptr) fn(id, zorvanId, nullptr);
      }
    } else {
      UpnpLogWarning("Unable to Find ZorvanId in the Event Message");
    }
  }
}
