/*
 * Implements the renderer's RenderingControl actions and their LastChange events. Set actions
 * check InstanceID (fault 702) and Channel, ask the host callback, then under gDmrDataMutex store
 * the value in gstDlnaDmrHdl, remember the channel and OR a bit into ulRcsChangeFlags. A repeating
 * timer job tied to dmr::gRcsChain turns pending bits into an Event document built with IXML,
 * wraps it as the LastChange property and sends it. The bits are cleared only after a successful
 * send. SetTransforms parses its argument as XML and passes pan, rotation and scale values to
 * separate host callbacks.
 */
#include "dlna/dmr/dlnadmrrcs/dlna_dmr_rcs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/dmr/dlnadmr/dlna_dmr.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_private.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"
#include "upnp/api/upnptools.h"

// Channel of the most recently stored mute or volume, used as the channel attribute in events. It
// holds up to 7 characters, which fits "Master".
char g_aucDlnaDmrRcsChannel[8] = "";

namespace {

using dmr::Fail;
using dmr::HostRefused;
using dmr::InvalidArgs;

const char kRcsOwnServiceId[] = "urn:upnp-org:serviceId:RenderingControl";
const char kPresetNameList[] = "FactoryDefaults,InstallationDefaults";

enum : uint32_t { kBitMute = 1, kBitVolume = 2, kBitPreset = 4 };

// Fourteen names; a name's index is the number handed to the host, e.g. "Master" is 6.
const char* const kChannels[] = {"B",      "CF", "LF",  "LFC", "LFE", "LS", "Master",
                                 "RF",     "RFC", "RS", "SD",  "SL",  "SR", "T"};

// Parsed afresh for each event; the InstanceID element is appended under its root Event element.
const char kEventTemplate[] =
    "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xsi:schemaLocation=\"\r\nurn:schemas-upnp-org:metadata-1-0/RCS/\r\n"
    "http://www.upnp.org/schemas/av/rcs-event-v1-20060531.xsd\"></Event>";

// Channel check shared by the four mute and volume actions: 0, or the fault.
int ReadChannel(DlnaActionEvent* event, char** channel) {
  *channel = DlnaGetStr(event->pstActionRequest, "Channel");
  // A missing channel gives InvalidArgs. An unknown one gives 703, and the text is freed and set
  // to NULL, so the caller frees nothing.
  if (*channel == nullptr) return InvalidArgs(event);
  if (!DlnaDmrIsValidChannel(*channel)) {
    std::free(*channel);
    *channel = nullptr;
    return Fail(event, 703, "Invalid Channel");
  }
  return 0;
}

// GetMute and GetVolume: checks, then one number read without the lock.
int AnswerNumber(DlnaActionEvent* event, const char* name, long value) {
  // The value was read by the caller before any of these checks run.
  if (dmr::CheckInstanceId(event, 702) != 0) return 1;
  char* channel = nullptr;
  if (ReadChannel(event, &channel) != 0) return 1;
  std::free(channel);
  char text[16];
  std::snprintf(text, sizeof text, "%ld", value);
  return DlnaAddParamToActionResponse(event, name, text) != 0 ? 1 : 0;
}

// SetMute and SetVolume after their value was read: the host first, then the
// stored value, the channel and the change bit.
int StoreLevel(DlnaActionEvent* event, const char* channel, DlnaDmrSetLevelFn slot, int value,
               bool mute) {
  // The response is added first. With no slot the action succeeds, but nothing is stored or
  // evented.
  if (DlnaAddParamToActionResponse(event, nullptr, nullptr) != 0) return 1;
  if (slot == nullptr) return 0;  // nothing stored, nothing evented
  // A host refusal leaves the stored value, the channel and the bits unchanged.
  if (slot(0, DlnaDmrGetChannel(channel), value, nullptr) != 0) return HostRefused(event);
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  if (mute) {
    gstDlnaDmrHdl.bCurrentMute = value;
    gstDlnaDmrHdl.ulRcsChangeFlags |= kBitMute;
  } else {
    gstDlnaDmrHdl.ulCurrentVolume = static_cast<uint32_t>(value);
    gstDlnaDmrHdl.ulRcsChangeFlags |= kBitVolume;
  }
  // The channel name is truncated to 7 characters if longer.
  std::snprintf(g_aucDlnaDmrRcsChannel, sizeof g_aucDlnaDmrRcsChannel, "%s", channel);
  return 0;
}

// DesiredMute: a signed number, or true/yes/false/no; -1 for anything else.
int ParseMute(const char* text) {
  // "1" gives 1, "yes" gives 1, "no" gives 0, "2" gives -1, and "TRUE" gives -1 because the
  // comparison is case-sensitive.
  int64_t n = 0;
  if (!dmr::ReadNumber(text, true, INT32_MIN, INT32_MAX, &n)) {
    if (std::strcmp(text, "true") == 0 || std::strcmp(text, "yes") == 0) return 1;
    if (std::strcmp(text, "false") == 0 || std::strcmp(text, "no") == 0) return 0;
    return -1;
  }
  return n == 0 || n == 1 ? static_cast<int>(n) : -1;
}

IXML_Element* AddElement(IXML_Document* doc, IXML_Element* parent, const char* name,
                         const char* channel, const char* value) {
  IXML_Element* e = ixmlDocument_createElement(doc, name);
  if (e == nullptr) return nullptr;
  // The element is freed after any failed step, so the parent never holds a half-built child; the
  // result is then NULL.
  if ((channel != nullptr && ixmlElement_setAttribute(e, "channel", channel) != IXML_SUCCESS) ||
      ixmlElement_setAttribute(e, "val", value) != IXML_SUCCESS ||
      ixmlNode_appendChild(reinterpret_cast<IXML_Node*>(parent), reinterpret_cast<IXML_Node*>(e)) !=
          IXML_SUCCESS) {
    ixmlElement_free(e);
    return nullptr;
  }
  return e;
}

// When initial is set, all variables are written; otherwise only those flagged. Mute and Volume
// both carry the one remembered channel, VolumeDB is always "0", and an enPresetName other than 1
// (including 0) reports InstallationDefaults.
int DlnaDmrCreateRcsOptNotifyContents(int initial, IXML_Document* doc, IXML_Element* instance) {
  DlnaDmrHdl& h = gstDlnaDmrHdl;
  uint32_t bits = h.ulRcsChangeFlags;
  const char* channel = g_aucDlnaDmrRcsChannel;
  char volume[16];
  std::snprintf(volume, sizeof volume, "%u", h.ulCurrentVolume);
  if ((initial || (bits & kBitMute)) &&
      !AddElement(doc, instance, "Mute", channel, h.bCurrentMute ? "1" : "0"))
    return 1;
  if (initial || (bits & kBitVolume)) {
    if (!AddElement(doc, instance, "Volume", channel, volume) ||
        !AddElement(doc, instance, "VolumeDB", channel, "0"))
      return 1;
  }
  if (initial && !AddElement(doc, instance, "PresetNameList", nullptr, kPresetNameList)) return 1;
  if ((initial || (bits & kBitPreset)) &&
      !AddElement(doc, instance, "A_ARG_TYPE_PresetName", nullptr,
                  h.enPresetName == 1 ? "FactoryDefaults" : "InstallationDefaults"))
    return 1;
  return 0;
}

// Reads the first `value` child's text of a transform element; NULL when absent.
const char* TransformValue(IXML_Element* transform) {
  return DlnaElementGetChildElementValue(transform, "value");
}

}  // namespace

