/*
 * Declares the catalogue read interface and its SQLite-backed implementation. IDataRetriever holds
 * only pure virtual reads, so callers can hold any retriever through the base. DataRetriever
 * declares an override for each read and keeps three things: the device it reads, a SqliteDao it
 * owns by value, and a MediaMapping that turns cursors into record lists. Its private query and
 * count take SQL plus the values to bind, and device() supplies the device id as one such value.
 * LocalDataRetriever and RemoteDataRetriever differ only in how they choose that id.
 */
#pragma once

// Every read of the media catalogue for one device (0 the phone): full lists,
// folder children, counts, lookups, short previews, title searches and counts
// by day. Newest first means descending date_added text, undated rows last.
// Text arguments are bound as values, so they match stored texts exactly.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Castora/DLNA/DB/SqliteDao.h"
#include "Castora/DLNA/MediaData/MediaMapping.h"

using ImageList = std::vector<std::shared_ptr<DLNAImageInfo>>;
using AudioList = std::vector<std::shared_ptr<DLNAAudioInfo>>;
using VideoList = std::vector<std::shared_ptr<DLNAVideoInfo>>;
using FolderList = std::vector<std::shared_ptr<DLNAFolderInfo>>;
using MediaList = std::vector<std::shared_ptr<DLNAMediaInfo>>;
using InfoList = std::vector<std::shared_ptr<DLNAInfo>>;

// Has no state, only pure virtual reads, so code written against IDataRetriever works with any
// implementation held by pointer or reference.
class IDataRetriever {
 public:
  // Virtual so that deleting a DataRetriever or a subclass through an IDataRetriever pointer runs
  // the derived destructor, which releases the owned SqliteDao.
  virtual ~IDataRetriever() = default;
  virtual AudioList getAudioInfo() = 0;
  virtual ImageList getImagesInfo() = 0;
  virtual VideoList getVideoInfo() = 0;
  virtual int getAudioCount() = 0;
  virtual int getImageCount() = 0;
  virtual int getVideoCount() = 0;
  virtual int getFolderCountByFolderId(const std::string& folderId) = 0;
  virtual int getAudioChildrenCountByFolderId(const std::string& folderId) = 0;
  virtual int getImageChildrenCountByFolderId(const std::string& folderId) = 0;
  virtual int getVideoChildrenCountByFolderId(const std::string& folderId) = 0;
  virtual FolderList getFolderChildrenByFolderId(const std::string& folderId) = 0;
  virtual AudioList getAudioChildrenByFolderId(const std::string& folderId) = 0;
  virtual ImageList getImageChildrenByFolderId(const std::string& folderId) = 0;
  virtual VideoList getVideoChildrenByFolderId(const std::string& folderId) = 0;
  virtual AudioList getAudioByTitle(const std::string& title) = 0;
  virtual ImageList getImageByTitle(const std::string& title) = 0;
  virtual VideoList getVideoByTitle(const std::string& title) = 0;
  // This and the Local and Remote variants return MediaList, whose elements are typed as the
  // DLNAMediaInfo base, so one result may hold records of different kinds and callers downcast to
  // reach kind-specific fields.
  virtual MediaList getAllMediaByTitle(const std::string& title) = 0;
  virtual MediaList getLocalMediaByTitle(const std::string& title) = 0;
  virtual MediaList getRemoteMediaByTitle(const std::string& title) = 0;
  virtual std::shared_ptr<DLNAFolderInfo> getFolderByID(const std::string& folderId) = 0;
  virtual std::shared_ptr<DLNAImageInfo> getFirstImagebyFolderId(const std::string& folderId) = 0;
  virtual AudioList getPreferentialAudioInfo() = 0;
  virtual ImageList getPreferentialImagesInfo() = 0;
  virtual VideoList getPreferentialVideoInfo() = 0;
  // Elements are typed as the DLNAInfo base, which folder records share with media records, so
  // folders and items can come back in one list.
  virtual InfoList getPreferentialChildrenInfoByFolderId(const std::string& folderId) = 0;
  virtual MediaList getPreferentialMediaInfoBytitle(const std::string& title) = 0;
  virtual MediaList getPreferentialLocalMediaInfoBytitle(const std::string& title) = 0;
  virtual MediaList getPreferentialRemoteMediaInfoBytitle(const std::string& title) = 0;
  virtual std::shared_ptr<DLNAAudioInfo> getAudioInfoByItemId(const std::string& itemId) = 0;
  virtual std::shared_ptr<DLNAImageInfo> getImagesInfoByItemId(const std::string& itemId) = 0;
  virtual std::shared_ptr<DLNAVideoInfo> getVideoInfoByItemId(const std::string& itemId) = 0;
  virtual std::shared_ptr<DLNAFolderInfo> getFolderInfoByItemId(const std::string& itemId) = 0;
  virtual std::shared_ptr<DLNAAudioInfo> getAudioInfoByURL(const std::string& url) = 0;
  virtual std::shared_ptr<DLNAImageInfo> getImageInfoByURL(const std::string& url) = 0;
  virtual std::shared_ptr<DLNAVideoInfo> getVideoInfoByURL(const std::string& url) = 0;
  // Every row of a photo: one per album holding it (camera roll included).
  virtual ImageList getImageInfosByURL(const std::string& url) = 0;
  // Bucket 0 today, 1 yesterday, 2 or more before yesterday; a negative bucket
  // counts 0.
  virtual int getImageCountByDate(int bucket) = 0;
  virtual int getAudioCountByDate(int bucket) = 0;
  virtual int getVideoCountByDate(int bucket) = 0;
};

