/*
 * Bridges the stack's controller side to JSON lines. Browse, mute and volume callbacks from the
 * stack are formatted and sent through one shared sink. RegisterDmcEventSlots must install that
 * sink before the stack starts; until then events are dropped. Commands come the other way:
 * "devices" lists the peer list while holding the stack's content mutex. Every other command reads
 * a device id and at most one word of argument, then calls the matching controller API and reports
 * its return code.
 */
#include "dmc_commands.h"

#include "upnp/ixml/ixml.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "dlna/common/dlna_mime.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_api.h"

namespace dlnactl {

namespace {
// This stays empty until RegisterDmcEventSlots runs, so EmitDmc discards events before then.
EventSink gDmcSink;
std::mutex gDmcSinkMutex;

void EmitDmc(const std::string& line) {
  std::lock_guard<std::mutex> lock(gDmcSinkMutex);
  if (gDmcSink) gDmcSink(line);
}

std::string Attr(IXML_Element* e, const char* name) {
  const char* v = ixmlElement_getAttribute(e, name);
  return v != nullptr ? v : "";
}

// Returns the text of the first descendant element with this tag, or "" when the element is
// missing or has no child node.
std::string Child(IXML_Element* e, const char* tag) {
  IXML_NodeList* list = ixmlElement_getElementsByTagName(e, tag);
  IXML_Node* n = list != nullptr ? ixmlNodeList_item(list, 0) : nullptr;
  ixmlNodeList_free(list);
  IXML_Node* text = n != nullptr ? ixmlNode_getFirstChild(n) : nullptr;
  const char* v = text != nullptr ? ixmlNode_getNodeValue(text) : nullptr;
  return v != nullptr ? v : "";
}

// Every item and container of a DIDL-Lite text, in document order.
std::string Items(const char* didl, uint32_t len) {
  // The buffer is copied into a std::string so the parser receives a NUL-terminated text of
  // exactly len bytes.
  std::string text(didl, len);
  IXML_Document* doc = nullptr;
  std::string out = "[";
  if (ixmlParseBufferEx(text.c_str(), &doc) != IXML_SUCCESS || doc == nullptr) return "[]";
  // Only the direct children of the document's first node are examined, so items nested deeper are
  // not listed.
  IXML_Node* root = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(doc));
  bool first = true;
  for (IXML_Node* n = root != nullptr ? ixmlNode_getFirstChild(root) : nullptr; n != nullptr;
       n = ixmlNode_getNextSibling(n)) {
    if (ixmlNode_getNodeType(n) != eELEMENT_NODE) continue;
    const char* name = ixmlNode_getLocalName(n);
    // When the parser gives no local name, the qualified name is compared instead.
    if (name == nullptr) name = ixmlNode_getNodeName(n);
    if (std::strcmp(name, "item") != 0 && std::strcmp(name, "container") != 0) continue;
    auto* e = reinterpret_cast<IXML_Element*>(n);
    if (!first) out += ",";
    first = false;
    // For example, each matching element becomes
    // {"id":"1","parent":"0","title":"Song","class":"object.item"}, and missing attributes or
    // children become "".
    out += "{\"id\":" + JsonString(Attr(e, "id")) + ",\"parent\":" + JsonString(Attr(e, "parentID")) +
           ",\"title\":" + JsonString(Child(e, "dc:title")) +
           ",\"class\":" + JsonString(Child(e, "upnp:class")) + "}";
  }
  ixmlDocument_free(doc);
  return out + "]";
}

// A null flags pointer reports both new and last as false.
int DmcBrowseResult(uint32_t id, const char* didl, uint32_t len, DlnaBrowseIndFlags* flags) {
  EmitDmc("{\"event\":\"browse\",\"id\":" + std::to_string(id) + ",\"items\":" + Items(didl, len) +
       ",\"new\":" + std::string(flags != nullptr && flags->bNewBrowse ? "true" : "false") +
       ",\"last\":" + std::string(flags != nullptr && flags->bLastResult ? "true" : "false") + "}");
  return 0;
}

int DmcSyncMute(uint32_t id, uint32_t instance, int channel, int mute, void*) {
  EmitDmc("{\"event\":\"mute\",\"id\":" + std::to_string(id) + ",\"instance\":" +
       std::to_string(instance) + ",\"channel\":" + std::to_string(channel) +
       ",\"value\":" + std::to_string(mute) + "}");
  return 0;
}

int DmcSyncVolume(uint32_t id, uint32_t instance, int channel, int volume, void*) {
  EmitDmc("{\"event\":\"volume\",\"id\":" + std::to_string(id) + ",\"instance\":" +
       std::to_string(instance) + ",\"channel\":" + std::to_string(channel) +
       ",\"value\":" + std::to_string(volume) + "}");
  return 0;
}

// The stack's strings are counted rather than terminated, so exactly ulLen bytes are copied.
std::string DmcText(const DlnaStringS& s) {
  return s.pucBuf != nullptr ? std::string(reinterpret_cast<const char*>(s.pucBuf), s.ulLen) : "";
}

// A view of the text; the text must outlive its use.
DlnaStringS Counted(const std::string& s) {
  return DlnaStringS{reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())),
                     static_cast<unsigned int>(s.size())};
}

std::string DmcReply(const std::string& cmd, int rc, const std::string& extra = "") {
  return "{\"cmd\":" + JsonString(cmd) + ",\"rc\":" + std::to_string(rc) + extra + "}";
}

