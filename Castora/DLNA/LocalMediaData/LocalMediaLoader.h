#pragma once

// Fills the phone's part of the catalogue (device 0) from the phone's photo
// library and music library: three root folders, one folder per album that
// holds a photo, the photos, the videos and the songs, then the audio play
// history. A scan deletes the phone's rows and runs three jobs in parallel on
// the high-priority global queue (photos, videos, music); each job stores its
// rows in one transaction and tells the delegate its mask (1, 4, 2, then 32).
//
// Re-scans: the first library change while the application is active scans at
// once and opens a 5 s window; changes inside the window fold into one scan
// 5 s after the last of them; the window closes 5 s after a scan with no
// change. A change while not active waits for the return to the foreground.
// The window's timer lives on the main loop (virtual time in tests).
//
// Each photo-library pass hands the assets it stored to the image registry
// (LocalImageProvider), so the phone's photos and videos have pictures.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/DLNA/MediaManager/MediaListenerManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaLibrary.h"

class LocalImageProvider;

class LocalMediaLoader : public std::enable_shared_from_this<LocalMediaLoader> {
 public:
  // Fixed folders of the phone.
  static constexpr const char* kImageFolderId = "1";
  static constexpr const char* kAudioFolderId = "2";
  static constexpr const char* kVideoFolderId = "3";

  // The current context's loader (AppContext) over the shared library, with
  // the listener registry as its delegate and the change watch set up.
  static std::shared_ptr<LocalMediaLoader> getInstance();

  // A loader over `library` (a null one makes every pass find nothing). The
  // change watch is set up by addFileListener().
  static std::shared_ptr<LocalMediaLoader> create(std::shared_ptr<platform::media::MediaLibrary> library);
  ~LocalMediaLoader();

  // Starts a full scan in the background and returns at once. `done`, when
  // given, runs once all three jobs of this scan have ended. One scan runs at
  // a time: asked for while one runs, it is done once after that one (every
  // request made meanwhile folds into it), and its completions run at its end.
  void loadData(std::function<void()> done = {});
  void buildLocalFolder();
  // One photo-library pass: 1 photos, 4 videos.
  void loadAssetsMediaInfo(int type);
  void loadIpodAudio();
  void loadAudioPlayHistory();

  void setMediaBrowseFinish(int mask);
  bool isMediaBrowseFinish(int mask);

  // "yyyy-MM-dd HH:mm:ss" in local time for a date text "yyyy-MM-dd HH:mm:ss"
  // followed by a UTC offset ("+0000", " +0000", "Z"); nullopt when unreadable.
  static std::optional<std::string> getLocalDateFormateUTCDate(const std::string& text);
  // The title of a media file from its tags; nothing calls it.
  std::optional<std::string> getTitile(const std::string& url);

  // Re-scan control.
  void libraryChangedHandler(const platform::Notification& notification);
  void updataMedia();
  void updataMediaBecomeActivity();
  void appHasGoneForground(const platform::Notification& notification);
  void addFileListener();
  void removeFileListener();

  std::shared_ptr<LocalMediaLoaderDelegate> delegate();
  void setDelegate(const std::shared_ptr<LocalMediaLoaderDelegate>& delegate);

  // Where the photo passes register their assets: the process-wide provider
  // for getInstance(); a loader made by create() has none until one is set.
  std::shared_ptr<LocalImageProvider> imageRegistry();
  void setImageRegistry(std::shared_ptr<LocalImageProvider> registry);

  // How long the re-scan window waits (5 s).
  static constexpr double kUpdateDelaySeconds = 5.0;

 private:
  explicit LocalMediaLoader(std::shared_ptr<platform::media::MediaLibrary> library);
  void tell(int mask);
  void scheduleUpdate();
  void startScan(std::vector<std::function<void()>> done);
  void scanEnded(const std::vector<std::function<void()>>& done);

  std::shared_ptr<platform::media::MediaLibrary> library_;
  DataPersistencer dataPersistencer_;
  std::mutex finishLock_;
  std::set<int> mediaLoadFinishDict_;
  std::atomic<bool> needUpdataMedia_{false};
  // The re-scan window's busy flag; also marks that the watch is set up.
  std::atomic<bool> watching_{false};
  std::atomic<bool> busy_{false};
  std::mutex loaderLock_;
  // A scan removes the phone's rows before adding them back, so two at once
  // would erase each other's rows.
  std::mutex scanLock_;
  bool scanning_ = false;
  bool scanPending_ = false;
  std::vector<std::function<void()>> pendingDone_;
  std::mutex delegateLock_;
  std::weak_ptr<LocalMediaLoaderDelegate> delegate_;
  std::shared_ptr<LocalImageProvider> imageRegistry_;
  std::shared_ptr<int> observer_ = std::make_shared<int>(0);
};
