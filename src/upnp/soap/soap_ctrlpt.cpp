/*
 * Carries out the control point's side of SOAP: each call wraps either a printed action or a
 * QueryStateVariable request in a SOAP envelope and sends it as a POST. If the peer answers 405,
 * the same request is sent once more as M-POST. A reply is kept only when its status is 200 or 500
 * and its content type is XML. The parsed reply is then searched, by local name, for the expected
 * response element or for a UPnPError inside the Fault detail. Response owns the parsed HTTP
 * message and releases it however a call returns.
 */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnptools.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/genlib/service_table/service_table.h"
#include "upnp/soap/soap.h"

// Both the control-point requests and the device answers use this header text.
const char* ContentTypeHeader = "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
const char* Soap_Invalid_Action = "Invalid Action";
const char* Soap_Invalid_Service = "Invalid Service";
const char* Soap_Action_Failed = "Action Failed";
const char* Soap_Invalid_Var = "Invalid Var";
// Passed as the timeout to every http_RequestAndResponse call in this file.
int gSoapTimeoutSeconds = 30;

namespace {

#define SOAP_START_TAG \
  "<s:Envelope xmlns:s=\"" SOAP_URN "\" s:encodingStyle=\"" SOAP_ENCODING "\">"

// The content length is the sum of the head, the printed action and the tail, each counted without
// its terminator.
const char kActionHead[] = SOAP_START_TAG "\r\n<s:Body>";
const char kActionTail[] = "</s:Body>\r\n</s:Envelope>\r\n\r\n";
// The head ends inside the varName element, so the variable name is placed between head and tail
// exactly as the caller gave it.
const char kQueryHead[] = SOAP_START_TAG
    "\r\n<s:Body>\r\n<u:QueryStateVariable xmlns:u=\"" QUERY_STATE_VAR_URN "\">\r\n<u:varName>";
const char kQueryTail[] = "</u:varName>\r\n</u:QueryStateVariable>\r\n</s:Body>\r\n</s:Envelope>\r\n";

// Releases an HTTP response on every path.
struct Response {
  HttpParser parser;
  // The parser is zeroed because the destructor destroys the message even when no request was ever
  // made.
  Response() { std::memset(&parser, 0, sizeof parser); }
  ~Response() { httpmsg_destroy(&parser.msg); }
};

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// "<" prefix ":" name at the start of the printed action (after white space).
bool GetActionName(const char* text, std::string* name) {
  const char* p = text;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p++ != '<') return false;
  const char* prefix = p;
  while (IsNameChar(*p)) ++p;
  if (p == prefix || *p++ != ':') return false;
  const char* start = p;
  while (IsNameChar(*p)) ++p;
  if (p == start) return false;
  name->assign(start, p);
  return true;
}

// When the node has no local name, the text after the first colon is used, so "s:Body" gives
// "Body". A node with no name gives "".
const char* LocalName(IXML_Node* node) {
  const char* local = ixmlNode_getLocalName(node);
  if (local != nullptr) return local;
  const char* name = ixmlNode_getNodeName(node);
  if (name == nullptr) return "";
  const char* colon = std::strchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

// The first child element of `node` with that local name.
IXML_Node* Child(IXML_Node* node, const char* local) {
  if (node == nullptr) return nullptr;
  for (IXML_Node* c = ixmlNode_getFirstChild(node); c != nullptr; c = ixmlNode_getNextSibling(c))
    if (ixmlNode_getNodeType(c) == eELEMENT_NODE && std::strcmp(LocalName(c), local) == 0) return c;
  return nullptr;
}

// Only the first child is looked at. An empty element, or one whose first child is not a text
// node, gives nullptr.
const char* TextOf(IXML_Node* node) {
  if (node == nullptr) return nullptr;
  IXML_Node* t = ixmlNode_getFirstChild(node);
  if (t == nullptr || ixmlNode_getNodeType(t) != eTEXT_NODE) return nullptr;
  return ixmlNode_getNodeValue(t);
}

// The document's root element, or none.
IXML_Node* RootElement(IXML_Document* doc) {
  for (IXML_Node* c = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(doc)); c != nullptr;
       c = ixmlNode_getNextSibling(c))
    if (ixmlNode_getNodeType(c) == eELEMENT_NODE) return c;
  return nullptr;
}

