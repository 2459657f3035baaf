/*
 * Keeps the shared set behind treeLock_, since readers ask from other threads, and turns each
 * change into follow-ups. Every change leads to a paced save of a snapshot to the archive file.
 * Changes made with a whole tree also hand a cloned tree to ShareNotification. Each change
 * releases treeLock_ before calling saveShareFile, which takes the lock again to take its
 * snapshot. A save only records the newest snapshot; the pacer's write() stores whichever one is
 * newest when it runs.
 */
#include "Castora/DLNA/ShareManager/ShareFileManager.h"

#include "Castora/DLNA/FileManager/ReaderSupport.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/AppContext.h"

ShareFileManager& ShareFileManager::getInstence() {
  // Made once per application context, on the first call.
  return *platform::AppContext::current()->service<ShareFileManager>([] {
    return std::make_shared<ShareFileManager>(ShareNotification::getInstence(), std::make_shared<LocalDataRetriever>());
  });
}

// reader_ is declared before shareTree_, so it is already set when the tree takes it.
ShareFileManager::ShareFileManager(ShareNotification& notify, std::shared_ptr<IDataRetriever> reader,
                                   std::chrono::milliseconds pause)
    : notify_(notify), reader_(std::move(reader)), pause_(pause),
      shareTree_(std::make_shared<FileCollectionTree>(reader_)) {
  registerPickedRecordClasses();
  // The pacer is made last, after all the state that write() reads.
  pacer_.emplace("com.zorvan.ShareManager", pause_, [this] { write(); });
}

void ShareFileManager::installReaderCheck() {
  // getInstence() is looked up on every call, so the check follows whichever context is current at
  // that moment.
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
  // A missing or unreadable file gives no dictionary root, and the tree is left as it was.
  if (!std::dynamic_pointer_cast<platform::ArchivedDictionary>(root)) {
    ZVLog::systemLog("#ShareFileManager#loadSavedShareFiles:failed");
    return false;
  }
  std::lock_guard<std::mutex> g(treeLock_);
  // Replaces the picked map wholesale; cached counts are kept.
  shareTree_->setPickedDlnaInfos(FromArchiveRoot(root));
  return true;
}

DirectoryMap ShareFileManager::snapshot() {
  std::lock_guard<std::mutex> g(treeLock_);
  // Cloned under the lock so later edits to the tree don't reach the copy; file records are
  // shared.
  return shareTree_->clone()->pickedDlnaInfos();
}

void ShareFileManager::setShareTree(std::shared_ptr<FileCollectionTree> tree) {
  std::lock_guard<std::mutex> g(treeLock_);
  // Null installs an empty tree on this set's reader.
  shareTree_ = tree ? std::move(tree) : std::make_shared<FileCollectionTree>(reader_);
}

void ShareFileManager::saveShareFile() {
  {
    // Taken and published in one step: an older picture must never replace a
    // newer one.
    std::lock_guard<std::mutex> g(snapshotLock_);
    // Saves within one pause overwrite each other here, so they collapse into one write of the
    // newest.
    latest_ = snapshot();
  }
  pacer_->request();
}

void ShareFileManager::write() {
  std::optional<DirectoryMap> newest;
  {
    std::lock_guard<std::mutex> g(snapshotLock_);
    // Taking the snapshot leaves latest_ empty, so a run with nothing new returns at once.
    newest.swap(latest_);
  }
  if (!newest) return;
  bool ok = platform::KeyedArchiver::archiveRootObject(ArchiveRoot(*newest), dataFilePath());
  ZVLog::systemLog(ok ? "#ShareFileManager#saveShareFile:success" : "#ShareFileManager#saveShareFile:failed");
  // Counted whether or not the write succeeded.
  ++writes_;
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
  // When image rows exist, the video and song lookups are skipped.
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
  // Called outside the lock because snapshot takes treeLock_ again, and the same thread can't lock
  // a std::mutex twice.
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
      // A folder picked whole with no list is copied in as a directory. It is cloned so later
      // edits to the caller's tree stay out. Otherwise each listed file is added on its own.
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
      // A whole folder drops its entire entry. A partial one is removed file by file, and
      // removeDlnaFile may first expand a whole entry here.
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
  // The clone came with a default retriever; this gives it the set's own, which refreshShareFile
  // passes on to its removal tree.
  copy->setDReader(reader_);
  notify_.refreshShareFile(copy);
}

void ShareFileManager::mediaUpdated(int deviceId, int) {
  // Other device ids are ignored.
  if (deviceId != 0) return;
  {
    std::lock_guard<std::mutex> g(treeLock_);
    // Counts may have changed with the catalogue, so they are read again on next use.
    shareTree_->clearCache();
  }
  refreshSavedShareFiles();
}

bool ShareFileManager::waitIdle(std::chrono::milliseconds deadline) { return pacer_->waitIdle(deadline); }

// Ending the pacer first writes any waiting snapshot while the locks and the tree still exist.
ShareFileManager::~ShareFileManager() { pacer_.reset(); }
