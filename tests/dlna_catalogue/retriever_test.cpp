// Reads of the catalogue for one device: filters, orders, limits, lookups,
// searches, counts by day and the mapping of rows into records.

#include <gtest/gtest.h>

#include <ctime>

#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/DLNA/MediaData/DataRetriever.h"

namespace {

using RetrieverCols = std::map<std::string, SqlValue>;

// Inserts one row into the named table through a fresh persister; device_id is always set from the
// argument, replacing any device_id already in cols.
void RetrieverPut(const std::string& table, int device, RetrieverCols cols) {
  SqlObject o;
  o.setTableName(table);
  cols["device_id"] = static_cast<std::int64_t>(device);
  o.setColumnValues(std::move(cols));
  DataPersistencer().insertSqlObject(o);
}

// Collects name() of each element in order, so any list of record pointers can be compared as a
// plain vector of titles.
template <typename List>
std::vector<std::string> Titles(const List& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i->name());
  return out;
}

// Subtracts daysAgo times 86400 seconds from now and formats that instant's UTC date as
// YYYY-MM-DD; the 16-byte buffer holds the 10 characters and the terminator.
std::string Day(int daysAgo) {
  std::time_t t = std::time(nullptr) - daysAgo * 86400;
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", std::gmtime(&t));
  return buf;
}

// A phone (0) and a media server (7), each with a folder holding a few items.
void Library() {
  // The phone's album hangs under root and the server's under 0, so only the phone counts a
  // subfolder of root.
  RetrieverPut("Folder", 0, {{"item_id", "album"}, {"title", "Album"}, {"parent_id", "root"}});
  RetrieverPut("Folder", 7, {{"item_id", "album"}, {"title", "Server album"}, {"parent_id", "0"}});
  // p1 and p2 carry dates and p3 none, which gives the order p2, p1, p3 expected later; p2's
  // double quotes and p3's apostrophe feed the lookup test.
  RetrieverPut("Image", 0, {{"item_id", "p1"}, {"url", "file:/a.jpg"}, {"title", "beach"}, {"parent_id", "album"},
                   {"date_added", "2020-05-01"}, {"albumart_uri", "thumb"}, {"mime_type", "image/jpeg"}});
  RetrieverPut("Image", 0, {{"item_id", "p2"}, {"url", "file:/b.jpg"}, {"title", "say \"cheese\""}, {"parent_id", "album"},
                   {"date_added", "2021-01-01"}});
  RetrieverPut("Image", 0, {{"item_id", "p3"}, {"url", "file:/c.jpg"}, {"title", "it's"}, {"parent_id", "album"}});
  RetrieverPut("Image", 7, {{"item_id", "s1"}, {"url", "http://s/1.jpg"}, {"title", "beach too"}, {"parent_id", "album"},
                   {"albumart_uri", "http://s/t.jpg"}});
  // The only audio row: the underscore in Song_1 serves the wildcard search, and its full set of
  // columns serves the row-to-record mapping checks.
  RetrieverPut("Audio", 7, {{"item_id", "a1"}, {"url", "http://s/1.mp3"}, {"title", "Song_1"}, {"parent_id", "album"},
                   {"size", std::int64_t{1234}}, {"duration", "0:03:00.000"}, {"artist", "Ann"},
                   {"album", "Best"}, {"mime_type", "http-get:*:audio/mpeg:*"},
                   {"upnp_class", "object.item.audioItem.musicTrack"}, {"date_added", "2019-02-03T10:00:00"}});
  // The only video, on the phone; it is used by the child counts and the title searches.
  RetrieverPut("Video", 0, {{"item_id", "v1"}, {"url", "file:/v.mp4"}, {"title", "Beach clip"}, {"parent_id", "album"}});
}

