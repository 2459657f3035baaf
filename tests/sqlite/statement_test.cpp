// The SQLite helper on an in-memory database: typed values in and out, the
// statement cache handing a statement back clean, and the guards leaving
// nothing behind unless committed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sqlite/sqlite_statement.h"

namespace {

class SqliteHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_TRUE(sqlitex::ExecOn(db_, "CREATE TABLE t(k INTEGER, s TEXT, b BLOB, r REAL)"));
  }
  void TearDown() override { sqlite3_close_v2(db_); }
  int64_t Count() {
    sqlitex::Statement st(db_, "SELECT count(*) FROM t");
    return st.Step() == SQLITE_ROW ? st.Int64(0) : -1;
  }
  sqlite3* db_ = nullptr;
};

TEST_F(SqliteHelper, TypedValuesGoInBoundAndComeBackAsStored) {
  const std::string bytes("a\0b", 3);
  const char* none = nullptr;
  sqlitex::Statement in(db_, "INSERT INTO t VALUES(?,?,?,?)");
  ASSERT_TRUE(in.Ok());
  EXPECT_EQ(in.ParameterCount(), 4);
  ASSERT_TRUE(in.BindAll(int64_t{1} << 40, std::string("it's \"x\"; DROP TABLE t"), sqlitex::Blob(bytes), 2.5).Run());
  in.Reset();
  ASSERT_TRUE(in.BindAll(int32_t{-7}, none, sqlitex::Null{}, sqlitex::Null{}).Run());
  in.Reset();
  ASSERT_TRUE(in.BindAll(uint32_t{4000000000u}, sqlitex::Text("cut here", 3), sqlitex::Null{}, 0.0).Run());

  sqlitex::Statement out(db_, "SELECT k, s, b, r FROM t ORDER BY rowid");
  ASSERT_EQ(out.ColumnCount(), 4);
  EXPECT_STREQ(out.ColumnName(1), "s");
  ASSERT_EQ(out.Step(), SQLITE_ROW);
  EXPECT_EQ(out.Int64(0), int64_t{1} << 40);
  EXPECT_EQ(out.Text(1), "it's \"x\"; DROP TABLE t");
  EXPECT_EQ(out.TextCut(1, 4), "it's");
  EXPECT_EQ(out.Bytes(2), bytes);
  EXPECT_DOUBLE_EQ(out.Real(3), 2.5);
  ASSERT_EQ(out.Step(), SQLITE_ROW);
  EXPECT_EQ(out.Int(0), -7);
  EXPECT_FALSE(out.IsNull(1));  // a null pointer binds the empty text
  EXPECT_EQ(out.Text(1), "");
  EXPECT_TRUE(out.IsNull(2));
  EXPECT_EQ(out.Bytes(2), "");
  ASSERT_EQ(out.Step(), SQLITE_ROW);
  EXPECT_EQ(out.Int64(0), 4000000000);
  EXPECT_EQ(out.Text(1), "cut");
  EXPECT_EQ(out.Step(), SQLITE_DONE);

  sqlitex::Statement bad(db_, "SELECT nothing FROM nowhere");
  EXPECT_FALSE(bad.Ok());
  EXPECT_EQ(bad.PrepareError(), SQLITE_ERROR);
  EXPECT_EQ(bad.Step(), SQLITE_MISUSE);
  EXPECT_FALSE(sqlitex::Statement(nullptr, "SELECT 1").Ok());
}

TEST_F(SqliteHelper, CacheHandsBackTheSameStatementResetAndCleared) {
  sqlitex::StatementCache cache;
  sqlite3_stmt* first;
  {
    sqlitex::Statement st = cache.Take(db_, "SELECT ?");
    ASSERT_TRUE(st.Ok());
    first = st.Handle();
    st.Bind(1, int64_t{5});
    ASSERT_EQ(st.Step(), SQLITE_ROW);  // left mid-run
    // A second user of the same text meanwhile gets a statement of its own.
    sqlitex::Statement other = cache.Take(db_, "SELECT ?");
    EXPECT_NE(other.Handle(), first);
  }
  EXPECT_EQ(cache.IdleCount(), 2u);
  sqlitex::Statement again = cache.Take(db_, "SELECT ?");
  EXPECT_EQ(again.Handle(), first);  // the last one handed back
  EXPECT_EQ(cache.IdleCount(), 1u);
  ASSERT_EQ(again.Step(), SQLITE_ROW);
  EXPECT_TRUE(again.IsNull(0)) << "the value of the last use was cleared";
  // A moved statement goes back once, from where it ended.
  sqlitex::Statement moved = std::move(again);
  EXPECT_FALSE(again.Ok());
  { sqlitex::Statement gone = std::move(moved); }
  EXPECT_EQ(cache.IdleCount(), 2u);
  // Detached, it is finalized instead.
  sqlitex::Statement detached = cache.Take(db_, "SELECT ?");
  detached.Detach();
  { sqlitex::Statement end = std::move(detached); }
  EXPECT_EQ(cache.IdleCount(), 1u);
  // A text that does not prepare is not kept.
  EXPECT_FALSE(cache.Take(db_, "SELEKT").Ok());
  EXPECT_EQ(cache.IdleCount(), 1u);
}

TEST_F(SqliteHelper, GuardsRollBackUnlessCommittedAndSavepointsNest) {
  auto insert = [&](int k) { return sqlitex::Statement(db_, "INSERT INTO t(k) VALUES(?)").BindAll(k).Run(); };
  {
    sqlitex::Transaction tx(db_);
    ASSERT_TRUE(tx.Ok());
    ASSERT_TRUE(insert(1));
    {
      sqlitex::Savepoint outer(db_, "outer");
      ASSERT_TRUE(insert(2));
      {
        sqlitex::Savepoint inner(db_, "inner");
        ASSERT_TRUE(inner.Ok());
        ASSERT_TRUE(insert(3));
      }  // inner rolled back
      EXPECT_EQ(Count(), 2);
      EXPECT_TRUE(outer.Commit());
      EXPECT_FALSE(outer.Ok());
    }
    EXPECT_EQ(Count(), 2);
  }  // the transaction was not committed
  EXPECT_EQ(Count(), 0);
  {
    sqlitex::Transaction tx(db_, "BEGIN IMMEDIATE");
    ASSERT_TRUE(insert(4));
    EXPECT_TRUE(tx.Commit());
  }
  EXPECT_EQ(Count(), 1);
  // A savepoint that could not open does nothing at its end; the exec each
  // statement goes through is the caller's.
  std::vector<std::string> ran;
  {
    sqlitex::Savepoint refused("s", [&](const std::string& sql) {
      ran.push_back(sql);
      return false;
    });
    EXPECT_FALSE(refused.Ok());
    EXPECT_FALSE(refused.Commit());
  }
  EXPECT_EQ(ran, std::vector<std::string>{"SAVEPOINT s"});
  ran.clear();
  {
    sqlitex::Savepoint kept("s", [&](const std::string& sql) {
      ran.push_back(sql);
      return true;
    });
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"SAVEPOINT s", "ROLLBACK TRANSACTION TO SAVEPOINT s", "RELEASE SAVEPOINT s"}));
}

}  // namespace
