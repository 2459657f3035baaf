// The stack's XML DOM: the tree a parse leaves, the printed forms, searches,
// building, and documents that must be refused or read safely.

#include <gtest/gtest.h>
#include "upnp/ixml/ixml.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Copies a printed string out and frees the library's buffer. A null result becomes "<null>" so
// that a comparison fails readably instead of crashing.
std::string Take(DOMString s) {
  std::string out = s != nullptr ? s : "<null>";
  ixmlFreeDOMString(s);
  return out;
}

// Reinterprets a document or element pointer as a node so the generic ixmlNode_* calls can take
// it.
IXML_Node* AsNode(IXML_Document* d) { return reinterpret_cast<IXML_Node*>(d); }
IXML_Node* AsNode(IXML_Element* e) { return reinterpret_cast<IXML_Node*>(e); }

// A parse keeps only the root element under the document node (see the check after parsing below),
// so the first child is the root.
IXML_Node* Root(IXML_Document* d) { return ixmlNode_getFirstChild(AsNode(d)); }

// Walks the sibling chain from the first child. A null node gives an empty vector, because
// ixmlNode_getFirstChild(nullptr) returns nullptr.
std::vector<IXML_Node*> Children(IXML_Node* n) {
  std::vector<IXML_Node*> out;
  for (IXML_Node* c = ixmlNode_getFirstChild(n); c != nullptr; c = ixmlNode_getNextSibling(c))
    out.push_back(c);
  return out;
}

// Takes ownership of the list and frees it. A null list, which is what a search with no match
// returns, gives an empty vector because its length reads as 0 and freeing null is allowed.
std::vector<std::string> Names(IXML_NodeList* list) {
  std::vector<std::string> out;
  for (unsigned long i = 0; i < ixmlNodeList_length(list); ++i)
    out.push_back(ixmlNode_getNodeName(ixmlNodeList_item(list, i)));
  ixmlNodeList_free(list);
  return out;
}

TEST(XmlDom, PrintedForms) {
  // Line ends follow start tags whose first child is an element and end tags
  // not followed by text; empty elements keep both tags; five characters are
  // escaped in texts and attribute values.
  const char* xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\" p:k=\"a&amp;b&quot;\">\n"
      "  <a x=\"&lt;1&gt;\">it&apos;s &lt;&amp;&gt; &quot;q&quot;</a>\n"
      "  <b/>\n"
      "  <p:c><d>1</d></p:c>\n"
      "  <m>x<i>y</i>z</m>\n"
      "</r>";
  IXML_Document* doc = ixmlParseBuffer(xml);
  ASSERT_NE(doc, nullptr);
  // The whitespace-only texts between children are dropped, so each child prints on its own line
  // with CRLF. <b/> is widened to <b></b>, and entities are re-escaped, including &apos;.
  const std::string body =
      "<a x=\"&lt;1&gt;\">it&apos;s &lt;&amp;&gt; &quot;q&quot;</a>\r\n"
      "<b></b>\r\n"
      "<p:c>\r\n<d>1</d>\r\n</p:c>\r\n"
      "<m>x<i>y</i>z</m>\r\n";
  const std::string start = "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\" p:k=\"a&amp;b&quot;\">";
  // The printed declaration keeps only the version, dropping the encoding, and ends with a plain
  // LF, unlike the CRLF after elements.
  EXPECT_EQ(Take(ixmlPrintDocument(doc)),
            "<?xml version=\"1.0\"?>\n" + start + "\r\n" + body + "</r>\r\n");
  EXPECT_EQ(Take(ixmlPrintNode(AsNode(doc))), start + "\r\n" + body + "</r>\r\n");
  EXPECT_EQ(Take(ixmlPrintNode(Root(doc))), start + "\r\n" + body + "</r>\r\n");
  // NodetoString differs from PrintNode only at the outermost node: no line end after its start
  // tag or its end tag. Inner nodes keep theirs, as body shows.
  EXPECT_EQ(Take(ixmlNodetoString(Root(doc))), start + body + "</r>");
  // Index 1 is <b/>, because the blank texts between <a> and <b> are not kept as children.
  IXML_Node* b = Children(Root(doc))[1];
  EXPECT_EQ(Take(ixmlNodetoString(b)), "<b></b>");
  EXPECT_EQ(Take(ixmlPrintNode(b)), "<b></b>\r\n");
  EXPECT_EQ(ixmlPrintNode(nullptr), nullptr);
  EXPECT_EQ(ixmlPrintDocument(nullptr), nullptr);

  // What is printed parses back to the same print.
  std::string printed = Take(ixmlPrintDocument(doc));
  // Parsing the printed form must reproduce it byte for byte, so the CRLFs and escapes above are
  // stable under a second round.
  IXML_Document* again = ixmlParseBuffer(printed.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Take(ixmlPrintDocument(again)), printed);
  ixmlDocument_free(again);
  ixmlDocument_free(doc);
}