TEST(Retriever, ListsCountsAndChildrenOfOneDevice) {
  Library();
  LocalDataRetriever phone;
  RemoteDataRetriever server(7), nobody(9);

  // Newest first, undated rows last.
  EXPECT_EQ(Titles(phone.getImagesInfo()), (std::vector<std::string>{"say \"cheese\"", "beach", "it's"}));
  // Children of album give the same three images in the same newest-first order as the whole list.
  EXPECT_EQ(Titles(phone.getImageChildrenByFolderId("album")), Titles(phone.getImagesInfo()));
  EXPECT_EQ(phone.getFirstImagebyFolderId("album")->name(), "say \"cheese\"");
  EXPECT_EQ(Titles(server.getImagesInfo()), (std::vector<std::string>{"beach too"}));

  // Each count carries a label, so a failure names itself; the server has 0 subfolders of root
  // because its album's parent is 0.
  struct Count { const char* what; int got, want; } counts[] = {
      {"phone images", phone.getImageCount(), 3},         {"phone audio", phone.getAudioCount(), 0},
      {"phone video", phone.getVideoCount(), 1},          {"server audio", server.getAudioCount(), 1},
      {"phone subfolders", phone.getFolderCountByFolderId("root"), 1},
      {"server subfolders", server.getFolderCountByFolderId("root"), 0},
      {"image children", phone.getImageChildrenCountByFolderId("album"), 3},
      {"audio children", server.getAudioChildrenCountByFolderId("album"), 1},
      {"video children", phone.getVideoChildrenCountByFolderId("album"), 1},
      {"nobody's images", nobody.getImageCount(), 0},
  };
  for (const auto& c : counts) EXPECT_EQ(c.got, c.want) << c.what;

  // Device 9 has no rows, so lists are empty and single lookups return nullptr rather than another
  // device's match.
  EXPECT_TRUE(nobody.getImagesInfo().empty());
  EXPECT_TRUE(nobody.getPreferentialChildrenInfoByFolderId("album").empty());
  EXPECT_EQ(nobody.getImageInfoByURL("file:/a.jpg"), nullptr);
  EXPECT_EQ(nobody.getFolderInfoByItemId("album"), nullptr);
}

TEST(Retriever, LookupsMatchStoredTextsExactly) {
  Library();
  LocalDataRetriever phone;
  RemoteDataRetriever server(7);
  // Quotes of either kind are stored and matched as they are.
  EXPECT_EQ(phone.getImagesInfoByItemId("p2")->name(), "say \"cheese\"");
  // A quoted fragment of p2's title still finds at least one image.
  ASSERT_NE(phone.getImageByTitle("\"cheese\"").size(), 0u);
  ASSERT_EQ(phone.getImageByTitle("it's").size(), 1u);
  // This text of quotes and an or-clause matches no stored title and yields nothing.
  EXPECT_EQ(phone.getImageByTitle("\" or 1=1 or \"").size(), 0u);

  EXPECT_EQ(phone.getImageInfoByURL("file:/a.jpg")->_id(), "p1");
  EXPECT_EQ(server.getAudioInfoByURL("http://s/1.mp3")->_id(), "a1");
  EXPECT_EQ(phone.getVideoInfoByURL("file:/v.mp4")->_id(), "v1");
  EXPECT_EQ(server.getAudioInfoByItemId("a1")->url(), "http://s/1.mp3");
  EXPECT_EQ(phone.getVideoInfoByItemId("v1")->url(), "file:/v.mp4");
  // Both devices have a folder with item id album, and each retriever gets its own device's title.
  EXPECT_EQ(server.getFolderInfoByItemId("album")->name(), "Server album");
  EXPECT_EQ(phone.getFolderInfoByItemId("album")->name(), "Album");
  // The folder lookup by id alone ignores the device.
  auto any = RemoteDataRetriever(9).getFolderByID("album");
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->_id(), "album");
}

