/*
 * Keeps two audio lists that are saved as plist files in the app's documents folder. One is a play
 * history of dictionaries holding URL and ADDTime, newest first. The other is favourites: plain
 * URL strings in one process-wide list shared by every MyLoveAudioManager. Both lists are filtered
 * against the URLs the attached AudioLibraryAccess reports. A change updates memory under a lock,
 * notifies the library, then posts writerJob to a serial dispatch queue, where coalesce merges
 * bursts of requests into few write passes. History writes are gated by fileState_. Until
 * loadAudioPlayHistoryFromFile runs, an existing file is never replaced, and an unreadable one is
 * never replaced at all.
 */
#include "Castora/DLNA/MediaManager/AudioPlayHistoryManager.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "Castora/Log/ZVLog.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

// The result points into v, so it stays valid only while v lives unchanged. It is null when v is
// not a dictionary or has no URL key.
const std::string* entryUrl(const platform::Value& v) {
  const auto* d = v.asDictionary();
  if (!d) return nullptr;
  auto it = d->find("URL");
  return it == d->end() ? nullptr : it->second.asString();
}

// A missing or non-real ADDTime counts as 0, so such entries sort after every entry with a
// positive time.
double entryTime(const platform::Value& v) {
  const auto* d = v.asDictionary();
  if (!d) return 0;
  auto it = d->find("ADDTime");
  return it == d->end() ? 0 : it->second.asReal().value_or(0);
}

