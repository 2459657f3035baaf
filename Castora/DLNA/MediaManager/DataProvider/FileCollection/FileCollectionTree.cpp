/*
 * Records which catalogue records a user has picked, as a map from folder id to DLNADirectory,
 * along with the archivable DLNAFile and DLNADirectory records. An entry is whole (status 1,
 * usually with no listed files) or partial (status 0, listing its picked files). Adding a file
 * creates or extends its parent's entry and makes it whole once the listed files match the
 * folder's child count. Removing a file from a whole folder first expands it into explicit files.
 * Counts and child lists come from mediaProvider_, which reads through dReader_, and counts stay
 * in cacheCount_ until clearCache.
 */
#include "Castora/DLNA/MediaManager/DataProvider/FileCollection/FileCollectionTree.h"

#include <mutex>

#include "Castora/DLNA/MediaManager/DataProvider/MediaDataProvider.h"

namespace {
bool IsFolder(const std::shared_ptr<DLNAInfo>& info) {
  return dynamic_cast<const DLNAFolderInfo*>(info.get()) != nullptr;
}

bool IsMedia(const std::shared_ptr<DLNAInfo>& info) {
  return dynamic_cast<const DLNAMediaInfo*>(info.get()) != nullptr;
}

std::shared_ptr<DLNAFile> FileOf(const std::shared_ptr<DLNAInfo>& info) {
  // Media records keep their url and share url; any other record yields a file with only id, name
  // and parent id.
  if (auto* media = dynamic_cast<const DLNAMediaInfo*>(info.get())) return std::make_shared<DLNAFile>(*media);
  return std::make_shared<DLNAFile>(*info);
}
}  // namespace

DLNAFile::DLNAFile(const DLNAMediaInfo& media)
    : _id(media._id()), name(media.title()), url(media.url()), shareUrl(media.shareUrl()), parentld(media.parentld()) {}

DLNAFile::DLNAFile(const DLNAInfo& info) : _id(info._id()), name(info.name()), parentld(info.parentld()) {}

std::string DLNAFile::description() const { return _id + "|" + name + "|" + url + "|" + parentld; }

void DLNAFile::encode(platform::KeyedEncoder& encoder) const {
  encoder.encodeString("id", _id);
  encoder.encodeString("name", name);
  encoder.encodeString("url", url);
  encoder.encodeString("shareUrl", shareUrl);
  encoder.encodeString("parentld", parentld);
}

// A missing key decodes to an empty string, so an archive lacking a field still yields a file.
std::shared_ptr<DLNAFile> DLNAFile::decode(const platform::KeyedDecoder& decoder) {
  auto file = std::make_shared<DLNAFile>();
  file->_id = decoder.decodeString("id").value_or("");
  file->name = decoder.decodeString("name").value_or("");
  file->url = decoder.decodeString("url").value_or("");
  file->shareUrl = decoder.decodeString("shareUrl").value_or("");
  file->parentld = decoder.decodeString("parentld").value_or("");
  return file;
}

DLNADirectory::DLNADirectory(const DLNAInfo& folder) : _id(folder._id()), path(folder.name()), status(folder.picked()) {}

std::shared_ptr<DLNADirectory> DLNADirectory::clone() const {
  auto copy = std::make_shared<DLNADirectory>();
  copy->_id = _id;
  copy->path = path;
  copy->status = status;
  copy->files = files;
  return copy;
}

std::string DLNADirectory::description() const {
  return _id + "|" + path + "|" + std::to_string(status) + "|" + std::to_string(files.size());
}

void DLNADirectory::encode(platform::KeyedEncoder& encoder) const {
  encoder.encodeString("id", _id);
  encoder.encodeString("path", path);
  encoder.encodeInt("status", status);
  auto map = std::make_shared<platform::ArchivedDictionary>();
  for (const auto& [id, file] : files) map->items[id] = file;
  encoder.encodeObject("files", map);
}

std::shared_ptr<DLNADirectory> DLNADirectory::decode(const platform::KeyedDecoder& decoder) {
  auto dir = std::make_shared<DLNADirectory>();
  dir->_id = decoder.decodeString("id").value_or("");
  dir->path = decoder.decodeString("path").value_or("");
  dir->status = static_cast<int>(decoder.decodeInt("status"));
  // Map entries that do not decode as DLNAFile are skipped; a missing map leaves files empty.
  if (auto map = decoder.decodeObjectOf<platform::ArchivedDictionary>("files")) {
    for (const auto& [id, item] : map->items) {
      if (auto file = std::dynamic_pointer_cast<const DLNAFile>(item)) {
        dir->files[id] = std::const_pointer_cast<DLNAFile>(file);
      }
    }
  }
  return dir;
}

