// Search reads the branches of the search view one by one; its counts and
// pages must be exactly what a query over the view itself gives, including
// the order of rows with equal sort keys.

#include "db_fixture.h"
#include "dlna/db/dlnadbwrapper/dlna_db_search.h"

using C = DlnaSearchColumn;
using Op = DlnaSearchOp;

namespace {

// The query over the view, on a read connection of its own.
std::vector<int32_t> ViewIds(const std::string& file, const std::string& sql,
                             const std::vector<DlnaSearchValue>& values, int64_t a, int64_t b) {
  // Runs the query on a read-only connection of its own, so it sees only what the database file
  // holds. It uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function that
  // returns void, and this one returns the rows.
  std::vector<int32_t> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << sql;
  int i = 1;
  for (const auto& v : values) {
    if (const auto* n = std::get_if<int64_t>(&v))
      sqlite3_bind_int64(st, i++, *n);
    else
      sqlite3_bind_text(st, i++, std::get<std::string>(v).c_str(), -1, SQLITE_TRANSIENT);
  }
  // a and b fill the two "?" of " LIMIT ?, ?" after the condition's own values. A -1 binds
  // nothing, which the COUNT(*) query needs since it has no LIMIT. For example, start 17 and want
  // 5 give LIMIT 17, 5, which is rows 18 to 22.
  if (a >= 0) sqlite3_bind_int64(st, i++, a);
  if (b >= 0) sqlite3_bind_int64(st, i++, b);
  while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace

TEST_F(DbTest, SearchOverBranchesMatchesTheView) {
  // Few distinct titles and dates, so that many rows tie on the sort key, and
  // references (photo and music containers) next to their items.
  const char* names[] = {"b", "a", "c", "A", "B"};
  // Two of the four dates are equal, so DlnaDay ties as well as Title.
  const char* dates[] = {"2013-10-15", "2012-01-01", "2013-10-15", "2014-05-05"};
  // A title is once in a folder: the same titles go to eight folders.
  uint32_t folders[8] = {};
  for (int f = 0; f < 8; ++f) ASSERT_EQ(AddFolder(7, "f" + std::to_string(f), &folders[f]), 0);
  const uint32_t one = folders[0], two = folders[1];
  for (int i = 0; i < 40; ++i) {
    DlnaDBPhotoItemInfo photo{};
    photo.stMimeType = S("http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01");
    photo.stPhotoURI = S("/share/p" + std::to_string(i) + ".jpg");
    photo.stThumbnailsURI = S("/thumb/p" + std::to_string(i) + ".png");
    photo.stDate = S(dates[i % 4]);
    photo.llSize = 1234;
    // i / 5 runs 0..7, so each folder gets five photos, one for each of the five titles.
    ASSERT_EQ(AddItem(110, folders[i / 5], names[i % 5], &photo, nullptr), 0);
    // Only even i get a song, which makes 20 songs. i % 4 is then 0 or 2, so i = 0, 4, 8… go to
    // folder two and i = 2, 6, … go to folder one. For example, i = 6 gives the title "A6" and
    // album "al".
    if (i % 2 == 0) {
      // Songs are one per title; their dates all tie.
      const std::string song = std::string(names[(i / 2) % 5]) + std::to_string(i);
      ASSERT_EQ(AddMusic(i % 4 ? one : two, song, i % 3 ? "al" : "bum", "g", names[i % 3]), 0);
    }
  }
  // One video in each of the first two folders, both titled "v", so they tie on Title too.
  ASSERT_EQ(AddVideo(one, "v"), 0);
  ASSERT_EQ(AddVideo(two, "v"), 0);

  // The list is sized up front, so every index below is filled before the loop walks
  // conditions.size().
  std::vector<DlnaDBSearchCondition> conditions(13);
  conditions[0].Open().Compare(C::Class, Op::Like, std::string("object.item.audioItem%")).And()
      .Compare(C::ReferenceID, Op::Eq, int64_t{-1}).Close();
  conditions[1].Compare(C::Class, Op::Like, std::string("object.item%"));
  // Keeps the rows whose ReferenceID is anything but -1, while condition 0 asks for -1.
  conditions[2].Compare(C::ReferenceID, Op::Ne, int64_t{-1});
  conditions[3].LikeEscaped(C::Title, "a%").Or().CompareUpper(C::Title, Op::Eq, "b");
  conditions[4].In(C::MediaType, {int64_t{1}, int64_t{4}});
  conditions[5].Compare(C::Class, Op::Like, std::string("object.container%"));
  conditions[6].Compare(C::ObjectUpdateId, Op::Ge, int64_t{3}).And().Compare(C::ObjectUpdateId, Op::Le, int64_t{60});
  // Class tests that leave branches out: a prefix in another case, exact
  // texts, one beside an "or" (nothing left out) and one inside brackets.
  conditions[7].Compare(C::Class, Op::Like, std::string("OBJECT.ITEM.IMAGEITEM%")).And()
      .Compare(C::ReferenceID, Op::Eq, int64_t{-1});
  // Eq needs the exact text. Condition 9 uses LIKE with no wildcard and a lowercase "i", which
  // SQLite's LIKE still matches because it ignores ASCII case.
  conditions[8].Compare(C::Class, Op::Eq, std::string("object.item.videoItem"));
  conditions[9].Compare(C::Class, Op::Like, std::string("object.item.videoitem"));
  conditions[10].Compare(C::Class, Op::Like, std::string("object.item.audioItem%")).Or()
      .Compare(C::Class, Op::Like, std::string("object.item.imageItem%"));
  conditions[11].Compare(C::Class, Op::Like, std::string("object.item.imageItem.photo")).And().Open()
      .Compare(C::Class, Op::Like, std::string("object.item.audioItem%")).Or()
      .Compare(C::ReferenceID, Op::Ne, int64_t{-1}).Close();
  conditions[12].Compare(C::Class, Op::Like, std::string("object.item%")).And()
      .Compare(C::Class, Op::Eq, std::string("object.item.audioItem.musicTrack"));

  // The order strings show each sort's key and direction. Each ORDER BY has one key only, so the
  // order among tied rows is whatever SQLite gives over the view.
  const struct {
    DlnaDmsSortInfo sort;
    const char* order;
  } sorts[] = {{{0, 1, 0, 1}, " ORDER BY Title ASC"},   {{0, 1, 0, 0}, " ORDER BY Title DESC"},
               {{1, 0, 0, 1}, " ORDER BY DlnaDay ASC"}, {{1, 0, 0, 0}, " ORDER BY DlnaDay DESC"},
               {{0, 0, 1, 1}, " ORDER BY ChannelNr ASC"}};

  for (std::size_t c = 0; c < conditions.size(); ++c) {
    const DlnaDBSearchCondition& cond = conditions[c];
    SCOPED_TRACE(cond.Sql());
    // Sql() and Values() go together: the values bind the condition's placeholders in order, in
    // both the count and the page queries.
    const std::string where = "FROM DLNASearchItemsObjectView where " + cond.Sql();
    std::vector<int32_t> count = ViewIds(file_, "SELECT COUNT(*) " + where, cond.Values(), -1, -1);
    uint32_t total = 0;
    ASSERT_EQ(DlnaDmsDBSearchTotalMatch(&cond, &total), 0);
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(total, static_cast<uint32_t>(count[0]));
    // A condition that matched nothing would make every page comparison pass without testing
    // anything.
    EXPECT_GT(total, 0u);
    // The class tests beyond the first seven change which branches are read,
    // not how a page is cut: two orders and two pages are enough for them.
    const bool few = c >= 7;
    for (const auto& s : sorts) {
      // The fewer-cases conditions keep only the two Title orders.
      if (few && s.sort.bSortByTitle == 0) continue;
      // Starts are 0, 3 and 17. The next one leaves two rows, so with total 20, start 18 and want
      // 5 give 2 rows. The last starts past the end, so the page must be empty. When total ≤ 2 the
      // near-end start is 0.
      for (uint32_t start : {0u, 3u, 17u, total > 2 ? total - 2 : 0u, total + 5}) {
        if (few && start != 0 && start != (total > 2 ? total - 2 : 0u)) continue;
        for (uint32_t want : {5u, 100u}) {
          if (few && want != 100u) continue;
          SCOPED_TRACE(::testing::Message() << s.order << " from " << start << " count " << want);
          std::vector<int32_t> view =
              ViewIds(file_, "SELECT ObjectId " + where + s.order + " LIMIT ?, ?", cond.Values(), start, want);
          int32_t* ids = nullptr;
          uint32_t n = 0;
          // The call allocates the id array and the caller releases it with free.
          ASSERT_EQ(DlnaDmsDBSearchNSortData(&ids, &n, &s.sort, &cond, start, want), 0);
          // When n is 0 the range is empty, whatever ids points at.
          std::vector<int32_t> ours(ids, ids + n);
          free(ids);
          EXPECT_EQ(ours, view);
        }
      }
    }
  }
}

TEST(SearchClassPruning, TopLevelClassTestsRuleOutOnlyDisjointBranches) {
  const auto like = [](const char* v) {
    DlnaDBSearchCondition c;
    c.Compare(C::Class, Op::Like, std::string(v)).And().Compare(C::ReferenceID, Op::Eq, int64_t{-1});
    return c;
  };
  DlnaDBSearchCondition eq;
  eq.Compare(C::Class, Op::Eq, std::string("object.item.videoItem"));
  DlnaDBSearchCondition either;
  either.Compare(C::Class, Op::Like, std::string("object.item.audioItem%")).Or()
      .Compare(C::Class, Op::Like, std::string("object.item.imageItem%"));
  DlnaDBSearchCondition bracketed;
  bracketed.Open().Compare(C::Class, Op::Like, std::string("object.item.audioItem%")).Close();
  DlnaDBSearchCondition wild;
  // "_" is LIKE's one-character wildcard, so this pattern cannot be compared with a branch as
  // plain text, and the case expects the branch kept.
  wild.Compare(C::Class, Op::Like, std::string("object.item._udioItem%"));
  const struct {
    DlnaDBSearchCondition cond;
    bool like;
    const char* branch;
    bool may;
  } cases[] = {
      {like("object.item.audioItem%"), true, "object.item.audioItem%", true},
      {like("object.item.audioItem%"), true, "object.item.imageItem%", false},
      {like("OBJECT.ITEM.AUDIOITEM%"), true, "object.item.audioItem%", true},
      {like("object.item%"), true, "object.item.imageItem%", true},
      {like("object.item.videoItem%"), true, "object.item.videoItem", true},
      {like("object.item.videoItem.movie%"), true, "object.item.videoItem", false},
      {like("object.item.videoItem%"), false, "object.item.epgItem", false},
      {like("object.item.epg%"), false, "object.item.epgItem", true},
      {like("object.item.videoitem"), true, "object.item.videoItem", true},
      {eq, true, "object.item.videoItem", true},
      {eq, true, "object.item.videoItem.videoBroadcast", false},
      {eq, false, "object.item.epgItem", false},
      {eq, true, "object.container%", false},
      {either, true, "object.container%", true},
      {bracketed, true, "object.container%", true},
      {wild, true, "object.container%", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cond.Sql() + " against " + c.branch);
    // false means the condition can never match that branch, so it is left out. Per the cases, a
    // test beside Or, inside brackets or with "_" keeps even the container branch.
    EXPECT_EQ(c.cond.MayMatchClass(c.like, c.branch), c.may);
  }
}
