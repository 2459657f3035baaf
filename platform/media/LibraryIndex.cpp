/*
 * Keeps the folder library's index in one SQLite file with three tables: assets, albums and songs.
 * Each row carries a file stamp (device, inode, size, mtime) that is written and read back in that
 * column order. open creates the schema, the read methods load whole tables, and the put and
 * delete methods write one row each through cached statements. Changes are grouped with begin,
 * commit and rollback.
 */
#include "platform/media/LibraryIndex.h"

#include <memory>
#include <tuple>

namespace platform::media::detail {

namespace {

// SQLite integers are signed 64-bit, so dev and ino are stored as int64. An inode of 2^63 is
// stored as a negative number, and readStamp's cast back restores the same bits.
auto stampValues(const FileStamp& f) {
  return std::tuple{static_cast<std::int64_t>(f.dev), static_cast<std::int64_t>(f.ino), f.size, f.mtime};
}

// Reads the four stamp columns starting at `first`. The SELECT lists below all place dev, ino,
// size and mtime at columns 2 to 5.
FileStamp readStamp(const sqlitex::Statement& st, int first) {
  FileStamp f;
  f.dev = static_cast<std::uint64_t>(st.Int64(first));
  f.ino = static_cast<std::uint64_t>(st.Int64(first + 1));
  f.size = st.Int64(first + 2);
  f.mtime = st.Int64(first + 3);
  return f;
}

}  // namespace

std::unique_ptr<LibraryIndex> LibraryIndex::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves locking to the caller, who uses the index from a single thread at a time.
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even when it fails, so the handle is closed here;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  // Another process indexing the same library holds the write lock a while.
  sqlite3_busy_timeout(db, 5000);
  // The index takes ownership of db from this point on, so every later failure closes it through
  // Close.
  std::unique_ptr<LibraryIndex> index(new LibraryIndex(db));
  // WAL lets readers in other processes go on while one process writes. CREATE TABLE IF NOT EXISTS
  // leaves an existing file's tables and rows as they are.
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

bool LibraryIndex::exec(const char* sql) { return sqlitex::ExecOn(db_.get(), sql); }

template <typename... Args>
bool LibraryIndex::write(const char* sql, Args&&... args) {
  // The prepared statement is taken from kept_ rather than prepared again, because a first
  // indexing runs the same SQL once for every row.
  sqlitex::Statement st = kept_.Take(db_.get(), sql);
  return st.Ok() && st.BindAll(std::forward<Args>(args)...).Run();
}

std::vector<AssetRow> LibraryIndex::assets() {
  std::vector<AssetRow> rows;
  // Rows come back in no guaranteed order, because the query has no ORDER BY.
  sqlitex::Statement st(db_.get(), "SELECT id,path,dev,ino,size,mtime,type,duration FROM asset");
  while (st.Step() == SQLITE_ROW) {
    AssetRow r;
    r.id = st.Bytes(0);
    r.path = st.Bytes(1);
    r.stamp = readStamp(st, 2);
    r.type = st.Int(6);
    r.duration = st.Real(7);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<AlbumRow> LibraryIndex::albums() {
  std::vector<AlbumRow> rows;
  sqlitex::Statement st(db_.get(), "SELECT id,name,dev,ino,size,mtime FROM album");
  while (st.Step() == SQLITE_ROW) {
    AlbumRow r;
    r.id = st.Bytes(0);
    r.name = st.Bytes(1);
    r.stamp = readStamp(st, 2);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<SongRow> LibraryIndex::songs() {
  std::vector<SongRow> rows;
  sqlitex::Statement st(db_.get(),
                        "SELECT id,path,dev,ino,size,mtime,title,artist,album,date,duration,artwork FROM song");
  while (st.Step() == SQLITE_ROW) {
    SongRow r;
    r.id = st.Int64(0);
    r.path = st.Bytes(1);
    r.stamp = readStamp(st, 2);
    r.title = st.Bytes(6);
    r.artist = st.Bytes(7);
    r.album = st.Bytes(8);
    r.date = st.Bytes(9);
    r.duration = st.Real(10);
    // The artwork column holds 0 or 1 as written by putSong, and any nonzero value reads as true.
    r.artwork = st.Int64(11) != 0;
    rows.push_back(std::move(r));
  }
  return rows;
}

// IMMEDIATE takes the write lock at the start of the transaction, so a competing writer makes
// begin wait or fail. A write partway through the transaction is not the one that fails.
bool LibraryIndex::begin() { return exec("BEGIN IMMEDIATE"); }
bool LibraryIndex::commit() { return exec("COMMIT"); }
// Any error from ROLLBACK, such as having no open transaction, is ignored.
void LibraryIndex::rollback() { exec("ROLLBACK"); }

bool LibraryIndex::putAsset(const AssetRow& r) {
  auto [dev, ino, size, mtime] = stampValues(r.stamp);
  // The positional VALUES rely on the table's column order in the schema. REPLACE swaps out the
  // whole row with the same id.
  return write("INSERT OR REPLACE INTO asset VALUES(?,?,?,?,?,?,?,?)", r.id, sqlitex::Blob(r.path), dev, ino,
               size, mtime, r.type, r.duration);
}

bool LibraryIndex::deleteAsset(const std::string& id) { return write("DELETE FROM asset WHERE id=?", id); }

bool LibraryIndex::putAlbum(const AlbumRow& r) {
  auto [dev, ino, size, mtime] = stampValues(r.stamp);
  return write("INSERT OR REPLACE INTO album VALUES(?,?,?,?,?,?)", r.id, sqlitex::Blob(r.name), dev, ino, size,
               mtime);
}

bool LibraryIndex::deleteAlbum(const std::string& id) { return write("DELETE FROM album WHERE id=?", id); }

bool LibraryIndex::putSong(const SongRow& r) {
  auto [dev, ino, size, mtime] = stampValues(r.stamp);
  // The song id is the stored int64; the artwork flag is written as an explicit int64, 1 or 0.
  return write("INSERT OR REPLACE INTO song VALUES(?,?,?,?,?,?,?,?,?,?,?,?)", r.id, sqlitex::Blob(r.path), dev,
               ino, size, mtime, r.title, r.artist, r.album, r.date, r.duration,
               static_cast<std::int64_t>(r.artwork ? 1 : 0));
}

bool LibraryIndex::deleteSong(std::int64_t id) { return write("DELETE FROM song WHERE id=?", id); }

}  // namespace platform::media::detail
