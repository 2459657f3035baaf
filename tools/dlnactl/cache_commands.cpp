/*
 * Reads the controller's SQLite media cache for the cache and cache-search commands, and points
 * the stack at the cache folder. CacheOption records --cache and --cache-max. PrepareCache hands
 * that configuration to the stack and installs a media-change callback that emits cache events.
 * RunCacheCommand opens the database read-only for each command and replies with one JSON line.
 * Without a --cache folder, PrepareCache does nothing and each cache command replies unsupported.
 */
#include "cache_commands.h"

#include <sqlite3.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/sqlite/sqlite_statement.h"
#include "dlna/common/dlnastack/dlna_api.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_cache.h"

namespace dlnactl {

namespace {

std::string gFolder;
uint32_t gMaxK = 50;
EventSink gCacheSink;
std::mutex gCacheSinkMutex;
// Kept at file scope so the buffer the stack's config points into outlives PrepareCache. It holds
// no terminator.
std::vector<char> gFolderText;

// Reports only the device id; the second argument is ignored.
int MediaChanged(uint32_t deviceId, int) {
  std::lock_guard<std::mutex> lock(gCacheSinkMutex);
  if (gCacheSink) gCacheSink("{\"event\":\"cache\",\"id\":" + std::to_string(deviceId) + "}");
  return 0;
}

// The item tables and the class each one keeps.
const char* const kTables[][2] = {
    {"AudioTable", "object.item.audioItem"}, {"VideoTable", "object.item.videoItem"},
    {"ImageTable", "object.item.imageItem"}, {"PVRTable", "object.item.pvr"},
    {"DownloadTable", "object.item.download"},
};

// Rows of every item table (and, when a class is asked for, of the
// container table) of one server.
std::string Objects(bool withContainers) {
  // Each branch binds the same ?1, the device id. Containers have no reference, so they supply an
  // empty fourth column.
  std::string sql;
  for (const auto& t : kTables) {
    if (!sql.empty()) sql += " union all ";
    sql += std::string("select ObjectId, Title, Class, ReferenceId from ") + t[0] +
           " where DevId = ?1";
  }
  if (withContainers)
    sql += " union all select ObjectId, Title, class, '' from ContainerTable where DevId = ?1";
  return sql;
}

class Reader {
 public:
  Reader() {
    std::string path = gFolder + "/" + DLNA_DMC_CACHE_DB_FILE;
    // Opens read-only. On failure the handle is still closed, because sqlite3_open_v2 can return a
    // handle even when it fails.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
      return;
    }
    // Waits up to 5 s for locks held by other connections instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Reader() { sqlite3_close(db_); }
  bool ok() const { return db_ != nullptr; }

