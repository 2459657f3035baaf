/*
 * Reads a media file's tags, duration and stream kinds through FFmpeg, and extracts embedded cover
 * art. Both entry points open the file through FFmpegInput. A helper looks up each tag in the
 * container's metadata first, then in each stream's.
 */
#include "platform/media/MediaProbe.h"

#include "platform/media/FFmpegInput.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace platform::media {

namespace {
// Answers the first match, container before streams in stream order; an empty string when no
// dictionary has the key.
std::string tag(AVFormatContext* ctx, const char* key) {
  if (const AVDictionaryEntry* e = av_dict_get(ctx->metadata, key, nullptr, 0)) return e->value;
  // Some containers (Ogg) keep tags on the stream.
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    if (const AVDictionaryEntry* e = av_dict_get(ctx->streams[i]->metadata, key, nullptr, 0)) {
      return e->value;
    }
  }
  return {};
}
}  // namespace

std::optional<ProbeResult> probeMedia(const std::filesystem::path& file) {
  detail::FFmpegInput input(file);
  if (!input) return std::nullopt;
  AVFormatContext* ctx = input.get();
  // Stream info only when the header leaves the duration open (raw streams).
  if (ctx->duration == AV_NOPTS_VALUE || ctx->nb_streams == 0) {
    // If stream info cannot be read, the whole probe fails rather than answering partial tags.
    if (avformat_find_stream_info(ctx, nullptr) < 0) return std::nullopt;
  }
  ProbeResult r;
  r.title = tag(ctx, "title");
  r.artist = tag(ctx, "artist");
  if (r.artist.empty()) r.artist = tag(ctx, "album_artist");
  r.album = tag(ctx, "album");
  r.date = tag(ctx, "date");
  if (r.date.empty()) r.date = tag(ctx, "year");
  // Duration is in AV_TIME_BASE units (microseconds), so 3,500,000 gives 3.5 seconds; an unknown
  // or zero value leaves r.duration untouched.
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
    r.duration = static_cast<double>(ctx->duration) / AV_TIME_BASE;
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* s = ctx->streams[i];
    // Attached pictures are tested first, so cover art counts as artwork rather than as video.
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      r.hasArtwork = true;
    } else if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      r.hasAudio = true;
    } else if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      r.hasVideo = true;
    }
  }
  return r;
}

std::vector<std::uint8_t> readArtwork(const std::filesystem::path& file) {
  detail::FFmpegInput input(file);
  if (!input) return {};
  AVFormatContext* ctx = input.get();
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* s = ctx->streams[i];
    if ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) && s->attached_pic.size > 0) {
      // Copies the bytes out, because the packet belongs to the context that closes when input
      // goes out of scope.
      return {s->attached_pic.data, s->attached_pic.data + s->attached_pic.size};
    }
  }
  return {};
}

}  // namespace platform::media
