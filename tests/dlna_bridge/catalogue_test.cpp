// The catalogue store: the five tables, rows as INSERTs with bound values,
// batches in one transaction, and removal of one device's rows.

#include <gtest/gtest.h>

#include <thread>

#include "Castora/DLNA/DB/DataPersistencer.h"

namespace {

// Exercises the SQLite catalogue through DataPersistencer for writes, SqliteDao for reads and
// DatabaseCreator for the schema. Row builds an SqlObject from a table name and a column map, and
// Count reads rows back for one device_id through a bound query. The tests check that there is one
// shared database with its five tables, and how a row becomes an INSERT or is refused. They also
// check which rows of a batch survive duplicates and failures, removal of one device's rows, and
// reading a cursor while another thread inserts. Each test counts only under device ids no other
// test in this file uses.
SqlObject Row(const std::string& table, std::map<std::string, SqlValue> values) {
  SqlObject o;
  o.setTableName(table);
  o.setColumnValues(std::move(values));
  return o;
}

// The table name is pasted into the SQL text and only the device id is bound, so callers pass only
// the fixed table names seen in these tests.
std::int64_t Count(const std::string& table, int device) {
  return SqliteDao().intForQuery({"SELECT count(*) FROM " + table + " WHERE device_id = ?",
                                  {static_cast<std::int64_t>(device)}});
}

TEST(Catalogue, OneDatabaseWithItsFiveTables) {
  // getInstence hands back one shared creator, so a second call compares equal.
  auto a = DatabaseCreator::getInstence();
  EXPECT_EQ(a, DatabaseCreator::getInstence());
  SqliteDao dao;
  EXPECT_EQ(dao.intForQuery({"SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN "
                             "('Folder','Device','Image','Video','Audio')", {}}),
            5);
  // Creating them again fails at the first table: nothing is created twice.
  EXPECT_FALSE(a->createTable());
  // A statement that cannot be prepared yields 0, the same answer as a count of no rows.
  EXPECT_EQ(dao.intForQuery({"SELECT nothing FROM nowhere", {}}), 0);
  EXPECT_EQ(dao.intForQuery({"SELECT count(*) FROM Image WHERE title = ?", {}}), 0)
      << "a statement whose values are missing is refused";
}

TEST(Catalogue, RowsBecomeStatementsWithBoundValues) {
  DataPersistencer writer;
  // A row without columns produces no statement at all, so the optional result is empty.
  EXPECT_FALSE(writer.transSqlObject2Sql(Row("Image", {})));
  auto one = writer.transSqlObject2Sql(Row("Folder", {{"title", std::string("x")}}));
  ASSERT_TRUE(one);
  // Each column becomes a name in the list and a ? placeholder, and its value goes into values
  // rather than into the SQL text.
  EXPECT_EQ(one->sql, "INSERT INTO Folder (title) VALUES(?);");
  ASSERT_EQ(one->values.size(), 1u);
  // Names that are not plain identifiers never reach the SQL text.
  EXPECT_FALSE(writer.transSqlObject2Sql(Row("Image; DROP TABLE Audio", {{"title", std::string("x")}})));
  // A column name carrying SQL is refused just like the table name above.
  EXPECT_FALSE(writer.transSqlObject2Sql(Row("Image", {{"title) VALUES(1);--", std::string("x")}})));

  // Quotes of every kind, SQL text and Chinese are stored as they are.
  const std::vector<std::string> titles = {"say \"hi\"", "it's", "x\"); DROP TABLE Image;--",
                                           "中文", ""};
  // Row i gets url "u"+i, so each title can be looked up alone below; the last row has no columns.
  std::vector<SqlObject> rows;
  for (size_t i = 0; i < titles.size(); ++i) {
    rows.push_back(Row("Audio", {{"url", "u" + std::to_string(i)}, {"title", titles[i]},
                                 {"size", std::int64_t{42}}, {"device_id", std::int64_t{3}}}));
  }
  rows.push_back(Row("Audio", {}));
  writer.insertSqlObjectArray(rows);
  // Five titles give five rows, the empty title included, while the column-less row adds nothing
  // and does not stop the batch.
  EXPECT_EQ(Count("Audio", 3), static_cast<std::int64_t>(titles.size()));
  for (size_t i = 0; i < titles.size(); ++i) {
    auto c = SqliteDao().query({"SELECT title, size FROM Audio WHERE url = ?", {"u" + std::to_string(i)}});
    ASSERT_TRUE(c && c->next());
    EXPECT_EQ(c->stringForColumn("title"), titles[i]);
    EXPECT_EQ(c->intForColumn("size"), 42);
    // Exactly one row per url: no title was split or stored twice.
    EXPECT_FALSE(c->next());
  }
  // A batch of rows without columns still runs (an empty transaction).
  writer.insertSqlObjectArray({Row("Image", {})});
}

// By the counts below, a second Video row with the same url and device is refused and the first
// keeps its title. Image rows that differ in parent_id are all kept, and only the repeated album1
// row is dropped.
TEST(Catalogue, KeysDecideWhichDuplicatesStay) {
  DataPersistencer writer;
  auto video = [](const std::string& title) {
    return Row("Video", {{"url", std::string("v1")}, {"title", title}, {"device_id", std::int64_t{5}}});
  };
  auto image = [](const std::string& parent) {
    return Row("Image", {{"url", std::string("p1")}, {"parent_id", parent}, {"device_id", std::int64_t{5}}});
  };
  writer.insertSqlObjectArray({video("first"), video("second"), image("album1"), image("album2"),
                               image("album1"), image("album3"), Row("Nowhere", {{"x", std::string("y")}}),
                               Row("Folder", {{"item_id", std::string("1")}, {"device_id", std::int64_t{5}}})});
  EXPECT_EQ(Count("Video", 5), 1);
  auto c = SqliteDao().query({"SELECT title FROM Video WHERE device_id = 5", {}});
  ASSERT_TRUE(c && c->next());
  EXPECT_EQ(c->stringForColumn("title"), "first");
  // p1 appears with album1, album2, album1 and album3, giving 3 rows.
  EXPECT_EQ(Count("Image", 5), 3) << "a row after a refused one of the same columns is stored";
  // The Nowhere row fails because no such table exists, yet the Folder row after it is still
  // written.
  EXPECT_EQ(Count("Folder", 5), 1) << "a failing row does not stop the batch";
  writer.insertSqlObject(Row("Audio", {{"url", std::string("a")}, {"device_id", std::int64_t{5}}}));
  EXPECT_EQ(Count("Audio", 5), 1);
}

TEST(Catalogue, RemovingADeviceLeavesTheOthers) {
  DataPersistencer writer;
  std::vector<SqlObject> rows;
  // Three devices times four tables give twelve rows, one per table per device.
  for (int device : {0, 4, 9}) {
    for (const char* table : {"Image", "Audio", "Video"}) {
      rows.push_back(Row(table, {{"url", std::string("u")}, {"parent_id", std::string("p")},
                                 {"device_id", std::int64_t{device}}}));
    }
    rows.push_back(Row("Folder", {{"item_id", std::string("1")}, {"device_id", std::int64_t{device}}}));
  }
  writer.insertSqlObjectArray(rows);
  writer.removeDevice(77);  // no rows: nothing happens
  writer.removeDevice(4);
  for (const char* table : {"Image", "Audio", "Video", "Folder"}) {
    EXPECT_EQ(Count(table, 4), 0) << table;
    EXPECT_EQ(Count(table, 9), 1) << table;
    EXPECT_EQ(Count(table, 0), 1) << table;
  }
  writer.removeDevice(0);
  EXPECT_EQ(Count("Image", 0), 0);
  EXPECT_EQ(Count("Image", 9), 1);
}

// The cursor is opened over 200 rows of device 1 before the thread starts. The thread then commits
// 50 one-row batches for device 2, and reading to the end still yields exactly 200 rows while the
// writes go on.
TEST(Catalogue, CursorsAreReadWhileOtherThreadsWrite) {
  DataPersistencer writer;
  std::vector<SqlObject> rows;
  for (int i = 0; i < 200; ++i) {
    rows.push_back(Row("Audio", {{"url", "r" + std::to_string(i)}, {"device_id", std::int64_t{1}}}));
  }
  writer.insertSqlObjectArray(rows);
  auto cursor = SqliteDao().query({"SELECT url FROM Audio WHERE device_id = 1", {}});
  ASSERT_TRUE(cursor);
  std::thread other([] {
    DataPersistencer w;
    for (int i = 0; i < 50; ++i) {
      w.insertSqlObjectArray({Row("Audio", {{"url", "w" + std::to_string(i)}, {"device_id", std::int64_t{2}}})});
    }
  });
  int n = 0;
  while (cursor->next()) ++n;
  other.join();
  EXPECT_EQ(n, 200);
  EXPECT_EQ(Count("Audio", 2), 50);
}

}  // namespace
