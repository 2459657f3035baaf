#pragma once

// A thin layer over FFmpeg's H.264 decoder. Each run of the stream client has
// its own instance; the FFmpeg state lives from initDecoder() to
// destroyDecoder() and is used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>

#include "Castora/Mirror/Decoder/MirrorFrame.h"

class ZVFFMPEGDecoder {
 public:
  // Zero bytes the decoder may read past the end of a unit (FFmpeg's input padding).
  static constexpr int kInputPadding = 64;

  using FrameHandler = std::function<void(MirrorVideoFrameYUV&)>;

  ZVFFMPEGDecoder();
  ~ZVFFMPEGDecoder();
  ZVFFMPEGDecoder(const ZVFFMPEGDecoder&) = delete;
  ZVFFMPEGDecoder& operator=(const ZVFFMPEGDecoder&) = delete;

  // Opens the decoder for pictures of about this size: 0, or -1 on failure.
  int initDecoder(int width, int height);
  bool isOpen() const;

  // Decodes one unit; `data` must be followed by kInputPadding readable zero
  // bytes. Every picture the unit completes is copied into the shared output
  // frame and passed to `onFrame` before the next one overwrites it. Answers
  // the number of pictures handed on.
  int decode(const std::uint8_t* data, int length, const FrameHandler& onFrame);

  // Closes the decoder and drops the output frame: 0.
  int destroyDecoder();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
