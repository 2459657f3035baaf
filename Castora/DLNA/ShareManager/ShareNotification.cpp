/*
 * Queues trees tagged by operation flag, 1 to add and 0 to remove, and lets the pacer's
 * sendWaiting hand the whole queue to the sender in one call. Trees given to the public methods
 * are tagged in place, so callers pass copies. Before sending, refreshFileTree checks each
 * addition against the catalogue. The counters and the listener then see the result.
 */
#include "Castora/DLNA/ShareManager/ShareNotification.h"

#include <algorithm>
#include <set>

#include "Castora/Log/ZVLog.h"
#include "platform/runtime/AppContext.h"

ShareNotification& ShareNotification::getInstence() {
  return *platform::AppContext::current()->service<ShareNotification>([] {
    // The default sender returns -1 until the stack has started, which counts as a failed batch.
    return std::make_shared<ShareNotification>(&DLNAApiShare::DlnaApiDmsUpdateSharedFiles,
                                               std::make_shared<LocalDataRetriever>());
  });
}

ShareNotification::ShareNotification(Sender sender, std::shared_ptr<IDataRetriever> reader,
                                     std::chrono::milliseconds pause)
    : sender_(std::move(sender)), reader_(std::move(reader)), pause_(pause) {
  pacer_.emplace("com.zorvan.ShareNotification", pause_, [this] { sendWaiting(); });
}

void ShareNotification::addShareFile(const std::shared_ptr<FileCollectionTree>& tree) {
  if (!tree) return;
  tree->setOperationFlag(1);
  notifyShareFileOperationList(tree);
}

void ShareNotification::removeShareFile(const std::shared_ptr<FileCollectionTree>& tree) {
  if (!tree) return;
  tree->setOperationFlag(0);
  notifyShareFileOperationList(tree);
}

void ShareNotification::refreshShareFile(const std::shared_ptr<FileCollectionTree>& tree) {
  if (!tree) return;
  auto removal = std::make_shared<FileCollectionTree>(tree->dReader());
  for (const auto& [id, dir] : tree->pickedDlnaInfos()) {
    // Each folder goes in whole with no files, so the server drops it entirely before the tree
    // adds it again. For example, a tree {A part, B whole} queues remove A, remove B, then the
    // tree.
    auto whole = std::make_shared<DLNADirectory>();
    whole->_id = dir->_id;
    whole->path = dir->path;
    whole->status = DLNAPickWhole;
    removal->pickedDlnaInfos()[whole->_id] = whole;
  }
  removal->setOperationFlag(0);
  tree->setOperationFlag(1);
  {
    // Both are pushed under one lock, so nothing lands between them and they go out in the same
    // batch.
    std::lock_guard<std::mutex> g(listLock_);
    operationList_.push_back(removal);
    operationList_.push_back(tree);
  }
  pacer_->request();
}

void ShareNotification::notifyShareFileOperationList(const std::shared_ptr<FileCollectionTree>& tree) {
  if (!tree) return;
  {
    std::lock_guard<std::mutex> g(listLock_);
    operationList_.push_back(tree);
  }
  pacer_->request();
}

void ShareNotification::sendWaiting() {
  FileCollectionTreeList batch;
  {
    std::lock_guard<std::mutex> g(listLock_);
    // Swapping empties the queue, so trees queued during the send wait for the next run.
    batch.swap(operationList_);
  }
  if (batch.empty()) return;
  for (const auto& tree : batch) {
    // Only additions are refreshed; removals go out as queued.
    if (tree->operationFlag() == 1) refreshFileTree(*tree);
  }
  // Counted before sending; any nonzero answer also counts as a failure.
  ++sent_;
  int rc = sender_(batch);
  if (rc != 0) {
    ++failed_;
    ZVLog::systemLog("Update share files failed");
  }
  if (listener_) listener_(batch, rc);
}

void ShareNotification::refreshFileTree(FileCollectionTree& tree) {
  auto& map = tree.pickedDlnaInfos();
  for (auto it = map.begin(); it != map.end();) {
    auto dir = it->second;
    // Folders the catalogue no longer has are dropped.
    if (!reader_->getFolderInfoByItemId(dir->_id)) {
      it = map.erase(it);
      continue;
    }
    const std::string& id = dir->_id;
    std::vector<std::shared_ptr<DLNAMediaInfo>> media;
    for (auto& i : reader_->getImageChildrenByFolderId(id)) media.push_back(i);
    for (auto& a : reader_->getAudioChildrenByFolderId(id)) media.push_back(a);
    for (auto& v : reader_->getVideoChildrenByFolderId(id)) media.push_back(v);
    int count = reader_->getFolderCountByFolderId(id) + static_cast<int>(media.size());
    // A whole folder with a list drops to 0 when fewer files are listed than it has children,
    // subfolders included. A whole folder with no list gets every media item listed: 2 photos and
    // a song give 3 files at status 1.
    if (dir->status == DLNAPickWhole && !dir->files.empty()) {
      if (static_cast<int>(dir->files.size()) < count) dir->status = DLNAPickPart;
    } else if (dir->status == DLNAPickWhole) {
      for (const auto& m : media) dir->files[m->_id()] = std::make_shared<DLNAFile>(*m);
    }
    std::set<std::string> present;
    for (const auto& m : media) present.insert(m->_id());
    // Listed files missing from the catalogue are removed.
    for (auto f = dir->files.begin(); f != dir->files.end();) {
      f = present.count(f->first) ? std::next(f) : dir->files.erase(f);
    }
    ++it;
  }
}

bool ShareNotification::waitIdle(std::chrono::milliseconds deadline) { return pacer_->waitIdle(deadline); }

// Ending the pacer first sends whatever still waits while the list and the reader still exist.
ShareNotification::~ShareNotification() { pacer_.reset(); }
