#pragma once

// Building action requests, action responses and event property sets
// argument by argument, and resolving a description's relative URLs.

#include "upnp/ixml/ixml.h"

#include <cstddef>

// A new request document holding n (name, value) pairs of const char*, or NULL.
IXML_Document* UpnpMakeAction(const char* ActionName, const char* ServType, int NumArg,
                              const char* Arg, ...);
int UpnpAddToAction(IXML_Document** ActionDoc, const char* ActionName, const char* ServType,
                    const char* ArgName, const char* ArgVal);
int UpnpAddToActionResponse(IXML_Document** ActionResponse, const char* ActionName,
                            const char* ServType, const char* ArgName, const char* ArgVal);
int UpnpAddToPropertySet(IXML_Document** PropSet, const char* ArgName, const char* ArgVal);
// Writes the absolute URL into AbsURL, which holds AbsURLSize bytes
// (UPNP_E_BUFFER_TOO_SMALL when it does not fit).
int UpnpResolveURL(const char* BaseURL, const char* RelURL, char* AbsURL,
                   size_t AbsURLSize);

// Compact text of a node (freed with ixmlFreeDOMString); a document is
// printed from its root element, without a declaration, so the text can sit
// inside another document. NULL when it cannot be printed.
DOMString UpnpPrintElement(IXML_Node* node);
