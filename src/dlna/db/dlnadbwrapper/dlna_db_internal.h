#pragma once

// Private to the content database: statements with bound values, scoped
// savepoints, the open-database test and id allocation.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/dlna_log.h"
#include "common/dlna_type.h"
#include "dlna/db/dlnadbwrapper/dlna_db.h"
#include "dlna/dms/state/dlna_dms_hdl.h"

using DlnaDBLock = std::lock_guard<std::recursive_mutex>;

struct DlnaDBStatementCache {
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle;
  ~DlnaDBStatementCache();
};

// Ordered answers read in read sessions (a container's children in Browse
// order, a Search's count and sorted ids), shared by the read connections and
// kept for one state of the database file: its change counter, which every
// commit steps and which a read transaction's shared lock holds still.
struct DlnaDBAnswerCache {
  struct Children {
    std::vector<int32_t> ids;
    std::vector<uint8_t> shared;  // IsShared non-zero
  };
  std::mutex lock;
  uint32_t counter = 0;
  std::unordered_map<int32_t, std::shared_ptr<const Children>> children;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<int32_t>>> lists;
  std::unordered_map<std::string, int64_t> counts;
  size_t held = 0;  // ids kept in children and lists
};

// A connection and its statements; the thread's read connection while it reads
// in a DlnaDBReadSession, else the database's own.
struct DlnaDBConn {
  sqlite3* db;
  DlnaDBStatementCache* cache;
  DlnaDBAnswerCache* answers = nullptr;  // read connections only
};
const DlnaDBConn* DlnaDBThreadReader();

// The answer cache for the state the calling thread's read session sees. It is
// usable only inside a read session whose transaction has read already (its
// shared lock is held); elsewhere every lookup misses and nothing is kept.
class DlnaDBAnswers {
 public:
  using Children = DlnaDBAnswerCache::Children;
  DlnaDBAnswers();
  bool Usable() const { return cache_ != nullptr; }
  std::shared_ptr<const Children> FindChildren(int32_t id);
  void KeepChildren(int32_t id, std::shared_ptr<const Children> rows);
  std::shared_ptr<const std::vector<int32_t>> FindList(const std::string& key);
  void KeepList(const std::string& key, std::shared_ptr<const std::vector<int32_t>> ids);
  bool FindCount(const std::string& key, int64_t* n);
  void KeepCount(const std::string& key, int64_t n);

 private:
  // Makes room for ids more ids; false when they are more than the whole budget.
  bool Room(size_t ids);
  DlnaDBAnswerCache* cache_ = nullptr;
  uint32_t counter_ = 0;
};

// gMetaDataMutex around a read, unless the thread reads on a connection of its
// own in a DlnaDBReadSession.
class DlnaDBReadLock {
 public:
  DlnaDBReadLock() : held_(DlnaDBThreadReader() == nullptr) {
    if (held_) gMetaDataMutex.lock();
  }
  ~DlnaDBReadLock() {
    if (held_) gMetaDataMutex.unlock();
  }
  DlnaDBReadLock(const DlnaDBReadLock&) = delete;
  DlnaDBReadLock& operator=(const DlnaDBReadLock&) = delete;

 private:
  bool held_;
};

// A bound text: a pointer and a length, never read beyond the length.
struct DlnaDBText {
  const char* p;
  size_t n;
  DlnaDBText(const char* s) : p(s ? s : ""), n(s ? std::char_traits<char>::length(s) : 0) {}
  DlnaDBText(const char* s, size_t len) : p(s ? s : ""), n(s ? len : 0) {}
  DlnaDBText(const std::string& s) : p(s.data()), n(s.size()) {}
  DlnaDBText(std::string_view s) : p(s.data()), n(s.size()) {}
};
struct DlnaDBNull {};

// One prepared statement on the open connection; values are bound, never
// formatted into the text. Cacheable statements go back to the connection's
// cache when the object ends.
class DlnaDBStmt {
 public:
  DlnaDBStmt(const char* sql, bool cacheable = true);
  ~DlnaDBStmt();
  DlnaDBStmt(const DlnaDBStmt&) = delete;
  DlnaDBStmt& operator=(const DlnaDBStmt&) = delete;

  bool Ok() const { return stmt_ != nullptr; }
  int PrepareError() const { return prepare_rc_; }
  const std::string& Sql() const { return sql_; }

  void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Bind(int i, int32_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Bind(int i, uint32_t v) { sqlite3_bind_int64(stmt_, i, static_cast<int64_t>(v)); }
  void Bind(int i, DlnaDBText t) {
    sqlite3_bind_text64(stmt_, i, t.p, t.n, SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  void Bind(int i, const std::string& s) { Bind(i, DlnaDBText(s)); }
  void Bind(int i, const char* s) { Bind(i, DlnaDBText(s)); }
  void Bind(int i, DlnaDBNull) { sqlite3_bind_null(stmt_, i); }
  template <typename... Args>
  DlnaDBStmt& BindAll(Args&&... args) {
    int i = 0;
    (Bind(++i, std::forward<Args>(args)), ...);
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // Steps to the end; true when the statement finished without error.
  bool Run();

  bool IsNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
  int64_t Int64(int c) const { return sqlite3_column_int64(stmt_, c); }
  int32_t Int(int c) const { return static_cast<int32_t>(sqlite3_column_int64(stmt_, c)); }
  std::string Text(int c) const;
  // The column as text when it is not NULL, cut to at most max bytes.
  std::string TextCut(int c, size_t max) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  DlnaDBStatementCache* cache_ = nullptr;  // where the statement goes back to
  std::string sql_;
  bool cacheable_;
  int prepare_rc_ = SQLITE_OK;
};

// The connection when a SQLite database is open; logs and answers nullptr for
// no database or a refused kind.
sqlite3* DlnaDBConnection(bool logRefused = true);
const char* DlnaDBErrMsg();

// Runs a statement without values or rows through sqlite3_exec; logs failures.
bool DlnaDBExec(const char* sql, const char* what);

// A nested savepoint around one rule, so a failing rule leaves nothing behind.
class DlnaDBRuleScope {
 public:
  DlnaDBRuleScope();
  ~DlnaDBRuleScope();
  bool Ok() const { return open_; }
  void Commit();

 private:
  bool open_ = false;
};

// Takes a new object id and its update id (the SystemUpdateID after one step);
// notes changedClass for the next event when given. 1 when the media server's
// handle is missing or the note fails.
DlnaRetCode DlnaDBAllocObjectId(const char* changedClass, const char* logClass, uint32_t* id,
                                uint32_t* updateId);

// Bounded copy of a counted text: false when it is malformed or not below max.
bool DlnaDBCopyText(const DlnaStringS& s, size_t max, std::string* out);

const char* DlnaDBTableName(int index);

// Row writers shared by the insert rules; each logs its own failure.
bool DlnaDBInsertObjectRow(uint32_t id, int64_t parent, int64_t ref, const char* target);
bool DlnaDBInsertBaseRow(uint32_t id, DlnaDBText title, const char* cls);
bool DlnaDBInsertContainerRow(uint32_t id, uint32_t updateId, const char* target, const char* port);
// Looks a child up by its exact title: 1 found (id written), 0 none, -1 error.
int DlnaDBFindChildByTitle(uint32_t parent, DlnaDBText title, uint32_t* id);
// Runs a prepared, bound statement to its end; logs a failure.
bool DlnaDBRunLogged(DlnaDBStmt& st);
