#pragma once

// Frames of the mirror stream. Only planar YUV 4:2:0 pictures are produced;
// the audio and RGB kinds are plain data holders.

#include <cstddef>
#include <cstdint>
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

// Planes with no gaps between rows. Chroma planes are (width + 1) / 2 by
// (height + 1) / 2, so odd sizes keep their last column and row.
class MirrorVideoFrameYUV : public MirrorVideoFrame {
 public:
  int format() const override { return kMirrorFrameFormatYUV; }
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> chromaB;
  std::vector<std::uint8_t> chromaR;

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
  bool planesMatchSize() const {
    return luma.size() == lumaLength(width, height) &&
           chromaB.size() == chromaLength(width, height) &&
           chromaR.size() == chromaLength(width, height);
  }
};
