#include "Castora/DLNA/DB/SqliteDao.h"

#include <unordered_map>

#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"

namespace {
const char* const kCreate[][2] = {
    {"create table Folder(item_id text,title text,parent_id text,group_type text,device_id "
     "integer,primary key (device_id,item_id))",
     "Could not create folder"},
    {"create table Device(id integer primary key autoincrement,device_id integer,display_name "
     "text,device_type integer)",
     "Could not create device"},
    {"create table Image(item_id text,url text,share_url text,size integer,mime_type text,title "
     "text,date_added text,date_modified text,parent_id text,device_id integer,albumart_uri "
     "text,upnp_class text,duration text,artist text,album text,primary key "
     "(device_id,parent_id,url))",
     "Could not create image"},
    {"create table Video(item_id text,url text,share_url text,size integer,mime_type text,title "
     "text,date_added text,date_modified text,parent_id text,device_id integer,albumart_uri "
     "text,upnp_class text,duration text,artist text,album text,primary key (device_id,url))",
     "Could not create video"},
    {"create table Audio(item_id text,url text,share_url text,size integer,mime_type text,title "
     "text,date_added text,date_modified text,parent_id text,device_id integer,albumart_uri "
     "text,upnp_class text,duration text,artist text,album text,primary key (device_id,url))",
     "Could not create audio"},
};

// Binds every value of `s`; false when their number does not match the text.
bool bind(sqlitex::Statement& stmt, const SqlStatement& s) {
  if (static_cast<int>(s.values.size()) != stmt.ParameterCount()) return false;
  for (size_t i = 0; i < s.values.size(); ++i) {
    int n = static_cast<int>(i + 1);
    std::visit([&](const auto& v) { stmt.Bind(n, v); }, s.values[i]);
  }
  return true;
}

// A kept statement of the catalogue, bound; not Ok() when it cannot be.
sqlitex::Statement prepare(DatabaseCreator& db, const SqlStatement& s) {
  sqlitex::Statement stmt = db.statements().Take(db.db(), s.sql);
  if (stmt.Ok() && !bind(stmt, s)) return sqlitex::Statement();
  return stmt;
}
}  // namespace

DatabaseCreator::DatabaseCreator() {
  sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                  nullptr);
}

// The kept statements are finalized after this, which closes the connection
// left waiting for them.
DatabaseCreator::~DatabaseCreator() { sqlite3_close_v2(db_); }

std::shared_ptr<DatabaseCreator> DatabaseCreator::getInstence() {
  return platform::AppContext::current()->service<DatabaseCreator>([] {
    std::shared_ptr<DatabaseCreator> made(new DatabaseCreator());
    made->createTable();
    return made;
  });
}

bool DatabaseCreator::createTable() {
  for (const auto& c : kCreate) {
    if (sqlite3_exec(db_, c[0], nullptr, nullptr, nullptr) != SQLITE_OK) {
      ZVLog::systemLog(c[1]);
      return false;
    }
  }
  return true;
}

bool SqlCursor::next() {
  if (!stepped_) {
    stepped_ = true;  // the first row was stepped under the lock
  } else if (row_) {
    row_ = stmt_.Step() == SQLITE_ROW;
  }
  return row_;
}

int SqlCursor::column(const std::string& name) const {
  int n = stmt_.ColumnCount();
  for (int i = 0; i < n; ++i) {
    if (name == stmt_.ColumnName(i)) return i;
  }
  return -1;
}

std::int64_t SqlCursor::intForColumn(const std::string& name) const {
  int i = column(name);
  return i < 0 || !row_ ? 0 : stmt_.Int64(i);
}

std::optional<std::string> SqlCursor::stringForColumn(const std::string& name) const {
  int i = column(name);
  if (i < 0 || !row_ || stmt_.IsNull(i)) return std::nullopt;
  return stmt_.Text(i);
}

int SqlCursor::columnCount() const { return stmt_.ColumnCount(); }

SqliteDao::SqliteDao() : db_(DatabaseCreator::getInstence()) {}

std::recursive_mutex& SqliteDao::catalogueLock() {
  // "SqliteDao_SyncString": lasting, as writers on worker threads may take it
  // while the process exits.
  struct Lock {
    std::recursive_mutex m;
  };
  return platform::AppContext::lasting<Lock>([] { return new Lock; }).m;
}

void SqliteDao::batchExexSQL(const std::vector<SqlStatement>& statements) {
  std::lock_guard<std::recursive_mutex> g(catalogueLock());
  sqlitex::Transaction batch(db_->db());
  // The rows of one batch share a few statement texts (one per table and set
  // of columns): each text is compiled once and run with every row's values.
  for (const auto& s : statements) {
    sqlitex::Statement stmt = prepare(*db_, s);
    if (stmt.Ok()) stmt.Run();
  }
  batch.Commit();
}

void SqliteDao::execSQL(const SqlStatement& statement) {
  std::lock_guard<std::recursive_mutex> g(catalogueLock());
  sqlitex::Statement stmt = prepare(*db_, statement);
  if (stmt.Ok()) stmt.Run();
}

std::unique_ptr<SqlCursor> SqliteDao::query(const SqlStatement& statement) {
  std::lock_guard<std::recursive_mutex> g(catalogueLock());
  // Rows are read after the lock is let go: the cursor's statement is its own.
  sqlitex::Statement stmt(db_->db(), statement.sql);
  if (!stmt.Ok() || !bind(stmt, statement)) return nullptr;
  bool row = stmt.Step() == SQLITE_ROW;
  std::unique_ptr<SqlCursor> cursor(new SqlCursor(db_, std::move(stmt)));
  cursor->row_ = row;
  return cursor;
}

std::int64_t SqliteDao::intForQuery(const SqlStatement& statement) {
  std::lock_guard<std::recursive_mutex> g(catalogueLock());
  sqlitex::Statement stmt = prepare(*db_, statement);
  if (!stmt.Ok()) return 0;
  return stmt.Step() == SQLITE_ROW ? stmt.Int64(0) : 0;
}
