/*
 * Keeps the picked set as a map from folder id to directory record, each record picked whole or in
 * part with its picked files listed. Single items go through addDlnaFile and removeDlnaFile. Both
 * look up or create the parent's record, then compare its listed files with the catalogue's child
 * count for that folder. That count comes from the retriever and is cached per id until
 * clearCache. Removing a file from a folder picked whole first expands the folder into its full
 * list, so its siblings stay picked. Records are written to and read from a keyed archive under
 * the names their className() gives.
 */
#include "Castora/DLNA/ShareManager/FileCollectionTree.h"

#include <cstdio>
#include <mutex>

DLNAFile::DLNAFile(const DLNAMediaInfo& media)
    : _id(media._id()), name(media.title()), url(media.url()), shareUrl(media.shareUrl()),
      parentld(media.parentld()) {}

// Keys must match those read by decode; shareUrl is stored even though description leaves it out.
void DLNAFile::encode(platform::KeyedEncoder& encoder) const {
  encoder.encodeString("id", _id);
  encoder.encodeString("name", name);
  encoder.encodeString("url", url);
  encoder.encodeString("shareUrl", shareUrl);
  encoder.encodeString("parentld", parentld);
}

// Any key missing from the archive becomes an empty string, so a partial record still decodes.
std::shared_ptr<DLNAFile> DLNAFile::decode(const platform::KeyedDecoder& decoder) {
  auto f = std::make_shared<DLNAFile>();
  f->_id = decoder.decodeString("id").value_or("");
  f->name = decoder.decodeString("name").value_or("");
  f->url = decoder.decodeString("url").value_or("");
  f->shareUrl = decoder.decodeString("shareUrl").value_or("");
  f->parentld = decoder.decodeString("parentld").value_or("");
  return f;
}

std::string DLNAFile::description() const { return _id + "|" + name + "|" + url + "|" + parentld; }

DLNADirectory::DLNADirectory(const DLNAInfo& folder) : _id(folder._id()), path(folder.name()), status(folder.picked()) {}

void DLNADirectory::encode(platform::KeyedEncoder& encoder) const {
  encoder.encodeString("id", _id);
  encoder.encodeString("path", path);
  encoder.encodeInt("status", status);
  // The file map is stored as a nested dictionary keyed by file id, each value a DLNAFile record.
  auto map = std::make_shared<platform::ArchivedDictionary>();
  for (const auto& [id, file] : files) map->items[id] = file;
  encoder.encodeObject("files", map);
}

std::shared_ptr<DLNADirectory> DLNADirectory::decode(const platform::KeyedDecoder& decoder) {
  auto d = std::make_shared<DLNADirectory>();
  d->_id = decoder.decodeString("id").value_or("");
  d->path = decoder.decodeString("path").value_or("");
  d->status = static_cast<int>(decoder.decodeInt("status"));
  // A missing files entry leaves the map empty, and values of any other class are skipped.
  if (auto map = decoder.decodeObjectOf<platform::ArchivedDictionary>("files")) {
    for (const auto& [id, value] : map->items) {
      if (auto file = std::dynamic_pointer_cast<const DLNAFile>(value)) d->files[id] = file;
    }
  }
  return d;
}

std::string DLNADirectory::description() const {
  return _id + "|" + path + "|" + std::to_string(status) + "|" + std::to_string(files.size());
}

std::shared_ptr<DLNADirectory> DLNADirectory::clone() const { return std::make_shared<DLNADirectory>(*this); }

FileCollectionTree::FileCollectionTree(std::shared_ptr<IDataRetriever> reader)
    : dReader_(reader ? std::move(reader) : std::make_shared<LocalDataRetriever>()) {}

std::shared_ptr<FileCollectionTree> FileCollectionTree::clone() const {
  auto tree = std::make_shared<FileCollectionTree>();
  // Entries are re-keyed by each directory's own _id, not by the key they had in this map.
  for (const auto& [id, dir] : pickedDlnaInfos_) tree->pickedDlnaInfos_[dir->_id] = dir->clone();
  return tree;
}

// A folder reports its own record's status. A file reports 1 when its parent is picked whole or
// lists it, and never 0: a parent at status 0 listing files a and b gives 1 for a and -1 for c.
int FileCollectionTree::getPickedStatusByDlnaInfo(const DLNAInfo& info) const {
  if (isFolder(info)) {
    auto it = pickedDlnaInfos_.find(info._id());
    return it == pickedDlnaInfos_.end() ? DLNAPickNone : it->second->status;
  }
  auto it = pickedDlnaInfos_.find(info.parentld());
  if (it == pickedDlnaInfos_.end()) return DLNAPickNone;
  if (it->second->status == DLNAPickWhole) return DLNAPickWhole;
  return it->second->files.count(info._id()) ? DLNAPickWhole : DLNAPickNone;
}

