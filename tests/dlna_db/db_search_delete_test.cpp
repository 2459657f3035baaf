// Search paging over the view, object deletion and the common savepoint.

#include "db_fixture.h"
#include "dlna/db/dlnadbwrapper/dlna_db_delete.h"
#include "dlna/db/dlnadbwrapper/dlna_db_search.h"

using C = DlnaSearchColumn;
using Op = DlnaSearchOp;

namespace {
std::vector<int32_t> SearchPage(const DlnaDBSearchCondition& cond, DlnaDmsSortInfo sort, uint32_t start,
                                uint32_t count, DlnaRetCode* rc = nullptr) {
  int32_t* ids = nullptr;
  uint32_t n = 0;
  DlnaRetCode r = DlnaDmsDBSearchNSortData(&ids, &n, &sort, &cond, start, count);
  if (rc) *rc = r;
  std::vector<int32_t> out(ids, ids + n);
  free(ids);
  return out;
}

uint32_t Total(const DlnaDBSearchCondition& cond, DlnaRetCode* rc = nullptr) {
  uint32_t total = 99;
  DlnaRetCode r = DlnaDmsDBSearchTotalMatch(&cond, &total);
  if (rc) *rc = r;
  return total;
}
}  // namespace

TEST_F(DbTest, SearchCountAndSortedPages) {
  uint32_t folder = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
  for (int i = 0; i < 120; ++i) {
    char name[32], date[32];
    snprintf(name, sizeof name, "Img%03d.jpg", i);
    snprintf(date, sizeof date, "2013-%02d-%02d", i % 12 + 1, i % 28 + 1);
    ASSERT_EQ(AddPhoto(folder, name, nullptr, date), 0);
  }
  ASSERT_EQ(AddMusic(folder, "Imagine", "a", "g", "r"), 0);
  ASSERT_EQ(AddMusic(folder, "zz", "a", "g", "r"), 0);

  // Audio items that are not references.
  DlnaDBSearchCondition audio;
  audio.Open().Compare(C::Class, Op::Like, std::string("object.item.audioItem%")).And()
      .Compare(C::ReferenceID, Op::Eq, int64_t{-1}).Close();
  EXPECT_EQ(audio.Sql(), "(class like ? and ReferenceID = ? ) ");
  EXPECT_EQ(Total(audio), 2u);

  // Title prefix, any letter case, over items and references alike.
  DlnaDBSearchCondition prefix;
  prefix.CompareUpper(C::Title, Op::Like, "img%");
  EXPECT_EQ(Total(prefix), 240u + 0u);  // 120 photos and their Photo_All references
  DlnaDBSearchCondition images;
  images.In(C::MediaType, {int64_t{4}}).And().Compare(C::ReferenceID, Op::Eq, int64_t{-1});
  EXPECT_EQ(Total(images), 120u);

  // Pages: at most 100, title order both ways, an index beyond the matches is empty.
  EXPECT_EQ(SearchPage(images, {0, 1, 0, 1}, 0, 500).size(), 100u);
  std::vector<int32_t> asc = SearchPage(images, {0, 1, 0, 1}, 0, 3);
  ASSERT_EQ(asc.size(), 3u);
  EXPECT_EQ(Q1("SELECT Title FROM DLNAObjectBasePropertiesTable WHERE ObjectId = " + std::to_string(asc[0])),
            "Img000.jpg");
  std::vector<int32_t> desc = SearchPage(images, {0, 1, 0, 0}, 0, 1);
  EXPECT_EQ(Q1("SELECT Title FROM DLNAObjectBasePropertiesTable WHERE ObjectId = " + std::to_string(desc[0])),
            "Img119.jpg");
  DlnaRetCode rc;
  EXPECT_TRUE(SearchPage(images, {0, 1, 0, 1}, 120, 10, &rc).empty());
  EXPECT_EQ(rc, 0);
  // StartingIndex is bound as a 64-bit number: a large one is no negative offset.
  EXPECT_TRUE(SearchPage(images, {0, 1, 0, 1}, 0xFFFFFFF0u, 10, &rc).empty());
  EXPECT_EQ(rc, 0);
  // Newest date first.
  std::vector<int32_t> newest = SearchPage(images, {1, 0, 0, 0}, 0, 1);
  EXPECT_EQ(Q1("SELECT Date FROM DLNAImageItemTable WHERE ObjectId = " + std::to_string(newest[0])), "2013-12-28");
  // No sort key: nothing is built.
  EXPECT_TRUE(SearchPage(images, {0, 0, 0, 0}, 0, 10, &rc).empty());
  EXPECT_EQ(rc, 1);

  // Values never become SQL: a quote in a keyword matches nothing and breaks nothing.
  DlnaDBSearchCondition hostile;
  hostile.CompareUpper(C::Title, Op::Like, "x' or 1=1 --%");
  EXPECT_EQ(Total(hostile, &rc), 0u);
  EXPECT_EQ(rc, 0);
  // A condition with a syntax error fails at preparation; an empty one is refused.
  DlnaDBSearchCondition broken;
  broken.Open().Compare(C::ChannelNr, Op::Eq, int64_t{1});
  EXPECT_EQ(Total(broken, &rc), 0u);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(Total(DlnaDBSearchCondition(), &rc), 0u);
  EXPECT_EQ(rc, 1);

  // Only a container of class exactly "object.container" can be searched.
  EXPECT_EQ(DlnaDmsCheckForObjectExist(0), 0);
  EXPECT_EQ(DlnaDmsCheckForObjectExist(10), 0);
  for (int32_t id : {static_cast<int32_t>(folder), 11, 21, 5, 4242}) EXPECT_EQ(DlnaDmsCheckForObjectExist(id), 1) << id;
}

