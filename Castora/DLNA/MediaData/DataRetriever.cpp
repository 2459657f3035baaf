/*
 * Answers catalogue queries over the Audio, Image, Video and Folder tables. Each method builds a
 * parameterized SQL statement, runs it through sqliteDao_ and turns the cursor into info objects
 * with mapping_. Most queries are bound to device(), while the cross-device title searches filter
 * by Scope instead, where device 0 is the phone. Listings come newest first by date_added,
 * previews are capped with LIMIT, and date buckets compare date(date_added) with SQLite's
 * date('now'), which is the current UTC date.
 */
#include "Castora/DLNA/MediaData/DataRetriever.h"

#include <chrono>

#include "Castora/Log/ZVLog.h"

namespace {
// The leading space matters because this is appended directly after a "?" placeholder.
const std::string kNewest = " order by date_added desc";

// The fragment keeps LIKE's wildcards: % and _ in it match as usual.
SqlValue Like(const std::string& fragment) { return "%" + fragment + "%"; }

// Returns the first element, or null for an empty list.
template <typename T>
std::shared_ptr<T> First(std::vector<std::shared_ptr<T>> list) {
  return list.empty() ? nullptr : list.front();
}

template <typename Out, typename In>
void Append(Out& out, const In& in) {
  out.insert(out.end(), in.begin(), in.end());
}

// Device filter of the searches over several devices.
enum class Scope { kAll, kPhone, kServers };

// The phone is device 0, so kPhone keeps only its rows and kServers keeps every other device. kAll
// adds no filter.
std::string ScopeFilter(Scope s) {
  switch (s) {
    case Scope::kPhone: return " and device_id = 0";
    case Scope::kServers: return " and device_id != 0";
    default: return "";
  }
}
}  // namespace

// Values bind to the "?" placeholders in order, so titles and ids never become SQL text. Callers
// pass .get() to the mapping while the returned cursor lives to the end of the full expression.
std::unique_ptr<SqlCursor> DataRetriever::query(const std::string& sql, std::vector<SqlValue> values) {
  return sqliteDao_.query({sql, std::move(values)});
}

int DataRetriever::count(const std::string& sql, std::vector<SqlValue> values) {
  // The count the DAO returns is narrowed to int.
  return static_cast<int>(sqliteDao_.intForQuery({sql, std::move(values)}));
}

AudioList DataRetriever::getAudioInfo() {
  return mapping_.getAudioInfoArrayFromDataSet(query("select * from Audio where device_id = ?" + kNewest, {device()}).get());
}

ImageList DataRetriever::getImagesInfo() {
  // Only the query is timed, not the mapping; the log shows seconds.
  auto start = std::chrono::steady_clock::now();
  auto rs = query("select * from Image where device_id = ?" + kNewest, {device()});
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ZVLog::systemLog("getImagesInfo  === " + std::to_string(took.count()));
  return mapping_.getImageInfoArrayFromDataSet(rs.get());
}

VideoList DataRetriever::getVideoInfo() {
  return mapping_.getVideoInfoArrayFromDataSet(query("select * from Video where device_id = ?" + kNewest, {device()}).get());
}

int DataRetriever::getAudioCount() { return count("select count(*) number from Audio where device_id = ?", {device()}); }
int DataRetriever::getImageCount() { return count("select count(*) number from Image where device_id = ?", {device()}); }
int DataRetriever::getVideoCount() { return count("select count(*) number from Video where device_id = ?", {device()}); }

int DataRetriever::getFolderCountByFolderId(const std::string& id) {
  // For the phone, the fixed roots "1", "2" and "3" are parent ids, so their children are counted
  // this way.
  return count("select count(*) number from Folder where parent_id = ? and device_id = ?", {id, device()});
}
int DataRetriever::getAudioChildrenCountByFolderId(const std::string& id) {
  return count("select count(*) from Audio where parent_id = ? and device_id = ?", {id, device()});
}
int DataRetriever::getImageChildrenCountByFolderId(const std::string& id) {
  return count("select count(*) from Image where parent_id = ? and device_id = ?", {id, device()});
}
int DataRetriever::getVideoChildrenCountByFolderId(const std::string& id) {
  return count("select count(*) from Video where parent_id = ? and device_id = ?", {id, device()});
}

FolderList DataRetriever::getFolderChildrenByFolderId(const std::string& id) {
  // There is no ORDER BY, so subfolders come in whatever order SQLite returns them.
  return mapping_.getFolderChildrenArrayFromDataSet(
      query("select * from Folder where parent_id = ? and device_id = ?", {id, device()}).get());
}
AudioList DataRetriever::getAudioChildrenByFolderId(const std::string& id) {
  return mapping_.getAudioInfoArrayFromDataSet(
      query("select * from Audio where parent_id = ? and device_id = ?" + kNewest, {id, device()}).get());
}
ImageList DataRetriever::getImageChildrenByFolderId(const std::string& id) {
  return mapping_.getImageInfoArrayFromDataSet(
      query("select * from Image where parent_id = ? and device_id = ?" + kNewest, {id, device()}).get());
}
VideoList DataRetriever::getVideoChildrenByFolderId(const std::string& id) {
  return mapping_.getVideoInfoArrayFromDataSet(
      query("select * from Video where parent_id = ? and device_id = ?" + kNewest, {id, device()}).get());
}

