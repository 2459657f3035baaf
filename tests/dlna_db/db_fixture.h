/*
 * Each test gets its own SQLite content database created through DlnaCreateDB in a fresh temporary
 * folder, after the server state handle is created and its counters are seeded, and TearDown
 * resets every global a test may touch. DbInputs turns plain strings into counted DlnaStringS
 * texts kept alive in a deque, and wraps DlnaDBAddRecords for folders and each media kind. DbTest
 * inherits those helpers, so a test adds objects with AddFolder, AddPhoto, AddMusic or AddVideo
 * and then checks the file with Q or Q1. Q and Q1 go through QueryFile's own read-only connection
 * rather than the wrapper's. SetUp must have run before any helper is called.
 */
#pragma once

// A fresh content database in a temporary folder per test, with the media
// server's state the inserts need, and small helpers to build inputs and look
// at the file through a second connection.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "common/dlna_log.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/db/dlnadbwrapper/dlna_db.h"
#include "dlna/dms/state/dlna_dms_hdl.h"

using Rows = std::vector<std::vector<std::string>>;

// Runs a query on its own read connection; NULL reads as "NULL".
inline Rows QueryFile(const std::string& file, const std::string& sql) {
  Rows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle behind, so it is closed before returning; closing a
    // null handle is harmless.
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << file;
    return rows;
  }

  sqlite3_stmt* st = nullptr;
  // A prepare error becomes a test failure and an empty result, so the caller's comparison fails
  // instead of crashing.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
  } else {
    // Stepping stops at the first non-row result, so an error part way through returns the rows
    // read up to that point.
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        // The byte count is read after the text conversion so it matches that text, and embedded
        // NUL bytes are kept.
        row.push_back(t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, i)) : "NULL");
      }
      rows.push_back(row);
    }
  }
  // Finalizing a null statement does nothing, so this also runs after a failed prepare.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Runs the sqlite3 shell on the file and returns its output.
