/*
 * Turns an image file, encoded bytes, or the first picture of a video or audio file into packed
 * RGB fitted to a box, and encodes RGB as JPEG. decodePicture first tries StillDecode's PNG/JPEG
 * row decoder, with a target size from stillSize. fromStill either takes that result or declines.
 * In the second case the input is opened with FFmpeg: firstFrame decodes the first picture of the
 * best video stream, and fitFrame scales and crops it with libswscale. encodeJpeg is separate and
 * uses libjpeg, with errors routed through setjmp/longjmp.
 */
#include "platform/media/Picture.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/media/FFmpegInput.h"
#include "platform/media/StillDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace platform::media {

namespace {

// Lets unique_ptr release the FFmpeg objects on every early return in firstFrame.
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The first decoded picture of the input's best video stream (an image, a
// video's first frame, or an audio file's artwork).
std::unique_ptr<AVFrame, FrameDeleter> firstFrame(AVFormatContext* ctx) {
  const AVCodec* codec = nullptr;
  int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || codec == nullptr) return nullptr;
  std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), ctx->streams[index]->codecpar) < 0) {
    return nullptr;
  }
  dec->thread_count = 1;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return nullptr;
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  if (!frame || !packet) return nullptr;
  // A bound on packets read keeps a broken file from being read to its end.
  for (int n = 0; n < 2000; ++n) {
    int rc = av_read_frame(ctx, packet.get());
    // At end of input a null packet makes the decoder give up the frames it still holds.
    if (rc < 0) {
      avcodec_send_packet(dec.get(), nullptr);  // drain
    } else if (packet->stream_index != index) {
      av_packet_unref(packet.get());
      continue;
    } else {
      int sent = avcodec_send_packet(dec.get(), packet.get());
      av_packet_unref(packet.get());
      // EAGAIN on send means the decoder is full, so the receive below still gets a chance.
      if (sent < 0 && sent != AVERROR(EAGAIN)) return nullptr;
    }
    int got = avcodec_receive_frame(dec.get(), frame.get());
    if (got == 0) return frame;
    // After the drain, or on any receive error other than EAGAIN, there is no frame to come.
    if (rc < 0 || (got != AVERROR(EAGAIN))) return nullptr;
  }
  return nullptr;
}

// Square scales the shorter side to maxSide and then crops the centre; Inside scales the longer
// side to maxSide but never enlarges. Example 1920x1080 at 300: Square gives 533x300 cropped from
// x0 116 to 300x300; Inside gives 300x169.
std::optional<Picture> fitFrame(const AVFrame* frame, int maxSide, Fit fit) {
  int w = frame->width, h = frame->height;
  if (w <= 0 || h <= 0) return std::nullopt;
  // Scale so the picture covers (square) or fits inside (keep ratio) the box.
  int outW = w, outH = h;
  if (maxSide > 0) {
    double scale = fit == Fit::Square ? static_cast<double>(maxSide) / std::min(w, h)
                                      : static_cast<double>(maxSide) / std::max(w, h);
    if (fit == Fit::Inside) scale = std::min(scale, 1.0);
    outW = std::max(1, static_cast<int>(std::lround(w * scale)));
    outH = std::max(1, static_cast<int>(std::lround(h * scale)));
    if (fit == Fit::Square) {
      // Rounding may leave a side one pixel short of maxSide, and the crop below needs both sides
      // at least maxSide.
      outW = std::max(outW, maxSide);
      outH = std::max(outH, maxSide);
    }
  }
  SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), outW, outH,
                                   AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (sws == nullptr) return std::nullopt;
  // The scaler's vector code writes whole blocks past a row's last pixel: give
  // it aligned rows with room behind them, then keep the pixels alone.
  const int stride = (outW * 3 + 63) & ~63;
  // One spare row plus 64 bytes lie behind the last row. For outW 300, a row of 900 bytes gets a
  // stride of 960.
  std::vector<std::uint8_t> padded(static_cast<size_t>(stride) * (outH + 1) + 64);
  std::uint8_t* dst[4] = {padded.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  int rows = sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
  sws_freeContext(sws);
  if (rows <= 0) return std::nullopt;
  std::vector<std::uint8_t> scaled(static_cast<size_t>(outW) * outH * 3);
  // Copies each row without its padding into tightly packed RGB.
  for (int y = 0; y < outH; ++y)
    std::memcpy(scaled.data() + static_cast<size_t>(y) * outW * 3, padded.data() + static_cast<size_t>(y) * stride,
                static_cast<size_t>(outW) * 3);
  Picture p;
  if (fit == Fit::Square && maxSide > 0) {
    // Taking the minimum with outW and outH keeps the crop inside the scaled picture.
    int side = std::min({outW, outH, maxSide});
    int x0 = (outW - side) / 2, y0 = (outH - side) / 2;
    p.width = p.height = side;
    p.rgb.resize(static_cast<size_t>(side) * side * 3);
    for (int y = 0; y < side; ++y) {
      std::memcpy(p.rgb.data() + static_cast<size_t>(y) * side * 3,
                  scaled.data() + (static_cast<size_t>(y0 + y) * outW + x0) * 3,
                  static_cast<size_t>(side) * 3);
    }
  } else {
    p.width = outW;
    p.height = outH;
    p.rgb = std::move(scaled);
  }
  return p;
}

