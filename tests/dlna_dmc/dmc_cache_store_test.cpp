// The media cache's database layer and its reading of DIDL-Lite and change
// events, without a network: schema as the sqlite3 shell reads it back, the
// rules for rows that exist already, deletions, counts, a failed page, and
// the field and class rules of the reader.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dlna/dmc/dlnadmc/dlna_dmc_cache.h"
#include "dmc_test_support.h"
#include "upnp/threadutil/ThreadPool.h"

using namespace dmctest;

namespace {

// Tests the media cache's SQLite layer and its DIDL-Lite and change-event readers without a
// network. Helpers wrap a body in a namespaced DIDL-Lite root, parse it with ixml and hand the
// document to the cache's parser to get a page. CacheDbTest creates the database in a fresh
// temporary folder for each test, stores pages through the cache API, and reads the file back with
// the sqlite3 shell. The database must be created before any store, each page must be freed after
// use, and DestroyDB must run before the folder is removed.
const char* kNs =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";

// The root declares the default, dc and upnp namespaces so the prefixed elements in each body
// resolve; an empty body gives an empty root, which is the page read at the end of
// FieldsOfEachRecord.
std::string Didl(const std::string& body) { return std::string(kNs) + body + "</DIDL-Lite>"; }

// Parses a DIDL-Lite text into a page (nullptr when the page fails).
DlnaCacheMediaInfoResult* Page(const std::string& body, int* rc = nullptr) {
  IXML_Document* doc = nullptr;
  std::string text = Didl(body);
  // EXPECT is used because ASSERT can only return from a void function; when the XML does not
  // parse, the failure is reported and the call below still runs.
  EXPECT_EQ(ixmlParseBufferEx(text.c_str(), &doc), IXML_SUCCESS) << text;
  DlnaCacheMediaInfoResult* page = nullptr;
  // The parser's return code goes back through rc only when the caller asks for it; page stays
  // nullptr unless the parser sets it.
  int r = DlnaDmcCacheParseActionResponse(doc, &page);
  if (rc) *rc = r;
  // Tests read the entries' strings after this free, so the page's strings must not point into the
  // freed document.
  ixmlDocument_free(doc);
  return page;
}

std::string Text(const DlnaStringS& s) {
  // The string is built from pucBuf and ulLen, so no terminating zero is needed; a null buffer
  // reads as an empty string.
  return s.pucBuf ? std::string(reinterpret_cast<const char*>(s.pucBuf), s.ulLen) : "";
}

std::string Item(const std::string& id, const std::string& cls, const std::string& extra = "",
                 const std::string& res = "<res size=\"10\" protocolInfo=\"http-get:*:audio/mpeg:*\">http://h/a</res>",
                 const std::string& title = "T") {
  // Values are spliced in without escaping. The defaults give a res of size 10 with an audio
  // protocolInfo and the title "T", and parentID and restricted are fixed. Passing "" for res
  // gives an item with no res element.
  return "<item id=\"" + id + "\" parentID=\"1\" restricted=\"1\"><dc:title>" + title +
         "</dc:title><upnp:class>" + cls + "</upnp:class>" + extra + res + "</item>";
}

class CacheDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash is needed because the database file name is appended to the folder
    // directly, as path_ shows.
    dir_ = TempDir("cachedb") + "/";
    // The folder string points into dir_'s own buffer with its length and is not copied; dir_ is a
    // member, so it outlives the call.
    DlnaStringS folder{reinterpret_cast<unsigned char*>(dir_.data()),
                       static_cast<unsigned int>(dir_.size())};
    // A file of an earlier run is never read.
    enginetest::Shell("echo leftover > '" + dir_ + "dmc_cache.db'");
    // Creation must succeed even though a non-database file already sits at that name. The ASSERT
    // ends the test here, since every later step needs the database.
    ASSERT_EQ(DlnaDmcCacheCreateDB(&folder), 0);
    path_ = dir_ + "dmc_cache.db";
  }
  void TearDown() override {
    // The database is closed before its folder is removed.
    DlnaDmcCacheDestroyDB();
    enginetest::Shell("rm -rf '" + dir_ + "'");
  }
  std::string Sql(const std::string& sql) {
    std::string out;
    // The shell prints one line per row, with columns joined by '|' and each line ending in '\n',
    // which is the shape of every expected string. The SQL sits inside double quotes in a shell
    // command, so any double quote in it must be escaped.
    enginetest::Shell("sqlite3 '" + path_ + "' \"" + sql + "\"", &out);
    return out;
  }
  void Store(uint32_t dev, const std::string& body, int expect = 0) {
    int rc = -1;
    // Store asserts that the parse succeeded, compares the store result with expect (0 for
    // success, 1 for the refused page in the trigger test), then frees the page. The free call is
    // expected to null the caller's pointer.
    DlnaCacheMediaInfoResult* page = Page(body, &rc);
    ASSERT_EQ(rc, 0) << body;
    EXPECT_EQ(DlnaDmcCacheAddItemsByDeviceAndType(dev, page), expect);
    DlnaDmcCacheFreeMediaInfoResult(&page);
    EXPECT_EQ(page, nullptr);
  }
  std::string dir_, path_;
};

