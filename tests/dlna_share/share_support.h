/*
 * Holds helpers that insert catalogue rows through DataPersistencer, and an environment that gives
 * the share tests their own temporary home. Row stamps each record with its table and device, and
 * Folder, Photo and Song shape the columns for their kind. FillCatalogue writes one fixed tree in
 * a single batch.
 */
#pragma once

// A phone catalogue made per test: the three roots, albums, photos, songs;
// a private home for "sharefiles.plist".

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/DLNA/Util/Util.h"
#include "platform/foundation/AppPaths.h"

namespace sharetest {

inline SqlObject Row(const std::string& table, std::map<std::string, SqlValue> values) {
  // Every row is stamped with device_id 0, overriding any value the caller passed.
  values["device_id"] = std::int64_t{0};
  SqlObject o;
  o.setTableName(table);
  o.setColumnValues(std::move(values));
  return o;
}

inline std::string PhotoUrl(const std::string& id) {
  return "assets-library://asset/asset.JPG?id=" + id + "&ext=JPG";
}

// A default parent of "1" puts a folder under the Image root.
inline SqlObject Folder(const std::string& id, const std::string& title, const std::string& parent = "1") {
  return Row("Folder", {{"item_id", id}, {"title", title}, {"parent_id", parent}});
}

inline SqlObject Photo(const std::string& id, const std::string& album) {
  // A photo's item_id is its whole library URL, whereas a song's item_id is the bare id.
  std::string url = PhotoUrl(id);
  return Row("Image", {{"item_id", url}, {"url", url}, {"share_url", Util::convertAssetURLToShareURL(url)},
                       {"title", "2026-01-01 10:00:00"}, {"parent_id", album}, {"size", std::int64_t{100}}});
}

inline SqlObject Song(const std::string& id) {
  std::string url = "ipod-library://item/item.mp3?id=" + id;
  return Row("Audio", {{"item_id", id}, {"url", url}, {"share_url", Util::convertIpodURLToShareURL(url)},
                       {"title", "song " + id}, {"parent_id", "2"}, {"size", std::int64_t{100}}});
}

inline void Insert(std::vector<SqlObject> rows) { DataPersistencer().insertSqlObjectArray(rows); }

// Albums "Trip" (A, B, C) with a subfolder "Sub" (D), "Home" (E, F); songs 7, 8
// under "Audio".
inline void FillCatalogue() {
  // The three roots take parent "0", and Sub sits under Trip rather than under the Image root.
  Insert({Folder("1", "Image", "0"), Folder("2", "Audio", "0"), Folder("3", "Video", "0"),
          Folder("trip", "Trip"), Folder("home", "Home"), Folder("sub", "Sub", "trip"),
          Photo("A", "trip"), Photo("B", "trip"), Photo("C", "trip"), Photo("D", "sub"),
          Photo("E", "home"), Photo("F", "home"), Song("7"), Song("8")});
}

class Home : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/castora-share-XXXXXX";
    // mkdtemp fills in the Xs of the writable template, and the home is set before any test runs.
    dir_ = mkdtemp(tmpl);
    platform::AppPaths::setHome(dir_);
  }
  void TearDown() override {
    // Removal errors are ignored so that teardown cannot fail.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace sharetest
