#pragma once

// The media catalogue: one in-memory SQLite database for the process
// (DatabaseCreator), reached through SqliteDao objects that all share it and
// one catalogue lock ("SqliteDao_SyncString"). Values always travel as bound
// parameters, never inside the SQL text.

#include <sqlite3.h>

#include "common/sqlite/sqlite_statement.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// A value of a row or a query parameter.
using SqlValue = std::variant<std::string, std::int64_t, double>;

// A statement and the values bound to its '?' parameters, in order.
struct SqlStatement {
  std::string sql;
  std::vector<SqlValue> values;
};

class DatabaseCreator {
 public:
  // The current context's catalogue database (AppContext), opened on
  // ":memory:" with its five tables at the first call; the same object
  // afterwards.
  static std::shared_ptr<DatabaseCreator> getInstence();
  ~DatabaseCreator();

  sqlite3* db() const { return db_; }
  // Statements kept for reuse; under the catalogue lock.
  sqlitex::StatementCache& statements() { return statements_; }
  // The five CREATE statements in order; stops at the first that fails.
  bool createTable();

 private:
  DatabaseCreator();
  sqlite3* db_ = nullptr;
  sqlitex::StatementCache statements_;
};

// Rows of a query, read by column name after the catalogue lock is released
// (the connection runs in serialized mode, which allows that).
class SqlCursor {
 public:
  SqlCursor(const SqlCursor&) = delete;
  SqlCursor& operator=(const SqlCursor&) = delete;
  bool next();
  std::int64_t intForColumn(const std::string& name) const;
  std::optional<std::string> stringForColumn(const std::string& name) const;  // nullopt for NULL
  int columnCount() const;

 private:
  friend class SqliteDao;
  SqlCursor(std::shared_ptr<DatabaseCreator> db, sqlitex::Statement stmt) : db_(std::move(db)), stmt_(std::move(stmt)) {}
  int column(const std::string& name) const;
  std::shared_ptr<DatabaseCreator> db_;
  sqlitex::Statement stmt_;
  bool stepped_ = false;
  bool row_ = false;
};

class SqliteDao {
 public:
  SqliteDao();

  // Under the catalogue lock: BEGIN, every statement in order (a failing one is
  // skipped), COMMIT.
  void batchExexSQL(const std::vector<SqlStatement>& statements);
  void execSQL(const SqlStatement& statement);
  // Null when the statement cannot be prepared. The first step runs under the
  // lock; later rows are read without it.
  std::unique_ptr<SqlCursor> query(const SqlStatement& statement);
  // First column of the first row; 0 when there is none or the query fails.
  std::int64_t intForQuery(const SqlStatement& statement);

  static std::recursive_mutex& catalogueLock();

 private:
  std::shared_ptr<DatabaseCreator> db_;
};
