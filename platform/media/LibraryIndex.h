#pragma once

// The persistent index of a folder library: one SQLite file with the ids of
// assets, albums and songs and what was last seen of their files. Internal to
// MediaLibrary; used under its refresh lock only.

#include <sqlite3.h>

#include "common/sqlite/sqlite_statement.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::media::detail {

struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds
  bool sameFile(const FileStamp& o) const { return dev == o.dev && ino == o.ino; }
  bool sameContent(const FileStamp& o) const { return size == o.size && mtime == o.mtime; }
};

struct AssetRow {
  std::string id;
  std::string path;  // relative to Photos, raw bytes
  FileStamp stamp;
  int type = 0;  // 0 photo, 1 video
  double duration = -1;
};

struct AlbumRow {
  std::string id;
  std::string name;  // folder name, raw bytes
  FileStamp stamp;
};

struct SongRow {
  std::int64_t id = 0;  // persistent id as stored (the bits of the unsigned id)
  std::string path;     // relative to Music, raw bytes
  FileStamp stamp;
  std::string title, artist, album, date;
  double duration = -1;
  bool artwork = false;
};

class LibraryIndex {
 public:
  static std::unique_ptr<LibraryIndex> open(const std::filesystem::path& file);

  std::vector<AssetRow> assets();
  std::vector<AlbumRow> albums();
  std::vector<SongRow> songs();

  bool begin();
  bool commit();
  void rollback();
  bool putAsset(const AssetRow& row);  // insert or replace by id
  bool deleteAsset(const std::string& id);
  bool putAlbum(const AlbumRow& row);
  bool deleteAlbum(const std::string& id);
  bool putSong(const SongRow& row);
  bool deleteSong(std::int64_t id);

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  explicit LibraryIndex(sqlite3* db) : db_(db) {}
  bool exec(const char* sql);
  // Runs one cached write (a first index writes every row) with these values.
  template <typename... Args>
  bool write(const char* sql, Args&&... args);
  std::unique_ptr<sqlite3, Close> db_;
  sqlitex::StatementCache kept_;  // after db_: emptied before it closes
};

}  // namespace platform::media::detail
