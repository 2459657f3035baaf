// The renderer's ConnectionManager: its protocol-info list and the single
// connection 0, whose ProtocolInfo comes from the current metadata.

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/dlna_log.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/dmr/dlnadmr/dlna_dmr.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_private.h"

// The sink list is collected with argument 1, and gMimeStrMutex is held until the function returns
// while that text is used. Source is always empty.
int DlnaDmrCmsGetProtocolInfo(DlnaActionEvent* event) {
  std::lock_guard<std::recursive_mutex> lock(gMimeStrMutex);
  const char* sink = DlnaCmsCollectProtoInfo(1);
  // Any argument is answered with InvalidArgs, after the list has been collected.
  if (DlnaActionArgumentCount(event->pstActionRequest) != 0) {
    UpnpLogError("getprotocoinfo query is with Argument");
    return dmr::InvalidArgs(event);
  }
  if (DlnaAddParamToActionResponse(event, "Source", "") != 0 ||
      DlnaAddParamToActionResponse(event, "Sink", sink ? sink : "") != 0)
    return 1;
  return 0;
}

int DlnaDmrCmsGetCurrentConnectionIDs(DlnaActionEvent* event) {
  if (DlnaActionArgumentCount(event->pstActionRequest) != 0) return dmr::InvalidArgs(event);
  // Connection 0 is the only one ever reported.
  return DlnaAddParamToActionResponse(event, "ConnectionIDs", "0") != 0 ? 1 : 0;
}

namespace {
// protocolInfo of the first res element of a DIDL-Lite text; empty when the
// text cannot be parsed or has none.
std::string FirstResProtocolInfo(const char* metadata) {
  std::string out;
  IXML_Document* doc = nullptr;
  // A parse failure gives an empty result.
  if (ixmlParseBufferEx(metadata, &doc) != IXML_SUCCESS || doc == nullptr) return out;
  IXML_NodeList* res = ixmlDocument_getElementsByTagName(doc, "res");
  if (res != nullptr) {
    auto* first = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(res, 0));
    const char* info = first ? ixmlElement_getAttribute(first, "protocolInfo") : nullptr;
    // The attribute text is copied into out before the document is freed.
    if (info != nullptr) out = info;
    ixmlNodeList_free(res);
  }
  ixmlDocument_free(doc);
  return out;
}
}  // namespace

int DlnaDmrCmsGetCurrentConnectionInfo(DlnaActionEvent* event) {
  char* text = DlnaGetStr(event->pstActionRequest, "ConnectionID");
  int64_t id = 0;
  // Must be a signed 32-bit number. For example, "abc" gives InvalidArgs and "5" gives 706.
  bool ok = dmr::ReadNumber(text, true, INT32_MIN, INT32_MAX, &id);
  std::free(text);
  if (!ok) return dmr::InvalidArgs(event);
  if (id != 0) return dmr::Fail(event, 706, "Invalid connection reference");
  if (DlnaAddParamToActionResponse(event, "RcsID", "0") != 0 ||
      DlnaAddParamToActionResponse(event, "AVTransportID", "0") != 0)
    return 1;
  std::string metadata;
  {
    std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
    if (gstDlnaDmrHdl.bIsInit != 1) {
      UpnpLogError("DMR is not init.");
      return 1;
    }
    // The metadata is copied under the lock and parsed only after the lock is released.
    if (gstDlnaDmrHdl.pcCurrentURIMetaData != nullptr) metadata = gstDlnaDmrHdl.pcCurrentURIMetaData;
  }
  std::string info = metadata.empty() ? "" : FirstResProtocolInfo(metadata.c_str());
  // With no res element or no protocolInfo, NULL is passed, which gives an empty element.
  if (DlnaAddParamToActionResponse(event, "ProtocolInfo", info.empty() ? nullptr : info.c_str()) !=
          0 ||
      DlnaAddParamToActionResponse(event, "PeerConnectionManager", "") != 0 ||
      DlnaAddParamToActionResponse(event, "PeerConnectionID", "-1") != 0 ||
      DlnaAddParamToActionResponse(event, "Direction", "Input") != 0 ||
      DlnaAddParamToActionResponse(event, "Status", "OK") != 0)
    return 1;
  return 0;
}
