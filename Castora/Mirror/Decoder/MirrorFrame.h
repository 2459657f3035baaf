#pragma once

// Frames of the mirror stream. Only planar YUV 4:2:0 pictures are produced;
// the audio and RGB kinds are plain data holders.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

enum MirrorFrameType { kMirrorFrameTypeAudio = 0, kMirrorFrameTypeVideo = 1 };
enum MirrorFrameFormat { kMirrorFrameFormatRGB = 0, kMirrorFrameFormatYUV = 1 };

class MirrorFrame {
 public:
  virtual ~MirrorFrame() = default;
  virtual int type() const = 0;
  float position = 0;
  float duration = 0;
};

class MirrorAudioFrame : public MirrorFrame {
 public:
  int type() const override { return kMirrorFrameTypeAudio; }
  std::vector<std::uint8_t> samples;
};

class MirrorVideoFrame : public MirrorFrame {
 public:
  int type() const override { return kMirrorFrameTypeVideo; }
  virtual int format() const = 0;
  unsigned width = 0;
  unsigned height = 0;
};

class MirrorVideoFrameRGB : public MirrorVideoFrame {
 public:
  int format() const override { return kMirrorFrameFormatRGB; }
  unsigned linesize = 0;
  std::vector<std::uint8_t> rgb;  // width x height x 3, `linesize` bytes a row
};

// A picture left in memory the decoder was lent (see MirrorPictureMemory.h),
// read in place: rows are `linesize` bytes apart and may carry padding.
struct MirrorLentPlanes {
  // Keeps the picture, and so its memory, from going back to the lender.
  std::shared_ptr<const void> hold;
  std::uint64_t block = 0;    // the block, never the same for two
  std::uintptr_t buffer = 0;  // the lender's name for its memory (a GL buffer)
  const std::uint8_t* data[3] = {};
  std::size_t offset[3] = {};  // of each plane within the lender's block
  int linesize[3] = {};
};

// Planes with no gaps between rows. Chroma planes are (width + 1) / 2 by
// (height + 1) / 2, so odd sizes keep their last column and row.
class MirrorVideoFrameYUV : public MirrorVideoFrame {
 public:
  int format() const override { return kMirrorFrameFormatYUV; }
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> chromaB;
  std::vector<std::uint8_t> chromaR;
  // Set when the picture was decoded into lent memory: it is then there, and
  // the packed planes above hold an older picture, or none, until
  // packLentPlanes().
  std::shared_ptr<const MirrorLentPlanes> lent;

  static unsigned chromaWidth(unsigned w) { return (w + 1) / 2; }
  static unsigned chromaHeight(unsigned h) { return (h + 1) / 2; }
  static std::size_t lumaLength(unsigned w, unsigned h) { return std::size_t(w) * h; }
  static std::size_t chromaLength(unsigned w, unsigned h) {
    return std::size_t(chromaWidth(w)) * chromaHeight(h);
  }

  // Gives the frame a size and zero-filled planes of that size.
  void allocate(unsigned w, unsigned h) {
    width = w;
    height = h;
    luma.assign(lumaLength(w, h), 0);
    chromaB.assign(chromaLength(w, h), 0);
    chromaR.assign(chromaLength(w, h), 0);
  }
  // Copies a lent picture into the packed planes, for readers that want those.
  void packLentPlanes() {
    if (!lent) return;
    if (!planesMatchSize()) allocate(width, height);
    const unsigned cw = chromaWidth(width), ch = chromaHeight(height);
    copyRows(luma.data(), lent->data[0], lent->linesize[0], width, height);
    copyRows(chromaB.data(), lent->data[1], lent->linesize[1], cw, ch);
    copyRows(chromaR.data(), lent->data[2], lent->linesize[2], cw, ch);
  }
  // Copies `rows` rows of `width` bytes, `linesize` apart, into packed rows.
  static void copyRows(std::uint8_t* dst, const std::uint8_t* src, int linesize, unsigned width,
                       unsigned rows) {
    if (linesize == static_cast<int>(width)) {
      std::memcpy(dst, src, std::size_t(width) * rows);
      return;
    }
    for (unsigned i = 0; i < rows; ++i)
      std::memcpy(dst + std::size_t(i) * width, src + std::ptrdiff_t(i) * linesize, width);
  }
  bool planesMatchSize() const {
    return luma.size() == lumaLength(width, height) &&
           chromaB.size() == chromaLength(width, height) &&
           chromaR.size() == chromaLength(width, height);
  }
};
