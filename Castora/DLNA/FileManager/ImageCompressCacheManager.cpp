/*
 * Makes and caches a reduced JPEG copy of a photo-library photo. The copy is named by the SHA-256
 * hex of the library URL inside a private tmp directory. compressedImage runs under the mutex: it
 * reuses an existing regular file, or decodes the photo near the size of the copy. The picture is
 * fitted into 1280x720, encoded so it lands near 1 MiB and written atomically. The delete calls
 * remove one copy or the whole directory, and compressedImage recreates the directory.
 */
#include "Castora/DLNA/FileManager/ImageCompressCacheManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string_view>

#include "Castora/DLNA/FileManager/ReaderSupport.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/PrivateFile.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/Picture.h"
#include "platform/media/PictureScale.h"
#include "platform/media/StillDecode.h"
#include "platform/runtime/AppContext.h"

extern "C" {
#include <libavutil/hash.h>
}

namespace {

constexpr std::size_t kMaxCopyBytes = 1048576;
// The longer side of the copy's box (1280 x 720).
constexpr int kCopySide = 1280;

// A SHA-256 digest is 32 bytes, so 64 hex digits; the zeroed buffer ends the string after them.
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
    // A failing or zero write stops the loop; the short count is caught below.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The descriptor is closed before the rename, so readers see either no copy or a complete one.
  fd.reset();
  if (done != data.size() || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<ImageCompressCacheManager> ImageCompressCacheManager::getInstance() {
  return platform::AppContext::current()->service<ImageCompressCacheManager>(
      [] { return std::shared_ptr<ImageCompressCacheManager>(new ImageCompressCacheManager()); });
}

ImageCompressCacheManager::ImageCompressCacheManager()
    : fileDicPath_(platform::AppPaths::tmp() / "compressImage") {
  platform::makePrivateDirectory(fileDicPath_);
}

std::filesystem::path ImageCompressCacheManager::getCompressPath(const std::string& libraryUrl) const {
  return fileDicPath_ / (sha256Hex(libraryUrl) + ".jpg");
}

std::pair<int, int> ImageCompressCacheManager::fittedSize(int w, int h) {
  // Keeps the aspect ratio: 4032x3024 gives s = min(0.317, 0.238), so 960x720; 3024x4032 gives
  // 540x720. Sizes inside the box, and non-positive sizes, come back unchanged.
  if ((w <= 1280 && h <= 720) || w <= 0 || h <= 0) return {w, h};
  float s = std::min(1280.0f / static_cast<float>(w), 720.0f / static_cast<float>(h));
  return {std::max(1, static_cast<int>(std::lround(static_cast<float>(w) * s))),
          std::max(1, static_cast<int>(std::lround(static_cast<float>(h) * s)))};
}

float ImageCompressCacheManager::compressionQuality(std::size_t lengthAtFullQuality) {
  // Example: 2,097,152 bytes at quality 100 gives 0.5, so quality 50.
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
  // The first encode at 100 is kept if it is already within 1 MiB; the second encode's size is not
  // checked.
  auto full = platform::media::encodeJpeg(p, 100);
  if (full.empty()) return {};
  float q = compressionQuality(full.size());
  if (q >= 1.0f) return full;
  return platform::media::encodeJpeg(p, std::clamp(static_cast<int>(std::lround(q * 100)), 1, 100));
}

std::vector<std::uint8_t> ImageCompressCacheManager::compressedData(const std::filesystem::path& file) {
  namespace media = platform::media;
  char head[8] = {};
  {
    std::ifstream in(file, std::ios::binary);
    in.read(head, sizeof head);
  }
  // A file shorter than 8 bytes leaves zeros in head.
  const bool jpeg = media::isJpeg(std::string_view(head, sizeof head));
  // The photo's size as it is shown, which is what is fitted.
  const int orientation = jpeg ? media::stillOrientationOfFile(file) : 1;
  // EXIF orientations 5 to 8 swap width and height when shown.
  const bool turned = orientation >= 5;
  int fw = 0, fh = 0;
  auto sizeFor = [&](int w, int h) -> std::pair<int, int> {
    // Stored 4032x3024 with orientation 6 is shown as 3024x4032 and fitted to 540x720, so the
    // stored target is 720x540.
    auto [tw, th] = turned ? fittedSize(h, w) : fittedSize(w, h);
    if (turned) std::swap(tw, th);
    fw = tw;
    fh = th;
    // A JPEG is decoded at the decoder's own scale (1/8 to 1) nearest above
    // the fitted size. What is at least twice the fitted size has its rows
    // averaged straight into it (as good as resampling there, and it keeps a
    // huge photo from existing whole); anything closer is resampled after.
    int sw = w, sh = h;
    for (int d : {8, 4, 2}) {
      if (!jpeg) break;
      // Stored 4032x3024 with target 960x720: 1/8 gives 504x378, too small; 1/4 gives 1008x756.
      // That is under twice the target, so it is decoded at 1008x756 and resampled. A non-JPEG
      // 4000x3000 is at least twice the target and is averaged straight to 960x720.
      if ((w + d - 1) / d >= tw && (h + d - 1) / d >= th) {
        sw = (w + d - 1) / d;
        sh = (h + d - 1) / d;
        break;
      }
    }
    if (sw >= 2 * tw && sh >= 2 * th) return {tw, th};
    return {sw, sh};
  };
  std::optional<media::Picture> picture;
  // fw and fh are filled when the decoder calls sizeFor and are read only on this success path.
  if (auto still = media::decodeStillFile(file, 3, sizeFor)) {
    picture.emplace();
    picture->width = still->width;
    picture->height = still->height;
    picture->rgb = std::move(still->pixels);
    if (picture->width != fw || picture->height != fh) {
      picture = media::scalePicture(*picture, fw, fh);
      if (!picture) return {};
    }
    // Orientation comes after scaling, which turns the stored-orientation fit into the shown one.
    picture = media::orientPicture(std::move(*picture), orientation);
  } else {
    // Anything else (a CMYK JPEG, other formats) through the general decoder,
    // no larger than the copy is made.
    picture = media::decodePicture(file, kCopySide, media::Fit::Inside);
    if (!picture) return {};
    picture = media::orientPicture(std::move(*picture), orientation);
  }
  return compressedData(*picture);
}

std::optional<std::filesystem::path> ImageCompressCacheManager::compressedImage(const std::string& libraryUrl) {
  if (libraryUrl.empty()) return std::nullopt;
  // Serialises creation, so concurrent requests for one URL make a single copy.
  std::lock_guard<std::mutex> lock(mutex_);
  std::filesystem::path path = getCompressPath(libraryUrl);
  std::error_code ec;
  // symlink_status does not follow a link, so only a real file there is reused, as it is.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return path;
  // The directory may have been removed by delAllCompressedImage.
  if (!platform::makePrivateDirectory(fileDicPath_)) return std::nullopt;
  auto library = ReaderSupport::library();
  auto asset = library ? library->assetForURL(libraryUrl) : std::nullopt;
  // Videos and unknown items get no copy.
  if (!asset || asset->type != platform::media::AssetType::Photo) return std::nullopt;
  auto file = library->fileForURL(libraryUrl);
  if (!file) return std::nullopt;
  // Decoded no larger than the copy is made: a huge photo never exists whole.
  auto data = compressedData(*file);
  // Failure leaves no copy and no .part file behind.
  if (data.empty() || !writeAtomically(path, data)) return std::nullopt;
  return path;
}

bool ImageCompressCacheManager::delCompressedImageWithUrl(const std::string& libraryUrl) {
  std::filesystem::path path = getCompressPath(libraryUrl);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // True whenever nothing is at the path afterwards, including when there never was a copy.
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void ImageCompressCacheManager::delAllCompressedImage() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  // The whole directory goes; the next compressedImage recreates it.
  std::filesystem::remove_all(fileDicPath_, ec);
}
