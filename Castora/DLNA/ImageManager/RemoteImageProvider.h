#pragma once

// Pictures of media-server items by URL: a memory cache of scaled pictures, a
// file cache of the downloaded bytes, equal requests merged into one load,
// waiting loads on last-in-first-out stacks (the picture asked for last loads
// first), a bound on waiting downloads, and delivery on the main thread.

#include <any>
#include <atomic>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Castora/DLNA/ImageManager/ImageCallBack.h"
#include "Castora/DLNA/ImageManager/ZVOperationStack.h"

// One pending load and its waiting receivers (paired by position).
class DownImageTask {
 public:
  std::string url;
  std::string path = "All";
  ZVImageSize size;
  bool keepRatio = false;
  std::vector<std::shared_ptr<ImageCallBack>> arrayTarget;
  std::vector<std::any> arrayUserInfo;
  std::string getKey() const;
};

// A record nothing creates yet: a request's userInfo, URL and detail together.
struct ZVImageInfo {
  std::any userInfo;
  std::string url;
  std::shared_ptr<ZVImageOtherInfo> otherInfo;
};

class RemoteImageProvider;

// Where a synchronous load found its picture.
enum class ImageSource { None, Memory, File, Network };

// The operation that runs one load: the provider's method with the task.
class DownloadImageOperation : public OperationWithID {
 public:
  using Method = void (RemoteImageProvider::*)(const std::shared_ptr<DownImageTask>&);
  DownloadImageOperation(std::weak_ptr<RemoteImageProvider> target, Method method,
                         std::shared_ptr<DownImageTask> argument)
      : target_(std::move(target)), method_(method), argument_(std::move(argument)) {}

 protected:
  void main() override;

 private:
  std::weak_ptr<RemoteImageProvider> target_;
  Method method_;
  std::shared_ptr<DownImageTask> argument_;
};

// A thread-safe memory cache bounded by count and by the bytes of its
// pictures; the oldest entry goes first, and a picture larger than the whole
// byte bound is not kept.
class ImageMemoryCache {
 public:
  explicit ImageMemoryCache(std::size_t limit, std::size_t byteLimit = kDefaultBytes)
      : limit_(limit), byteLimit_(byteLimit) {}
  static constexpr std::size_t kDefaultBytes = 32u << 20;
  ZVImagePtr get(const std::string& key) const;
  void set(const std::string& key, ZVImagePtr image);
  void clear();
  std::size_t count() const;
  std::size_t bytes() const;
  void setLimits(std::size_t count, std::size_t bytes);

 private:
  void evictLocked(std::size_t incoming);
  mutable std::mutex m_;
  std::size_t limit_;
  std::size_t byteLimit_;
  std::size_t bytes_ = 0;
  std::list<std::string> order_;
  std::map<std::string, std::pair<ZVImagePtr, std::list<std::string>::iterator>> items_;
};

class RemoteImageProvider : public std::enable_shared_from_this<RemoteImageProvider> {
 public:
  static constexpr std::size_t kMemoryCacheLimit = 100;
  static constexpr std::size_t kMemoryCacheBytes = ImageMemoryCache::kDefaultBytes;
  // Pictures loaded without a view size are decoded to fit this side.
  static constexpr int kLargestSide = 2048;
  static constexpr std::uint64_t kMinFreeBytes = 209715200;  // 200 MiB

  // The current context's provider for thumbnails (AppContext; at most 70
  // waiting downloads).
  static std::shared_ptr<RemoteImageProvider> getInstance();
  static std::shared_ptr<RemoteImageProvider> create();
  ~RemoteImageProvider();

