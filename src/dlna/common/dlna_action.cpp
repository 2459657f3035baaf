/*
 * Dispatches and reads UPnP SOAP actions for the DLNA devices. DlnaFindServiceAndAction walks a
 * caller's service table by the request's service ID, then that service's action table by action
 * name; the chosen handler gets a DlnaActionEvent, reads its arguments by element name through
 * DlnaGetStr and the checked decimal converters, and writes results with
 * DlnaAddParamToActionResponse, which records a 603 error on the event when the engine cannot add
 * them.
 */
#include "dlna/common/dlna_action.h"

#include <cstdlib>
#include <cstring>

#include "common/dlna_log.h"
#include "dlna/common/dlna_engine_extra.h"
#include "upnp/api/upnpapi.h"

int DlnaFindServiceAndAction(SoapActionRequest* request, const DlnaServiceTblEntry* table,
                             const char** serviceType, const DlnaActionFnTblEntry** action) {
  // Outputs are cleared first so every failure path leaves them null.
  if (serviceType) *serviceType = nullptr;
  if (action) *action = nullptr;
  if (request == nullptr || table == nullptr || serviceType == nullptr || action == nullptr) {
    DlnaLogError(" Invalid Parameter has been passed");
    return 1;
  }
  const DlnaServiceTblEntry* row = table;
  for (; row->pcServiceId != nullptr; ++row)
    if (std::strcmp(row->pcServiceId, request->ServiceID) == 0) break;
  // The lookup is linear and stops at the first exact, case-sensitive match; an unknown service ID
  // returns 1 with both outputs null.
  if (row->pcServiceId == nullptr) return 1;
  *serviceType = row->pcServiceType;
  // A service row with a null action table has no actions, so any action on it is unsupported.
  for (const DlnaActionFnTblEntry* a = row->pstActionTbl; a && a->pcActionName; ++a) {
    if (std::strcmp(a->pcActionName, request->ActionName) == 0) {
      *action = a;
      return 0;
    }
  }
  DlnaLogInfo("The action (%s)recevied is not supported by the service with id-%s",
              request->ActionName, request->ServiceID);
  return 1;
}

int DlnaAddParamToActionResponse(DlnaActionEvent* event, const char* name, const char* value) {
  if (event == nullptr || event->pstActionRequest == nullptr) return 1;
  SoapActionRequest* req = event->pstActionRequest;
  if (UpnpAddToActionResponse(&req->ActionResult, req->ActionName, event->pcServiceType, name,
                              value) != 0) {
    DlnaLogError("Failed to add key-value to the action response");
    event->iErrCode = 603;
    event->pcErrStr = "Out of Memory";
    return 1;
  }
  return 0;
}

namespace {
// Only the first matching element is used; an empty element, or one whose first child is another
// element, gives null.
const char* FirstTextValue(IXML_NodeList* list) {
  if (list == nullptr) return nullptr;
  IXML_Node* element = ixmlNodeList_item(list, 0);
  ixmlNodeList_free(list);
  if (element == nullptr) return nullptr;
  IXML_Node* child = ixmlNode_getFirstChild(element);
  if (child == nullptr || ixmlNode_getNodeType(child) != eTEXT_NODE) return nullptr;
  return ixmlNode_getNodeValue(child);
}
}  // namespace

const char* DlnaElementGetChildElementValue(IXML_Element* element, const char* tag) {
  if (element == nullptr || tag == nullptr) {
    DlnaLogError("Invalid Parameter has been Passed to DlnaElementGetChildElementValue");
    return nullptr;
  }
  return FirstTextValue(ixmlElement_getElementsByTagName(element, tag));
}

const char* DlnaDocumentGetChildElementValue(IXML_Document* doc, const char* tag) {
  if (doc == nullptr || tag == nullptr) {
    DlnaLogError("Invalid Parameter has been Passed to DlnaDocumentGetChildElementValue");
    return nullptr;
  }
  return FirstTextValue(ixmlDocument_getElementsByTagName(doc, tag));
}

char* DlnaGetStr(SoapActionRequest* request, const char* name) {
  if (request == nullptr || name == nullptr) {
    DlnaLogError("Invalid Parameter has been Passed to DlnaGetStr");
    return nullptr;
  }
  const char* value = DlnaDocumentGetChildElementValue(request->ActionRequest, name);
  // The value is duplicated with strdup, so the caller frees it with free().
  return value ? strdup(value) : nullptr;
}

