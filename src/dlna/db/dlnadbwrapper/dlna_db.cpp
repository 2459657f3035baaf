/*
 * Wraps the SQLite database behind the DLNA media server: it opens, reuses or recreates the file,
 * creates and drops its tables, and provides the locks and transactions that callers go through.
 * One read-write connection, guarded by the recursive gMetaDataMutex, serves all writes and any
 * read that has no connection of its own. A DlnaDBReadSession instead borrows a pooled read-only
 * connection and publishes it in a thread-local, so DlnaDBStmt, DlnaDBConnection and DlnaDBErrMsg
 * use it. The session also holds g_readerGate shared, so the instance's destructor waits until no
 * session is open. DlnaDBAnswers keeps query results between sessions, tied to the file's change
 * counter so that any commit makes them stale, and the common savepoint keeps gMetaDataMutex
 * locked from its opening call until its release or rollback on the same thread.
 */
#include "dlna/db/dlnadbwrapper/dlna_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "common/xml/xml_escape.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/db/dlnadbwrapper/dlna_db_internal.h"
#include "dlna/db/dlnadbwrapper/dlna_db_rules.h"

// The one open database; null before DlnaCreateDB succeeds and after DlnaDestroyDB. The reader and
// statement helpers below check it before use.
std::unique_ptr<DlnaDBInstance> gDlnaDB;
// One handle per table index, filled by DlnaCreateAllTables and emptied by DlnaDestroyAllTables.
std::array<std::unique_ptr<DlnaDBTable>, DLNA_DB_TABLE_COUNT> g_stTableHandle;

namespace {
// The common savepoint's state; guarded by gMetaDataMutex, which the opening
// thread keeps until it releases or rolls back.
bool g_savepointOpen = false;

// Reports only whether stat succeeds, so a path that exists but cannot be stat'ed counts as
// missing.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// SQLite's temporary files go to the stack's folder. The setting is the
// library's, so it is changed only when it differs, under one lock.
bool SetTempDirectory(const std::string& dir) {
  // The lock is local to this function, so it only serialises callers of SetTempDirectory, not
  // other writers of the library global.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  // A non-empty dir must already exist, be a directory and be writable and searchable by this
  // process; an empty dir means going back to the library's default.
  if (!dir.empty()) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(dir.c_str(), W_OK | X_OK) != 0)
      return false;
  }
  const char* current = sqlite3_temp_directory;
  // Nothing changes when the request matches the current setting: both null for an empty dir, or
  // an equal string.
  if (dir.empty() ? current == nullptr : (current != nullptr && dir == current)) return true;
  // The copy is made with sqlite3_mprintf because the library releases this global with
  // sqlite3_free, as the next lines do for the old value.
  char* copy = dir.empty() ? nullptr : sqlite3_mprintf("%s", dir.c_str());
  if (!dir.empty() && copy == nullptr) return false;
  sqlite3_free(sqlite3_temp_directory);
  sqlite3_temp_directory = copy;
  return true;
}

// Issues SQL only in DLNA_DB_MODE_NEW; in reuse mode the file already holds the schema, so only
// the handle is built.
DlnaRetCode CreateTableCommon(int index, DlnaDBInstance* db, std::unique_ptr<DlnaDBTable>* table) {
  if (g_stDlnaStackConfig.dbMode == DLNA_DB_MODE_NEW) {
    char* err = nullptr;
    const char* sql = DlnaDBCreateStatement(index);
    if (index == DLNA_SEARCH_ITEMS_OBJECT_VIEW)
      DlnaLogTrace("Create View %s with SQLite = %s  \n len = %d", g_DLNADBNames[index].pucName, sql,
                   static_cast<int>(std::strlen(sql)));
    if (sqlite3_exec(db->pstSqlite.get(), sql, DlnaQueryCallbackImpl, nullptr, &err) != SQLITE_OK) {
      DlnaLogError("Failed to Create Table %s with SQLite - SQLite Error: %s and Error Code: %d",
                   g_DLNADBNames[index].pucName, err ? err : "",
                   sqlite3_errcode(db->pstSqlite.get()));
      sqlite3_free(err);
      return DLNA_RET_FAILURE;
    }
    // DlnaDBIndexStatements returns a null-terminated array; every index statement for the table
    // runs after the CREATE, and the first failure aborts with the table left in place.
    for (const char* const* idx = DlnaDBIndexStatements(index); *idx != nullptr; ++idx) {
      if (sqlite3_exec(db->pstSqlite.get(), *idx, DlnaQueryCallbackImpl, nullptr, &err) != SQLITE_OK) {
        DlnaLogError("Failed to Create Table %s with SQLite - SQLite Error: %s and Error Code: %d",
                     g_DLNADBNames[index].pucName, err ? err : "",
                     sqlite3_errcode(db->pstSqlite.get()));
        sqlite3_free(err);
        return DLNA_RET_FAILURE;
      }
    }
  }
  auto handle = std::make_unique<DlnaDBTable>();
  handle->pucTableName = g_DLNADBNames[index].pucName;
  handle->enTableType = static_cast<DlnaDBTableType>(index);
  handle->pstDlnaDB = db;
  // The search view gets no key column; every other table is keyed on ObjectId.
  if (index != DLNA_SEARCH_ITEMS_OBJECT_VIEW) handle->pucKeyColumn = "ObjectId";
  *table = std::move(handle);
  return DLNA_RET_SUCCESS;
}

