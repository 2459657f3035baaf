#include "Castora/Mirror/Decoder/ZVFFMPEGDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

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

bool isPlanar420(int format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

void releaseLentBlock(void* ticket, std::uint8_t*) {
  delete static_cast<std::shared_ptr<void>*>(ticket);
}
}  // namespace

namespace {

// Reads the bits of a unit's payload with the emulation-prevention bytes left out.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, int length) : data_(data), length_(length) {}
  bool ok() const { return ok_; }
  unsigned bit() {
    if (bitPos_ == 0) {
      if (pos_ >= length_) {
        ok_ = false;
        return 0;
      }
      // 00 00 03: the 03 only keeps a start code out of the payload.
      if (pos_ >= 2 && data_[pos_] == 3 && data_[pos_ - 1] == 0 && data_[pos_ - 2] == 0 && !skipped_) {
        skipped_ = true;
        ++pos_;
        return bit();
      }
      skipped_ = false;
    }
    unsigned b = (data_[pos_] >> (7 - bitPos_)) & 1u;
    if (++bitPos_ == 8) {
      bitPos_ = 0;
      ++pos_;
    }
    return b;
  }
  unsigned bits(int n) {
    unsigned v = 0;
    while (n-- > 0) v = (v << 1) | bit();
    return v;
  }
  // Exp-Golomb, unsigned and signed.
  std::uint32_t ue() {
    int zeros = 0;
    while (ok_ && bit() == 0) {
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
  }
  std::int32_t se() {
    std::uint32_t k = ue();
    return (k & 1) ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
  }

 private:
  const std::uint8_t* data_;
  int length_;
  int pos_ = 0;
  int bitPos_ = 0;
  bool skipped_ = false;
  bool ok_ = true;
};

// The picture size a sequence parameter set announces, in pixels before
// cropping; none when the unit is no such set or cannot be read.
std::optional<std::pair<long, long>> announcedPictureSize(const std::uint8_t* data, int length) {
  // Past the start code, if the unit has one.
  int at = 0;
  while (at < length && at < 4 && data[at] == 0) ++at;
  if (at >= 2 && at < length && data[at] == 1) ++at;
  else at = 0;
  if (at >= length || (data[at] & 0x1f) != 7) return std::nullopt;
  BitReader r(data + at + 1, length - at - 1);
  const unsigned profile = r.bits(8);
  r.bits(16);  // constraint flags, level
  r.ue();      // set id
  static const unsigned kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles)) {
    const std::uint32_t chroma = r.ue();
    if (chroma == 3) r.bit();  // separate colour planes
    r.ue();                    // luma bit depth
    r.ue();                    // chroma bit depth
    r.bit();                   // transform bypass
    if (r.bit()) {             // scaling matrices
      for (int i = 0; i < (chroma == 3 ? 12 : 8) && r.ok(); ++i) {
        if (!r.bit()) continue;
        int last = 8, next = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64) && r.ok(); ++j) {
          if (next != 0) next = (last + r.se() + 256) % 256;
          last = next == 0 ? last : next;
        }
      }
    }
  }
  r.ue();  // frame number bits
  const std::uint32_t pocType = r.ue();
  if (pocType == 0) {
    r.ue();
  } else if (pocType == 1) {
    r.bit();
    r.se();
    r.se();
    const std::uint32_t cycle = r.ue();
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle && r.ok(); ++i) r.se();
  }
  r.ue();   // reference frames
  r.bit();  // gaps allowed
  const long widthMbs = static_cast<long>(r.ue()) + 1;
  const long heightUnits = static_cast<long>(r.ue()) + 1;
  const long frameMbsOnly = r.bit();
  if (!r.ok()) return std::nullopt;
  return std::make_pair(widthMbs * 16, heightUnits * 16 * (2 - frameMbsOnly));
}

}  // namespace

struct ZVFFMPEGDecoder::State {
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context;
  std::unique_ptr<AVFrame, FrameDeleter> picture;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  MirrorVideoFrameYUV output;
  int rejectedFormat = AV_PIX_FMT_NONE;
  std::pair<long, long> refusedSize;
  std::shared_ptr<MirrorPictureMemory> memory;
};

