#pragma once

// Owns the decode thread and the unit buffer. On its thread the loop asks the
// supplier for one NAL unit at a time, decodes it and hands every picture back
// to the supplier. Open, start, stop and destroy run on the owner's thread.
//
// The supplier owns this object and outlives the loop: it stops the decoder
// (after shutting its chunk queue down, so a loop waiting for data wakes)
// before it goes away.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "Castora/Mirror/Decoder/ZVDecoderProtocol.h"
#include "Castora/Mirror/Decoder/ZVFFMPEGDecoder.h"

class ZVVideoDecoder {
 public:
  static constexpr int kUnitBufferSize = 819200;
  // Behind every unit: up to 4 zero bytes of rounding plus FFmpeg's padding.
  static constexpr int kUnitTailRoom = 4 + ZVFFMPEGDecoder::kInputPadding;
  static constexpr int kMaxUnitSize = kUnitBufferSize - kUnitTailRoom;
  // The size the decoder is opened for; pictures of other sizes are followed.
  static constexpr int kInitialWidth = 960;
  static constexpr int kInitialHeight = 640;

  ZVVideoDecoder();
  ~ZVVideoDecoder();
  ZVVideoDecoder(const ZVVideoDecoder&) = delete;
  ZVVideoDecoder& operator=(const ZVVideoDecoder&) = delete;

  // Opens FFmpeg and keeps the supplier: this object, or null when FFmpeg
  // could not be opened. Answers this object at once when already open.
  ZVVideoDecoder* initDecoderWithDelegate(ZVDecoderProtocol* delegate);
  // Memory to decode pictures into (see ZVFFMPEGDecoder), after
  // initDecoderWithDelegate and before startDecoder.
  void setPictureMemory(std::shared_ptr<MirrorPictureMemory> memory);
  // Starts the decode loop on a thread of its own: 0.
  int startDecoder();
  // Asks the loop to end and waits for it: 0. A loop that has not begun yet never runs.
  int stopDecoder();
  // Closes FFmpeg and drops the supplier (after stopDecoder): 0.
  int destroyDecoder();

  bool isInit() const;
  bool isStart() const { return isStart_.load(); }

  // The length a unit of `size` bytes is decoded with: rounded up to the next
  // multiple of four above it, so 1 to 4 zero bytes follow the unit.
  static int paddedLength(int size) { return size - (size % 4) + 4; }

 private:
  void mediaDecodeThread();

  mutable std::recursive_mutex lock_;
  bool isInit_ = false;
  std::atomic<bool> isStart_{false};
  std::atomic<bool> stopRequested_{false};
  ZVDecoderProtocol* delegate_ = nullptr;
  std::thread mediaDecodeOperation_;
  ZVFFMPEGDecoder ffmpeg_;
  std::array<std::uint8_t, kUnitBufferSize> buf_{};
};
