#include "platform/media/PictureScale.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::media {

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
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  const std::uint8_t* src[4] = {picture.rgb.data(), nullptr, nullptr, nullptr};
  int srcStride[4] = {picture.width * 3, 0, 0, 0};
  std::uint8_t* dst[4] = {out.rgb.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {width * 3, 0, 0, 0};
  int rows = sws_scale(sws, src, srcStride, 0, picture.height, dst, dstStride);
  sws_freeContext(sws);
  if (rows != height) return std::nullopt;
  return out;
}

}  // namespace platform::media