AudioList DataRetriever::getAudioByTitle(const std::string& t) {
  // The fragment is wrapped as %fragment%. SQLite's LIKE ignores ASCII case by default, so "love"
  // matches "Lovely".
  return mapping_.getAudioInfoArrayFromDataSet(
      query("select * from Audio where title like ? and device_id = ?", {Like(t), device()}).get());
}
ImageList DataRetriever::getImageByTitle(const std::string& t) {
  return mapping_.getImageInfoArrayFromDataSet(
      query("select * from Image where title like ? and device_id = ?", {Like(t), device()}).get());
}
VideoList DataRetriever::getVideoByTitle(const std::string& t) {
  return mapping_.getVideoInfoArrayFromDataSet(
      query("select * from Video where title like ? and device_id = ?", {Like(t), device()}).get());
}

namespace {
// Images, then audio, then video of the scope whose title holds the fragment.
MediaList SearchAll(SqliteDao& dao, const MediaMapping& m, const std::string& t, Scope s) {
  // This ignores device(): only the scope decides which devices match.
  std::string tail = ScopeFilter(s);
  auto images = dao.query({"select * from Image where title like ?" + tail, {Like(t)}});
  auto audio = dao.query({"select * from Audio where title like ?" + tail, {Like(t)}});
  auto video = dao.query({"select * from Video where title like ?" + tail, {Like(t)}});
  // The answer lists images, then audio, then video, each in the order its query returned.
  MediaList out;
  Append(out, m.getImageInfoArrayFromDataSet(images.get()));
  Append(out, m.getAudioInfoArrayFromDataSet(audio.get()));
  Append(out, m.getVideoInfoArrayFromDataSet(video.get()));
  return out;
}

// Up to 20 of each type: the queries run video, image, audio; the answer
// lists audio, images, video.
MediaList PreviewByTitle(SqliteDao& dao, const MediaMapping& m, const std::string& t, Scope s) {
  // LIMIT has to end the statement, so it follows the scope filter: kPhone gives " and device_id =
  // 0 LIMIT 20".
  std::string tail = ScopeFilter(s) + " LIMIT 20";
  auto video = dao.query({"select * from Video where title like ?" + tail, {Like(t)}});
  auto images = dao.query({"select * from Image where title like ?" + tail, {Like(t)}});
  auto audio = dao.query({"select * from Audio where title like ?" + tail, {Like(t)}});
  MediaList out;
  Append(out, m.getAudioInfoArrayFromDataSet(audio.get()));
  Append(out, m.getImageInfoArrayFromDataSet(images.get()));
  Append(out, m.getVideoInfoArrayFromDataSet(video.get()));
  return out;
}
}  // namespace

// The three variants differ only in scope: all devices, the phone, or every device but the phone.
MediaList DataRetriever::getAllMediaByTitle(const std::string& t) { return SearchAll(sqliteDao_, mapping_, t, Scope::kAll); }
MediaList DataRetriever::getLocalMediaByTitle(const std::string& t) { return SearchAll(sqliteDao_, mapping_, t, Scope::kPhone); }
MediaList DataRetriever::getRemoteMediaByTitle(const std::string& t) {
  return SearchAll(sqliteDao_, mapping_, t, Scope::kServers);
}

std::shared_ptr<DLNAFolderInfo> DataRetriever::getFolderByID(const std::string& id) {
  // Unlike getFolderInfoByItemId, there is no device filter here, so an item_id on any device
  // matches.
  return mapping_.getFolderFromDataSet(query("select * from Folder where item_id = ?", {id}).get());
}

std::shared_ptr<DLNAImageInfo> DataRetriever::getFirstImagebyFolderId(const std::string& id) {
  // The newest image in the folder, or null when it holds none.
  return First(mapping_.getImageInfoArrayFromDataSet(
      query("select * from Image where parent_id = ? and device_id = ?" + kNewest + " LIMIT 1", {id, device()}).get()));
}

AudioList DataRetriever::getPreferentialAudioInfo() {
  // The 50 newest rows of the device.
  return mapping_.getAudioInfoArrayFromDataSet(
      query("select * from Audio where device_id = ?" + kNewest + " LIMIT 50", {device()}).get());
}
ImageList DataRetriever::getPreferentialImagesInfo() {
  return mapping_.getImageInfoArrayFromDataSet(
      query("select * from Image where device_id = ?" + kNewest + " LIMIT 50", {device()}).get());
}
VideoList DataRetriever::getPreferentialVideoInfo() {
  return mapping_.getVideoInfoArrayFromDataSet(
      query("select * from Video where device_id = ?" + kNewest + " LIMIT 50", {device()}).get());
}

