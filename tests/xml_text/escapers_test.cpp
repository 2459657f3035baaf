// What each XML escaper writes for the same inputs: which characters it
// escapes tells where its output may stand (element text, a double-quoted
// attribute, anywhere), and what peers have always received from it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "Common/Util/ZVText.h"
#include "common/xml/xml_escape.h"
#include "dlna/db/dlnadbwrapper/dlna_db.h"
#include "dlna/dms/dlnadmscds/dlna_dms_didl.h"
#include "upnp/genlib/xml/ixml_extra.h"
#include "upnp/ixml/ixml.h"

namespace {

std::string Owned(char* s) {
  std::string out = s ? s : "(null)";
  std::free(s);
  return out;
}

// Empty text has no escaped copy (checked on its own below).
std::string Dom(const char* in) { return *in ? Owned(ixmlDoXMLEscaping(in)) : ""; }
std::string DbBuffer(const char* in) {
  char buf[256];
  return DlnaConvertSpecialCharacterToXMLFormat(buf, sizeof buf, in) == 0 ? buf : "(refused)";
}
std::string DbAmpersands(const char* in) { return Owned(DlnaConvertToXMLFormat(in)); }
std::string DidlText(const char* in) { return DlnaDmsDidlText(in, std::strlen(in)); }
std::string DidlAttribute(const char* in) { return DlnaDmsDidlText(in, std::strlen(in), true); }
std::string Metadata(const char* in) { return DLNAXmlEscape(in); }
std::string BoxText(const char* in) { return zvtext::xmlEscape(in); }
template <xmltext::Escape where, bool keep = false>
std::string Helper(const char* in) {
  return xmltext::Escaped(in, where, keep);
}

// What the DOM's printer writes for `in` as an element's text and as an
// attribute value (it escapes both the same way).
std::string Printed(const char* in, bool attribute) {
  IXML_Document* doc = nullptr;
  if (ixmlParseBufferEx("<r/>", &doc) != IXML_SUCCESS) return "(no doc)";
  IXML_Element* root = reinterpret_cast<IXML_Element*>(ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(doc)));
  if (attribute) {
    ixmlElement_setAttribute(root, "a", in);
  } else {
    IXML_Node* text = ixmlDocument_createTextNode(doc, in);
    ixmlNode_appendChild(reinterpret_cast<IXML_Node*>(root), text);
  }
  std::string out = Owned(ixmlPrintNode(reinterpret_cast<IXML_Node*>(root)));
  ixmlDocument_free(doc);
  if (attribute) {
    auto from = out.find("a=\"") + 3;
    return out.substr(from, out.rfind('"') - from);
  }
  auto from = out.find('>') + 1;
  return out.substr(from, out.rfind("</") - from);
}
std::string PrintedText(const char* in) { return Printed(in, false); }
std::string PrintedAttribute(const char* in) { return Printed(in, true); }

struct Row {
  const char* in;
  const char* all;        // & < > " ' escaped
  const char* attribute;  // & < > "
  const char* text;       // & < >
  const char* ampersands; // & alone
  const char* didlText;   // < > and & unless it starts an entity
  const char* didlAttr;   // and "
};

