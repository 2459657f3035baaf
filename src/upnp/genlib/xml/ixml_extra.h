#pragma once

#include "upnp/ixml/ixml.h"

#include <cstddef>

// Elements whose namespace URI matches the first `len` characters of `ns_pattern`
// (or any namespace for "*") and whose local name is `localName` (or "*"), in
// document order. NULL when an argument is missing or nothing matches; the
// caller frees the list, the nodes stay the document's.
IXML_NodeList* ixmlDocument_getElementsByTagNameNSStrStr(IXML_Document* doc,
                                                        const char* ns_pattern, size_t len,
                                                        const char* localName);

// Tests `node` itself, then walks its descendants, appending matches to *list.
void ixmlNode_getElementsByTagNameNSSubString(IXML_Node* node, const char* ns_pattern,
                                              size_t len, const char* localName,
                                              IXML_NodeList** list);

// Tests `node`, walks its first child's subtree, then goes on with its next sibling.
void ixmlNode_getElementsByTagNameNSRecursiveStrStr(IXML_Node* node, const char* ns_pattern,
                                                    size_t len, const char* localName,
                                                    IXML_NodeList** list);

// A new copy of `src` with " & ' < > escaped; freed with ixmlFreeDOMString.
// NULL for a NULL or empty text.
DOMString ixmlDoXMLEscaping(const char* src);
