/*
 * Implements sqlitex's statements, statement cache and commit guards on the SQLite C API. A
 * Statement is either prepared for one use or taken from a StatementCache, which records itself as
 * the statement's home; Release then passes the handle back through GiveBack, which resets it and
 * clears its binds, instead of finalizing it. Savepoint and Transaction run their SQL through an
 * Exec callback and undo the work in their destructors unless Commit succeeded.
 */
#include "common/sqlite/sqlite_statement.h"

namespace sqlitex {

Statement::Statement(sqlite3* db, std::string_view sql, unsigned prepareFlags) : sql_(sql) {
  if (db == nullptr) {
    prepare_rc_ = SQLITE_MISUSE;
    return;
  }
  // The length includes the NUL that sql_ keeps; on failure the handle is finalized and nulled, so
  // Ok() is false and PrepareError() holds the code.
  prepare_rc_ = sqlite3_prepare_v3(db, sql_.c_str(), static_cast<int>(sql_.size()) + 1, prepareFlags, &stmt_,
                                   nullptr);
  if (prepare_rc_ != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      home_(std::exchange(other.home_, nullptr)),
      sql_(std::move(other.sql_)),
      prepare_rc_(other.prepare_rc_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement this one held is given back or finalized before the other's is taken over.
    Release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::exchange(other.home_, nullptr);
    sql_ = std::move(other.sql_);
    prepare_rc_ = other.prepare_rc_;
  }
  return *this;
}

Statement::~Statement() { Release(); }

void Statement::Release() {
  if (stmt_ == nullptr) return;
  if (home_ != nullptr)
    home_->GiveBack(sql_, stmt_);
  else
    sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  home_ = nullptr;
}

bool Statement::Run() {
  int rc;
  while ((rc = Step()) == SQLITE_ROW) {
  }
  // Rows are stepped past unread; any code other than SQLITE_ROW ends the loop, and only
  // SQLITE_DONE gives true.
  return rc == SQLITE_DONE;
}

void Statement::Reset() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::Text(int c) const {
  // Text is read before its byte count so the count matches the converted text; a NULL column
  // gives an empty string.
  const unsigned char* p = sqlite3_column_text(stmt_, c);
  int n = sqlite3_column_bytes(stmt_, c);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::string Statement::TextCut(int c, size_t max) const {
  std::string s = Text(c);
  if (s.size() > max) s.resize(max);
  return s;
}

std::string Statement::Bytes(int c) const {
  const void* p = sqlite3_column_blob(stmt_, c);
  int n = sqlite3_column_bytes(stmt_, c);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

StatementCache::~StatementCache() {
  for (auto& entry : idle_)
    for (sqlite3_stmt* s : entry.second) sqlite3_finalize(s);
}

Statement StatementCache::Take(sqlite3* db, std::string_view sql) {
  // Keyed by the exact SQL text, so texts that differ only in spacing are cached apart.
  auto it = idle_.find(std::string(sql));
  if (it != idle_.end() && !it->second.empty()) {
    Statement st;
    st.stmt_ = it->second.back();
    st.sql_ = it->first;
    st.home_ = this;
    it->second.pop_back();
    return st;
  }
  // A failed prepare gets no home, and with a null handle Release has nothing to give back.
  Statement st(db, sql, SQLITE_PREPARE_PERSISTENT);
  if (st.Ok()) st.home_ = this;
  return st;
}

size_t StatementCache::IdleCount() const {
  size_t n = 0;
  for (const auto& entry : idle_) n += entry.second.size();
  return n;
}

void StatementCache::GiveBack(std::string sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  idle_[std::move(sql)].push_back(stmt);
}

bool ExecOn(sqlite3* db, const std::string& sql) {
  return db != nullptr && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

Savepoint::Savepoint(std::string name, Exec exec) : name_(std::move(name)), exec_(std::move(exec)) {
  open_ = exec_("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (!open_) return;
  // Rolling back to a savepoint leaves it on the stack, so it is released afterwards to end it.
  exec_("ROLLBACK TRANSACTION TO SAVEPOINT " + name_);
  exec_("RELEASE SAVEPOINT " + name_);
}

bool Savepoint::Commit() {
  if (!open_ || !exec_("RELEASE SAVEPOINT " + name_)) return false;
  open_ = false;
  return true;
}

Transaction::Transaction(Exec exec, const char* begin) : exec_(std::move(exec)) { open_ = exec_(begin); }

Transaction::~Transaction() {
  if (open_) exec_("ROLLBACK");
}

bool Transaction::Commit() {
  if (!open_ || !exec_("COMMIT")) return false;
  open_ = false;
  return true;
}

}  // namespace sqlitex
