#pragma once

// The phone media shared to the television: a picked-media tree kept in
// Documents "sharefiles.plist" (a keyed archive of the folder map), asked by
// the readers whether an item is shared, and handed to ShareNotification when
// it changes. Saves are coalesced: every request queues a writer job; the job
// holding the writer lock writes the newest snapshot and passes again while
// requests keep coming, at least one pause apart.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "Castora/DLNA/MediaManager/MediaListenerManager.h"
#include "Castora/DLNA/FileManager/FileCollection/FileCollectionTree.h"
#include "Castora/DLNA/ShareManager/ShareNotification.h"

class ShareFileManager : public MediaUpdateDelegate {
 public:
  static constexpr int kListenType = 0xFFEF;

  static ShareFileManager& getInstence();
  // Waits for its jobs: they hold this object.
  ~ShareFileManager();
  // Tests: a notifier, a catalogue reader and a pause of their own.
  ShareFileManager(ShareNotification& notify, std::shared_ptr<IDataRetriever> reader,
                   std::chrono::milliseconds pause = std::chrono::seconds(3));

  // Makes the readers ask this set (the process-wide one) for non-push URLs.
  static void installReaderCheck();

  static std::filesystem::path dataFilePath();
  // False (and the set unchanged) when the file is missing or unreadable.
  bool loadSavedShareFiles();
  void saveShareFile();

  // YES for a folder shared whole, or a file listed or lying in such a folder.
  bool isFileShare(const std::shared_ptr<DLNAInfo>& info);
  // The readers' question by library URL: the catalogue's record of the item
  // (photo, then video, then song) must be shared; unknown items are not.
  bool isFileShareURL(const std::string& libraryUrl);

  void addShareMedia(const std::shared_ptr<DLNAInfo>& info);
  void removeShareMedia(const std::shared_ptr<DLNAInfo>& info);
  void addShareFiles(const std::shared_ptr<FileCollectionTree>& tree);
  void removeShareFiles(const std::shared_ptr<FileCollectionTree>& tree);
  void refreshSavedShareFiles();

  void mediaUpdated(int deviceId, int mediaType) override;
  int getListenType() override { return kListenType; }

  // A copy of the set's folder map (directories cloned).
  DirectoryMap snapshot();
  void setShareTree(std::shared_ptr<FileCollectionTree> tree);

  int writeCount() const { return writes_; }
  // Tests: true once no writer job is left, before the deadline.
  bool waitIdle(std::chrono::milliseconds deadline);

 private:
  void writerJob();

  ShareNotification& notify_;
  std::shared_ptr<IDataRetriever> reader_;
  std::chrono::milliseconds pause_;
  std::mutex treeLock_;  // the readers ask from web-server threads
  std::shared_ptr<FileCollectionTree> shareTree_;
  std::mutex snapshotLock_;
  DirectoryMap latest_;
  std::atomic<bool> needRefresh_{false};
  std::mutex lock_;  // tried, never waited for
  std::atomic<int> jobs_{0};
  std::atomic<int> writes_{0};
};