int DlnaDmrGetChannel(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < 14; ++i)
    if (std::strcmp(kChannels[i], name) == 0) return i;
  return -1;
}

int DlnaDmrIsValidChannel(const char* name) { return DlnaDmrGetChannel(name) >= 0 ? 1 : 0; }

// ---- eventing ----

int DlnaDmrCreateRcsNotifyResponse(int initial, char** text) {
  // *text stays NULL on every failure; on success the caller frees it with free.
  if (text == nullptr) return 1;
  *text = nullptr;
  IXML_Document* doc = nullptr;
  if (ixmlParseBufferEx(kEventTemplate, &doc) != IXML_SUCCESS || doc == nullptr) return 1;
  int rc = 1;
  IXML_Element* instance = ixmlDocument_createElement(doc, "InstanceID");
  // The document's first child is the root Event element of the template.
  IXML_Node* event = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(doc));
  if (instance != nullptr && event != nullptr &&
      ixmlElement_setAttribute(instance, "val", "0") == IXML_SUCCESS) {
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    if (DlnaDmrCreateRcsOptNotifyContents(initial, doc, instance) == 0 &&
        ixmlNode_appendChild(event, reinterpret_cast<IXML_Node*>(instance)) == IXML_SUCCESS) {
      // Once appended, the element is owned by the document and freed with it below.
      instance = nullptr;  // the document owns it now
      DOMString printed = ixmlPrintDocument(doc);
      if (printed != nullptr) {
        *text = strdup(printed);
        ixmlFreeDOMString(printed);
        rc = *text != nullptr ? 0 : 1;
      }
    }
  }
  if (instance != nullptr) ixmlElement_free(instance);
  ixmlDocument_free(doc);
  return rc;
}

