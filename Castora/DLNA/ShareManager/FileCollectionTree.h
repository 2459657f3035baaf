#pragma once

// Picked media, folder by folder: a folder is picked whole (status 1) or in
// part (status 0, the picked files listed). Directories and files can be kept
// in a keyed archive. The tree takes no lock: its owner serialises access.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Castora/DLNA/MediaData/DataRetriever.h"
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "platform/foundation/KeyedArchive.h"

// Pick status shared with DLNAInfo::picked().
enum DLNAPickStatus { DLNAPickNone = -1, DLNAPickPart = 0, DLNAPickWhole = 1 };

// One picked media item. Immutable once made, so clones share it.
class DLNAFile final : public platform::Coding {
 public:
  DLNAFile() = default;
  explicit DLNAFile(const DLNAMediaInfo& media);
  std::string className() const override { return "DLNAFile"; }
  void encode(platform::KeyedEncoder& encoder) const override;
  static std::shared_ptr<DLNAFile> decode(const platform::KeyedDecoder& decoder);
  std::string description() const;

  std::string _id;
  std::string name;
  std::string url;
  std::string shareUrl;
  std::string parentld;
};

using DLNAFileMap = std::map<std::string, std::shared_ptr<const DLNAFile>>;

// One picked folder; `path` is its display name.
class DLNADirectory final : public platform::Coding {
 public:
  DLNADirectory() = default;
  explicit DLNADirectory(const DLNAInfo& folder);
  std::string className() const override { return "DLNADirectory"; }
  void encode(platform::KeyedEncoder& encoder) const override;
  static std::shared_ptr<DLNADirectory> decode(const platform::KeyedDecoder& decoder);
  std::string description() const;
  // Same id, path and status; a new file map holding the same file records.
  std::shared_ptr<DLNADirectory> clone() const;

  std::string _id;
  std::string path;
  int status = DLNAPickPart;
  DLNAFileMap files;
};

using DLNADirectoryMap = std::map<std::string, std::shared_ptr<DLNADirectory>>;

class FileCollectionTree {
 public:
  // The phone's retriever unless another is given.
  explicit FileCollectionTree(std::shared_ptr<IDataRetriever> reader = nullptr);

  // Directories cloned (file records shared), the phone's retriever, empty
  // count cache, flag 0.
  std::shared_ptr<FileCollectionTree> clone() const;
  void clear() { pickedDlnaInfos_.clear(); }
  void clearCache() { cacheCount_.clear(); }

  int getPickedStatusByDlnaInfo(const DLNAInfo& info) const;
  void addDlnaInfo(DLNAInfo& info);
  void removeDlnaInfo(const DLNAInfo& info);
  void addDlnaInfoArray(const std::vector<std::shared_ptr<DLNAInfo>>& infos);
  void removeDlnaInfoArray(const std::vector<std::shared_ptr<DLNAInfo>>& infos);
  void addAllDlnaInfosWithFolder(DLNAInfo& folder);
  void addAllDlnaInfosWithFolderID(const std::string& folderId);

  void addDlnaDirectory(const std::shared_ptr<DLNADirectory>& directory);
  void removeDlnaDirectory(const DLNADirectory& directory);
  void addDlnaFile(const std::shared_ptr<const DLNAFile>& file);
  void removeDlnaFile(const DLNAFile& file);
  void buildDirectoryFiles(DLNADirectory& directory);
  // Children of the folder of every kind, subfolders included; cached.
  int getFileCountById(const std::string& folderId);

  const DLNADirectoryMap& pickedDlnaInfos() const { return pickedDlnaInfos_; }
  DLNADirectoryMap& pickedDlnaInfos() { return pickedDlnaInfos_; }
  void setPickedDlnaInfos(DLNADirectoryMap map) { pickedDlnaInfos_ = std::move(map); }
  const std::shared_ptr<IDataRetriever>& dReader() const { return dReader_; }
  void setDReader(std::shared_ptr<IDataRetriever> reader) { dReader_ = std::move(reader); }
  int operationFlag() const { return operationFlag_; }
  void setOperationFlag(int flag) { operationFlag_ = flag; }

  // The archive's root object: folder id to directory.
  static std::shared_ptr<platform::ArchivedDictionary> archiveRoot(const DLNADirectoryMap& map);
  // Directories of a decoded root; entries of any other class are dropped.
  static DLNADirectoryMap fromArchiveRoot(const std::shared_ptr<platform::Coding>& root);
  // Makes the two record classes known to the unarchiver (idempotent).
  static void registerArchiveClasses();

 private:
  static bool isFolder(const DLNAInfo& info) { return info.getType() == DLNAMediaTypeFolder; }
  // Media items of a folder in provider order (images, audio, video), and its
  // subfolders.
  InfoList childrenOf(const std::string& folderId);

  DLNADirectoryMap pickedDlnaInfos_;
  std::shared_ptr<IDataRetriever> dReader_;
  std::map<std::string, int> cacheCount_;
  int operationFlag_ = 0;
};