TEST_F(DbTest, DeletingATrackPrunesItsMusicContainers) {
  uint32_t folder = 0, solo = 0, pair1 = 0, pair2 = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
  ASSERT_EQ(AddMusic(folder, "solo", "OnlyAlbum", "OnlyGenre", "OnlyArtist", &solo), 0);
  ASSERT_EQ(AddMusic(folder, "p1", "Shared", "Pop", "Duo", &pair1), 0);
  ASSERT_EQ(AddMusic(folder, "p2", "Shared", "Pop", "Duo", &pair2), 0);
  Shell(file_, "INSERT INTO DLNAMediaExtendInfoTable (ObjectId, ExtendType, ExtendValue3) VALUES (" +
                   std::to_string(solo) + ", 2, '/l.lrc');");
  pgstDlnaDmsHdl->pstUpdateTypeList.clear();
  pgstDlnaDmsHdl->uiUpdateTypeCnt = 0;
  const uint32_t sys = pgstDlnaDmsHdl->ulSystemUpdateId;

  ASSERT_EQ(DlnaDBDmsDeleteFile(static_cast<int32_t>(solo)), 0);
  // The track, its four references, its side rows and the three containers it alone filled are gone.
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable WHERE ObjectId = " + std::to_string(solo) +
               " OR ReferenceID = " + std::to_string(solo)),
            "0");
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAMediaExtendInfoTable"), "0");
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectBasePropertiesTable WHERE Title LIKE 'Only%'"), "0");
  EXPECT_EQ(Q("SELECT ObjectId, ChildCount, TotalDeletedChildCount FROM DLNAContainerALLTable "
              "WHERE ObjectId IN (20, 21, 22, 23) ORDER BY ObjectId"),
            (Rows{{"20", "2", "1"}, {"21", "1", "1"}, {"22", "1", "1"}, {"23", "1", "1"}}));
  EXPECT_EQ(Q("SELECT ChildCount, TotalDeletedChildCount FROM DLNAContainerALLTable WHERE ObjectId = " +
              std::to_string(folder)),
            (Rows{{"2", "1"}}));
  // One LastDel pair with the new SystemUpdateID; the class once.
  ASSERT_EQ(pgstDlnaDmsHdl->uiDelIdCnt, 1u);
  EXPECT_EQ(pgstDlnaDmsHdl->pstDelIdList[0].objID, static_cast<int32_t>(solo));
  EXPECT_EQ(pgstDlnaDmsHdl->pstDelIdList[0].updateID, static_cast<int32_t>(sys + 1));
  EXPECT_EQ(pgstDlnaDmsHdl->pstUpdateTypeList, std::vector<std::string>{"object.item.audioItem.musicTrack"});
  // No rows of the track remain in any table.
  for (const auto& t : {"DLNAObjectBasePropertiesTable", "DLNAItemsALLTable", "DLNAAudioItemTable",
                        "DLNARerezoDuzAudioItemTable", "DLNASearchAudioTable"})
    EXPECT_EQ(Q1(std::string("SELECT count(*) FROM ") + t + " WHERE ObjectId = " + std::to_string(solo)), "0") << t;

  // A shared album stays while a track is in it.
  ASSERT_EQ(DlnaDBDmsDeleteFile(static_cast<int32_t>(pair1)), 0);
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectBasePropertiesTable WHERE Title IN ('Shared', 'Pop', 'Duo')"), "3");
  ASSERT_EQ(DlnaDBDmsDeleteFile(static_cast<int32_t>(pair2)), 0);
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable WHERE ParentId IN (21, 22, 23)"), "0");
}

