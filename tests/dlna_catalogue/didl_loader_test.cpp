// Browse results into catalogue rows: the item and container rules, the
// table by class, the change mask, refresh, and hostile documents.

#include <gtest/gtest.h>

#include "Castora/DLNA/MediaData/DataRetriever.h"
#include "Castora/DLNA/RemoteMediaData/MediaXmlLoader.h"

namespace {

// Every test page starts with this XML declaration and DIDL-Lite root. Besides the default, dc,
// upnp and dlna namespaces it declares an unrelated x prefix, so the "other" item can show that an
// x:title is not read as the title.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\" "
    "xmlns:x=\"urn:other\">\n";
// Closes the root. kHead + kTail on its own is an empty but well-formed page, which later tests
// use as "a page of nothing".
const std::string kTail = "</DIDL-Lite>\n";

// Three stored items, three that are not, two containers.
const std::string kPage = kHead +
    "<container id=\"64$1\" parentID=\"64\" childCount=\"2\"><dc:title>Rock &amp; Roll</dc:title>"
    "<upnp:class>object.container.storageFolder</upnp:class></container>\n"
    "<item id=\"64$0\" parentID=\"64\" restricted=\"1\"><dc:title>歌曲 &amp; more</dc:title>"
    "<upnp:artist>Ann</upnp:artist><upnp:album>Best</upnp:album><dc:date>2019-02-03</dc:date>"
    "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
    "<res size=\"4000\" duration=\"0:03:00.000\" protocolInfo=\"http-get:*:audio/mpeg:*\">http://s/1.mp3</res>"
    "<res size=\"9\" protocolInfo=\"http-get:*:audio/L16:*\">http://s/1.wav</res>"
    "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">http://s/art.jpg</upnp:albumArtURI></item>\n"
    "<item id=\"p1\" parentID=\"64$1\"><dc:title>Beach</dc:title><upnp:class>object.item.imageItem.photo</upnp:class>"
    "<res protocolInfo=\"http-get:*:image/jpeg:*\">http://s/p1.jpg</res></item>\n"
    "<item id=\"v1\" parentID=\"64$1\"><upnp:class>object.item.videoItem</upnp:class><res>http://s/v1.mp4</res></item>\n"
    "<item id=\"ref\" refID=\"p1\" parentID=\"x\"><dc:title>Alias</dc:title>"
    "<upnp:class>object.item.imageItem.photo</upnp:class><res>http://s/alias.jpg</res></item>\n"
    "<item id=\"odd\" parentID=\"64\"><dc:title>Odd</dc:title><upnp:class>object.container</upnp:class>"
    "<res>http://s/odd</res></item>\n"
    "<item id=\"other\" parentID=\"64\"><x:title>Other prefix</x:title>"
    "<upnp:class>object.item.imageItem</upnp:class><res>http://s/other.jpg</res></item>\n"
    "<container id=\"64$2\" parentID=\"64\"><dc:title>空</dc:title></container>\n" + kTail;

// Returns a column as text so expectations can be plain strings: "(none)" when the row lacks the
// column, the string itself, or an int64 in decimal. Any other variant alternative makes std::get
// throw.
std::string Col(const SqlObject& row, const std::string& name) {
  auto it = row.columnValues().find(name);
  if (it == row.columnValues().end()) return "(none)";
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::to_string(std::get<std::int64_t>(it->second));
}

// Nine elements give seven rows. Items come first in document order, then containers, even though
// 64$1 opens the page. The refID alias gives no row, and the item classed object.container gets an
// empty table name.
TEST(DidlLoader, ItemsThenContainersByTheRules) {
  MediaXmlLoader loader(7);
  auto rows = loader.loadSqlObject(kPage);
  // One expectation per row in output order. A table of "" marks the row with no table, and
  // "(none)" marks a column the row does not have.
  struct Want { const char* table; const char* id; const char* title; const char* url; } want[] = {
      {"Audio", "64$0", "歌曲 & more", "http://s/1.mp3"},
      {"Image", "p1", "Beach", "http://s/p1.jpg"},
      {"Video", "v1", "(none)", "http://s/v1.mp4"},
      {"", "odd", "Odd", "http://s/odd"},
      {"Image", "other", "(none)", "http://s/other.jpg"},
      {"Folder", "64$1", "Rock & Roll", "(none)"},
      {"Folder", "64$2", "空", "(none)"},
  };
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].tableName(), want[i].table) << i;
    EXPECT_EQ(Col(rows[i], "item_id"), want[i].id) << i;
    EXPECT_EQ(Col(rows[i], "title"), want[i].title) << i;
    EXPECT_EQ(Col(rows[i], "url"), want[i].url) << i;
    // The device id passed to the constructor, 7, is stamped on every row, containers included.
    EXPECT_EQ(Col(rows[i], "device_id"), "7") << i;
  }
  const SqlObject& song = rows[0];
  EXPECT_EQ(Col(song, "parent_id"), "64");
  // The song has two res elements, with sizes 4000 and 9. Only the first one's size, duration and
  // URL are taken.
  EXPECT_EQ(Col(song, "size"), "4000") << "only the first res counts";
  EXPECT_EQ(Col(song, "duration"), "0:03:00.000");
  EXPECT_EQ(Col(song, "mime_type"), "JPEG_TN") << "the album art's profile replaces the protocol info";
  EXPECT_EQ(Col(song, "albumart_uri"), "http://s/art.jpg");
  EXPECT_EQ(Col(song, "artist"), "Ann");
  EXPECT_EQ(Col(song, "album"), "Best");
  EXPECT_EQ(Col(song, "date_added"), "2019-02-03");
  EXPECT_EQ(Col(song, "share_url"), "(none)");
  EXPECT_EQ(Col(rows[1], "mime_type"), "http-get:*:image/jpeg:*");
  // The page filled four tables, and event() ORs four bits: 1|2|4|8 = 15.
  EXPECT_EQ(loader.event(), 1 | 2 | 4 | 8);
}

