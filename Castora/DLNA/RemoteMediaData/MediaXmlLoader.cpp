/*
 * Turns a DIDL-Lite browse page into catalogue rows for one server and stores them. Parse builds a
 * libxml2 tree under a size cap, with no network access, and refuses any document with a DTD.
 * loadSqlObject(xml) then runs each rule over the top-level elements that carry its name. It maps
 * every child element through the rule's node tree into a SqlObject, adding the table, device_id
 * and its bit in event_. load hands the rows to DataPersistencer and answers the mask, which grows
 * across calls until a refresh sets it to 0xFFFF.
 */
#include "Castora/DLNA/RemoteMediaData/MediaXmlLoader.h"

#include <libxml/parser.h>
#include <strings.h>

#include <string_view>

namespace {
struct DocFree {
  // Lets unique_ptr free the tree with xmlFreeDoc.
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// A DOCTYPE is where entity bombs and external entities live; browse results
// never carry one, so the parse stops as soon as one starts.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

Doc Parse(const std::string& xml) {
  // Refused before any parsing; the cap also keeps the size within the int the read takes.
  if (xml.empty() || xml.size() > MediaXmlLoader::kMaxDocumentBytes) return nullptr;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return nullptr;
  // Set on this context's own handler, so a DOCTYPE with either an internal or an external subset
  // ends the parse.
  ctxt->sax->internalSubset = RefuseDoctype;
  ctxt->sax->externalSubset = RefuseDoctype;
  // Browse results are UTF-8; forcing it also keeps other encodings from
  // slipping a DOCTYPE past the check.
  Doc doc(xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // Counts only a built, well-formed tree with no DTD subset; the context is freed on every path
  // that reaches the read.
  bool ok = doc && ctxt->wellFormed && doc->intSubset == nullptr && doc->extSubset == nullptr;
  xmlFreeParserCtxt(ctxt);
  return ok ? std::move(doc) : nullptr;
}

// The name as written, prefix included.
std::string QName(const xmlNode* n) {
  std::string name = n->name ? reinterpret_cast<const char*>(n->name) : "";
  // An element written upnp:class has prefix "upnp" and name "class", giving "upnp:class"; with no
  // prefix the bare name comes back.
  if (n->ns && n->ns->prefix) return reinterpret_cast<const char*>(n->ns->prefix) + (":" + name);
  return name;
}

// Whether a name as written ("prefix:local" or "local") is `qname`, without
// building the text: every element of a page is matched several times.
bool NameIs(const xmlNs* ns, const xmlChar* local, const std::string& qname) {
  std::string_view want(qname);
  if (ns && ns->prefix) {
    std::string_view prefix(reinterpret_cast<const char*>(ns->prefix));
    // For qname "dc:title" and prefix "dc", this checks for a leading "dc" followed by ':' and
    // then compares "title" with the local name. An unprefixed element compares the whole qname,
    // so "dc:title" never matches a bare title.
    if (want.size() <= prefix.size() || want.substr(0, prefix.size()) != prefix || want[prefix.size()] != ':')
      return false;
    want.remove_prefix(prefix.size() + 1);
  }
  return local != nullptr && want == reinterpret_cast<const char*>(local);
}

bool NameIs(const xmlNode* n, const std::string& qname) { return NameIs(n->ns, n->name, qname); }

std::string StringValue(const xmlNode* n) {
  // Text of the element and all its descendants joined; a null result becomes "".
  xmlChar* v = xmlNodeGetContent(n);
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

const xmlAttr* Attribute(const xmlNode* e, const std::string& name) {
  for (const xmlAttr* a = e->properties; a != nullptr; a = a->next) {
    // The first attribute whose written name matches, prefix included, as in "dlna:profileID".
    if (NameIs(a->ns, a->name, name)) return a;
  }
  return nullptr;
}

std::string AttributeValue(const xmlAttr* a) {
  xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}
}  // namespace

MediaXmlLoader::MediaXmlLoader(int deviceId) : xmlRules_(MediaXmlRules::getRules()), deviceID_(deviceId) {}

int MediaXmlLoader::load(const std::string& xml, bool isRefresh) {
  if (isRefresh) {
    // Clears the server's stored rows first; event_ is only ever OR-ed into afterwards, so the
    // refresh answer stays 0xFFFF.
    dataPersistencer_.removeDevice(deviceID_);
    event_ = 0xFFFF;
  }
  return load(xml);
}

int MediaXmlLoader::load(const std::string& xml) {
  dataPersistencer_.insertSqlObjectArray(loadSqlObject(xml));
  return event_;
}

std::vector<SqlObject> MediaXmlLoader::loadSqlObject(const std::string& xml) {
  std::vector<SqlObject> rows;
  Doc doc = Parse(xml);
  if (!doc) return rows;
  for (const auto& rule : xmlRules_) {
    for (xmlNode* top = doc->children; top != nullptr; top = top->next) {
      // doc->children can include comments and processing instructions, hence the element test.
      if (top->type != XML_ELEMENT_NODE || !NameIs(top, rule->nodeName())) continue;
      for (xmlNode* child = top->children; child != nullptr; child = child->next) {
        // Text nodes between items fail the element test inside and give no row.
        auto row = loadSqlObject(child, *rule->mediaXmlNode());
        if (!row) continue;
        // For example, upnp_class "object.item.videoItem.movie" gives Video and adds 4 to the
        // mask; an unknown class gives table "" and adds 0.
        row->setTableName(rule->tableName() ? *rule->tableName() : MediaXmlRules::getTableName(*row));
        event_ |= MediaXmlRules::getEventByTableName(row->tableName());
        // Written last, so it replaces any device_id column the rules produced.
        row->columnValues()["device_id"] = static_cast<std::int64_t>(deviceID_);
        rows.push_back(std::move(*row));
      }
    }
  }
  return rows;
}

std::optional<SqlObject> MediaXmlLoader::loadSqlObject(xmlNode* e, const MediaXmlNode& n) {
  if (e == nullptr || e->type != XML_ELEMENT_NODE || !NameIs(e, n.nodeName())) return std::nullopt;
  SqlObject row;
  auto& cols = row.columnValues();
  if (n.isGetValue() && n.columnName()) cols[*n.columnName()] = StringValue(e);
  for (const auto& [attribute, column] : n.properties()) {
    const xmlAttr* a = Attribute(e, attribute);
    if (a == nullptr) continue;
    // If the attribute is present at all, whatever its value, the whole element is dropped, so an
    // item with a refID yields no row.
    if (column == kMediaXmlDropColumn) return std::nullopt;
    cols[column] = AttributeValue(a);
  }
  for (const auto& c : n.childrenNodes()) {
    // Only the first matching child is used; a later child rule overwrites same-named columns, so
    // albumArtURI's dlna:profileID replaces res's protocolInfo in mime_type.
    auto sub = loadSqlObject(getFirstChildByName(e, c->nodeName()), *c);
    if (!sub) continue;
    for (auto& [k, v] : sub->columnValues()) cols[k] = std::move(v);
  }
  return row;
}

xmlNode* MediaXmlLoader::getFirstChildByName(xmlNode* e, const std::string& name) {
  if (e == nullptr) return nullptr;
  for (xmlNode* c = e->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && NameIs(c, name)) return c;
  }
  return nullptr;
}

std::optional<std::string> MediaXmlLoader::loalMetaDataXML(const std::string& xml, const std::string& elementName) {
  Doc doc = Parse(xml);
  if (!doc) return std::nullopt;
  std::optional<std::string> found;
  for (xmlNode* top = doc->children; top != nullptr; top = top->next) {
    for (xmlNode* c = top->children; c != nullptr; c = c->next) {
      // Matching ignores case on the written name, so "DC:TITLE" finds dc:title. The break leaves
      // only the inner loop, so a later top-level match overwrites an earlier one.
      if (c->type == XML_ELEMENT_NODE && strcasecmp(QName(c).c_str(), elementName.c_str()) == 0) {
        found = StringValue(c);
        break;
      }
    }
  }
  return found;
}
