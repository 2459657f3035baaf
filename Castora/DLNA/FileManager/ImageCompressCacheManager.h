#pragma once

// JPEG copies of large photos, fitted in 1280 x 720, kept in the private
// folder tmp/compressImage (0700) until the media server closes their stream.
// A copy is named by the SHA-256 of its photo's library URL, never by the URL.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::media {
struct Picture;
}

class ImageCompressCacheManager {
 public:
  // The current context's cache (AppContext), made on first use in the
  // private folder of the home it was made under.
  static std::shared_ptr<ImageCompressCacheManager> getInstance();

  std::filesystem::path getCompressPath(const std::string& libraryUrl) const;
  // Path of the URL's JPEG copy, made now when missing; nullopt when the photo
  // cannot be read or encoded. Photos are compressed one at a time.
  std::optional<std::filesystem::path> compressedImage(const std::string& libraryUrl);
  bool delCompressedImageWithUrl(const std::string& libraryUrl);
  void delAllCompressedImage();

  const std::filesystem::path& folder() const { return fileDicPath_; }

  // The size a w x h picture is drawn at: itself when it fits 1280 x 720 (or
  // a side is 0), else scaled by the smaller of 1280 / w and 720 / h.
  static std::pair<int, int> fittedSize(int w, int h);
  // JPEG quality in (0, 1]: 1 when the copy at 1.0 has at most 1 MiB, else
  // 1 MiB / its length.
  static float compressionQuality(std::size_t lengthAtFullQuality);
  // The JPEG copy of a picture: fitted, then encoded at compressionQuality.
  static std::vector<std::uint8_t> compressedData(const platform::media::Picture& picture);
  // The JPEG copy of a photo file, upright as its EXIF orientation says. A
  // JPEG is decoded at a reduced scale near the fitted size, so a 12-megapixel
  // photo costs little more than reading its bytes; empty when unreadable.
  static std::vector<std::uint8_t> compressedData(const std::filesystem::path& file);

 private:
  ImageCompressCacheManager();
  std::filesystem::path fileDicPath_;
  std::mutex mutex_;
};
