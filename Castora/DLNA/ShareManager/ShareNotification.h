#pragma once

// Sends share trees to the media server, batched and paced: trees wait in a
// list; the sender, on the notifier's own queue, sends whatever waits in one
// call, at once after a quiet spell, else at the end of the pause that
// follows each call. Additions are brought up to date with the phone's
// catalogue just before they go out.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Castora/DLNA/ShareManager/DLNAApiShare.h"
#include "platform/runtime/PacedJob.h"

class ShareNotification {
 public:
  using Sender = std::function<int(const FileCollectionTreeList&)>;

  // The current application context's.
  static ShareNotification& getInstence();
  // Trees still waiting for the pause are sent at once.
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
  // sender's queue. Set it before the first tree is queued.
  using BatchListener = std::function<void(const FileCollectionTreeList& batch, int rc)>;
  void setBatchListener(BatchListener listener) { listener_ = std::move(listener); }

  // Batches handed to the media server, and those it refused.
  int batchesSent() const { return sent_; }
  int batchesFailed() const { return failed_; }
  // Tests: true once nothing waits and nothing is being sent, before the
  // deadline (on the main thread the main loop runs meanwhile: the pause
  // ends there).
  bool waitIdle(std::chrono::milliseconds deadline);

 private:
  void sendWaiting();

  Sender sender_;
  BatchListener listener_;
  std::shared_ptr<IDataRetriever> reader_;
  std::chrono::milliseconds pause_;
  std::mutex listLock_;
  FileCollectionTreeList operationList_;
  std::atomic<int> sent_{0};
  std::atomic<int> failed_{0};
  // Last: it ends (sending what waits) before the members it reads go.
  std::optional<platform::PacedJob> pacer_;
};
