// Nodes, node lists and printing over libxml2's tree. A handle is the libxml2
// node itself (documents, elements and texts share libxml2's common header),
// so a document frees everything in it with one xmlFreeDoc.

#include <libxml/tree.h>
#include <libxml/dict.h>

#include <cstdlib>
#include <cstring>

#include "upnp/ixml/ixml.h"

#include <string>

#include "common/xml/xml_escape.h"

namespace {

// Handles are the libxml2 structures themselves, so these casts are the whole conversion; no
// wrapper objects are allocated or freed.
xmlNodePtr N(IXML_Node* n) { return reinterpret_cast<xmlNodePtr>(n); }
xmlNodePtr N(IXML_Element* n) { return reinterpret_cast<xmlNodePtr>(n); }
xmlDocPtr D(IXML_Document* d) { return reinterpret_cast<xmlDocPtr>(d); }
IXML_Node* H(xmlNodePtr n) { return reinterpret_cast<IXML_Node*>(n); }

const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
// Getters hand out the document's own texts through the mutable DOMString type.
DOMString M(const char* s) { return const_cast<DOMString>(s); }
DOMString M(const xmlChar* s) { return M(C(s)); }

bool IsElement(xmlNodePtr n) { return n != nullptr && n->type == XML_ELEMENT_NODE; }
bool IsText(xmlNodePtr n) { return n != nullptr && n->type == XML_TEXT_NODE; }
// Only elements and documents count as having children; attributes and texts are leaves for every
// walk and append in this file.
bool HasChildren(xmlNodePtr n) {
  return n != nullptr && (n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE);
}

// Reads only the first child's content, which is the whole value when the attribute holds a single
// text node; a childless attribute reads as an empty text, never NULL.
const char* AttributeValue(xmlAttrPtr a) {
  if (a->children == nullptr || a->children->content == nullptr) return "";
  return C(a->children->content);
}

// With a prefix, qname must be the prefix, a colon and the local name: prefix "u", local "Play"
// and qname "u:Play" give plen 1, the first character matches, qname[1] is ':', and "Play" equals
// qname + 2. Without a prefix the whole qname must equal the local name, so "u:Play" never matches
// an unprefixed element.
bool QNameEquals(const xmlChar* prefix, const xmlChar* local, const char* qname) {
  if (prefix == nullptr) return std::strcmp(C(local), qname) == 0;
  size_t plen = std::strlen(C(prefix));
  return std::strncmp(C(prefix), qname, plen) == 0 && qname[plen] == ':' &&
         std::strcmp(C(local), qname + plen + 1) == 0;
}

bool ElementNamed(xmlNodePtr e, const char* qname) {
  // The wildcard matches every element before any name comparison.
  if (std::strcmp(qname, "*") == 0) return true;
  return QNameEquals(e->ns != nullptr ? e->ns->prefix : nullptr, e->name, qname);
}

// Next node after n in document order, staying below `top`.
xmlNodePtr NextInTree(xmlNodePtr n, xmlNodePtr top) {
  // Pre-order step: descend to the first child, else take the next sibling of the nearest ancestor
  // that has one, stopping on reaching top so top's own siblings are never visited. From a top
  // with no children the first call returns nullptr at once.
  if (HasChildren(n) && n->children != nullptr) return n->children;
  while (n != nullptr && n != top) {
    if (n->next != nullptr) return n->next;
    n = n->parent;
  }
  return nullptr;
}

template <typename Match>
IXML_NodeList* Collect(xmlNodePtr top, Match match) {
  IXML_NodeList* list = nullptr;
  // Starting from NextInTree(top, top) leaves top itself out of the results.
  for (xmlNodePtr n = NextInTree(top, top); n != nullptr; n = NextInTree(n, top))
    if (IsElement(n) && match(n) && ixmlNodeList_addToNodeList(&list, H(n)) != IXML_SUCCESS) {
      ixmlNodeList_free(list);
      return nullptr;
    }
  return list;
}

// ---- printing -------------------------------------------------------------

class Out {
 public:
  ~Out() { std::free(buf_); }
  // Appends raw bytes; an empty piece, or any piece after a failed growth, is ignored.
  void Put(const char* s, size_t n) {
    if (n == 0 || failed_) return;
    // Capacity always keeps one byte past len_ for the NUL that Take writes. Growth starts at 1024
    // and doubles: with len_ 1000 and n 100, the needed 1101 bytes exceed 1024, so the buffer
    // becomes 2048.
    if (len_ + n + 1 > cap_) {
      size_t cap = cap_ == 0 ? 1024 : cap_;
      while (len_ + n + 1 > cap) cap *= 2;
      char* grown = static_cast<char*>(std::realloc(buf_, cap));
      // The failure is sticky: every later Put is ignored and Take returns NULL, so a partial text
      // is never handed out.
      if (grown == nullptr) {
        failed_ = true;
        return;
      }
      buf_ = grown;
      cap_ = cap;
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
  }
  void Put(const char* s) { Put(s, std::strlen(s)); }
  void Put(const xmlChar* s) { Put(C(s)); }
  void Escaped(const xmlChar* text) {
    // A NULL text writes nothing.
    if (text == nullptr) return;
    std::string out = xmltext::Escaped(C(text), xmltext::Escape::kAnywhere);
    Put(out.data(), out.size());
  }
  DOMString Take() {
    if (failed_) return nullptr;
    // Nothing written means no buffer yet; a one-byte zeroed allocation still gives the caller an
    // empty text it frees like any other.
    if (buf_ == nullptr) return static_cast<DOMString>(std::calloc(1, 1));
    buf_[len_] = '\0';
    // Ownership passes to the caller; clearing buf_ keeps the destructor from freeing the returned
    // text.
    char* s = buf_;
    buf_ = nullptr;
    return s;
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0, cap_ = 0;
  bool failed_ = false;
};

// A namespace without a prefix (a default namespace) prints the bare name.
void Name(Out& out, xmlNsPtr ns, const xmlChar* name) {
  if (ns != nullptr && ns->prefix != nullptr) {
    out.Put(ns->prefix);
    out.Put(":", 1);
  }
  out.Put(name);
}

void StartTag(Out& out, xmlNodePtr e) {
  out.Put("<", 1);
  Name(out, e->ns, e->name);
  // Declarations made on this element are written first, as xmlns or xmlns:prefix attributes, so
  // the printed text still declares the prefixes that Name writes.
  for (xmlNsPtr ns = e->nsDef; ns != nullptr; ns = ns->next) {
    out.Put(" xmlns");
    if (ns->prefix != nullptr) {
      out.Put(":", 1);
      out.Put(ns->prefix);
    }
    out.Put("=\"", 2);
    out.Escaped(ns->href);
    out.Put("\"", 1);
  }
  // Ordinary attributes follow with their prefixes, each value escaped.
  for (xmlAttrPtr a = e->properties; a != nullptr; a = a->next) {
    out.Put(" ", 1);
    Name(out, a->ns, a->name);
    out.Put("=\"", 2);
    out.Escaped(BAD_CAST AttributeValue(a));
    out.Put("\"", 1);
  }
  out.Put(">", 1);
}

// The closing > is left to the caller, which chooses between > alone and > with CR LF.
void EndTagName(Out& out, xmlNodePtr e) {
  out.Put("</", 2);
  Name(out, e->ns, e->name);
}

// A start tag is followed by a line end when the first child is an element;
// an end tag when no text follows it.
void PrintSiblings(Out& out, xmlNodePtr n) {
  // Recursion goes one level per nesting level; node kinds other than texts and elements produce
  // no output.
  for (; n != nullptr; n = n->next) {
    if (IsText(n)) {
      out.Escaped(n->content);
    } else if (IsElement(n)) {
      StartTag(out, n);
      if (IsElement(n->children)) out.Put("\r\n", 2);
      PrintSiblings(out, n->children);
      EndTagName(out, n);
      // For <a><b>x</b>y</a> the output is <a>, CR LF (b is a's first child), <b>x</b> with no
      // line end because the text y follows, then y and </a> with CR LF since nothing follows a.
      out.Put(IsText(n->next) ? ">" : ">\r\n");
    }
  }
}

}  // namespace

// ---- node lists -------------------------------------------------------------

struct castora_ixml_node_list {
  // Heap array grown by realloc; it holds pointers to nodes the document owns.
  IXML_Node** items;
  // Number of items in use, never above capacity.
  unsigned long length;
  unsigned long capacity;
};

extern "C" {

// A NULL list reads as empty.
unsigned long ixmlNodeList_length(IXML_NodeList* list) { return list != nullptr ? list->length : 0; }

IXML_Node* ixmlNodeList_item(IXML_NodeList* list, unsigned long index) {
  if (list == nullptr || index >= list->length) return nullptr;
  return list->items[index];
}

int ixmlNodeList_addToNodeList(IXML_NodeList** list, IXML_Node* add) {
  if (list == nullptr) return IXML_INVALID_PARAMETER;
  // The list is created even when add is NULL, so such a call yields an empty list rather than
  // NULL.
  if (*list == nullptr) {
    *list = static_cast<IXML_NodeList*>(std::calloc(1, sizeof(IXML_NodeList)));
    if (*list == nullptr) return IXML_INSUFFICIENT_MEMORY;
  }
  if (add == nullptr) return IXML_SUCCESS;
  IXML_NodeList* l = *list;
  if (l->length == l->capacity) {
    // Capacity goes 0, 8, 16, 32 and so on; when realloc fails the list keeps its old items and
    // capacity.
    unsigned long cap = l->capacity == 0 ? 8 : l->capacity * 2;
    auto* grown = static_cast<IXML_Node**>(std::realloc(l->items, cap * sizeof(IXML_Node*)));
    if (grown == nullptr) return IXML_INSUFFICIENT_MEMORY;
    l->items = grown;
    l->capacity = cap;
  }
  l->items[l->length++] = add;
  return IXML_SUCCESS;
}

void ixmlNodeList_free(IXML_NodeList* list) {
  if (list == nullptr) return;
  // Only the pointer array and the list itself are freed; the nodes stay with their document.
  std::free(list->items);
  std::free(list);
}

// ---- nodes ------------------------------------------------------------------

void ixmlDocument_free(IXML_Document* doc) {
  if (doc != nullptr) xmlFreeDoc(D(doc));
}

IXML_NODE_TYPE ixmlNode_getNodeType(IXML_Node* node) {
  if (node == nullptr) return eINVALID_NODE;
  // Comments, processing instructions and every other libxml2 kind read as eINVALID_NODE.
  switch (N(node)->type) {
    case XML_ELEMENT_NODE: return eELEMENT_NODE;
    case XML_ATTRIBUTE_NODE: return eATTRIBUTE_NODE;
    case XML_TEXT_NODE: return eTEXT_NODE;
    case XML_CDATA_SECTION_NODE: return eCDATA_SECTION_NODE;
    case XML_DOCUMENT_NODE: return eDOCUMENT_NODE;
    default: return eINVALID_NODE;
  }
}

DOMString ixmlNode_getNodeName(IXML_Node* node) {
  if (node == nullptr) return nullptr;
  xmlNodePtr n = N(node);
  switch (n->type) {
    case XML_TEXT_NODE: return M("#text");
    case XML_CDATA_SECTION_NODE: return M("#cdata-section");
    case XML_DOCUMENT_NODE: return M("#document");
    case XML_ELEMENT_NODE:
      // "prefix:name" is interned in the document's dictionary, which the
      // document frees with itself.
      if (n->ns != nullptr && n->ns->prefix != nullptr && n->doc != nullptr &&
          n->doc->dict != nullptr)
        return M(xmlDictQLookup(n->doc->dict, n->ns->prefix, n->name));
      return M(n->name);
    // Attributes and other named kinds give libxml2's name field as it stands.
    default: return M(n->name);
  }
}

DOMString ixmlNode_getLocalName(IXML_Node* node) {
  return IsElement(N(node)) ? M(N(node)->name) : nullptr;
}

DOMString ixmlNode_getNamespaceURI(IXML_Node* node) {
  xmlNodePtr n = N(node);
  // Non-elements and elements in no namespace give NULL.
  return IsElement(n) && n->ns != nullptr ? M(n->ns->href) : nullptr;
}

DOMString ixmlNode_getNodeValue(IXML_Node* node) {
  xmlNodePtr n = N(node);
  if (n == nullptr) return nullptr;
  if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) return M(n->content);
  // An attribute reads through AttributeValue, so a childless one gives an empty text.
  if (n->type == XML_ATTRIBUTE_NODE) return M(AttributeValue(reinterpret_cast<xmlAttrPtr>(n)));
  return nullptr;
}

int ixmlNode_setNodeValue(IXML_Node* node, const char* value) {
  xmlNodePtr n = N(node);
  if (n == nullptr) return IXML_INVALID_PARAMETER;
  if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
    // Plain copy: a text node's content is never read for markup.
    xmlNodeSetContent(n, BAD_CAST value);
  }
  // Any other node kind is left unchanged and still reports IXML_SUCCESS.
  return IXML_SUCCESS;
}

IXML_Node* ixmlNode_getFirstChild(IXML_Node* node) {
  xmlNodePtr n = N(node);
  // Texts and attributes report no first child.
  return HasChildren(n) ? H(n->children) : nullptr;
}

IXML_Node* ixmlNode_getNextSibling(IXML_Node* node) {
  xmlNodePtr n = N(node);
  // A document is treated as a root and never reports a sibling.
  if (n == nullptr || n->type == XML_DOCUMENT_NODE) return nullptr;
  return H(n->next);
}

int ixmlNode_appendChild(IXML_Node* parent, IXML_Node* child) {
  xmlNodePtr p = N(parent), c = N(child);
  if (p == nullptr || c == nullptr) return IXML_INVALID_PARAMETER;
  // Only elements and documents accept children, only elements and texts can be moved, and a
  // document takes elements only.
  if (!HasChildren(p) || !(IsElement(c) || IsText(c))) return IXML_HIERARCHY_REQUEST_ERR;
  if (p->type == XML_DOCUMENT_NODE && !IsElement(c)) return IXML_HIERARCHY_REQUEST_ERR;
  // For a document parent, the document itself is the owner the child must belong to.
  xmlDocPtr pdoc = p->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(p) : p->doc;
  if (c->doc != pdoc) return IXML_WRONG_DOCUMENT_ERR;
  // Walks from parent up to the root; meeting child means parent lies inside child's subtree and
  // appending would make a loop. Appending a node to itself fails here on the first step.
  for (xmlNodePtr a = p; a != nullptr; a = a->parent)
    if (a == c) return IXML_HIERARCHY_REQUEST_ERR;
  // Linked by hand: xmlAddChild would merge a text into a text before it.
  xmlUnlinkNode(c);
  // Unlinking first removes child from its old parent's list, so it is never reachable from two
  // places; it then goes after p->last, or becomes the only child when p had none.
  c->parent = p;
  c->prev = p->last;
  c->next = nullptr;
  if (p->last != nullptr) p->last->next = c;
  else p->children = c;
  p->last = c;
  return IXML_SUCCESS;
}

IXML_Element* ixmlDocument_createElement(IXML_Document* doc, const char* tagName) {
  // A missing or empty name gives NULL; the element has no namespace and no parent until it is
  // appended.
  if (doc == nullptr || tagName == nullptr || *tagName == '\0') return nullptr;
  return reinterpret_cast<IXML_Element*>(xmlNewDocNode(D(doc), nullptr, BAD_CAST tagName, nullptr));
}

int ixmlDocument_createTextNodeEx(IXML_Document* doc, const char* data, IXML_Node** textNode) {
  if (textNode == nullptr) return IXML_INVALID_PARAMETER;
  *textNode = nullptr;
  // Because *textNode was cleared before this check, it is NULL after every failure below.
  if (doc == nullptr || data == nullptr) return IXML_INVALID_PARAMETER;
  xmlNodePtr t = xmlNewDocText(D(doc), BAD_CAST data);
  if (t == nullptr) return IXML_INSUFFICIENT_MEMORY;
  *textNode = H(t);
  return IXML_SUCCESS;
}

IXML_Node* ixmlDocument_createTextNode(IXML_Document* doc, const char* data) {
  IXML_Node* t = nullptr;
  // The status is dropped; the cleared out-parameter makes every failure come back as NULL.
  ixmlDocument_createTextNodeEx(doc, data, &t);
  return t;
}

IXML_NodeList* ixmlDocument_getElementsByTagName(IXML_Document* doc, const char* tagName) {
  if (doc == nullptr || tagName == nullptr) return nullptr;
  // With the document node as top, every element in the tree can match, in document order.
  return Collect(reinterpret_cast<xmlNodePtr>(D(doc)),
                 [tagName](xmlNodePtr e) { return ElementNamed(e, tagName); });
}

IXML_NodeList* ixmlElement_getElementsByTagName(IXML_Element* element, const char* tagName) {
  // Any non-element handle, including a document or NULL, gives NULL.
  if (!IsElement(N(element)) || tagName == nullptr) return nullptr;
  return Collect(N(element), [tagName](xmlNodePtr e) { return ElementNamed(e, tagName); });
}

IXML_NodeList* ixmlDocument_getElementsByTagNameNS(IXML_Document* doc, const char* namespaceURI,
                                                   const char* localName) {
  if (doc == nullptr || namespaceURI == nullptr || localName == nullptr) return nullptr;
  // The wildcards are decided once, outside the per-element match.
  bool any_ns = std::strcmp(namespaceURI, "*") == 0;
  bool any_name = std::strcmp(localName, "*") == 0;
  return Collect(reinterpret_cast<xmlNodePtr>(D(doc)), [&](xmlNodePtr e) {
    // Elements without a namespace never match, even when namespaceURI is "*".
    if (e->ns == nullptr || e->ns->href == nullptr) return false;
    // The whole URI must match exactly, unlike the prefix match of the StrStr searches.
    return (any_ns || std::strcmp(C(e->ns->href), namespaceURI) == 0) &&
           (any_name || std::strcmp(C(e->name), localName) == 0);
  });
}

int ixmlElement_setAttribute(IXML_Element* element, const char* name, const char* value) {
  xmlNodePtr e = N(element);
  if (!IsElement(e) || name == nullptr || *name == '\0' || value == nullptr) return IXML_INVALID_PARAMETER;
  // xmlSetProp replaces an existing attribute of that name; a NULL result is reported as out of
  // memory.
  return xmlSetProp(e, BAD_CAST name, BAD_CAST value) != nullptr ? IXML_SUCCESS : IXML_INSUFFICIENT_MEMORY;
}

void ixmlElement_free(IXML_Element* element) {
  xmlNodePtr e = N(element);
  // NULL and non-elements are ignored.
  if (!IsElement(e)) return;
  // Unlinking first keeps the former parent and siblings from pointing at freed nodes.
  xmlUnlinkNode(e);
  xmlFreeNode(e);
}

DOMString ixmlElement_getAttribute(IXML_Element* element, const char* name) {
  xmlNodePtr e = N(element);
  if (!IsElement(e) || name == nullptr) return nullptr;
  // Returns the first attribute whose prefix:name equals name, by the same rule as element names.
  for (xmlAttrPtr a = e->properties; a != nullptr; a = a->next)
    if (QNameEquals(a->ns != nullptr ? a->ns->prefix : nullptr, a->name, name))
      return M(AttributeValue(a));
  // Namespace declarations read as the attributes they were written as.
  if (std::strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':')) {
    // "xmlns" looks for the declaration without a prefix and "xmlns:u" for the one with prefix
    // "u". Only declarations made on this element are found, not those inherited from ancestors.
    const char* prefix = name[5] == ':' ? name + 6 : nullptr;
    for (xmlNsPtr ns = e->nsDef; ns != nullptr; ns = ns->next) {
      bool match = prefix == nullptr ? ns->prefix == nullptr
                                     : ns->prefix != nullptr && std::strcmp(C(ns->prefix), prefix) == 0;
      if (match) return M(ns->href);
    }
  }
  // NULL when neither an attribute nor a declaration matches.
  return nullptr;
}

