#include "Castora/DLNA/ShareManager/ShareFileManager.h"

#include <thread>

#include "Castora/DLNA/FileManager/ReaderSupport.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/DispatchQueue.h"

ShareFileManager& ShareFileManager::getInstence() {
  static ShareFileManager instance(ShareNotification::getInstence(), std::make_shared<LocalDataRetriever>());
  return instance;
}

ShareFileManager::ShareFileManager(ShareNotification& notify, std::shared_ptr<IDataRetriever> reader,
                                   std::chrono::milliseconds pause)
    : notify_(notify), reader_(std::move(reader)), pause_(pause),
      shareTree_(std::make_shared<FileCollectionTree>(reader_)) {
  registerPickedRecordClasses();
}

void ShareFileManager::installReaderCheck() {
  ReaderSupport::setSharedSet([](const std::string& url) { return getInstence().isFileShareURL(url); });
}

namespace {

// The file's root object: folder id to directory.
std::shared_ptr<platform::ArchivedDictionary> ArchiveRoot(const DirectoryMap& map) {
  auto root = std::make_shared<platform::ArchivedDictionary>();
  for (const auto& [id, dir] : map) root->items[id] = dir;
  return root;
}

// Directories of a decoded root; entries of any other class are dropped.
DirectoryMap FromArchiveRoot(const std::shared_ptr<platform::Coding>& root) {
  DirectoryMap out;
  auto dict = std::dynamic_pointer_cast<platform::ArchivedDictionary>(root);
  if (!dict) return out;
  for (const auto& [id, value] : dict->items) {
    if (auto dir = std::dynamic_pointer_cast<const DLNADirectory>(value)) {
      out[id] = std::const_pointer_cast<DLNADirectory>(dir);
    }
  }
  return out;
}

}  // namespace

std::filesystem::path ShareFileManager::dataFilePath() { return platform::AppPaths::documents() / "sharefiles.plist"; }

bool ShareFileManager::loadSavedShareFiles() {
  auto root = platform::KeyedArchiver::unarchiveObjectWithFile(dataFilePath());
  if (!std::dynamic_pointer_cast<platform::ArchivedDictionary>(root)) {
    ZVLog::systemLog("#ShareFileManager#loadSavedShareFiles:failed");
    return false;
  }
  std::lock_guard<std::mutex> g(treeLock_);
  shareTree_->setPickedDlnaInfos(FromArchiveRoot(root));
  return true;
}

DirectoryMap ShareFileManager::snapshot() {
  std::lock_guard<std::mutex> g(treeLock_);
  return shareTree_->clone()->pickedDlnaInfos();
}

void ShareFileManager::setShareTree(std::shared_ptr<FileCollectionTree> tree) {
  std::lock_guard<std::mutex> g(treeLock_);
  shareTree_ = tree ? std::move(tree) : std::make_shared<FileCollectionTree>(reader_);
}

void ShareFileManager::saveShareFile() {
  {
    // Taken and published in one step: the jobs run in any order, and an
    // older picture must never replace a newer one.
    std::lock_guard<std::mutex> g(snapshotLock_);
    latest_ = snapshot();
  }
  ++jobs_;
  auto queue = platform::DispatchQueue::createSerial("com.zorvan.ShareManager");
  queue->async([this] {
    writerJob();
    --jobs_;
  });
}

void ShareFileManager::writerJob() {
  needRefresh_ = true;
  // After letting go of the lock, look at the flag once more: a request that
  // came in between the holder's last look and its release is not lost.
  while (needRefresh_ && lock_.try_lock()) {
    while (needRefresh_.exchange(false)) {
      DirectoryMap newest;
      {
        std::lock_guard<std::mutex> g(snapshotLock_);
        newest = latest_;
      }
      bool ok = platform::KeyedArchiver::archiveRootObject(ArchiveRoot(newest), dataFilePath());
      ZVLog::systemLog(ok ? "#ShareFileManager#saveShareFile:success" : "#ShareFileManager#saveShareFile:failed");
      ++writes_;
      std::this_thread::sleep_for(pause_);
    }
    lock_.unlock();
  }
}

bool ShareFileManager::isFileShare(const std::shared_ptr<DLNAInfo>& info) {
  std::lock_guard<std::mutex> g(treeLock_);
  return shareTree_->getPickedStatusByDlnaInfo(info) == DLNAPickWhole;
}

bool ShareFileManager::isFileShareURL(const std::string& url) {
  if (url.empty()) return false;
  // A photo has a row per album holding it; sharing any of those albums (or
  // the photo in it) shares the photo.
  auto images = reader_->getImageInfosByURL(url);
  if (!images.empty()) {
    for (const auto& image : images) {
      if (isFileShare(image)) return true;
    }
    return false;
  }
  if (auto video = reader_->getVideoInfoByURL(url)) return isFileShare(video);
  if (auto audio = reader_->getAudioInfoByURL(url)) return isFileShare(audio);
  return false;
}

void ShareFileManager::addShareMedia(const std::shared_ptr<DLNAInfo>& info) {
  {
    std::lock_guard<std::mutex> g(treeLock_);
    shareTree_->addDlnaInfo(info);
  }
  saveShareFile();
}

void ShareFileManager::removeShareMedia(const std::shared_ptr<DLNAInfo>& info) {
  {
    std::lock_guard<std::mutex> g(treeLock_);
    shareTree_->removeDlnaInfo(info);
  }
  saveShareFile();
}

void ShareFileManager::addShareFiles(const std::shared_ptr<FileCollectionTree>& tree) {
  if (!tree) return;
  {
    std::lock_guard<std::mutex> g(treeLock_);
    for (const auto& [id, dir] : tree->pickedDlnaInfos()) {
      if (dir->status == DLNAPickWhole && dir->files.empty()) {
        shareTree_->addDlnaDirectory(dir->clone());
      } else {
        for (const auto& [fileId, file] : dir->files) shareTree_->addDlnaFile(file);
      }
    }
  }
  // The sender brings its tree up to date on its own thread: it gets a copy.
  notify_.addShareFile(tree->clone());
  saveShareFile();
}

void ShareFileManager::removeShareFiles(const std::shared_ptr<FileCollectionTree>& tree) {
  if (!tree) return;
  {
    std::lock_guard<std::mutex> g(treeLock_);
    for (const auto& [id, dir] : tree->pickedDlnaInfos()) {
      if (dir->status == DLNAPickWhole) {
        shareTree_->removeDlnaDirectory(dir);
      } else {
        for (const auto& [fileId, file] : dir->files) shareTree_->removeDlnaFile(file);
      }
    }
  }
  notify_.removeShareFile(tree->clone());
  saveShareFile();
}

void ShareFileManager::refreshSavedShareFiles() {
  // The drainer brings the tree up to date on its own thread: it gets a copy.
  std::shared_ptr<FileCollectionTree> copy;
  {
    std::lock_guard<std::mutex> g(treeLock_);
    copy = shareTree_->clone();
  }
  copy->setDReader(reader_);
  notify_.refreshShareFile(copy);
}

void ShareFileManager::mediaUpdated(int deviceId, int) {
  if (deviceId != 0) return;
  {
    std::lock_guard<std::mutex> g(treeLock_);
    shareTree_->clearCache();
  }
  refreshSavedShareFiles();
}

bool ShareFileManager::waitIdle(std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (jobs_ != 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

ShareFileManager::~ShareFileManager() {
  while (jobs_ != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