InfoList DataRetriever::getPreferentialChildrenInfoByFolderId(const std::string& id) {
  // The Folder table has no date, so subfolders come in title order.
  auto folders = query("select * from Folder where parent_id = ? and device_id = ? order by title LIMIT 15", {id, device()});
  // Up to 15 folders, 15 videos, 20 images and 15 audio items, 65 at most. They are listed as
  // folders, audio, images, video, whatever order the queries ran in.
  auto video = query("select * from Video where parent_id = ? and device_id = ?" + kNewest + " LIMIT 15", {id, device()});
  auto images = query("select * from Image where parent_id = ? and device_id = ?" + kNewest + " LIMIT 20", {id, device()});
  auto audio = query("select * from Audio where parent_id = ? and device_id = ?" + kNewest + " LIMIT 15", {id, device()});
  InfoList out;
  Append(out, mapping_.getFolderChildrenArrayFromDataSet(folders.get()));
  Append(out, mapping_.getAudioInfoArrayFromDataSet(audio.get()));
  Append(out, mapping_.getImageInfoArrayFromDataSet(images.get()));
  Append(out, mapping_.getVideoInfoArrayFromDataSet(video.get()));
  return out;
}

MediaList DataRetriever::getPreferentialMediaInfoBytitle(const std::string& t) {
  return PreviewByTitle(sqliteDao_, mapping_, t, Scope::kAll);
}
MediaList DataRetriever::getPreferentialLocalMediaInfoBytitle(const std::string& t) {
  return PreviewByTitle(sqliteDao_, mapping_, t, Scope::kPhone);
}
MediaList DataRetriever::getPreferentialRemoteMediaInfoBytitle(const std::string& t) {
  return PreviewByTitle(sqliteDao_, mapping_, t, Scope::kServers);
}

std::shared_ptr<DLNAAudioInfo> DataRetriever::getAudioInfoByItemId(const std::string& id) {
  // When several rows share an item_id on the device, the first one the mapping yields is
  // returned.
  return First(mapping_.getAudioInfoArrayFromDataSet(
      query("select * from Audio where item_id = ? and device_id = ?", {id, device()}).get()));
}
std::shared_ptr<DLNAImageInfo> DataRetriever::getImagesInfoByItemId(const std::string& id) {
  return First(mapping_.getImageInfoArrayFromDataSet(
      query("select * from Image where item_id = ? and device_id = ?", {id, device()}).get()));
}
std::shared_ptr<DLNAVideoInfo> DataRetriever::getVideoInfoByItemId(const std::string& id) {
  return First(mapping_.getVideoInfoArrayFromDataSet(
      query("select * from Video where item_id = ? and device_id = ?", {id, device()}).get()));
}
std::shared_ptr<DLNAFolderInfo> DataRetriever::getFolderInfoByItemId(const std::string& id) {
  return First(mapping_.getFolderChildrenArrayFromDataSet(
      query("select * from Folder where item_id = ? and device_id = ?", {id, device()}).get()));
}
std::shared_ptr<DLNAAudioInfo> DataRetriever::getAudioInfoByURL(const std::string& url) {
  return First(mapping_.getAudioInfoArrayFromDataSet(
      query("select * from Audio where url = ? and device_id = ?", {url, device()}).get()));
}
std::shared_ptr<DLNAImageInfo> DataRetriever::getImageInfoByURL(const std::string& url) {
  // Several images can share a url, and this keeps the newest-less first match of the list
  // variant.
  return First(getImageInfosByURL(url));
}
ImageList DataRetriever::getImageInfosByURL(const std::string& url) {
  return mapping_.getImageInfoArrayFromDataSet(
      query("select * from Image where url = ? and device_id = ?", {url, device()}).get());
}
std::shared_ptr<DLNAVideoInfo> DataRetriever::getVideoInfoByURL(const std::string& url) {
  return First(mapping_.getVideoInfoArrayFromDataSet(
      query("select * from Video where url = ? and device_id = ?", {url, device()}).get()));
}

namespace {
// The day filter of a bucket: 0 today, 1 yesterday, 2 or more before yesterday.
std::string DayFilter(int bucket) {
  // Buckets 2, 5 and 100 all select rows from before yesterday. date() drops the time, so a row at
  // 23:59 still falls on its day.
  if (bucket == 0) return " and date(date_added) = (select date('now'))";
  if (bucket == 1) return " and date(date_added) = (select date('now','-1 days'))";
  return " and date(date_added) < (select date('now','-1 days'))";
}
}  // namespace

int DataRetriever::getImageCountByDate(int bucket) {
  // A negative bucket returns 0 without querying.
  if (bucket < 0) return 0;
  return count("select count(*) number from Image where device_id = ?" + DayFilter(bucket), {device()});
}
int DataRetriever::getAudioCountByDate(int bucket) {
  if (bucket < 0) return 0;
  return count("select count(*) number from Audio where device_id = ?" + DayFilter(bucket), {device()});
}
int DataRetriever::getVideoCountByDate(int bucket) {
  // The log line is written before the bucket check, so a negative bucket logs too.
  ZVLog::systemLog("getVideoCountByDate begin");
  if (bucket < 0) return 0;
  return count("select count(*) number from Video where device_id = ?" + DayFilter(bucket), {device()});
}
