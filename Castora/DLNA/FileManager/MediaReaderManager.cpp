/*
 * Turns the bridge's handle-based file calls into calls on reader objects. Open builds a reader
 * from the URL's scheme, keeps it in open_, and hands out its address as the handle; read, seek
 * and close find it again by that address under mutex_. Size, extension and title answers are
 * cached per URL, at most kAttributeCacheLimit of them, with the oldest dropped first. Compress
 * URLs get an ImageCompressReader, whose JPEG copy is deleted when the stream-closed notice
 * arrives.
 */
#include "Castora/DLNA/FileManager/MediaReaderManager.h"

#include <algorithm>

#include "Castora/DLNA/FileManager/ALAssetsLibraryReader.h"
#include "Castora/DLNA/FileManager/AudioLibraryReader.h"
#include "Castora/DLNA/FileManager/ImageCompressCacheManager.h"
#include "Castora/DLNA/FileManager/ImageCompressReader.h"
#include "Castora/DLNA/Util/Util.h"
#include "platform/runtime/AppContext.h"

std::shared_ptr<MediaReaderManager> MediaReaderManager::initialization() {
  // The factory runs once per context; later calls return the same manager, already registered
  // with the bridge.
  return platform::AppContext::current()->service<MediaReaderManager>([] {
    auto m = std::make_shared<MediaReaderManager>();
    DLNACallBackCommon::setDeviceUpDelegate(m);
    return m;
  });
}

std::unique_ptr<IMediaReader> MediaReaderManager::buildMediaReader(const std::string& url) {
  // Compress URLs are tested first. Other URLs are told apart by the scheme of their decoded share
  // URL, and an unknown scheme gets no reader. The readers still receive the original URL.
  if (Util::isCompressUrl(url)) return std::make_unique<ImageCompressReader>(url);
  std::string decoded = Util::getURLFromShareURL(url);
  if (decoded.rfind("assets-library:", 0) == 0) return std::make_unique<ALAssetsLibraryReader>(url);
  if (decoded.rfind("ipod-library:", 0) == 0) return std::make_unique<AudioLibraryReader>(url);
  return nullptr;
}

void* MediaReaderManager::DlnaIosFileOpen(const std::string& url) {
  // Held as a shared_ptr so findOpen can hand a reader to read or seek even while a close removes
  // it from the list.
  std::shared_ptr<IMediaReader> reader = buildMediaReader(url);
  if (!reader || !reader->open()) {
    // The listener is called outside the lock, so it may call back into this manager.
    if (listener_) listener_(true, url, false);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.push_back(reader);
    openUrls_[reader.get()] = url;
  }
  if (listener_) listener_(true, url, true);
  // The handle stays valid until DlnaIosFileClose takes the reader out of open_.
  return reader.get();
}

std::shared_ptr<IMediaReader> MediaReaderManager::findOpen(void* handle) const {
  // Compared as addresses only: a handle not in the list is never dereferenced.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& r) { return r.get() == handle; });
  return it == open_.end() ? nullptr : *it;
}

void MediaReaderManager::DlnaIosFileClose(void* handle) {
  std::shared_ptr<IMediaReader> reader;
  std::string url;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& r) { return r.get() == handle; });
    // An unknown or already closed handle is ignored, and the listener is not called.
    if (it == open_.end()) return;
    reader = *it;
    open_.erase(it);
    auto u = openUrls_.find(reader.get());
    if (u != openUrls_.end()) {
      url = std::move(u->second);
      openUrls_.erase(u);
    }
  }
  // The reader is closed after the lock is released, so a slow close does not hold up other
  // handles.
  reader->close();
  if (listener_) listener_(false, url, true);
}

int MediaReaderManager::DlnaIosFileRead(void* handle, char* buffer, unsigned length) {
  auto reader = findOpen(handle);
  if (!reader || buffer == nullptr) return -1;
  // Counts above INT_MAX cannot be told from errors; the web server asks for less.
  unsigned n = reader->read(reinterpret_cast<std::uint8_t*>(buffer), std::min<unsigned>(length, 0x7FFFFFFF));
  return n == IMediaReader::kReadError ? -1 : static_cast<int>(n);
}

int MediaReaderManager::DlnaIosFileSeek(void* handle, std::int64_t offset, int whence) {
  auto reader = findOpen(handle);
  if (!reader) return 1;
  // 1 means refused (an unknown handle or a bad target), and 0 means the reader moved.
  return reader->seek(offset, whence) ? 1 : 0;
}

std::optional<MediaReaderManager::Attribute> MediaReaderManager::cached(const std::string& key) {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

void MediaReaderManager::store(const std::string& key, Attribute value) {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  // .second is true only for a new key, so a replaced value keeps its old place in cacheOrder_.
  if (cache_.insert_or_assign(key, std::move(value)).second) cacheOrder_.push_back(key);
  // With the limit of 30, the 31st distinct key evicts the oldest one.
  while (cache_.size() > kAttributeCacheLimit) {
    cache_.erase(cacheOrder_.front());
    cacheOrder_.pop_front();
  }
}

std::int64_t MediaReaderManager::getDlnaIosFileSize(const std::string& url) {
  // The suffixes keep the three kinds of answer for one URL apart within the single cache.
  std::string key = url + "Size";
  if (auto hit = cached(key)) return std::get<std::int64_t>(*hit);
  auto reader = buildMediaReader(url);
  if (!reader) return -1;
  ++attributeReadersBuilt_;
  // size() opens the reader, so for a compress URL this creates the JPEG copy. The result is
  // cached even when it is -1.
  std::int64_t size = reader->size();
  store(key, size);
  return size;
}

std::optional<std::string> MediaReaderManager::getDlnaIosFileExtension(const std::string& url) {
  std::string key = url + "Extension";
  if (auto hit = cached(key)) return std::get<std::string>(*hit);
  auto reader = buildMediaReader(url);
  // When no reader can be built, the answer is an empty string, and it is not cached.
  if (!reader) return std::string();
  ++attributeReadersBuilt_;
  std::string ext = reader->getExtension();
  store(key, ext);
  return ext;
}

std::optional<std::string> MediaReaderManager::getDlnaIosFileTitle(const std::string& url) {
  std::string key = url + "Title";
  if (auto hit = cached(key)) return std::get<std::string>(*hit);
  auto reader = buildMediaReader(url);
  if (!reader) return std::string();
  ++attributeReadersBuilt_;
  std::string title = reader->getTitle();
  store(key, title);
  return title;
}

std::optional<std::string> MediaReaderManager::getCompressedImagePath(const std::string& url) {
  return Util::getCompressURLFromPushURL(url);
}

std::optional<std::string> MediaReaderManager::getCompressedOutputStreamImagePath(const std::string& url) {
  return Util::getCompressURLFromPushURL(url);
}

int MediaReaderManager::DlnaNotifyCompressedImageOutputStremClosed(const std::string& url) {
  // The copy is named by the real library URL behind the compress URL. The answer is 0 whatever
  // the delete did.
  ImageCompressCacheManager::getInstance()->delCompressedImageWithUrl(Util::getRealURLFromCompressURL(url));
  return 0;
}

std::size_t MediaReaderManager::openReaderCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.size();
}
