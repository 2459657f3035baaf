/*
 * Exercises the growable membuffer: its growth and shrink steps, insert and delete bounds, assign,
 * detach and attach. Also covers the counted-text compare memptr_cmp, the name tables searched by
 * map_str_to_int and map_int_to_str, and the fixed-size copies linecopy, linecopylen and namecopy.
 * The rest tests free_upnp_timeout and two XML additions: namespace search by prefix and text
 * escaping. Several expectations pin exact capacities, so they move if the step rule changes.
 */
#include <gtest/gtest.h>
#include "upnp/ixml/ixml.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "upnp/api/upnp_errors.h"
#include "upnp/genlib/util/membuffer.h"
#include "upnp/genlib/util/util.h"
#include "upnp/genlib/xml/ixml_extra.h"

namespace {

// Ties membuffer_init and membuffer_destroy to scope so each test releases its block even when an
// assertion returns early.
struct Buffer {
  membuffer m;
  Buffer() { membuffer_init(&m); }
  ~Buffer() { membuffer_destroy(&m); }
  // Copies exactly length bytes, so it works without a terminator; with no block it gives "".
  std::string Str() const { return m.buf ? std::string(m.buf, m.length) : ""; }
  // The byte just past the length must be NUL. A buffer with no block counts as terminated.
  bool Terminated() const { return m.buf == nullptr || m.buf[m.length] == '\0'; }
};

TEST(Membuffer, GrowthFollowsTheStep) {
  Buffer b;
  // A fresh buffer has step 5 and no block until the first write.
  EXPECT_EQ(b.m.size_inc, 5u);
  EXPECT_EQ(b.m.buf, nullptr);
  ASSERT_EQ(membuffer_append(&b.m, "abc", 3), 0);
  // Three bytes give capacity 5, and the later 20 bytes give 22; these are the exact values the
  // growth rule produces.
  EXPECT_EQ(b.m.capacity, 5u);
  ASSERT_EQ(membuffer_append(&b.m, "defghijklmnopqrst", 17), 0);
  EXPECT_EQ(b.m.length, 20u);
  EXPECT_EQ(b.m.capacity, 22u);
  // Shrinking keeps the block while the slack is within one step.
  membuffer_delete(&b.m, 15, 3);
  // Deleting "pqr" leaves 17 bytes in 22, a slack of 5 that is within one step, so the block is
  // kept.
  EXPECT_EQ(b.m.capacity, 22u);
  membuffer_delete(&b.m, 0, 10);
  EXPECT_EQ(b.Str(), "klmnost");
  // After the next delete, 7 bytes sit in 22, so the slack of 15 exceeds the step and the capacity
  // drops to length plus step: 7 + 5 = 12.
  EXPECT_EQ(b.m.capacity, 7u + 5u);
  EXPECT_TRUE(b.Terminated());
}

TEST(Membuffer, InsertDeleteAssignDetach) {
  Buffer b;
  ASSERT_EQ(membuffer_assign_str(&b.m, "hello"), 0);
  // "hello!" then has length 6, so index 7 is past the end and is refused.
  EXPECT_EQ(membuffer_insert(&b.m, "!", 1, 5), 0);  // at the length: appends
  EXPECT_EQ(membuffer_insert(&b.m, "?", 1, 7), UPNP_E_OUTOF_BOUNDS);
  EXPECT_EQ(membuffer_insert(&b.m, "X", 1, 0), 0);
  // A null source with a nonzero length is accepted and inserts nothing, as the unchanged
  // "Xhello!" shows.
  EXPECT_EQ(membuffer_insert(&b.m, nullptr, 3, 0), 0);
  EXPECT_EQ(b.Str(), "Xhello!");
  // A delete running past the end is cut at the end: from index 5 of "Xhello!" only "!" and "o"
  // go.
  membuffer_delete(&b.m, 5, 100);  // cut to what follows
  EXPECT_EQ(b.Str(), "Xhell");
  EXPECT_TRUE(b.Terminated());

  // Assigning zero bytes still leaves a block holding an empty terminated string. Assigning a null
  // source leaves no block at all, and its length of 4 is ignored.
  ASSERT_EQ(membuffer_assign(&b.m, "", 0), 0);
  EXPECT_NE(b.m.buf, nullptr);
  EXPECT_EQ(b.m.length, 0u);
  EXPECT_TRUE(b.Terminated());
  ASSERT_EQ(membuffer_assign(&b.m, nullptr, 4), 0);
  EXPECT_EQ(b.m.buf, nullptr);

  // A step other than the default, to show that detach keeps it.
  b.m.size_inc = 50;
  ASSERT_EQ(membuffer_append_str(&b.m, "owned text"), 0);
  // Detach hands the block to the caller and clears buf and length, but not size_inc.
  char* text = membuffer_detach(&b.m);
  EXPECT_STREQ(text, "owned text");
  EXPECT_EQ(b.m.buf, nullptr);
  EXPECT_EQ(b.m.length, 0u);
  EXPECT_EQ(b.m.size_inc, 50u);
  // Attach gives the text back to the buffer with length 5, so only "owned" is seen; the Buffer
  // destructor then frees it.
  membuffer_attach(&b.m, text, 5);
  EXPECT_EQ(b.Str(), "owned");
  membuffer_destroy(nullptr);
}

TEST(Membuffer, CountedTextsAndNameTables) {
  char upnp[] = "upnp";
  memptr m{upnp, 4};
  // The compare gives -1 when the counted text is a prefix of the longer string, and a positive
  // value when the string is the shorter one. It is case-sensitive, unlike memptr_cmp_nocase.
  EXPECT_EQ(memptr_cmp(&m, "upnp:event"), -1);
  EXPECT_GT(memptr_cmp(&m, "upn"), 0);
  EXPECT_EQ(memptr_cmp(&m, "upnp"), 0);
  EXPECT_NE(memptr_cmp(&m, "UPNP"), 0);
  EXPECT_EQ(memptr_cmp_nocase(&m, "UPNP"), 0);

  // The names are in sorted order. With the last argument 0 "gamma" matches "GAMMA" at index 3;
  // with 1 case counts and it is not found.
  static const str_int_entry table[] = {{"ALPHA", 7}, {"BETA", 3}, {"DELTA", 3}, {"GAMMA", 1}};
  EXPECT_EQ(map_str_to_int("gamma", 5, table, 4, 0), 3);
  EXPECT_EQ(map_str_to_int("gamma", 5, table, 4, 1), -1);
  EXPECT_EQ(map_str_to_int("ALPHA", 5, table, 4, 1), 0);
  // The whole name must match: the four bytes "ALPH" do not find "ALPHA".
  EXPECT_EQ(map_str_to_int("ALPH", 4, table, 4, 1), -1);
  // Value 3 is held by BETA and DELTA; the index returned here is 1 (BETA). A value in no entry
  // gives -1.
  EXPECT_EQ(map_int_to_str(3, table, 4), 1);
  EXPECT_EQ(map_int_to_str(9, table, 4), -1);

  // Copies only the first 3 bytes, adds a terminator, and the caller frees the result with free.
  char* s = str_alloc("abcdef", 3);
  EXPECT_STREQ(s, "abc");
  std::free(s);
}

TEST(Membuffer, FixedTextCopiesAndTimerRecords) {
  char line[LINE_SIZE];
  std::string long_text(400, 'x');
  linecopy(line, long_text.c_str());
  // A 400-character source is cut to 179 characters. A null source leaves the destination as it
  // was.
  EXPECT_EQ(std::strlen(line), 179u);
  linecopy(line, nullptr);  // left untouched
  EXPECT_EQ(std::strlen(line), 179u);
  linecopylen(line, "abcdef", 3);
  EXPECT_STREQ(line, "abc");
  char name[NAME_SIZE];
  namecopy(name, long_text.c_str());
  // namecopy cuts the same source to 255 characters.
  EXPECT_EQ(std::strlen(name), 255u);

  // Built with malloc because free_upnp_timeout releases both the Event pointer and the record; a
  // null record is accepted.
  auto* rec = static_cast<upnp_timeout*>(std::malloc(sizeof(upnp_timeout)));
  rec->Event = std::malloc(16);
  free_upnp_timeout(rec);  // both freed: the leak checker would say otherwise
  free_upnp_timeout(nullptr);
}

TEST(XmlAdditions, NamespaceSearchMatchesByPrefix) {
  const char* xml =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<u:PlayResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"/>"
      "<v:PlayResponse xmlns:v=\"urn:schemas-upnp-org:service:AVTransport:2\"/>"
      "<w:PlayResponse xmlns:w=\"urn:schemas-upnp-org:service:RenderingControl:1\"/>"
      "<PlayResponse/>"
      "</s:Body></s:Envelope>";
  IXML_Document* doc = ixmlParseBuffer(xml);
  ASSERT_NE(doc, nullptr);
  const char* av = "urn:schemas-upnp-org:service:AVTransport";
  // The namespace is passed with a length and compared over that many bytes. The AVTransport
  // prefix without a version therefore matches the :1 and :2 elements but not RenderingControl,
  // giving 2.
  IXML_NodeList* list = ixmlDocument_getElementsByTagNameNSStrStr(doc, av, std::strlen(av), "PlayResponse");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ixmlNodeList_length(list), 2u);
  ixmlNodeList_free(list);

