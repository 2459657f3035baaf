#pragma once

// Pictures of the phone's own items: a registry of the photo library's assets
// by URL (filled by the library scan and the camera push), their square and
// aspect-ratio thumbnails and full-screen images, and the artwork of music
// tracks. A URL that is not registered has no picture.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "platform/media/MediaLibrary.h"

class DLNAInfo;

class LocalImageProvider : public LocalImageSource {
 public:
  static constexpr std::size_t kAspectRatioCacheLimit = 10;

  // The current context's provider (AppContext) over the shared phone library.
  static std::shared_ptr<LocalImageProvider> getInstence();
  // A provider over `library` (null: the shared library, opened on first use).
  explicit LocalImageProvider(std::shared_ptr<platform::media::MediaLibrary> library = nullptr);

  // The URL of a phone folder's newest image, or nothing; the catalogue by
  // default, settable for tests.
  using FolderImageLookup = std::function<std::optional<std::string>(const std::string& folderId)>;
  void setFolderImageLookup(FolderImageLookup lookup);

  void addAssetDictionary(const std::map<std::string, platform::media::Asset>& assets);
  // Registers the asset the library knows under `url` (and caches its
  // aspect-ratio thumbnail); returns once the library has answered. True when
  // an asset was registered.
  bool addAssetWithURLSync(const std::string& url);
  std::map<std::string, platform::media::Asset> assetDictionary() const;
  void setAssetDictionary(std::map<std::string, platform::media::Asset> assets);

  ZVImagePtr getAssetsThumbnailByUrl(const std::string& url, const ZVImageOtherInfo* detail);
  ZVImagePtr getAspectRatioThumbnail(const std::string& url);
  ZVImagePtr getAspectRatioThumbnailWithUrl(const std::string& url) { return getAspectRatioThumbnail(url); }
  ZVImagePtr getFullScreenImage(const std::string& url);
  // The id is read as an unsigned 64-bit number: "0x" hexadecimal, a leading
  // "0" octal, else decimal.
  ZVImagePtr getIpodThumbnailByID(const std::string& idText, const ZVImageOtherInfo* detail);

  // LocalImageSource: what the facade asks for phone items.
  ZVImagePtr thumbnail(const ImageItemInfo& item, const ZVImageOtherInfo* detail) override;
  ZVImagePtr aspectRatioThumbnail(const std::string& url) override { return getAspectRatioThumbnail(url); }
  ZVImagePtr fullScreenImage(const std::string& url) override { return getFullScreenImage(url); }

  // The facade's local thumbnail of a media record: artwork for a music-library
  // URL (by the record's id), else the asset's thumbnail.
  ZVImagePtr getLocalThumbnail(const ImageItemInfo& item, const ZVImageOtherInfo* detail);

  // Entries in the aspect-ratio cache (tests).
  std::size_t aspectRatioCacheCount() const { return aspectRatioThumbnailCache_.count(); }

 private:
  std::shared_ptr<platform::media::MediaLibrary> library();
  std::optional<platform::media::Asset> registered(const std::string& url) const;

  mutable std::mutex m_;  // the registry ("ThumbnailProvider") and the library
  std::shared_ptr<platform::media::MediaLibrary> library_;
  std::map<std::string, platform::media::Asset> assetDictionary_;
  FolderImageLookup folderImage_;
  ImageMemoryCache aspectRatioThumbnailCache_{kAspectRatioCacheLimit};
};

// What the facade needs of a media record.
ImageItemInfo imageItemInfoFor(const DLNAInfo& record);