TEST_F(CacheDbTest, SchemaReadBackByTheShell) {
  // The host reads this file: table and column names, types and keys are fixed.
  const std::map<std::string, std::string> columns = {
      {"ContainerTable",
       "DevId integer 1 1|ObjectId text 1 1|Title text 1 0|ParentId text 1 0|ChildCount integer 1 0|"
       "class text 1 0|Restricted integer 1 0|ConnectedPort text 0 0|"},
      {"AudioTable",
       "DevId integer 1 1|ObjectId text 1 1|ParentId text 1 0|Title text 1 0|ResUri text 1 0|"
       "ProtocolInfo text 1 0|Size int8 1 0|Class text 1 0|ReferenceId text 0 0|Duration text 0 0|"
       "Album text 0 0|Artist text 0 0|Genre Text 0 0|Bitrate integer 0 0|SampleRate integer 0 0|"
       "LyricUri text 0 0|AlbumUri text 0 0|Language text 0 0|Publisher text 0 0|Composer text 0 0|"
       "Description text 0 0|AudioChannel integer 0 0|DateAdd text 0 0|DateModify text 0 0|"
       "Year text 0 0|Copyright text 0 0|EntertainmentURI text 0 0|"},
      {"VideoTable",
       "DevId integer 1 1|ObjectId text 1 1|ParentId text 1 0|Title text 1 0|ResUri text 1 0|"
       "ProtocolInfo text 1 0|Size int8 1 0|Class text 1 0|ReferenceId text 0 0|Resolution text 0 0|"
       "Duration text 0 0|Actor text 0 0|Directory text 0 0|Album text 0 0|Publisher text 0 0|"
       "Language text 0 0|Description text 0 0|CoverUri text 0 0|DateToken text 0 0|"
       "Bitrate integer 0 0|ColorDepth integer 0 0|NrAudioChannels integer 0 0|"},
      {"ImageTable",
       "DevId integer 1 1|ObjectId text 1 1|ParentId text 1 0|Title text 1 0|ResUri text 1 0|"
       "ProtocolInfo text 1 0|Size int8 1 0|Class text 1 0|ReferenceId text 0 0|Resolution text 0 0|"
       "ThumbnailUri text 0 0|Description text 0 0|DateToken text 0 0|Album text 0 0|"
       "ColorDepth integer 0 0|"},
      {"PVRTable",
       "DevId integer 1 1|ObjectId text 1 1|ParentId text 1 0|Title text 1 0|ResUri text 1 0|"
       "ProtocolInfo text 1 0|Size int8 1 0|Class text 1 0|ReferenceId text 0 0|ScheduleId text 0 0|"
       "ParentScheId text 0 0|RecordType text 0 0|ChannelKey Text 0 0|CreateTime text 0 0|"
       "StartTime text 0 0|EndTime text 0 0|Bitrate integer 0 0|ContentSource integer 0 0|"
       "Duration text 0 0|XContentID text 0 0|XUserID text 0 0|ProgramRating text 0 0|"
       "ContentType integer 0 0|ExtendInfo text 0 0|State integer 0 0|"},
      {"DownloadTable",
       "DevId integer 1 1|ObjectId text 1 1|ParentId text 1 0|Title text 1 0|ResUri text 1 0|"
       "ProtocolInfo text 1 0|Size int8 1 0|Class text 1 0|ReferenceId text 0 0|ProgramTitle text 0 0|"
       "XDRMType text 0 0|MetaData text 0 0|FilePath Text 0 0|Bitrate integer 0 0|Duration text 0 0|"
       "XContentId text 0 0|DateTime text 0 0|XUserID text 0 0|ProgramRating text 0 0|"},
      {"MediaExtendInfoTable",
       "Id integer 1 1|DevId integer 1 0|ObjectId text 1 0|ExtendType integer 1 0|"
       "ExtendValue1 text 0 0|ExtendValue2 text 0 0|ExtendValue3 text 0 0|"},
  };
  for (const auto& [table, expected] : columns) {
    // notnull is a keyword, so it is quoted; \\\" yields \" in the shell command, which the
    // shell's double-quoted string turns into a plain double quote.
    std::string out = Sql("select name || ' ' || type || ' ' || \\\"notnull\\\" || ' ' || (pk > 0) "
                          "from pragma_table_info('" + table + "');");
    // The shell spells the usual type names in capitals.
    std::string want = expected;
    // Newlines become '|', so each row ends in '|', matching the trailing '|' of every expected
    // string. Both sides are lowercased, so "Genre Text" and the shell's capitals compare equal.
    for (char& c : out) c = c == '\n' ? '|' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(out, want) << table;
  }
  // Both key columns of the object tables, in that order.
  EXPECT_EQ(Sql("select group_concat(name) from (select name from pragma_table_info('AudioTable') "
                "where pk > 0 order by pk);"),
            "ObjectId,DevId\n");
  // Exactly one view exists in the schema.
  EXPECT_EQ(Sql("select name from sqlite_master where type='view';"), "SearchView\n");
  // The fragment of the view's stored SQL shows PVRTable followed, through a union, by the
  // Download rows.
  EXPECT_NE(Sql("select sql from sqlite_master where name='SearchView';")
                .find("from PVRTable Pvr union SELECT Download.[DevId]"),
            std::string::npos);
  // The freshly created file passes SQLite's integrity check.
  EXPECT_EQ(Sql("pragma integrity_check;"), "ok\n");
}

