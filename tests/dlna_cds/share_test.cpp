// Shared files into the content database and out again: adds with their
// lyric and subtitle files, the folder scan's depth, concurrent adds, the
// chain lookup, folder removal with LastDel, and over-long paths.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "../dlna_db/db_fixture.h"
#include "dlna/common/dlna_host_files.h"
#include "dlna/db/dlnadbwrapper/dlna_db_share.h"
#include "dlna/dms/dlnadms/dlna_dms_share.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_content.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_mime_default.h"

namespace fs = std::filesystem;

namespace {
// The host's title: the base name without its extension (as dlnactl answers).
DlnaStringS* Title(const char* path) {
  // stem() drops the folders and only the last extension, so "/t/m/Song.mp3" gives "Song" and
  // "/t/a.b.jpg" gives "a.b".
  std::string name = fs::path(path).stem().string();
  // One block holds the record and, right behind it, its text; for "Song" that is
  // sizeof(DlnaStringS) plus 4 bytes of name plus 1 for the NUL.
  auto* rec = static_cast<DlnaStringS*>(std::malloc(sizeof(DlnaStringS) + name.size() + 1));
  // rec + 1 advances by one whole DlnaStringS, so the text starts at the first byte after the
  // record.
  auto* text = reinterpret_cast<unsigned char*>(rec + 1);
  // Copying size() + 1 bytes keeps the NUL, while the stored length counts only the name: 5 bytes
  // copied for "Song", length 4.
  std::memcpy(text, name.c_str(), name.size() + 1);
  *rec = DlnaStringS{text, static_cast<unsigned int>(name.size())};
  return rec;
}

// Each test gets a fresh database from DbTest, the default MIME table, Title as the host's title
// callback, and a tree_ folder in which File creates the media.
class ShareTest : public DbTest {
 public:
  void SetUp() override {
    DbTest::SetUp();
    // The default MIME rows must be in place before any add; ExtensionsOfPathsAndLibraryUrls also
    // reads the MOV row through them.
    ASSERT_EQ(DlnaApiSetDmsMimeTypeList(gstDlnaDmsMimeTypeListDefault, DLNA_DMS_DEFAULT_MIME_ROWS), 0);
    gstDlnaHostFiles.pFnGetDlnaIosFileTitle = Title;
    // The tests that change the pause and batch settings depend on this delay starting at zero;
    // TearDown puts it, the limit and the interval back.
    g_ulShareHugeListDelay = 0;
    tree_ = dir_ + "/tree";
  }
  void TearDown() override {
    // Clearing the callback keeps later fixtures from calling Title or TitleOrNone.
    gstDlnaHostFiles.pFnGetDlnaIosFileTitle = nullptr;
    g_ulShareHugeListDelay = 0;
    // Fifty and one hundred are what the batch tests start from when they do not set their own
    // values.
    g_ulShareLimitAtATime = 50;
    g_ulShareBatchMillis = 100;
    DlnaDmsFreeMimeTypeList();
    DbTest::TearDown();
  }
  // Creates any missing parent folders, writes body (an existing file is truncated), and returns
  // the absolute path that the add calls take.
  std::string File(const std::string& rel, const std::string& body = "data") {
    fs::path p = fs::path(tree_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << body;
    return p.string();
  }
  // Looks for items whose ReferenceId is -1, so each file is found once even where other
  // containers hold reference rows to it.
  std::string Id(const std::string& title) {
    return Q1("SELECT ObjectId FROM DLNAObjectBasePropertiesTable WHERE Title = '" + title +
              "' AND Class LIKE 'object.item%' AND ObjectId IN (SELECT ObjectId FROM DLNAObjectTable "
              "WHERE ReferenceId = -1)");
  }
  // Because this is a set, two items with the same title count once; a check on its size cannot
  // catch duplicate adds.
  std::set<std::string> ItemTitles() {
    std::set<std::string> out;
    for (auto& r : Q("SELECT b.Title FROM DLNAObjectBasePropertiesTable b JOIN DLNAObjectTable o USING (ObjectId) "
                     "WHERE b.Class LIKE 'object.item%' AND o.ReferenceId = -1"))
      out.insert(r[0]);
    return out;
  }
  // Root of every file the tests create, set to dir_ + "/tree" in SetUp.
  std::string tree_;
};

TEST_F(ShareTest, FilesCarryTheirSideFiles) {
  // The photo name has a space and an upper-case extension, and both must survive into its title.
  std::string song = File("m/Song.mp3"), video = File("v/Film.mp4"), photo = File("p/Pic 1.JPG");
  // A side file shares the song's stem and sits in its folder; it becomes part of the song, not an
  // item of its own.
  File("m/Song.lrc");
  // Subtitles carry a language suffix after the film's stem; both suffixes must be found.
  File("v/Film_zh_CN.srt");
  File("v/Film_en_US.srt");
  uint32_t id = 0;
  // On success the new object id is written to id, and the queries that follow read it.
  ASSERT_EQ(DlnaDmsAddItemToDB(song.c_str(), "Song.mp3", 4, &id), 0);
  EXPECT_EQ(Q1("SELECT Title FROM DLNAObjectBasePropertiesTable WHERE ObjectId = " + std::to_string(id)), "Song");
  // The lyric is stored as the absolute path of the .lrc in ExtendValue3 of the song's extend row.
  EXPECT_EQ(Q1("SELECT ExtendValue3 FROM DLNAMediaExtendInfoTable WHERE ObjectId = " + std::to_string(id)),
            tree_ + "/m/Song.lrc");
  ASSERT_EQ(DlnaDmsAddItemToDB(video.c_str(), "Film.mp4", 4, &id), 0);
  // Each subtitle gets its own extend row, read back in the order of their Id.
  Rows subs = Q("SELECT ExtendValue1 FROM DLNAMediaExtendInfoTable WHERE ObjectId = " + std::to_string(id) +
                " ORDER BY Id");
  ASSERT_EQ(subs.size(), 2u);
  ASSERT_EQ(DlnaDmsAddItemToDB(photo.c_str(), "Pic 1.JPG", 4, &id), 0);
  // Unlike the song and the film, the photo keeps its extension in its title.
  EXPECT_EQ(Q1("SELECT Title FROM DLNAObjectBasePropertiesTable WHERE ObjectId = " + std::to_string(id)), "Pic 1.JPG");
  // Neither a side file nor an unknown extension becomes an item.
  EXPECT_EQ(ItemTitles(), (std::set<std::string>{"Song", "Film", "Pic 1.JPG"}));
  // The chain mirrors the absolute path below File_System.
  uint32_t folder = 0;
  // A return of 0 means the folder chain exists, and folder receives the id of its last folder.
  ASSERT_EQ(DlnaDmsCheckDirExist((tree_ + "/m").c_str(), &folder), 0);
  // The song hangs directly under the folder that mirrors its directory.
  EXPECT_EQ(Q1("SELECT ParentId FROM DLNAObjectTable WHERE ObjectId = " + Id("Song")), std::to_string(folder));
}

TEST_F(ShareTest, ExtensionsOfPathsAndLibraryUrls) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {{"assets-library://asset/asset.JPG?id=1&ext=JPG", "JPG"},
               {"/a/b.jpg", "jpg"},
               {"/a.b/noext", nullptr},
               {"/a/.hidden", nullptr},
               {"/a/trailing.", nullptr}};
  // The library URL takes its extension from the ext= parameter; a dot in a folder name, a leading
  // dot and a trailing dot each give no extension.
  for (const Case& c : cases) {
    const char* e = DlnaGetExtension(c.name);
    if (c.ext == nullptr) EXPECT_EQ(e, nullptr) << c.name;
    else EXPECT_STREQ(e, c.ext) << c.name;
  }
  // The upper-case name still finds the QuickTime row of the default MIME table.
  ASSERT_NE(DlnaCheckMimeTypeInDms("MOV"), nullptr);
  EXPECT_STREQ(DlnaCheckMimeTypeInDms("MOV")->pcProtocolInfo, "http-get:*:video/quicktime:DLNA.ORG_OP=01");
}

TEST_F(ShareTest, ScanStopsTenLevelsBelowTheShareAndSkipsHiddenNames) {
  std::string level;
  // Level n lies n folders below tree_; for n = 2, level is "/l1/l2" and the file is
  // "l1/l2/d2.jpg".
  for (int n = 1; n <= 12; ++n) {
    level += "/l" + std::to_string(n);
    // substr(1) drops the leading slash so the path stays relative to tree_.
    File(level.substr(1) + "/d" + std::to_string(n) + ".jpg");
  }
  File(".hidden/x.jpg");
  File("notes.txt");
  // The share path ends in a slash; the scan must treat it like the same path without one.
  ASSERT_EQ(DlnaDBDmsHandleAddFiles((tree_ + "/").c_str(), nullptr, nullptr, 0), 0);
  std::set<std::string> want;
  // Only d1 to d10 are expected: d11 and d12 lie deeper than ten levels, .hidden/x.jpg has a
  // hidden folder, and notes.txt has no media class.
  for (int n = 1; n <= 10; ++n) want.insert("d" + std::to_string(n) + ".jpg");
  EXPECT_EQ(ItemTitles(), want);
  // A file without a media class gets its folder chain and nothing else.
  uint32_t id = 0;
  // The share folder itself still gets a chain, though the only file at its top produced no item.
  EXPECT_EQ(DlnaDmsCheckDirExist(tree_.c_str(), &id), 0);
}

TEST_F(ShareTest, ConcurrentAddsKeepTheirOwnLyrics) {
  constexpr int kSongs = 12;
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < kSongs; ++i) {
      // Both folders use the same file names, so a lyric taken from the wrong folder would differ
      // only in its t0/t1 part.
      File("t" + std::to_string(t) + "/s" + std::to_string(i) + ".mp3");
      File("t" + std::to_string(t) + "/s" + std::to_string(i) + ".lrc");
    }
  auto add = [&](int t) {
    for (int i = 0; i < kSongs; ++i) {
      std::string name = "s" + std::to_string(i) + ".mp3";
      std::string path = tree_ + "/t" + std::to_string(t) + "/" + name;
      // A null id pointer is accepted when the caller does not need the new id.
      EXPECT_EQ(DlnaDmsAddItemToDB(path.c_str(), name.c_str(), 4, nullptr), 0);
    }
  };
  // The two threads add songs with identical names at the same time, each in its own folder.
  std::thread a(add, 0), b(add, 1);
  a.join();
  b.join();
  Rows rows = Q("SELECT u.MusicURI, e.ExtendValue3 FROM DLNAMediaExtendInfoTable e JOIN DLNARerezoDuzAudioItemTable u "
                "USING (ObjectId)");
  // One extend row per song: 2 × 12 = 24.
  ASSERT_EQ(rows.size(), 2u * kSongs);
  // replace_extension turns ".../t1/s3.mp3" into ".../t1/s3.lrc"; equality proves each song kept
  // the lyric from its own folder.
  for (auto& r : rows) EXPECT_EQ(fs::path(r[0]).replace_extension(".lrc").string(), r[1]);
}