TEST_F(DbTest, DeletingReferencesAndRefusals) {
  uint32_t folder = 0, photo = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
  ASSERT_EQ(AddPhoto(folder, "p.jpg", &photo), 0);
  const int32_t ref = std::stoi(Q1("SELECT ObjectId FROM DLNAObjectTable WHERE ReferenceID = " + std::to_string(photo)));
  const uint32_t sys = pgstDlnaDmsHdl->ulSystemUpdateId;
  // A reference: its parent's counters, no LastDel pair, no SystemUpdateID step.
  ASSERT_EQ(DlnaDBDmsDeleteFile(ref), 0);
  EXPECT_EQ(Q("SELECT ChildCount, TotalDeletedChildCount FROM DLNAContainerALLTable WHERE ObjectId = 10"),
            (Rows{{"0", "1"}}));
  EXPECT_EQ(pgstDlnaDmsHdl->uiDelIdCnt, 0u);
  EXPECT_EQ(pgstDlnaDmsHdl->ulSystemUpdateId, sys);
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable WHERE ObjectId = " + std::to_string(photo)), "1");

  // A missing object, and a storage folder (a container of a derived class):
  // refused before any counter moves.
  const Rows counters = Q("SELECT * FROM DLNAContainerALLTable ORDER BY ObjectId");
  EXPECT_EQ(DlnaDBDmsDeleteFile(4242), 1);
  EXPECT_EQ(DlnaDBDmsDeleteFile(static_cast<int32_t>(folder)), 1);
  EXPECT_EQ(Q("SELECT * FROM DLNAContainerALLTable ORDER BY ObjectId"), counters);

  // With the ChangedClass list full the deletion fails and leaves everything as it was.
  pgstDlnaDmsHdl->pstUpdateTypeList.clear();
  pgstDlnaDmsHdl->uiUpdateTypeCnt = 0;
  for (int i = 0; i < 20; ++i) DlnaDmsUpdateSystemUpdateType(("c" + std::to_string(i)).c_str());
  EXPECT_EQ(DlnaDmsUpdateSystemUpdateType("one more"), 1);
  EXPECT_EQ(DlnaDBDmsDeleteFile(static_cast<int32_t>(photo)), 1);
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectTable WHERE ObjectId = " + std::to_string(photo)), "1");
  EXPECT_EQ(Q("SELECT * FROM DLNAContainerALLTable ORDER BY ObjectId"), counters);
  EXPECT_EQ(pgstDlnaDmsHdl->uiDelIdCnt, 0u);
}

TEST(DmsState, DeletedIdsGrowAndChangedClassIsBounded) {
  gulLogLevel = -1;
  ASSERT_EQ(DlnaDmsStateCreate(), 0);
  EXPECT_EQ(DlnaDmsStateCreate(), 1);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(DlnaDmsAppendDelId(i, i), 0);
  EXPECT_EQ(gLastChangeDelSize, 256u);
  ASSERT_EQ(DlnaDmsAppendDelId(256, 256), 0);
  EXPECT_EQ(gLastChangeDelSize, 512u);
  EXPECT_EQ(pgstDlnaDmsHdl->uiDelIdCnt, 257u);
  EXPECT_EQ(pgstDlnaDmsHdl->pstDelIdList[256].objID, 256);
  EXPECT_EQ(DlnaDmsUpdateSystemUpdateType(nullptr), 1);
  EXPECT_EQ(DlnaDmsUpdateSystemUpdateType("a"), 0);
  EXPECT_EQ(DlnaDmsUpdateSystemUpdateType("a"), 0);
  EXPECT_EQ(pgstDlnaDmsHdl->uiUpdateTypeCnt, 1u);
  DlnaDmsStateDestroy();
  EXPECT_EQ(pgstDlnaDmsHdl, nullptr);
  EXPECT_EQ(gLastChangeDelSize, 256u);
  gulLogLevel = 3;
}