TEST_F(CacheDbTest, RowsThatExistAlreadyAndHostileTexts) {
  Store(1, "<container id=\"c1\" parentID=\"0\" restricted=\"1\" childCount=\"3\" connectedPort=\"p\">"
           "<dc:title>Box</dc:title><upnp:class>object.container</upnp:class></container>");
  // The same container again: only its ChildCount moves.
  Store(1, "<container id=\"c1\" parentID=\"9\" restricted=\"0\" childCount=\"8\">"
           "<dc:title>Other</dc:title><upnp:class>object.container.x</upnp:class></container>");
  // The second store brought a new parent, title, class and restricted flag and no connectedPort,
  // yet only ChildCount changed from 3 to 8.
  EXPECT_EQ(Sql("select Title, ParentId, ChildCount, class, Restricted, ConnectedPort from ContainerTable;"),
            "Box|0|8|object.container|1|p\n");

  // An item stored twice stays as first stored and the page still succeeds.
  Store(1, Item("a1", "object.item.audioItem", "<upnp:artist>First</upnp:artist>"));
  Store(1, Item("a1", "object.item.audioItem", "<upnp:artist>Second</upnp:artist>") +
               Item("a2", "object.item.audioItem"));
  // a2 has no upnp:artist, so its Artist column prints empty.
  EXPECT_EQ(Sql("select ObjectId, Artist from AudioTable order by ObjectId;"), "a1|First\na2|\n");

  // A video stored twice adds its subtitle rows again (they come before its row).
  std::string video = Item("v1", "object.item.videoItem",
                           "<upnp:subtitleuri language=\"en\">http://h/en.srt</upnp:subtitleuri>"
                           "<upnp:subtitleuri language=\"zh\">http://h/zh.srt</upnp:subtitleuri>");
  Store(1, video);
  Store(1, video);
  // Ids 1 to 4 show the Id key grows with each row and the second store adds a new pair instead of
  // replacing the first. ExtendType 1 marks these subtitle rows; the language and URI go in the
  // first two values and the third stays empty.
  EXPECT_EQ(Sql("select Id, ObjectId, ExtendType, ExtendValue1, ExtendValue2, ExtendValue3 from MediaExtendInfoTable;"),
            "1|v1|1|en|http://h/en.srt|\n2|v1|1|zh|http://h/zh.srt|\n"
            "3|v1|1|en|http://h/en.srt|\n4|v1|1|zh|http://h/zh.srt|\n");

  // Quotes, SQL and long texts are stored as sent: every value is bound.
  std::string nasty = "O'Brien'); drop table AudioTable; -- &quot;x&quot;";
  std::string longTitle(3000, 'L');
  // The XML parser turns &quot; into a plain double quote, which is why the stored title shows "x"
  // with ordinary quotes.
  Store(2, Item("q'1", "object.item.audioItem", "", "<res size=\"1\" protocolInfo=\"p'i\">http://h/it's</res>", nasty) +
               Item("long", "object.item.audioItem", "", "<res>http://h/l</res>", longTitle));
  EXPECT_EQ(Sql("select ObjectId || '|' || Title || '|' || ResUri || '|' || ProtocolInfo from AudioTable where DevId=2 and ObjectId like 'q%';"),
            "q'1|O'Brien'); drop table AudioTable; -- \"x\"|http://h/it's|p'i\n");
  EXPECT_EQ(Sql("select length(Title) from AudioTable where ObjectId='long';"), "3000\n");
}