TEST(XmlDom, ParsedTreeKeepsElementsAndTexts) {
  const char* xml =
      "<?xml version=\"1.0\"?><!-- head -->\n"
      "<s:Envelope xmlns:s=\"urn:s\"><?pi x?>\n"
      "  <s:Body>\r\n\t<u:Play xmlns:u=\"urn:u:1\" id=\"7\">"
      "<Speed> 1 </Speed><Empty>  </Empty><Mixed>a<!-- c -->b</Mixed>"
      "<Data><![CDATA[<raw> & ]]>tail</Data><Ref>&#x41;&#66;\xC3\xA9</Ref>"
      "<Plain/></u:Play></s:Body></s:Envelope>";
  IXML_Document* doc = nullptr;
  ASSERT_EQ(ixmlParseBufferEx(xml, &doc), IXML_SUCCESS);
  EXPECT_EQ(ixmlNode_getNodeType(AsNode(doc)), eDOCUMENT_NODE);
  EXPECT_STREQ(ixmlNode_getNodeName(AsNode(doc)), "#document");
  ASSERT_EQ(Children(AsNode(doc)).size(), 1u);  // comment and declaration are not kept

  IXML_Node* env = Root(doc);
  EXPECT_STREQ(ixmlNode_getNodeName(env), "s:Envelope");
  EXPECT_STREQ(ixmlNode_getLocalName(env), "Envelope");
  EXPECT_STREQ(ixmlNode_getNamespaceURI(env), "urn:s");
  EXPECT_EQ(ixmlNode_getNodeValue(env), nullptr);
  ASSERT_EQ(Children(env).size(), 1u);  // blank texts and the instruction are gone
  // The first child of the envelope is s:Body. Its first child is u:Play.
  IXML_Node* play = ixmlNode_getFirstChild(ixmlNode_getFirstChild(env));
  ASSERT_NE(play, nullptr);
  EXPECT_STREQ(ixmlNode_getNodeName(play), "u:Play");
  EXPECT_STREQ(ixmlNode_getNamespaceURI(play), "urn:u:1");
  auto* play_el = reinterpret_cast<IXML_Element*>(play);
  EXPECT_STREQ(ixmlElement_getAttribute(play_el, "id"), "7");
  // Namespace declarations stay readable as ordinary attributes.
  EXPECT_STREQ(ixmlElement_getAttribute(play_el, "xmlns:u"), "urn:u:1");
  EXPECT_EQ(ixmlElement_getAttribute(play_el, "missing"), nullptr);

  // Each argument element in order. Speed keeps its inner spaces because the text is not blank.
  // The comment inside Mixed is dropped and "a" and "b" join into one text. CDATA joins the
  // following text unescaped. &#x41; and &#66; become "A" and "B", and the UTF-8 bytes pass
  // through.
  struct Expect {
    const char* name;
    const char* text;  // value of the only text child, nullptr for none
  } expect[] = {{"Speed", " 1 "},      {"Empty", nullptr},           {"Mixed", "ab"},
                {"Data", "<raw> & tail"}, {"Ref", "AB\xC3\xA9"}, {"Plain", nullptr}};
  std::vector<IXML_Node*> args = Children(play);
  ASSERT_EQ(args.size(), std::size(expect));
  for (size_t i = 0; i < args.size(); ++i) {
    SCOPED_TRACE(expect[i].name);
    EXPECT_STREQ(ixmlNode_getNodeName(args[i]), expect[i].name);
    // The unprefixed children of u:Play get no namespace, since no default namespace is declared
    // above them.
    EXPECT_EQ(ixmlNode_getNamespaceURI(args[i]), nullptr);
    std::vector<IXML_Node*> kids = Children(args[i]);
    if (expect[i].text == nullptr) {
      EXPECT_TRUE(kids.empty());
      continue;
    }
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(ixmlNode_getNodeType(kids[0]), eTEXT_NODE);
    EXPECT_STREQ(ixmlNode_getNodeName(kids[0]), "#text");
    EXPECT_STREQ(ixmlNode_getNodeValue(kids[0]), expect[i].text);
    EXPECT_EQ(ixmlNode_getFirstChild(kids[0]), nullptr);
  }
  ixmlDocument_free(doc);

  // A default namespace applies to unprefixed elements; blank lines before the
  // declaration are read past.
  doc = ixmlParseBuffer("\r\n <?xml version=\"1.0\"?><root xmlns=\"urn:d\"><x/></root>\n");
  ASSERT_NE(doc, nullptr);
  EXPECT_STREQ(ixmlNode_getNamespaceURI(ixmlNode_getFirstChild(Root(doc))), "urn:d");
  EXPECT_STREQ(ixmlNode_getNodeName(ixmlNode_getFirstChild(Root(doc))), "x");
  ixmlDocument_free(doc);
}

