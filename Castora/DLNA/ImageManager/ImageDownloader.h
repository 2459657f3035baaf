#pragma once

// One blocking HTTP GET of an image, in memory or through a temporary file in
// tmp/"tempImage/". Only a 2xx answer counts: an error page is no image.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

class ImageDownloader {
 public:
  static constexpr std::size_t kMaxImageBytes = 32u << 20;

  // The body, or nothing on failure (connection, status, size, time-out of 10 s).
  std::optional<std::string> downImageWithUrl(const std::string& url, bool useFileStream,
                                              const std::atomic<bool>* cancel = nullptr);
  static std::filesystem::path getRootDir();
  std::optional<std::filesystem::path> getTempFilePath(const std::string& url);
  void delTempFile();
  static void delAllTempFiles();
  bool downLoadSucess() const { return downLoadSucess_; }

 private:
  void stopReceiveWithStatus(const std::string& status, bool successed);

  std::filesystem::path tempFilePath_;
  bool downLoadSucess_ = false;
};

// The file-system-safe name of a URL's cache file: built from scheme, host,
// port and path, cut to a bounded length and made unique by a hash of the
// whole URL. Nothing when the URL is not http/https or has no path after the
// host.
std::optional<std::string> imageFileNameForUrl(const std::string& url);