// Items that are neither folders nor media are ignored.
void FileCollectionTree::addDlnaInfo(DLNAInfo& info) {
  if (isFolder(info)) return addAllDlnaInfosWithFolder(info);
  if (auto* media = dynamic_cast<DLNAMediaInfo*>(&info)) addDlnaFile(std::make_shared<DLNAFile>(*media));
}

// Erasing a folder's entry leaves the entries of its subfolders in place.
void FileCollectionTree::removeDlnaInfo(const DLNAInfo& info) {
  if (isFolder(info)) {
    pickedDlnaInfos_.erase(info._id());
  } else if (auto* media = dynamic_cast<const DLNAMediaInfo*>(&info)) {
    removeDlnaFile(DLNAFile(*media));
  }
}

// Anything that is not a media item is picked whole as a folder; null entries are skipped.
void FileCollectionTree::addDlnaInfoArray(const std::vector<std::shared_ptr<DLNAInfo>>& infos) {
  for (const auto& info : infos) {
    if (!info) continue;
    if (dynamic_cast<DLNAMediaInfo*>(info.get())) addDlnaInfo(*info);
    else addAllDlnaInfosWithFolder(*info);
  }
}

// A media item drops its parent's whole entry, including the folder's other picked files; null
// entries are skipped.
void FileCollectionTree::removeDlnaInfoArray(const std::vector<std::shared_ptr<DLNAInfo>>& infos) {
  for (const auto& info : infos) {
    if (!info) continue;
    if (dynamic_cast<DLNAMediaInfo*>(info.get())) pickedDlnaInfos_.erase(info->parentld());
    else pickedDlnaInfos_.erase(info->_id());
  }
}

// Also marks the caller's object as picked whole. An existing record is kept but its list is
// cleared, since status 1 with no files stands for every child.
void FileCollectionTree::addAllDlnaInfosWithFolder(DLNAInfo& folder) {
  folder.setPicked(DLNAPickWhole);
  auto it = pickedDlnaInfos_.find(folder._id());
  if (it != pickedDlnaInfos_.end()) {
    it->second->files.clear();
    it->second->status = DLNAPickWhole;
    return;
  }
  auto dir = std::make_shared<DLNADirectory>(folder);
  dir->status = DLNAPickWhole;
  pickedDlnaInfos_[dir->_id] = dir;
}

// An id the retriever can't resolve adds nothing.
void FileCollectionTree::addAllDlnaInfosWithFolderID(const std::string& folderId) {
  auto it = pickedDlnaInfos_.find(folderId);
  if (it != pickedDlnaInfos_.end()) {
    it->second->files.clear();
    it->second->status = DLNAPickWhole;
    return;
  }
  if (auto folder = dReader_->getFolderByID(folderId)) addAllDlnaInfosWithFolder(*folder);
}

// An id already filed is only reset to whole, and the given record's files and status are ignored.
// Otherwise the pointer itself is stored and shared with the caller.
void FileCollectionTree::addDlnaDirectory(const std::shared_ptr<DLNADirectory>& directory) {
  if (!directory) return;
  auto it = pickedDlnaInfos_.find(directory->_id);
  if (it != pickedDlnaInfos_.end()) {
    it->second->files.clear();
    it->second->status = DLNAPickWhole;
    return;
  }
  pickedDlnaInfos_[directory->_id] = directory;
}

void FileCollectionTree::removeDlnaDirectory(const DLNADirectory& directory) { pickedDlnaInfos_.erase(directory._id); }

void FileCollectionTree::addDlnaFile(const std::shared_ptr<const DLNAFile>& file) {
  if (!file) return;
  std::shared_ptr<DLNADirectory> dir;
  auto it = pickedDlnaInfos_.find(file->parentld);
  if (it != pickedDlnaInfos_.end()) {
    dir = it->second;
    dir->files.emplace(file->_id, file);  // an earlier entry of that id stays
  } else {
    // A new parent record takes its name from the catalogue when the catalogue knows the folder.
    if (auto folder = dReader_->getFolderByID(file->parentld)) {
      dir = std::make_shared<DLNADirectory>(*folder);
    } else {
      // A folder the catalogue does not know: a placeholder filed under the id.
      dir = std::make_shared<DLNADirectory>();
      dir->_id = file->parentld;
    }
    dir->files[file->_id] = file;
    pickedDlnaInfos_[dir->_id] = dir;
  }
  // The count includes subfolders. For a folder of 3 photos, picking the third gives 3 == 3 and
  // status 1, with the list kept. If the folder also has a subfolder, 3 != 4 keeps it at 0.
  dir->status = getFileCountById(file->parentld) == static_cast<int>(dir->files.size()) ? DLNAPickWhole : DLNAPickPart;
}