TEST_F(ShareTest, RemovingAFolderFillsLastDelAndClimbsEmptiedFolders) {
  File("x/a/one.mp3");
  File("x/a/deeper/two.jpg");
  File("x/b/three.mp3");
  gbSharedDirInvk = 1;
  ASSERT_EQ(DlnaDBDmsHandleAddFiles(tree_.c_str(), nullptr, nullptr, 0), 0);
  std::string one = Id("one"), two = Id("two.jpg");
  ASSERT_NE(one, "<none>");
  // Emptying the list first leaves only the ids that this removal reports.
  pgstDlnaDmsHdl->pstDelIdList.clear();
  pgstDlnaDmsHdl->uiDelIdCnt = 0;

  std::string a = tree_ + "/x/a";
  // A single entry naming the folder by absolute path with no file list; it differs from the
  // file-list removal below in its second field.
  DlnaDmsShareDir del{0, 1, a.data(), static_cast<uint32_t>(a.size()), nullptr, 0};
  ASSERT_EQ(DlnaDmsUpdateSharedFilesToDB(&del, 1), 0);
  std::set<std::string> deleted;
  for (uint32_t i = 0; i < pgstDlnaDmsHdl->uiDelIdCnt; ++i)
    deleted.insert(std::to_string(pgstDlnaDmsHdl->pstDelIdList[i].objID));
  // two.jpg lies in x/a/deeper, so its presence shows that the removal reaches nested folders too.
  EXPECT_TRUE(deleted.count(one) && deleted.count(two)) << deleted.size();
  EXPECT_EQ(ItemTitles(), (std::set<std::string>{"three"}));
  uint32_t id = 0;
  // The removed folder's chain is gone, so the lookup no longer succeeds.
  EXPECT_NE(DlnaDmsCheckDirExist(a.c_str(), &id), 0);
  // x survives because it still holds b.
  ASSERT_EQ(DlnaDmsCheckDirExist((tree_ + "/x").c_str(), &id), 0);

  // The last folder below the chain takes its emptied ancestors along; File_System stays.
  std::string b = tree_ + "/x/b";
  DlnaDmsShareDir delB{0, 1, b.data(), static_cast<uint32_t>(b.size()), nullptr, 0};
  ASSERT_EQ(DlnaDmsUpdateSharedFilesToDB(&delB, 1), 0);
  EXPECT_TRUE(ItemTitles().empty());
  // Object 7 is File_System in the default tree; the removal of b emptied x, and x went as well.
  EXPECT_EQ(Q1("SELECT COUNT(*) FROM DLNAObjectTable WHERE ParentId = 7"), "0");
  EXPECT_EQ(Q1("SELECT COUNT(*) FROM DLNAObjectTable WHERE ObjectId = 7"), "1");
  // A folder that is not shared is skipped.
  EXPECT_EQ(DlnaDmsUpdateSharedFilesToDB(&delB, 1), 0);
}

