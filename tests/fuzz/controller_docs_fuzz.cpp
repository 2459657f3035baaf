// Documents the controller reads from peers, chosen by the input's first byte:
// a Browse reply with its DIDL-Lite Result (the container queue it feeds), a
// LastChange event body, a service description, and a device description's
// base URL. Nothing here reaches the network.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dlna/dmc/dlnactrlpoint/dlna_browse_result.h"
#include "dlna/dmc/dlnactrlpoint/dlna_peer_desc.h"
#include "dlna/dmc/dlnactrlpoint/dlna_peer_dev.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "common/dlna_log.h"
#include "upnp/api/upnp_log.h"
#include "upnp/ixml/ixml.h"

namespace {

// Parses the reply, pulls out its DIDL-Lite Result and runs it through browse processing.
// Everything is then released in reverse order of allocation, and each step returns early or is
// skipped on a null result.
void BrowseReply(const std::string& text) {
  IXML_Document* reply = ixmlParseBuffer(text.c_str());
  if (reply == nullptr) return;
  char* resultText = nullptr;
  // The Result text comes back through resultText. It is freed with free on every path past the
  // parse, even when no DIDL document was made.
  IXML_Document* didl = DlnaCtrlPointGetResultDoc(reply, &resultText);
  if (didl != nullptr) {
    // A throwaway server record gives the browse result a device whose container queue it can
    // feed.
    DlnaPeerDev* dev = DlnaClientAllocServerNode("fuzz-udn", "fuzz", 1, "fuzz");
    if (dev != nullptr) {
      uint32_t returned = 0, total = 0;
      int reBrowse = 0;
      // The returned and total counts and the re-browse flag are outputs only; nothing here reads
      // them.
      DlnaCtrlPointProcessBrowseResult(dev, didl, reply, &returned, &total, &reBrowse);
      DlnaClientFreeDeviceContent(dev);  // frees the record too
    }
    ixmlDocument_free(didl);
  }
  std::free(resultText);
  ixmlDocument_free(reply);
}

void LastChange(const std::string& text) {
  IXML_Document* doc = ixmlParseBuffer(text.c_str());
  if (doc == nullptr) return;
  int mute, instance, volume, volumeChannel, muteChannel;
  DlnaDmcProcessLastChangeResult(doc, &mute, &instance, &volume, &volumeChannel, &muteChannel);
  ixmlDocument_free(doc);
}

void ServiceDescription(const std::string& text) {
  IXML_Document* doc = ixmlParseBuffer(text.c_str());
  if (doc == nullptr) return;
  // The struct is zeroed so its action and state-variable list pointers start empty. Both parse
  // calls add to these lists, and the two free calls release them.
  DlnaServiceInfo service;
  std::memset(&service, 0, sizeof service);
  DlnaClientParseServiceActions(&service, doc);
  DlnaClientParseStateVars(&service, doc);
  DlnaClientFreeActionList(service.pstActionList);
  DlnaClientFreeStateVarList(service.pstStateVarList);
  ixmlDocument_free(doc);
}

void DeviceDescription(const std::string& text) {
  IXML_Document* doc = ixmlParseBuffer(text.c_str());
  if (doc == nullptr) return;
  DlnaClientParsebaseURL(doc);
  ixmlDocument_free(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  gulUpnpLogLevel = 0;
  gulLogLevel = 0;
  // The first byte only selects a parser; the rest is the document. A one-byte input hands an
  // empty text to the chosen parser.
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // For example, a first byte of 6 gives 6 % 4 = 2 and reaches ServiceDescription.
  switch (data[0] % 4) {
    case 0: BrowseReply(text); break;
    case 1: LastChange(text); break;
    case 2: ServiceDescription(text); break;
    default: DeviceDescription(text); break;
  }
  return 0;
}
