/*
 * Resizes packed RGB pictures with libswscale and turns or mirrors them by EXIF orientation.
 * scalePicture copies the input into padded rows, scales it with area averaging and copies the
 * rows back without padding. orientPicture maps each output pixel back to the stored pixel it
 * comes from.
 */
#include "platform/media/PictureScale.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::media {

// Input and output each get their own padded buffer, since the scaler touches bytes past both
// rows.
std::optional<Picture> scalePicture(const Picture& picture, int width, int height) {
  if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0 ||
      picture.rgb.size() < static_cast<std::size_t>(picture.width) * picture.height * 3) {
    return std::nullopt;
  }
  SwsContext* sws = sws_getContext(picture.width, picture.height, AV_PIX_FMT_RGB24, width, height,
                                   AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
  if (sws == nullptr) return std::nullopt;
  Picture out;
  out.width = width;
  out.height = height;
  // The scaler's vector code reads and writes whole blocks past a row's last
  // pixel: both sides get aligned rows with room behind them.
  const int inStride = (picture.width * 3 + 63) & ~63;
  std::vector<std::uint8_t> in(static_cast<std::size_t>(inStride) * (picture.height + 1) + 64);
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(in.data() + static_cast<std::size_t>(y) * inStride,
                picture.rgb.data() + static_cast<std::size_t>(y) * picture.width * 3,
                static_cast<std::size_t>(picture.width) * 3);
  const int outStride = (width * 3 + 63) & ~63;
  std::vector<std::uint8_t> padded(static_cast<std::size_t>(outStride) * (height + 1) + 64);
  const std::uint8_t* src[4] = {in.data(), nullptr, nullptr, nullptr};
  int srcStride[4] = {inStride, 0, 0, 0};
  std::uint8_t* dst[4] = {padded.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {outStride, 0, 0, 0};
  int rows = sws_scale(sws, src, srcStride, 0, picture.height, dst, dstStride);
  sws_freeContext(sws);
  // sws_scale returns the height of the output it wrote; anything but the full height is treated
  // as failure.
  if (rows != height) return std::nullopt;
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    std::memcpy(out.rgb.data() + static_cast<std::size_t>(y) * width * 3,
                padded.data() + static_cast<std::size_t>(y) * outStride, static_cast<std::size_t>(width) * 3);
  return out;
}

// Orientations 1 and out-of-range values, or a malformed picture, come back unchanged. Example 6
// on a 4x3 picture gives 3x4, and output (0,0) takes the stored pixel at sx 0, sy 2, which is the
// bottom-left. The buffer holds w*h*3 bytes either way.
Picture orientPicture(Picture picture, int orientation) {
  const int w = picture.width, h = picture.height;
  if (orientation < 2 || orientation > 8 || w <= 0 || h <= 0 ||
      picture.rgb.size() < static_cast<std::size_t>(w) * h * 3) {
    return picture;
  }
  // Orientations 5 to 8 transpose, so width and height trade places.
  const bool swap = orientation >= 5;
  Picture out;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.rgb.resize(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < out.height; ++y) {
    std::uint8_t* dst = out.rgb.data() + static_cast<std::size_t>(y) * out.width * 3;
    for (int x = 0; x < out.width; ++x) {
      // The stored pixel that lands at (x, y).
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
      }
      const std::uint8_t* src = picture.rgb.data() + (static_cast<std::size_t>(sy) * w + sx) * 3;
      dst[x * 3] = src[0];
      dst[x * 3 + 1] = src[1];
      dst[x * 3 + 2] = src[2];
    }
  }
  return out;
}

}  // namespace platform::media
