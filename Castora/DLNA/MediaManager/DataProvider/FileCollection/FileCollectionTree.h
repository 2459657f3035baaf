#pragma once

// Which catalogue media a user has picked, folder by folder: a folder is
// picked whole (status 1) or in part (status 0, its picked files listed).
// Pick status of a record: -1 not picked, 0 folder partly picked, 1 picked.
// Child counts and lists come from the catalogue rows of the tree's reader's
// device; counts are cached until clearCache(). No locks: one owner drives a
// tree from one thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Castora/DLNA/MediaData/DataRetriever.h"
#include "platform/foundation/KeyedArchive.h"

class MediaDataProvider;

// Pick status shared with DLNAInfo::picked().
enum DLNAPickStatus { DLNAPickNone = -1, DLNAPickPart = 0, DLNAPickWhole = 1 };

// One picked media item.
class DLNAFile : public platform::Coding {
 public:
  DLNAFile() = default;
  explicit DLNAFile(const DLNAMediaInfo& media);  // initWithDlnaMedia
  explicit DLNAFile(const DLNAInfo& info);        // a record that is no media item

  std::string _id, name, url, shareUrl, parentld;

  std::string description() const;  // "id|name|url|parentld"
  std::string className() const override { return "DLNAFile"; }
  void encode(platform::KeyedEncoder& encoder) const override;
  static std::shared_ptr<DLNAFile> decode(const platform::KeyedDecoder& decoder);
};

// One picked folder.
class DLNADirectory : public platform::Coding {
 public:
  DLNADirectory() = default;
  explicit DLNADirectory(const DLNAInfo& folder);  // initWithDlnaFolder

  std::string _id;
  std::string path;  // the folder's display name
  int status = 0;    // 1 whole folder, 0 the listed files
  std::map<std::string, std::shared_ptr<DLNAFile>> files;

  // Same id, path and status; a new map holding the same file records.
  std::shared_ptr<DLNADirectory> clone() const;
  std::string description() const;  // "id|path|status|files"
  std::string className() const override { return "DLNADirectory"; }
  void encode(platform::KeyedEncoder& encoder) const override;
  static std::shared_ptr<DLNADirectory> decode(const platform::KeyedDecoder& decoder);
};

// Registers the decoders of both records with the keyed archiver (once).
void registerPickedRecordClasses();

using DirectoryMap = std::map<std::string, std::shared_ptr<DLNADirectory>>;

class FileCollectionTree {
 public:
  // No picks, flag 0, over `reader` (the phone's reader when none is given).
  explicit FileCollectionTree(std::shared_ptr<IDataRetriever> reader = nullptr);

  std::shared_ptr<FileCollectionTree> clone() const;
  void clear();
  void clearCache();

  int getPickedStatusByDlnaInfo(const std::shared_ptr<DLNAInfo>& info);
  void addDlnaInfo(const std::shared_ptr<DLNAInfo>& info);
  void removeDlnaInfo(const std::shared_ptr<DLNAInfo>& info);
  void addDlnaInfoArray(const InfoList& infos);
  void removeDlnaInfoArray(const InfoList& infos);
  void addAllDlnaInfosWithFolder(const std::shared_ptr<DLNAInfo>& folder);
  void addAllDlnaInfosWithFolderID(const std::string& folderId);

  void addDlnaDirectory(const std::shared_ptr<DLNADirectory>& directory);
  void removeDlnaDirectory(const std::shared_ptr<DLNADirectory>& directory);
  void addDlnaFile(const std::shared_ptr<DLNAFile>& file);
  void removeDlnaFile(const std::shared_ptr<DLNAFile>& file);

  void buildDirectoryFiles(const std::shared_ptr<DLNADirectory>& directory);
  int getFileCountById(const std::string& folderId);

  const DirectoryMap& pickedDlnaInfos() const { return pickedDlnaInfos_; }
  DirectoryMap& pickedDlnaInfos() { return pickedDlnaInfos_; }
  void setPickedDlnaInfos(DirectoryMap infos) { pickedDlnaInfos_ = std::move(infos); }
  const std::shared_ptr<IDataRetriever>& dReader() const { return dReader_; }
  // The provider reads through the new reader too; cached counts stay.
  void setDReader(std::shared_ptr<IDataRetriever> reader);
  int operationFlag() const { return operationFlag_; }
  void setOperationFlag(int flag) { operationFlag_ = flag; }

 private:
  std::shared_ptr<DLNADirectory> directory(const std::string& id) const;

  DirectoryMap pickedDlnaInfos_;
  std::shared_ptr<IDataRetriever> dReader_;
  std::shared_ptr<MediaDataProvider> mediaProvider_;
  std::map<std::string, int> cacheCount_;
  int operationFlag_ = 0;
};
