#pragma once

// The one SQLite helper of the stack, the services and the tools: prepared
// statements with typed binds and columns, a per-connection cache that keeps
// prepared statements for reuse, and savepoint and transaction guards that
// roll back unless committed. Values are always bound, never written into
// the SQL text.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sqlitex {

// A bound text: a pointer and a length, never read beyond the length. A null
// pointer binds the empty text.
struct Text {
  const char* p;
  size_t n;
  Text(const char* s) : p(s ? s : ""), n(s ? std::char_traits<char>::length(s) : 0) {}
  Text(const char* s, size_t len) : p(s ? s : ""), n(s ? len : 0) {}
  Text(const std::string& s) : p(s.data()), n(s.size()) {}
  Text(std::string_view s) : p(s.data()), n(s.size()) {}
};
// Bytes bound as a blob.
struct Blob {
  const void* p;
  size_t n;
  explicit Blob(const std::string& s) : p(s.data()), n(s.size()) {}
};
struct Null {};

class StatementCache;

// One prepared statement. One that came from a cache goes back there (reset,
// its values cleared) when it ends, else it is finalized.
class Statement {
 public:
  Statement() = default;
  // Prepared on `db` for this one use.
  Statement(sqlite3* db, std::string_view sql, unsigned prepareFlags = 0);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  bool Ok() const { return stmt_ != nullptr; }
  int PrepareError() const { return prepare_rc_; }
  const std::string& Sql() const { return sql_; }
  sqlite3_stmt* Handle() const { return stmt_; }
  // Finalized at the end instead of going back to its cache (the cache may
  // be gone by then).
  void Detach() { home_ = nullptr; }

  int ParameterCount() const { return sqlite3_bind_parameter_count(stmt_); }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Bind(int i, int32_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Bind(int i, uint32_t v) { sqlite3_bind_int64(stmt_, i, static_cast<int64_t>(v)); }
  void Bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  void Bind(int i, sqlitex::Text t) { sqlite3_bind_text64(stmt_, i, t.p, t.n, SQLITE_TRANSIENT, SQLITE_UTF8); }
  void Bind(int i, const std::string& s) { Bind(i, sqlitex::Text(s)); }
  void Bind(int i, const char* s) { Bind(i, sqlitex::Text(s)); }
  void Bind(int i, Blob b) { sqlite3_bind_blob64(stmt_, i, b.p, b.n, SQLITE_TRANSIENT); }
  void Bind(int i, Null) { sqlite3_bind_null(stmt_, i); }
  // Without a copy: the text must stay until the statement is reset.
  void BindKept(int i, sqlitex::Text t) { sqlite3_bind_text64(stmt_, i, t.p, t.n, SQLITE_STATIC, SQLITE_UTF8); }
  template <typename... Args>
  Statement& BindAll(Args&&... args) {
    int i = 0;
    (Bind(++i, std::forward<Args>(args)), ...);
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE or an error code; SQLITE_MISUSE when not prepared.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
  // Steps to the end; true when the statement finished without error.
  bool Run();
  // Ready for new values and a new run.
  void Reset();

  int ColumnCount() const { return sqlite3_column_count(stmt_); }
  const char* ColumnName(int c) const { return sqlite3_column_name(stmt_, c); }
  bool IsNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
  int64_t Int64(int c) const { return sqlite3_column_int64(stmt_, c); }
  int32_t Int(int c) const { return static_cast<int32_t>(sqlite3_column_int64(stmt_, c)); }
  double Real(int c) const { return sqlite3_column_double(stmt_, c); }
  std::string Text(int c) const;
  // The column as text, cut to at most max bytes.
  std::string TextCut(int c, size_t max) const;
  // The column's bytes as stored (a blob, or a text as it is).
  std::string Bytes(int c) const;

 private:
  friend class StatementCache;
  void Release();
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* home_ = nullptr;
  std::string sql_;
  int prepare_rc_ = SQLITE_OK;
};

// Prepared statements of one connection kept by their text. Not locked: the
// connection's owner serializes its use.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();  // before the connection closes

  // An idle statement for `sql`, else one newly prepared on `db`; back here
  // when it ends.
  Statement Take(sqlite3* db, std::string_view sql);
  size_t IdleCount() const;

 private:
  friend class Statement;
  void GiveBack(std::string sql, sqlite3_stmt* stmt);
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle_;
};

// Runs one SQL text; whether it worked.
using Exec = std::function<bool(const std::string& sql)>;
bool ExecOn(sqlite3* db, const std::string& sql);

// A named savepoint around one piece of work: rolled back to and released at
// the end unless committed. Savepoints nest.
class Savepoint {
 public:
  Savepoint(std::string name, Exec exec);
  Savepoint(sqlite3* db, std::string name) : Savepoint(std::move(name), [db](const std::string& s) { return ExecOn(db, s); }) {}
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();
  bool Ok() const { return open_; }
  // True when the work is now committed.
  bool Commit();

 private:
  std::string name_;
  Exec exec_;
  bool open_ = false;
};

// A transaction: BEGIN (IMMEDIATE when asked), rolled back at the end unless
// committed.
class Transaction {
 public:
  Transaction(Exec exec, const char* begin = "BEGIN TRANSACTION");
  Transaction(sqlite3* db, const char* begin = "BEGIN TRANSACTION")
      : Transaction([db](const std::string& s) { return ExecOn(db, s); }, begin) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  bool Ok() const { return open_; }
  bool Commit();

 private:
  Exec exec_;
  bool open_ = false;
};

}  // namespace sqlitex
