#pragma once

// Decoded pictures of the media libraries: thumbnails, artwork and full-size
// images, as packed RGB, and their JPEG form.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::media {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom
};

// How a picture is fitted into a box of maxSide x maxSide.
enum class Fit {
  Inside,  // keeps the aspect ratio, longer side at most maxSide
  Square,  // the centre square, scaled to maxSide x maxSide
};

// First picture of an image or video file (a video's first frame), fitted;
// maxSide 0 keeps the full size. Nullopt when nothing can be decoded.
std::optional<Picture> decodePicture(const std::filesystem::path& file, int maxSide, Fit fit);
// The same from encoded bytes (JPEG, PNG and whatever FFmpeg reads).
std::optional<Picture> decodePicture(const std::vector<std::uint8_t>& bytes, int maxSide, Fit fit);

// Baseline JPEG of the picture; empty on failure.
std::vector<std::uint8_t> encodeJpeg(const Picture& picture, int quality = 85);

}  // namespace platform::media
