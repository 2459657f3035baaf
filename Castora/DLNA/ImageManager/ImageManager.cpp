/*
 * Routes image requests from screens. Items on the phone are decoded by a LocalImageSource; remote
 * items go to RemoteImageProvider objects, one for thumbnails and a separate big-image provider
 * that streams to a file and keeps at most 3 downloads waiting. Background thumbnail decodes share
 * one lasting queue with two workers and are counted while under way. Answers come through
 * imageCallBack, on the main thread for work done in the background. Either source can be replaced
 * with a setter; otherwise the shared instances are used.
 */
#include "Castora/DLNA/ImageManager/ImageManager.h"

#include <atomic>
#include <functional>

#include "Castora/DLNA/ImageManager/LocalImageProvider.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/OperationQueue.h"

namespace {

// Phone thumbnails decode two at a time, off the main thread, and the loads
// under way are counted. Lasting, never destroyed: a decode may still end
// while the process exits.
struct Thumbnails {
  std::shared_ptr<platform::OperationQueue> queue = [] {
    auto q = platform::OperationQueue::create("PhoneThumbnails");
    // At most two decodes run at once; further ones wait in the queue.
    q->setMaxConcurrentOperationCount(2);
    return q;
  }();
  std::atomic<int> loads{0};
};
Thumbnails& phoneDecodes() {
  // Made once by lasting() and never deleted, so a decode that ends during exit still finds the
  // queue and the counter.
  return platform::AppContext::lasting<Thumbnails>([] { return new Thumbnails; });
}

// Counts a load until its last task is gone: run, or dropped with the main
// loop's pending work.
struct ThumbnailLoad {
  // One ThumbnailLoad is shared by the queued task and the main-thread task. The count drops only
  // when the last of them is destroyed, whether it ran or was discarded.
  ThumbnailLoad() { ++phoneDecodes().loads; }
  ~ThumbnailLoad() { --phoneDecodes().loads; }
};

}  // namespace

std::shared_ptr<ImageManager> ImageManager::getInstance() {
  return platform::AppContext::current()->service<ImageManager>(
      [] { return std::shared_ptr<ImageManager>(new ImageManager()); });
}

ImageManager::ImageManager() : bigRemoteImageProvider_(RemoteImageProvider::create()) {
  bigRemoteImageProvider_->setMaxDownloadWaitOperationCount(3);
  // Big images travel through a temporary file rather than memory.
  bigRemoteImageProvider_->setUseFileStream(true);
}

void ImageManager::setLocalImageSource(std::shared_ptr<LocalImageSource> source) {
  std::lock_guard<std::mutex> g(m_);
  local_ = std::move(source);
}

void ImageManager::setThumbnailProvider(std::shared_ptr<RemoteImageProvider> provider) {
  std::lock_guard<std::mutex> g(m_);
  thumbnailProvider_ = std::move(provider);
}

std::shared_ptr<LocalImageSource> ImageManager::local() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (local_) return local_;
  }
  // The fallback is taken after the lock has been released.
  return LocalImageProvider::getInstence();
}

std::shared_ptr<RemoteImageProvider> ImageManager::thumbnails() {
  std::lock_guard<std::mutex> g(m_);
  return thumbnailProvider_ ? thumbnailProvider_ : RemoteImageProvider::getInstance();
}

std::optional<std::string> ImageManager::getThumbnailUrl(const ImageItemInfo& item) {
  if (item.kind != ImageItemInfo::Kind::Media) return std::nullopt;
  // Album art wins when present and non-empty; otherwise an image item is its own thumbnail, and
  // any other item gets none.
  if (item.albumartUri && !item.albumartUri->empty()) return item.albumartUri;
  if (item.isImage) return item.url;
  return std::nullopt;
}

void ImageManager::getThumbnailImageWithDelegate(const std::shared_ptr<ImageCallBack>& receiver,
                                                 const ImageItemInfo& item,
                                                 const std::shared_ptr<ZVImageOtherInfo>& detail,
                                                 const std::any& userInfo) {
  if (item.isLocal) {
    ZVImagePtr image;
    auto src = local();
    // Runs on the caller's thread. Kind::Other or a missing source answers with null.
    if (src && item.kind != ImageItemInfo::Kind::Other) image = src->thumbnail(item, detail.get());
    if (receiver) receiver->imageCallBack(image, userInfo);
    return;
  }
  // A nullopt URL is passed on to the provider as it is.
  thumbnails()->getImage(receiver, userInfo, getThumbnailUrl(item), detail);
}