std::string Devices() {
  std::string out = ",\"devices\":[";
  // The peer list is read under the stack's content mutex, so it is not changed during the walk. A
  // null list yields an empty array.
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  DlnaPeerDevList* list = g_stDlnaDmcHdl.pstPeerList;
  for (uint32_t i = 0; list != nullptr && i < list->ulCount; ++i) {
    DlnaPeerDev* d = list->ppstDevs[i];
    if (i != 0) out += ",";
    out += "{\"id\":" + std::to_string(d->ulDeviceId) + ",\"type\":" +
           std::to_string(d->enDevType) + ",\"name\":" + JsonString(d->pcFriendlyName) +
           ",\"udn\":" + JsonString(d->pcUDN) + "}";
  }
  return out + "]";
}
}  // namespace

void RegisterDmcEventSlots(EventSink sink) {
  {
    std::lock_guard<std::mutex> lock(gDmcSinkMutex);
    gDmcSink = std::move(sink);
  }
  DlnaApiRegisterDmcCallback(DLNA_DMC_BROWSE_RESULT, reinterpret_cast<void*>(DmcBrowseResult));
  DlnaApiRegisterDmcCallback(DLNA_DMC_SYNC_MUTE, reinterpret_cast<void*>(DmcSyncMute));
  DlnaApiRegisterDmcCallback(DLNA_DMC_SYNC_VOLUME, reinterpret_cast<void*>(DmcSyncVolume));
}

bool RunDmcCommand(const std::string& cmd, const std::string& args, std::string* reply) {
  std::istringstream in(args);
  uint32_t id = 0;
  if (cmd == "devices") {
    *reply = DmcReply(cmd, 0, Devices());
    return true;
  }
  // Names are checked before parsing, so commands that are not the controller's return false with
  // no reply written.
  static const char* const kCommands[] = {"play", "pause", "stop", "seek", "volume", "mute",
                                          "transport", "position", "seturi"};
  bool known = false;
  for (const char* c : kCommands) known = known || cmd == c;
  if (!known) return false;
  // A missing or non-numeric id is answered with DLNA_RET_INVALID_PARAM.
  if (!(in >> id)) {
    *reply = DmcReply(cmd, DLNA_RET_INVALID_PARAM, ",\"error\":\"missing device id\"");
    return true;
  }
  std::string arg;
  in >> arg;
  if (cmd == "play") {
    static const std::string kSpeed = "1";
    DlnaStringS speed = Counted(kSpeed);
    *reply = DmcReply(cmd, DlnaApiDmcPlay(id, 0, &speed, nullptr));
  } else if (cmd == "pause") {
    *reply = DmcReply(cmd, DlnaApiDmcPause(id, 0, nullptr));
  } else if (cmd == "stop") {
    *reply = DmcReply(cmd, DlnaApiDmcStop(id, 0, nullptr));
  } else if (cmd == "seek") {
    // The word is passed as a relative-time target string, for example "00:01:30".
    DlnaStringS target = Counted(arg);
    *reply = DmcReply(cmd, DlnaApiDmcSeek(id, 0, DLNA_SEEK_REL_TIME, DLNA_SEEK_DATA_STRING, &target,
                                       nullptr));
  } else if (cmd == "volume") {
    *reply = DmcReply(cmd, DlnaApiDmcSetVolume(id, 0, DLNA_CHANNEL_MASTER,
                                            static_cast<uint32_t>(std::atoi(arg.c_str())), nullptr));
  } else if (cmd == "mute") {
    *reply = DmcReply(cmd, DlnaApiDmcSetMute(id, 0, DLNA_CHANNEL_MASTER,
                                          static_cast<uint32_t>(std::atoi(arg.c_str())), nullptr));
  } else if (cmd == "seturi") {
    DlnaStringS uri = Counted(arg);
    static const std::string kNoMeta;
    DlnaStringS meta = Counted(kNoMeta);
    *reply = DmcReply(cmd, DlnaApiDmcSetAVTransportURI(id, 0, &uri, &meta, nullptr));
  } else if (cmd == "transport") {
    // The -1 values remain when the call leaves state and status untouched. The speed buffer is
    // filled by the stack and released with std::free below; when nothing was set it is null.
    int state = -1, status = -1;
    DlnaStringS speed{nullptr, 0};
    int rc = DlnaApiDmcGetTransportInfo(id, 0, &state, &status, &speed, nullptr);
    *reply = DmcReply(cmd, rc, rc != 0 ? "" : ",\"state\":" + std::to_string(state) +
                                             ",\"status\":" + std::to_string(status) +
                                             ",\"speed\":" + JsonString(DmcText(speed)));
    std::free(speed.pucBuf);
  } else {  // position
    DlnaTrackPosition p{};
    int rc = DlnaApiDmcGetPositionInfo(id, 0, &p, nullptr);
    std::string extra;
    if (rc == 0)
      extra = ",\"track\":" + std::to_string(p.ulTrack) + ",\"duration\":" +
              JsonString(DmcText(p.stTrackDuration)) + ",\"uri\":" + JsonString(DmcText(p.stTrackURI)) +
              ",\"rel_time\":" + JsonString(DmcText(p.stRelTime)) +
              ",\"abs_time\":" + JsonString(DmcText(p.stAbsTime)) +
              ",\"rel_count\":" + std::to_string(p.iRelCount) +
              ",\"abs_count\":" + std::to_string(p.iAbsCount);
    // p starts zero-initialized and is freed whatever rc is.
    DlnaDmcFreeTrackPosition(&p);
    *reply = DmcReply(cmd, rc, extra);
  }
  return true;
}

}  // namespace dlnactl