class DataRetriever : public IDataRetriever {
 public:
  // Leaves deviceID_ at its initializer 0, so a default-built retriever reads the phone's rows.
  DataRetriever() = default;
  // explicit stops a bare int from turning into a retriever by accident. The id is stored as
  // given, with no check that such a device exists.
  explicit DataRetriever(int deviceId) : deviceID_(deviceId) {}
  int deviceID() const { return deviceID_; }

  AudioList getAudioInfo() override;
  ImageList getImagesInfo() override;
  VideoList getVideoInfo() override;
  int getAudioCount() override;
  int getImageCount() override;
  int getVideoCount() override;
  int getFolderCountByFolderId(const std::string& folderId) override;
  int getAudioChildrenCountByFolderId(const std::string& folderId) override;
  int getImageChildrenCountByFolderId(const std::string& folderId) override;
  int getVideoChildrenCountByFolderId(const std::string& folderId) override;
  FolderList getFolderChildrenByFolderId(const std::string& folderId) override;
  AudioList getAudioChildrenByFolderId(const std::string& folderId) override;
  ImageList getImageChildrenByFolderId(const std::string& folderId) override;
  VideoList getVideoChildrenByFolderId(const std::string& folderId) override;
  AudioList getAudioByTitle(const std::string& title) override;
  ImageList getImageByTitle(const std::string& title) override;
  VideoList getVideoByTitle(const std::string& title) override;
  MediaList getAllMediaByTitle(const std::string& title) override;
  MediaList getLocalMediaByTitle(const std::string& title) override;
  MediaList getRemoteMediaByTitle(const std::string& title) override;
  std::shared_ptr<DLNAFolderInfo> getFolderByID(const std::string& folderId) override;
  std::shared_ptr<DLNAImageInfo> getFirstImagebyFolderId(const std::string& folderId) override;
  AudioList getPreferentialAudioInfo() override;
  ImageList getPreferentialImagesInfo() override;
  VideoList getPreferentialVideoInfo() override;
  InfoList getPreferentialChildrenInfoByFolderId(const std::string& folderId) override;
  MediaList getPreferentialMediaInfoBytitle(const std::string& title) override;
  MediaList getPreferentialLocalMediaInfoBytitle(const std::string& title) override;
  MediaList getPreferentialRemoteMediaInfoBytitle(const std::string& title) override;
  std::shared_ptr<DLNAAudioInfo> getAudioInfoByItemId(const std::string& itemId) override;
  std::shared_ptr<DLNAImageInfo> getImagesInfoByItemId(const std::string& itemId) override;
  std::shared_ptr<DLNAVideoInfo> getVideoInfoByItemId(const std::string& itemId) override;
  std::shared_ptr<DLNAFolderInfo> getFolderInfoByItemId(const std::string& itemId) override;
  std::shared_ptr<DLNAAudioInfo> getAudioInfoByURL(const std::string& url) override;
  std::shared_ptr<DLNAImageInfo> getImageInfoByURL(const std::string& url) override;
  std::shared_ptr<DLNAVideoInfo> getVideoInfoByURL(const std::string& url) override;
  ImageList getImageInfosByURL(const std::string& url) override;
  int getImageCountByDate(int bucket) override;
  int getAudioCountByDate(int bucket) override;
  int getVideoCountByDate(int bucket) override;

 protected:
  // Set only by the constructors shown and never changed afterwards. device() turns it into the
  // bound value that ties each query to one device.
  int deviceID_ = 0;
  // Held by value, so each retriever owns its own SqliteDao, which lives and dies with it.
  SqliteDao sqliteDao_;
  // Has no fields of its own. Its list readers consume a cursor's rows and hand back shared
  // records, so one instance serves every query.
  MediaMapping mapping_;

 private:
  // The values are taken by value and bound as parameters, not spliced into the SQL text. The
  // caller owns the returned cursor; the MediaMapping readers take its raw pointer and read null
  // as no rows.
  std::unique_ptr<SqlCursor> query(const std::string& sql, std::vector<SqlValue> values);
  // Takes its values like query but returns one integer, which the count methods hand back.
  int count(const std::string& sql, std::vector<SqlValue> values);
  // The id is widened to std::int64_t so that it binds as a 64-bit integer SqlValue.
  SqlValue device() const { return static_cast<std::int64_t>(deviceID_); }
};

// The phone's rows.
class LocalDataRetriever : public DataRetriever {
 public:
  LocalDataRetriever() : DataRetriever(0) {}
};

// One media server's rows.
class RemoteDataRetriever : public DataRetriever {
 public:
  // Leaves the id at 0, the same device a LocalDataRetriever reads. Pass an id to read a media
  // server's rows.
  RemoteDataRetriever() = default;
  explicit RemoteDataRetriever(int deviceId) : DataRetriever(deviceId) {}
};