TEST_F(DbTest, AFailedAddLeavesNothingHalfWritten) {
  // An injected failure late in a music add: the album's detail row.
  Shell(file_, "CREATE TRIGGER fail BEFORE INSERT ON DLNAMusicAlbumContainerTable "
               "BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  const Rows before = Q("SELECT (SELECT count(*) FROM DLNAObjectTable), (SELECT group_concat(ChildCount) FROM "
                        "DLNAContainerALLTable), (SELECT count(*) FROM DLNASearchAudioTable)");
  // The file add of the media server: folder chain and item in the common savepoint.
  {
    DlnaDBSavepoint sp;
    ASSERT_EQ(sp.Result(), 0);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(AddFolder(7, "a", &a, 104), 0);
    ASSERT_EQ(AddFolder(a, "b", &b, 104), 0);
    EXPECT_EQ(AddMusic(b, "song", "album", "genre", "artist"), 1);
    EXPECT_EQ(sp.Rollback(), 0);
  }
  EXPECT_EQ(Q("SELECT (SELECT count(*) FROM DLNAObjectTable), (SELECT group_concat(ChildCount) FROM "
              "DLNAContainerALLTable), (SELECT count(*) FROM DLNASearchAudioTable)"),
            before);
  // No transaction is left open; the next add commits.
  EXPECT_NE(sqlite3_get_autocommit(gDlnaDB->pstSqlite.get()), 0);
  Shell(file_, "DROP TRIGGER fail;");
  {
    DlnaDBSavepoint sp;
    uint32_t a = 0;
    ASSERT_EQ(AddFolder(7, "a", &a, 104), 0);
    ASSERT_EQ(AddMusic(a, "song", "album", "genre", "artist"), 0);
    EXPECT_EQ(sp.Commit(), 0);
  }
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectBasePropertiesTable WHERE Title IN ('a', 'song', 'album')"), "3");
  // A savepoint left open by a scope is rolled back when the scope ends.
  {
    DlnaDBSavepoint sp;
    ASSERT_EQ(AddFolder(7, "gone", nullptr, 104), 0);
  }
  EXPECT_EQ(Q1("SELECT count(*) FROM DLNAObjectBasePropertiesTable WHERE Title = 'gone'"), "0");
  // The C-style functions: release without an open savepoint fails.
  EXPECT_EQ(DlnaDBCommitTransaction(), 1);
  EXPECT_EQ(DlnaDBCreateTransactionwithSavePoint(), 0);
  EXPECT_EQ(DlnaDBCreateTransactionwithSavePoint(), 1);  // never nested
  EXPECT_EQ(DlnaDBCommitTransaction(), 0);
}

TEST_F(DbTest, EveryConditionColumnIsAViewColumn) {
  // Each name of the fixed list must exist in the view, and the operators and
  // lists must compile around it.
  for (int c = 0; c <= static_cast<int>(C::RecordType); ++c) {
    const C col = static_cast<C>(c);
    DlnaDBSearchCondition cond;
    cond.Open().Compare(col, Op::Ge, int64_t{0}).Or().Compare(col, Op::Ne, std::string("x")).Close().And()
        .In(col, {int64_t{1}, std::string("2")}).Or().CompareUpper(col, Op::Like, "a%");
    DlnaRetCode rc;
    Total(cond, &rc);
    EXPECT_EQ(rc, 0) << DlnaDBSearchCondition::ColumnName(col);
  }
  DlnaDBSearchCondition none;
  none.In(C::MediaType, {});
  EXPECT_EQ(Total(none), 0u);
}

TEST_F(DbTest, ObjectKindsForDeletion) {
  uint32_t folder = 0, photo = 0;
  ASSERT_EQ(AddFolder(7, "f", &folder), 0);
  ASSERT_EQ(AddPhoto(folder, "p.jpg", &photo), 0);
  const int32_t ref = std::stoi(Q1("SELECT ObjectId FROM DLNAObjectTable WHERE ReferenceID = " + std::to_string(photo)));
  struct Case {
    int32_t id;
    DlnaRetCode rc;
    int32_t isRef, isItem;
    uint32_t update;
  };
  const uint32_t photoUpdate = static_cast<uint32_t>(
      std::stoul(Q1("SELECT ObjectUpdateId FROM DLNAItemsALLTable WHERE ObjectId = " + std::to_string(photo))));
  const Case cases[] = {
      {ref, 0, 1, 0, 77},                                  // a reference: only the flag
      {0, 0, 0, 0, 9},                                     // a plain container
      {static_cast<int32_t>(photo), 0, 0, 1, photoUpdate},  // an item
      {static_cast<int32_t>(folder), 1, 0, 1, 77},          // a storage folder is looked up among items
      {4242, 1, 0, 0, 77},
  };
  for (const Case& c : cases) {
    uint32_t update = 77;
    int32_t isRef = 0, isItem = 0;
    EXPECT_EQ(DlnaDmsDBGetObjUpdateId(c.id, &update, &isRef, &isItem), c.rc) << c.id;
    EXPECT_EQ(isRef, c.isRef) << c.id;
    EXPECT_EQ(isItem, c.isItem) << c.id;
    EXPECT_EQ(update, c.update) << c.id;
  }
}