TEST_F(CacheDbTest, FieldsAreCappedAtACharacterBoundary) {
  // 5,000 three-byte characters: cut below the cap, never inside one.
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "\xe6\xad\x8c";
  std::string ascii(gDlnaDmcCacheMaxFieldBytes + 10, 'a');
  Store(1, Item("w", "object.item.audioItem", "<upnp:album>" + ascii + "</upnp:album>", "<res>http://h/w</res>", wide));
  // Casting to blob gives the length in bytes, while length on text gives characters; both are
  // needed to show no character was split.
  std::string bytes = Sql("select length(cast(Title as blob)), length(Title), length(Album) from AudioTable;");
  size_t cap = gDlnaDmcCacheMaxFieldBytes;
  // kept is the largest multiple of 3 not above the cap. If the cap were 1000, kept would be 999
  // bytes, or 333 characters.
  size_t kept = cap / 3 * 3;
  // The ASCII album is cut exactly at the cap, since every byte there is a whole character.
  EXPECT_EQ(bytes, std::to_string(kept) + "|" + std::to_string(kept / 3) + "|" + std::to_string(cap) + "\n");
}

// The database stops at its size bound: the page that would pass it is not
// stored, says so, and what was stored before stays readable.
TEST(CacheDbBoundTest, APagePastTheSizeBoundIsRefusedWhole) {
  std::string dir = TempDir("cachebound") + "/";
  uint64_t saved = gDlnaDmcCacheMaxDbBytes;
  // The small bound is set only for creation and restored right after, so the test relies on the
  // bound taking effect when the database is created.
  gDlnaDmcCacheMaxDbBytes = 256 * 1024;
  DlnaStringS folder{reinterpret_cast<unsigned char*>(dir.data()), static_cast<unsigned int>(dir.size())};
  ASSERT_EQ(DlnaDmcCacheCreateDB(&folder), 0);
  gDlnaDmcCacheMaxDbBytes = saved;
  // Ten 3000-byte titles make about 30 KB a page, so 256 KiB is passed within about nine pages,
  // well before the limit of 100.
  std::string title(3000, 't');
  int stored = 0;
  bool refused = false;
  for (int p = 0; p < 100 && !refused; ++p) {
    std::string body;
    for (int i = 0; i < 10; ++i)
      body += Item("i" + std::to_string(p * 10 + i), "object.item.audioItem", "", "<res>http://h/x</res>", title);
    int rc = -1;
    DlnaCacheMediaInfoResult* page = Page(body, &rc);
    ASSERT_EQ(rc, 0);
    if (DlnaDmcCacheAddItemsByDeviceAndType(1, page) == 0) {
      stored += 10;
    } else {
      refused = true;
      // This flag tells the refusal came from the size bound and not from some other failure.
      EXPECT_TRUE(DlnaDmcCacheLastStoreFull());
    }
    // The page is freed whether it was stored or refused.
    DlnaDmcCacheFreeMediaInfoResult(&page);
  }
  EXPECT_TRUE(refused);
  EXPECT_GT(stored, 0);
  uint32_t n = 0;
  ASSERT_EQ(DlnaDmcCacheGetTotalCount(1, &n), 0);
  // The count equals exactly the items of accepted pages, so the refused page left none of its ten
  // rows.
  EXPECT_EQ(n, static_cast<uint32_t>(stored));
  // Deleting still works at the bound, and frees room for the next page.
  ASSERT_EQ(DlnaDmcCacheDelAllByDevice(1), 0);
  std::string body = Item("again", "object.item.audioItem", "", "<res>http://h/x</res>", title);
  int rc = -1;
  DlnaCacheMediaInfoResult* page = Page(body, &rc);
  // A single item fits again once the device's rows are gone.
  EXPECT_EQ(DlnaDmcCacheAddItemsByDeviceAndType(1, page), 0);
  DlnaDmcCacheFreeMediaInfoResult(&page);
  DlnaDmcCacheDestroyDB();
  enginetest::Shell("rm -rf '" + dir + "'");
}