void registerPickedRecordClasses() {
  static std::once_flag once;
  // call_once means repeated calls, from any thread, register the two decoders only once.
  std::call_once(once, [] {
    platform::KeyedArchiver::registerClass("DLNAFile", [](const platform::KeyedDecoder& d) { return DLNAFile::decode(d); });
    platform::KeyedArchiver::registerClass("DLNADirectory",
                                           [](const platform::KeyedDecoder& d) { return DLNADirectory::decode(d); });
  });
}

// A null reader is replaced by the phone's LocalDataRetriever, and the provider is built over that
// same reader, so both read one device.
FileCollectionTree::FileCollectionTree(std::shared_ptr<IDataRetriever> reader)
    : dReader_(reader ? std::move(reader) : std::make_shared<LocalDataRetriever>()),
      mediaProvider_(std::make_shared<MediaDataProvider>(dReader_)) {}

// The copy comes from the default constructor, so it reads the phone's catalogue with an empty
// count cache and flag 0, whatever this tree's reader is. Directories are cloned, but their file
// records stay shared.
std::shared_ptr<FileCollectionTree> FileCollectionTree::clone() const {
  auto tree = std::make_shared<FileCollectionTree>();
  for (const auto& [id, dir] : pickedDlnaInfos_) tree->pickedDlnaInfos_[dir->_id] = dir->clone();
  return tree;
}

void FileCollectionTree::clear() { pickedDlnaInfos_.clear(); }

void FileCollectionTree::clearCache() { cacheCount_.clear(); }

void FileCollectionTree::setDReader(std::shared_ptr<IDataRetriever> reader) {
  dReader_ = std::move(reader);
  mediaProvider_->setRetriever(dReader_);
}

std::shared_ptr<DLNADirectory> FileCollectionTree::directory(const std::string& id) const {
  auto it = pickedDlnaInfos_.find(id);
  return it == pickedDlnaInfos_.end() ? nullptr : it->second;
}

// A folder answers with its own entry's status (1 whole, 0 partial). Any other record is looked up
// under its parent: 1 when the parent is whole or lists the record's id, else -1, so such a record
// never gets 0.
int FileCollectionTree::getPickedStatusByDlnaInfo(const std::shared_ptr<DLNAInfo>& info) {
  if (!info) return -1;
  if (IsFolder(info)) {
    auto dir = directory(info->_id());
    return dir ? dir->status : -1;
  }
  auto dir = directory(info->parentld());
  if (!dir) return -1;
  if (dir->status == 1) return 1;
  return dir->files.count(info->_id()) ? 1 : -1;
}

// Marks the catalogue record picked and makes its entry whole; an existing entry drops its listed
// files, since a whole folder needs none.
void FileCollectionTree::addAllDlnaInfosWithFolder(const std::shared_ptr<DLNAInfo>& folder) {
  if (!folder) return;
  folder->setPicked(1);
  if (auto dir = directory(folder->_id())) {
    dir->files.clear();
    dir->status = 1;
    return;
  }
  auto dir = std::make_shared<DLNADirectory>(*folder);
  dir->status = 1;
  pickedDlnaInfos_[dir->_id] = dir;
}

// An existing entry is made whole without asking the reader; otherwise an id the reader cannot
// find adds nothing.
void FileCollectionTree::addAllDlnaInfosWithFolderID(const std::string& folderId) {
  if (auto dir = directory(folderId)) {
    dir->files.clear();
    dir->status = 1;
    return;
  }
  auto folder = dReader_->getFolderByID(folderId);
  if (!folder) return;
  folder->setPicked(1);
  auto dir = std::make_shared<DLNADirectory>(*folder);
  dir->status = 1;
  pickedDlnaInfos_[dir->_id] = dir;
}

void FileCollectionTree::addDlnaFile(const std::shared_ptr<DLNAFile>& file) {
  if (!file) return;
  auto dir = directory(file->parentld);
  if (dir) {
    // try_emplace keeps the record already listed under a duplicate id.
    dir->files.try_emplace(file->_id, file);
  } else {
    auto folder = dReader_->getFolderByID(file->parentld);
    if (folder) {
      dir = std::make_shared<DLNADirectory>(*folder);
    } else {
      // A folder the catalogue does not know: a placeholder found again by id.
      dir = std::make_shared<DLNADirectory>();
      dir->_id = file->parentld;
    }
    dir->files[file->_id] = file;
    pickedDlnaInfos_[dir->_id] = dir;
  }
  // The count covers subfolders as well as media. A folder with 2 subfolders and 3 media (count 5)
  // stays partial even with all 3 media listed; only 5 listed against 5 gives 1.
  dir->status = getFileCountById(file->parentld) == static_cast<int>(dir->files.size()) ? 1 : 0;
}

