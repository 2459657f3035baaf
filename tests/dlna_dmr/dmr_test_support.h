/*
 * Sets up the global renderer handle and fills its host callback table so that action requests can
 * be run against it. StartedHandle clears the handle and the shared HostLog, writes the state a
 * start would leave, then installs the slots. After that, a test builds Request objects; Run
 * passes each one to DlnaDmrHandleActionRequest, and Out reads the result. Every slot appends its
 * name to gHost.calls, stores its arguments in gHost, and answers through Record. ReleasedHandle
 * comes last: it frees the handle's data and any position texts the test put into gHost.position,
 * then resets the log.
 */
#pragma once

// Drives the renderer's dispatcher in process: a renderer handle set as a
// start leaves it (without registering a device), host slots that record each
// call and can refuse, and action requests built from argument XML.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dlna/dmr/dlnadmr/dlna_dmr.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_private.h"
#include "dlna/dmr/dlnadmravt/dlna_dmr_avt.h"
#include "dlna/dmr/dlnadmrrcs/dlna_dmr_rcs.h"
#include "upnp/api/upnpapi.h"

namespace dmrtest {

inline const char kAvt[] = "urn:upnp-org:serviceId:AVTransport";
inline const char kRcs[] = "urn:upnp-org:serviceId:RenderingControl";
inline const char kCms[] = "urn:upnp-org:serviceId:ConnectionManager";
inline const char kXrc[] = "urn:upnp-org:serviceId:X-KXT_RemoteControl";

// One SOAP action request as the engine hands it to the device.
struct Request {
  // Value-initialised, so ActionRequest and ActionResult start null; the destructor and Out rely
  // on that.
  SoapActionRequest r{};
  Request(const char* serviceId, const char* action, const std::string& args) {
    // Bounded by the field size, so an over-long id is cut short and still terminated.
    std::snprintf(r.ServiceID, sizeof r.ServiceID, "%s", serviceId);
    std::snprintf(r.ActionName, sizeof r.ActionName, "%s", action);
    // For example, action "Play" with args "<InstanceID>0</InstanceID>" becomes "<u:Play
    // xmlns:u=\"urn:test\"><InstanceID>0</InstanceID></u:Play>".
    std::string xml = std::string("<u:") + action + " xmlns:u=\"urn:test\">" + args + "</u:" +
                      action + ">";
    ixmlParseBufferEx(xml.c_str(), &r.ActionRequest);
  }
  // Owns both documents: the parsed request and whatever result the dispatcher attached.
  ~Request() {
    if (r.ActionRequest) ixmlDocument_free(r.ActionRequest);
    if (r.ActionResult) ixmlDocument_free(r.ActionResult);
  }
  // Returns itself so that a test can write Run().Out("...").
  Request& Run() {
    DlnaDmrHandleActionRequest(&r);
    return *this;
  }
  // An output argument's text; "" for an empty element, "<none>" when absent.
  std::string Out(const char* name) const {
    if (r.ActionResult == nullptr) return "<none>";
    // Takes the first element with that tag anywhere in the result; its first child is the text
    // node, so an element with no children gives "".
    IXML_NodeList* list = ixmlDocument_getElementsByTagName(r.ActionResult, name);
    if (list == nullptr) return "<none>";
    IXML_Node* child = ixmlNode_getFirstChild(ixmlNodeList_item(list, 0));
    // Freeing the list leaves its nodes alone; they belong to the document, so child is still
    // readable.
    ixmlNodeList_free(list);
    const char* v = child ? ixmlNode_getNodeValue(child) : nullptr;
    return v ? v : "";
  }
};

// What the host slots saw; `refuse` makes every slot answer 1.
struct HostLog {
  // One name per slot call, in call order, so tests can check both which slots ran and in what
  // sequence.
  std::vector<std::string> calls;
  bool refuse = false;
  std::string lastText, lastMeta;
  int lastInt = 0;
  // -1 marks that no pan call has been seen.
  float panH = -1, panV = -1;
  DlnaTrackPosition position{};  // what slot 5 hands back (texts copied)
};
// An inline variable, so every test file that includes this header shares one log.
inline HostLog gHost;

// Every slot returns through here: 1 while refuse is set, otherwise 0.
inline int Record(const char* name) {
  gHost.calls.push_back(name);
  return gHost.refuse ? 1 : 0;
}
// Copies exactly ulLen bytes, so the buffer needs no terminator.
inline std::string Text(const DlnaStringS& s) {
  return std::string(reinterpret_cast<const char*>(s.pucBuf), s.ulLen);
}
// A null buffer stays null; otherwise the result is a malloc copy with a terminator added.
inline unsigned char* Dup(const DlnaStringS& s) {
  if (s.pucBuf == nullptr) return nullptr;
  auto* p = static_cast<unsigned char*>(std::malloc(s.ulLen + 1));
  std::memcpy(p, s.pucBuf, s.ulLen);
  p[s.ulLen] = 0;
  return p;
}

inline void RegisterRecordingSlots() {
  auto& s = gstDlnaDmrHdl.stCallbacks;
  s.pFnDlnaDmrSetMediaUri = [](int, DlnaStringS u, void*, DlnaStringS m, void*) {
    gHost.lastText = Text(u);
    gHost.lastMeta = Text(m);
    return Record("set_uri");
  };
  s.pFnDlnaDmrPlayInd = [](int, DlnaStringS speed, void*) {
    gHost.lastText = Text(speed);
    return Record("play");
  };
  s.pFnDlnaDmrPauseInd = [](int, void*) { return Record("pause"); };
  s.pFnDlnaDmrStopInd = [](int, void*) { return Record("stop"); };
  // Type 0 reads a text target of ulLen bytes, type 1 the signed value, any other type the
  // unsigned one; for example, unit 2 with type 1 and 30 gives lastInt 2 and lastText "30".
  s.pFnDlnaDmrSeekInd = [](int, int unit, int type, DlnaSeekTarget* t, void*) {
    gHost.lastInt = unit;
    gHost.lastText = type == 0 ? std::string(t->value.pcText, t->ulLen)
                               : std::to_string(type == 1 ? t->value.iValue : t->value.uiValue);
    return Record("seek");
  };
  // Hands over fresh copies of each text in gHost.position, keeping the lengths, so the buffers
  // the test holds are never given away.
  s.pFnDlnaDmrGetPositionInfo = [](int, DlnaTrackPosition* pos, void*) {
    const DlnaTrackPosition& p = gHost.position;
    pos->stTrackDuration = {Dup(p.stTrackDuration), p.stTrackDuration.ulLen};
    pos->stRelTime = {Dup(p.stRelTime), p.stRelTime.ulLen};
    pos->stTrackURI = {Dup(p.stTrackURI), p.stTrackURI.ulLen};
    return Record("position");
  };
  // Channel and value are packed into one number: channel 1 with volume 25 records 1025.
  s.pFnDlnaDmrSetVolume = [](int, int channel, int v, void*) {
    gHost.lastInt = channel * 1000 + v;
    return Record("volume");
  };
  s.pFnDlnaDmrSetMute = [](int, int channel, int v, void*) {
    gHost.lastInt = channel * 1000 + v;
    return Record("mute");
  };
  s.pFnDmrSetNextMediaUri = [](int, DlnaStringS* u, void*, DlnaStringS* m, void*) {
    gHost.lastText = Text(*u);
    gHost.lastMeta = Text(*m);
    return Record("set_next_uri");
  };
  s.pFnDmrNextInd = [](int, void*) { return Record("next"); };
  s.pFnDmrPreviousInd = [](int, void*) { return Record("previous"); };
  s.pFnDmrSetPlayModeInd = [](int, DlnaStringS* m, void*) {
    gHost.lastText = Text(*m);
    return Record("play_mode");
  };
  s.pFnDmrSetPanInd = [](int, float h, float v, void*) {
    gHost.panH = h;
    gHost.panV = v;
    return Record("pan");
  };
  s.pFnDmrSetRotationInd = [](int, int32_t v, void*) {
    gHost.lastInt = v;
    return Record("rotation");
  };
  s.pFnDmrSetImageScaleInd = [](int, int32_t v, void*) {
    gHost.lastInt = v;
    return Record("image_scale");
  };
  s.pFnDmrSetRemoteKeyInd = [](int, const char* key, void*) {
    gHost.lastText = key;
    return Record("remote_key");
  };
}

// The handle as a start leaves it, with recording slots.
inline void StartedHandle() {
  // The handle is cleared before the log is reset, so nothing from an earlier test carries over.
  DlnaDmrClearHandle();
  gHost = HostLog{};
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  DlnaDmrHdl& h = gstDlnaDmrHdl;
  h.bIsInit = 1;
  // -1 means no eventing timer is running for AVTransport or RenderingControl.
  h.iAvtTimerId = h.iRcsTimerId = -1;
  h.pcTransportStatus = "OK";
  dmr::ReplaceText(&h.pcTransportPlaySpeed, "1");
  dmr::ReplaceText(&h.pcPlayMode, "NORMAL");
  dmr::ReplaceText(&h.pcUDN, "uuid:test-renderer");
  h.enTransportState = DLNA_DMR_NO_MEDIA_PRESENT;
  g_aucDlnaDmrRcsChannel[0] = '\0';
  // Installed last, after the state fields, while gDmrDataMutex is still held.
  RegisterRecordingSlots();
}

// The handle's data is freed before the handle is cleared; the three position frees do nothing
// when a test never set them.
inline void ReleasedHandle() {
  DlnaDmrHandleDataFree();
  DlnaDmrClearHandle();
  free(gHost.position.stTrackDuration.pucBuf);
  free(gHost.position.stRelTime.pucBuf);
  free(gHost.position.stTrackURI.pucBuf);
  gHost = HostLog{};
}

}  // namespace dmrtest