const Row kRows[] = {
    {"plain", "plain", "plain", "plain", "plain", "plain", "plain"},
    {"", "", "", "", "", "", ""},
    {"Tom & Jerry", "Tom &amp; Jerry", "Tom &amp; Jerry", "Tom &amp; Jerry", "Tom &amp; Jerry", "Tom &amp; Jerry",
     "Tom &amp; Jerry"},
    {"<b>", "&lt;b&gt;", "&lt;b&gt;", "&lt;b&gt;", "<b>", "&lt;b&gt;", "&lt;b&gt;"},
    {"say \"hi\"", "say &quot;hi&quot;", "say &quot;hi&quot;", "say \"hi\"", "say \"hi\"", "say \"hi\"",
     "say &quot;hi&quot;"},
    {"it's", "it&apos;s", "it's", "it's", "it's", "it's", "it's"},
    {"&amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;", "&amp;", "&amp;"},
    {"&#38;x", "&amp;#38;x", "&amp;#38;x", "&amp;#38;x", "&amp;#38;x", "&#38;x", "&#38;x"},
    {"&;", "&amp;;", "&amp;;", "&amp;;", "&amp;;", "&amp;;", "&amp;;"},
    {"&abcdefghi;", "&amp;abcdefghi;", "&amp;abcdefghi;", "&amp;abcdefghi;", "&amp;abcdefghi;",
     "&amp;abcdefghi;", "&amp;abcdefghi;"},
    {"&abcdefgh;", "&amp;abcdefgh;", "&amp;abcdefgh;", "&amp;abcdefgh;", "&amp;abcdefgh;", "&abcdefgh;",
     "&abcdefgh;"},
    {"a&b", "a&amp;b", "a&amp;b", "a&amp;b", "a&amp;b", "a&amp;b", "a&amp;b"},
    {"\xe6\xad\x8c <&>", "\xe6\xad\x8c &lt;&amp;&gt;", "\xe6\xad\x8c &lt;&amp;&gt;", "\xe6\xad\x8c &lt;&amp;&gt;",
     "\xe6\xad\x8c <&amp;>", "\xe6\xad\x8c &lt;&amp;&gt;", "\xe6\xad\x8c &lt;&amp;&gt;"},
    {"'\"&><", "&apos;&quot;&amp;&gt;&lt;", "'&quot;&amp;&gt;&lt;", "'\"&amp;&gt;&lt;", "'\"&amp;><",
     "'\"&amp;&gt;&lt;", "'&quot;&amp;&gt;&lt;"},
};

TEST(XmlEscapers, EachWritesWhatItsPlaceNeeds) {
  struct Escaper {
    const char* name;
    std::string (*run)(const char*);
    const char* Row::*want;
  } escapers[] = {
      {"DOM escaping", Dom, &Row::all},
      {"DOM printer, text", PrintedText, &Row::all},
      {"DOM printer, attribute", PrintedAttribute, &Row::all},
      {"database, into a buffer", DbBuffer, &Row::all},
      {"database, ampersands", DbAmpersands, &Row::ampersands},
      {"DIDL text", DidlText, &Row::didlText},
      {"DIDL attribute", DidlAttribute, &Row::didlAttr},
      {"application metadata", Metadata, &Row::all},
      {"box request", BoxText, &Row::text},
      {"helper, anywhere", Helper<xmltext::Escape::kAnywhere>, &Row::all},
      {"helper, attribute", Helper<xmltext::Escape::kAttribute>, &Row::attribute},
      {"helper, text", Helper<xmltext::Escape::kText>, &Row::text},
      {"helper, ampersands", Helper<xmltext::Escape::kAmpersands>, &Row::ampersands},
      {"helper, text keeping entities", Helper<xmltext::Escape::kText, true>, &Row::didlText},
      {"helper, attribute keeping entities", Helper<xmltext::Escape::kAttribute, true>, &Row::didlAttr},
  };
  for (const auto& e : escapers)
    for (const Row& r : kRows) EXPECT_EQ(e.run(r.in), r.*e.want) << e.name << ": " << r.in;
}

TEST(XmlEscapers, EdgesOfTheCallersThatKeepThem) {
  // The application's metadata drops control characters XML 1.0 forbids and
  // mends text that is not UTF-8; the others pass bytes through.
  EXPECT_EQ(DLNAXmlEscape("a\x01\tb\nc\x1f"), "a\tb\nc");
  EXPECT_EQ(Dom("a\x01"), "a\x01");
  EXPECT_EQ(zvtext::xmlEscape(std::string("a\0b", 3)), std::string("a\0b", 3));
  // The DIDL writer works on counted text, past an embedded NUL.
  EXPECT_EQ(DlnaDmsDidlText("a\0<", 3), std::string("a\0&lt;", 6));
  // Null inputs.
  EXPECT_EQ(ixmlDoXMLEscaping(nullptr), nullptr);
  EXPECT_EQ(ixmlDoXMLEscaping(""), nullptr);
  EXPECT_EQ(DlnaConvertToXMLFormat(nullptr), nullptr);
  EXPECT_EQ(DlnaDmsDidlText(nullptr, 3), "");
  // The buffer form refuses what does not fit, terminator included.
  char buf[7] = "keep";
  EXPECT_NE(DlnaConvertSpecialCharacterToXMLFormat(buf, 6, "a<b"), 0);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(DlnaConvertSpecialCharacterToXMLFormat(buf, 7, "a<b"), 0);
  EXPECT_STREQ(buf, "a&lt;b");
}

}  // namespace