int32_t DlnaGetInt(SoapActionRequest* request, const char* name) {
  if (request == nullptr || name == nullptr) {
    DlnaLogError("Invalid Parameter has been Passed to DlnaGetInt");
    return INT32_MAX;
  }
  char* text = DlnaGetStr(request, name);
  // A missing argument and a failed conversion both give 2147483647, the same as a real value of
  // that size.
  if (text == nullptr) return INT32_MAX;
  int32_t value = DlnaConvAscToSInt(text);
  std::free(text);
  return value;
}

int DlnaGetIntValue(SoapActionRequest* request, const char* name, int32_t* value) {
  if (request == nullptr || name == nullptr || value == nullptr) {
    DlnaLogError("Invalid Parameter has been Passed to DlnaGetIntValue");
    return 1;
  }
  char* text = DlnaGetStr(request, name);
  // Returns 0 whenever the argument is present; a text that fails conversion still stores
  // 2147483647.
  if (text == nullptr) return 1;
  *value = DlnaConvAscToSInt(text);
  std::free(text);
  return 0;
}

uint32_t DlnaGetUInt(SoapActionRequest* request, const char* name) {
  if (request == nullptr || name == nullptr) {
    DlnaLogError("Invalid Parameter has been Passed to DlnaGetInt");
    return UINT32_MAX;
  }
  char* text = DlnaGetStr(request, name);
  // A request without ObjectID is read through ContainerID instead.
  if (text == nullptr && std::strcmp(name, "ObjectID") == 0)
    text = DlnaGetStr(request, "ContainerID");
  if (text == nullptr) return UINT32_MAX;
  uint32_t value = DlnaConvAscToUInt(text);
  std::free(text);
  return value;
}

namespace {
const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
  return p;
}
}  // namespace

int32_t DlnaConvAscToSInt(const char* text) {
  if (text == nullptr) return INT32_MAX;
  const char* p = SkipBlanks(text);
  bool negative = false;
  // One sign is allowed after leading blanks; a sign or blanks with nothing after them is an
  // error.
  if (*p == '-' || *p == '+') negative = (*p++ == '-');
  if (*p == '\0') {
    DlnaLogError("Invalid Data received in string: %s", text);
    return INT32_MAX;
  }
  int32_t value = 0;
  // Trailing blanks are not skipped, so "12 " fails on the space.
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') {
      DlnaLogError("Invalid DataType received in string: %s", text);
      return INT32_MAX;
    }
    int digit = *p - '0';
    // 214748364 is INT32_MAX / 10: for "2147483648" value reaches 214748364 and the last digit
    // makes 2147483648, which the 64-bit check rejects, while "-2147483648" ends exactly at
    // INT32_MIN.
    if ((!negative && value > 214748364) || (negative && value < -214748364)) {
      DlnaLogError(" DataType OverFlowed while converting string: %s", text);
      return INT32_MAX;
    }
    // Compute in 64 bits; a result outside 32 bits is the sign flip the check looks for.
    int64_t next = static_cast<int64_t>(value) * 10 + (negative ? -digit : digit);
    if (next > INT32_MAX || next < INT32_MIN) {
      DlnaLogError(" DataType OverFlowed while converting string: %s", text);
      return INT32_MAX;
    }
    value = static_cast<int32_t>(next);
  }
  return value;
}

uint32_t DlnaConvAscToUInt(const char* text) {
  if (text == nullptr) return UINT32_MAX;
  const char* p = SkipBlanks(text);
  // No sign is accepted, so "-1" fails on '-' and "+5" on '+'.
  if (*p == '\0') {
    DlnaLogError("Invalid Data received in string: %s", text);
    return UINT32_MAX;
  }
  uint32_t value = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') {
      DlnaLogError("Invalid DataType received in string: %s", text);
      return UINT32_MAX;
    }
    uint64_t next = static_cast<uint64_t>(value) * 10 + static_cast<uint64_t>(*p - '0');
    // 429496729 is UINT32_MAX / 10: "4294967295" passes as 429496729 * 10 + 5, while "4294967296"
    // exceeds UINT32_MAX and fails.
    if (value > 429496729 || next > UINT32_MAX) {
      DlnaLogError(" DataType OverFlowed while converting string: %s", text);
      return UINT32_MAX;
    }
    value = static_cast<uint32_t>(next);
  }
  return value;
}

int DlnaActionArgumentCount(SoapActionRequest* request) {
  if (request == nullptr || request->ActionRequest == nullptr) return 0;
  // The document's first child is the action element; its element children are the arguments, and
  // text nodes between them, such as whitespace, are not counted.
  IXML_Node* action = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(request->ActionRequest));
  int count = 0;
  for (IXML_Node* n = action ? ixmlNode_getFirstChild(action) : nullptr; n;
       n = ixmlNode_getNextSibling(n))
    if (ixmlNode_getNodeType(n) == eELEMENT_NODE) ++count;
  return count;
}
