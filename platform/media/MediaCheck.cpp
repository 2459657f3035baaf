#include "platform/media/MediaCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/media/FFmpegInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace platform::media {

namespace {

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct InputClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Picture formats as FFmpeg names its demuxers of single pictures.
bool isPictureFormat(std::string_view name) {
  auto endsWith = [&](std::string_view s) { return name.size() >= s.size() && name.substr(name.size() - s.size()) == s; };
  return endsWith("_pipe") || name == "image2" || name == "gif";
}

// What the first bytes of the file read as; null when nothing does.
const AVInputFormat* probeHead(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::vector<unsigned char> head(4096 + AVPROBE_PADDING_SIZE, 0);
  in.read(reinterpret_cast<char*>(head.data()), 4096);
  std::streamsize n = in.gcount();
  if (n <= 0) return nullptr;
  AVProbeData pd{};
  pd.filename = "";  // the content alone, not the name, says what it is
  pd.buf = head.data();
  pd.buf_size = static_cast<int>(n);
  int score = 0;
  const AVInputFormat* f = av_probe_input_format3(&pd, 1, &score);
  if (f && std::strcmp(f->name, "tty") == 0) return nullptr;  // plain text reads as a terminal capture
  return score >= AVPROBE_SCORE_EXTENSION / 2 ? f : nullptr;
}

// Where the packets read so far end, against the length the container
// declares: a file cut at a packet boundary (or whose cut last packet the
// demuxer drops) reads to a clean end short of it.
class PacketEnds {
 public:
  explicit PacketEnds(AVFormatContext* ctx) : ctx_(ctx) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      AVRational rate = ctx->streams[i]->avg_frame_rate;
      if (rate.num > 0 && rate.den > 0) longest_ = std::max(longest_, av_rescale(AV_TIME_BASE, rate.den, rate.num));
    }
  }
  void add(const AVPacket& p) {
    std::int64_t at = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
    if (at == AV_NOPTS_VALUE || p.stream_index < 0 || static_cast<unsigned>(p.stream_index) >= ctx_->nb_streams) return;
    AVRational tb = ctx_->streams[p.stream_index]->time_base;
    std::int64_t length = p.duration > 0 ? av_rescale_q(p.duration, tb, AV_TIME_BASE_Q) : 0;
    std::int64_t end = av_rescale_q(at, tb, AV_TIME_BASE_Q) + length;
    last_ = seen_ ? std::max(last_, end) : end;
    seen_ = true;
    longest_ = std::max(longest_, length);
  }
  // False when the packets stop short of the declared length by more than two
  // frames or a fifth of a second, whichever is longer: timestamps and
  // rounding of a whole file never miss it by that much.
  bool reachDeclaredEnd() const {
    if (!seen_ || ctx_->duration <= 0 || ctx_->duration == AV_NOPTS_VALUE ||
        ctx_->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) {
      return true;  // no length of its own to fall short of
    }
    std::int64_t start = ctx_->start_time != AV_NOPTS_VALUE ? ctx_->start_time : 0;
    std::int64_t tolerance = std::max<std::int64_t>(AV_TIME_BASE / 5, 2 * longest_);
    return last_ + tolerance >= start + ctx_->duration;
  }

 private:
  AVFormatContext* ctx_;
  std::int64_t last_ = 0, longest_ = 0;
  bool seen_ = false;
};

// Reads the best video stream to its end, decoding every picture
// (`decodeAll`, a picture file) or only the first frame (a movie), with every
// damage an error. False on a missing or damaged part.
bool readWhole(AVFormatContext* ctx, bool decodeAll, bool* hasVideo) {
  const AVCodec* codec = nullptr;
  int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  *hasVideo = index >= 0;
  if (index < 0 || codec == nullptr) return false;
  std::unique_ptr<AVCodecContext, CodecFree> dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), ctx->streams[index]->codecpar) < 0) return false;
  dec->thread_count = 1;
  dec->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return false;
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!frame || !packet) return false;
  int decoded = 0;
  bool decoding = true;
  PacketEnds ends(ctx);
  for (;;) {
    int rc = av_read_frame(ctx, packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return false;
    ends.add(*packet);
    bool corrupt = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    bool mine = packet->stream_index == index;
    if (mine && decoding && !corrupt) {
      if (avcodec_send_packet(dec.get(), packet.get()) < 0) corrupt = true;
      while (!corrupt) {
        int r = avcodec_receive_frame(dec.get(), frame.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0 || (frame->decode_error_flags != 0) || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
          corrupt = true;
          break;
        }
        ++decoded;
        av_frame_unref(frame.get());
      }
      if (!decodeAll && decoded > 0) decoding = false;
    }
    av_packet_unref(packet.get());
    if (corrupt) return false;
  }
  if (decoding) {
    if (avcodec_send_packet(dec.get(), nullptr) < 0 && decoded == 0) return false;
    for (;;) {
      int r = avcodec_receive_frame(dec.get(), frame.get());
      if (r == AVERROR_EOF || r == AVERROR(EAGAIN)) break;
      if (r < 0 || frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) return false;
      ++decoded;
      av_frame_unref(frame.get());
    }
  }
  return decoded > 0 && (decodeAll || ends.reachDeclaredEnd());
}

}  // namespace

std::optional<FileState> fileStateOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileState s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::int64_t>(st.st_size);
  s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

MediaCheck checkMediaFile(const std::filesystem::path& file) {
  detail::quietFFmpeg();
  MediaCheck result;
  result.state = fileStateOf(file);
  std::string ext = file.extension().string();
  result.kind = mediaKindOfExtension(ext.empty() ? ext : ext.substr(1));
  std::error_code ec;
  if (result.kind == MediaKind::None || !std::filesystem::is_regular_file(file, ec)) return result;
  const AVInputFormat* probed = probeHead(file);
  if (!probed) return result;
  bool picture = isPictureFormat(probed->name);
  if (picture != (result.kind == MediaKind::Picture)) return result;  // a sound file or a picture under a movie's name
  // Opened as what its content reads as: a name is never taken as a pattern or
  // a protocol.
  AVFormatContext* raw = nullptr;
  std::string url = "file:" + std::filesystem::absolute(file, ec).string();
  if (avformat_open_input(&raw, url.c_str(), probed, nullptr) != 0) raw = nullptr;
  std::unique_ptr<AVFormatContext, InputClose> input(raw);
  bool hasVideo = false;
  if (!input || avformat_find_stream_info(input.get(), nullptr) < 0) {
    result.problem = MediaCheck::Problem::Damaged;  // the start reads as media, the rest does not
    return result;
  }
  bool whole = readWhole(input.get(), picture, &hasVideo);
  if (!hasVideo) return result;
  result.problem = whole ? MediaCheck::Problem::None : MediaCheck::Problem::Damaged;
  return result;
}

}  // namespace platform::media