void FileCollectionTree::removeDlnaFile(const DLNAFile& file) {
  auto it = pickedDlnaInfos_.find(file.parentld);
  if (it == pickedDlnaInfos_.end()) return;
  auto dir = it->second;  // buildDirectoryFiles may file further directories
  // A folder picked whole is first expanded to its full file list. Removing one of 3 photos then
  // leaves 2 listed at status 0.
  if (dir->status == DLNAPickWhole) buildDirectoryFiles(*dir);
  dir->files.erase(file._id);
  // When the last file goes, the folder's record is dropped.
  if (!dir->files.empty()) dir->status = DLNAPickPart;
  else pickedDlnaInfos_.erase(dir->_id);
}

InfoList FileCollectionTree::childrenOf(const std::string& folderId) {
  InfoList out;
  for (auto& f : dReader_->getFolderChildrenByFolderId(folderId)) out.push_back(f);
  for (auto& i : dReader_->getImageChildrenByFolderId(folderId)) out.push_back(i);
  for (auto& a : dReader_->getAudioChildrenByFolderId(folderId)) out.push_back(a);
  for (auto& v : dReader_->getVideoChildrenByFolderId(folderId)) out.push_back(v);
  return out;
}

void FileCollectionTree::buildDirectoryFiles(DLNADirectory& directory) {
  int n = getFileCountById(directory._id);
  // Skips the catalogue when the list size already equals the child count, subfolders included.
  if (n == static_cast<int>(directory.files.size())) return;
  for (const auto& child : childrenOf(directory._id)) {
    if (auto* media = dynamic_cast<DLNAMediaInfo*>(child.get())) {
      directory.files[media->_id()] = std::make_shared<DLNAFile>(*media);
    } else {
      // Subfolders are not listed as files: each is filed as its own directory picked whole.
      addAllDlnaInfosWithFolder(*child);
    }
  }
}

int FileCollectionTree::getFileCountById(const std::string& folderId) {
  // Counts stay cached per id until clearCache, so catalogue changes don't show before then.
  auto it = cacheCount_.find(folderId);
  if (it != cacheCount_.end()) return it->second;
  int n = dReader_->getFolderCountByFolderId(folderId) + dReader_->getImageChildrenCountByFolderId(folderId) +
          dReader_->getVideoChildrenCountByFolderId(folderId) + dReader_->getAudioChildrenCountByFolderId(folderId);
  cacheCount_[folderId] = n;
  return n;
}

std::shared_ptr<platform::ArchivedDictionary> FileCollectionTree::archiveRoot(const DLNADirectoryMap& map) {
  auto root = std::make_shared<platform::ArchivedDictionary>();
  for (const auto& [id, dir] : map) root->items[id] = dir;
  return root;
}

DLNADirectoryMap FileCollectionTree::fromArchiveRoot(const std::shared_ptr<platform::Coding>& root) {
  DLNADirectoryMap out;
  // A root of any other class gives an empty map.
  auto dict = std::dynamic_pointer_cast<platform::ArchivedDictionary>(root);
  if (!dict) return out;
  for (const auto& [id, value] : dict->items) {
    if (auto dir = std::dynamic_pointer_cast<const DLNADirectory>(value)) {
      // Decoded records are read-only; the cast lets the tree edit them in place.
      out[id] = std::const_pointer_cast<DLNADirectory>(dir);
    }
  }
  return out;
}

void FileCollectionTree::registerArchiveClasses() {
  // call_once makes repeated and concurrent calls register each name only once.
  static std::once_flag once;
  std::call_once(once, [] {
    // The names match each class's className().
    platform::KeyedArchiver::registerClass(
        "DLNAFile", [](const platform::KeyedDecoder& d) -> std::shared_ptr<platform::Coding> { return DLNAFile::decode(d); });
    platform::KeyedArchiver::registerClass("DLNADirectory", [](const platform::KeyedDecoder& d) -> std::shared_ptr<platform::Coding> {
      return DLNADirectory::decode(d);
    });
  });
}