TEST(Retriever, RowsMapIntoRecords) {
  Library();
  // at(0) is device 7's only audio row, Song_1.
  auto song = RemoteDataRetriever(7).getAudioInfo().at(0);
  EXPECT_EQ(song->deviceId(), 7);
  // isLocal is false for device 7 and true for the phone image checked below.
  EXPECT_FALSE(song->isLocal());
  EXPECT_EQ(song->parentld(), "album");
  EXPECT_EQ(song->title(), "Song_1");
  EXPECT_EQ(song->size(), 1234);
  EXPECT_EQ(song->mimeType(), "http-get:*:audio/mpeg:*");
  EXPECT_EQ(song->upnpClass(), "object.item.audioItem.musicTrack");
  EXPECT_EQ(song->duration(), "0:03:00.000");
  EXPECT_EQ(song->artist(), "Ann");
  EXPECT_EQ(song->album(), "Best");
  EXPECT_EQ(song->createDate(), std::optional<std::int64_t>(1549152000));  // 2019-02-03 UTC
  // No modify date was stored, so modifyDate is empty.
  EXPECT_EQ(song->modifyDate(), std::nullopt);

  auto local = LocalDataRetriever().getImageInfoByURL("file:/a.jpg");
  EXPECT_TRUE(local->isLocal());
  // p1 was stored with albumart_uri thumb, yet the phone image reports an empty one; the server
  // image checked next keeps its stored URI.
  EXPECT_EQ(local->albumartUri(), "") << "a phone image has no album-art URL";
  EXPECT_EQ(local->mimeType(), "image/jpeg");
  // p1 has a date_added, but the image record still has no createDate.
  EXPECT_EQ(local->createDate(), std::nullopt) << "images carry no dates";
  EXPECT_EQ(RemoteDataRetriever(7).getImagesInfo().at(0)->albumartUri(), "http://s/t.jpg");

  // The first valid case is one day, 86400 seconds; the second gives the start of its day, so the
  // clock time is dropped, as it is for Song_1 above. An impossible day or month, a one-digit
  // month, trailing text, empty text and absent text all give nullopt.
  struct Case { std::optional<std::string> text; std::optional<std::int64_t> want; } dates[] = {
      {"1970-01-02", 86400}, {"2000-02-29T23:59:59", 951782400}, {"2001-02-29", std::nullopt},
      {"2001-13-01", std::nullopt}, {"2001-1-01", std::nullopt}, {"2001-01-01x", std::nullopt},
      {"", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : dates) EXPECT_EQ(MediaMapping::getNSDateFromString(c.text), c.want) << c.text.value_or("(none)");
}

TEST(Retriever, TitleSearchesKeepWildcardsAndScopes) {
  Library();
  RemoteDataRetriever server(7);
  // Search ignores case, and % in the text acts as a wildcard: S%1 matches Song_1.
  EXPECT_EQ(Titles(server.getAudioByTitle("song_")), (std::vector<std::string>{"Song_1"}));
  EXPECT_EQ(Titles(server.getAudioByTitle("S%1")), (std::vector<std::string>{"Song_1"}));
  EXPECT_EQ(Titles(LocalDataRetriever().getVideoByTitle("BEACH")), (std::vector<std::string>{"Beach clip"}));

  // Images, audio, video; the retriever's own device does not matter.
  auto all = Titles(server.getAllMediaByTitle("e"));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back(), "Beach clip");
  // s matches say, it's and Song_1 but no video, so the audio row comes last.
  EXPECT_EQ(Titles(server.getAllMediaByTitle("s")).back(), "Song_1");
  // The local and remote searches split by device: phone rows only, then server rows only.
  EXPECT_EQ(Titles(server.getLocalMediaByTitle("beach")), (std::vector<std::string>{"beach", "Beach clip"}));
  EXPECT_EQ(Titles(server.getRemoteMediaByTitle("beach")), (std::vector<std::string>{"beach too"}));
  // Previews list audio, then images, then video.
  EXPECT_EQ(Titles(server.getPreferentialMediaInfoBytitle("1")).front(), "Song_1");
  // An empty title matches every remote row, audio before image, and the folder is not listed.
  EXPECT_EQ(Titles(server.getPreferentialRemoteMediaInfoBytitle("")), (std::vector<std::string>{"Song_1", "beach too"}));
  EXPECT_EQ(Titles(LocalDataRetriever().getPreferentialLocalMediaInfoBytitle("a")).back(), "Beach clip");
}