TEST_F(ShareTest, FileListDeleteFindsTitlesWithQuotesAndAmpersands) {
  File("q/it's & more.mp3");
  File("q/pic's.jpg");
  ASSERT_EQ(DlnaDBDmsHandleAddFiles(tree_.c_str(), nullptr, nullptr, 0), 0);
  std::string q = tree_ + "/q";
  DlnaStringS names[] = {{reinterpret_cast<unsigned char*>(const_cast<char*>("it's & more.mp3")), 15},
                         {reinterpret_cast<unsigned char*>(const_cast<char*>("pic's.jpg")), 9}};
  // The lengths are the byte counts without the NUL: "it's & more.mp3" has 15 and "pic's.jpg" has
  // 9.
  DlnaDmsShareDir del{0, 0, q.data(), static_cast<uint32_t>(q.size()), names, 2};
  ASSERT_EQ(DlnaDmsUpdateSharedFilesToDB(&del, 1), 0);
  // Both titles, with their quote and ampersand, were matched and deleted.
  EXPECT_TRUE(ItemTitles().empty());
}

TEST_F(ShareTest, OverLongPathsAreRefused) {
  // One slash plus 1022 characters makes a 1023-character folder; adding "/a.jpg" takes the path
  // past what is accepted.
  std::string dir = "/" + std::string(1022, 'd');
  EXPECT_EQ(DlnaDBDmsHandleAddFiles(dir.c_str(), "a.jpg", nullptr, 0), 1);
  std::string longDir = "/" + std::string(1000, 'd');
  // 1001 characters of folder, a slash and a 34-character name make 1036.
  EXPECT_EQ(DlnaDBDmsHandleAddFiles(longDir.c_str(), (std::string(30, 'n') + ".jpg").c_str(), nullptr, 0), 1);
  std::string file = dir + "/a.jpg";
  EXPECT_EQ(DlnaDmsAddItemToDB(file.c_str(), "a.jpg", 1, nullptr), 1);
  uint32_t id = 0;
  // Even the 1023-character folder alone is refused by the chain lookup.
  EXPECT_EQ(DlnaDmsCheckDirExist(dir.c_str(), &id), 1);
  // The whole path is only 303 characters, yet it is refused because of its 300-character folder
  // name.
  EXPECT_EQ(DlnaDmsCheckDirExist(("/" + std::string(300, 'c') + "/x").c_str(), &id), 1);
  EXPECT_EQ(DlnaDmsDBAddEmptyDirToDB(dir.c_str(), 1, &id), 1);
  EXPECT_EQ(DlnaDmsCheckDirExist("relative/path", &id), 1);
  // "/" resolves to File_System itself, whose id is 7.
  ASSERT_EQ(DlnaDmsCheckDirExist("/", &id), 0);
  EXPECT_EQ(id, 7u);
  DlnaStringS name{reinterpret_cast<unsigned char*>(const_cast<char*>("a.jpg")), 5};
  std::string over = "/" + std::string(1023, 'o');
  DlnaDmsShareDir add{1, 0, over.data(), static_cast<uint32_t>(over.size()), &name, 1};
  // The update reports success but adds nothing for the 1024-character folder, as the child count
  // of File_System shows.
  EXPECT_EQ(DlnaDmsUpdateSharedFilesToDB(&add, 1), 0);
  EXPECT_EQ(Q1("SELECT COUNT(*) FROM DLNAObjectTable WHERE ParentId = 7"), "0");
}
}  // namespace

