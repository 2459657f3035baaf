// DIDL-Lite of database objects: res by filter, container attributes,
// references, thumbnails, subtitles and the text of stored titles.

#include <gtest/gtest.h>

#include <string>

#include "../dlna_db/db_fixture.h"
#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"
#include "dlna/dms/dlnadmscds/dlna_dms_didl.h"

namespace {
// Fixed address and port for the server URL hooks, so every written URL is predictable.
const char* Ip() { return "10.0.0.5"; }
int Port(uint32_t) { return 8200; }

class DidlTest : public DbTest {
 public:
  void SetUp() override {
    DbTest::SetUp();
    // Installs the hooks and reset token 77, which appears in the written URLs, and clears the res
    // switches so each test starts with none set.
    g_pfnDlnaDmsServerIpAddress = Ip;
    g_pfnDlnaDmsServerPort = Port;
    ulDlnaResetToken = 77;
    gulsetres = gulsetresprotocol = gulsetressize = 0;
  }
  // Clears the switches again so a filter set during a test does not reach later tests.
  void TearDown() override {
    gulsetres = gulsetresprotocol = gulsetressize = 0;
    DbTest::TearDown();
  }

  // The object as the writers put it, without the frame.
  std::string Write(uint32_t id, uint32_t flags) {
    // Loads the object's metadata row, writes it with the given flags, then frees both the
    // result's contents and the struct itself.
    DlnaDBResult* r = nullptr;
    EXPECT_EQ(DlnaDBGetMetadata(static_cast<int32_t>(id), &r), 0);
    DlnaStrBuff* b = DlnaAllocStrBuff();
    DlnaFillObjectBrowseMetadata(b, r, flags);
    std::string out = DlnaStrBuffGetBuff(b);
    DlnaFreeStrBuff(b);
    if (r) {
      DlnaDBFreeResult(r);
      free(r);
    }
    return out;
  }
  // Filter bits as DlnaDmsSetFilterSupport sets them, starting from zero.
  uint32_t Flags(const char* filter) {
    uint32_t f = 0;
    DlnaDmsSetFilterSupport(filter, &f);
    return f;
  }
};

TEST_F(DidlTest, FilterValues) {
  // res gives 1, res@protocolInfo 2, res@size 4, @searchable 8 and @childCount 16. * gives 29,
  // which is 1+4+8+16 without the protocolInfo bit, and in a list res@protocolInfo sets the res
  // bit rather than 2.
  struct Case {
    const char* filter;
    uint32_t flags;
  } cases[] = {{"*", 29},
               {"res", 1},
               {"res@protocolInfo", 2},
               {"res@size", 4},
               {"@searchable", 8},
               {"@childCount", 16},
               {"dc:title", 0},
               {"", 0},
               {"res@size,@childCount", 20},
               {"dc:title, res", 0},  // values are compared without stripping blanks
               {"dc:title,res@protocolInfo", 1}};
  for (const Case& c : cases) EXPECT_EQ(Flags(c.filter), c.flags) << c.filter;
}

TEST_F(DidlTest, ResFollowsTheFilterUntilAListNamesIt) {
  uint32_t id = 0;
  ASSERT_EQ(AddPhoto(7, "a.jpg", &id), 0);
  // With no flags, no res element is written.
  std::string none = Write(id, 0);
  EXPECT_EQ(none.find("<res"), std::string::npos) << none;
  std::string all = Write(id, Flags("*"));
  EXPECT_NE(all.find("<res protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01\" size=\"1234\""),
            std::string::npos)
      << all;
  EXPECT_NE(all.find(">http://10.0.0.5:8200/upnp/service/77/" + std::to_string(id) + "</res>"), std::string::npos);
  // The PNG thumbnail follows the item's res.
  EXPECT_NE(all.find("<res protocolInfo=\"http-get:*:image/png:DLNA.ORG_PN=PNG_TN\">http://10.0.0.5:8200/upnp/"
                     "service/TN/77/" +
                     std::to_string(id) + "</res>"),
            std::string::npos)
      << all;
  // protocolInfo alone writes that attribute but no size.
  std::string proto = Write(id, Flags("res@protocolInfo"));
  EXPECT_NE(proto.find("<res protocolInfo="), std::string::npos);
  EXPECT_EQ(proto.find("size="), std::string::npos) << proto;
  // A list naming res switches res on for every later answer.
  Flags("dc:title,res");
  EXPECT_NE(Write(id, 0).find("<res"), std::string::npos);
}

TEST_F(DidlTest, ContainersReferencesAndTitles) {
  uint32_t folder = 0, item = 0;
  ASSERT_EQ(AddFolder(7, "Tom & Jerry <1>", &folder), 0);
  ASSERT_EQ(AddMusic(folder, "Rock & Roll", "Alb", "Pop", "Ann", &item), 0);
  // Container attributes come in the order id, parentID, childCount, restricted, searchable;
  // childCount is left out when no flags are given.
  std::string c = Write(folder, Flags("*"));
  EXPECT_EQ(c.rfind("<container id=\"" + std::to_string(folder) + "\" parentID=\"7\" childCount=\"1\" restricted=\"0\" "
                    "searchable=\"1\">", 0), 0u) << c;
  // A folder title keeps its text as the path spells it, written as XML.
  EXPECT_NE(c.find("<dc:title>Tom &amp; Jerry &lt;1&gt;</dc:title>"), std::string::npos) << c;
  EXPECT_EQ(Write(folder, 0).find("childCount"), std::string::npos);

  std::string m = Write(item, 0);
  EXPECT_EQ(m.find("refID"), std::string::npos);
  // Item titles are stored with "&amp;" already; it is not escaped twice.
  EXPECT_NE(m.find("<dc:title>Rock &amp; Roll</dc:title>"), std::string::npos) << m;
  // The music track's reference in Audio_All carries refID.
  Rows refs = Q("SELECT ObjectId FROM DLNAObjectTable WHERE ReferenceId = " + std::to_string(item) +
                " AND ParentId = 20");
  // Exactly one reference row points at the track from that parent; its id, read back as text, is
  // written next.
  ASSERT_EQ(refs.size(), 1u);
  std::string r = Write(static_cast<uint32_t>(std::stoul(refs[0][0])), 0);
  EXPECT_NE(r.find(" refID=\"" + std::to_string(item) + "\""), std::string::npos) << r;
}

TEST_F(DidlTest, DidlTextKeepsEntitiesAndEscapesTheRest) {
  // Ampersands that already start a named or numeric entity are kept, while a bare & (as in &; or
  // x&yy) becomes &amp;. < and > are escaped, double quotes stay unless the third argument asks
  // for &quot;, and multibyte text passes through.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a & b", "a &amp; b"},     {"a &amp; b", "a &amp; b"}, {"&#38;x", "&#38;x"},
               {"<i>", "&lt;i&gt;"},       {"&;", "&amp;;"},           {"x&yy", "x&amp;yy"},
               {"\"q\"", "\"q\""},         {"歌曲 & 曲", "歌曲 &amp; 曲"}};
  for (const Case& c : cases) EXPECT_EQ(DlnaDmsDidlText(c.in, strlen(c.in)), c.out) << c.in;
  EXPECT_EQ(DlnaDmsDidlText("\"q\"", 3, true), "&quot;q&quot;");
}