// Whole seconds of a stored time; a damaged file's NaN or out-of-range time
// must not reach the conversion (undefined for those).
std::int64_t wholeSeconds(double t) {
  // 9.2e18 sits just under the int64 maximum of about 9.22e18. Converting NaN or a larger double
  // to an integer is undefined, so those values are mapped or clamped first; +inf, for example,
  // gives the maximum.
  if (std::isnan(t)) return 0;
  if (t >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (t <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

// Whether anything stands at `path` (a link is not followed).
bool isPresent(const std::filesystem::path& path, struct stat* out = nullptr) {
  struct stat st {};
  // A failure other than "no such entry" (EACCES, for instance) counts as present and leaves *out
  // untouched. loadAudioPlayHistoryFromFile then sees a zeroed stat, treats it as non-empty, tries
  // to read the file and marks it unreadable if that fails.
  if (::lstat(path.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
  if (out) *out = st;
  return true;
}

// Runs `pass` while requests keep coming. Only the holder of `lock` writes;
// after letting go it looks at the flag once more, so a request that came in
// between its last check and the release is not lost.
void coalesce(std::mutex& lock, std::atomic<bool>& needRefresh, const std::function<void()>& pass,
              std::chrono::milliseconds interval) {
  // The flag is set before trying the lock, so a writer already inside sees the request even when
  // try_lock fails here.
  needRefresh = true;
  // If another thread holds the lock, this call returns at once and leaves the work to that
  // holder.
  while (needRefresh && lock.try_lock()) {
    // exchange clears the flag in the same step that reads it. A request arriving during pass sets
    // it again and earns one more pass.
    while (needRefresh.exchange(false)) {
      pass();
      // The lock stays held during the sleep, so requests made within the interval fold into a
      // single following pass.
      std::this_thread::sleep_for(interval);
    }
    lock.unlock();
  }
}

// The favourites: one list for every manager, and the lock that keeps their
// file writes one at a time. Lasting: the writers run on queues that may
// still be busy when the process exits.
struct Favourites {
  std::mutex m;
  std::vector<std::string> list;
  // Held for a whole coalesce loop, sleeps included. It is kept apart from m so that reads and
  // edits of the list are not blocked meanwhile.
  std::mutex writer;
};
Favourites& favourites() {
  return platform::AppContext::lasting<Favourites>([] { return new Favourites; });
}

}  // namespace

// The instance is built with no library. Until setLibrary is called, every rebuild finds no
// catalogue URLs and empties both lists.
AudioPlayHistoryManager& AudioPlayHistoryManager::getInstence() {
  // Lasting, never destroyed: a write queued at exit still finds it.
  return platform::AppContext::lasting<AudioPlayHistoryManager>(
      [] { return new AudioPlayHistoryManager(nullptr); });
}

AudioPlayHistoryManager::AudioPlayHistoryManager(std::shared_ptr<AudioLibraryAccess> library)
    : library_(std::move(library)) {}

void AudioPlayHistoryManager::setLibrary(std::shared_ptr<AudioLibraryAccess> library) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  library_ = std::move(library);
}

bool AudioPlayHistoryManager::hasLibrary() {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  return library_ != nullptr;
}

std::filesystem::path AudioPlayHistoryManager::dataFilePath() {
  return platform::AppPaths::documents() / "audioPlayHistory.plist";
}

void AudioPlayHistoryManager::loadAudioPlayHistoryFromFile() {
  auto path = dataFilePath();
  struct stat st {};
  bool present = isPresent(path, &st);
  // A zero-byte regular file is taken as an empty history without parsing. It counts as loaded, so
  // the next save may replace it.
  bool empty = present && S_ISREG(st.st_mode) && st.st_size == 0;
  auto v = present && !empty ? platform::readPropertyListFile(path) : std::nullopt;
  const platform::Array* arr = v ? v->asArray() : nullptr;
  // A file that is there but cannot be read may still hold the user's
  // history: it is reported and kept, and this run writes nothing over it.
  bool unreadable = present && !empty && !arr;
  if (unreadable) ZVLog::systemLog("audio play history file cannot be read, left as it is: " + path.string());
  // Asked before listLock_ is taken, so the library call never runs under that lock.
  auto records = catalogueUrls();
  std::lock_guard<std::recursive_mutex> g(listLock_);
  // A missing file also counts as Loaded, which lets the first save create it.
  fileState_ = unreadable ? FileState::Unreadable : FileState::Loaded;
  // Entries whose URL the catalogue does not list are dropped here; with no library, every entry
  // is dropped.
  rebuildLocked(arr ? *arr : platform::Array{}, records);
}

// The caller must hold listLock_, as writerJob does.
bool AudioPlayHistoryManager::mayWriteLocked(const std::filesystem::path& path) {
  bool present = isPresent(path);
  if (fileState_ == FileState::Unreadable) {
    ZVLog::systemLog("save audio play history skipped: the file could not be read");
    return false;
  }
  // Before the file is loaded it is not ours to replace.
  if (fileState_ == FileState::NotLoaded && present) {
    ZVLog::systemLog("save audio play history skipped: the file is not loaded yet");
    return false;
  }
  // Entries of tracks the catalogue does not list (yet) drop out at every
  // load anyway; an empty list never replaces stored ones.
  if (audioPlayHistoryUrls_.empty() && present) {
    // Rereads the file. An unparsable or non-array file counts as holding entries, so the empty
    // list is not written; a file holding an empty array lets the write go ahead.
    auto v = platform::readPropertyListFile(path);
    const platform::Array* arr = v ? v->asArray() : nullptr;
    if (!arr || !arr->empty()) {
      ZVLog::systemLog("save audio play history skipped: an empty list is not written over stored entries");
      return false;
    }
  }
  return true;
}

// Sorts a copy newest first on whole seconds. The sort is stable, so times 10.2 and 10.9, both 10,
// keep their input order.
platform::Array AudioPlayHistoryManager::sortArray(const platform::Array& entries) {
  platform::Array out = entries;
  std::stable_sort(out.begin(), out.end(), [](const platform::Value& a, const platform::Value& b) {
    return wholeSeconds(entryTime(a)) > wholeSeconds(entryTime(b));
  });
  return out;
}

// Copies the pointer under the lock and calls audioUrls outside it, so a slow library call does
// not hold listLock_.
std::vector<std::string> AudioPlayHistoryManager::catalogueUrls() {
  std::shared_ptr<AudioLibraryAccess> lib;
  {
    std::lock_guard<std::recursive_mutex> g(listLock_);
    lib = library_;
  }
  return lib ? lib->audioUrls() : std::vector<std::string>{};
}

// The caller must hold listLock_. For each entry, newest first, every equal catalogue URL pushes
// to both lists together, so the two lists stay the same length and order. A URL listed twice in
// records yields two rows, and entries without a URL are dropped. For example, entries B at 20 and
// A at 10 with records A, B give B then A.
void AudioPlayHistoryManager::rebuildLocked(const platform::Array& entries, const std::vector<std::string>& records) {
  // entries must not be audioPlayHistoryUrls_ itself: these clears would empty it before sortArray
  // reads it.
  audioPlayHistoryUrls_.clear();
  resultAudioList_.clear();
  for (auto& e : sortArray(entries)) {
    const std::string* url = entryUrl(e);
    if (!url) continue;
    for (auto& r : records) {
      if (r == *url) {
        resultAudioList_.push_back(r);
        audioPlayHistoryUrls_.push_back(e);
      }
    }
  }
}

// Replaces the history with the given entries, filtered and sorted, without saving or notifying.
void AudioPlayHistoryManager::audioPlayHistoryIsTrue(const platform::Array& entries) {
  auto records = catalogueUrls();
  std::lock_guard<std::recursive_mutex> g(listLock_);
  rebuildLocked(entries, records);
}

void AudioPlayHistoryManager::addAudioPlayHistory(const std::string& url) {
  {
    std::lock_guard<std::recursive_mutex> g(listLock_);
    double t = platform::Date::now().unixSeconds();
    // Trims to kMaxEntries - 1 whenever more than kMaxEntries - 2 entries are held, so after the
    // insert below there are at most kMaxEntries. A copy of url that falls in the trimmed tail is
    // dropped here rather than by the erase.
    if (audioPlayHistoryUrls_.size() > kMaxEntries - 2) audioPlayHistoryUrls_.resize(kMaxEntries - 1);
    auto it = std::find_if(audioPlayHistoryUrls_.begin(), audioPlayHistoryUrls_.end(),
                           [&](const platform::Value& e) {
                             const std::string* u = entryUrl(e);
                             return u && *u == url;
                           });
    platform::Dictionary entry{{"URL", url}, {"ADDTime", t}};
    // Only the first matching entry is removed. Erasing before inserting uses the iterator while
    // it is still valid.
    if (it != audioPlayHistoryUrls_.end()) audioPlayHistoryUrls_.erase(it);
    // resultAudioList_ is not updated here; it takes the new order when the writer pass rebuilds.
    audioPlayHistoryUrls_.insert(audioPlayHistoryUrls_.begin(), platform::Value(std::move(entry)));
  }
  saveAudioUriList();
}

void AudioPlayHistoryManager::removeAudioPlayHistory(const platform::Value& entry) {
  {
    std::lock_guard<std::recursive_mutex> g(listLock_);
    // Matches by whole-value equality, so entry must equal a stored dictionary in both URL and
    // ADDTime, as one taken from storedEntries does. Every equal copy is removed.
    audioPlayHistoryUrls_.erase(
        std::remove(audioPlayHistoryUrls_.begin(), audioPlayHistoryUrls_.end(), entry),
        audioPlayHistoryUrls_.end());
  }
  saveAudioUriList();
}

// Checks the stored entries, which can still include a URL the catalogue has stopped listing until
// the next rebuild.
bool AudioPlayHistoryManager::isAudioPlayHistory(const std::string& url) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  for (auto& e : audioPlayHistoryUrls_) {
    const std::string* u = entryUrl(e);
    if (u && *u == url) return true;
  }
  return false;
}

std::vector<std::string> AudioPlayHistoryManager::getAudioPlayHistory() {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  return resultAudioList_;
}

int AudioPlayHistoryManager::getAudioPlayHistoryCount() {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  return static_cast<int>(resultAudioList_.size());
}

platform::Array AudioPlayHistoryManager::storedEntries() {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  return audioPlayHistoryUrls_;
}

void AudioPlayHistoryManager::notifyAudioPlayHistoryListener() {
  std::shared_ptr<AudioLibraryAccess> lib;
  {
    std::lock_guard<std::recursive_mutex> g(listLock_);
    lib = library_;
  }
  // The listener is called with no lock held.
  if (lib) lib->notify(0, kEvent);
}

void AudioPlayHistoryManager::saveAudioUriList() {
  notifyAudioPlayHistoryListener();
  // A new queue is created for each call, so separate calls share no queue order; coalesce and
  // writerLock_ keep writes one at a time. The job captures this, so the manager must outlive it.
  auto queue = platform::DispatchQueue::createSerial("com.zorvan.audioPlayHistory");
  queue->async([this] { writerJob(); });
}

void AudioPlayHistoryManager::writerJob() {
  // The lock goes with the flag it guards: a writer of another instance (tests
  // make several) must not take this one's requests and drop them.
  coalesce(writerLock_, needRefresh_, [this] {
    auto records = catalogueUrls();
    std::lock_guard<std::recursive_mutex> g(listLock_);
    // A copy is needed because rebuildLocked clears audioPlayHistoryUrls_ before it reads its
    // entries argument.
    platform::Array copy = audioPlayHistoryUrls_;
    rebuildLocked(copy, records);
    auto path = dataFilePath();
    // The gate runs after the rebuild, so a list whose tracks have all left the catalogue reaches
    // it empty and falls under the empty-list check.
    if (!mayWriteLocked(path)) return;
    if (!platform::writePropertyListFile(path, platform::Value(audioPlayHistoryUrls_))) {
      ZVLog::systemLog("save audio play history fail");
      return;
    }
    // What the file holds is now ours.
    if (fileState_ == FileState::NotLoaded) fileState_ = FileState::Loaded;
    // Counts successful writes only.
    ++writes_;
  }, passInterval_);
}

MyLoveAudioManager::MyLoveAudioManager(std::shared_ptr<AudioLibraryAccess> library)
    : library_(std::move(library)) {}

std::filesystem::path MyLoveAudioManager::dataFilePath() {
  return platform::AppPaths::documents() / "mylovemusic.plist";
}

// The result follows library order, not the order of urls: urls B, A against library A, B, C give
// A, B. With no library the result is empty.
std::vector<std::string> MyLoveAudioManager::favoriteAudioTrue(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  if (!library_) return out;
  for (auto& r : library_->audioUrls())
    if (std::find(urls.begin(), urls.end(), r) != urls.end()) out.push_back(r);
  return out;
}

std::vector<std::string> MyLoveAudioManager::myLoveAudioUriListFromFile() {
  std::vector<std::string> stored;
  // A missing or unparsable file adds nothing, and non-string elements are skipped. The filtered
  // result replaces the list that every manager shares.
  if (auto v = platform::readPropertyListFile(dataFilePath())) {
    if (const auto* arr = v->asArray())
      for (auto& e : *arr)
        if (const auto* s = e.asString()) stored.push_back(*s);
  }
  // Filtering happens before f.m is taken, so the library call runs without that lock.
  auto filtered = favoriteAudioTrue(stored);
  auto& f = favourites();
  std::lock_guard<std::mutex> g(f.m);
  f.list = filtered;
  return filtered;
}

std::vector<std::string> MyLoveAudioManager::myLoveAudioUriListFromGlobal() {
  auto& f = favourites();
  std::lock_guard<std::mutex> g(f.m);
  return f.list;
}

int MyLoveAudioManager::audioCount() {
  auto& f = favourites();
  std::lock_guard<std::mutex> g(f.m);
  return static_cast<int>(f.list.size());
}

bool MyLoveAudioManager::isAudioInFavorite(const std::string& url) {
  auto& f = favourites();
  std::lock_guard<std::mutex> g(f.m);
  return std::find(f.list.begin(), f.list.end(), url) != f.list.end();
}

void MyLoveAudioManager::addFavorite(const std::string& url) {
  {
    auto& f = favourites();
    std::lock_guard<std::mutex> g(f.m);
    // If the URL is already listed, returns without notifying or saving.
    if (std::find(f.list.begin(), f.list.end(), url) != f.list.end()) return;
    f.list.push_back(url);
  }
  saveAudioUriList();
}

void MyLoveAudioManager::removeFavorite(const std::string& url) {
  {
    auto& f = favourites();
    std::lock_guard<std::mutex> g(f.m);
    f.list.erase(std::remove(f.list.begin(), f.list.end(), url), f.list.end());
  }
  saveAudioUriList();
}

void MyLoveAudioManager::saveAudioUriListWithArray(const std::vector<std::string>& urls) {
  {
    auto& f = favourites();
    std::lock_guard<std::mutex> g(f.m);
    // The list is stored unfiltered; filtering happens only when the writer writes.
    f.list = urls;
  }
  saveAudioUriList();
}

void MyLoveAudioManager::favoriteAudioListener() {
  if (library_) library_->notify(0, kEvent);
}

void MyLoveAudioManager::saveAudioUriList() {
  favoriteAudioListener();
  auto queue = platform::DispatchQueue::createSerial("com.zorvan.audiofavorite");
  queue->async([this] { writerJob(); });
}

void MyLoveAudioManager::writerJob() {
  // Every manager uses favourites().writer, so favourites file writes from different instances
  // never overlap.
  coalesce(favourites().writer, needRefresh_, [this] {
    // Only the copy being written is filtered; the shared list keeps unlisted URLs. With no
    // library, an empty array is written.
    auto filtered = favoriteAudioTrue(myLoveAudioUriListFromGlobal());
    platform::Array arr(filtered.begin(), filtered.end());
    platform::writePropertyListFile(dataFilePath(), platform::Value(std::move(arr)));
    ++writes_;
    char line[160];
    std::snprintf(line, sizeof line,
                  "Log#MyLoveAudioManager#saveAudioUriList#Write file success,audio count:%d=========",
                  static_cast<int>(filtered.size()));
    ZVLog::systemLog(line);
  }, passInterval_);
}
