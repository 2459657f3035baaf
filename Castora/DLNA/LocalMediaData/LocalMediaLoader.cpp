/*
 * Fills the local catalogue for device 0 from the platform media library and keeps it current.
 * loadData runs at most one scan at a time. A scan clears device 0, writes the three root folders,
 * then queues jobs for photos, videos, and audio with play history. Each job marks its mask
 * finished and tells the delegate. After the last job, scanEnded runs the callers' completions and
 * starts one more scan if requests arrived meanwhile. Library changes set a flag and are debounced
 * on the main run loop.
 */
#include "Castora/DLNA/LocalMediaData/LocalMediaLoader.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include "Castora/DLNA/ImageManager/LocalImageProvider.h"
#include "Castora/DLNA/MediaData/DataRetriever.h"
#include "Castora/DLNA/MediaManager/AudioPlayHistoryManager.h"
#include "Castora/DLNA/Util/Util.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/media/MediaProbe.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/AppLifecycle.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"

namespace media = platform::media;

namespace {

SqlObject Row(const char* table, std::map<std::string, SqlValue> columns) {
  SqlObject row;
  row.setTableName(table);
  row.setColumnValues(std::move(columns));
  return row;
}

// Seconds as the platform writes a number: "10", "1.5".
std::string NumberText(double v) {
  char buf[64];
  // %.15g drops a zero fraction: 10.0 gives "10" and 1.5 gives "1.5".
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string AssetDate(const media::Asset& asset) {
  // The date's description goes through the loader's parser and comes out in local time; a
  // description it cannot parse gives an empty string.
  auto text = LocalMediaLoader::getLocalDateFormateUTCDate(
      platform::Date::fromUnix(static_cast<double>(asset.date)).description());
  return text.value_or("");
}

// The statement texts of a photo or video row and of an album row, their
// columns in name order as every catalogue insert names them.
const std::string& AssetRowSql(bool photo) {
  // Function-local statics are built once, so every row of a kind shares the same statement text;
  // the values in loadAssetsMediaInfo must follow this column order.
  static const std::string image =
      "INSERT INTO Image (date_added,device_id,duration,item_id,parent_id,share_url,title,url) "
      "VALUES(?,?,?,?,?,?,?,?);";
  static const std::string video =
      "INSERT INTO Video (date_added,device_id,duration,item_id,parent_id,share_url,title,url) "
      "VALUES(?,?,?,?,?,?,?,?);";
  return photo ? image : video;
}
const std::string& AlbumRowSql() {
  static const std::string album =
      "INSERT INTO Folder (device_id,group_type,item_id,parent_id,title) VALUES(?,?,?,?,?);";
  return album;
}

// Counts down the jobs of one scan and runs its completion after the last.
struct ScanJobs {
  // Must equal the number of jobs startScan queues. The atomic decrement lets only the job that
  // reaches zero run done.
  std::atomic<int> left{3};
  std::function<void()> done;
  void finished() {
    if (--left == 0 && done) done();
  }
};

}  // namespace

std::shared_ptr<LocalMediaLoader> LocalMediaLoader::getInstance() {
  // The factory wires in the shared library, the listener manager as delegate, the image registry
  // and the file listener; create() does none of this wiring.
  return platform::AppContext::current()->service<LocalMediaLoader>([] {
    std::shared_ptr<LocalMediaLoader> made(new LocalMediaLoader(media::MediaLibrary::shared()));
    // The loader holds the registry weakly; the context keeps it alive.
    made->setDelegate(MediaListenerManager::getInstance());
    made->setImageRegistry(LocalImageProvider::getInstence());
    made->addFileListener();
    return made;
  });
}

std::shared_ptr<LocalMediaLoader> LocalMediaLoader::create(std::shared_ptr<media::MediaLibrary> library) {
  return std::shared_ptr<LocalMediaLoader>(new LocalMediaLoader(std::move(library)));
}

LocalMediaLoader::LocalMediaLoader(std::shared_ptr<media::MediaLibrary> library) : library_(std::move(library)) {
  // The observer captures this, so the destructor removes it along with any delayed update keyed
  // by this.
  platform::NotificationCenter::defaultCenter().addObserver(
      observer_, platform::kApplicationWillEnterForegroundNotification,
      [this](const platform::Notification& n) { appHasGoneForground(n); });
}

LocalMediaLoader::~LocalMediaLoader() {
  platform::NotificationCenter::defaultCenter().removeObserver(observer_.get());
  platform::RunLoop::main().cancelPerforms(this);
}

void LocalMediaLoader::loadData(std::function<void()> done) {
  std::vector<std::function<void()>> now;
  {
    std::lock_guard<std::mutex> g(scanLock_);
    // A request during a scan does not join it. It sets scanPending_, and its completion waits for
    // the following scan, so many requests during one scan cause a single rescan.
    if (scanning_) {
      scanPending_ = true;
      if (done) pendingDone_.push_back(std::move(done));
      return;
    }
    scanning_ = true;
  }
  if (done) now.push_back(std::move(done));
  startScan(std::move(now));
}

void LocalMediaLoader::startScan(std::vector<std::function<void()>> done) {
  // The jobs hold the loader, so it lives until scanEnded has run.
  auto self = shared_from_this();
  auto jobs = std::make_shared<ScanJobs>();
  jobs->done = [self, done = std::move(done)] { self->scanEnded(done); };
  auto& queue = platform::DispatchQueue::global(platform::QueuePriority::High);
  queue.async([self, jobs, &queue] {
    // Device 0 is cleared and the folders are written before the three jobs are queued, so every
    // job's rows land after the clear.
    self->dataPersistencer_.removeDevice(0);
    self->buildLocalFolder();
    queue.async([self, jobs] {
      // 1 selects photos and 4 selects videos; the audio and history jobs mark 2 and 32.
      self->loadAssetsMediaInfo(1);
      jobs->finished();
    });
    queue.async([self, jobs] {
      self->loadAssetsMediaInfo(4);
      jobs->finished();
    });
    queue.async([self, jobs] {
      self->loadIpodAudio();
      self->loadAudioPlayHistory();
      jobs->finished();
    });
  });
}

void LocalMediaLoader::scanEnded(const std::vector<std::function<void()>>& done) {
  // The scan is over before its completions run, so one of them may ask for
  // the next; a scan that waited starts after them, so they see this one's rows.
  std::vector<std::function<void()>> next;
  bool again = false;
  {
    std::lock_guard<std::mutex> g(scanLock_);
    if (scanPending_) {
      again = true;
      scanPending_ = false;
      next.swap(pendingDone_);
    } else {
      // scanning_ stays true when another scan follows, so no loadData can start a parallel scan
      // in between.
      scanning_ = false;
    }
  }
  for (const auto& d : done) d();
  if (again) startScan(std::move(next));
}

void LocalMediaLoader::buildLocalFolder() {
  std::vector<SqlObject> rows;
  for (auto [id, title] : {std::pair{kImageFolderId, "Image"}, {kAudioFolderId, "Audio"}, {kVideoFolderId, "Video"}}) {
    rows.push_back(Row("Folder", {{"item_id", id}, {"title", title}, {"parent_id", "0"}, {"device_id", "0"}}));
  }
  dataPersistencer_.insertSqlObjectArray(rows);
}

void LocalMediaLoader::loadAssetsMediaInfo(int type) {
  std::optional<std::vector<media::AssetGroup>> groups;
  if (library_) groups = library_->groups(media::kGroupAll);
  // Without groups the type is still marked finished and the delegate told, so nothing waiting on
  // that mask is left pending.
  if (!groups) {
    ZVLog::systemLog("error enumerating AssetLibrary groups " +
                     std::string(library_ ? "access denied" : "no library") + "\n");
    setMediaBrowseFinish(type);
    tell(type);
    return;
  }
  media::AssetFilter filter =
      type == 4 ? media::AssetFilter::Videos : type == 1 ? media::AssetFilter::Photos : media::AssetFilter::All;
  // Each row is built straight into its statement: a column map per asset
  // made a scan of 10,000 files mostly allocation.
  std::vector<SqlStatement> rows;
  std::map<std::string, media::Asset> assets;
  std::set<std::string> albumsListed;
  for (const auto& group : *groups) {
    if (group.assetIds.empty()) continue;
    const std::string groupType = std::to_string(group.type);
    std::vector<media::Asset> members = library_->assets(group, filter);
    rows.reserve(rows.size() + members.size() + 1);
    for (auto& asset : members) {
      if (asset.url.empty()) continue;
      bool photo = asset.type == media::AssetType::Photo;
      std::string date = AssetDate(asset);
      std::string url = asset.url;
      std::vector<SqlValue> values;
      values.reserve(8);
      // The columns in the order of AssetRowSql.
      values.emplace_back(date);
      values.emplace_back(std::string("0"));
      values.emplace_back(NumberText(asset.duration));
      values.emplace_back(url);
      // Photos sit under their album's ID and every video under the video folder. item_id and url
      // both hold the asset URL, and title repeats the date.
      values.emplace_back(photo ? group.persistentId : std::string(kVideoFolderId));
      values.emplace_back(Util::convertAssetURLToShareURL(url));
      values.emplace_back(std::move(date));
      values.emplace_back(url);
      rows.push_back({AssetRowSql(photo), std::move(values)});
      // url is moved only here, after its last use in the row. An asset listed in two groups gets
      // a row from each, but the map keeps the first.
      assets.emplace(std::move(url), std::move(asset));
      // An album row is written once per named album, the first time one of its photos is met;
      // videos never add one.
      if (photo && !group.name.empty() && albumsListed.insert(group.persistentId).second) {
        rows.push_back({AlbumRowSql(), {std::string("0"), groupType, group.persistentId,
                                        std::string(kImageFolderId), group.name}});
      }
    }
  }
  // Registered before the rows are stored, so a screen told of them finds
  // their pictures.
  if (auto images = imageRegistry()) images->addAssetDictionary(assets);
  dataPersistencer_.sqliteDao().batchExexSQL(rows);
  setMediaBrowseFinish(type);
  tell(type);
}

void LocalMediaLoader::loadIpodAudio() {
  std::vector<SqlObject> rows;
  if (library_) {
    for (const auto& item : library_->musicItems()) {
      if (item.url.empty()) continue;
      // item_id is the persistent ID in decimal. date_added is set only when the item has a
      // release date.
      std::map<std::string, SqlValue> columns{
          {"item_id", std::to_string(item.persistentId)},
          {"title", item.title},
          {"parent_id", kAudioFolderId},
          {"url", item.url},
          {"share_url", Util::convertIpodURLToShareURL(item.url)},
          {"artist", item.artist.empty() ? platform::localized("UNKNOWN_ARTIST") : item.artist},
          {"device_id", "0"}};
      if (item.releaseDate) {
        columns["date_added"] = platform::Date::fromUnix(static_cast<double>(*item.releaseDate)).description();
      }
      rows.push_back(Row("Audio", std::move(columns)));
    }
  }
  dataPersistencer_.insertSqlObjectArray(rows);
  setMediaBrowseFinish(2);
  tell(2);
}

namespace {

// The history keeps entries of the phone's tracks as the catalogue lists them;
// its changes go to the listeners of the context at hand.
class CatalogueAudio : public AudioLibraryAccess {
 public:
  std::vector<std::string> audioUrls() override {
    std::vector<std::string> urls;
    for (const auto& audio : DataRetriever(0).getAudioInfo())
      if (audio) urls.push_back(audio->url());
    return urls;
  }
  void notify(int deviceId, int event) override { MediaListenerManager::getInstance()->processListeners(deviceId, event); }
};

}  // namespace

void LocalMediaLoader::loadAudioPlayHistory() {
  auto& history = AudioPlayHistoryManager::getInstence();
  // The history's source of track URLs is set once, and later scans keep it.
  if (!history.hasLibrary()) history.setLibrary(std::make_shared<CatalogueAudio>());
  history.loadAudioPlayHistoryFromFile();
  setMediaBrowseFinish(32);
  tell(32);
}

void LocalMediaLoader::setMediaBrowseFinish(int mask) {
  std::lock_guard<std::mutex> g(finishLock_);
  // Masks are stored as separate values and a rescan does not clear them. After the photo job,
  // isMediaBrowseFinish(1) is true, but isMediaBrowseFinish(5) stays false even once 1 and 4 are
  // both in.
  mediaLoadFinishDict_.insert(mask);
}

bool LocalMediaLoader::isMediaBrowseFinish(int mask) {
  std::lock_guard<std::mutex> g(finishLock_);
  return mediaLoadFinishDict_.count(mask) != 0;
}

std::optional<std::string> LocalMediaLoader::getLocalDateFormateUTCDate(const std::string& text) {
  std::tm tm{};
  int consumed = 0;
  // Expects "YYYY-MM-DD HH:MM:SS", then "Z" or a +HHMM or -HHMM zone, optionally after one space;
  // %n records where the zone starts.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6) {
    return std::nullopt;
  }
  std::string zone = text.substr(static_cast<std::size_t>(consumed));
  if (!zone.empty() && zone[0] == ' ') zone.erase(0, 1);
  long offset = 0;
  if (zone == "Z") {
    offset = 0;
  } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
             zone.find_first_not_of("0123456789", 1) == std::string::npos) {
    long hh = std::stol(zone.substr(1, 2)), mm = std::stol(zone.substr(3, 2));
    if (hh > 23 || mm > 59) return std::nullopt;
    // For "+0130" the offset is 5400 s, so 10:00:00 in that zone becomes 08:30:00 UTC before it is
    // shown in the device's zone.
    offset = (hh * 3600 + mm * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // A seconds value of 60 passes for a leap second; day 31 is accepted in any month and left to
  // timegm.
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC, and subtracting the zone's offset gives the actual instant.
  time_t utc = timegm(&tm) - offset;
  std::tm local{};
  if (localtime_r(&utc, &local) == nullptr) return std::nullopt;
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(out);
}

std::optional<std::string> LocalMediaLoader::getTitile(const std::string& url) {
  if (!library_) return std::nullopt;
  auto file = library_->fileForURL(url);
  if (!file) return std::nullopt;
  auto probe = media::probeMedia(*file);
  // Null when there is no library, no file for the URL, or a probe without a title.
  if (!probe || probe->title.empty()) return std::nullopt;
  return probe->title;
}

void LocalMediaLoader::libraryChangedHandler(const platform::Notification&) {
  // Set even in the background, so a later return to the foreground rescans.
  needUpdataMedia_ = true;
  if (platform::applicationState() != platform::ApplicationState::Active) return;
  bool expected = false;
  // Only the first change while idle scans at once; later ones only push the check back.
  if (busy_.compare_exchange_strong(expected, true)) {
    ZVLog::systemLog("libraryChangedHandler first update media ");
    needUpdataMedia_ = false;
    loadData();
    scheduleUpdate();
  } else {
    scheduleUpdate();
  }
}

void LocalMediaLoader::scheduleUpdate() {
  std::weak_ptr<LocalMediaLoader> weak = weak_from_this();
  platform::RunLoop::main().post([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Cancelling this loader's pending performs first means a burst of changes leaves a single
    // check, kUpdateDelaySeconds after the last one.
    platform::RunLoop::main().cancelPerforms(self.get());
    platform::RunLoop::main().performAfter(platform::seconds(kUpdateDelaySeconds), self.get(), "updataMedia",
                                           [weak] {
                                             if (auto s = weak.lock()) s->updataMedia();
                                           });
  });
}

void LocalMediaLoader::updataMedia() {
  // With no change since the last scan the cycle ends, and clearing busy_ lets the next change
  // scan at once; otherwise it rescans and checks again after the same delay.
  if (!needUpdataMedia_) {
    busy_ = false;
    return;
  }
  loadData();
  needUpdataMedia_ = false;
  std::weak_ptr<LocalMediaLoader> weak = weak_from_this();
  platform::RunLoop::main().performAfter(platform::seconds(kUpdateDelaySeconds), this, "updataMedia", [weak] {
    if (auto s = weak.lock()) s->updataMedia();
  });
}

void LocalMediaLoader::updataMediaBecomeActivity() {
  // exchange consumes the flag, so one foreground return causes at most one rescan.
  if (needUpdataMedia_.exchange(false)) loadData();
}

void LocalMediaLoader::appHasGoneForground(const platform::Notification& notification) {
  std::lock_guard<std::mutex> g(loaderLock_);
  if (notification.name == platform::kApplicationWillEnterForegroundNotification) updataMediaBecomeActivity();
}

void LocalMediaLoader::addFileListener() {
  // exchange turns a second call into a no-op instead of a second pair of observers.
  if (watching_.exchange(true)) return;
  auto& center = platform::NotificationCenter::defaultCenter();
  auto handler = [this](const platform::Notification& n) { libraryChangedHandler(n); };
  center.addObserver(observer_, media::kAssetsLibraryChangedNotification, handler, library_.get());
  center.addObserver(observer_, media::kMusicLibraryChangedNotification, handler, library_.get());
}

void LocalMediaLoader::removeFileListener() {
  if (!watching_.exchange(false)) return;
  // Every observation goes, the foreground one included, as on the platform.
  platform::NotificationCenter::defaultCenter().removeObserver(observer_.get());
  // Cleared so the first change after listening resumes scans at once.
  busy_ = false;
}

std::shared_ptr<LocalMediaLoaderDelegate> LocalMediaLoader::delegate() {
  std::lock_guard<std::mutex> g(delegateLock_);
  return delegate_.lock();
}

void LocalMediaLoader::setDelegate(const std::shared_ptr<LocalMediaLoaderDelegate>& delegate) {
  std::lock_guard<std::mutex> g(delegateLock_);
  delegate_ = delegate;
}

std::shared_ptr<LocalImageProvider> LocalMediaLoader::imageRegistry() {
  std::lock_guard<std::mutex> g(delegateLock_);
  return imageRegistry_;
}

void LocalMediaLoader::setImageRegistry(std::shared_ptr<LocalImageProvider> registry) {
  std::lock_guard<std::mutex> g(delegateLock_);
  imageRegistry_ = std::move(registry);
}

void LocalMediaLoader::tell(int mask) {
  // Nothing is told once the weakly held delegate is gone.
  if (auto d = delegate()) d->localDataChanged(mask);
}
