#pragma once

// An opened FFmpeg input, from a file or from bytes in memory; closed with the
// object. Internal to the media libraries.

#include <cstdint>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace platform::media::detail {

class FFmpegInput {
 public:
  explicit FFmpegInput(const std::filesystem::path& file);
  explicit FFmpegInput(const std::vector<std::uint8_t>& bytes);
  ~FFmpegInput();
  FFmpegInput(const FFmpegInput&) = delete;
  FFmpegInput& operator=(const FFmpegInput&) = delete;

  AVFormatContext* get() const { return ctx_; }
  explicit operator bool() const { return ctx_ != nullptr; }

 private:
  static int readMemory(void* opaque, std::uint8_t* buf, int size);
  static std::int64_t seekMemory(void* opaque, std::int64_t offset, int whence);

  AVFormatContext* ctx_ = nullptr;
  AVIOContext* io_ = nullptr;
  const std::vector<std::uint8_t>* bytes_ = nullptr;
  std::int64_t pos_ = 0;
};

// FFmpeg's own log stays quiet: files the library meets are often not media.
void quietFFmpeg();

}  // namespace platform::media::detail