  const char* exact = "urn:schemas-upnp-org:service:AVTransport:1";
  // The length here counts the terminating NUL, so only the exact ":1" namespace matches, as the
  // count of 1 shows; local name "*" takes any element.
  list = ixmlDocument_getElementsByTagNameNSStrStr(doc, exact, std::strlen(exact) + 1, "*");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ixmlNodeList_length(list), 1u);
  ixmlNodeList_free(list);

  // "*" matches any namespace but never an element without one.
  list = ixmlDocument_getElementsByTagNameNSStrStr(doc, "*", 1, "PlayResponse");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ixmlNodeList_length(list), 3u);
  ixmlNodeList_free(list);

  // When nothing matches, the search returns nullptr rather than an empty list, and so does a null
  // namespace.
  EXPECT_EQ(ixmlDocument_getElementsByTagNameNSStrStr(doc, av, std::strlen(av), "Stop"), nullptr);
  EXPECT_EQ(ixmlDocument_getElementsByTagNameNSStrStr(doc, nullptr, 0, "Stop"), nullptr);
  ixmlDocument_free(doc);
}

TEST(XmlAdditions, Escaping) {
  // &, < and > are replaced by entities; the result is freed with ixmlFreeDOMString.
  DOMString s = ixmlDoXMLEscaping("5 > 3 & 2 < 4");
  EXPECT_STREQ(s, "5 &gt; 3 &amp; 2 &lt; 4");
  ixmlFreeDOMString(s);
  // Both quote kinds become entities, while the UTF-8 bytes pass through unchanged.
  s = ixmlDoXMLEscaping("\"it's\" \xC3\xA9");
  EXPECT_STREQ(s, "&quot;it&apos;s&quot; \xC3\xA9");
  ixmlFreeDOMString(s);
  // Empty and null inputs both give nullptr rather than an empty string.
  EXPECT_EQ(ixmlDoXMLEscaping(""), nullptr);
  EXPECT_EQ(ixmlDoXMLEscaping(nullptr), nullptr);
}

}  // namespace
