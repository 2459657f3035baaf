/*
 * Loads pictures of server items by URL and delivers them on the main thread. getImage first
 * checks a memory cache keyed by path, URL and view size, then either reads the URL's cached file
 * or downloads it. Both run as operations on separate stacks, and requests with the same key are
 * merged into one DownImageTask that collects every receiver. Each operation decodes at the view's
 * size, fills the caches, and hands its receivers to finishTask; finishTask answers them only
 * while the task is still filed. cancelAllTask raises a shared generation counter so deliveries
 * already posted are dropped, and a synchronous getImage serves callers that block.
 */
#include "Castora/DLNA/ImageManager/RemoteImageProvider.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Castora/DLNA/ImageManager/ImageDownloader.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/ThreadsEnd.h"

namespace {

// Tag passed to ZVLog with each debug line of this file.
const char* kRemoteImageTag = "ZVImageCacheManager";

// Lasting, never destroyed: a load may still scale while the process exits.
struct ScaleLock {
  std::mutex m;
};
// One process-wide mutex, so scaling is serialised across every provider.
std::mutex& scaleImageLock() {
  return platform::AppContext::lasting<ScaleLock>([] { return new ScaleLock; }).m;
}

}  // namespace

// Built from the same path, URL and size as queueLoad's key, so finishTask finds the entry filed
// for this task.
std::string DownImageTask::getKey() const { return RemoteImageProvider::getImageCacheKey(path, url, size); }

void DownloadImageOperation::main() {
  // A provider already destroyed leaves the operation doing nothing, and its receivers get no
  // callback.
  if (auto target = target_.lock()) ((*target).*method_)(argument_);
}

ZVImagePtr ImageMemoryCache::get(const std::string& key) const {
  std::lock_guard<std::mutex> g(m_);
  auto it = items_.find(key);
  // A lookup does not refresh an entry's place, so eviction follows insertion order, not use.
  return it == items_.end() ? nullptr : it->second.first;
}

namespace {
std::size_t imageBytes(const ZVImagePtr& image) { return image ? image->rgba.size() : 0; }
}  // namespace

void ImageMemoryCache::evictLocked(std::size_t incoming) {
  // Evicts from the oldest until one more entry fits the count and the incoming bytes fit the byte
  // bound. With a limit of 10 and 10 entries, one goes.
  while (!order_.empty() && (items_.size() + 1 > limit_ || bytes_ + incoming > byteLimit_)) {
    auto it = items_.find(order_.front());
    if (it != items_.end()) {
      bytes_ -= imageBytes(it->second.first);
      items_.erase(it);
    }
    order_.pop_front();
  }
}

void ImageMemoryCache::set(const std::string& key, ZVImagePtr image) {
  std::lock_guard<std::mutex> g(m_);
  std::size_t size = imageBytes(image);
  auto it = items_.find(key);
  // A repeated key is first removed, so the new picture becomes the newest entry.
  if (it != items_.end()) {
    bytes_ -= imageBytes(it->second.first);
    order_.erase(it->second.second);
    items_.erase(it);
  }
  // An oversized picture or a zero count bound leaves the key absent, even if it held an older
  // picture.
  if (size > byteLimit_ || limit_ == 0) return;
  evictLocked(size);
  order_.push_back(key);
  items_.emplace(key, std::make_pair(std::move(image), std::prev(order_.end())));
  bytes_ += size;
}

void ImageMemoryCache::clear() {
  std::lock_guard<std::mutex> g(m_);
  items_.clear();
  order_.clear();
  bytes_ = 0;
}

std::size_t ImageMemoryCache::count() const {
  std::lock_guard<std::mutex> g(m_);
  return items_.size();
}

std::size_t ImageMemoryCache::bytes() const {
  std::lock_guard<std::mutex> g(m_);
  return bytes_;
}

void ImageMemoryCache::setLimits(std::size_t count, std::size_t bytes) {
  std::lock_guard<std::mutex> g(m_);
  limit_ = count;
  byteLimit_ = bytes;
  // A zero count empties the cache, and set then stores nothing until the bound is raised.
  if (limit_ == 0) {
    items_.clear();
    order_.clear();
    bytes_ = 0;
    return;
  }
  evictLocked(0);
}

