#include "platform/media/LibraryIndex.h"

#include <memory>

namespace platform::media::detail {

namespace {

struct Stmt {
  sqlite3_stmt* s = nullptr;
  bool owned = true;
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  // One the index keeps: made ready for its next use instead of finalized.
  explicit Stmt(sqlite3_stmt* kept) : s(kept), owned(false) {}
  ~Stmt() {
    if (owned) {
      sqlite3_finalize(s);
    } else if (s) {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
  explicit operator bool() const { return s != nullptr; }
  void blob(int i, const std::string& v) {
    sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void text(int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void i64(int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
  void real(int i, double v) { sqlite3_bind_double(s, i, v); }
  std::string colBytes(int i) {
    const void* p = sqlite3_column_blob(s, i);
    int n = sqlite3_column_bytes(s, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }
  std::int64_t colI64(int i) { return sqlite3_column_int64(s, i); }
  double colReal(int i) { return sqlite3_column_double(s, i); }
};

void bindStamp(Stmt& st, int first, const FileStamp& f) {
  st.i64(first, static_cast<std::int64_t>(f.dev));
  st.i64(first + 1, static_cast<std::int64_t>(f.ino));
  st.i64(first + 2, f.size);
  st.i64(first + 3, f.mtime);
}

FileStamp readStamp(Stmt& st, int first) {
  FileStamp f;
  f.dev = static_cast<std::uint64_t>(st.colI64(first));
  f.ino = static_cast<std::uint64_t>(st.colI64(first + 1));
  f.size = st.colI64(first + 2);
  f.mtime = st.colI64(first + 3);
  return f;
}

}  // namespace

std::unique_ptr<LibraryIndex> LibraryIndex::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  // Another process indexing the same library holds the write lock a while.
  sqlite3_busy_timeout(db, 5000);
  std::unique_ptr<LibraryIndex> index(new LibraryIndex(db));
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS asset(id TEXT PRIMARY KEY, path BLOB NOT NULL, dev INTEGER,"
      " ino INTEGER, size INTEGER, mtime INTEGER, type INTEGER, duration REAL);"
      "CREATE TABLE IF NOT EXISTS album(id TEXT PRIMARY KEY, name BLOB NOT NULL, dev INTEGER,"
      " ino INTEGER, size INTEGER, mtime INTEGER);"
      "CREATE TABLE IF NOT EXISTS song(id INTEGER PRIMARY KEY, path BLOB NOT NULL, dev INTEGER,"
      " ino INTEGER, size INTEGER, mtime INTEGER, title TEXT, artist TEXT, album TEXT,"
      " date TEXT, duration REAL, artwork INTEGER);";
  if (!index->exec(schema)) return nullptr;
  return index;
}

LibraryIndex::~LibraryIndex() {
  for (auto& [sql, st] : kept_) sqlite3_finalize(st);
  sqlite3_close(db_);
}

sqlite3_stmt* LibraryIndex::kept(const char* sql) {
  auto [at, fresh] = kept_.try_emplace(sql, nullptr);
  if (fresh && sqlite3_prepare_v2(db_, sql, -1, &at->second, nullptr) != SQLITE_OK) {
    sqlite3_finalize(at->second);
    kept_.erase(at);
    return nullptr;
  }
  return at->second;
}

bool LibraryIndex::exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::vector<AssetRow> LibraryIndex::assets() {
  std::vector<AssetRow> rows;
  Stmt st(db_, "SELECT id,path,dev,ino,size,mtime,type,duration FROM asset");
  while (st && sqlite3_step(st.s) == SQLITE_ROW) {
    AssetRow r;
    r.id = st.colBytes(0);
    r.path = st.colBytes(1);
    r.stamp = readStamp(st, 2);
    r.type = static_cast<int>(st.colI64(6));
    r.duration = st.colReal(7);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<AlbumRow> LibraryIndex::albums() {
  std::vector<AlbumRow> rows;
  Stmt st(db_, "SELECT id,name,dev,ino,size,mtime FROM album");
  while (st && sqlite3_step(st.s) == SQLITE_ROW) {
    AlbumRow r;
    r.id = st.colBytes(0);
    r.name = st.colBytes(1);
    r.stamp = readStamp(st, 2);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<SongRow> LibraryIndex::songs() {
  std::vector<SongRow> rows;
  Stmt st(db_,
          "SELECT id,path,dev,ino,size,mtime,title,artist,album,date,duration,artwork FROM song");
  while (st && sqlite3_step(st.s) == SQLITE_ROW) {
    SongRow r;
    r.id = st.colI64(0);
    r.path = st.colBytes(1);
    r.stamp = readStamp(st, 2);
    r.title = st.colBytes(6);
    r.artist = st.colBytes(7);
    r.album = st.colBytes(8);
    r.date = st.colBytes(9);
    r.duration = st.colReal(10);
    r.artwork = st.colI64(11) != 0;
    rows.push_back(std::move(r));
  }
  return rows;
}

bool LibraryIndex::begin() { return exec("BEGIN IMMEDIATE"); }
bool LibraryIndex::commit() { return exec("COMMIT"); }
void LibraryIndex::rollback() { exec("ROLLBACK"); }

bool LibraryIndex::putAsset(const AssetRow& r) {
  Stmt st(kept("INSERT OR REPLACE INTO asset VALUES(?,?,?,?,?,?,?,?)"));
  if (!st) return false;
  st.text(1, r.id);
  st.blob(2, r.path);
  bindStamp(st, 3, r.stamp);
  st.i64(7, r.type);
  st.real(8, r.duration);
  return sqlite3_step(st.s) == SQLITE_DONE;
}

bool LibraryIndex::deleteAsset(const std::string& id) {
  Stmt st(kept("DELETE FROM asset WHERE id=?"));
  if (!st) return false;
  st.text(1, id);
  return sqlite3_step(st.s) == SQLITE_DONE;
}

bool LibraryIndex::putAlbum(const AlbumRow& r) {
  Stmt st(kept("INSERT OR REPLACE INTO album VALUES(?,?,?,?,?,?)"));
  if (!st) return false;
  st.text(1, r.id);
  st.blob(2, r.name);
  bindStamp(st, 3, r.stamp);
  return sqlite3_step(st.s) == SQLITE_DONE;
}

bool LibraryIndex::deleteAlbum(const std::string& id) {
  Stmt st(kept("DELETE FROM album WHERE id=?"));
  if (!st) return false;
  st.text(1, id);
  return sqlite3_step(st.s) == SQLITE_DONE;
}

bool LibraryIndex::putSong(const SongRow& r) {
  Stmt st(kept("INSERT OR REPLACE INTO song VALUES(?,?,?,?,?,?,?,?,?,?,?,?)"));
  if (!st) return false;
  st.i64(1, r.id);
  st.blob(2, r.path);
  bindStamp(st, 3, r.stamp);
  st.text(7, r.title);
  st.text(8, r.artist);
  st.text(9, r.album);
  st.text(10, r.date);
  st.real(11, r.duration);
  st.i64(12, r.artwork ? 1 : 0);
  return sqlite3_step(st.s) == SQLITE_DONE;
}

bool LibraryIndex::deleteSong(std::int64_t id) {
  Stmt st(kept("DELETE FROM song WHERE id=?"));
  if (!st) return false;
  st.i64(1, id);
  return sqlite3_step(st.s) == SQLITE_DONE;
}

}  // namespace platform::media::detail
