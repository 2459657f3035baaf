#include "platform/media/MediaCheck.h"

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
  for (;;) {
    int rc = av_read_frame(ctx, packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return false;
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
  return decoded > 0;
}

}  // namespace

MediaCheck checkMediaFile(const std::filesystem::path& file) {
  detail::quietFFmpeg();
  MediaCheck result;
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