std::shared_ptr<RemoteImageProvider> RemoteImageProvider::getInstance() {
  // Made once per context. The factory caps waiting downloads at 70.
  return platform::AppContext::current()->service<RemoteImageProvider>([] {
    auto p = create();
    p->setMaxDownloadWaitOperationCount(70);
    return p;
  });
}

std::shared_ptr<RemoteImageProvider> RemoteImageProvider::create() {
  std::shared_ptr<RemoteImageProvider> made(new RemoteImageProvider());
  // A provider some context keeps to the end stops its downloads when the
  // program ends the runtime's threads: a download left running would hold
  // a pool thread past the end, onto the statics being destroyed.
  std::weak_ptr<RemoteImageProvider> weak = made;
  // Holds the provider weakly so this registration does not keep it alive.
  platform::addStopRequest([weak] {
    if (auto p = weak.lock()) p->stopForExit();
  });
  return made;
}

RemoteImageProvider::RemoteImageProvider()
    : downloadOperationStack_(ZVOperationStack::create()),
      getImageFromFileOperationStack_(ZVOperationStack::create()) {
  // Up to four downloads run together, but cached files are read one at a time.
  downloadOperationStack_->setMaxConcurrentOperationCount(4);
  getImageFromFileOperationStack_->setMaxConcurrentOperationCount(1);
  // Creates the cache root up front; the path it returns is not needed here.
  getRootDir();
}

// Pending tasks are dropped, so their receivers are not answered.
RemoteImageProvider::~RemoteImageProvider() { cancelAllTask(); }

void RemoteImageProvider::setMaxDownloadWaitOperationCount(int n) {
  downloadOperationStack_->setMaxWaitOperationCount(n);
}

// For example, path "All", URL "u" and size 100×50 give "Allu100.00000050.000000". A zero size
// ends in "0.0000000.000000", the key the synchronous getImage uses.
std::string RemoteImageProvider::getImageCacheKey(const std::string& path, const std::string& url,
                                                  ZVImageSize size) {
  char nums[96];
  std::snprintf(nums, sizeof nums, "%f%f", static_cast<double>(size.width),
                static_cast<double>(size.height));
  return path + url + nums;
}

std::filesystem::path RemoteImageProvider::getRootDir() {
  auto root = platform::AppPaths::tmp() / "Image";
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  return root;
}

std::optional<std::filesystem::path> RemoteImageProvider::getImageCacheFullPath(const std::string& path,
                                                                               const std::string& url) {
  // A URL with no file name has no cache path, so it is never found on disk and never written.
  auto name = imageFileNameForUrl(url);
  if (!name) return std::nullopt;
  auto dir = getRootDir() / path;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir / *name;
}

bool RemoteImageProvider::isDownloadSucess(const std::string& path, const std::string& url) const {
  auto p = getImageCacheFullPath(path, url);
  std::error_code ec;
  return p && std::filesystem::is_regular_file(*p, ec);
}