TEST_F(CacheDbTest, DeletionsAndCounts) {
  Store(1, "<container id=\"x\" parentID=\"0\" restricted=\"1\"><dc:title>X</dc:title><upnp:class>object.container</upnp:class></container>"
           "<container id=\"child\" parentID=\"x\" restricted=\"1\"><dc:title>C</dc:title><upnp:class>object.container</upnp:class></container>");
  // Server 1 gets two audio items and a photo; the photo lands in ImageTable.
  Store(1, Item("x", "object.item.audioItem") + Item("ref", "object.item.audioItem") +
               Item("keep", "object.item.imageItem.photo"));
  // Item cannot emit a refID, so the reference is written straight into the file through the
  // shell.
  Sql("update AudioTable set ReferenceId='x' where ObjectId='ref';");
  Store(2, Item("x", "object.item.audioItem") + Item("v", "object.item.videoItem.movie") +
               Item("p", "object.item.pvr", "<description><ProgramTitle>News</ProgramTitle></description>") +
               Item("d", "object.item.download"));
  uint32_t n = 0;
  ASSERT_EQ(DlnaDmcCacheGetTotalCount(1, &n), 0);
  // Server 1 holds two containers and three items, and only the items count.
  EXPECT_EQ(n, 3u);
  // Every item row counts, PVR rows too; device 0 counts every server.
  ASSERT_EQ(DlnaDmcCacheGetTotalCount(2, &n), 0);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(DlnaDmcCacheGetTotalCount(0, &n), 0);
  EXPECT_EQ(n, 7u);

  // Deleting "x" of server 1 takes the references to it, not the container
  // that merely has it as parent, and nothing of server 2.
  char id[] = "x";
  // The second slot is null and the count of 2 includes it, so the call must accept a null id
  // without failing.
  char* ids[] = {id, nullptr};
  ASSERT_EQ(DlnaDmcCacheDelItemsByDevice(1, ids, 2), 0);
  // Server 1's "x" and "ref", which refers to it, are both gone; server 2's "x" stays.
  EXPECT_EQ(Sql("select DevId, ObjectId from AudioTable order by DevId;"), "2|x\n");
  // The container with id "x" is removed as well, while "child", whose parentID is "x", stays.
  EXPECT_EQ(Sql("select ObjectId from ContainerTable;"), "child\n");
  EXPECT_EQ(Sql("select count(*) from ImageTable;"), "1\n");

  // One server's rows go, the other's stay.
  ASSERT_EQ(DlnaDmcCacheDelAllByDevice(2), 0);
  // The shell runs the four statements in turn and prints one count per line; server 2's PVR and
  // extend rows went with its audio rows.
  EXPECT_EQ(Sql("select count(*) from AudioTable; select count(*) from PVRTable; "
                "select count(*) from MediaExtendInfoTable; select count(*) from ImageTable;"),
            "0\n0\n0\n1\n");
  ASSERT_EQ(DlnaDmcCacheGetTotalCount(0, &n), 0);
  // Only server 1's photo "keep" remains.
  EXPECT_EQ(n, 1u);
}

