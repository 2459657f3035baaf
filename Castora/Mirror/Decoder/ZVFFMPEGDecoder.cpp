#include "Castora/Mirror/Decoder/ZVFFMPEGDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

#include "Castora/Mirror/MirrorLog.h"

static_assert(ZVFFMPEGDecoder::kInputPadding == AV_INPUT_BUFFER_PADDING_SIZE,
              "unit padding must match FFmpeg's input padding");

namespace {
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

void copyPlane(std::uint8_t* dst, const std::uint8_t* src, int linesize, unsigned width,
               unsigned rows) {
  if (linesize == static_cast<int>(width)) {
    std::memcpy(dst, src, std::size_t(width) * rows);
    return;
  }
  for (unsigned i = 0; i < rows; ++i)
    std::memcpy(dst + std::size_t(i) * width, src + std::ptrdiff_t(i) * linesize, width);
}
}  // namespace

struct ZVFFMPEGDecoder::State {
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context;
  std::unique_ptr<AVFrame, FrameDeleter> picture;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  MirrorVideoFrameYUV output;
  int rejectedFormat = AV_PIX_FMT_NONE;
};

ZVFFMPEGDecoder::ZVFFMPEGDecoder() = default;

ZVFFMPEGDecoder::~ZVFFMPEGDecoder() {
  if (state_) destroyDecoder();
}

bool ZVFFMPEGDecoder::isOpen() const { return state_ != nullptr; }

int ZVFFMPEGDecoder::initDecoder(int width, int height) {
  ZVMirrorLog("init called width %d height %d", width, height);
  if (state_) destroyDecoder();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) {
    ZVMirrorLog("Unsupported codec");
    return -1;
  }
  auto state = std::make_unique<State>();
  state->context.reset(avcodec_alloc_context3(codec));
  state->packet.reset(av_packet_alloc());
  state->picture.reset(av_frame_alloc());
  if (!state->context || !state->packet || !state->picture) {
    ZVMirrorLog("Unable to open codec");
    return -1;
  }
  AVCodecContext* c = state->context.get();
  c->codec_type = AVMEDIA_TYPE_VIDEO;
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // Units are single NAL units, not whole pictures: a picture is finished only
  // when its last slice has arrived.
  c->flags2 |= AV_CODEC_FLAG2_CHUNKS;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    ZVMirrorLog("Unable to open codec");
    return -1;
  }
  state->output.allocate(static_cast<unsigned>(c->width), static_cast<unsigned>(c->height));
  state_ = std::move(state);
  ZVMirrorLog("end init");
  return 0;
}

int ZVFFMPEGDecoder::decode(const std::uint8_t* data, int length, const FrameHandler& onFrame) {
  if (!state_ || !data || length <= 0) return 0;
  AVPacket* packet = state_->packet.get();
  // The packet only points at the caller's unit buffer; FFmpeg copies what it keeps.
  packet->data = const_cast<std::uint8_t*>(data);
  packet->size = length;
  int sent = avcodec_send_packet(state_->context.get(), packet);
  packet->data = nullptr;
  packet->size = 0;
  // A damaged unit gives an error here; the pictures it did complete still come out below.
  (void)sent;

  int delivered = 0;
  AVFrame* picture = state_->picture.get();
  while (avcodec_receive_frame(state_->context.get(), picture) == 0) {
    const int format = picture->format;
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) {
      if (format != state_->rejectedFormat) {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
        ZVMirrorLog("Unsupported pixel format %s, picture dropped", name ? name : "unknown");
        state_->rejectedFormat = format;
      }
      av_frame_unref(picture);
      continue;
    }
    state_->rejectedFormat = AV_PIX_FMT_NONE;
    MirrorVideoFrameYUV& out = state_->output;
    const unsigned w = static_cast<unsigned>(picture->width);
    const unsigned h = static_cast<unsigned>(picture->height);
    if (w != out.width || h != out.height) out.allocate(w, h);
    const unsigned cw = MirrorVideoFrameYUV::chromaWidth(w);
    const unsigned ch = MirrorVideoFrameYUV::chromaHeight(h);
    copyPlane(out.luma.data(), picture->data[0], picture->linesize[0], w, h);
    copyPlane(out.chromaB.data(), picture->data[1], picture->linesize[1], cw, ch);
    copyPlane(out.chromaR.data(), picture->data[2], picture->linesize[2], cw, ch);
    av_frame_unref(picture);
    ++delivered;
    if (onFrame) onFrame(out);
  }
  return delivered;
}

int ZVFFMPEGDecoder::destroyDecoder() {
  ZVMirrorLog("h264Decoder_Deinit called!");
  state_.reset();
  ZVMirrorLog("h264Decoder_Deinit called out!");
  return 0;
}
