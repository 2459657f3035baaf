#pragma once

// The phone's audio play history (newest first, at most 50, Documents
// "audioPlayHistory.plist") and the favourites list (Documents
// "mylovemusic.plist"). Saves are coalesced: every request queues a writer job
// on its own serial queue; the job that wins the process-wide writer lock
// writes the newest data, passing again while requests keep coming.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// What the history and favourites need of the phone's music catalogue and of
// the media-update listeners; the data provider and listener registry plug in
// here.
class AudioLibraryAccess {
 public:
  virtual ~AudioLibraryAccess() = default;
  // URLs of the phone's audio records, newest first.
  virtual std::vector<std::string> audioUrls() = 0;
  // Media-update event for device 0 (32 play history, 16 favourites).
  virtual void notify(int deviceId, int event) = 0;
};

// One history entry as a record.
struct DLNAAudioPlayHistoryInfo {
  std::string url;
  std::int64_t addTime = 0;
};

class AudioPlayHistoryManager {
 public:
  static constexpr int kMaxEntries = 50;
  static constexpr int kEvent = 32;

  static AudioPlayHistoryManager& getInstence();
  // Tests: a fresh instance with its own library access.
  explicit AudioPlayHistoryManager(std::shared_ptr<AudioLibraryAccess> library);
  void setLibrary(std::shared_ptr<AudioLibraryAccess> library);
  bool hasLibrary();
  void setPassInterval(std::chrono::milliseconds interval) { passInterval_ = interval; }

  static std::filesystem::path dataFilePath();
  void loadAudioPlayHistoryFromFile();
  void audioPlayHistoryIsTrue(const platform::Array& entries);
  void addAudioPlayHistory(const std::string& url);
  void removeAudioPlayHistory(const platform::Value& entry);
  bool isAudioPlayHistory(const std::string& url);
  // The records (URLs of phone tracks), newest first.
  std::vector<std::string> getAudioPlayHistory();
  int getAudioPlayHistoryCount();
  static platform::Array sortArray(const platform::Array& entries);
  void saveAudioUriList();
  void notifyAudioPlayHistoryListener();

  // The stored entries (tests and tools).
  platform::Array storedEntries();
  // Files written so far (tests).
  int writeCount() const { return writes_; }

 private:
  // The catalogue is asked outside the list lock: its owner may call back
  // into this manager while it holds a lock of its own.
  std::vector<std::string> catalogueUrls();
  void rebuildLocked(const platform::Array& entries, const std::vector<std::string>& records);
  void writerJob();
  bool mayWriteLocked(const std::filesystem::path& path);

  // Whether the file may be replaced: not before it was loaded (unless there
  // was none), never after it could not be read.
  enum class FileState { NotLoaded, Loaded, Unreadable };
  FileState fileState_ = FileState::NotLoaded;

  std::recursive_mutex listLock_;  // guards both lists
  platform::Array audioPlayHistoryUrls_;
  std::vector<std::string> resultAudioList_;
  std::shared_ptr<AudioLibraryAccess> library_;
  std::atomic<bool> needRefresh_{false};
  std::mutex writerLock_;
  std::atomic<int> writes_{0};
  std::chrono::milliseconds passInterval_{1000};
};

class MyLoveAudioManager {
 public:
  static constexpr int kEvent = 16;

  explicit MyLoveAudioManager(std::shared_ptr<AudioLibraryAccess> library);
  void setPassInterval(std::chrono::milliseconds interval) { passInterval_ = interval; }

  static std::filesystem::path dataFilePath();
  std::vector<std::string> myLoveAudioUriListFromFile();
  std::vector<std::string> myLoveAudioUriListFromGlobal();
  int audioCount();
  bool isAudioInFavorite(const std::string& url);
  void addFavorite(const std::string& url);
  void removeFavorite(const std::string& url);
  void saveAudioUriListWithArray(const std::vector<std::string>& urls);
  std::vector<std::string> favoriteAudioTrue(const std::vector<std::string>& urls);
  void saveAudioUriList();
  void favoriteAudioListener();
  int writeCount() const { return writes_; }

 private:
  void writerJob();

  // The list itself is one for every manager (a lasting object).
  std::shared_ptr<AudioLibraryAccess> library_;
  std::atomic<bool> needRefresh_{false};
  std::atomic<int> writes_{0};
  std::chrono::milliseconds passInterval_{3000};
};