TEST(Retriever, PreviewsAreShortAndFoldersComeFirstByTitle) {
  // Thirty rows of each kind on device 3 under folder top. Folder titles run backwards from F129
  // to F100, so title order differs from insertion order; image i gets seconds 10+i, so I129 is
  // the newest.
  for (int i = 0; i < 30; ++i) {
    std::string n = std::to_string(100 + i);
    RetrieverPut("Folder", 3, {{"item_id", "f" + n}, {"title", "F" + std::to_string(129 - i)}, {"parent_id", "top"}});
    RetrieverPut("Image", 3, {{"item_id", "i" + n}, {"url", "u" + n}, {"title", "I" + n}, {"parent_id", "top"},
                     {"date_added", "2020-01-01T00:00:" + std::to_string(10 + i)}});
    RetrieverPut("Audio", 3, {{"item_id", "a" + n}, {"url", "u" + n}, {"title", "A" + n}, {"parent_id", "top"}});
    RetrieverPut("Video", 3, {{"item_id", "v" + n}, {"url", "u" + n}, {"title", "V" + n}, {"parent_id", "top"}});
  }
  // Sixty more audio rows, outside top and without item_id, raise device 3's audio to 90 without
  // touching the folder preview.
  for (int i = 0; i < 60; ++i) RetrieverPut("Audio", 3, {{"url", "x" + std::to_string(i)}, {"title", "X"}});
  RemoteDataRetriever r(3);
  auto preview = r.getPreferentialChildrenInfoByFolderId("top");
  // The preview keeps 15 folders, 15 audio, 20 images and 15 videos in that order, at indices
  // 0-14, 15-29, 30-49 and 50-64.
  ASSERT_EQ(preview.size(), 15u + 15u + 20u + 15u);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(preview[i]->getType(), DLNAMediaTypeFolder);
    EXPECT_EQ(preview[i]->name(), "F" + std::to_string(100 + i));
  }
  EXPECT_EQ(preview[15]->getType(), DLNAMediaTypeAudio);
  EXPECT_EQ(preview[30]->getType(), DLNAMediaTypeImage);
  EXPECT_EQ(preview[30]->name(), "I129") << "newest image first";
  EXPECT_EQ(preview[50]->getType(), DLNAMediaTypeVideo);

  // The preferential audio list stops at 50 of 90 rows; images and videos have only 30 each, and
  // getAudioInfo returns all 90.
  EXPECT_EQ(r.getPreferentialAudioInfo().size(), 50u);
  EXPECT_EQ(r.getPreferentialImagesInfo().size(), 30u);
  EXPECT_EQ(r.getPreferentialVideoInfo().size(), 30u);
  EXPECT_EQ(r.getAudioInfo().size(), 90u);
  // Folder children count all 30 subfolders, with no preview limit.
  EXPECT_EQ(r.getFolderChildrenByFolderId("top").size(), 30u);
}

TEST(Retriever, CountsByDay) {
  // One row per table for each age: two today, and one each at one, two and thirty days ago. The
  // rand suffix keeps today's two rows apart in url and title.
  for (int ago : {0, 0, 1, 2, 30}) {
    std::string n = std::to_string(ago) + "-" + std::to_string(std::rand());
    for (const char* table : {"Image", "Audio", "Video"}) {
      RetrieverPut(table, 0, {{"url", n}, {"title", n}, {"parent_id", "p"}, {"date_added", Day(ago) + "T12:00:00"}});
    }
  }
  // A date SQLite cannot read is in no bucket.
  RetrieverPut("Audio", 0, {{"url", "odd"}, {"date_added", "2019-01-01 10:00:00 +0800"}});
  LocalDataRetriever r;
  // Expected counts for every table: bucket -1 counts nothing, 0 finds today's two rows and 1 the
  // single row of yesterday, while buckets 2 and 7 each count two. The audio row with the offset
  // date must stay out of every bucket for audio to match images and video.
  struct Case { int bucket, want; } cases[] = {{-1, 0}, {0, 2}, {1, 1}, {2, 2}, {7, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(r.getImageCountByDate(c.bucket), c.want) << c.bucket;
    EXPECT_EQ(r.getAudioCountByDate(c.bucket), c.want) << c.bucket;
    EXPECT_EQ(r.getVideoCountByDate(c.bucket), c.want) << c.bucket;
  }
}

}  // namespace
