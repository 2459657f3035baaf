#pragma once

// The phone media shared to the television: a picked-media tree kept in
// Documents "sharefiles.plist" (a keyed archive of the folder map), asked by
// the readers whether an item is shared, and handed to ShareNotification when
// it changes. Saves are coalesced: the writer runs on the set's own queue, at
// once after a quiet spell, else at the end of the pause that follows each
// write, and stores the newest snapshot.

#include <atomic>
#include <chrono>
#include <optional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "Castora/DLNA/MediaManager/MediaListenerManager.h"
#include "Castora/DLNA/MediaManager/DataProvider/FileCollection/FileCollectionTree.h"
#include "Castora/DLNA/ShareManager/ShareNotification.h"
#include "platform/runtime/PacedJob.h"

class ShareFileManager : public MediaUpdateDelegate {
 public:
  static constexpr int kListenType = 0xFFEF;

  // The current application context's (made with the context's notifier).
  static ShareFileManager& getInstence();
  // A save still waiting for the pause is written at once.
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
  // Tests: true once no save waits or runs, before the deadline (on the
  // main thread the main loop runs meanwhile: the pause ends there).
  bool waitIdle(std::chrono::milliseconds deadline);

 private:
  void write();

  ShareNotification& notify_;
  std::shared_ptr<IDataRetriever> reader_;
  std::chrono::milliseconds pause_;
  std::mutex treeLock_;  // the readers ask from web-server threads
  std::shared_ptr<FileCollectionTree> shareTree_;
  std::mutex snapshotLock_;
  std::optional<DirectoryMap> latest_;  // taken by the next write
  std::atomic<int> writes_{0};
  // Last: it ends (writing what waits) before the members it reads go.
  std::optional<platform::PacedJob> pacer_;
};