// Shared precondition check for every create function; the output handle is reset first, so on any
// failure the caller holds no handle.
DlnaRetCode CheckTableArgs(int index, DlnaDBInstance* db, std::unique_ptr<DlnaDBTable>* table) {
  if (db == nullptr || table == nullptr) {
    DlnaLogError("Invalid parameter are being passed DlnaDB = %p, pstTable = %p", static_cast<void*>(db),
                 static_cast<void*>(table));
    return DLNA_RET_INVALID_PARAM;
  }
  table->reset();
  DlnaLogInfo("enTableType=%d", index);
  // An index outside 0..DLNA_DB_TABLE_COUNT-1 or a non-SQLite instance fails; DLNA_DB_TYPE_NONE
  // fails without logging.
  if (index < 0 || index >= DLNA_DB_TABLE_COUNT || db->enDBType != DLNA_DB_TYPE_SQLITE) {
    if (db->enDBType != DLNA_DB_TYPE_NONE)
      DlnaLogError("Non Supported DB type or Invalid Input  DB type given: %d", db->enDBType);
    return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

// Switches the global mode to NEW, which later opens also see, and builds a fresh file;
// DLNA_RET_DB_RECREATED tells the caller that the old content is gone.
DlnaRetCode Recreate(const char* path, int32_t kind) {
  g_stDlnaStackConfig.dbMode = DLNA_DB_MODE_NEW;
  // This nests inside DlnaCreateDB's own lock; gMetaDataMutex is recursive, and the caller has
  // dropped its instance, so gDlnaDB is still null here.
  if (DlnaCreateDB(path, kind) != DLNA_RET_SUCCESS) {
    DlnaLogError("Failed to create new DataBase \n ");
    return DLNA_RET_FAILURE;
  }
  return DLNA_RET_DB_RECREATED;
}

// Runs a one-row aggregate on whichever connection the thread uses, under gMetaDataMutex.
DlnaRetCode ReadMax(const char* sql, uint32_t* value) {
  DlnaDBLock lock(gMetaDataMutex);
  if (value == nullptr || DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  DlnaDBStmt st(sql);
  if (!st.Ok()) {
    DlnaLogError("Failed to QUERY from Table with SQLite - SQLite Error: %s and Error Code: %d",
                 DlnaDBErrMsg(), st.PrepareError());
    return DLNA_RET_FAILURE;
  }
  if (st.Step() != SQLITE_ROW) {
    DlnaLogError("Failed to Get the Max value from Table ");
    return DLNA_RET_FAILURE;
  }
  *value = static_cast<uint32_t>(st.Int64(0));
  return DLNA_RET_SUCCESS;
}
}  // namespace

// --- read connections -------------------------------------------------------

struct DlnaDBReader {
  // A read-only connection owned by one reader; the pool reuses it across sessions.
  std::unique_ptr<sqlite3, DlnaDBInstance::Closer> db;
  std::unique_ptr<DlnaDBStatementCache> cache;  // reset before the connection
  DlnaDBConn conn{};
  // The statements are finalized before the connection they were prepared on is closed.
  ~DlnaDBReader() { cache.reset(); }
};

struct DlnaDBReaderPool {
  std::mutex lock;
  // Idle readers are taken from and returned to the back, so the most recently used connection is
  // reused first.
  std::vector<std::unique_ptr<DlnaDBReader>> idle;
};

namespace {
// The read connection of this thread's outermost open session, or null; it makes DlnaDBStmt,
// DlnaDBConnection and DlnaDBErrMsg use that connection instead of the shared one.
thread_local const DlnaDBConn* t_reader = nullptr;
// Open sessions hold it shared; the database is closed or replaced only with
// it held alone. Taken after gMetaDataMutex, never before it.
std::shared_mutex g_readerGate;
// Readers returned beyond this many idle ones are destroyed, which closes their connection.
constexpr size_t kIdleReadersMax = 16;

std::unique_ptr<DlnaDBReader> OpenReader(const std::string& file) {
  auto r = std::make_unique<DlnaDBReader>();
  sqlite3* raw = nullptr;
  // NOMUTEX is enough because a reader is used only by the thread holding its session; READONLY
  // keeps writes on the shared connection.
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is owned even when the open fails, so the closer releases whatever SQLite
  // allocated.
  r->db.reset(raw);
  if (rc != SQLITE_OK) {
    DlnaLogError("Failed to open a read connection to %s: %s", file.c_str(), raw ? sqlite3_errmsg(raw) : "no memory");
    return nullptr;
  }
  // Waits up to 10 s for a writer's lock instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 10000);
  r->cache = std::make_unique<DlnaDBStatementCache>();
  r->conn = DlnaDBConn{raw, r->cache.get()};
  return r;
}
}  // namespace

// Null outside a read session or when the session fell back to the shared connection.
const DlnaDBConn* DlnaDBThreadReader() { return t_reader; }

struct DlnaDBReadSession::State {
  std::shared_lock<std::shared_mutex> gate;
  DlnaDBReaderPool* pool = nullptr;
  DlnaDBAnswerCache* answers = nullptr;
  std::unique_ptr<DlnaDBReader> reader;
  // Without a read connection: the lock and a transaction on the database's own.
  std::unique_lock<std::recursive_mutex> meta;
  std::optional<DlnaDBReadScope> scope;
};

DlnaDBReadSession::DlnaDBReadSession() {
  // A nested session leaves state_ null, so its destructor does nothing and the outer session's
  // transaction and snapshot stay in use.
  if (t_reader != nullptr) return;  // nested: the outer session reads
  state_ = std::make_unique<State>();
  std::string file;
  {
    // The shared connection is read under the metadata lock, and the gate is taken while that lock
    // is held, which keeps the lock order stated for g_readerGate.
    DlnaDBLock lock(gMetaDataMutex);
    if (gDlnaDB && gDlnaDB->pstSqlite && gDlnaDB->enDBType == DLNA_DB_TYPE_SQLITE && gDlnaDB->readers) {
      const char* name = sqlite3_db_filename(gDlnaDB->pstSqlite.get(), "main");
      // In-memory and temporary databases report an empty file name, which a second connection
      // could not open, so those sessions use the fallback below.
      if (name != nullptr && name[0] != '\0') {
        file = name;
        state_->gate = std::shared_lock<std::shared_mutex>(g_readerGate);
        state_->pool = gDlnaDB->readers.get();
        state_->answers = gDlnaDB->answers.get();
      }
    }
  }
  if (state_->pool != nullptr) {
    {
      std::lock_guard<std::mutex> idle(state_->pool->lock);
      if (!state_->pool->idle.empty()) {
        state_->reader = std::move(state_->pool->idle.back());
        state_->pool->idle.pop_back();
      }
    }
    // A new connection is opened outside both locks when no idle one is left.
    if (!state_->reader) state_->reader = OpenReader(file);
    // BEGIN makes every query of the session read from one snapshot of the file until the
    // destructor commits.
    if (state_->reader && sqlite3_exec(state_->reader->db.get(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
      state_->reader->conn.answers = state_->answers;
      t_reader = &state_->reader->conn;
      return;
    }
    // On a failed open or BEGIN the reader is dropped and the gate released, and the session falls
    // back to the shared connection.
    state_->reader.reset();
    state_->gate = {};
    state_->pool = nullptr;
  }
  // The fallback holds gMetaDataMutex for the whole session and opens a DlnaDBReadScope on the
  // shared connection.
  state_->meta = std::unique_lock<std::recursive_mutex>(gMetaDataMutex);
  state_->scope.emplace();
}

DlnaDBReadSession::~DlnaDBReadSession() {
  if (!state_) return;
  if (state_->reader) {
    // The thread-local is cleared before anything else, so statements made after this point go to
    // the shared connection.
    t_reader = nullptr;
    sqlite3* db = state_->reader->db.get();
    // A read transaction that will not commit is rolled back, so the pooled connection starts its
    // next session outside any transaction.
    if (sqlite3_get_autocommit(db) == 0 && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> idle(state_->pool->lock);
    // Readers beyond the idle limit stay in state_ and are closed by the reset below, while the
    // gate is still held shared.
    if (state_->pool->idle.size() < kIdleReadersMax) state_->pool->idle.push_back(std::move(state_->reader));
  }
  state_->reader.reset();
  // The explicit reset ends the fallback transaction before the State member that holds
  // gMetaDataMutex unlocks it.
  state_->scope.reset();
}

// --- answers kept between read sessions --------------------------------------

namespace {
// At most this many ids are kept (about 1.3 MB with the children's flags).
constexpr size_t kAnswerIdsMax = size_t{1} << 18;
// The count map is emptied outright when it reaches this size, not trimmed entry by entry.
constexpr size_t kAnswerCountsMax = 256;

// The change counter of the file as the thread's read transaction sees it.
// Only a rollback-journal file is read: a write-ahead log leaves the counter
// alone. The transaction must hold its shared lock (it has read already).
bool ReadSnapshotCounter(sqlite3* db, uint32_t* counter) {
  // Only a read transaction that has already read holds the shared lock that makes the header
  // stable; a BEGIN that has not run a query yet reports no read state and gets no counter.
  if (sqlite3_txn_state(db, "main") != SQLITE_TXN_READ) return false;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr)
    return false;
  unsigned char head[28];
  if (file->pMethods->xRead(file, head, sizeof head, 0) != SQLITE_OK) return false;
  // Header bytes 18 and 19 are the file format's write and read versions; 1 means a rollback
  // journal.
  if (head[18] != 1 || head[19] != 1) return false;
  *counter = (uint32_t{head[24]} << 24) | (uint32_t{head[25]} << 16) | (uint32_t{head[26]} << 8) | head[27];
  return true;
}
}  // namespace

// cache_ stays null, which turns every Find and Keep call into a no-op, unless the thread has a
// read session with an answer cache and its snapshot counter can be read.
DlnaDBAnswers::DlnaDBAnswers() {
  const DlnaDBConn* reader = DlnaDBThreadReader();
  if (reader == nullptr || reader->answers == nullptr) return;
  if (ReadSnapshotCounter(reader->db, &counter_)) cache_ = reader->answers;
}

std::shared_ptr<const DlnaDBAnswers::Children> DlnaDBAnswers::FindChildren(int32_t id) {
  if (cache_ == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(cache_->lock);
  // A cache filled under another counter belongs to another state of the file, so it is treated as
  // a miss rather than cleared; only the Keep calls clear it, through Room.
  if (cache_->counter != counter_) return nullptr;
  auto it = cache_->children.find(id);
  return it == cache_->children.end() ? nullptr : it->second;
}

std::shared_ptr<const std::vector<int32_t>> DlnaDBAnswers::FindList(const std::string& key) {
  if (cache_ == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(cache_->lock);
  if (cache_->counter != counter_) return nullptr;
  auto it = cache_->lists.find(key);
  return it == cache_->lists.end() ? nullptr : it->second;
}

// Returns false on a miss and leaves *n untouched.
bool DlnaDBAnswers::FindCount(const std::string& key, int64_t* n) {
  if (cache_ == nullptr) return false;
  std::lock_guard<std::mutex> lock(cache_->lock);
  if (cache_->counter != counter_) return false;
  auto it = cache_->counts.find(key);
  if (it == cache_->counts.end()) return false;
  *n = it->second;
  return true;
}

// Called with the cache's lock held: a newer state drops what the old one kept.
bool DlnaDBAnswers::Room(size_t ids) {
  // A different counter means the kept answers came from another snapshot, so all of them are
  // dropped and the cache takes this snapshot's counter.
  if (cache_->counter != counter_) {
    cache_->children.clear();
    cache_->lists.clear();
    cache_->counts.clear();
    cache_->held = 0;
    cache_->counter = counter_;
  }
  // One answer larger than the whole budget is refused and evicts nothing.
  if (ids > kAnswerIdsMax) return false;
  // Children are evicted before lists, each time the first entry in the map's iteration order,
  // until the new ids fit; with 262000 held and 200 new ids, entries go until held is at most
  // 261944.
  while (cache_->held + ids > kAnswerIdsMax && !cache_->children.empty()) {
    cache_->held -= cache_->children.begin()->second->ids.size();
    cache_->children.erase(cache_->children.begin());
  }
  while (cache_->held + ids > kAnswerIdsMax && !cache_->lists.empty()) {
    cache_->held -= cache_->lists.begin()->second->size();
    cache_->lists.erase(cache_->lists.begin());
  }
  return true;
}

void DlnaDBAnswers::KeepChildren(int32_t id, std::shared_ptr<const Children> rows) {
  if (cache_ == nullptr || rows == nullptr) return;
  std::lock_guard<std::mutex> lock(cache_->lock);
  // try_emplace keeps an entry already stored under the id, and held grows only when a new entry
  // is added, so it matches the stored ids.
  if (!Room(rows->ids.size())) return;
  auto [it, added] = cache_->children.try_emplace(id, rows);
  if (added) cache_->held += rows->ids.size();
}

void DlnaDBAnswers::KeepList(const std::string& key, std::shared_ptr<const std::vector<int32_t>> ids) {
  if (cache_ == nullptr || ids == nullptr) return;
  std::lock_guard<std::mutex> lock(cache_->lock);
  if (!Room(ids->size())) return;
  auto [it, added] = cache_->lists.try_emplace(key, ids);
  if (added) cache_->held += ids->size();
}

void DlnaDBAnswers::KeepCount(const std::string& key, int64_t n) {
  if (cache_ == nullptr) return;
  std::lock_guard<std::mutex> lock(cache_->lock);
  // Called only for its counter check; a count uses no id budget.
  Room(0);
  if (cache_->counts.size() >= kAnswerCountsMax) cache_->counts.clear();
  // emplace does not replace an existing count for the same key.
  cache_->counts.emplace(key, n);
}

// --- connection, statements, scopes ---------------------------------------

DlnaDBInstance::DlnaDBInstance()
    : cache(std::make_unique<DlnaDBStatementCache>()),
      readers(std::make_unique<DlnaDBReaderPool>()),
      answers(std::make_unique<DlnaDBAnswerCache>()) {}
// The gate is taken exclusively, so closing waits for every open read session, and no session can
// start while the readers close.
DlnaDBInstance::~DlnaDBInstance() {
  {
    // No session reads while the read connections close.
    std::unique_lock<std::shared_mutex> gate(g_readerGate);
    readers.reset();
  }
  // Statements go before their connection; in both the pool and the instance, the cache is reset
  // before the sqlite3 handle.
  cache.reset();  // statements go before their connection
  pstSqlite.reset();
}
// sqlite3_close_v2 defers the actual close until every statement on the handle is finalized,
// instead of failing.
void DlnaDBInstance::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

// Uses the thread's read connection and its cache when a session has one, otherwise the shared
// connection; with no database, db stays null and an uncached statement is built on it.
DlnaDBStmt::DlnaDBStmt(const char* sql, bool cacheable) {
  sqlite3* db = nullptr;
  if (const DlnaDBConn* reader = DlnaDBThreadReader()) {
    db = reader->db;
    cache_ = reader->cache;
  } else if (gDlnaDB && gDlnaDB->pstSqlite) {
    db = gDlnaDB->pstSqlite.get();
    cache_ = gDlnaDB->cache.get();
  }
  sqlitex::Statement::operator=(cacheable && db ? cache_->Take(db, sql) : sqlitex::Statement(db, sql));
}

DlnaDBStmt::~DlnaDBStmt() {
  // The statement goes back to the cache it came from while that still stands.
  const DlnaDBConn* reader = DlnaDBThreadReader();
  // The source cache is known to be alive only if it is, by address, the thread's current reader
  // cache or the shared instance's cache; otherwise the statement is detached.
  bool alive = (reader != nullptr && reader->cache == cache_) || (gDlnaDB && gDlnaDB->cache.get() == cache_);
  if (!alive) Detach();
}

// Order matters: the thread's read connection wins over the shared one. logRefused only controls
// the log line for a non-SQLite instance; DLNA_DB_TYPE_NONE is never logged.
sqlite3* DlnaDBConnection(bool logRefused) {
  if (const DlnaDBConn* reader = DlnaDBThreadReader()) return reader->db;
  if (!gDlnaDB) return nullptr;
  if (gDlnaDB->enDBType != DLNA_DB_TYPE_SQLITE) {
    if (logRefused && gDlnaDB->enDBType != DLNA_DB_TYPE_NONE)
      DlnaLogError("Non Supported DB type or Invalid Input  DB type given: %d", gDlnaDB->enDBType);
    return nullptr;
  }
  return gDlnaDB->pstSqlite.get();
}

const char* DlnaDBErrMsg() {
  if (const DlnaDBConn* reader = DlnaDBThreadReader()) return sqlite3_errmsg(reader->db);
  // Reports the message of the connection that DlnaDBConnection would return, so errors from read
  // sessions are read from the right handle.
  return gDlnaDB && gDlnaDB->pstSqlite ? sqlite3_errmsg(gDlnaDB->pstSqlite.get()) : "no database";
}

// Runs sql on the thread's current connection; what is the prefix of the log line on failure.
// Returns false when there is no connection.
bool DlnaDBExec(const char* sql, const char* what) {
  sqlite3* db = DlnaDBConnection();
  if (db == nullptr) return false;
  char* err = nullptr;
  if (sqlite3_exec(db, sql, DlnaQueryCallbackImpl, nullptr, &err) != SQLITE_OK) {
    DlnaLogError("%s:%s - SQLite Error: %s and Error Code: %d", what, sql, err ? err : "",
                 sqlite3_errcode(db));
    sqlite3_free(err);
    return false;
  }
  return true;
}

// The rule savepoint runs its SAVEPOINT, RELEASE and ROLLBACK statements through DlnaDBExec, so
// they go to the thread's current connection and log failures the same way.
DlnaDBRuleScope::DlnaDBRuleScope()
    : sqlitex::Savepoint("NEB_DLNA_DB_RULE_SAVEPOINT",
                         [](const std::string& sql) { return DlnaDBExec(sql.c_str(), "Failed to Execute Query"); }) {}

// Hands out the next object id and a new system update id under gMetaDataMutex, so concurrent adds
// never share a value.
DlnaRetCode DlnaDBAllocObjectId(const char* changedClass, const char* logClass, uint32_t* id,
                                uint32_t* updateId) {
  DlnaDBLock lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) {
    DlnaLogError("Dms handle is null ");
    return DLNA_RET_FAILURE;
  }
  *id = ++pgstDlnaDmsHdl->ulObjIdCounter;
  // Wraps at the 32-bit maximum: 4294967295 is followed by 0, and 7 by 8.
  pgstDlnaDmsHdl->ulSystemUpdateId =
      pgstDlnaDmsHdl->ulSystemUpdateId == 0xFFFFFFFFu ? 0 : pgstDlnaDmsHdl->ulSystemUpdateId + 1;
  *updateId = pgstDlnaDmsHdl->ulSystemUpdateId;
  // The counters are already advanced when this update fails, so a failed call still uses up the
  // id.
  if (changedClass != nullptr && DlnaDmsUpdateSystemUpdateType(changedClass) != DLNA_RET_SUCCESS) {
    DlnaLogError("Failed to updateSystemUpdateType = %s", logClass);
    return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

// A null buffer is accepted only with a length of 0 and yields an empty string; otherwise ulLen
// must stay below max, so with max 256 a length of 256 is refused.
bool DlnaDBCopyText(const DlnaStringS& s, size_t max, std::string* out) {
  if (s.pucBuf == nullptr) {
    out->clear();
    return s.ulLen == 0;
  }
  if (s.ulLen >= max) return false;
  out->assign(reinterpret_cast<const char*>(s.pucBuf), s.ulLen);
  return true;
}

// Precondition: index lies within g_DLNADBNames.
const char* DlnaDBTableName(int index) { return g_DLNADBNames[index].pucName; }

// Only traces each row; returning 0 lets sqlite3_exec go on to the next row instead of stopping
// with SQLITE_ABORT.
int DlnaQueryCallbackImpl(void*, int columns, char** values, char** names) {
  DlnaLogTrace("In CallBack");
  for (int i = 0; i < columns; ++i) DlnaLogTrace("%s = %s", names[i], values[i] ? values[i] : "NULL");
  DlnaLogTrace(" ");
  return 0;
}

// --- open and close ---------------------------------------------------------

DlnaRetCode DlnaCreateDB(const char* path, int32_t enDBType) {
  // SQLite's memory statistics take one process-wide mutex around every
  // allocation and release, which makes concurrent Browse and Search actions
  // on their own read connections wait for each other. Nothing reads them.
  // This only works before SQLite's first use; later it is refused, harmlessly.
  static std::once_flag noStatistics;
  // sqlite3_config must run before the library is initialised; call_once keeps it to the first
  // DlnaCreateDB.
  std::call_once(noStatistics, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  DlnaDBLock lock(gMetaDataMutex);
  if (path == nullptr) {
    DlnaLogError("Invalid parameter are being passed DBName = %s", "(null)");
    return DLNA_RET_INVALID_PARAM;
  }
  // DLNA_DB_TYPE_NONE means running without a database: success, with gDlnaDB left unset.
  if (enDBType == DLNA_DB_TYPE_NONE) return DLNA_RET_SUCCESS;
  if (enDBType != DLNA_DB_TYPE_SQLITE) {
    DlnaLogError("Non Supported DB type or Invalid Input  DB type given: %d", enDBType);
    return DLNA_RET_FAILURE;
  }
  // Only one database may exist; it must be destroyed before another is created.
  if (gDlnaDB) {
    DlnaLogError("DB is already created: [%s]", gDlnaDB->pucDBName.c_str());
    return DLNA_RET_FAILURE;
  }
  std::unique_ptr<DlnaDBInstance> inst(new (std::nothrow) DlnaDBInstance());
  if (!inst) {
    DlnaLogError("Failed to Allocate Memory while  creating DB instance");
    return DLNA_RET_NO_MEMORY;
  }
  const std::string file(path);
  const int32_t mode = g_stDlnaStackConfig.dbMode;
  sqlite3* raw = nullptr;
  if (mode == DLNA_DB_MODE_NEW) {
    bool drop = false;
    // If the old file cannot be removed but still exists, its tables are dropped after the open
    // instead.
    if (std::remove(path) != 0) {
      DlnaLogError("Failed to remove DB  File : [%s]", path);
      drop = FileExists(file);
    } else {
      DlnaLogInfo("Successfuly removed DB File : [%s]", path);
    }
    // A journal left by a crash would otherwise be replayed into the new file.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) std::remove((file + suffix).c_str());
    // FULLMUTEX because the shared connection is used from many threads, unlike the read
    // connections.
    int rc = sqlite3_open_v2(path, &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    inst->pstSqlite.reset(raw);
    // Returning here destroys inst, whose closer releases any handle the failed open produced.
    if (rc != SQLITE_OK) {
      DlnaLogError("Failed to Create DB for file : [%s] with SQLite - SQLite Error: %s", path,
                   raw ? sqlite3_errmsg(raw) : "out of memory");
      return DLNA_RET_FAILURE;
    }
    if (drop) {
      DlnaLogInfo("DB file remove is failed and file is existing");
      if (DlnaDropAllTables(inst.get()) != DLNA_RET_SUCCESS) {
        DlnaLogError("Drop Tables failed");
        return DLNA_RET_FAILURE;
      }
    }
  } else if (mode == DLNA_DB_MODE_REUSE) {
    DlnaLogInfo("reuse the db file: [%s]", path);
    int rc = sqlite3_open_v2(path, &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    inst->pstSqlite.reset(raw);
    if (rc != SQLITE_OK) {
      if (FileExists(file))
        DlnaLogError("Failed to open existing DB file : [%s] with SQLite - SQLite Error: %s", path,
                     raw ? sqlite3_errmsg(raw) : "out of memory");
      else
        DlnaLogError("DB File: %s is not present", path);
      DlnaLogError("Start stack with New DB mode OR make sure DB is in correct state.");
      inst.reset();
      // In reuse mode, a file that cannot be opened, missing or not, is replaced by a new one, and
      // the caller gets DLNA_RET_DB_RECREATED.
      return Recreate(path, enDBType);
    }
  } else {
    DlnaLogError("Provided wrong DB Mode option: %d returning failure", mode);
    return DLNA_RET_FAILURE;
  }
  sqlite3* db = inst->pstSqlite.get();
  if (sqlite3_busy_timeout(db, 10000) != SQLITE_OK) {
    DlnaLogError("Failed to  Set Busy TimeOut for DB: [%s] SQLite Error: %s", path, sqlite3_errmsg(db));
    return DLNA_RET_FAILURE;
  }
  // A reused file that is not a database, or lacks any of the expected tables, is also rebuilt
  // from scratch.
  if (mode == DLNA_DB_MODE_REUSE && DlnaCheckDBFormatAndTables(db, DLNA_DB_TYPE_SQLITE) != DLNA_RET_SUCCESS) {
    inst.reset();
    DlnaLogError("The DB Create Failed Because - The DB File Opened is Corrupt. Hence cannot proceed withthis DB file.");
    return Recreate(path, enDBType);
  }
  char* err = nullptr;
  if (sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &err) != SQLITE_OK) {
    DlnaLogError("ERROR IN PRAGMA DB ADAPTER!");
    sqlite3_free(err);
    return DLNA_RET_FAILURE;
  }
  if (sqlite3_exec(db, "PRAGMA synchronous  = OFF", nullptr, nullptr, &err) != SQLITE_OK) {
    DlnaLogError("ERROR IN PRAGMA synchronous !");
    sqlite3_free(err);
    return DLNA_RET_FAILURE;
  }
  // A folder scan adds each file in a savepoint inside a longer transaction;
  // each savepoint's journal would go to a temporary file, some 27 page writes a file.
  if (sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, &err) != SQLITE_OK) {
    DlnaLogError("ERROR IN PRAGMA temp_store !");
    sqlite3_free(err);
    return DLNA_RET_FAILURE;
  }
  // A Search over a large tree reads tens of megabytes of pages; a bigger page
  // cache keeps them between actions instead of reading them again.
  if (sqlite3_exec(db, "PRAGMA cache_size = -16384", nullptr, nullptr, &err) != SQLITE_OK) {
    DlnaLogError("ERROR IN PRAGMA cache_size !");
    sqlite3_free(err);
    return DLNA_RET_FAILURE;
  }
  // An empty appPath resets the temporary directory to the library default.
  if (!SetTempDirectory(g_stDlnaStackConfig.appPath)) {
    DlnaLogError("ERROR IN query prepare :%s!", "temporary directory");
    return DLNA_RET_FAILURE;
  }
  inst->pucDBName = file;
  inst->enDBType = DLNA_DB_TYPE_SQLITE;
  // gDlnaDB is set before the tables are created, so the table handles and default records are
  // built against the installed instance; any failure after this point goes through DlnaDestroyDB
  // to clear it again.
  gDlnaDB = std::move(inst);
  if (DlnaCreateAllTables(gDlnaDB.get()) != DLNA_RET_SUCCESS) {
    DlnaDestroyDB();
    DlnaLogError("Failed to Create Tables During Init of DB");
    return DLNA_RET_FAILURE;
  }
  // A reused file keeps its rows, so default records are added only to a new one.
  if (mode == DLNA_DB_MODE_REUSE) return DLNA_RET_SUCCESS;
  // Adds the default record of each rule from DLNA_DB_RULE_DEF_ROOT to DLNA_DB_RULE_DEF_PVR in
  // order; the first failure tears the whole database down.
  for (int32_t rule = DLNA_DB_RULE_DEF_ROOT; rule <= DLNA_DB_RULE_DEF_PVR; ++rule) {
    if (DlnaDBAddRecords(rule, 0, nullptr) != DLNA_RET_SUCCESS) {
      DlnaDestroyDB();
      DlnaLogError("Failed to Add Default Records In Tables During Init of DB");
      return DLNA_RET_FAILURE;
    }
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaCheckDBFormatAndTables(sqlite3* db, int32_t enDBType) {
  if (enDBType == DLNA_DB_TYPE_NONE) return DLNA_RET_SUCCESS;
  if (enDBType != DLNA_DB_TYPE_SQLITE || db == nullptr) {
    DlnaLogError("Non Supported DB type or Invalid Input  DB type given: %d", enDBType);
    return DLNA_RET_FAILURE;
  }
  // Compiling reads the schema: enough to tell a database from anything else.
  if (!sqlitex::Statement(db, "PRAGMA integrity_check").Ok()) {
    DlnaLogError("The DB Create Failed Because - The DB File Opened is Corrupt. Hence cannot proceed withthis DB file.");
    return DLNA_RET_FAILURE;
  }
  for (const DlnaDBName& name : g_DLNADBNames) {
    // Each entry of g_DLNADBNames must exist in sqlite_master as a table or view of that name; one
    // missing name fails the whole check.
    sqlitex::Statement st(db, "SELECT count(*) FROM sqlite_master WHERE name=?");
    if (!st.Ok()) {
      DlnaLogError("Failed to QUERY from Table with SQLite - SQLite Error: %s and Error Code: %d",
                   sqlite3_errmsg(db), st.PrepareError());
      return DLNA_RET_FAILURE;
    }
    st.Bind(1, name.pucName);
    // A failed step counts as 0, and so as a missing table.
    int64_t count = st.Step() == SQLITE_ROW ? st.Int64(0) : 0;
    if (count == 0) {
      DlnaLogError("The Existing Table is NOT in Format Expected by Stack. Some other changes made to DB by other process ,table_name = %s",
                   name.pucName);
      return DLNA_RET_FAILURE;
    }
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaCreateAllTables(DlnaDBInstance* db) {
  DlnaDBLock lock(gMetaDataMutex);
  for (int i = 0; i < DLNA_DB_TABLE_COUNT; ++i) {
    // Stops at the first failure; handles already created stay in g_stTableHandle until
    // DlnaDestroyAllTables.
    DlnaRetCode rc = DlnaCreateTable(i, db, &g_stTableHandle[i]);
    if (rc != DLNA_RET_SUCCESS) {
      DlnaLogError("Error While Creating Table, Error Code: %u", static_cast<unsigned>(rc));
      return DLNA_RET_FAILURE;
    }
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaCreateTable(int index, DlnaDBInstance* db, std::unique_ptr<DlnaDBTable>* table) {
  DlnaRetCode rc = CheckTableArgs(index, db, table);
  if (rc != DLNA_RET_SUCCESS) return rc;
  // The three listed tables go through their own functions, which check the arguments again and
  // then build the table the same way as the default case.
  switch (index) {
    case DLNA_DOWNLOAD_ITEM_TABLE: return DlnaCreateDownloadItemTable(index, db, table);
    case DLNA_PVR_ITEM_TABLE: return DlnaCreatePVRItemTable(index, db, table);
    case DLNA_MEDIA_EXTEND_INFO_TABLE: return DlnaCreateMediaExtendInfoTable(index, db, table);
    default: return CreateTableCommon(index, db, table);
  }
}

DlnaRetCode DlnaCreateDownloadItemTable(int index, DlnaDBInstance* db, std::unique_ptr<DlnaDBTable>* table) {
  DlnaRetCode rc = CheckTableArgs(index, db, table);
  return rc != DLNA_RET_SUCCESS ? rc : CreateTableCommon(DLNA_DOWNLOAD_ITEM_TABLE, db, table);
}

DlnaRetCode DlnaCreatePVRItemTable(int index, DlnaDBInstance* db, std::unique_ptr<DlnaDBTable>* table) {
  DlnaRetCode rc = CheckTableArgs(index, db, table);
  return rc != DLNA_RET_SUCCESS ? rc : CreateTableCommon(DLNA_PVR_ITEM_TABLE, db, table);
}

DlnaRetCode DlnaCreateMediaExtendInfoTable(int index, DlnaDBInstance* db, std::unique_ptr<DlnaDBTable>* table) {
  DlnaRetCode rc = CheckTableArgs(index, db, table);
  return rc != DLNA_RET_SUCCESS ? rc : CreateTableCommon(DLNA_MEDIA_EXTEND_INFO_TABLE, db, table);
}

DlnaRetCode DlnaDropAllTables(DlnaDBInstance* db) {
  DlnaDBLock lock(gMetaDataMutex);
  for (int i = 0; i < DLNA_DB_TABLE_COUNT; ++i) {
    if (DlnaDropTable(db, i) != DLNA_RET_SUCCESS) {
      DlnaLogError("Failed to Drop Table");
      return DLNA_RET_FAILURE;
    }
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDropTable(DlnaDBInstance* db, int index) {
  if (db == nullptr) {
    DlnaLogError("Invalid parameter are being passedDBInstance = %p", static_cast<void*>(db));
    return DLNA_RET_INVALID_PARAM;
  }
  // DLNA_DB_TYPE_NONE fails here without logging.
  if (db->enDBType != DLNA_DB_TYPE_SQLITE || index < 0 || index >= DLNA_DB_TABLE_COUNT) {
    if (db->enDBType != DLNA_DB_TYPE_NONE)
      DlnaLogError("Non Supported DB type or Invalid Input  DB type given: %d", db->enDBType);
    return DLNA_RET_FAILURE;
  }
  // The search view is dropped as a view, so the next create finds its name free.
  std::string sql = index == DLNA_SEARCH_ITEMS_OBJECT_VIEW ? "DROP VIEW " : "DROP TABLE ";
  sql += g_DLNADBNames[index].pucName;
  char* err = nullptr;
  // A failed drop is only logged and the call still returns success, so DlnaDropAllTables goes on
  // through every table.
  if (sqlite3_exec(db->pstSqlite.get(), sql.c_str(), DlnaQueryCallbackImpl, nullptr, &err) != SQLITE_OK) {
    DlnaLogError("Failed to Drop Table with SQLite - SQLite Error: %s and Error Code: %d", err ? err : "",
                 sqlite3_errcode(db->pstSqlite.get()));
    sqlite3_free(err);
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDestroyTable(std::unique_ptr<DlnaDBTable>* table) {
  if (table == nullptr || !*table) {
    DlnaLogError("Invalid parameter are being passedpstTable = %p", static_cast<void*>(table));
    return DLNA_RET_INVALID_PARAM;
  }
  DlnaDBInstance* db = (*table)->pstDlnaDB;
  // A handle without an instance is treated as SQLite and freed.
  int32_t kind = db ? db->enDBType : DLNA_DB_TYPE_SQLITE;
  if (kind == DLNA_DB_TYPE_NONE) return DLNA_RET_FAILURE;
  if (kind != DLNA_DB_TYPE_SQLITE) {
    DlnaLogError("Non Supported DB type or Invalid Input  DB type given: %d", kind);
    return DLNA_RET_FAILURE;
  }
  table->reset();
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDestroyAllTables() {
  DlnaDBLock lock(gMetaDataMutex);
  for (auto& table : g_stTableHandle) {
    // Empty slots are skipped, so this is safe to call after a partial create or twice.
    if (!table) continue;
    if (DlnaDestroyTable(&table) != DLNA_RET_SUCCESS) {
      DlnaLogError("Failed to Destroy Table");
      return DLNA_RET_FAILURE;
    }
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDestroyDB() {
  DlnaDBLock lock(gMetaDataMutex);
  if (!gDlnaDB) {
    DlnaLogError("DB is already destroyed");
    return DLNA_RET_SUCCESS;
  }
  // An instance of type DLNA_DB_TYPE_NONE, or of type 2, is left in place and reported as
  // destroyed.
  if (gDlnaDB->enDBType == DLNA_DB_TYPE_NONE || gDlnaDB->enDBType == 2) return DLNA_RET_SUCCESS;
  if (gDlnaDB->enDBType != DLNA_DB_TYPE_SQLITE) {
    DlnaLogError("Non Supported DB type or Invalid Input  DB type given: %d", gDlnaDB->enDBType);
    return DLNA_RET_FAILURE;
  }
  DlnaDestroyAllTables();
  // The instance's destructor closes the read connections under the exclusive gate, then the
  // statements, then the shared connection.
  gDlnaDB.reset();
  // Only the thread that opened the savepoint can get past the lock above while it is open, since
  // the mutex stays held, so this unlock gives back that thread's extra hold.
  if (g_savepointOpen) {
    // Closing dropped the open savepoint; give back the hold its opener took.
    g_savepointOpen = false;
    gMetaDataMutex.unlock();
  }
  return DLNA_RET_SUCCESS;
}

// --- the common savepoint ---------------------------------------------------

DlnaRetCode DlnaDBCreateTransactionwithSavePoint() {
  // Locked without RAII because the hold lasts past this call, until DlnaDBCommitTransaction or
  // DlnaDBRollbackTransactionToSavePoint on this thread.
  gMetaDataMutex.lock();
  DlnaLogTrace("Enter");
  if (DlnaDBConnection() == nullptr) {
    gMetaDataMutex.unlock();
    return DLNA_RET_FAILURE;
  }
  // The recursive mutex would let the opening thread in again, so this flag is what refuses a
  // second savepoint.
  if (g_savepointOpen) {
    // Never nested: a second open on the owning thread is a caller error.
    DlnaLogError("Failed to Create SAVEPOINT Query:%s . DB SQLite Error: %s and Error Code: %d",
                 DLNA_DB_COMMON_SAVEPOINT, "already open", 1);
    gMetaDataMutex.unlock();
    return DLNA_RET_FAILURE;
  }
  if (!DlnaDBExec("SAVEPOINT NEB_DLNA_DB_COMMON_TXN_SAVEPOINT ", "Failed to Create SAVEPOINT Query")) {
    gMetaDataMutex.unlock();
    return DLNA_RET_FAILURE;
  }
  g_savepointOpen = true;  // the lock stays held until release or rollback
  DlnaLogTrace("Exit");
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDBCommitTransaction() {
  // The scoped lock is taken on top of the opener's hold; the unlock below gives back the hold
  // taken when the savepoint was opened.
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  // If the release fails, the flag and the extra hold stay, so the savepoint remains open and can
  // still be rolled back.
  if (!DlnaDBExec("RELEASE SAVEPOINT NEB_DLNA_DB_COMMON_TXN_SAVEPOINT ", "Failed to release SAVEPOINT for DB"))
    return DLNA_RET_FAILURE;
  if (g_savepointOpen) {
    g_savepointOpen = false;
    gMetaDataMutex.unlock();
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDBRollbackTransactionToSavePoint() {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  bool ok = DlnaDBExec("ROLLBACK TRANSACTION TO SAVEPOINT NEB_DLNA_DB_COMMON_TXN_SAVEPOINT ",
                       "Failed to RollBack SAVEPOINT for DB");
  // A rollback keeps the savepoint open; release it so no transaction stays.
  if (ok) ok = DlnaDBExec("RELEASE SAVEPOINT NEB_DLNA_DB_COMMON_TXN_SAVEPOINT ", "Failed to release SAVEPOINT for DB");
  // A failure at either step leaves the savepoint marked open and the mutex held.
  if (ok && g_savepointOpen) {
    g_savepointOpen = false;
    gMetaDataMutex.unlock();
  }
  return ok ? DLNA_RET_SUCCESS : DLNA_RET_FAILURE;
}

DlnaDBBatch::DlnaDBBatch() {
  // The batch holds gMetaDataMutex from construction until Commit or destruction, so its adds
  // cannot interleave with other writers.
  gMetaDataMutex.lock();
  locked_ = true;
  sqlite3* db = DlnaDBConnection();
  // Inside a transaction someone else opened, the adds simply join it.
  if (db != nullptr && sqlite3_get_autocommit(db) != 0) began_ = DlnaDBExec("BEGIN", "Failed to begin a batch");
}

DlnaDBBatch::~DlnaDBBatch() { Commit(); }

// Safe to call more than once: the second call finds both flags cleared and returns success.
DlnaRetCode DlnaDBBatch::Commit() {
  DlnaRetCode rc = DLNA_RET_SUCCESS;
  if (began_) {
    began_ = false;
    sqlite3* db = DlnaDBConnection();
    // A failed COMMIT is followed by a ROLLBACK, so the connection does not stay in an open
    // transaction; the batch then reports failure.
    if (db != nullptr && sqlite3_get_autocommit(db) == 0 && !DlnaDBExec("COMMIT", "Failed to commit a batch")) {
      DlnaDBExec("ROLLBACK", "Failed to roll back a batch");
      rc = DLNA_RET_FAILURE;
    }
  }
  if (locked_) {
    locked_ = false;
    gMetaDataMutex.unlock();
  }
  return rc;
}

DlnaDBReadScope::DlnaDBReadScope() {
  // Passes false so the missing or refused connection is not logged; outside a transaction, BEGIN
  // makes the reads that follow share one snapshot.
  sqlite3* db = DlnaDBConnection(false);
  if (db != nullptr && sqlite3_get_autocommit(db) != 0)
    began_ = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
}

DlnaDBReadScope::~DlnaDBReadScope() {
  if (!began_) return;
  sqlite3* db = DlnaDBConnection(false);
  // Commits only if the transaction this scope began is still open; someone may have ended it
  // already.
  if (db == nullptr || sqlite3_get_autocommit(db) != 0) return;
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// open_ is set when the create call returned 0; from then on the savepoint lock is held.
DlnaDBSavepoint::DlnaDBSavepoint() : result_(DlnaDBCreateTransactionwithSavePoint()), open_(result_ == 0) {}

DlnaDBSavepoint::~DlnaDBSavepoint() {
  // A savepoint neither committed nor rolled back is rolled back when the object goes away.
  if (open_) Rollback();
}

DlnaRetCode DlnaDBSavepoint::Commit() {
  if (!open_) return DLNA_RET_FAILURE;
  DlnaRetCode rc = DlnaDBCommitTransaction();
  // A failed commit keeps open_, so the destructor still rolls back.
  if (rc == DLNA_RET_SUCCESS) open_ = false;
  return rc;
}

DlnaRetCode DlnaDBSavepoint::Rollback() {
  if (!open_) return DLNA_RET_FAILURE;
  // open_ is cleared before the call, so a failed rollback is not tried again by the destructor.
  open_ = false;
  return DlnaDBRollbackTransactionToSavePoint();
}

// --- counters and texts -----------------------------------------------------

DlnaRetCode DlnaDmsDBGetLatestObjIdCounter(uint32_t* value) {
  // Both readers go through ReadMax; the largest stored id can seed pgstDlnaDmsHdl's counters when
  // a reused file is loaded.
  return ReadMax("SELECT MAX(ObjectId) FROM DLNAObjectTable", value);
}

DlnaRetCode DlnaDmsDBGetLatestObjUpdateId(uint32_t* value) {
  return ReadMax("SELECT MAX(ObjectUpdateId) FROM DLNAContainerALLTable ", value);
}

DlnaRetCode DlnaStringTrim(char* dst, size_t dstSize, const char* src) {
  // Does nothing without a usable buffer; otherwise dst is emptied first, so a null src yields an
  // empty string.
  if (dst == nullptr || dstSize == 0) return DLNA_RET_SUCCESS;
  dst[0] = '\0';
  if (src == nullptr) return DLNA_RET_SUCCESS;
  size_t len = std::strlen(src);
  size_t first = 0;
  while (first < len && src[first] == ' ') ++first;
  size_t last = len;
  while (last > first && src[last - 1] == ' ') --last;
  size_t kept = last - first;
  // Truncates to fit: "  abc  " with dstSize 3 keeps "ab".
  if (kept >= dstSize) kept = dstSize - 1;
  std::memcpy(dst, src + first, kept);
  dst[kept] = '\0';
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaConvertSpecialCharacterToXMLFormat(char* dst, size_t dstSize, const char* src) {
  // A null src succeeds but leaves dst untouched.
  if (src == nullptr) {
    DlnaLogInfo("input is NULL");
    return DLNA_RET_SUCCESS;
  }
  std::string escaped = xmltext::Escaped(src, xmltext::Escape::kAnywhere);
  // The escaped text and its terminator must fit; an escaped length of 9 needs a dstSize of at
  // least 10, and on failure dst is not written.
  if (dst == nullptr || escaped.size() + 1 > dstSize) {
    DlnaLogError("resultLength is over size");
    return DLNA_RET_FAILURE;
  }
  std::memcpy(dst, escaped.c_str(), escaped.size() + 1);
  return DLNA_RET_SUCCESS;
}

// Returns a malloc'd copy that the caller must release with free, or null for null input or a
// failed allocation.
char* DlnaConvertToXMLFormat(const char* text) {
  if (text == nullptr) return nullptr;
  std::string escaped = xmltext::Escaped(text, xmltext::Escape::kAmpersands);
  char* out = static_cast<char*>(std::malloc(escaped.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, escaped.c_str(), escaped.size() + 1);
  return out;
}
