/*
 * Downloads one image with a blocking GET, a 10 s timeout and a 32 MiB cap. The body goes either
 * straight into memory or, with useFileStream, into a temp file written from the data callback,
 * which is read back and then deleted. imageFileNameForUrl builds the file's name, and
 * getTempFilePath makes it unique by time and thread.
 */
#include "Castora/DLNA/ImageManager/ImageDownloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "Castora/Log/ZVLog.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/net/HttpClient.h"
#include "platform/foundation/Date.h"
#include <thread>
#include "platform/runtime/Thread.h"

namespace {

// 64-bit FNV-1a over the URL's bytes; it tells apart names that the length cut or the '_'
// substitution made equal.
std::uint64_t fnv1a(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::optional<std::string> imageFileNameForUrl(const std::string& url) {
  std::string origin = platform::HttpClient::origin(url);
  // An empty origin means the URL is not one HttpClient accepts, so there is no name.
  if (origin.empty()) return std::nullopt;
  auto scheme = url.find("//");
  auto slash = url.find('/', scheme + 2);
  if (slash == std::string::npos || slash + 1 >= url.size()) return std::nullopt;
  // Host and port are part of the name: two servers never share a file.
  std::string raw = origin.substr(origin.find("//") + 2) + "/" + url.substr(slash + 1);
  std::string name;
  for (unsigned char c : raw) {
    if (name.size() >= 200) break;
    name += (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
  }
  char hash[24];
  std::snprintf(hash, sizeof hash, "-%016llx",
                static_cast<unsigned long long>(fnv1a(origin + url.substr(slash))));
  return name + hash;
}

std::filesystem::path ImageDownloader::getRootDir() {
  auto dir = platform::AppPaths::tmp() / "tempImage";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::optional<std::filesystem::path> ImageDownloader::getTempFilePath(const std::string& url) {
  auto name = imageFileNameForUrl(url);
  if (!name) return std::nullopt;
  char stamp[64];
  // "%f" prints six decimals, so the stamp changes every microsecond.
  std::snprintf(stamp, sizeof stamp, "%f",
                platform::Date::now().unixSeconds());
  // The thread's id keeps two loads of one URL in the same microsecond apart.
  return getRootDir() / (std::string(stamp) + *name + "-" +
                         std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()) % 100000) +
                         ".temp");
}

void ImageDownloader::delTempFile() {
  if (tempFilePath_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(tempFilePath_, ec);
}

void ImageDownloader::delAllTempFiles() {
  std::error_code ec;
  std::filesystem::remove_all(platform::AppPaths::tmp() / "tempImage", ec);
}

void ImageDownloader::stopReceiveWithStatus(const std::string& status, bool successed) {
  ZVLog::debug("ImageDownloader", true, __func__, __LINE__, "statusString == %s", status.c_str());
  downLoadSucess_ = successed;
}

std::optional<std::string> ImageDownloader::downImageWithUrl(const std::string& url, bool useFileStream,
                                                             const std::atomic<bool>* cancel) {
  platform::Thread::setCurrentName("ImageDownloader");
  platform::HttpOptions opts;
  opts.timeoutMs = 10000;
  // Bodies larger than kMaxImageBytes fail instead of growing without bound.
  opts.maxBodyBytes = kMaxImageBytes;
  opts.cancel = cancel;
  if (!useFileStream) {
    auto r = platform::HttpClient::fetch(url, opts);
    // An empty body counts as no image.
    if (!r.ok() || r.body.empty()) return std::nullopt;
    return std::move(r.body);
  }
  auto path = getTempFilePath(url);
  if (!path) return std::nullopt;
  tempFilePath_ = *path;
  // O_NOFOLLOW makes open fail if the path is a symlink, O_TRUNC drops any old content, and mode
  // 0600 keeps the file private to the app.
  platform::UniqueFd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  bool writeFailed = false;
  platform::HttpHandlers h;
  h.onResponse = [](const platform::HttpResponseInfo& info) {
    // Refusing a non-2xx status keeps an error page out of the file.
    return info.status >= 200 && info.status < 300;
  };
  h.onData = [&](const char* d, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd.get(), d, n);
      // Interrupted writes are retried. A failed or zero-byte write stops the transfer by
      // returning false.
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        writeFailed = true;
        return false;
      }
      d += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  };
  auto r = platform::HttpClient::get(url, opts, h);
  // The descriptor is closed before reading back, so every written byte is in the file.
  fd.reset();
  if (writeFailed) {
    stopReceiveWithStatus("File write error", false);
  } else if (!r.ok()) {
    stopReceiveWithStatus("Connection failed", false);
  } else {
    stopReceiveWithStatus("dowload sucess!", true);
  }
  std::string bytes;
  if (downLoadSucess_) {
    // The file is read back with the same size cap and again refuses a symlink.
    if (auto read = platform::readFileNoFollow(tempFilePath_, kMaxImageBytes)) bytes = std::move(*read);
  }
  // The temp file is removed after success and failure alike.
  delTempFile();
  if (bytes.empty()) return std::nullopt;
  return bytes;
}
