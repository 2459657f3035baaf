#pragma once

// The screens' one entry point for pictures of media items: thumbnails,
// aspect-ratio thumbnails and full-screen images, answered through
// ImageCallBack with the caller's userInfo. Server items load through the
// remote providers; phone items go to the local image source (LocalImageProvider
// over the phone's library unless another is set); every phone request gets
// exactly one callback, with no image when there is none.

#include <any>
#include <memory>
#include <optional>
#include <string>

#include "Castora/DLNA/ImageManager/ImageCallBack.h"
#include "Castora/DLNA/ImageManager/RemoteImageProvider.h"

// What the facade needs to know of a media record.
struct ImageItemInfo {
  enum class Kind { Media, Folder, Other };
  Kind kind = Kind::Media;
  bool isLocal = false;
  bool isImage = false;           // an image item (or a subclass of one)
  std::string id;                 // the record's _id
  std::optional<std::string> url;
  std::optional<std::string> albumartUri;
};

// Pictures of the phone's own items.
class LocalImageSource {
 public:
  virtual ~LocalImageSource() = default;
  virtual ZVImagePtr thumbnail(const ImageItemInfo& item, const ZVImageOtherInfo* detail) = 0;
  virtual ZVImagePtr aspectRatioThumbnail(const std::string& url) = 0;
  virtual ZVImagePtr fullScreenImage(const std::string& url) = 0;
};

class ImageManager {
 public:
  // The current context's facade (AppContext), made on first use; callers
  // hold it for the length of their call.
  static std::shared_ptr<ImageManager> getInstance();

  // Null: LocalImageProvider::getInstence().
  void setLocalImageSource(std::shared_ptr<LocalImageSource> source);
  // The shared provider by default; tests give their own.
  void setThumbnailProvider(std::shared_ptr<RemoteImageProvider> provider);

  void getThumbnailImageWithDelegate(const std::shared_ptr<ImageCallBack>& receiver, const ImageItemInfo& item,
                                     const std::shared_ptr<ZVImageOtherInfo>& detail, const std::any& userInfo);
  // As getThumbnailImageWithDelegate, but a phone item's picture is decoded
  // on a background queue (a photo may be huge) and delivered later on the
  // main thread; none comes when the receiver is gone by then. For the media
  // cells, which show a placeholder meanwhile.
  void loadThumbnailWithDelegate(const std::shared_ptr<ImageCallBack>& receiver, const ImageItemInfo& item,
                                 const std::shared_ptr<ZVImageOtherInfo>& detail, const std::any& userInfo);
  // The same for a phone photo's aspect-ratio thumbnail (none for others).
  void loadAspectRatioThumbnailWithDelegate(const std::shared_ptr<ImageCallBack>& receiver, const ImageItemInfo& item,
                                            const std::any& userInfo);
  // Phone thumbnails asked of the two above and not yet delivered.
  static int thumbnailLoadsInFlight();
  void getBigImageWithDelegate(const std::shared_ptr<ImageCallBack>& receiver, const ImageItemInfo& item,
                               const std::shared_ptr<ZVImageOtherInfo>& detail, const std::any& userInfo);
  void getAspectRatioThumbnailWithDelegate(const std::shared_ptr<ImageCallBack>& receiver,
                                           const ImageItemInfo& item,
                                           const std::shared_ptr<ZVImageOtherInfo>& detail,
                                           const std::any& userInfo);
  ZVImagePtr getRemoteImageWithUrl(const std::string& url, ImageSource* from = nullptr);
  void cancelRemoteImageDownload();
  void cancelRemoteBigImageDownload();
  void clearAllImageFileCache();

  static std::optional<std::string> getThumbnailUrl(const ImageItemInfo& item);
  std::shared_ptr<RemoteImageProvider> bigRemoteImageProvider() const { return bigRemoteImageProvider_; }

 private:
  ImageManager();
  std::shared_ptr<LocalImageSource> local();
  std::shared_ptr<RemoteImageProvider> thumbnails();

  std::mutex m_;
  std::shared_ptr<LocalImageSource> local_;
  std::shared_ptr<RemoteImageProvider> thumbnailProvider_;
  std::shared_ptr<RemoteImageProvider> bigRemoteImageProvider_;
};
