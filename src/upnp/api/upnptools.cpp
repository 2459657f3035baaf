/*
 * Builds SOAP action requests, action responses and GENA property sets as IXML documents argument
 * by argument, and copies resolved URLs into caller buffers. MakeStart prints an empty wrapper
 * element and parses it into a document. AppendArg hangs a <name>value</name> child under a given
 * node. AddTo creates the wrapper on first use, so a caller can start from a null document and add
 * one argument per call, while UpnpMakeAction fills the wrapper from a variadic list in one go.
 */
#include "upnp/api/upnptools.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/net/uri/uri.h"

namespace {

// Room for the printed wrapper; an action or service text too long for it is refused rather than
// cut.
constexpr size_t kStartSize = 2000;

// Parses the starting text of a request or response. 0, or an engine code.
int MakeStart(IXML_Document** doc, const char* action, const char* serv, bool response) {
  char* buf = static_cast<char*>(std::malloc(kStartSize));
  if (buf == nullptr) {
    UpnpLogError("Memory Allocation Failure");
    return UPNP_E_OUTOF_MEMORY;
  }
  int n = response ? std::snprintf(buf, kStartSize, "<u:%sResponse xmlns:u=\"%s\">\r\n</u:%sResponse>",
                                   action, serv, action)
                   : std::snprintf(buf, kStartSize, "<u:%s xmlns:u=\"%s\">\r\n</u:%s>", action,
                                   serv, action);
  // snprintf returns the length it wanted to write, so n >= kStartSize means the text was
  // truncated; parsing a truncated wrapper would give a broken or different document.
  if (n < 0 || static_cast<size_t>(n) >= kStartSize) {
    std::free(buf);
    return UPNP_E_OUTOF_MEMORY;
  }
  int rc = ixmlParseBufferEx(buf, doc);
  std::free(buf);
  if (rc == IXML_INSUFFICIENT_MEMORY) return UPNP_E_OUTOF_MEMORY;
  if (rc != IXML_SUCCESS) return UPNP_E_INVALID_DESC;
  return 0;
}

// Appends <name>value</name> to parent (an empty element without a value).
void AppendArg(IXML_Document* doc, IXML_Node* parent, const char* name, const char* value) {
  // If the element cannot be created the argument is dropped and the caller gets no error.
  IXML_Element* elem = ixmlDocument_createElement(doc, name);
  if (elem == nullptr) return;
  if (value != nullptr) {
    IXML_Node* text = ixmlDocument_createTextNode(doc, value);
    ixmlNode_appendChild(reinterpret_cast<IXML_Node*>(elem), text);
  }
  ixmlNode_appendChild(parent, reinterpret_cast<IXML_Node*>(elem));
}

// Shared by UpnpAddToAction and UpnpAddToActionResponse. A null name only makes sure the wrapper
// exists: with *doc null and name null the result is the empty <u:X> or <u:XResponse> element.
int AddTo(IXML_Document** doc, const char* action, const char* serv, const char* name,
          const char* value, bool response) {
  if (action == nullptr || serv == nullptr) return UPNP_E_INVALID_PARAM;
  if (*doc == nullptr) {
    int rc = MakeStart(doc, action, serv, response);
    if (rc != 0) return rc;
  }
  if (name != nullptr) {
    // The document's first child is the wrapper element, so each argument becomes one of its
    // children in call order.
    IXML_Node* node = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(*doc));
    if (node != nullptr) AppendArg(*doc, node, name, value);
  }
  return 0;
}

}  // namespace

IXML_Document* UpnpMakeAction(const char* ActionName, const char* ServType, int NumArg,
                              const char* Arg, ...) {
  if (ActionName == nullptr || ServType == nullptr) return nullptr;
  IXML_Document* doc = nullptr;
  if (MakeStart(&doc, ActionName, ServType, false) != 0) return nullptr;
  if (NumArg > 0) {
    IXML_Node* node = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(doc));
    va_list ap;
    va_start(ap, Arg);
    const char* name = Arg;
    // The first name is the fixed Arg and later names come from the list, so the list reads
    // value1, name2, value2 and NumArg counts pairs: NumArg 2 takes Arg "A", then "1", "B", "2". A
    // null name still consumes its value.
    for (int i = 0; i < NumArg; ++i) {
      if (i > 0) name = va_arg(ap, const char*);
      const char* value = va_arg(ap, const char*);
      if (name != nullptr && node != nullptr) AppendArg(doc, node, name, value);
    }
    va_end(ap);
  }
  return doc;
}

int UpnpAddToAction(IXML_Document** ActionDoc, const char* ActionName, const char* ServType,
                    const char* ArgName, const char* ArgVal) {
  if (ActionDoc == nullptr) return UPNP_E_INVALID_PARAM;
  return AddTo(ActionDoc, ActionName, ServType, ArgName, ArgVal, false);
}

int UpnpAddToActionResponse(IXML_Document** ActionResponse, const char* ActionName,
                            const char* ServType, const char* ArgName, const char* ArgVal) {
  if (ActionResponse == nullptr) return UPNP_E_INVALID_PARAM;
  return AddTo(ActionResponse, ActionName, ServType, ArgName, ArgVal, true);
}

int UpnpAddToPropertySet(IXML_Document** PropSet, const char* ArgName, const char* ArgVal) {
  if (ArgName == nullptr || PropSet == nullptr) return UPNP_E_INVALID_PARAM;
  static const char kStart[] =
      "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"></e:propertyset>";
  // A fresh set starts from an empty <e:propertyset> root; any parse failure is reported as out of
  // memory.
  if (*PropSet == nullptr && ixmlParseBufferEx(kStart, PropSet) != IXML_SUCCESS)
    return UPNP_E_OUTOF_MEMORY;
  IXML_Document* doc = *PropSet;
  IXML_Node* set = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(doc));
  IXML_Element* prop = ixmlDocument_createElement(doc, "e:property");
  if (set == nullptr || prop == nullptr) return UPNP_E_OUTOF_MEMORY;
  // Each variable gets its own <e:property> wrapper holding one <name>value</name>, then the
  // wrapper goes under the root.
  AppendArg(doc, reinterpret_cast<IXML_Node*>(prop), ArgName, ArgVal);
  ixmlNode_appendChild(set, reinterpret_cast<IXML_Node*>(prop));
  return 0;
}

int UpnpResolveURL(const char* BaseURL, const char* RelURL, char* AbsURL, size_t AbsURLSize) {
  if (RelURL == nullptr || AbsURL == nullptr) return UPNP_E_INVALID_PARAM;
  char* abs = resolve_rel_url(BaseURL, RelURL);
  if (abs == nullptr) return UPNP_E_INVALID_URL;
  size_t len = std::strlen(abs);
  // len + 1 counts the terminating NUL: a 10-character URL needs an AbsURLSize of at least 11.
  if (len + 1 > AbsURLSize) {
    std::free(abs);
    return UPNP_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(AbsURL, abs, len + 1);
  std::free(abs);
  return 0;
}

DOMString UpnpPrintElement(IXML_Node* node) {
  // For a document, leading children that are not elements are skipped to reach the root element;
  // a document without one gives NULL.
  if (node != nullptr && ixmlNode_getNodeType(node) == eDOCUMENT_NODE) {
    IXML_Node* c = ixmlNode_getFirstChild(node);
    while (c != nullptr && ixmlNode_getNodeType(c) != eELEMENT_NODE) c = ixmlNode_getNextSibling(c);
    node = c;
  }
  return node != nullptr ? ixmlNodetoString(node) : nullptr;
}