  void setMaxDownloadWaitOperationCount(int n);
  // Asynchronous load; the answer reaches receiver->imageCallBack on the main thread.
  void getImage(const std::shared_ptr<ImageCallBack>& receiver, const std::any& userInfo,
                const std::optional<std::string>& url,
                const std::shared_ptr<ZVImageOtherInfo>& otherInfo);
  // Synchronous, unscaled load; blocks through a download. `from`, when given,
  // tells where the picture came from.
  ZVImagePtr getImage(const std::string& url, ImageSource* from = nullptr);
  void cancelAllTask();
  // cancelAllTask, and the downloads in flight stop at once (loads started
  // later find nothing): the program is ending.
  void stopForExit();
  bool clearAllImageFileCache();

  static std::string getImageCacheKey(const std::string& path, const std::string& url, ZVImageSize size);
  bool isDownloadSucess(const std::string& path, const std::string& url) const;
  static std::optional<std::filesystem::path> getImageCacheFullPath(const std::string& path,
                                                                    const std::string& url);
  static std::filesystem::path getRootDir();
  static std::uint64_t getFileSystemFreeSize();
  static bool fileSystemUsable();
  static ZVImageSize getImageSizeWithViewSize(ZVImageSize view, const ZVImage* image, bool keepRatio);
  static ZVImagePtr getScaleImage(const ZVImagePtr& image, ZVImageSize view, bool keepRatio);

  bool cacheFile() const { return cacheFile_; }
  void setCacheFile(bool v) { cacheFile_ = v; }
  bool useFileStream() const { return useFileStream_; }
  void setUseFileStream(bool v) { useFileStream_ = v; }

  // Operation bodies.
  void getImageFromFile(const std::shared_ptr<DownImageTask>& task);
  void downImage(const std::shared_ptr<DownImageTask>& task);

  // Bounds of the memory cache (entries, bytes of pictures) and the side
  // that pictures without a view size are fitted to.
  void setMemoryCacheLimits(std::size_t count, std::size_t bytes) { imageCache_.setLimits(count, bytes); }
  void setLargestSide(int side) { largestSide_ = side; }
  // The picture in encoded bytes, decoded at the size it is shown at.
  ZVImagePtr decodeForView(const std::string& bytes, ZVImageSize view, bool keepRatio) const;

  // For tests: entries and bytes in the memory cache, pending tasks.
  std::size_t memoryCacheCount() const { return imageCache_.count(); }
  std::size_t memoryCacheBytes() const { return imageCache_.bytes(); }
  std::size_t pendingTaskCount() const;

 private:
  RemoteImageProvider();
  void queueLoad(const std::shared_ptr<ZVOperationStack>& stack, DownloadImageOperation::Method body,
                 const std::shared_ptr<ImageCallBack>& receiver, const std::any& userInfo,
                 ZVImageSize size, const std::string& path, const std::string& url, bool keepRatio);
  ZVImagePtr getImageFromFile(const std::string& path, const std::string& url, ZVImageSize view,
                              bool keepRatio) const;
  void finishTask(const std::shared_ptr<DownImageTask>& task, const ZVImagePtr& image,
                  const char* cancelLine);
  void imageDownCallBack(const std::shared_ptr<ImageCallBack>& receiver, const ZVImagePtr& image,
                         const std::any& userInfo);

  std::map<std::string, std::shared_ptr<DownImageTask>> imageTaskDictionary_;
  mutable std::mutex imageTaskDictionaryLock_;
  std::shared_ptr<ZVOperationStack> downloadOperationStack_;
  std::shared_ptr<ZVOperationStack> getImageFromFileOperationStack_;
  ImageMemoryCache imageCache_{kMemoryCacheLimit, kMemoryCacheBytes};
  std::atomic<int> largestSide_{kLargestSide};
  std::atomic<bool> cacheFile_{true};
  std::atomic<bool> useFileStream_{true};
  // Raised by cancelAllTask: deliveries already on their way to the main
  // thread are dropped, so nothing is answered after a cancel.
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Watched by every download: raised when the program ends the runtime's
  // threads, so downloads in flight stop instead of running out their time.
  std::atomic<bool> stopped_{false};
};
