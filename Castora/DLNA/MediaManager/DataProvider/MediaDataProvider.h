#pragma once

// What a media list, a play-list player or the picked-media tree holds to list
// one device's media: a retriever, the current folder and an optional title
// search. Every listed record gets its pick status from the running picking
// operation, so check marks survive every reload. Nothing is cached: every
// call reads the catalogue as it is.

#include <memory>
#include <optional>
#include <string>

#include "Castora/DLNA/MediaData/DataRetriever.h"

class IMediaDataProvider {
 public:
  virtual ~IMediaDataProvider() = default;
  virtual AudioList getAudioInfo() = 0;
  virtual ImageList getImagesInfo() = 0;
  virtual VideoList getVideoInfo() = 0;
  virtual InfoList getChildrenByFolderId() = 0;
  virtual MediaList getAllMediaInfo() = 0;
  virtual MediaList getLocalMediaInfo() = 0;
  virtual MediaList getRemoteMediaInfo() = 0;
  virtual int getAudioCount() = 0;
  virtual int getImageCount() = 0;
  virtual int getVideoCount() = 0;
  virtual int getFolderCount() = 0;
  virtual int getFolderCountByFolderId() = 0;
  virtual int getChildrenCountByFolderId() = 0;
  virtual AudioList getPreferentialAudioInfo() = 0;
  virtual ImageList getPreferentialImagesInfo() = 0;
  virtual VideoList getPreferentialVideoInfo() = 0;
  virtual InfoList getPreferentialChildrenInfoByFolderId() = 0;
  virtual MediaList getPreferentialMediaInfoBytitle() = 0;
  virtual MediaList getPreferentialLocalMediaInfoBytitle() = 0;
  virtual MediaList getPreferentialRemoteMediaInfoBytitle() = 0;
  virtual int device_ID() const = 0;
  virtual void setDevice_ID(int deviceId) = 0;
  virtual const std::optional<std::string>& searchCondition() const = 0;
  virtual void setSearchCondition(std::optional<std::string> condition) = 0;
  virtual const std::string& folderId() const = 0;
  virtual void setFolderId(std::string folderId) = 0;
  // Bucket counts of one media type (1 images, 2 audio, 4 video); 0 for others.
  virtual int getMediaCountByDate(int bucket, int mediaType) = 0;
};

class MediaDataProvider : public IMediaDataProvider {
 public:
  explicit MediaDataProvider(std::shared_ptr<IDataRetriever> retriever);

  AudioList getAudioInfo() override;
  ImageList getImagesInfo() override;
  VideoList getVideoInfo() override;
  // Subfolders, then images, audio and video.
  InfoList getChildrenByFolderId() override;
  // Title-search results ranked by where the condition occurs; empty without
  // a condition.
  MediaList getAllMediaInfo() override;
  MediaList getLocalMediaInfo() override;
  MediaList getRemoteMediaInfo() override;
  int getAudioCount() override;
  int getImageCount() override;
  int getVideoCount() override;
  // Photo albums (folder "1") for the phone, the top level ("0") of a server.
  int getFolderCount() override;
  int getFolderCountByFolderId() override;
  int getChildrenCountByFolderId() override;
  AudioList getPreferentialAudioInfo() override;
  ImageList getPreferentialImagesInfo() override;
  VideoList getPreferentialVideoInfo() override;
  InfoList getPreferentialChildrenInfoByFolderId() override;
  MediaList getPreferentialMediaInfoBytitle() override;
  MediaList getPreferentialLocalMediaInfoBytitle() override;
  MediaList getPreferentialRemoteMediaInfoBytitle() override;
  int device_ID() const override { return deviceId_; }
  void setDevice_ID(int deviceId) override { deviceId_ = deviceId; }
  const std::optional<std::string>& searchCondition() const override { return searchCondition_; }
  void setSearchCondition(std::optional<std::string> condition) override { searchCondition_ = std::move(condition); }
  const std::string& folderId() const override { return folderId_; }
  void setFolderId(std::string folderId) override { folderId_ = std::move(folderId); }
  int getMediaCountByDate(int bucket, int mediaType) override;

  const std::shared_ptr<IDataRetriever>& retriever() const { return retriever_; }
  void setRetriever(std::shared_ptr<IDataRetriever> retriever) { retriever_ = std::move(retriever); }

  // Sets each record's pick status from the picking operation while one runs.
  template <typename List>
  static void setPickStatusInOperation(const List& records) {
    for (const auto& r : records) applyPickStatus(r);
  }
  // The ranking of title-search results for `condition` (stable).
  static MediaList rank(MediaList records, const std::string& condition);

 private:
  static void applyPickStatus(const std::shared_ptr<DLNAInfo>& record);

  std::shared_ptr<IDataRetriever> retriever_;
  int deviceId_ = 0;
  std::string folderId_;
  std::optional<std::string> searchCondition_;
};

// The phone's media.
class LocalMediaDataProvider : public MediaDataProvider {
 public:
  LocalMediaDataProvider();
};

// One media server's media.
class RemoteMediaDataProvider : public MediaDataProvider {
 public:
  RemoteMediaDataProvider();
  explicit RemoteMediaDataProvider(int deviceId);
};