TEST(XmlDom, SearchesInDocumentOrder) {
  const char* xml =
      "<a xmlns:x=\"urn:x\" xmlns:y=\"urn:y\"><item id=\"1\"><item id=\"2\"/></item>"
      "<x:item id=\"3\"/><y:item id=\"4\"><x:other/></y:item><item id=\"5\"/></a>";
  IXML_Document* doc = ixmlParseBuffer(xml);
  ASSERT_NE(doc, nullptr);
  using V = std::vector<std::string>;
  // Tag names match the whole qualified name, so x:item and y:item are not "item". The three
  // results are ids 1, 2 and 5 in document order.
  EXPECT_EQ(Names(ixmlDocument_getElementsByTagName(doc, "item")), (V{"item", "item", "item"}));
  EXPECT_EQ(Names(ixmlDocument_getElementsByTagName(doc, "x:item")), (V{"x:item"}));
  // "*" matches every element, starting with the root and visiting parents before their children.
  EXPECT_EQ(Names(ixmlDocument_getElementsByTagName(doc, "*")),
            (V{"a", "item", "item", "x:item", "y:item", "x:other", "item"}));
  // No match gives a null list, not an empty one, and so does a null name.
  EXPECT_EQ(ixmlDocument_getElementsByTagName(doc, "none"), nullptr);
  EXPECT_EQ(ixmlDocument_getElementsByTagName(doc, nullptr), nullptr);

  IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, "item");
  // Index 0 is item id 1, the outer one that holds item id 2.
  auto* first = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, 0));
  EXPECT_STREQ(ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, 2)), "id"),
               "5");
  EXPECT_EQ(ixmlNodeList_item(list, 3), nullptr);
  // first is a node of doc, and the test keeps using it after the list is freed.
  ixmlNodeList_free(list);
  // Below an element: the element itself is not among them.
  EXPECT_EQ(Names(ixmlElement_getElementsByTagName(first, "item")), (V{"item"}));
  EXPECT_EQ(ixmlElement_getElementsByTagName(first, "x:item"), nullptr);

  EXPECT_EQ(Names(ixmlDocument_getElementsByTagNameNS(doc, "urn:x", "*")), (V{"x:item", "x:other"}));
  // The unprefixed items have no namespace URI, so a "*" URI still leaves them out.
  EXPECT_EQ(Names(ixmlDocument_getElementsByTagNameNS(doc, "*", "item")), (V{"x:item", "y:item"}));
  EXPECT_EQ(Names(ixmlDocument_getElementsByTagNameNS(doc, "urn:y", "item")), (V{"y:item"}));
  // The URI is compared whole. "urn:x:" is not matched as a prefix of "urn:x" or the reverse.
  EXPECT_EQ(ixmlDocument_getElementsByTagNameNS(doc, "urn:x:", "item"), nullptr);
  EXPECT_EQ(ixmlNodeList_length(nullptr), 0u);
  EXPECT_EQ(ixmlNodeList_item(nullptr, 0), nullptr);
  ixmlDocument_free(doc);
}

