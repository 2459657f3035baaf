#pragma once

// Sends share trees to the media server, batched and paced: every tree is
// queued by a job of its own; the one job that holds the drain lock sends
// whatever is waiting in one call, pauses, and goes on while more arrives.
// Additions are brought up to date with the phone's catalogue just before
// they go out.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Castora/DLNA/ShareManager/DLNAApiShare.h"

class ShareNotification {
 public:
  using Sender = std::function<int(const FileCollectionTreeList&)>;

  static ShareNotification& getInstence();
  // Waits for its jobs: they hold this object.
  ~ShareNotification();
  // Tests: a sender, a catalogue reader and a pause of their own.
  ShareNotification(Sender sender, std::shared_ptr<IDataRetriever> reader,
                    std::chrono::milliseconds pause = std::chrono::seconds(3));

  void addShareFile(const std::shared_ptr<FileCollectionTree>& tree);
  void removeShareFile(const std::shared_ptr<FileCollectionTree>& tree);
  // A removal of every folder of the tree whole, then the tree as an addition.
  void refreshShareFile(const std::shared_ptr<FileCollectionTree>& tree);
  void notifyShareFileOperationList(const std::shared_ptr<FileCollectionTree>& tree);
  // In place: drops folders and files the catalogue no longer has, lists the
  // files of folders shared whole.
  void refreshFileTree(FileCollectionTree& tree);

  // Told of every batch after it was handed over, with the answer, on the
  // sending job's thread. Set it before the first tree is queued.
  using BatchListener = std::function<void(const FileCollectionTreeList& batch, int rc)>;
  void setBatchListener(BatchListener listener) { listener_ = std::move(listener); }

  // Batches handed to the media server, and those it refused.
  int batchesSent() const { return sent_; }
  int batchesFailed() const { return failed_; }
  // Tests: true once nothing waits and no job drains, before the deadline.
  bool waitIdle(std::chrono::milliseconds deadline);

 private:
  void drainJob();

  Sender sender_;
  BatchListener listener_;
  std::shared_ptr<IDataRetriever> reader_;
  std::chrono::milliseconds pause_;
  std::mutex listLock_;
  FileCollectionTreeList operationList_;
  std::mutex lock_;  // tried, never waited for
  std::atomic<int> jobs_{0};
  std::atomic<int> sent_{0};
  std::atomic<int> failed_{0};
};
