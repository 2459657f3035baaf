#pragma once

// SOAP plumbing shared by the media server and the renderer: service and
// action tables, the action context, argument readers and the response writer.

#include "upnp/ixml/ixml.h"

#include <cstdint>

struct SoapActionRequest;

// The context a dispatcher hands to every action handler. A handler fails the
// action by setting the code (and text) and returning non-zero.
struct DlnaActionEvent {
  SoapActionRequest* pstActionRequest;
  const char* pcServiceType;
  int iErrCode;
  const char* pcErrStr;
};

using DlnaActionFn = int (*)(DlnaActionEvent* event);

// Action tables end with a row whose name is NULL.
struct DlnaActionFnTblEntry {
  const char* pcActionName;
  DlnaActionFn pfnAction;
};

// Service tables end with a row whose serviceId is NULL.
struct DlnaServiceTblEntry {
  const char* pcServiceId;
  const char* pcServiceType;
  const DlnaActionFnTblEntry* pstActionTbl;
};

// 0 when both are found; the service type is handed back even when only the
// action is missing.
int DlnaFindServiceAndAction(SoapActionRequest* request, const DlnaServiceTblEntry* table,
                             const char** serviceType, const DlnaActionFnTblEntry** action);

// 0, or 1 with the event's error set to 603 "Out of Memory".
int DlnaAddParamToActionResponse(DlnaActionEvent* event, const char* name, const char* value);

// Text of the first element of that name below the element (or in the
// document) when its first child is a text node; owned by the document.
const char* DlnaElementGetChildElementValue(IXML_Element* element, const char* tag);
const char* DlnaDocumentGetChildElementValue(IXML_Document* doc, const char* tag);

// Arguments of an action request. Copies are freed by the caller.
char* DlnaGetStr(SoapActionRequest* request, const char* name);
int32_t DlnaGetInt(SoapActionRequest* request, const char* name);
int DlnaGetIntValue(SoapActionRequest* request, const char* name, int32_t* value);
uint32_t DlnaGetUInt(SoapActionRequest* request, const char* name);

// Checked decimal conversions; 2147483647 and 4294967295 are the error values.
int32_t DlnaConvAscToSInt(const char* text);
uint32_t DlnaConvAscToUInt(const char* text);

// Number of arguments (child elements) of the request's action element.
int DlnaActionArgumentCount(SoapActionRequest* request);
