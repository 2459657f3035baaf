#include "Castora/DLNA/DB/SqliteDao.h"

#include <unordered_map>

#include "Castora/Log/ZVLog.h"

namespace {
std::mutex gCreatorMutex;
std::shared_ptr<DatabaseCreator> gCreator;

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
bool bind(sqlite3_stmt* stmt, const SqlStatement& s) {
  if (static_cast<int>(s.values.size()) != sqlite3_bind_parameter_count(stmt)) return false;
  for (size_t i = 0; i < s.values.size(); ++i) {
    int n = static_cast<int>(i + 1);
    const SqlValue& v = s.values[i];
    if (auto* t = std::get_if<std::string>(&v)) {
      sqlite3_bind_text(stmt, n, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    } else if (auto* i64 = std::get_if<std::int64_t>(&v)) {
      sqlite3_bind_int64(stmt, n, *i64);
    } else {
      sqlite3_bind_double(stmt, n, std::get<double>(v));
    }
  }
  return true;
}

sqlite3_stmt* compile(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

sqlite3_stmt* prepare(sqlite3* db, const SqlStatement& s) {
  sqlite3_stmt* stmt = compile(db, s.sql);
  if (stmt != nullptr && !bind(stmt, s)) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

void run(sqlite3* db, const SqlStatement& s) {
  if (sqlite3_stmt* stmt = prepare(db, s)) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
  }
}
}  // namespace

DatabaseCreator::DatabaseCreator() {
  sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                  nullptr);
}

DatabaseCreator::~DatabaseCreator() { sqlite3_close_v2(db_); }

std::shared_ptr<DatabaseCreator> DatabaseCreator::getInstence() {
  std::lock_guard<std::mutex> g(gCreatorMutex);
  if (!gCreator) {
    gCreator.reset(new DatabaseCreator());
    gCreator->createTable();
  }
  return gCreator;
}

void DatabaseCreator::resetForTesting() {
  std::lock_guard<std::mutex> g(gCreatorMutex);
  gCreator.reset();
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

SqlCursor::~SqlCursor() { sqlite3_finalize(stmt_); }

bool SqlCursor::next() {
  if (!stepped_) {
    stepped_ = true;  // the first row was stepped under the lock
  } else if (row_) {
    row_ = sqlite3_step(stmt_) == SQLITE_ROW;
  }
  return row_;
}

int SqlCursor::column(const std::string& name) const {
  int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    if (name == sqlite3_column_name(stmt_, i)) return i;
  }
  return -1;
}

std::int64_t SqlCursor::intForColumn(const std::string& name) const {
  int i = column(name);
  return i < 0 || !row_ ? 0 : sqlite3_column_int64(stmt_, i);
}

std::optional<std::string> SqlCursor::stringForColumn(const std::string& name) const {
  int i = column(name);
  if (i < 0 || !row_ || sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
  const unsigned char* t = sqlite3_column_text(stmt_, i);
  int len = sqlite3_column_bytes(stmt_, i);
  return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(len));
}

int SqlCursor::columnCount() const { return sqlite3_column_count(stmt_); }

SqliteDao::SqliteDao() : db_(DatabaseCreator::getInstence()) {}

std::recursive_mutex& SqliteDao::catalogueLock() {
  static std::recursive_mutex lock;  // "SqliteDao_SyncString"
  return lock;
}

void SqliteDao::batchExexSQL(const std::vector<SqlStatement>& statements) {
  std::lock_guard<std::recursive_mutex> g(catalogueLock());
  sqlite3_exec(db_->db(), "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
  // The rows of one batch share a few statement texts (one per table and set
  // of columns): each text is compiled once and run with every row's values.
  std::unordered_map<std::string, sqlite3_stmt*> compiled;
  for (const auto& s : statements) {
    auto [at, fresh] = compiled.try_emplace(s.sql, nullptr);
    if (fresh) at->second = compile(db_->db(), s.sql);
    sqlite3_stmt* stmt = at->second;
    if (stmt == nullptr) continue;
    if (bind(stmt, s)) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
      }
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
  for (auto& [sql, stmt] : compiled) sqlite3_finalize(stmt);
  sqlite3_exec(db_->db(), "COMMIT", nullptr, nullptr, nullptr);
}

void SqliteDao::execSQL(const SqlStatement& statement) {
  std::lock_guard<std::recursive_mutex> g(catalogueLock());
  run(db_->db(), statement);
}

std::unique_ptr<SqlCursor> SqliteDao::query(const SqlStatement& statement) {
  std::lock_guard<std::recursive_mutex> g(catalogueLock());
  sqlite3_stmt* stmt = prepare(db_->db(), statement);
  if (stmt == nullptr) return nullptr;
  std::unique_ptr<SqlCursor> cursor(new SqlCursor(db_, stmt));
  cursor->row_ = sqlite3_step(stmt) == SQLITE_ROW;
  return cursor;
}

std::int64_t SqliteDao::intForQuery(const SqlStatement& statement) {
  std::lock_guard<std::recursive_mutex> g(catalogueLock());
  sqlite3_stmt* stmt = prepare(db_->db(), statement);
  if (stmt == nullptr) return 0;
  std::int64_t v = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  return v;
}
