#pragma once

// The file-reader delegate behind the bridge's file callbacks: picks a reader
// per URL, keeps the open ones (a handle is valid only while its reader is in
// the open list), caches sizes, extensions and titles, hands out compress
// URLs and deletes a JPEG copy once its stream is closed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackCommon.h"
#include "Castora/DLNA/FileManager/IMediaReader.h"

class MediaReaderManager : public DlnaIosFileReaderDelegate {
 public:
  static constexpr std::size_t kAttributeCacheLimit = 30;

  // Once per application context (AppContext): makes the manager and hands
  // it to the bridge.
  static std::shared_ptr<MediaReaderManager> initialization();

  static std::unique_ptr<IMediaReader> buildMediaReader(const std::string& url);

  void* DlnaIosFileOpen(const std::string& url) override;
  void DlnaIosFileClose(void* handle) override;
  int DlnaIosFileRead(void* handle, char* buffer, unsigned length) override;
  int DlnaIosFileSeek(void* handle, std::int64_t offset, int whence) override;
  std::int64_t getDlnaIosFileSize(const std::string& url) override;
  std::optional<std::string> getDlnaIosFileExtension(const std::string& url) override;
  std::optional<std::string> getDlnaIosFileTitle(const std::string& url) override;
  std::optional<std::string> getCompressedImagePath(const std::string& url) override;
  std::optional<std::string> getCompressedOutputStreamImagePath(const std::string& url) override;
  int DlnaNotifyCompressedImageOutputStremClosed(const std::string& url) override;

  // Told of every open (whether it worked) and every close of a reader, on
  // the web server's thread, with no lock held. Set it before the stack starts.
  using ReaderListener = std::function<void(bool opened, const std::string& url, bool ok)>;
  void setReaderListener(ReaderListener listener) { listener_ = std::move(listener); }

  std::size_t openReaderCount() const;
  // Readers built for a size, extension or title question (for tests).
  std::uint64_t attributeReadersBuilt() const { return attributeReadersBuilt_; }

 private:
  using Attribute = std::variant<std::int64_t, std::string>;
  std::shared_ptr<IMediaReader> findOpen(void* handle) const;
  std::optional<Attribute> cached(const std::string& key);
  void store(const std::string& key, Attribute value);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<IMediaReader>> open_;  // in opening order
  std::map<const IMediaReader*, std::string> openUrls_;
  ReaderListener listener_;
  std::mutex cacheMutex_;
  std::map<std::string, Attribute> cache_;
  std::list<std::string> cacheOrder_;  // oldest first
  std::atomic<std::uint64_t> attributeReadersBuilt_{0};
};