void FileCollectionTree::removeDlnaFile(const std::shared_ptr<DLNAFile>& file) {
  if (!file) return;
  auto dir = directory(file->parentld);
  if (!dir) return;
  // A whole folder lists no files, so it is first filled with all its media from the catalogue;
  // erasing this one file then leaves the rest picked.
  if (dir->status == 1) buildDirectoryFiles(dir);
  dir->files.erase(file->_id);
  // The remainder is a partial pick; with nothing left, the folder's entry is dropped.
  if (!dir->files.empty()) {
    dir->status = 0;
  } else {
    pickedDlnaInfos_.erase(dir->_id);
  }
}

void FileCollectionTree::buildDirectoryFiles(const std::shared_ptr<DLNADirectory>& directory) {
  if (!directory) return;
  int n = getFileCountById(directory->_id);
  // Nothing is fetched when the listed files already match the count, e.g. an empty folder with
  // count 0; a whole folder with count 4 and no listed files is fetched.
  if (n == static_cast<int>(directory->files.size())) return;
  // The provider's folder id is shared state that getFileCountById also sets, so it is set again
  // just before listing.
  mediaProvider_->setFolderId(directory->_id);
  for (const auto& child : mediaProvider_->getChildrenByFolderId()) {
    if (auto* media = dynamic_cast<const DLNAMediaInfo*>(child.get())) {
      directory->files[child->_id()] = std::make_shared<DLNAFile>(*media);
    } else {
      // Subfolders are not files: each becomes a whole entry of its own in the map.
      addAllDlnaInfosWithFolder(child);
    }
  }
}

// Counts are cached per folder id until clearCache, even across setDReader, so catalogue changes
// are not seen before then.
int FileCollectionTree::getFileCountById(const std::string& folderId) {
  auto it = cacheCount_.find(folderId);
  if (it != cacheCount_.end()) return it->second;
  mediaProvider_->setFolderId(folderId);
  int n = mediaProvider_->getChildrenCountByFolderId();
  cacheCount_[folderId] = n;
  return n;
}

void FileCollectionTree::addDlnaInfo(const std::shared_ptr<DLNAInfo>& info) {
  if (!info) return;
  if (IsFolder(info)) {
    addAllDlnaInfosWithFolder(info);
  } else {
    addDlnaFile(FileOf(info));
  }
}

void FileCollectionTree::removeDlnaInfo(const std::shared_ptr<DLNAInfo>& info) {
  if (!info) return;
  if (IsFolder(info)) {
    // Only this folder's own entry goes; subfolders picked as entries of their own stay.
    pickedDlnaInfos_.erase(info->_id());
  } else {
    removeDlnaFile(FileOf(info));
  }
}

void FileCollectionTree::addDlnaInfoArray(const InfoList& infos) {
  for (const auto& info : infos) {
    if (!info) continue;
    if (IsMedia(info)) {
      addDlnaInfo(info);
    } else {
      // Unlike addDlnaInfo, any record that is not media, folder or not, is picked whole under its
      // own id.
      addAllDlnaInfosWithFolder(info);
    }
  }
}

void FileCollectionTree::removeDlnaInfoArray(const InfoList& infos) {
  for (const auto& info : infos) {
    if (!info) continue;
    // A media item unpicks its whole folder, not only itself.
    pickedDlnaInfos_.erase(IsMedia(info) ? info->parentld() : info->_id());
  }
}

void FileCollectionTree::addDlnaDirectory(const std::shared_ptr<DLNADirectory>& directory) {
  if (!directory) return;
  // An existing entry is made whole and the given object is not stored. A new one is stored as
  // that same object, with its status and files as given.
  if (auto existing = this->directory(directory->_id)) {
    existing->files.clear();
    existing->status = 1;
    return;
  }
  pickedDlnaInfos_[directory->_id] = directory;
}

void FileCollectionTree::removeDlnaDirectory(const std::shared_ptr<DLNADirectory>& directory) {
  if (directory) pickedDlnaInfos_.erase(directory->_id);
}
