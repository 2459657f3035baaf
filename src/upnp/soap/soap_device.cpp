/*
 * Runs the device side of SOAP. soap_device_callback checks the content type and takes the action
 * name from SOAPACTION, or from the namespaced header of an M-POST. It then parses the body and
 * sends QueryStateVariable to handle_query_variable and every other name to handle_invoke_action.
 * Both handlers find the device handle and the service by control URL path under the global handle
 * lock. They check the URN in the header and in the body, copy out the callback and cookie, and
 * call the callback after the lock is released. Each answer goes through SendAnswer, either as a
 * 200 envelope or as a 500 UPnPError fault with the peer's text escaped.
 */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnptools.h"
#include "upnp/api/upnp_handle.h"
#include "upnp/api/upnp_log.h"
#include "upnp/api/upnpapi.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/genlib/service_table/service_table.h"
#include "common/xml/xml_escape.h"
#include "upnp/genlib/xml/ixml_extra.h"
#include "upnp/soap/soap.h"

namespace {

#define SOAP_START_TAG \
  "<s:Envelope xmlns:s=\"" SOAP_URN "\" s:encodingStyle=\"" SOAP_ENCODING "\">"

const char kResponseHead[] = SOAP_START_TAG "<s:Body>\n";
const char kResponseTail[] = "</s:Body> </s:Envelope>";
const char kQueryAnswerHead[] = SOAP_START_TAG
    "\n<s:Body>\n<u:QueryStateVariableResponse xmlns:u=\"" QUERY_STATE_VAR_URN "\">\n<return>";
const char kQueryAnswerTail[] = "</return>\n</u:QueryStateVariableResponse>\n</s:Body>\n</s:Envelope>\n";
// The errorCode is sent between kFaultHead and kFaultMiddle, and the escaped description between
// kFaultMiddle and kFaultTail.
const char kFaultHead[] = SOAP_START_TAG
    "\n<s:Body>\n<s:Fault>\n<faultcode>s:Client</faultcode>\n<faultstring>UPnPError</faultstring>\n"
    "<detail>\n<UPnPError xmlns=\"" QUERY_STATE_VAR_URN "\">\n<errorCode>";
const char kFaultMiddle[] = "</errorCode>\n<errorDescription>";
const char kFaultTail[] =
    "</errorDescription>\n</UPnPError>\n</detail>\n</s:Fault>\n</s:Body>\n</s:Envelope>\n";

// Kept apart from UPNP_E_INVALID_SERVICE. handle_invoke_action also sends this value as the
// fault's errorCode.
constexpr int kInvalidDevice = -1;

// Peer texts go into our XML escaped.
std::string Escape(const char* text) { return xmltext::Escaped(text, xmltext::Escape::kAnywhere); }

// Header block of every answer. False when it cannot be built.
bool MakeHeaders(membuffer* buf, int major, int minor, int status, size_t content_length) {
  // The buffer is initialised here, so the caller destroys it whether or not the build succeeds.
  membuffer_init(buf);
  // A connection that ends after this answer says so, or a client that pools
  // connections would send its next action into the closed one.
  const char* connection = miniserver_request_closes() ? "CONNECTION: close\r\n" : "";
  return http_MakeMessage(buf, major, minor, "RNsDsSXcsc", status,
                          static_cast<long long>(content_length), ContentTypeHeader, "EXT:\r\n",
                          "dezuvivo", connection) == 0;
}

// Sends up to five body pieces after the headers, and the content length is their summed lengths.
// Unused pieces default to nullptr with length 0. If the headers cannot be built, nothing is sent.
void SendAnswer(SocketInfo* info, int major, int minor, int status, const char* p1, size_t l1,
                const char* p2, size_t l2, const char* p3, size_t l3, const char* p4 = nullptr,
                size_t l4 = 0, const char* p5 = nullptr, size_t l5 = 0) {
  membuffer headers;
  if (!MakeHeaders(&headers, major, minor, status, l1 + l2 + l3 + l4 + l5)) {
    membuffer_destroy(&headers);
    return;
  }
  // This is a local variable because http_SendMessage takes the timeout through a pointer.
  int timeout = 30;
  int rc = http_SendMessage(info, &timeout, "bbbbbb", headers.buf, headers.length, p1, l1, p2, l2,
                            p3, l3, p4, l4, p5, l5);
  if (rc != 0) UpnpLogError("Failed to send the SOAP answer: %d", rc);
  membuffer_destroy(&headers);
}

void send_error_response(SocketInfo* info, int error_code, const char* description,
                         HttpMessage* request) {
  int major = 1, minor = 1;
  // The major version comes from the request. The minor version is then forced to 1 whatever the
  // calculation gave.
  http_CalcResponseVersion(request->major_version, request->minor_version, &major, &minor);
  minor = 1;
  char code[30];
  std::snprintf(code, sizeof code, "%d", error_code);
  // The description is escaped because it may come from the device callback's ErrStr. The code is
  // printed in decimal between the fault pieces.
  std::string desc = Escape(description);
  SendAnswer(info, major, minor, 500, kFaultHead, sizeof kFaultHead - 1, code, std::strlen(code),
             kFaultMiddle, sizeof kFaultMiddle - 1, desc.data(), desc.size(), kFaultTail,
             sizeof kFaultTail - 1);
}

void send_var_query_response(SocketInfo* info, const char* value, HttpMessage* request) {
  int major = 1, minor = 1;
  // Unlike the other answers, the calculated minor version is kept here.
  http_CalcResponseVersion(request->major_version, request->minor_version, &major, &minor);
  std::string escaped = Escape(value);
  SendAnswer(info, major, minor, 200, kQueryAnswerHead, sizeof kQueryAnswerHead - 1, escaped.data(),
             escaped.size(), kQueryAnswerTail, sizeof kQueryAnswerTail - 1);
}

void send_action_response(SocketInfo* info, IXML_Document* action_resp, HttpMessage* request) {
  int major = 1, minor = 1;
  http_CalcResponseVersion(request->major_version, request->minor_version, &major, &minor);
  minor = 1;
  DOMString xml = UpnpPrintElement(reinterpret_cast<IXML_Node*>(action_resp));
  // If the result cannot be printed, a 501 fault is sent instead of the 200 answer.
  if (xml == nullptr) {
    send_error_response(info, 501, "Out of memory", request);
    return;
  }
  SendAnswer(info, major, minor, 200, kResponseHead, sizeof kResponseHead - 1, xml,
             std::strlen(xml), kResponseTail, sizeof kResponseTail - 1);
  ixmlFreeDOMString(xml);
}

std::string HeaderValue(HttpHeader* h) {
  if (h == nullptr || h->value.buf == nullptr) return std::string();
  // The value is read up to its first NUL. A missing header or buffer gives an empty string, which
  // the parsers below refuse.
  return std::string(h->value.buf, std::strlen(h->value.buf));
}

// MAN: "<uri>" ; ns = <token>  ->  the namespace token.
bool ParseMan(const std::string& v, std::string* ns) {
  size_t i = 0;
  auto skip = [&] {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  };
  skip();
  if (i >= v.size() || v[i] != '"') return false;
  size_t close = v.find('"', i + 1);
  if (close == std::string::npos) return false;
  i = close + 1;
  skip();
  if (i >= v.size() || v[i] != ';') return false;
  ++i;
  skip();
  if (i + 2 > v.size() || strncasecmp(v.c_str() + i, "ns", 2) != 0) return false;
  i += 2;
  skip();
  if (i >= v.size() || v[i] != '=') return false;
  ++i;
  skip();
  size_t start = i;
  while (i < v.size() && (std::isalnum(static_cast<unsigned char>(v[i])) || v[i] == '-' || v[i] == '_'))
    ++i;
  if (i == start) return false;
  ns->assign(v, start, i - start);
  return true;
}

// The action name after the first '#' of the SOAPACTION value (or the
// namespace header for M-POST). False when there is none.
bool get_request_type(HttpMessage* request, std::string* action_name) {
  std::string value;
  if (request->method == HTTPMETHOD_MPOST) {
    std::string ns;
    if (!ParseMan(HeaderValue(httpmsg_find_hdr(request, HDR_MAN, nullptr)), &ns)) return false;
    // For namespace "01", the action is read from the "01-SOAPACTION" header.
    HttpHeader* h = httpmsg_find_hdr_str(request, (ns + "-SOAPACTION").c_str());
    if (h == nullptr) return false;
    value = HeaderValue(h);
  } else {
    HttpHeader* h = httpmsg_find_hdr(request, HDR_SOAPACTION, nullptr);
    if (h == nullptr) return false;
    value = HeaderValue(h);
  }
  // For "\"urn:...:AVTransport:1#Play\"" the name is "Play". It ends at the closing quote or at
  // white space, and an empty name is refused.
  size_t hash = value.find('#');
  if (hash == std::string::npos) return false;
  size_t start = hash + 1, end = start;
  while (end < value.size() && value[end] != '"' && !std::isspace(static_cast<unsigned char>(value[end])))
    ++end;
  if (end == start) return false;
  action_name->assign(value, start, end - start);
  return true;
}

// Unlike the control point's LocalName, this falls back to the full node name with its prefix.
const char* ActionLocalName(IXML_Node* node) {
  const char* local = ixmlNode_getLocalName(node);
  if (local != nullptr) return local;
  const char* name = ixmlNode_getNodeName(node);
  return name != nullptr ? name : "";
}

IXML_Node* FirstElementChild(IXML_Node* node) {
  for (IXML_Node* c = node != nullptr ? ixmlNode_getFirstChild(node) : nullptr; c != nullptr;
       c = ixmlNode_getNextSibling(c))
    if (ixmlNode_getNodeType(c) == eELEMENT_NODE) return c;
  return nullptr;
}

// SOAPACTION: "<urn>#<name>" with urn exactly the expected one.
bool check_soap_action_header(HttpMessage* request, const char* urn, std::string* header_action) {
  HttpHeader* h = httpmsg_find_hdr(request, HDR_SOAPACTION, nullptr);
  std::string v = HeaderValue(h);
  if (v.empty()) return false;
  size_t hash = v.find('#');
  if (hash == std::string::npos) return false;
  if (v.compare(0, hash, std::string("\"") + urn) != 0) return false;
  size_t end = v.find('"', hash + 1);
  header_action->assign(v, hash + 1, end == std::string::npos ? std::string::npos : end - hash - 1);
  return true;
}

bool check_soap_body(IXML_Document* doc, const char* urn, const std::string& action) {
  // Only a Body in the SOAP envelope namespace counts here. Its first element child must have
  // exactly the urn as namespace and the header's action as local name.
  IXML_NodeList* bodies = ixmlDocument_getElementsByTagNameNS(doc, SOAP_URN, SOAP_BODY);
  if (bodies == nullptr) return false;
  IXML_Node* body = ixmlNodeList_item(bodies, 0);
  ixmlNodeList_free(bodies);
  IXML_Node* elem = FirstElementChild(body);
  if (elem == nullptr) return false;
  const char* ns = ixmlNode_getNamespaceURI(elem);
  return ns != nullptr && std::strcmp(ns, urn) == 0 && action == ActionLocalName(elem);
}

struct DeviceInfo {
  char udn[NAME_SIZE] = {};
  char service_id[NAME_SIZE] = {};
  Upnp_FunPtr callback = nullptr;
  void* cookie = nullptr;
};

// 0, kInvalidDevice or UPNP_E_INVALID_SERVICE.
int get_device_info(SocketInfo* info, HttpMessage* request, IXML_Document* doc, bool query,
                    DeviceInfo* out) {
  // The request path is matched against the registered control URLs to find the service.
  std::string path(request->uri.pathquery.buf, request->uri.pathquery.length);
  // The lock covers the handle and service lookup. The fields needed are copied into *out so the
  // callback can run after the lock is released.
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  int handle = -1;
  HandleInfo* hinfo = nullptr;
  if (GetDeviceHandleInfoExt(info, &handle, &hinfo) != 1 || hinfo == nullptr) return kInvalidDevice;
  ServiceInfo* service = FindServiceControlURLPath(&hinfo->serviceTable, path.c_str());
  if (service == nullptr) return kInvalidDevice;
  // A query must carry the QueryStateVariable control URN in both header and body. An action must
  // carry the service's own type.
  const char* urn = query ? QUERY_STATE_VAR_URN : service->serviceType;
  std::string header_action;
  if (!check_soap_action_header(request, urn, &header_action)) return UPNP_E_INVALID_SERVICE;
  if (!check_soap_body(doc, urn, header_action)) return UPNP_E_INVALID_SERVICE;
  namecopy(out->udn, service->UDN);
  namecopy(out->service_id, service->serviceId);
  out->callback = hinfo->Callback;
  out->cookie = hinfo->Cookie;
  return 0;
}

// The first element named "Body" (any namespace), its first child element.
IXML_Node* get_action_node_element(IXML_Document* doc) {
  // The "*" namespace accepts a Body in any namespace. Only the first match is used.
  IXML_NodeList* bodies = ixmlDocument_getElementsByTagNameNS(doc, "*", SOAP_BODY);
  if (bodies == nullptr) return nullptr;
  IXML_Node* body = ixmlNodeList_item(bodies, 0);
  ixmlNodeList_free(bodies);
  return FirstElementChild(body);
}

void handle_invoke_action(SocketInfo* info, HttpMessage* request, const std::string& action_name,
                          IXML_Document* doc) {
  IXML_Node* action = get_action_node_element(doc);
  const char* node_name = action != nullptr ? ixmlNode_getNodeName(action) : nullptr;
  // This is a substring test. Header action "Play" accepts "u:Play", and also "u:PlayNow".
  if (node_name == nullptr || std::strstr(node_name, action_name.c_str()) == nullptr) {
    send_error_response(info, 401, Soap_Invalid_Action, request);
    return;
  }
  // The action element is printed and parsed again, so the callback gets a standalone document as
  // ActionRequest.
  DOMString text = UpnpPrintElement(action);
  IXML_Document* action_doc = nullptr;
  if (text == nullptr || ixmlParseBufferEx(text, &action_doc) != IXML_SUCCESS) {
    ixmlFreeDOMString(text);
    send_error_response(info, 401, Soap_Invalid_Action, request);
    return;
  }
  ixmlFreeDOMString(text);
  DeviceInfo dev;
  int rc = get_device_info(info, request, doc, false, &dev);
  if (rc != 0) {
    ixmlDocument_free(action_doc);
    // kInvalidDevice goes out with the Invalid Action text, and any other failure with Invalid
    // Service. The failure code itself becomes the errorCode.
    send_error_response(info, rc, rc == kInvalidDevice ? Soap_Invalid_Action : Soap_Invalid_Service,
                        request);
    return;
  }
  // Zeroing means ErrCode, ErrStr and ActionResult start empty, so a callback that sets nothing
  // ends at the 501 branch.
  SoapActionRequest req{};
  namecopy(req.ActionName, action_name.c_str());
  std::memcpy(req.DevUDN, dev.udn, sizeof req.DevUDN);
  std::memcpy(req.ServiceID, dev.service_id, sizeof req.ServiceID);
  req.ActionRequest = action_doc;
  std::memcpy(&req.CtrlPtIPAddr, &info->foreign_sockaddr, sizeof req.CtrlPtIPAddr);
  dev.callback(UPNP_EV_ACTION_REQUEST, &req, dev.cookie);
  // ErrStr is terminated before it is read, whatever the callback wrote.
  req.ErrStr[LINE_SIZE - 1] = '\0';
  if (req.ErrCode != 0) {
    // A non-zero ErrCode with an empty ErrStr becomes 501 "Action Failed". With text, the
    // callback's own code and text are sent.
    send_error_response(info, req.ErrStr[0] != '\0' ? req.ErrCode : 501,
                        req.ErrStr[0] != '\0' ? req.ErrStr : Soap_Action_Failed, request);
  } else if (req.ActionResult == nullptr) {
    send_error_response(info, 501, Soap_Action_Failed, request);
  } else {
    send_action_response(info, req.ActionResult, request);
  }
  // Both documents are freed here after the answer, so neither outlives this call.
  ixmlDocument_free(req.ActionRequest);
  if (req.ActionResult != nullptr) ixmlDocument_free(req.ActionResult);
}

// Envelope, its first child (Body), its first child (QueryStateVariable), varName's text.
bool get_var_name(IXML_Document* doc, char* out) {
  IXML_Node* env = FirstElementChild(reinterpret_cast<IXML_Node*>(doc));
  IXML_Node* body = FirstElementChild(env);
  IXML_Node* query = FirstElementChild(body);
  const char* name = query != nullptr ? ixmlNode_getNodeName(query) : nullptr;
  if (name == nullptr || std::strstr(name, "QueryStateVariable") == nullptr) return false;
  IXML_Node* var = FirstElementChild(query);
  IXML_Node* text = var != nullptr ? ixmlNode_getFirstChild(var) : nullptr;
  if (text == nullptr || ixmlNode_getNodeType(text) != eTEXT_NODE) return false;
  linecopy(out, ixmlNode_getNodeValue(text));
  return true;
}

void handle_query_variable(SocketInfo* info, HttpMessage* request, IXML_Document* doc) {
  char var_name[LINE_SIZE] = {};
  DeviceInfo dev;
  if (!get_var_name(doc, var_name) ||
      get_device_info(info, request, doc, true, &dev) != 0) {
    send_error_response(info, 404, Soap_Invalid_Var, request);
    return;
  }
  SoapStateVarRequest req{};
  std::memcpy(req.DevUDN, dev.udn, sizeof req.DevUDN);
  std::memcpy(req.ServiceID, dev.service_id, sizeof req.ServiceID);
  namecopy(req.StateVarName, var_name);
  std::memcpy(&req.CtrlPtIPAddr, &info->foreign_sockaddr, sizeof req.CtrlPtIPAddr);
  dev.callback(UPNP_EV_QUERY_REQUEST, &req, dev.cookie);
  req.ErrStr[LINE_SIZE - 1] = '\0';
  // A null CurrentVal answers 404 before ErrCode is looked at. A non-zero ErrCode without text
  // falls back to 404 "Invalid Var".
  if (req.CurrentVal == nullptr) {
    send_error_response(info, 404, Soap_Invalid_Var, request);
  } else if (req.ErrCode != 0) {
    send_error_response(info, req.ErrStr[0] != '\0' ? req.ErrCode : 404,
                        req.ErrStr[0] != '\0' ? req.ErrStr : Soap_Invalid_Var, request);
  } else {
    send_var_query_response(info, req.CurrentVal, request);
  }
  // CurrentVal is released here with std::free, including on the fault paths.
  std::free(req.CurrentVal);
}

}  // namespace

void soap_device_callback(HttpParser* /*parser*/, HttpMessage* request, SocketInfo* info) {
  std::string action_name;
  if (!has_xml_content_type(request) || !get_request_type(request, &action_name)) {
    send_error_response(info, 401, Soap_Invalid_Action, request);
    return;
  }
  // The entity is copied with its length so the parser gets a terminated buffer.
  std::string body(request->entity.buf != nullptr ? request->entity.buf : "",
                   request->entity.length);
  IXML_Document* doc = nullptr;
  int rc = ixmlParseBufferEx(body.c_str(), &doc);
  if (rc != IXML_SUCCESS) {
    // An out-of-memory parse sends UPNP_E_OUTOF_MEMORY as the errorCode. Any other parse failure
    // sends 501.
    send_error_response(info, rc == IXML_INSUFFICIENT_MEMORY ? UPNP_E_OUTOF_MEMORY : 501,
                        "XML error", request);
    return;
  }
  // Only the exact name "QueryStateVariable" goes to the query handler.
  if (action_name == "QueryStateVariable")
    handle_query_variable(info, request, doc);
  else
    handle_invoke_action(info, request, action_name, doc);
  // The handlers borrow the request document, and it is freed only here.
  ixmlDocument_free(doc);
}