// A phone row (device_id 0) is written directly so the refresh further down can be shown to leave
// it in place (checked at the LocalDataRetriever count).
TEST(DidlLoader, StoresOnePageAndRefreshReplacesTheServer) {
  SqlObject phone;
  phone.setTableName("Image");
  phone.setColumnValues({{"url", "file:/a.jpg"}, {"device_id", std::int64_t{0}}, {"parent_id", "p"}});
  DataPersistencer().insertSqlObject(phone);

  // load() answers the same mask that event() reported for this page, 15.
  EXPECT_EQ(MediaXmlLoader(7).load(kPage), 15);
  RemoteDataRetriever server(7);
  EXPECT_EQ(server.getAudioCount(), 1);
  // Two images, p1 and "other". The alias is not stored even though its class is a photo.
  EXPECT_EQ(server.getImageCount(), 2);
  EXPECT_EQ(server.getVideoCount(), 1);
  EXPECT_EQ(server.getFolderCountByFolderId("64"), 2);
  EXPECT_EQ(server.getImageChildrenByFolderId("64$1").at(0)->name(), "Beach");
  EXPECT_EQ(server.getFolderInfoByItemId("64$1")->name(), "Rock & Roll");

  // The same item again keeps its first values; a page of nothing stored answers 0.
  std::string again = kHead +
      "<item id=\"p1\" parentID=\"64$1\"><dc:title>Changed</dc:title><upnp:class>object.item.imageItem</upnp:class>"
      "<res>http://s/p1.jpg</res></item>" + kTail;
  // An image-only page answers 1, both here and in the 5000-item page.
  EXPECT_EQ(MediaXmlLoader(7).load(again), 1);
  EXPECT_EQ(server.getImageInfoByURL("http://s/p1.jpg")->name(), "Beach");
  EXPECT_EQ(MediaXmlLoader(7).load(kHead + kTail), 0);

  // A refresh with an empty page clears only this server.
  EXPECT_EQ(MediaXmlLoader(7).load(kHead + kTail, true), 0xFFFF);
  EXPECT_EQ(server.getImageCount() + server.getAudioCount() + server.getVideoCount(), 0);
  EXPECT_EQ(server.getFolderCountByFolderId("64"), 0);
  EXPECT_EQ(LocalDataRetriever().getImageCount(), 1);
  EXPECT_EQ(MediaXmlLoader(7).load("not xml", true), 0xFFFF);
}

std::string Items(int n) {
  std::string s = kHead;
  for (int i = 0; i < n; ++i) {
    std::string id = std::to_string(i);
    s += "<item id=\"" + id + "\" parentID=\"0\"><dc:title>t" + id +
         "</dc:title><upnp:class>object.item.imageItem</upnp:class><res>http://s/" + id + "</res></item>";
  }
  return s + kTail;
}

