// Parsing: libxml2 builds the tree, then it is trimmed to the shape the stack
// walks (elements and non-blank texts only, one text node per attribute).

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlversion.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "upnp/ixml/ixml.h"

namespace {

std::atomic<bool> gRelaxed{false};

struct ParseState {
  bool relaxed = false;
  bool refused = false;  // a DOCTYPE in a strict parse
};

#if LIBXML_VERSION >= 21200
void Quiet(void*, const xmlError*) {}
#else
void Quiet(void*, xmlErrorPtr) {}
#endif

// A DOCTYPE is where entity bombs and external entities live; the documents
// the stack exchanges never carry one. A strict parse stops there; a relaxed
// one reads on with every declaration ignored.
void OnInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  auto* state = static_cast<ParseState*>(ctxt->_private);
  if (state != nullptr && !state->relaxed) {
    state->refused = true;
    xmlStopParser(ctxt);
  }
}

xmlParserInputPtr NoExternalEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

bool IsBlank(const xmlChar* s) {
  if (s == nullptr) return true;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  return true;
}

void Drop(xmlNodePtr n) {
  xmlUnlinkNode(n);
  xmlFreeNode(n);
}

// One text child holding the attribute's value; entity references (never
// expanded) contribute nothing.
bool NormalizeAttribute(xmlAttrPtr a) {
  xmlNodePtr c = a->children;
  if (c == nullptr || (c->next == nullptr && c->type == XML_TEXT_NODE)) return true;
  std::string value;
  for (; c != nullptr; c = c->next)
    if (c->type == XML_TEXT_NODE && c->content != nullptr)
      value += reinterpret_cast<const char*>(c->content);
  xmlNodePtr text = xmlNewDocText(a->doc, BAD_CAST value.c_str());
  if (text == nullptr) return false;
  xmlFreeNodeList(a->children);
  text->parent = reinterpret_cast<xmlNodePtr>(a);
  a->children = a->last = text;
  return true;
}

int TrimElement(xmlNodePtr e, int depth) {
  if (depth > IXML_MAX_DEPTH) return IXML_FAILED;
  for (xmlAttrPtr a = e->properties; a != nullptr; a = a->next)
    if (!NormalizeAttribute(a)) return IXML_INSUFFICIENT_MEMORY;
  // Only elements and texts stay; texts that met around a dropped node join.
  for (xmlNodePtr c = e->children, next; c != nullptr; c = next) {
    next = c->next;
    if (c->type != XML_ELEMENT_NODE && c->type != XML_TEXT_NODE) Drop(c);
  }
  for (xmlNodePtr c = e->children, next; c != nullptr; c = next) {
    next = c->next;
    if (c->type != XML_TEXT_NODE) continue;
    while (next != nullptr && next->type == XML_TEXT_NODE) {
      if (next->content != nullptr) xmlNodeAddContent(c, next->content);
      Drop(next);
      next = c->next;
    }
    if (IsBlank(c->content)) Drop(c);
  }
  for (xmlNodePtr c = e->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    int rc = TrimElement(c, depth + 1);
    if (rc != IXML_SUCCESS) return rc;
  }
  return IXML_SUCCESS;
}

int Trim(xmlDocPtr doc) {
  xmlNodePtr root = nullptr;
  for (xmlNodePtr c = doc->children, next; c != nullptr; c = next) {
    next = c->next;
    if (c->type == XML_ELEMENT_NODE && root == nullptr) root = c;
    else Drop(c);
  }
  if (root == nullptr) return IXML_SYNTAX_ERR;
  return TrimElement(root, 1);
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

extern "C" {

void ixmlRelaxParser(char errorChar) { gRelaxed.store(errorChar != 0); }

int ixmlParseBufferEx(const char* buffer, IXML_Document** out) {
  if (out == nullptr) return IXML_INVALID_PARAMETER;
  *out = nullptr;
  if (buffer == nullptr) return IXML_INVALID_PARAMETER;
  // Peers put line ends before the XML declaration; libxml2 would refuse it there.
  while (*buffer == ' ' || *buffer == '\t' || *buffer == '\r' || *buffer == '\n') ++buffer;
  size_t len = strnlen(buffer, static_cast<size_t>(IXML_MAX_DOCUMENT_BYTES) + 1);
  if (len > static_cast<size_t>(IXML_MAX_DOCUMENT_BYTES)) return IXML_FAILED;
  InitOnce();

  ParseState state;
  state.relaxed = gRelaxed.load();
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(buffer, static_cast<int>(len));
  if (ctxt == nullptr) return IXML_INSUFFICIENT_MEMORY;
  // No network, no DTD, no entity expansion, libxml2's default size limits.
  int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (state.relaxed) options |= XML_PARSE_RECOVER;
  xmlCtxtUseOptions(ctxt, options);
  xmlSAXHandler* sax = ctxt->sax;
  sax->serror = Quiet;
  sax->warning = nullptr;
  sax->error = nullptr;
  sax->fatalError = nullptr;
  sax->internalSubset = OnInternalSubset;
  sax->externalSubset = nullptr;
  sax->entityDecl = nullptr;
  sax->unparsedEntityDecl = nullptr;
  sax->attributeDecl = nullptr;
  sax->elementDecl = nullptr;
  sax->notationDecl = nullptr;
  sax->resolveEntity = NoExternalEntity;
  sax->reference = nullptr;
  sax->comment = nullptr;
  sax->processingInstruction = nullptr;
  ctxt->_private = &state;

  xmlParseDocument(ctxt);
  xmlDocPtr doc = ctxt->myDoc;
  ctxt->myDoc = nullptr;
  bool no_memory = ctxt->errNo == XML_ERR_NO_MEMORY;
  bool accepted = !state.refused && !no_memory && (ctxt->wellFormed || state.relaxed);
  xmlFreeParserCtxt(ctxt);

  int rc = IXML_SUCCESS;
  if (doc == nullptr) rc = no_memory ? IXML_INSUFFICIENT_MEMORY : IXML_SYNTAX_ERR;
  else if (!accepted) rc = no_memory ? IXML_INSUFFICIENT_MEMORY : IXML_SYNTAX_ERR;
  else rc = Trim(doc);
  if (rc != IXML_SUCCESS) {
    if (doc != nullptr) xmlFreeDoc(doc);
    return rc;
  }
  *out = reinterpret_cast<IXML_Document*>(doc);
  return IXML_SUCCESS;
}

IXML_Document* ixmlParseBuffer(const char* buffer) {
  IXML_Document* doc = nullptr;
  return ixmlParseBufferEx(buffer, &doc) == IXML_SUCCESS ? doc : nullptr;
}

}  // extern "C"
