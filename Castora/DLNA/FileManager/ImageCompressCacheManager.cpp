#include "Castora/DLNA/FileManager/ImageCompressCacheManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "Castora/DLNA/FileManager/ReaderSupport.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/PrivateFile.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/Picture.h"
#include "platform/media/PictureScale.h"

extern "C" {
#include <libavutil/hash.h>
}

namespace {

constexpr std::size_t kMaxCopyBytes = 1048576;
// The longer side of the copy's box (1280 x 720).
constexpr int kCopySide = 1280;

std::string sha256Hex(const std::string& text) {
  AVHashContext* ctx = nullptr;
  if (av_hash_alloc(&ctx, "SHA256") < 0) return {};
  av_hash_init(ctx);
  av_hash_update(ctx, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  char hex[2 * AV_HASH_MAX_SIZE + 1] = {};
  av_hash_final_hex(ctx, reinterpret_cast<std::uint8_t*>(hex), sizeof hex);
  av_hash_freep(&ctx);
  return hex;
}

bool writeAtomically(const std::filesystem::path& file, const std::vector<std::uint8_t>& data) {
  std::filesystem::path tmp = file;
  tmp += ".part";
  ::unlink(tmp.c_str());
  platform::UniqueFd fd = platform::openPrivateFile(tmp, O_WRONLY | O_CREAT | O_EXCL);
  if (!fd) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  fd.reset();
  if (done != data.size() || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

ImageCompressCacheManager& ImageCompressCacheManager::getInstance() {
  static ImageCompressCacheManager instance;
  return instance;
}

ImageCompressCacheManager::ImageCompressCacheManager()
    : fileDicPath_(platform::AppPaths::tmp() / "compressImage") {
  platform::makePrivateDirectory(fileDicPath_);
}

std::filesystem::path ImageCompressCacheManager::getCompressPath(const std::string& libraryUrl) const {
  return fileDicPath_ / (sha256Hex(libraryUrl) + ".jpg");
}

std::pair<int, int> ImageCompressCacheManager::fittedSize(int w, int h) {
  if ((w <= 1280 && h <= 720) || w <= 0 || h <= 0) return {w, h};
  float s = std::min(1280.0f / static_cast<float>(w), 720.0f / static_cast<float>(h));
  return {std::max(1, static_cast<int>(std::lround(static_cast<float>(w) * s))),
          std::max(1, static_cast<int>(std::lround(static_cast<float>(h) * s)))};
}

float ImageCompressCacheManager::compressionQuality(std::size_t lengthAtFullQuality) {
  if (lengthAtFullQuality <= kMaxCopyBytes) return 1.0f;
  return static_cast<float>(static_cast<double>(kMaxCopyBytes) / static_cast<double>(lengthAtFullQuality));
}

std::vector<std::uint8_t> ImageCompressCacheManager::compressedData(const platform::media::Picture& picture) {
  auto [w, h] = fittedSize(picture.width, picture.height);
  std::optional<platform::media::Picture> fitted;
  if (w != picture.width || h != picture.height) {
    fitted = platform::media::scalePicture(picture, w, h);
    if (!fitted) return {};
  }
  const platform::media::Picture& p = fitted ? *fitted : picture;
  auto full = platform::media::encodeJpeg(p, 100);
  if (full.empty()) return {};
  float q = compressionQuality(full.size());
  if (q >= 1.0f) return full;
  return platform::media::encodeJpeg(p, std::clamp(static_cast<int>(std::lround(q * 100)), 1, 100));
}

std::optional<std::filesystem::path> ImageCompressCacheManager::compressedImage(const std::string& libraryUrl) {
  if (libraryUrl.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  std::filesystem::path path = getCompressPath(libraryUrl);
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return path;
  if (!platform::makePrivateDirectory(fileDicPath_)) return std::nullopt;
  auto library = ReaderSupport::library();
  auto asset = library ? library->assetForURL(libraryUrl) : std::nullopt;
  if (!asset || asset->type != platform::media::AssetType::Photo) return std::nullopt;
  auto file = library->fileForURL(libraryUrl);
  if (!file) return std::nullopt;
  // Decoded no larger than the copy is made: a huge photo never exists whole.
  auto picture = platform::media::decodePicture(*file, kCopySide, platform::media::Fit::Inside);
  if (!picture) return std::nullopt;
  auto data = compressedData(*picture);
  if (data.empty() || !writeAtomically(path, data)) return std::nullopt;
  return path;
}

bool ImageCompressCacheManager::delCompressedImageWithUrl(const std::string& libraryUrl) {
  std::filesystem::path path = getCompressPath(libraryUrl);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void ImageCompressCacheManager::delAllCompressedImage() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  std::filesystem::remove_all(fileDicPath_, ec);
}