void* DlnaDmrRcsEventNotifyTimeout(void* chain) {
  if (!(g_ulCurrentRunningModules & DLNA_MODULE_DMR)) {
    UpnpLogInfo("Stack is not initialzed Automatic Eventing will be stopped ");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  // A job from a replaced chain ends here without rescheduling.
  if (reinterpret_cast<uintptr_t>(chain) != dmr::gRcsChain) return nullptr;
  if (gstDlnaDmrHdl.bIsInit != 1) {
    UpnpLogError("DMR is not init.");
    return nullptr;
  }
  if (gstDlnaDmrHdl.ulRcsChangeFlags & (kBitMute | kBitVolume | kBitPreset)) {
    char* text = nullptr;
    IXML_Document* props = nullptr;
    int rc = DlnaDmrCreateRcsNotifyResponse(0, &text);
    // The event text becomes the value of a LastChange property in a new property set.
    if (rc == 0) rc = UpnpAddToPropertySet(&props, "LastChange", text);
    std::free(text);
    if (rc == 0 && gstDlnaDmrHdl.pcUDN != nullptr) {
      rc = UpnpNotifyExt(gstDlnaDmrHdl.iDevHdl, gstDlnaDmrHdl.pcUDN, kRcsOwnServiceId, props, 0);
      // Bits are cleared only when the send succeeds; a missing UDN or a failed send keeps them
      // for the next tick.
      if (rc == 0) gstDlnaDmrHdl.ulRcsChangeFlags = 0;
      else UpnpLogError("Failed to Send the Notify Msg. Return value = %d", rc);
    }
    if (props) ixmlDocument_free(props);
  }
  // Reschedules on the same chain after every tick, whether or not anything was sent.
  dmr::ScheduleJob(DlnaDmrRcsEventNotifyTimeout, dmr::gRcsChain, &gstDlnaDmrHdl.iRcsTimerId);
  return nullptr;
}

// ---- actions ----

int DlnaDmrRcsGetMute(DlnaActionEvent* event) {
  return AnswerNumber(event, "CurrentMute", gstDlnaDmrHdl.bCurrentMute);
}

int DlnaDmrRcsGetVolume(DlnaActionEvent* event) {
  return AnswerNumber(event, "CurrentVolume", static_cast<long>(gstDlnaDmrHdl.ulCurrentVolume));
}

int DlnaDmrRcsSetMute(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 702) != 0) return 1;
  char* channel = nullptr;
  if (ReadChannel(event, &channel) != 0) return 1;
  char* desired = DlnaGetStr(event->pstActionRequest, "DesiredMute");
  int rc;
  if (desired == nullptr) {
    rc = InvalidArgs(event);
  } else {
    int mute = ParseMute(desired);
    // Anything ParseMute rejects is answered with 601.
    rc = mute < 0 ? Fail(event, 601, "Argument Value Out of Range")
                  : StoreLevel(event, channel, gstDlnaDmrHdl.stCallbacks.pFnDlnaDmrSetMute, mute,
                               true);
  }
  std::free(desired);
  std::free(channel);
  return rc;
}

int DlnaDmrRcsSetVolume(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 702) != 0) return 1;
  char* channel = nullptr;
  if (ReadChannel(event, &channel) != 0) return 1;
  char* text = DlnaGetStr(event->pstActionRequest, "DesiredVolume");
  int64_t volume = 0;
  // Only 0 to 100 is accepted; for example, 101 is answered with 601.
  bool ok = dmr::ReadNumber(text, false, 0, 100, &volume);
  std::free(text);
  int rc = !ok ? Fail(event, 601, "Argument Value Out of Range")
               : StoreLevel(event, channel, gstDlnaDmrHdl.stCallbacks.pFnDlnaDmrSetVolume,
                            static_cast<int>(volume), false);
  std::free(channel);
  return rc;
}

int DlnaDmrRcsListPresets(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 702) != 0) return 1;
  return DlnaAddParamToActionResponse(event, "CurrentPresetNameList", kPresetNameList) != 0 ? 1 : 0;
}