// ---- printing and strings -----------------------------------------------------

DOMString ixmlPrintDocument(IXML_Document* doc) {
  if (doc == nullptr) return nullptr;
  Out out;
  // The declaration ends with a bare LF, while the tree below uses CR LF.
  out.Put("<?xml version=\"1.0\"?>\n");
  // Every top-level node prints, not only the root element.
  PrintSiblings(out, D(doc)->children);
  return out.Take();
}

DOMString ixmlPrintNode(IXML_Node* node) {
  xmlNodePtr n = N(node);
  if (n == nullptr) return nullptr;
  Out out;
  if (n->type == XML_DOCUMENT_NODE) {
    // A document prints its tree without the declaration.
    PrintSiblings(out, n->children);
  } else if (IsElement(n)) {
    StartTag(out, n);
    if (IsElement(n->children)) out.Put("\r\n", 2);
    PrintSiblings(out, n->children);
    EndTagName(out, n);
    // The end tag always gets CR LF here, since no sibling is printed after it.
    out.Put(">\r\n");
  } else if (IsText(n)) {
    out.Escaped(n->content);
  }
  return out.Take();
}

DOMString ixmlNodetoString(IXML_Node* node) {
  xmlNodePtr n = N(node);
  if (n == nullptr) return nullptr;
  Out out;
  if (n->type == XML_DOCUMENT_NODE) {
    PrintSiblings(out, n->children);
  } else if (IsElement(n)) {
    StartTag(out, n);
    // No CR LF after the start tag even when the first child is an element; descendants still get
    // their line ends from PrintSiblings.
    PrintSiblings(out, n->children);
    EndTagName(out, n);
    out.Put(">", 1);
  } else if (IsText(n)) {
    out.Escaped(n->content);
  }
  // Node kinds not handled above write nothing, so Take returns an empty heap text rather than
  // NULL.
  return out.Take();
}

// strdup allocates with malloc, matching the free in ixmlFreeDOMString.
DOMString ixmlCloneDOMString(const char* src) { return src != nullptr ? strdup(src) : nullptr; }

void ixmlFreeDOMString(DOMString s) { std::free(s); }

}  // extern "C"
