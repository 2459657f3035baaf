#pragma once

// SOAP of the engine: the control point's action and variable-query
// exchanges, and the device side's server entry for every registered root
// device. Wire texts live here.

#include "upnp/ixml/ixml.h"

struct HttpParser;
struct HttpMessage;
struct SocketInfo;

#define SOAP_URN "http://schemas.xmlsoap.org/soap/envelope/"
#define SOAP_ENCODING "http://schemas.xmlsoap.org/soap/encoding/"
#define QUERY_STATE_VAR_URN "urn:schemas-upnp-org:control-1-0"
#define SOAP_BODY "Body"

extern const char* ContentTypeHeader;
extern const char* Soap_Invalid_Action;
extern const char* Soap_Invalid_Service;
extern const char* Soap_Action_Failed;
extern const char* Soap_Invalid_Var;

// Seconds each SOAP exchange may take; tests lower it.
extern int gSoapTimeoutSeconds;

// 0 with the whole reply document, a peer's UPnP error code (with the
// UPnPError element as a document for codes of 400 and more), or an engine code.
int SoapSendAction(const char* action_url, const char* service_type, IXML_Document* action_node,
                   IXML_Document** response_node);
// 0 with a malloc'd value; a fault of 400 or more gives its description.
int SoapGetServiceVarStatus(const char* control_url, const char* var_name, char** var_value);

// The miniserver's entry for SOAP POST and M-POST requests.
void soap_device_callback(HttpParser* parser, HttpMessage* request, SocketInfo* info);
