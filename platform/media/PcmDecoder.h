#pragma once

// A song decoded on demand to interleaved 16-bit little-endian stereo PCM at
// 11025 samples per second (4 bytes per frame), one block at a time, from any
// frame of the output.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace platform::media {

class PcmDecoder {
 public:
  static constexpr int kRate = 11025;
  static constexpr int kChannels = 2;
  static constexpr int kFrameBytes = 4;

  // Null when the file has no audio stream that can be decoded.
  static std::unique_ptr<PcmDecoder> open(const std::filesystem::path& file);
  ~PcmDecoder();
  PcmDecoder(const PcmDecoder&) = delete;
  PcmDecoder& operator=(const PcmDecoder&) = delete;

  // The track's duration as a value at a time scale (value / scale seconds).
  std::int64_t durationValue() const { return durationValue_; }
  std::int64_t durationScale() const { return durationScale_; }

  // Restarts decoding so that the next block begins with output frame `frame`
  // (frame / 11025 seconds into the track); negative counts as 0.
  bool start(std::int64_t frame);
  // The next decoded bytes (whole frames); empty at the end or on error.
  std::vector<std::uint8_t> nextBlock();

 private:
  PcmDecoder() = default;
  struct State;
  std::unique_ptr<State> s_;
  std::int64_t durationValue_ = 0;
  std::int64_t durationScale_ = 1;
};

}  // namespace platform::media