TEST(DidlLoader, HostileDocumentsAreRefusedOrReadSafely) {
  // Device 3 starts with two stored images. Each hostile case then checks the count is still 2, so
  // a refused page neither adds nor removes rows.
  MediaXmlLoader(3).load(Items(2));
  // Nested entities: a is 10 characters and each of b..j references the one before 10 times. So b
  // is 100 characters and &j; would expand to 10^10.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    laughs += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) laughs += "&" + prev + ";";
    laughs += "\">";
  }
  laughs += "]>" + kHead.substr(kHead.find("<DIDL")) +
            "<item id=\"z\" parentID=\"0\"><dc:title>&j;</dc:title><upnp:class>object.item.imageItem</upnp:class>"
            "<res>http://s/z</res></item>" + kTail;
  // The title uses an entity declared with SYSTEM. The case expects the page to give no rows, so
  // the entity is neither resolved nor read.
  std::string external = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
                         kHead.substr(kHead.find("<DIDL")) +
                         "<item id=\"e\" parentID=\"0\"><dc:title>&e;</dc:title>"
                         "<upnp:class>object.item.imageItem</upnp:class><res>http://s/e</res></item>" + kTail;
  std::string one = Items(1);
  // Items(1) with its own declaration cut off and replaced by one whose DOCTYPE names an external
  // DTD.
  std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE DIDL-Lite SYSTEM \"http://192.0.2.1/d.dtd\">" +
                    one.substr(one.find("<DIDL"));
  // Control case: the same cut page without a DOCTYPE still yields its one row. The dtd case
  // therefore fails because of the DOCTYPE, not because of the cut.
  ASSERT_EQ(MediaXmlLoader(3).loadSqlObject(one.substr(one.find("<DIDL"))).size(), 1u) << "the page without DOCTYPE is read";
  // The comment alone is exactly kMaxDocumentBytes long, so head, tail and markers push the
  // document over the cap.
  std::string huge = kHead + "<!--" + std::string(MediaXmlLoader::kMaxDocumentBytes, 'x') + "-->" + kTail;
  std::string deep = kHead;
  // 100000 open item elements that are never closed, and the root is never closed either.
  for (int i = 0; i < 100000; ++i) deep += "<item>";
  struct Case { const char* what; std::string xml; } cases[] = {
      {"entity bomb", laughs}, {"external entity", external}, {"external DTD", dtd},
      {"above the size cap", huge}, {"unterminated nesting", deep}, {"not XML", "\x01\x02<<>>"},
      {"empty", ""}, {"truncated", Items(3).substr(0, 400)},
  };
  // Both entry points are tried on each case: loadSqlObject gives no rows and load answers 0.
  for (const auto& c : cases) {
    MediaXmlLoader loader(3);
    EXPECT_TRUE(loader.loadSqlObject(c.xml).empty()) << c.what;
    EXPECT_EQ(loader.load(c.xml), 0) << c.what;
    EXPECT_EQ(RemoteDataRetriever(3).getImageCount(), 2) << c.what;
  }

  // Missing attributes and elements leave columns empty, nothing more.
  std::string bare = kHead + "<item><upnp:class>object.item.audioItem</upnp:class></item><container/>" + kTail;
  // An item with no id, parent or res, and an empty container. Both still become rows.
  auto rows = MediaXmlLoader(3).loadSqlObject(bare);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].columnValues().size(), 2u) << "class and device only";
  EXPECT_EQ(rows[1].tableName(), "Folder");
}

// Pages of 100,000 items are measured in the benchmarks.
TEST(DidlLoader, ManyItemsInOnePage) {
  // All 5000 items arrive in one page and are stored whole, answering the image-only mask 1.
  EXPECT_EQ(MediaXmlLoader(4).load(Items(5000)), 1);
  EXPECT_EQ(RemoteDataRetriever(4).getImageCount(), 5000);
}

TEST(DidlLoader, MetadataValueByElementName) {
  std::string meta = kHead + "<item id=\"1\"><dc:title>x</dc:title></item>" + kTail;
  // Element names match without regard to case ("ITEM" finds item) and the item's title comes
  // back. A missing element, or a document that does not parse, gives nullopt.
  EXPECT_EQ(MediaXmlLoader::loalMetaDataXML(meta, "ITEM"), std::optional<std::string>("x"));
  EXPECT_EQ(MediaXmlLoader::loalMetaDataXML(meta, "container"), std::nullopt);
  EXPECT_EQ(MediaXmlLoader::loalMetaDataXML("<", "item"), std::nullopt);
}

}  // namespace
