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
#include "common/sqlite/sqlite_statement.h"
#include "common/dlna_type.h"
#include "dlna/db/dlnadbwrapper/dlna_db.h"
#include "dlna/dms/state/dlna_dms_hdl.h"

using DlnaDBLock = std::lock_guard<std::recursive_mutex>;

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

using DlnaDBText = sqlitex::Text;
using DlnaDBNull = sqlitex::Null;

// One prepared statement on the thread's connection; cacheable statements go
// back to that connection's cache when the object ends, while it stands.
class DlnaDBStmt : public sqlitex::Statement {
 public:
  DlnaDBStmt(const char* sql, bool cacheable = true);
  ~DlnaDBStmt();

 private:
  DlnaDBStatementCache* cache_ = nullptr;
};

// The connection when a SQLite database is open; logs and answers nullptr for
// no database or a refused kind.
sqlite3* DlnaDBConnection(bool logRefused = true);
const char* DlnaDBErrMsg();

// Runs a statement without values or rows through sqlite3_exec; logs failures.
bool DlnaDBExec(const char* sql, const char* what);

// A nested savepoint around one rule, so a failing rule leaves nothing behind.
class DlnaDBRuleScope : public sqlitex::Savepoint {
 public:
  DlnaDBRuleScope();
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