int DlnaDmrRcsSelectPreset(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 702) != 0) return 1;
  char* name = DlnaGetStr(event->pstActionRequest, "PresetName");
  if (name == nullptr) return InvalidArgs(event);
  // FactoryDefaults maps to 1, InstallationDefaults to 2, and any other name to 0, which is
  // rejected with 701.
  int preset = std::strcmp(name, "FactoryDefaults") == 0        ? 1
               : std::strcmp(name, "InstallationDefaults") == 0 ? 2
                                                                : 0;
  std::free(name);
  if (preset == 0) return Fail(event, 701, "Invalid Name");
  // No host callback is involved; the preset is only stored and flagged for the next event.
  if (DlnaAddParamToActionResponse(event, nullptr, nullptr) != 0) return 1;
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  gstDlnaDmrHdl.enPresetName = preset;
  gstDlnaDmrHdl.ulRcsChangeFlags |= kBitPreset;
  return 0;
}

int DlnaDmrRcsSetTransforms(DlnaActionEvent* event) {
  if (dmr::CheckInstanceId(event, 702) != 0) return 1;
  char* values = DlnaGetStr(event->pstActionRequest, "DesiredTransformValues");
  if (values == nullptr) return InvalidArgs(event);
  IXML_Document* doc = nullptr;
  int parsed = ixmlParseBufferEx(values, &doc);
  std::free(values);
  if (parsed != IXML_SUCCESS || doc == nullptr) return InvalidArgs(event);
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, "transform");
  bool bad = list == nullptr;
  bool havePan = false, haveRotation = false, haveScale = false;
  float hPan = 0.0f, vPan = 0.0f;
  int rotation = 0, scale = 0;
  unsigned long count = list ? ixmlNodeList_length(list) : 0;
  // The loop stops at the first bad transform; a repeated name overwrites the earlier value.
  for (unsigned long i = 0; i < count && !bad; ++i) {
    auto* e = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, i));
    const char* name = ixmlElement_getAttribute(e, "name");
    const char* value = TransformValue(e);
    if (name == nullptr || value == nullptr) {
      bad = true;
    } else if (std::strcmp(name, "HorizontalPan") == 0 || std::strcmp(name, "VerticalPan") == 0) {
      float f = 0.0f;
      // A value that does not parse as a float becomes 0.
      if (std::sscanf(value, "%f", &f) != 1) f = 0.0f;
      (name[0] == 'H' ? hPan : vPan) = f;
      havePan = true;
    } else if (std::strcmp(name, "Rotation") == 0 || std::strcmp(name, "ImageScale") == 0) {
      int n = 0;
      if (std::sscanf(value, "%d", &n) != 1) n = 0;
      if (name[0] == 'R') {
        rotation = n;
        haveRotation = true;
      } else {
        scale = n;
        haveScale = true;
      }
    } else {
      bad = true;
    }
  }
  if (list) ixmlNodeList_free(list);
  ixmlDocument_free(doc);
  if (bad) return InvalidArgs(event);
  // The response is added before any callback. The callbacks run in the order pan, rotation,
  // scale, and the first missing or failing one ends the action with 713. With no transforms at
  // all, the action succeeds without calling anything.
  if (DlnaAddParamToActionResponse(event, nullptr, nullptr) != 0) return 1;
  const DlnaDmrCallbacks& slots = gstDlnaDmrHdl.stCallbacks;
  if (havePan) {
    if (slots.pFnDmrSetPanInd == nullptr) {
      UpnpLogError("Received XY Pan Transforms in SetTransforms action request. But, Set XY Pan Callback is notregistered !");
      return Fail(event, 713, "Internal Error");
    }
    if (slots.pFnDmrSetPanInd(0, hPan, vPan, nullptr) != 0) return Fail(event, 713, "Internal Error");
  }
  if (haveRotation) {
    if (slots.pFnDmrSetRotationInd == nullptr) {
      UpnpLogError("Received Rotation Transforms in SetTransforms action request. But, Set rotation Callback is not registered !");
      return Fail(event, 713, "Internal Error");
    }
    if (slots.pFnDmrSetRotationInd(0, rotation, nullptr) != 0) return Fail(event, 713, "Internal Error");
  }
  if (haveScale) {
    if (slots.pFnDmrSetImageScaleInd == nullptr) {
      UpnpLogError("Received Image scale Transforms in SetTransforms action request. But, Set image scale Callback is not registered !");
      return Fail(event, 713, "Internal Error");
    }
    if (slots.pFnDmrSetImageScaleInd(0, scale, nullptr) != 0) return Fail(event, 713, "Internal Error");
  }
  return 0;
}