TEST_F(CacheDbTest, AFailedStatementLeavesNothingOfItsPage) {
  // A trigger refuses one title: the whole page goes, and the next page is
  // stored (the failed call ended its savepoint).
  Sql("create trigger refuse before insert on AudioTable when new.Title = 'boom' "
      "begin select raise(abort, 'refused'); end;");
  // "b" is the middle item, so "a" was already inserted when its insert failed.
  Store(1, Item("a", "object.item.audioItem") + Item("b", "object.item.audioItem", "", "<res/>", "boom") +
               Item("c", "object.item.audioItem"),
        1);
  // "a" is gone as well, so the page is undone as one unit rather than up to the failing row.
  EXPECT_EQ(Sql("select count(*) from AudioTable;"), "0\n");
  Store(1, Item("d", "object.item.audioItem"));
  EXPECT_EQ(Sql("select ObjectId from AudioTable;"), "d\n");
  // A reader of the file sees it whole.
  sqlite3* reader = nullptr;
  // A second, read-only connection counts only "d", so the stored page is committed to the file
  // and the failed one left nothing there.
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "select count(*) from AudioTable", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(reader);
}

TEST(CacheParseTest, ClassMap) {
  const std::vector<std::pair<const char*, int>> rows = {
      {"object.item.audioItem.musicTrack", 1}, {"object.item.audioItem", 1},
      {"object.item.videoItem", 2},           {"object.item.videoItem.movie", 2},
      {"object.item.videoItem.videoBroadcast", 32}, {"object.item.imageItem.photo", 4},
      {"object.item.imageItem", 4},           {"object.item.epgItem", 16},
      {"object.item.pvr", 8},                 {"object.item.download", 128},
      {"object.item.audioItem.audioBook", -1}, {"object.item", -1}, {"object.item.audioitem", -1},
  };
  for (const auto& [cls, type] : rows) {
    int got = -1;
    int rc = DlnaDmcCacheGetMediaTypeByClass(cls, &got);
    // On failure got is ignored and -1 stands for any nonzero return. audioBook is refused while
    // musicTrack is accepted, so a subclass maps only when it is listed, and the lowercase
    // "audioitem" shows the match is case-sensitive.
    EXPECT_EQ(rc == 0 ? got : -1, type) << cls;
  }
  int t = 0;
  // A null class gives 1000, not 0.
  EXPECT_EQ(DlnaDmcCacheGetMediaTypeByClass(nullptr, &t), 1000);
}

