/*
 * Opens FFmpeg inputs either by path or from a byte vector held in memory. For memory input, an
 * AVIOContext with a 32768-byte buffer calls readMemory and seekMemory, which serve the vector
 * through a shared cursor, pos_. The vector is only pointed to, so it must outlive the object. A
 * failed open leaves ctx_ null, which is what operator bool reports.
 */
#include "platform/media/FFmpegInput.h"

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace platform::media::detail {

void quietFFmpeg() {
  // call_once sets the log level a single time even when several threads open inputs at once.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

FFmpegInput::FFmpegInput(const std::filesystem::path& file) {
  quietFFmpeg();
  if (avformat_open_input(&ctx_, file.c_str(), nullptr, nullptr) != 0) ctx_ = nullptr;
}

FFmpegInput::FFmpegInput(const std::vector<std::uint8_t>& bytes) : bytes_(&bytes) {
  quietFFmpeg();
  // With empty bytes no context is made at all, so the object stays false.
  if (bytes.empty()) return;
  constexpr int kBuffer = 32768;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (buffer == nullptr) return;
  // A write flag of 0 makes the context read-only; `this` is the opaque pointer both callbacks
  // cast back.
  io_ = avio_alloc_context(buffer, kBuffer, 0, this, &FFmpegInput::readMemory, nullptr,
                           &FFmpegInput::seekMemory);
  if (io_ == nullptr) {
    av_free(buffer);
    return;
  }
  ctx_ = avformat_alloc_context();
  if (ctx_ == nullptr) return;
  ctx_->pb = io_;
  ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure avformat_open_input frees the context itself.
  if (avformat_open_input(&ctx_, nullptr, nullptr, nullptr) != 0) ctx_ = nullptr;
}

FFmpegInput::~FFmpegInput() {
  if (ctx_ != nullptr) avformat_close_input(&ctx_);
  if (io_ != nullptr) {
    // The buffer is freed through io_->buffer rather than the original pointer, since FFmpeg may
    // replace it while reading.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

int FFmpegInput::readMemory(void* opaque, std::uint8_t* buf, int size) {
  auto* self = static_cast<FFmpegInput*>(opaque);
  auto total = static_cast<std::int64_t>(self->bytes_->size());
  if (self->pos_ >= total) return AVERROR_EOF;
  // Copies at most what is left: with 40000 bytes, the reads give 32768, then 7232, then
  // AVERROR_EOF.
  auto n = static_cast<int>(std::min<std::int64_t>(size, total - self->pos_));
  std::memcpy(buf, self->bytes_->data() + self->pos_, static_cast<size_t>(n));
  self->pos_ += n;
  return n;
}

std::int64_t FFmpegInput::seekMemory(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<FFmpegInput*>(opaque);
  auto total = static_cast<std::int64_t>(self->bytes_->size());
  // AVSEEK_SIZE asks only for the total length and leaves pos_ alone.
  if (whence == AVSEEK_SIZE) return total;
  std::int64_t base = 0;
  // AVSEEK_FORCE is masked off so that a forced seek is handled like a plain one.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = self->pos_; break;
    case SEEK_END: base = total; break;
    default: return -1;
  }
  std::int64_t target = base + offset;
  // A target outside 0..size answers -1 and keeps pos_; SEEK_END with offset -10 on 100 bytes
  // moves to 90.
  if (target < 0 || target > total) return -1;
  self->pos_ = target;
  return target;
}

}  // namespace platform::media::detail