// Streams are probed only when the format has no header or lists no streams; otherwise firstFrame
// reads packets straight away.
std::optional<Picture> decode(detail::FFmpegInput& input, int maxSide, Fit fit) {
  if (!input) return std::nullopt;
  AVFormatContext* ctx = input.get();
  // Formats without a header (MPEG program streams) name their streams only
  // as packets come: without a look ahead there is no video stream to decode.
  // The packets read for it are handed out again, from the first one.
  if ((ctx->ctx_flags & AVFMTCTX_NOHEADER) != 0 || ctx->nb_streams == 0) {
    if (avformat_find_stream_info(ctx, nullptr) < 0) return std::nullopt;
  }
  auto frame = firstFrame(ctx);
  if (!frame) return std::nullopt;
  return fitFrame(frame.get(), maxSide, fit);
}

// mgr must be the first member, because the error callbacks cast cinfo->err back to JpegError.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg's error_exit must not return, so it jumps back to the setjmp in encodeJpeg.
void onJpegError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

// PNG and JPEG go through the row decoder at the fitted size, so a huge
// still never exists whole; a square is cut from the covering size.
StillSizeFor stillSize(int maxSide, Fit fit) {
  return [maxSide, fit](int w, int h) -> std::pair<int, int> {
    if (maxSide <= 0) return {w, h};
    double scale = fit == Fit::Square ? static_cast<double>(maxSide) / std::min(w, h)
                                      : std::min(1.0, static_cast<double>(maxSide) / std::max(w, h));
    return {std::max(1, static_cast<int>(std::lround(w * scale))),
            std::max(1, static_cast<int>(std::lround(h * scale)))};
  };
}

// Nullopt sends the caller on to FFmpeg, both when the still decoder failed and when a square
// would need enlarging. For example, a 200x150 still with Square 300 has its shorter side below
// 300 and goes to fitFrame. An Inside result is already at its fitted size and is used as it is.
std::optional<Picture> fromStill(std::optional<Still> still, int maxSide, Fit fit) {
  if (!still) return std::nullopt;
  Picture p;
  // A square larger than the picture is drawn by the general scaler.
  if (fit == Fit::Square && maxSide > 0 && std::min(still->width, still->height) < maxSide) return std::nullopt;
  if (fit == Fit::Square && maxSide > 0) {
    // Centre crop: a 400x300 still gives side 300 with x0 50 and y0 0.
    int side = std::min({still->width, still->height, maxSide});
    int x0 = (still->width - side) / 2, y0 = (still->height - side) / 2;
    p.width = p.height = side;
    p.rgb.resize(static_cast<size_t>(side) * side * 3);
    for (int y = 0; y < side; ++y)
      std::memcpy(p.rgb.data() + static_cast<size_t>(y) * side * 3,
                  still->pixels.data() + (static_cast<size_t>(y0 + y) * still->width + x0) * 3,
                  static_cast<size_t>(side) * 3);
    return p;
  }
  p.width = still->width;
  p.height = still->height;
  p.rgb = std::move(still->pixels);
  return p;
}

}  // namespace

std::optional<Picture> decodePicture(const std::filesystem::path& file, int maxSide, Fit fit) {
  // Three channels are asked for, matching Picture's packed RGB. Files that are not PNG or JPEG
  // return nullopt there and fall through to FFmpeg.
  if (auto p = fromStill(decodeStillFile(file, 3, stillSize(maxSide, fit)), maxSide, fit)) return p;
  detail::FFmpegInput input(file);
  return decode(input, maxSide, fit);
}

std::optional<Picture> decodePicture(const std::vector<std::uint8_t>& bytes, int maxSide, Fit fit) {
  // A view over the caller's bytes is enough for the still decoder, which reads from memory.
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto p = fromStill(decodeStill(view, 3, stillSize(maxSide, fit)), maxSide, fit)) return p;
  detail::FFmpegInput input(bytes);
  return decode(input, maxSide, fit);
}


// Refuses an empty picture or a too-short buffer. Quality is clamped to 1..100, and rows are
// handed to libjpeg one at a time straight from the picture's buffer.
std::vector<std::uint8_t> encodeJpeg(const Picture& picture, int quality) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgb.size() < static_cast<size_t>(picture.width) * picture.height * 3) {
    return {};
  }
  jpeg_compress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onJpegError;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // Any libjpeg error below jumps back here. out is freed because jpeg_mem_dest may already have
  // allocated it.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(picture.width);
  cinfo.image_height = static_cast<JDIMENSION>(picture.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    auto* row = const_cast<JSAMPLE*>(picture.rgb.data() +
                                     static_cast<size_t>(cinfo.next_scanline) * picture.width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The library's buffer is malloc-allocated, so it is copied into the vector and then freed with
  // free.
  std::vector<std::uint8_t> bytes(out, out + outSize);
  std::free(out);
  return bytes;
}

}  // namespace platform::media