TEST(CacheParseTest, FieldsOfEachRecord) {
  int rc = -1;
  DlnaCacheMediaInfoResult* page = Page(
      "<container id=\"c\" parentID=\"0\" restricted=\"true\" childCount=\"7\"><dc:title>C</dc:title>"
      "<upnp:class>object.container</upnp:class></container>" +
          Item("a", "object.item.audioItem.musicTrack",
               "<upnp:artist>艺术家</upnp:artist><upnp:album>Alb</upnp:album><upnp:genre>G</upnp:genre>"
               "<dc:date>2020-01-02</dc:date>",
               "<res size=\"5000000000\" duration=\"0:03:00\" bitrate=\"16000\" sampleFrequency=\"44100\" "
               "nrAudioChannels=\"2\" protocolInfo=\"http-get:*:audio/mpeg:*\">http://h/a.mp3</res>"
               "<res size=\"1\">http://h/second</res>") +
          Item("v", "object.item.videoItem",
               "<upnp:subtitleuri language=\"en\">http://h/1.srt</upnp:subtitleuri>"
               "<upnp:subtitleuri language=\"fr\">http://h/2.srt</upnp:subtitleuri>",
               "<res size=\"5000000000\" resolution=\"1920x1080\" duration=\"1:00:00\">http://h/v</res>") +
          Item("e", "object.item.epgItem") + Item("i", "object.item.imageItem.photo", "", "") +
          "<item id=\"r\" refID=\"a\" parentID=\"2\"><dc:title>R</dc:title><upnp:class>object.item.audioItem</upnp:class></item>",
      &rc);
  ASSERT_EQ(rc, 0);
  // Six entries: the container, audio, video, EPG, image and reference items, in document order.
  ASSERT_EQ(page->ulCount, 6u);
  auto* c = static_cast<DlnaDmcContainer*>(page->pstEntries[0].pvInfo);
  EXPECT_EQ(page->pstEntries[0].enMediaType, 64);
  EXPECT_EQ(c->ChildCount, 7);
  EXPECT_EQ(c->Restricted, 0);  // "true" is not a number
  auto* a = static_cast<DlnaDmcAudio*>(page->pstEntries[1].pvInfo);
  EXPECT_EQ(a->stBase.Size, 2147483647);  // audio sizes are 32-bit
  EXPECT_EQ(Text(a->Artist), "艺术家");
  EXPECT_EQ(Text(a->Album), "Alb");
  EXPECT_EQ(Text(a->Duration), "0:03:00");
  EXPECT_EQ(Text(a->stBase.ResUri), "http://h/a.mp3");  // the first res
  EXPECT_EQ(a->SampleRate, 44100);
  EXPECT_EQ(a->AudioChannel, 2);
  // dc:date is read into DateAdd.
  EXPECT_EQ(Text(a->DateAdd), "2020-01-02");
  auto* v = static_cast<DlnaDmcVideo*>(page->pstEntries[2].pvInfo);
  EXPECT_EQ(v->stBase.Size, 5000000000ll);
  EXPECT_EQ(Text(v->Resolution), "1920x1080");
  ASSERT_NE(v->pstSubtitleList, nullptr);
  ASSERT_EQ(v->pstSubtitleList->ulCount, 2u);
  // Subtitles keep document order, so index 1 is the second subtitleuri.
  EXPECT_EQ(Text(v->pstSubtitleList->pstSubtitles[1].Language), "fr");
  EXPECT_EQ(Text(v->pstSubtitleList->pstSubtitles[1].Uri), "http://h/2.srt");
  // An EPG item is an empty entry that still counts.
  EXPECT_EQ(page->pstEntries[3].enMediaType, 0);
  EXPECT_EQ(page->pstEntries[3].pvInfo, nullptr);
  // An item without res keeps its res fields empty.
  auto* i = static_cast<DlnaDmcImage*>(page->pstEntries[4].pvInfo);
  EXPECT_EQ(i->stBase.Size, 0);
  EXPECT_EQ(i->stBase.ResUri.pucBuf, nullptr);
  auto* r = static_cast<DlnaDmcAudio*>(page->pstEntries[5].pvInfo);
  // Item "r" has no res and no restricted attribute and still parses; its refID lands in
  // ReferenceId.
  EXPECT_EQ(Text(r->stBase.ReferenceId), "a");
  DlnaDmcCacheFreeMediaInfoResult(&page);

  // A class the cache does not keep, or none at all, fails the page.
  for (const std::string& bad :
       {Item("a", "object.item.audioItem") + Item("b", "object.item.audioItem.audioBook"),
        std::string("<item id=\"n\"><dc:title>N</dc:title></item>")}) {
    // One refused item makes the whole page fail, so no partial page comes back.
    EXPECT_EQ(Page(bad, &rc), nullptr);
    EXPECT_EQ(rc, 1) << bad;
  }
  DlnaCacheMediaInfoResult* empty = Page("", &rc);  // an empty page is a page
  EXPECT_EQ(rc, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->ulCount, 0u);
  DlnaDmcCacheFreeMediaInfoResult(&empty);
}