// Sends the request; on 405 sends it once more as M-POST.
int RequestAndResponse(membuffer* request, ParsedUri* url, Response* resp) {
  int rc = http_RequestAndResponse(url, request->buf, request->length, HTTPMETHOD_POST,
                                   gSoapTimeoutSeconds, &resp->parser);
  if (rc != 0) return rc;
  // Any status other than 405, errors included, goes back to ParseReply unchanged.
  if (resp->parser.msg.status_code != 405) return 0;
  httpmsg_destroy(&resp->parser.msg);
  // The first reply is destroyed and the parser zeroed again, so the second exchange starts from a
  // clean parser.
  std::memset(&resp->parser, 0, sizeof resp->parser);
  // M-POST: the method gains "M-" and SOAPACTION the namespace of the MAN header.
  const char* at = std::strstr(request->buf, "SOAPACTION:");
  if (at == nullptr) return UPNP_E_OUTOF_MEMORY;
  // The offset is taken before anything is inserted. Inserting the MAN text first keeps that
  // offset valid; adding "M-" at position 0 first would shift it by 2.
  size_t index = static_cast<size_t>(at - request->buf);
  // This text ends in "01-", so inserting it in front of "SOAPACTION:" turns the original header
  // into "01-SOAPACTION: ...". The later "M-" turns "POST" into "M-POST".
  static const char kMan[] = "MAN: \"" SOAP_URN "\"; ns=01\r\n01-";
  if (membuffer_insert(request, kMan, sizeof kMan - 1, index) != 0 ||
      membuffer_insert(request, "M-", 2, 0) != 0)
    return UPNP_E_OUTOF_MEMORY;
  return http_RequestAndResponse(url, request->buf, request->length, HTTPMETHOD_MPOST,
                                 gSoapTimeoutSeconds, &resp->parser);
}

// Checks and parses a reply. 0 with the document, or UPNP_E_BAD_RESPONSE.
int ParseReply(Response* resp, IXML_Document** doc) {
  *doc = nullptr;
  HttpMessage* msg = &resp->parser.msg;
  // Status 500 is accepted because SOAP faults arrive with it.
  if ((msg->status_code != 200 && msg->status_code != 500) || !has_xml_content_type(msg))
    return UPNP_E_BAD_RESPONSE;
  // The entity is copied with its length into a std::string so the parser gets a terminated
  // buffer. A null entity becomes an empty body.
  std::string body(msg->entity.buf != nullptr ? msg->entity.buf : "", msg->entity.length);
  if (ixmlParseBufferEx(body.c_str(), doc) != IXML_SUCCESS) {
    *doc = nullptr;
    return UPNP_E_BAD_RESPONSE;
  }
  // A document without any element is refused, so callers can rely on RootElement being non-null.
  if (RootElement(*doc) == nullptr) {
    ixmlDocument_free(*doc);
    *doc = nullptr;
    return UPNP_E_BAD_RESPONSE;
  }
  return 0;
}

// The UPnPError element of a fault reply, or none.
IXML_Node* FaultError(IXML_Document* doc) {
  IXML_Node* root = RootElement(doc);
  // The path Envelope, Body, Fault, detail, UPnPError is followed by local name, with any prefix.
  // Child returns nullptr for a nullptr parent, so a missing step anywhere gives nullptr.
  return Child(Child(Child(Child(root, SOAP_BODY), "Fault"), "detail"), "UPnPError");
}

// Reads errorCode; false when it is missing or not a number.
bool ErrorCode(IXML_Node* upnp_error, int* code) {
  const char* text = TextOf(Child(upnp_error, "errorCode"));
  if (text == nullptr) return false;
  char* end = nullptr;
  // Only a leading number is needed: "401abc" gives 401, while "abc" or an empty text is refused.
  long v = std::strtol(text, &end, 10);
  if (end == text) return false;
  *code = static_cast<int>(v);
  return true;
}

}  // namespace

