#pragma once

// PNG and JPEG pictures decoded straight to the size they are shown or served
// at: rows are read one at a time and averaged into the smaller picture, so a
// huge picture never exists whole in memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::media {

struct Still {
  int width = 0;
  int height = 0;
  int channels = 0;                 // 3 RGB or 4 RGBA
  std::vector<std::uint8_t> pixels;  // rows top to bottom
};

// The size wanted for a source of width x height. A result larger than the
// source in either direction gives the source's size in that direction; a
// result below 1 refuses the picture.
using StillSizeFor = std::function<std::pair<int, int>(int width, int height)>;

// Largest source decoded, in pixels. Only time grows with it, not memory.
inline constexpr std::uint64_t kMaxStillSourcePixels = 400'000'000;

// True when the bytes begin as a PNG or a JPEG.
bool isStill(std::string_view head);
// True when the bytes begin as a JPEG.
bool isJpeg(std::string_view head);

// The EXIF orientation (1 to 8) a JPEG's pictures are stored in; 1 when it
// carries none, a value out of range, or is no JPEG. Only the markers before
// the picture data are read.
int stillOrientation(std::string_view bytes);
int stillOrientationOfFile(const std::filesystem::path& file);

// Nullopt for anything but a readable PNG or JPEG (and for a CMYK JPEG,
// which the caller may hand to a general decoder).
std::optional<Still> decodeStill(std::string_view bytes, int channels, const StillSizeFor& sizeFor,
                                 std::uint64_t maxSourcePixels = kMaxStillSourcePixels);
std::optional<Still> decodeStillFile(const std::filesystem::path& file, int channels,
                                 const StillSizeFor& sizeFor,
                                 std::uint64_t maxSourcePixels = kMaxStillSourcePixels);

}  // namespace platform::media