TEST(CacheParseTest, ChangeEvents) {
  // The event wraps its properties in a propertyset with the event namespace.
  auto event = [](const std::string& vars) {
    return "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">" + vars + "</e:propertyset>";
  };
  auto prop = [](const std::string& name, const std::string& value) {
    return "<e:property><" + name + ">" + value + "</" + name + "></e:property>";
  };
  struct Case {
    std::string text;
    int rc;
    int id;
    std::vector<std::string> deleted;  // "-" for a slot without objID
    uint32_t classes;
  };
  // LastDel and ChangedClass carry escaped XML that is read as a second document. An empty LastDel
  // means no deletions. An objDel without objID gives a null slot, an apostrophe in an id is kept,
  // and a truncated inner objDel fails the whole event with code 1.
  const std::vector<Case> cases = {
      {event(prop("SystemUpdateID", "12")), 0, 12, {}, 0},
      {event(prop("SystemUpdateID", "13") + prop("LastDel", "")), 0, 13, {}, 0},
      {event(prop("SystemUpdateID", "14") +
             prop("LastDel", "&lt;objDel objID=\"64$1\" updateID=\"3\"/&gt;&lt;objDel updateID=\"4\"/&gt;"
                             "&lt;objDel objID=\"a'b\"/&gt;") +
             prop("ChangedClass", "&lt;objClass class=\"object.item.audioItem\"/&gt;")),
       0, 14, {"64$1", "-", "a'b"}, 1},
      {event(prop("LastDel", "&lt;objDel objID=\"x\"")), 1, 0, {}, 0},
      {"not xml at all", 1, 0, {}, 0},
  };
  for (const Case& c : cases) {
    DlnaCacheChangeInfo info{};
    ASSERT_EQ(DlnaDmcCacheParseMeidaChange(c.text.c_str(), 0, &info), c.rc) << c.text;
    if (c.rc != 0) {
      // A failed event leaves no deletion list behind to free.
      EXPECT_EQ(info.ppcDelIds, nullptr);
      continue;
    }
    EXPECT_EQ(info.iSystemUpdateId, c.id);
    std::vector<std::string> got;
    // Null slots print as "-" so they can be compared with the expected list.
    for (uint32_t i = 0; i < info.ulDelCount; ++i) got.emplace_back(info.ppcDelIds[i] ? info.ppcDelIds[i] : "-");
    EXPECT_EQ(got, c.deleted) << c.text;
    EXPECT_EQ(info.ulClassCount, c.classes);
    // Only a successful event is freed, since a failed one holds nothing.
    DlnaDmcCacheFreeLastChange(&info);
  }
}

// While the engine stops, the pool accepts a job without queuing it; the
// change event is reported as not queued and its copy freed (the leak check
// at exit fails otherwise).
TEST(CacheQueueTest, EventQueuedWhileStoppingIsFreed) {
  ASSERT_EQ(DlnaDmcCacheInitThreadPool(), DLNA_RET_SUCCESS);
  // As the comment above the test says, the pool is now stopping and takes the job without queuing
  // it.
  TPSetPreFinish(1);
  // 8 is the byte length of "<Event/>".
  DlnaRetCode rc = DlnaDmcCacheLastChangeProcess(1, "<Event/>", 8, 0);
  TPSetPreFinish(0);
  // The call must report failure, because the event was not queued.
  EXPECT_NE(rc, DLNA_RET_SUCCESS);
  DlnaDmcCacheDestroyThreadPool();
}

}  // namespace