namespace {

// Where a picture's planes lie in one block of lent memory, laid out as
// FFmpeg's own buffer pool would: the codec's padded size, line sizes widened
// to its alignment, every plane aligned and followed by room for the
// decoder's over-reads.
struct PictureLayout {
  int linesize[3] = {};
  std::size_t offset[3] = {};
  std::size_t total = 0;
};

std::optional<PictureLayout> layoutFor(AVCodecContext* c, AVPixelFormat format, int width,
                                       int height) {
  int w = width;
  int h = height;
  int align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(c, &w, &h, align);
  const int alignment = std::max<int>(MirrorPictureMemory::kAlignment, av_cpu_max_align());
  int linesize[4] = {};
  for (int tries = 0;; ++tries) {
    if (tries > 16 || av_image_fill_linesizes(linesize, format, w) < 0) return std::nullopt;
    bool aligned = true;
    for (int i = 0; i < 3; ++i)
      aligned = aligned && linesize[i] % std::max(align[i], alignment) == 0;
    if (aligned) break;
    w += w & ~(w - 1);
  }
  const std::ptrdiff_t strides[4] = {linesize[0], linesize[1], linesize[2], 0};
  std::size_t sizes[4] = {};
  if (av_image_fill_plane_sizes(sizes, format, h, strides) < 0) return std::nullopt;
  PictureLayout layout;
  for (int i = 0; i < 3; ++i) {
    layout.linesize[i] = linesize[i];
    layout.offset[i] = layout.total;
    const std::size_t room = sizes[i] + 16 + alignment - 1;
    layout.total += (room + alignment - 1) / alignment * alignment;
  }
  return layout;
}

bool lendPicture(AVCodecContext* c, AVFrame* f, MirrorPictureMemory& memory) {
  const std::optional<PictureLayout> layout =
      layoutFor(c, static_cast<AVPixelFormat>(f->format), f->width, f->height);
  if (!layout) return false;
  std::optional<MirrorPictureMemory::Block> block = memory.lend(layout->total);
  if (!block) return false;
  auto* ticket = new std::shared_ptr<void>(std::move(block->ticket));
  f->buf[0] = av_buffer_create(block->data, layout->total, releaseLentBlock, ticket, 0);
  if (!f->buf[0]) {
    delete ticket;
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    f->data[i] = block->data + layout->offset[i];
    f->linesize[i] = layout->linesize[i];
  }
  f->extended_data = f->data;
  return true;
}

int getBuffer(AVCodecContext* c, AVFrame* f, int flags) {
  auto* state = static_cast<ZVFFMPEGDecoder::State*>(c->opaque);
  if (state && state->memory && isPlanar420(f->format) && lendPicture(c, f, *state->memory))
    return 0;
  return avcodec_default_get_buffer2(c, f, flags);
}

}  // namespace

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
  // One decoding thread, no frame or slice threads of FFmpeg's own.
  c->thread_count = 1;
  c->thread_type = 0;
  c->opaque = state.get();
  c->get_buffer2 = getBuffer;
  // A second guard for parameters the check in decode() could not read.
  c->max_pixels = kMaxPicturePixels;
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
  if (auto size = announcedPictureSize(data, length)) {
    if (size->first * size->second > kMaxPicturePixels) {
      // Nothing is allocated for it: the decoder never sees these parameters.
      if (*size != state_->refusedSize) {
        ZVMirrorLog("Picture size %ldx%ld is beyond what can be shown (at most %ld pixels), stream parameters dropped",
                    size->first, size->second, kMaxPicturePixels);
        state_->refusedSize = *size;
      }
      return 0;
    }
    state_->refusedSize = {};
  }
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
    if (!isPlanar420(format)) {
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
    out.lent = lentPlanes(picture);
    if (out.lent) {
      // The packed planes are made only when a reader asks for them.
      out.width = w;
      out.height = h;
    } else {
      if (w != out.width || h != out.height || !out.planesMatchSize()) out.allocate(w, h);
      const unsigned cw = MirrorVideoFrameYUV::chromaWidth(w);
      const unsigned ch = MirrorVideoFrameYUV::chromaHeight(h);
      MirrorVideoFrameYUV::copyRows(out.luma.data(), picture->data[0], picture->linesize[0], w, h);
      MirrorVideoFrameYUV::copyRows(out.chromaB.data(), picture->data[1], picture->linesize[1], cw,
                                    ch);
      MirrorVideoFrameYUV::copyRows(out.chromaR.data(), picture->data[2], picture->linesize[2], cw,
                                    ch);
    }
    av_frame_unref(picture);
    ++delivered;
    if (onFrame) onFrame(out);
  }
  return delivered;
}

std::shared_ptr<const MirrorLentPlanes> ZVFFMPEGDecoder::lentPlanes(const AVFrame* picture) {
  if (!state_->memory) return nullptr;
  std::optional<MirrorPictureMemory::Placement> where[3];
  for (int i = 0; i < 3; ++i) {
    where[i] = state_->memory->find(picture->data[i]);
    if (!where[i] || where[i]->block != where[0]->block) return nullptr;
  }
  AVFrame* kept = av_frame_clone(picture);
  if (!kept) return nullptr;
  auto planes = std::make_shared<MirrorLentPlanes>();
  planes->hold = std::shared_ptr<const void>(kept, [](const void* f) {
    auto* frame = static_cast<AVFrame*>(const_cast<void*>(f));
    av_frame_free(&frame);
  });
  planes->block = where[0]->block;
  planes->buffer = where[0]->name;
  for (int i = 0; i < 3; ++i) {
    planes->data[i] = kept->data[i];
    planes->offset[i] = where[i]->offset;
    planes->linesize[i] = kept->linesize[i];
  }
  return planes;
}

void ZVFFMPEGDecoder::setPictureMemory(std::shared_ptr<MirrorPictureMemory> memory) {
  if (!state_) return;
  state_->memory = std::move(memory);
  if (!state_->memory) return;
  // Blocks for the size the decoder is opened for are made now rather than
  // while the first pictures are decoded.
  AVCodecContext* c = state_->context.get();
  if (auto layout = layoutFor(c, AV_PIX_FMT_YUV420P, c->width, c->height))
    state_->memory->prepare(layout->total, kPreparedBlocks);
}

int ZVFFMPEGDecoder::destroyDecoder() {
  ZVMirrorLog("h264Decoder_Deinit called!");
  state_.reset();
  ZVMirrorLog("h264Decoder_Deinit called out!");
  return 0;
}