TEST(XmlDom, BuildingElementsAndTexts) {
  IXML_Document* doc = ixmlParseBuffer("<e:set xmlns:e=\"urn:e\"><v>old</v></e:set>");
  ASSERT_NE(doc, nullptr);
  IXML_Node* set = Root(doc);
  IXML_Element* prop = ixmlDocument_createElement(doc, "e:property");
  ASSERT_NE(prop, nullptr);
  EXPECT_STREQ(ixmlNode_getNodeName(AsNode(prop)), "e:property");
  // Text is stored raw. The "<" and "&" are escaped only when printed.
  IXML_Node* t1 = ixmlDocument_createTextNode(doc, "a<b");
  IXML_Node* t2 = nullptr;
  ASSERT_EQ(ixmlDocument_createTextNodeEx(doc, "&c", &t2), IXML_SUCCESS);
  EXPECT_EQ(ixmlNode_appendChild(AsNode(prop), t1), IXML_SUCCESS);
  EXPECT_EQ(ixmlNode_appendChild(AsNode(prop), t2), IXML_SUCCESS);
  // Adjacent texts appended by hand are not merged, unlike texts from a parse.
  EXPECT_EQ(Children(AsNode(prop)).size(), 2u);  // two texts stay two nodes
  EXPECT_EQ(ixmlNode_appendChild(set, AsNode(prop)), IXML_SUCCESS);

  // The existing text is replaced by a copy, never read for markup.
  IXML_Node* old = ixmlNode_getFirstChild(ixmlNode_getFirstChild(set));
  std::string value = "<x>&amp;";
  EXPECT_EQ(ixmlNode_setNodeValue(old, value.c_str()), IXML_SUCCESS);
  // Changing the caller's string after the call must not reach the node, which shows the value was
  // copied.
  value.assign("changed");
  EXPECT_STREQ(ixmlNode_getNodeValue(old), "<x>&amp;");
  EXPECT_EQ(ixmlNode_setNodeValue(nullptr, "x"), IXML_INVALID_PARAMETER);

  // The new property is appended after v. Its start tag gets no line end because its first child
  // is text.
  EXPECT_EQ(Take(ixmlNodetoString(set)),
            "<e:set xmlns:e=\"urn:e\"><v>&lt;x&gt;&amp;amp;</v>\r\n"
            "<e:property>a&lt;b&amp;c</e:property>\r\n</e:set>");

  // Refused: a node under itself, a node of another document, missing nodes.
  IXML_Document* other = ixmlParseBuffer("<o/>");
  ASSERT_NE(other, nullptr);
  // prop is now under set, so putting set under prop would make a cycle.
  EXPECT_EQ(ixmlNode_appendChild(AsNode(prop), set), IXML_HIERARCHY_REQUEST_ERR);
  EXPECT_EQ(ixmlNode_appendChild(Root(other), AsNode(prop)), IXML_WRONG_DOCUMENT_ERR);
  EXPECT_EQ(ixmlNode_appendChild(nullptr, AsNode(prop)), IXML_INVALID_PARAMETER);
  // A text node may not take children.
  EXPECT_EQ(ixmlNode_appendChild(t1, set), IXML_HIERARCHY_REQUEST_ERR);
  EXPECT_EQ(ixmlDocument_createElement(doc, nullptr), nullptr);
  ixmlDocument_free(other);

  // Moving a node takes it from its old place.
  IXML_Node* v = ixmlNode_getFirstChild(set);
  // v leaves set and follows the two texts in prop, so set keeps a single child.
  EXPECT_EQ(ixmlNode_appendChild(AsNode(prop), v), IXML_SUCCESS);
  EXPECT_EQ(Take(ixmlNodetoString(set)),
            "<e:set xmlns:e=\"urn:e\"><e:property>a&lt;b&amp;c<v>&lt;x&gt;&amp;amp;</v>\r\n"
            "</e:property>\r\n</e:set>");
  ixmlDocument_free(doc);

  DOMString clone = ixmlCloneDOMString("abc");
  EXPECT_STREQ(clone, "abc");
  ixmlFreeDOMString(clone);
  EXPECT_EQ(ixmlCloneDOMString(nullptr), nullptr);
}

// ---- documents to refuse or read safely -------------------------------------

std::string BillionLaughs() {
  // l0 is "lol", and each of l1 to l9 references the previous one ten times. l9 expands to 10^9
  // copies, 3×10^9 characters, in both an attribute and the content.
  std::string s = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    s += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) s += "&l" + std::to_string(i - 1) + ";";
    s += "\">";
  }
  return s + "]><r a=\"&l9;\">&l9;</r>";
}