int SoapSendAction(const char* action_url, const char* service_type, IXML_Document* action_node,
                   IXML_Document** response_node) {
  *response_node = nullptr;
  // FreeAction releases this printed text on every return below.
  DOMString action_str = UpnpPrintElement(reinterpret_cast<IXML_Node*>(action_node));
  if (action_str == nullptr) return UPNP_E_OUTOF_MEMORY;
  struct FreeAction {
    DOMString s;
    ~FreeAction() { ixmlFreeDOMString(s); }
  } free_action{action_str};
  std::string name;
  if (!GetActionName(action_str, &name)) return UPNP_E_INVALID_ACTION;
  ParsedUri url;
  if (http_FixStrUrl(action_url, std::strlen(action_url), &url) != 0) return UPNP_E_INVALID_URL;

  size_t action_len = std::strlen(action_str);
  // The content length is the sum of the head, the printed action and the tail, each counted
  // without its terminator.
  size_t content_length = sizeof kActionHead - 1 + action_len + sizeof kActionTail - 1;
  // With service type "urn:schemas-upnp-org:service:AVTransport:1" and action Play, this gives
  // SOAPACTION: "urn:schemas-upnp-org:service:AVTransport:1#Play".
  std::string soap_action = std::string("SOAPACTION: \"") + service_type + "#" + name + "\"\r\n";
  membuffer request;
  membuffer_init(&request);
  request.size_inc = 50;
  struct FreeBuf {
    membuffer* m;
    ~FreeBuf() { membuffer_destroy(m); }
  } free_buf{&request};
  if (http_MakeMessage(&request, 1, 1, "qNssUscbbb", HTTPMETHOD_POST, &url,
                       static_cast<long long>(content_length), ContentTypeHeader,
                       soap_action.c_str(), "CONNECTION: close\r\n", kActionHead,
                       sizeof kActionHead - 1, action_str, action_len, kActionTail,
                       sizeof kActionTail - 1) != 0)
    return UPNP_E_OUTOF_MEMORY;

  Response resp;
  int rc = RequestAndResponse(&request, &url, &resp);
  if (rc != 0) return rc;
  IXML_Document* doc = nullptr;
  rc = ParseReply(&resp, &doc);
  if (rc != 0) return rc;
  std::string wanted = name + "Response";
  IXML_Node* root = RootElement(doc);
  // Success means Body has a "<name>Response" child. The whole reply document then goes to the
  // caller, who owns it.
  if (Child(Child(root, SOAP_BODY), wanted.c_str()) != nullptr) {
    *response_node = doc;
    return UPNP_E_SUCCESS;
  }
  IXML_Node* error = FaultError(doc);
  int code = 0;
  // A reply that has neither the expected response nor a fault with a numeric errorCode counts as
  // a bad response.
  if (error == nullptr || !ErrorCode(error, &code)) {
    ixmlDocument_free(doc);
    return UPNP_E_BAD_RESPONSE;
  }
  // For codes of 400 and more, the UPnPError element is printed and parsed into a document of its
  // own. The reply document can then be freed while the caller keeps only the error. Lower codes
  // are returned with no document.
  if (code >= 400) {
    DOMString text = UpnpPrintElement(error);
    if (text == nullptr) {
      ixmlDocument_free(doc);
      return UPNP_E_OUTOF_MEMORY;
    }
    IXML_Document* err_doc = nullptr;
    int prc = ixmlParseBufferEx(text, &err_doc);
    ixmlFreeDOMString(text);
    if (prc != IXML_SUCCESS) {
      ixmlDocument_free(doc);
      return UPNP_E_BAD_RESPONSE;
    }
    *response_node = err_doc;
  }
  ixmlDocument_free(doc);
  // The peer's code is the return value, so an errorCode of 0 returns 0 with *response_node left
  // null.
  return code;
}

int SoapGetServiceVarStatus(const char* control_url, const char* var_name, char** var_value) {
  *var_value = nullptr;
  ParsedUri url;
  if (http_FixStrUrl(control_url, std::strlen(control_url), &url) != 0) return UPNP_E_INVALID_URL;
  size_t name_len = std::strlen(var_name);
  size_t content_length = sizeof kQueryHead - 1 + name_len + sizeof kQueryTail - 1;
  membuffer request;
  membuffer_init(&request);
  request.size_inc = 50;
  struct FreeBuf {
    membuffer* m;
    ~FreeBuf() { membuffer_destroy(m); }
  } free_buf{&request};
  if (http_MakeMessage(&request, 1, 1, "qNssUscbbb", HTTPMETHOD_POST, &url,
                       static_cast<long long>(content_length), ContentTypeHeader,
                       "SOAPACTION: \"" QUERY_STATE_VAR_URN "#QueryStateVariable\"\r\n",
                       "CONNECTION: close\r\n", kQueryHead, sizeof kQueryHead - 1, var_name,
                       name_len, kQueryTail, sizeof kQueryTail - 1) != 0)
    return UPNP_E_OUTOF_MEMORY;
  Response resp;
  int rc = RequestAndResponse(&request, &url, &resp);
  if (rc != 0) return rc;
  IXML_Document* doc = nullptr;
  rc = ParseReply(&resp, &doc);
  // FreeDoc frees the reply on every path after this point. The value is strdup'd so that it
  // survives.
  if (rc != 0) return rc;
  struct FreeDoc {
    IXML_Document* d;
    ~FreeDoc() { ixmlDocument_free(d); }
  } free_doc{doc};
  IXML_Node* root = RootElement(doc);
  IXML_Node* ret = Child(Child(Child(root, SOAP_BODY), "QueryStateVariableResponse"), "return");
  if (ret != nullptr) {
    const char* text = TextOf(ret);
    // A return element with no text child, as in "<return/>", counts as a bad response.
    if (text == nullptr) return UPNP_E_BAD_RESPONSE;
    *var_value = strdup(text);
    // The caller owns *var_value and releases it with free.
    return *var_value != nullptr ? 0 : UPNP_E_OUTOF_MEMORY;
  }
  IXML_Node* error = FaultError(doc);
  int code = 0;
  if (error == nullptr || !ErrorCode(error, &code)) return UPNP_E_BAD_RESPONSE;
  // Codes below 400 are returned with *var_value left null.
  if (code < 400) return code;
  const char* desc = TextOf(Child(error, "errorDescription"));
  if (desc == nullptr) return UPNP_E_BAD_RESPONSE;
  *var_value = strdup(desc);
  return code;
}