  // Runs a query with text and number parameters; each row's first columns.
  bool Rows(const std::string& sql, int64_t id, const std::vector<std::string>& texts,
            int columns, std::vector<std::vector<std::string>>* out) {
    sqlitex::Statement st(db_, sql);
    if (!st.Ok()) return false;
    // ?1 is always the id, and texts bind from ?2 on. A failed step leaves any rows already read
    // in out and returns false.
    st.Bind(1, id);
    for (size_t i = 0; i < texts.size(); ++i) st.Bind(static_cast<int>(i + 2), texts[i]);
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < columns; ++c) row.push_back(st.Text(c));
      out->push_back(std::move(row));
    }
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Uses only the first three columns of each row.
std::string RowsJson(const std::vector<std::vector<std::string>>& rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"id\":" + JsonString(rows[i][0]) + ",\"title\":" + JsonString(rows[i][1]) +
           ",\"class\":" + JsonString(rows[i][2]) + "}";
  }
  return out + "]";
}

constexpr int kPageRows = 100;

// Builds counts, which maps each item class to its table's row count, then lists up to 100 rows
// ordered by title and id. For the class "object.item.audioItem", the filter keeps that class and
// "object.item.audioItem.musicTrack" but not "object.item.audioItemX". Returns 1, leaving extra
// unset, if the database cannot be opened or any query fails.
int Cache(int64_t id, const std::string& cls, std::string* extra) {
  Reader r;
  if (!r.ok()) return 1;
  std::string counts = "{";
  for (const auto& t : kTables) {
    std::vector<std::vector<std::string>> n;
    if (!r.Rows(std::string("select count(*) from ") + t[0] + " where DevId = ?1", id, {}, 1, &n))
      return 1;
    if (counts.size() > 1) counts += ",";
    counts += JsonString(t[1]) + ":" + (n.empty() ? "0" : n[0][0]);
  }
  counts += "}";
  // A class matches itself and every class derived from it.
  std::string sql = "select ObjectId, Title, Class from (" + Objects(!cls.empty()) + ")" +
                    (cls.empty() ? "" : " where Class = ?2 or substr(Class, 1, length(?2) + 1) = ?2 || '.'") +
                    " order by Title, ObjectId limit " + std::to_string(kPageRows);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> texts;
  if (!cls.empty()) texts.push_back(cls);
  if (!r.Rows(sql, id, texts, 3, &rows)) return 1;
  *extra = ",\"id\":" + std::to_string(id) + ",\"counts\":" + counts + ",\"rows\":" + RowsJson(rows);
  return 0;
}

int CacheSearch(int64_t id, const std::string& text, std::string* extra) {
  Reader r;
  if (!r.ok()) return 1;
  // Titles holding the text (ASCII letters in either case); LIKE's own
  // characters in the text stand for themselves. References are not listed.
  std::string pattern = "%";
  // Escapes LIKE's own characters with a backslash. For example, "50%_off" becomes "%50\%\_off%",
  // which matches titles containing it literally.
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += "%";
  std::string sql = "select ObjectId, Title, Class from (" + Objects(false) +
                    ") where length(ReferenceId) < 1 and Title like ?2 escape '\\'"
                    " order by Title, ObjectId limit " + std::to_string(kPageRows);
  std::vector<std::vector<std::string>> rows;
  if (!r.Rows(sql, id, {pattern}, 3, &rows)) return 1;
  *extra = ",\"id\":" + std::to_string(id) + ",\"rows\":" + RowsJson(rows);
  return 0;
}

}  // namespace

// Returns false for flags it does not own, so the caller can try others. --cache-max is read as a
// decimal number, and non-numeric text gives 0.
bool CacheOption(const std::string& flag, const std::string& value) {
  if (flag == "--cache") gFolder = value;
  else if (flag == "--cache-max") gMaxK = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
  else return false;
  return true;
}

void PrepareCache(EventSink sink) {
  if (gFolder.empty()) return;
  {
    std::lock_guard<std::mutex> lock(gCacheSinkMutex);
    gCacheSink = std::move(sink);
  }
  // The config passes the folder by pointer and length, and the media-change callback is installed
  // under the stack's own mutex.
  gFolderText.assign(gFolder.begin(), gFolder.end());
  DlnaCacheConfig config{gMaxK, {reinterpret_cast<unsigned char*>(gFolderText.data()),
                                 static_cast<unsigned int>(gFolderText.size())}};
  DlnaStackInitParams params{1, &config};
  DlnaApiSetStackInitParams(&params);
  std::lock_guard<std::mutex> lock(gMediaChangeCbkMutex);
  g_MediaChangeCallback = MediaChanged;
}

// Handles cache and cache-search only and returns false for any other command. The arguments are a
// device id, then the rest of the line. For example, "cache 3 object.item.videoItem" lists device
// 3's video items. "cache-search 3" with no text, or an id outside 0..4294967295, replies with the
// invalid-param rc and no extra fields.
bool RunCacheCommand(const std::string& cmd, const std::string& args, std::string* reply) {
  if (cmd != "cache" && cmd != "cache-search") return false;
  std::istringstream in(args);
  long long id = -1;
  std::string rest;
  in >> id;
  std::getline(in >> std::ws, rest);
  int rc = DLNA_RET_INVALID_PARAM;
  std::string extra;
  if (gFolder.empty()) {
    rc = DLNA_RET_UNSUPPORTED;
    extra = ",\"error\":\"no cache\"";
  } else if (id >= 0 && id <= 0xFFFFFFFFll && (cmd == "cache" || !rest.empty())) {
    rc = cmd == "cache" ? Cache(id, rest, &extra) : CacheSearch(id, rest, &extra);
  }
  *reply = "{\"cmd\":" + JsonString(cmd) + ",\"rc\":" + std::to_string(rc) + extra + "}";
  return true;
}

}  // namespace dlnactl