inline std::string Shell(const std::string& file, const std::string& sql) {
  // The path sits in single quotes and the SQL in double quotes, so the SQL must not contain a
  // double quote. Standard error is merged into the output, so shell errors come back as text.
  std::string cmd = "sqlite3 -batch -separator '|' '" + file + "' \"" + sql + "\" 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // A failed popen yields an empty string, not a test failure.
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Builds insert inputs; the texts live as long as the object.
class DbInputs {
 public:
  // A counted text over a copy that lives as long as the test.
  DlnaStringS S(const std::string& text) {
    // Each call stores its own copy, even when texts are equal, and no copy is released before the
    // object goes.
    texts_.push_back(text);
    auto& s = texts_.back();
    return DlnaStringS{reinterpret_cast<unsigned char*>(s.data()), static_cast<uint32_t>(s.size())};
  }

  // Rules 103-105 and 110-112 take one row.
  DlnaRetCode AddFolder(uint32_t parent, const std::string& title, uint32_t* id, int32_t rule = 103) {
    // The folder row takes a mutable char pointer, so the title is copied into a local that lives
    // until this method returns.
    std::string t = title;
    DlnaDBFolderInfo row{t.data(), 0, 0};
    void* rows[] = {&row};
    DlnaDBInput in{1, rows};
    DlnaRetCode rc = DlnaDBAddRecords(rule, parent, &in);
    // The id is read back even on failure; on DLNA_RET_DB_OBJECT_EXISTS the tests expect it to
    // hold the existing object's id.
    if (id) *id = row.ulObjectId;
    if (rc == 0) {
      // Rule 120 on the parent runs only after a successful add, so a found duplicate leaves the
      // parent's counters untouched.
      EXPECT_EQ(DlnaDBUpdateRecords(120, parent, 0, 1), 0);
    }
    return rc;
  }

  // media must point to the record kind that rule expects: 110 photo, 111 music, 112 video, as the
  // wrappers below pass them. Unlike AddFolder, no parent counter update is made.
  DlnaRetCode AddItem(int32_t rule, uint32_t parent, const std::string& name, void* media, uint32_t* id) {
    std::string n = name;
    DlnaDBItemInfo row{n.data(), 0, 0, 0, media};
    void* rows[] = {&row};
    DlnaDBInput in{1, rows};
    DlnaRetCode rc = DlnaDBAddRecords(rule, parent, &in);
    if (id) *id = row.ulObjectId;
    return rc;
  }

  DlnaRetCode AddPhoto(uint32_t parent, const std::string& name, uint32_t* id = nullptr,
                       const std::string& date = "2013-10-15") {
    // Value-initialised, so every field not set below is zero or null.
    DlnaDBPhotoItemInfo p{};
    p.stMimeType = S("http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01");
    p.stPhotoURI = S("/share/" + name);
    p.stThumbnailsURI = S("/thumb/" + name + ".png");
    p.stDate = S(date);
    p.llSize = 1234;
    return AddItem(110, parent, name, &p, id);
  }

  DlnaRetCode AddMusic(uint32_t parent, const std::string& name, const std::string& album,
                       const std::string& genre, const std::string& artist, uint32_t* id = nullptr) {
    DlnaDBMusicItemInfo m{};
    m.stMimeType = S("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01");
    m.stMusicURI = S("/share/" + name + ".mp3");
    m.stAlbum = S(album);
    m.stGenre = S(genre);
    m.stArtist = S(artist);
    m.stDateAdded = S("2013-10-15");
    // A size above 32 bits; the insert test reads it back as 5000000000.
    m.llSize = 5000000000LL;
    return AddItem(111, parent, name, &m, id);
  }

  DlnaRetCode AddVideo(uint32_t parent, const std::string& name, uint32_t* id = nullptr) {
    DlnaDBVideoItemInfo v{};
    v.stMimeType = S("http-get:*:video/mp4:DLNA.ORG_OP=01");
    v.stVideoURI = S("/share/" + name + ".mp4");
    v.stDateTaken = S("2014-01-02");
    return AddItem(112, parent, name, &v, id);
  }


  // A deque keeps earlier elements in place when it grows, so the pointers S handed out stay
  // valid.
  std::deque<std::string> texts_;
};

class DbTest : public ::testing::Test, public DbInputs {
 public:
  void SetUp() override {
    // Logging is silenced for the test, and the saved level is restored in TearDown.
    saved_level_ = gulLogLevel.load();
    gulLogLevel = -1;
    // mkdtemp replaces the six X characters in place, giving each test its own folder.
    char tmpl[] = "/tmp/castora_db_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/neb_dlna_rerezoduz.db";
    g_stDlnaStackConfig.appPath = dir_;
    g_stDlnaStackConfig.dbMode = DLNA_DB_MODE_NEW;
    // Items are added as a shared-file update adds them: duplicates by title.
    gbSharedDirInvk = 1;
    ASSERT_EQ(DlnaDmsStateCreate(), 0);
    // The insert tests expect the first new object to get id 101 and the first add to move the
    // SystemUpdateID to 1.
    DlnaDmsStateSetCounters(100, 0);
    // A derived fixture can return false from OpenOnSetUp to create the database itself.
    if (OpenOnSetUp()) {
      ASSERT_EQ(DlnaCreateDB(file_.c_str(), DLNA_DB_TYPE_SQLITE), 0);
    }
  }

  void TearDown() override {
    DlnaDestroyDB();
    DlnaDmsStateDestroy();
    g_pfnDlnaDmsServerIpAddress = nullptr;
    g_pfnDlnaDmsServerPort = nullptr;
    gbSharedDirInvk = 0;
    // Both accessors return references, so assigning nullptr clears a pointer a test aimed at its
    // own local data.
    DlnaDmsLyricPath() = nullptr;
    DlnaDmsSubTitleInfoList() = nullptr;
    g_acConnectedPort[0] = '\0';
    std::filesystem::remove_all(dir_);
    gulLogLevel = saved_level_;
  }

  virtual bool OpenOnSetUp() const { return true; }

  Rows Q(const std::string& sql) { return QueryFile(file_, sql); }
  std::string Q1(const std::string& sql) {
    Rows r = Q(sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }

  std::string dir_;
  std::string file_;
  int saved_level_ = 3;
};