std::string Nested(int depth) {
  std::string s;
  // Each level costs 7 characters, 3 for "<a>" and 4 for "</a>", plus "x". For depth 100000 that
  // reserves 700008 bytes.
  s.reserve(static_cast<size_t>(depth) * 7 + 8);
  for (int i = 0; i < depth; ++i) s += "<a>";
  s += "x";
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

struct BadInput {
  std::string name;
  std::string xml;
  // Only the case exactly at IXML_MAX_DEPTH is expected to parse. One level deeper must be
  // refused.
  bool strict_parses;  // accepted by the strict parser
};

// The local file an external entity names; its text must show up nowhere.
constexpr char kSecret[] = "castora-secret-4711";

std::vector<BadInput> BadInputs(const std::string& secret_file) {
  std::string huge = "<r>";
  // 20 MiB of text, 20,971,520 bytes, plus the 7 bytes of tags.
  huge.append(20u * 1024 * 1024, 'x');
  huge += "</r>";
  // In the invalid UTF-8 case, \xC3 followed by \x28 lacks a continuation byte, and \xFF and \xFE
  // never occur in UTF-8. In the NUL case the string holds 12 bytes, but c_str() hands the parser
  // only what precedes the NUL.
  return {
      {"billion laughs", BillionLaughs(), false},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret_file +
           "\">]><r a=\"&s;\">&s;</r>",
       false},
      {"external DTD", "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file://" + secret_file + "\"><r>&s;</r>",
       false},
      {"20 MB body", huge, false},
      {"100,000 nested elements", Nested(100000), false},
      {"nesting above the cap", Nested(IXML_MAX_DEPTH + 1), false},
      {"nesting at the cap", Nested(IXML_MAX_DEPTH), true},
      {"invalid UTF-8", "<r>a\xC3\x28\xFF\xFE b</r>", false},
      {"NUL inside a text", std::string("<r>ab\0cd</r>", 12), false},
      {"undeclared entity", "<r>&nope;</r>", false},
      {"unclosed", "<r><a></r>", false},
      {"empty", "", false},
  };
}

void ExpectNoSecret(IXML_Document* doc) {
  // A refused parse leaves no document, and there is nothing to print.
  if (doc == nullptr) return;
  std::string printed = Take(ixmlPrintDocument(doc));
  EXPECT_EQ(printed.find(kSecret), std::string::npos);
  // Three copies of "lol" in a row can only come from expanding l1 or a later entity, since l0's
  // own text is a single copy.
  EXPECT_EQ(printed.find("lollollol"), std::string::npos);
}

TEST(XmlDom, AttributesSetAndElementsFreed) {
  IXML_Document* doc = ixmlParseBuffer("<Event><InstanceID val=\"0\"></InstanceID></Event>");
  ASSERT_NE(doc, nullptr);
  IXML_Element* volume = ixmlDocument_createElement(doc, "Volume");
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(ixmlElement_setAttribute(volume, "channel", "Master"), IXML_SUCCESS);
  EXPECT_EQ(ixmlElement_setAttribute(volume, "val", "1"), IXML_SUCCESS);
  // Setting an existing name replaces its value in place. getAttribute returns it raw.
  EXPECT_EQ(ixmlElement_setAttribute(volume, "val", "a&\"<"), IXML_SUCCESS);  // replaced, escaped when printed
  EXPECT_STREQ(ixmlElement_getAttribute(volume, "val"), "a&\"<");
  EXPECT_EQ(ixmlElement_setAttribute(volume, nullptr, "x"), IXML_INVALID_PARAMETER);
  EXPECT_EQ(ixmlElement_setAttribute(volume, "x", nullptr), IXML_INVALID_PARAMETER);
  IXML_Node* instance = ixmlNode_getFirstChild(Root(doc));
  ASSERT_EQ(ixmlNode_appendChild(instance, AsNode(volume)), IXML_SUCCESS);
  EXPECT_EQ(Take(ixmlNodetoString(instance)),
            "<InstanceID val=\"0\"><Volume channel=\"Master\" val=\"a&amp;&quot;&lt;\"></Volume>\r\n</InstanceID>");
  // A detached element and one still in its tree are both freed whole.
  IXML_Element* loose = ixmlDocument_createElement(doc, "Mute");
  ASSERT_EQ(ixmlNode_appendChild(AsNode(loose), ixmlDocument_createTextNode(doc, "t")), IXML_SUCCESS);
  // loose was never attached, and freeing it also frees its text child.
  ixmlElement_free(loose);
  ixmlElement_free(volume);
  // volume was still under instance. The test expects freeing it to remove it from the tree as
  // well.
  EXPECT_EQ(Take(ixmlNodetoString(instance)), "<InstanceID val=\"0\"></InstanceID>");
  ixmlElement_free(nullptr);
  ixmlDocument_free(doc);
}

