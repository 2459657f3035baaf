#pragma once

// A drawn picture as read back from a drawable: RGBA, 8 bits per channel,
// rows top first, no gaps between rows.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct GLPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  const std::uint8_t* pixel(int x, int y) const {
    return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

// Receives every presented picture, on the presenting thread.
using GLFrameSink = std::function<void(const GLPicture&)>;

// Writes the picture as an 8-bit RGBA PNG; false with `error` filled on failure.
bool writePng(const GLPicture& picture, const std::string& path, std::string* error = nullptr);

}  // namespace platform