TEST_F(DidlTest, FrameAndEmptyDocument) {
  DlnaStrBuff* b = DlnaAllocStrBuff();
  DlnaDmsDidlOpen(b);
  DlnaDmsDidlClose(b);
  std::string doc = DlnaStrBuffGetBuff(b);
  DlnaFreeStrBuff(b);
  // The frame opens with the DIDL-Lite root and its namespaces; with nothing between open and
  // close it ends right after them, without any newline.
  EXPECT_EQ(doc.rfind("<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" ", 0), 0u);
  EXPECT_NE(doc.find("xmlns:zorvan=\"urn:schemas-upnp-org:metadata-1-0/upnp/zorvan/\"></DIDL-Lite>"), std::string::npos);
  EXPECT_EQ(doc.find('\n'), std::string::npos);
}
}  // namespace

namespace {
TEST_F(DidlTest, PushedAndImportItems) {
  // Two subtitle nodes chained first to second: the first carries the language en_US, the second
  // none.
  DlnaSubTitleNode second{{nullptr, 0}, {reinterpret_cast<unsigned char*>(const_cast<char*>("/m/b.srt")), 8}, nullptr};
  DlnaSubTitleNode first{{reinterpret_cast<unsigned char*>(const_cast<char*>("en_US")), 5},
                         {reinterpret_cast<unsigned char*>(const_cast<char*>("/m/a.srt")), 8}, &second};
  DlnaSubTitleList subs{&first, &second, 2};
  DlnaDmsDidlItemInfo item{3, -1, "1", "object.item.videoItem", "Film & Co", "http-get:*:video/mp4:*", 99,
                           "3.MOV", {reinterpret_cast<unsigned char*>(const_cast<char*>("/m/a.lrc")), 8}, &subs};
  DlnaStrBuff* b = DlnaAllocStrBuff();
  // The output lists title, class and lyrics URI, then the subtitles numbered 0 and 1 in list
  // order with a language attribute only where one is set, then res; the 4 passed last appears in
  // the local res URL before the 3.MOV name.
  DlnaDmsDidlAddItem(b, &item, 5, 0, 1, 4);
  std::string out = DlnaStrBuffGetBuff(b);
  DlnaFreeStrBuff(b);
  EXPECT_EQ(out,
            "<item id=\"3\" parentID=\"-1\" restricted=\"1\"><dc:title>Film &amp; Co</dc:title>"
            "<upnp:class>object.item.videoItem</upnp:class>"
            "<upnp:lyricsURI>http://10.0.0.5:8200/upnp/service/local/lyric/3</upnp:lyricsURI>"
            "<upnp:subtitleList><upnp:subtitleuri language=\"en_US\">http://10.0.0.5:8200/upnp/service/local/subtitle/3/0"
            "</upnp:subtitleuri><upnp:subtitleuri>http://10.0.0.5:8200/upnp/service/local/subtitle/3/1</upnp:subtitleuri>"
            "</upnp:subtitleList><res protocolInfo=\"http-get:*:video/mp4:*\" size=\"99\">"
            "http://10.0.0.5:8200/upnp/service/local/77/4/3.MOV</res></item>");

  b = DlnaAllocStrBuff();
  // The import form writes an empty res whose importUri holds the same 4 and the item id as a
  // query.
  DlnaDmsDidlAddImportItem(b, &item, nullptr, 4);
  out = DlnaStrBuffGetBuff(b);
  DlnaFreeStrBuff(b);
  EXPECT_NE(out.find("<res protocolInfo=\"http-get:*:video/mp4:*\" importUri=\"http://10.0.0.5:8200/upnp/service/77/4/"
                     "item?id=3\"></res></item>"),
            std::string::npos)
      << out;
}
}  // namespace