TEST(XmlDom, HostileDocumentsAreRefusedOrReadSafely) {
  // mkstemp replaces the six X's with a unique suffix and creates the file.
  char path[] = "/tmp/castora-dom-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The marker is written without its terminating NUL.
  ASSERT_EQ(write(fd, kSecret, sizeof kSecret - 1), static_cast<ssize_t>(sizeof kSecret - 1));
  close(fd);

  for (const BadInput& c : BadInputs(path)) {
    SCOPED_TRACE(c.name);
    // Relaxed mode is process-wide, so each case sets strict mode before its strict pass.
    ixmlRelaxParser(0);
    IXML_Document* doc = nullptr;
    int rc = ixmlParseBufferEx(c.xml.c_str(), &doc);
    if (c.strict_parses) {
      EXPECT_EQ(rc, IXML_SUCCESS);
      EXPECT_NE(doc, nullptr);
    } else {
      EXPECT_NE(rc, IXML_SUCCESS);
      // A refused parse must also leave the output pointer null, not a partial tree.
      EXPECT_EQ(doc, nullptr);
    }
    ExpectNoSecret(doc);
    ixmlDocument_free(doc);

    // The relaxed parser may read some of them; nothing it reads carries an
    // expanded entity or the file's text.
    ixmlRelaxParser(1);
    doc = ixmlParseBuffer(c.xml.c_str());
    ExpectNoSecret(doc);
    ixmlDocument_free(doc);
  }
  // Strict mode is restored so the tests that follow are unaffected.
  ixmlRelaxParser(0);
  unlink(path);
}

TEST(XmlDom, RelaxedParserRecoversWhatItCan) {
  // The broken input has an unescaped "&" and a <c> that is never closed.
  const char* broken = "<r><a>one</a><b>two & three</b><c>four</r>";
  EXPECT_EQ(ixmlParseBuffer(broken), nullptr);
  ixmlRelaxParser(1);
  IXML_Document* doc = ixmlParseBuffer(broken);
  // Strict mode is restored before the ASSERT, because a failing ASSERT would return early and
  // leave relaxed mode on.
  ixmlRelaxParser(0);
  ASSERT_NE(doc, nullptr);
  IXML_NodeList* a = ixmlDocument_getElementsByTagName(doc, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(ixmlNode_getNodeValue(ixmlNode_getFirstChild(ixmlNodeList_item(a, 0))), "one");
  ixmlNodeList_free(a);
  ixmlDocument_free(doc);

  // A DOCTYPE is read past, its declarations ignored.
  const char* typed = "<!DOCTYPE DIDL [<!ENTITY e \"boom\">]><DIDL><item>&e;x</item></DIDL>";
  EXPECT_EQ(ixmlParseBuffer(typed), nullptr);
  ixmlRelaxParser(1);
  doc = ixmlParseBuffer(typed);
  ixmlRelaxParser(0);
  ASSERT_NE(doc, nullptr);
  // The undeclared &e; is dropped and only "x" remains in item.
  EXPECT_EQ(Take(ixmlNodetoString(Root(doc))), "<DIDL><item>x</item>\r\n</DIDL>");
  ixmlDocument_free(doc);
}

TEST(XmlDom, ArgumentsMissing) {
  // A non-null starting value shows that a failed parse writes nullptr back.
  IXML_Document* doc = reinterpret_cast<IXML_Document*>(1);
  EXPECT_EQ(ixmlParseBufferEx(nullptr, &doc), IXML_INVALID_PARAMETER);
  EXPECT_EQ(doc, nullptr);
  EXPECT_EQ(ixmlParseBufferEx("<a/>", nullptr), IXML_INVALID_PARAMETER);
  EXPECT_EQ(ixmlNode_getFirstChild(nullptr), nullptr);
  EXPECT_EQ(ixmlNode_getNextSibling(nullptr), nullptr);
  EXPECT_EQ(ixmlNode_getNodeType(nullptr), eINVALID_NODE);
  EXPECT_EQ(ixmlNode_getNodeName(nullptr), nullptr);
  EXPECT_EQ(ixmlElement_getAttribute(nullptr, "a"), nullptr);
  EXPECT_EQ(ixmlDocument_getElementsByTagNameNS(nullptr, "*", "*"), nullptr);
  ixmlDocument_free(nullptr);
  ixmlNodeList_free(nullptr);
  ixmlFreeDOMString(nullptr);
}

}  // namespace