namespace {
// Runs `decode` on the thumbnail queue and hands its picture to the receiver
// on the main thread, unless the receiver is gone by then.
void decodeInBackground(const std::shared_ptr<ImageCallBack>& receiver, const std::any& userInfo,
                        std::function<ZVImagePtr()> decode) {
  // Held weakly so a queued decode does not keep a closed screen's receiver alive.
  std::weak_ptr<ImageCallBack> weak = receiver;
  auto load = std::make_shared<ThumbnailLoad>();
  phoneDecodes().queue->addOperation([decode = std::move(decode), weak, userInfo, load] {
    // A receiver gone meanwhile (its screen closed) needs no decode.
    ZVImagePtr image = weak.expired() ? nullptr : decode();
    platform::DispatchQueue::main().async([weak, image, userInfo, load] {
      if (auto r = weak.lock()) r->imageCallBack(image, userInfo);
    });
  });
}
}  // namespace

void ImageManager::loadThumbnailWithDelegate(const std::shared_ptr<ImageCallBack>& receiver,
                                             const ImageItemInfo& item,
                                             const std::shared_ptr<ZVImageOtherInfo>& detail,
                                             const std::any& userInfo) {
  if (!item.isLocal) {
    getThumbnailImageWithDelegate(receiver, item, detail, userInfo);
    return;
  }
  auto src = local();
  // src, item and detail are copied into the task, so the caller's item may change afterwards.
  decodeInBackground(receiver, userInfo, [src, item, detail]() -> ZVImagePtr {
    if (!src || item.kind == ImageItemInfo::Kind::Other) return nullptr;
    return src->thumbnail(item, detail.get());
  });
}

void ImageManager::loadAspectRatioThumbnailWithDelegate(const std::shared_ptr<ImageCallBack>& receiver,
                                                        const ImageItemInfo& item, const std::any& userInfo) {
  if (!item.isLocal || !item.url) {
    // A remote item, or one without a URL, is answered at once with null, because only local items
    // with a URL get a picture there.
    getAspectRatioThumbnailWithDelegate(receiver, item, nullptr, userInfo);
    return;
  }
  auto src = local();
  auto url = *item.url;
  decodeInBackground(receiver, userInfo, [src, url]() -> ZVImagePtr {
    return src ? src->aspectRatioThumbnail(url) : nullptr;
  });
}

// Counts loads whose tasks are queued or running and not yet destroyed.
int ImageManager::thumbnailLoadsInFlight() { return phoneDecodes().loads.load(); }

void ImageManager::getBigImageWithDelegate(const std::shared_ptr<ImageCallBack>& receiver,
                                           const ImageItemInfo& item,
                                           const std::shared_ptr<ZVImageOtherInfo>& detail,
                                           const std::any& userInfo) {
  if (item.isLocal) {
    auto src = local();
    auto url = item.url;
    // Unlike decodeInBackground, this holds the receiver strongly, so the answer arrives even
    // after its screen has closed. A missing url or source gives null.
    platform::DispatchQueue::global(platform::QueuePriority::High).async([src, url, receiver, userInfo] {
      ZVImagePtr image = (src && url) ? src->fullScreenImage(*url) : nullptr;
      platform::DispatchQueue::main().async([receiver, image, userInfo] {
        if (receiver) receiver->imageCallBack(image, userInfo);
      });
    });
    return;
  }
  bigRemoteImageProvider_->getImage(receiver, userInfo, item.url, detail);
}

void ImageManager::getAspectRatioThumbnailWithDelegate(const std::shared_ptr<ImageCallBack>& receiver,
                                                       const ImageItemInfo& item,
                                                       const std::shared_ptr<ZVImageOtherInfo>&,
                                                       const std::any& userInfo) {
  ZVImagePtr image;
  if (item.isLocal && item.url) {
    if (auto src = local()) image = src->aspectRatioThumbnail(*item.url);
  }
  if (receiver) receiver->imageCallBack(image, userInfo);
}

ZVImagePtr ImageManager::getRemoteImageWithUrl(const std::string& url, ImageSource* from) {
  // Uses the big-image provider, not the thumbnail one.
  return bigRemoteImageProvider_->getImage(url, from);
}

void ImageManager::cancelRemoteImageDownload() {
  bigRemoteImageProvider_->cancelAllTask();
  // Cancels both providers; cancelRemoteBigImageDownload leaves thumbnails alone.
  thumbnails()->cancelAllTask();
}

void ImageManager::cancelRemoteBigImageDownload() { bigRemoteImageProvider_->cancelAllTask(); }

// Clears only the thumbnail provider's file cache.
void ImageManager::clearAllImageFileCache() { thumbnails()->clearAllImageFileCache(); }