namespace {
// Titles as dlnactl gives them, except that a song named "untitled" has none,
// so its add fails and ends the scan of its folder.
DlnaStringS* TitleOrNone(const char* path) {
  // Every other name gets its title from Title as before.
  return fs::path(path).stem() == "untitled" ? nullptr : Title(path);
}

// Every row of every table, in rowid order, one text per row.
std::vector<std::string> Dump(const std::string& file) {
  std::vector<std::string> out;
  // Tables come in name order and rows in rowid order, so two dumps of equal databases match line
  // for line; sqlite_sequence is included, so id counters are compared too.
  for (auto& t : QueryFile(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    // The name is quoted in case it is a keyword or holds odd characters.
    for (auto& r : QueryFile(file, "SELECT * FROM \"" + t[0] + "\" ORDER BY rowid")) {
      std::string line = t[0];
      // A row (101, 7) of table T becomes "T|101|7".
      for (auto& v : r) line += "|" + v;
      out.push_back(line);
    }
  }
  return out;
}
}  // namespace

// A folder scan commits its adds in batches between pauses. Whatever the batch
// size, the database must come out as with one commit per file: the same
// objects under the same ids, the same counts and update ids, side files, and
// a failing add that takes back only its own rows.
TEST_F(ShareTest, BatchedScanStoresWhatOneCommitPerFileStores) {
  // Four folders of seven triples give 84 media files, with every odd i placed in a deep/
  // subfolder.
  for (int f = 0; f < 4; ++f) {
    for (int i = 0; i < 7; ++i) {
      std::string base = "share/f" + std::to_string(f) + "/" + (i % 2 ? "deep/" : "");
      File(base + "p" + std::to_string(i) + ".jpg");
      File(base + "s" + std::to_string(i) + ".mp3");
      File(base + "v" + std::to_string(i) + ".mp4");
    }
  }
  File("share/f1/s1.lrc");
  File("share/f2/v2_en_US.srt");
  File("share/f3/.hidden.jpg");
  File("share/f3/readme.txt");
  // The scan of f3/bad stops at "untitled.mp3": "a.jpg" stays, "z.jpg" is never reached.
  File("share/f3/bad/a.jpg");
  File("share/f3/bad/untitled.mp3");
  File("share/f3/bad/z.jpg");
  // An empty folder must produce the same chain rows in every run.
  fs::create_directories(fs::path(tree_) / "share/empty");
  gstDlnaHostFiles.pFnGetDlnaIosFileTitle = TitleOrNone;
  std::string share = tree_ + "/share";

  auto scan = [&](uint32_t limit, uint32_t millis) {
    // Each run starts from fresh state and a fresh database file, so no rows or counters leak from
    // the run before.
    DlnaDestroyDB();
    DlnaDmsStateDestroy();
    EXPECT_EQ(DlnaDmsStateCreate(), 0);
    // Ids restart after 100 in every run, so equal objects get equal ids.
    DlnaDmsStateSetCounters(100, 0);
    std::string file = dir_ + "/limit" + std::to_string(limit) + ".db";
    EXPECT_EQ(DlnaCreateDB(file.c_str(), DLNA_DB_TYPE_SQLITE), 0);
    g_ulShareLimitAtATime = limit;
    g_ulShareBatchMillis = millis;
    EXPECT_EQ(DlnaDBDmsHandleAddFiles(share.c_str(), nullptr, nullptr, 0), 0);
    return Dump(file);
  };
  // A commit at every pause, and a pause before every entry: one file per commit.
  std::vector<std::string> perFile = scan(0, 0);
  // Guards against two empty dumps that would compare equal.
  ASSERT_GT(perFile.size(), 100u);
  bool sawA = false, sawZ = false;
  for (auto& line : perFile) {
    // The bars around the name match the whole title column, not part of some longer value.
    sawA |= line.find("|a.jpg|") != std::string::npos;
    sawZ |= line.find("|z.jpg|") != std::string::npos;
  }
  EXPECT_TRUE(sawA);
  EXPECT_FALSE(sawZ);
  // Three more settings: batches of three with no pause, the defaults of 50 and 100, and a limit
  // of 0 with a very long interval.
  for (auto [limit, millis] : {std::pair{3u, 0u}, {50u, 100u}, {0u, 100000u}}) {
    std::vector<std::string> batched = scan(limit, millis);
    ASSERT_EQ(batched.size(), perFile.size()) << "limit " << limit;
    // Comparing row by row reports the first row that differs along with its setting.
    for (size_t i = 0; i < perFile.size(); ++i) ASSERT_EQ(batched[i], perFile[i]) << "limit " << limit << " row " << i;
  }
}

TEST_F(ShareTest, NoDelayIsWarnedOncePerShareNotAtEveryPause) {
  // Forty files with a limit of three give many pacing points within one scan.
  for (int i = 0; i < 40; ++i) File("many/p" + std::to_string(i) + ".jpg");
  std::string share = tree_ + "/many";
  g_ulShareLimitAtATime = 3;
  g_ulShareHugeListDelay = 0;
  gulLogLevel = DLNA_LOG_WARNING;  // the fixture silences the log; TearDown restores it
  auto warnings = [&] {
    // The warning is looked for in the standard output captured around the scan.
    testing::internal::CaptureStdout();
    EXPECT_EQ(DlnaDBDmsHandleAddFiles(share.c_str(), nullptr, nullptr, 0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    size_t n = 0;
    // Each search restarts one byte after the last match, so every occurrence counts once.
    for (size_t at = out.find("Using no delay"); at != std::string::npos; at = out.find("Using no delay", at + 1)) ++n;
    return n;
  };
  // Forty entries pass about ten pacing points.
  EXPECT_EQ(warnings(), 1u);
  // A second scan of the same share warns once again: once per scan, not once per process.
  EXPECT_EQ(warnings(), 1u);
  // ItemTitles is a set, so this shows that all forty photos are present, not that the second scan
  // added no copies.
  EXPECT_EQ(ItemTitles().size(), 40u);
}
