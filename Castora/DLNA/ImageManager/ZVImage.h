#pragma once

// A decoded picture (RGBA, 8 bits per channel, rows top first) with the PNG and
// JPEG decoders and the scaler the image providers use.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ZVImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

using ZVImagePtr = std::shared_ptr<const ZVImage>;

// PNG or JPEG bytes into a picture; null for anything else or a broken file.
// Pictures above maxPixels are refused rather than decoded.
ZVImagePtr decodeImage(const std::string& bytes, std::uint64_t maxPixels = 40'000'000);
// PNG or JPEG bytes decoded straight at the size `sizeFor` gives for the
// picture's own width and height (never larger than those), row by row, so a
// huge picture never exists whole. Null when refused or unreadable.
ZVImagePtr decodeImageAtSize(const std::string& bytes,
                             const std::function<std::pair<int, int>(int, int)>& sizeFor);
// The picture drawn at width x height (both at least 1).
ZVImagePtr scaleImage(const ZVImage& image, int width, int height);
