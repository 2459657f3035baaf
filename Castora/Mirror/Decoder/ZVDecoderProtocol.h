#pragma once

// The decode loop's supplier: it hands out NAL units and takes decoded frames.
// Both calls run on the decode thread.

#include <cstdint>

class MirrorVideoFrameYUV;

class ZVDecoderProtocol {
 public:
  virtual ~ZVDecoderProtocol() = default;
  // Places one NAL unit at the start of `buf` (a unit buffer of
  // ZVVideoDecoder::kUnitBufferSize bytes) and stores its length in `size`;
  // may block until data arrives. 0, or -1 when no unit can be had.
  virtual int readMeiaData(std::uint8_t* buf, int* size) = 0;
  // Takes one decoded frame; it is only valid during the call.
  virtual int outPutFrame(MirrorVideoFrameYUV& frame) = 0;
  // Takes one chunk and discards it; the decode loop does not use it.
  virtual void readMeiaData() {}
};