std::uint64_t RemoteImageProvider::getFileSystemFreeSize() {
  struct statvfs st;
  // A failing statvfs reports zero free bytes, which makes fileSystemUsable false and stops file
  // caching.
  if (statvfs(platform::AppPaths::home().c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool RemoteImageProvider::fileSystemUsable() { return getFileSystemFreeSize() > kMinFreeBytes; }

// The result is twice the view, or twice the fitted picture when keepRatio holds. With a 100×100
// view and a 400×200 picture, s = min(0.25, 0.5) = 0.25, giving 200×100 with keepRatio and 200×200
// without. With no picture, or a zero side, the view is returned as is.
ZVImageSize RemoteImageProvider::getImageSizeWithViewSize(ZVImageSize view, const ZVImage* image,
                                                          bool keepRatio) {
  if (!keepRatio) return {view.width * 2, view.height * 2};
  if (image && image->width != 0 && image->height != 0) {
    float s = std::min(view.width / static_cast<float>(image->width),
                       view.height / static_cast<float>(image->height));
    return {2 * image->width * s, 2 * image->height * s};
  }
  return view;
}

ZVImagePtr RemoteImageProvider::getScaleImage(const ZVImagePtr& image, ZVImageSize view, bool keepRatio) {
  std::lock_guard<std::mutex> g(scaleImageLock());
  // A null picture, or a view of zero by zero, returns the picture unscaled.
  if (!image || (view.width == 0 && view.height == 0)) return image;
  ZVImageSize target = getImageSizeWithViewSize(view, image.get(), keepRatio);
  int w = static_cast<int>(std::lround(target.width));
  int h = static_cast<int>(std::lround(target.height));
  // Guard against absurd view sizes from a caller.
  if (w <= 0 || h <= 0 || static_cast<std::int64_t>(w) * h > 40'000'000) return nullptr;
  return scaleImage(*image, w, h);
}

ZVImagePtr RemoteImageProvider::decodeForView(const std::string& bytes, ZVImageSize view, bool keepRatio) const {
  int largest = largestSide_;
  int wantW = 0, wantH = 0;
  // Maps the picture's own width and height to the wanted size and records it in wantW and wantH
  // for the check after decoding.
  auto sizeFor = [&](int w, int h) -> std::pair<int, int> {
    if (view.width == 0 && view.height == 0) {
      // No view: the picture at most `largest` on its longer side.
      double s = largest > 0 ? std::min(1.0, static_cast<double>(largest) / std::max(w, h)) : 1.0;
      wantW = std::max(1, static_cast<int>(std::lround(w * s)));
      wantH = std::max(1, static_cast<int>(std::lround(h * s)));
      return {wantW, wantH};
    }
    ZVImage shape;
    shape.width = w;
    shape.height = h;
    ZVImageSize target = getImageSizeWithViewSize(view, &shape, keepRatio);
    wantW = static_cast<int>(std::lround(target.width));
    wantH = static_cast<int>(std::lround(target.height));
    // Guard against absurd view sizes from a caller.
    if (wantW <= 0 || wantH <= 0 || static_cast<std::int64_t>(wantW) * wantH > 40'000'000) return {0, 0};
    return {wantW, wantH};
  };
  ZVImagePtr image = decodeImageAtSize(bytes, sizeFor);
  if (!image) return nullptr;
  // Decoding never enlarges; a view larger than the picture draws it larger.
  if (image->width != wantW || image->height != wantH) {
    std::lock_guard<std::mutex> g(scaleImageLock());
    return scaleImage(*image, wantW, wantH);
  }
  return image;
}

std::size_t RemoteImageProvider::pendingTaskCount() const {
  std::lock_guard<std::mutex> g(imageTaskDictionaryLock_);
  return imageTaskDictionary_.size();
}

void RemoteImageProvider::getImage(const std::shared_ptr<ImageCallBack>& receiver, const std::any& userInfo,
                                   const std::optional<std::string>& url,
                                   const std::shared_ptr<ZVImageOtherInfo>& otherInfo) {
  if (!url) {
    imageDownCallBack(receiver, nullptr, userInfo);
    return;
  }
  ZVImageSize size = otherInfo ? otherInfo->size() : ZVImageSize{};
  bool keepRatio = otherInfo ? otherInfo->keepRatio() : false;
  // The memory key includes the view size, so one URL at two sizes makes two entries and two
  // loads. The file cache is shared by URL under "All".
  std::string key = getImageCacheKey("All", *url, size);
  if (auto cached = imageCache_.get(key)) {
    imageDownCallBack(receiver, cached, userInfo);
    return;
  }
  // A file already on disk is decoded on the single-file stack, which avoids a download.
  if (isDownloadSucess("All", *url)) {
    queueLoad(getImageFromFileOperationStack_, &RemoteImageProvider::getImageFromFile, receiver, userInfo,
              size, "All", *url, keepRatio);
  } else {
    queueLoad(downloadOperationStack_, &RemoteImageProvider::downImage, receiver, userInfo, size, "All",
              *url, keepRatio);
  }
}

void RemoteImageProvider::queueLoad(const std::shared_ptr<ZVOperationStack>& stack,
                                    DownloadImageOperation::Method body,
                                    const std::shared_ptr<ImageCallBack>& receiver, const std::any& userInfo,
                                    ZVImageSize size, const std::string& path, const std::string& url,
                                    bool keepRatio) {
  // A request with no receiver or an empty userInfo is dropped without any callback.
  if (!receiver || !userInfo.has_value()) return;
  std::lock_guard<std::mutex> g(imageTaskDictionaryLock_);
  std::string key = getImageCacheKey(path, url, size);
  auto it = imageTaskDictionary_.find(key);
  // Merging needs both the task entry and its operation still on the stack. An earlier wait by the
  // same receiver is removed, so it is answered once, with its newest userInfo. The operation then
  // moves to the top so the latest request loads first.
  if (stack->isExistOperation(key) && it != imageTaskDictionary_.end()) {
    auto& t = *it->second;
    for (std::size_t i = 0; i < t.arrayTarget.size();) {
      if (t.arrayTarget[i] == receiver) {
        t.arrayTarget.erase(t.arrayTarget.begin() + static_cast<std::ptrdiff_t>(i));
        t.arrayUserInfo.erase(t.arrayUserInfo.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    t.arrayTarget.push_back(receiver);
    t.arrayUserInfo.push_back(userInfo);
    stack->moveOperationToTop(key);
    return;
  }
  // An entry whose operation is no longer on the stack is replaced; its old task then fails
  // finishTask's identity check and answers nobody.
  if (it != imageTaskDictionary_.end()) imageTaskDictionary_.erase(it);
  auto task = std::make_shared<DownImageTask>();
  task->url = url;
  task->path = path;
  task->size = size;
  task->keepRatio = keepRatio;
  task->arrayTarget.push_back(receiver);
  task->arrayUserInfo.push_back(userInfo);
  imageTaskDictionary_[key] = task;
  // Added under the task lock so a second request cannot slip between filing
  // the task and filing its operation.
  auto op = std::make_shared<DownloadImageOperation>(weak_from_this(), body, task);
  op->setID(key);
  stack->addOperation(op);
}

ZVImagePtr RemoteImageProvider::getImageFromFile(const std::string& path, const std::string& url,
                                                 ZVImageSize view, bool keepRatio) const {
  auto p = getImageCacheFullPath(path, url);
  if (!p) return nullptr;
  // Reads at most ImageDownloader::kMaxImageBytes; a failed read gives null.
  auto bytes = platform::readFileNoFollow(*p, ImageDownloader::kMaxImageBytes);
  return bytes ? decodeForView(*bytes, view, keepRatio) : nullptr;
}

void RemoteImageProvider::finishTask(const std::shared_ptr<DownImageTask>& task, const ZVImagePtr& image,
                                     const char* cancelLine) {
  std::vector<std::shared_ptr<ImageCallBack>> targets;
  std::vector<std::any> infos;
  {
    std::lock_guard<std::mutex> g(imageTaskDictionaryLock_);
    auto it = imageTaskDictionary_.find(task->getKey());
    // A task cleared by cancelAllTask, or replaced by a newer one under the same key, answers no
    // one.
    if (it == imageTaskDictionary_.end() || it->second != task) {
      ZVLog::debug(kRemoteImageTag, true, __func__, __LINE__, "%s", cancelLine);
      return;
    }
    imageTaskDictionary_.erase(it);
    targets = task->arrayTarget;
    infos = task->arrayUserInfo;
  }
  // Callbacks are made outside the lock, each receiver with its own userInfo.
  for (std::size_t i = 0; i < targets.size(); ++i) imageDownCallBack(targets[i], image, infos[i]);
}

void RemoteImageProvider::getImageFromFile(const std::shared_ptr<DownImageTask>& task) {
  // Names the worker thread after the URL being read.
  platform::Thread::setCurrentName("getImageFromFile url = " + task->url);
  ZVLog::debug(kRemoteImageTag, true, __func__, __LINE__, "getImageFromFile begin");
  ZVImagePtr scaled = getImageFromFile(task->path, task->url, task->size, task->keepRatio);
  if (scaled) {
    imageCache_.set(task->getKey(), scaled);
  } else if (auto p = getImageCacheFullPath(task->path, task->url)) {
    // A damaged cache file would otherwise hold its URL unanswerable: drop it
    // so the next request downloads again, and answer this one with no image.
    std::error_code ec;
    std::filesystem::remove(*p, ec);
  }
  finishTask(task, scaled, "getImageFromFile cancel");
  ZVLog::debug(kRemoteImageTag, true, __func__, __LINE__, "getImageFromFile end");
}

void RemoteImageProvider::downImage(const std::shared_ptr<DownImageTask>& task) {
  ZVLog::debug(kRemoteImageTag, true, __func__, __LINE__, "downImage begin");
  // Low disk space stops both the streamed download and the file write, but the picture is still
  // decoded and delivered.
  bool usable = fileSystemUsable();
  if (!usable)
    ZVLog::debug(kRemoteImageTag, true, __func__, __LINE__, "fileSystem not usable 剩余磁盘空间不足，不缓存文件");
  ImageDownloader downloader;
  // stopped_ lets stopForExit end this download early.
  auto bytes = downloader.downImageWithUrl(task->url, usable && useFileStream_, &stopped_);
  ZVImagePtr scaled;
  if (bytes) {
    // Decoded at the view's size: the full-size picture never exists.
    scaled = decodeForView(*bytes, task->size, task->keepRatio);
    // Only bytes that are a picture go to the file cache.
    if (scaled && usable && cacheFile_) {
      if (auto p = getImageCacheFullPath(task->path, task->url)) platform::writeFileAtomically(*p, *bytes);
    }
    if (scaled) {
      imageCache_.set(task->getKey(), scaled);
    } else {
      ZVLog::debug(kRemoteImageTag, true, __func__, __LINE__, "getScaleImage fail");
    }
  } else {
    ZVLog::debug(kRemoteImageTag, true, __func__, __LINE__, "downImage fail");
  }
  finishTask(task, scaled, "downImage cancel");
  ZVLog::debug(kRemoteImageTag, true, __func__, __LINE__, "downImage end");
}

// Uses the zero-size key, so it shares memory entries with asynchronous requests that carry no
// size. Pictures come back fitted to the largest side, not scaled to any view. Source is reset to
// None first, and stays None when every step fails.
ZVImagePtr RemoteImageProvider::getImage(const std::string& url, ImageSource* from) {
  ImageSource ignored;
  ImageSource& source = from ? *from : ignored;
  source = ImageSource::None;
  std::string key = getImageCacheKey("All", url, {});
  if (auto cached = imageCache_.get(key)) {
    source = ImageSource::Memory;
    return cached;
  }
  ZVImagePtr image;
  // A file that fails to decode falls through to a fresh download.
  if (isDownloadSucess("All", url)) image = getImageFromFile("All", url, {}, false);
  if (image) source = ImageSource::File;
  if (!image) {
    ImageDownloader downloader;
    auto bytes = downloader.downImageWithUrl(url, useFileStream_, &stopped_);
    if (bytes) {
      image = decodeForView(*bytes, {}, false);
      if (image) source = ImageSource::Network;
      if (image && cacheFile_ && fileSystemUsable()) {
        if (auto p = getImageCacheFullPath("All", url)) platform::writeFileAtomically(*p, *bytes);
      }
    }
  }
  if (image) imageCache_.set(key, image);
  return image;
}

void RemoteImageProvider::stopForExit() {
  // Raised before cancelling so downloads in flight see it and stop.
  stopped_ = true;
  cancelAllTask();
}

void RemoteImageProvider::cancelAllTask() {
  // Bumped first, so deliveries already posted to the main thread see a new value and are dropped.
  // Clearing the tasks then makes running operations end in finishTask without answering.
  ++*generation_;
  {
    std::lock_guard<std::mutex> g(imageTaskDictionaryLock_);
    imageTaskDictionary_.clear();
  }
  getImageFromFileOperationStack_->cancelAllOperations();
  downloadOperationStack_->cancelAllOperations();
  imageCache_.clear();
}

bool RemoteImageProvider::clearAllImageFileCache() {
  auto root = platform::AppPaths::tmp() / "Image";
  std::error_code ec;
  if (std::filesystem::is_directory(root, ec)) {
    // Only the entries under the root are removed; the root directory itself stays. Removal errors
    // are ignored.
    for (auto& entry : std::filesystem::directory_iterator(root, ec)) {
      std::error_code ec2;
      std::filesystem::remove_all(entry.path(), ec2);
    }
  }
  return true;
}

void RemoteImageProvider::imageDownCallBack(const std::shared_ptr<ImageCallBack>& receiver,
                                            const ZVImagePtr& image, const std::any& userInfo) {
  if (!receiver) return;
  // The lambda holds the counter itself, not the provider, so a posted delivery can still check it
  // after the provider is gone.
  auto generation = generation_;
  std::uint64_t seen = generation->load();
  auto deliver = [receiver, image, userInfo, generation, seen] {
    if (generation->load() != seen) return;
    receiver->imageCallBack(image, userInfo);
  };
  // On the main thread the receiver is answered at once, so a memory hit calls back before
  // getImage returns.
  if (platform::RunLoop::isMainThread()) {
    deliver();
  } else {
    platform::DispatchQueue::main().async(deliver);
  }
}
