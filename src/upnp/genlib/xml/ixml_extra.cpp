/*
 * Namespace searches over an IXML tree that match the namespace URI by its first len characters
 * only. An element matches when that prefix equals ns_pattern's (or ns_pattern is "*") and its
 * local name equals localName (or localName is "*"). Matches reads nodes only through the public
 * getters, and Walk tests a node, searches its first child's subtree, then moves to its next
 * sibling, so matches arrive in document order. The document-level entry starts from the document
 * node, which never matches, with a list that is still NULL. An escaping helper returns a heap
 * copy releasable with ixmlFreeDOMString.
 */
#include "upnp/genlib/xml/ixml_extra.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/xml/xml_escape.h"

namespace {
bool Matches(IXML_Node* node, const char* ns_pattern, size_t len, const char* localName) {
  // Texts, documents and other non-elements never match, even when both patterns are "*".
  if (ixmlNode_getNodeType(node) != eELEMENT_NODE) return false;
  const char* ns = ixmlNode_getNamespaceURI(node);
  const char* local = ixmlNode_getLocalName(node);
  if (ns == nullptr || local == nullptr) return false;
  // strncmp compares at most len characters of both texts: with ns_pattern "urn:a" and len 4, the
  // namespace "urn:b" matches because both begin with "urn:".
  bool ns_ok = std::strcmp(ns_pattern, "*") == 0 || std::strncmp(ns_pattern, ns, len) == 0;
  bool name_ok = std::strcmp(localName, "*") == 0 || std::strcmp(localName, local) == 0;
  return ns_ok && name_ok;
}

void Walk(IXML_Node* node, const char* ns_pattern, size_t len, const char* localName,
          IXML_NodeList** list) {
  // Iterative over siblings so long lists of children do not deepen the stack.
  for (; node != nullptr; node = ixmlNode_getNextSibling(node)) {
    if (Matches(node, ns_pattern, len, localName)) ixmlNodeList_addToNodeList(list, node);
    // Each nesting level adds one recursive call, so stack use follows the tree's depth.
    Walk(ixmlNode_getFirstChild(node), ns_pattern, len, localName, list);
  }
}
}  // namespace

void ixmlNode_getElementsByTagNameNSRecursiveStrStr(IXML_Node* node, const char* ns_pattern,
                                                    size_t len, const char* localName,
                                                    IXML_NodeList** list) {
  Walk(node, ns_pattern, len, localName, list);
}

void ixmlNode_getElementsByTagNameNSSubString(IXML_Node* node, const char* ns_pattern,
                                              size_t len, const char* localName,
                                              IXML_NodeList** list) {
  if (node == nullptr) return;
  if (Matches(node, ns_pattern, len, localName)) ixmlNodeList_addToNodeList(list, node);
  // Only the start node's descendants are walked, never its siblings, unlike
  // ixmlNode_getElementsByTagNameNSRecursiveStrStr.
  Walk(ixmlNode_getFirstChild(node), ns_pattern, len, localName, list);
}

IXML_NodeList* ixmlDocument_getElementsByTagNameNSStrStr(IXML_Document* doc,
                                                        const char* ns_pattern, size_t len,
                                                        const char* localName) {
  if (doc == nullptr || ns_pattern == nullptr || localName == nullptr) return nullptr;
  IXML_NodeList* list = nullptr;
  // The list stays NULL until the first match, because ixmlNodeList_addToNodeList creates it on
  // its first call; a NULL result therefore also means nothing matched.
  ixmlNode_getElementsByTagNameNSSubString(reinterpret_cast<IXML_Node*>(doc), ns_pattern, len,
                                           localName, &list);
  return list;
}

DOMString ixmlDoXMLEscaping(const char* src) {
  if (src == nullptr || *src == '\0') return nullptr;
  std::string escaped = xmltext::Escaped(src, xmltext::Escape::kAnywhere);
  // ixmlFreeDOMString releases with free().
  char* out = static_cast<char*>(std::malloc(escaped.size() + 1));
  if (out == nullptr) return nullptr;
  // size() + 1 bytes also carry the terminating NUL of c_str().
  std::memcpy(out, escaped.c_str(), escaped.size() + 1);
  return out;
}
