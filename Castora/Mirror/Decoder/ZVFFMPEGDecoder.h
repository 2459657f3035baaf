#pragma once

// A thin layer over FFmpeg's H.264 decoder. Each run of the stream client has
// its own instance; the FFmpeg state lives from initDecoder() to
// destroyDecoder() and is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Castora/Mirror/Decoder/MirrorFrame.h"
#include "Castora/Mirror/Decoder/MirrorPictureMemory.h"

struct AVFrame;

class ZVFFMPEGDecoder {
 public:
  // Zero bytes the decoder may read past the end of a unit (FFmpeg's input padding).
  static constexpr int kInputPadding = 64;
  // Blocks of picture memory made ahead: the picture being decoded, its
  // reference and the two the view may still be drawing.
  static constexpr std::size_t kPreparedBlocks = 4;
  // The largest picture taken from a box: a 4K screen. Stream parameters
  // that announce more are dropped before the decoder allocates for them.
  static constexpr long kMaxPicturePixels = 4096L * 2160L;

  using FrameHandler = std::function<void(MirrorVideoFrameYUV&)>;

  ZVFFMPEGDecoder();
  ~ZVFFMPEGDecoder();
  ZVFFMPEGDecoder(const ZVFFMPEGDecoder&) = delete;
  ZVFFMPEGDecoder& operator=(const ZVFFMPEGDecoder&) = delete;

  // Opens the decoder for pictures of about this size: 0, or -1 on failure.
  int initDecoder(int width, int height);
  bool isOpen() const;

  // Decodes one unit; `data` must be followed by kInputPadding readable zero
  // bytes. Every picture the unit completes is put into the shared output
  // frame and passed to `onFrame` before the next one overwrites it: copied
  // into its planes, or, when it was decoded into lent memory, left there and
  // named by the frame's `lent`. Answers the number of pictures handed on.
  int decode(const std::uint8_t* data, int length, const FrameHandler& onFrame);

  // Decodes into memory from `memory` while it has blocks to lend (after
  // initDecoder, before decoding starts). Pictures it cannot place there are
  // decoded and copied as before.
  void setPictureMemory(std::shared_ptr<MirrorPictureMemory> memory);

  // Closes the decoder and drops the output frame: 0.
  int destroyDecoder();

  struct State;

 private:
  std::shared_ptr<const MirrorLentPlanes> lentPlanes(const AVFrame* picture);

  std::unique_ptr<State> state_;
};
