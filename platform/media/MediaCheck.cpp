#include "platform/media/MediaCheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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
  // A length the container itself gives, not one guessed from timestamps or
  // the bit rate.
  bool declaresLength() const {
    return ctx_->duration > 0 && ctx_->duration != AV_NOPTS_VALUE &&
           ctx_->duration_estimation_method == AVFMT_DURATION_FROM_STREAM;
  }
  // False when the packets stop short of the declared length by more than two
  // frames or a fifth of a second, whichever is longer: timestamps and
  // rounding of a whole file never miss it by that much.
  bool reachDeclaredEnd() const {
    if (!seen_ || !declaresLength()) return true;  // no length of its own to fall short of
    std::int64_t start = ctx_->start_time != AV_NOPTS_VALUE ? ctx_->start_time : 0;
    std::int64_t tolerance = std::max<std::int64_t>(AV_TIME_BASE / 5, 2 * longest_);
    return last_ + tolerance >= start + ctx_->duration;
  }

 private:
  AVFormatContext* ctx_;
  std::int64_t last_ = 0, longest_ = 0;
  bool seen_ = false;
};

using DecoderPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;

// A decoder of one stream that takes every damage for an error.
DecoderPtr openDecoder(AVFormatContext* ctx, int index, const AVCodec* codec) {
  DecoderPtr dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), ctx->streams[index]->codecpar) < 0) return nullptr;
  dec->thread_count = 1;
  dec->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return nullptr;
  return dec;
}

bool wholeFrame(const AVFrame& f) { return f.decode_error_flags == 0 && (f.flags & AV_FRAME_FLAG_CORRUPT) == 0; }

// Takes the frames a flushed decoder still holds; false at the first damaged one.
bool drainWhole(AVCodecContext* dec, AVFrame* frame, int* decoded) {
  for (;;) {
    int r = avcodec_receive_frame(dec, frame);
    if (r == AVERROR_EOF || r == AVERROR(EAGAIN)) return true;
    if (r < 0 || !wholeFrame(*frame)) return false;
    ++*decoded;
    av_frame_unref(frame);
  }
}

// The video packets of a movie that declares no length, decoded from the
// `from`-th (a keyframe) to the end: false on damage from the `judgeFrom`-th
// on. A recording cut at a pack boundary ends inside a picture, which no
// demuxer sees; its decoder does. Damage before `judgeFrom` is the open start
// of the window (pictures that lean on ones before it) and is not the file's.
bool decodesToItsEnd(AVFormatContext* ctx, int index, const AVCodec* codec, std::int64_t from,
                     std::int64_t judgeFrom) {
  DecoderPtr dec = openDecoder(ctx, index, codec);
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!dec || !frame || !packet) return false;
  std::int64_t ordinal = 0;
  bool judging = false;
  int decoded = 0;
  for (;;) {
    int rc = av_read_frame(ctx, packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return false;
    bool mine = packet->stream_index == index;
    std::int64_t n = mine ? ordinal++ : -1;
    if (!mine || n < from) {
      av_packet_unref(packet.get());
      continue;
    }
    judging = judging || n >= judgeFrom;
    bool bad = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0 || avcodec_send_packet(dec.get(), packet.get()) < 0;
    av_packet_unref(packet.get());
    while (!bad) {
      int r = avcodec_receive_frame(dec.get(), frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0 || !wholeFrame(*frame)) bad = true;
      else ++decoded;
      av_frame_unref(frame.get());
    }
    if (bad && judging) return false;
  }
  if (avcodec_send_packet(dec.get(), nullptr) < 0) return false;
  if (!drainWhole(dec.get(), frame.get(), &decoded)) return false;
  return judging && decoded > 0;
}

// Reads the best video stream to its end, decoding every picture
// (`decodeAll`, a picture file) or only the first frame (a movie), with every
// damage an error. False on a missing or damaged part. A movie without a
// length of its own is read once more (`reopen`) to decode its end.
bool readWhole(AVFormatContext* ctx, bool decodeAll, bool* hasVideo, const std::function<InputPtr()>& reopen) {
  const AVCodec* codec = nullptr;
  int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  *hasVideo = index >= 0;
  if (index < 0 || codec == nullptr) return false;
  DecoderPtr dec = openDecoder(ctx, index, codec);
  if (!dec) return false;
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!frame || !packet) return false;
  int decoded = 0;
  bool decoding = true;
  PacketEnds ends(ctx);
  // The last two keyframes of the video stream, counted in its packets.
  std::int64_t ordinal = 0, keyBefore = -1, lastKey = -1;
  for (;;) {
    int rc = av_read_frame(ctx, packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return false;
    ends.add(*packet);
    bool corrupt = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    bool mine = packet->stream_index == index;
    if (mine) {
      if (packet->flags & AV_PKT_FLAG_KEY) {
        keyBefore = lastKey;
        lastKey = ordinal;
      }
      ++ordinal;
    }
    if (mine && decoding && !corrupt) {
      if (avcodec_send_packet(dec.get(), packet.get()) < 0) corrupt = true;
      while (!corrupt) {
        int r = avcodec_receive_frame(dec.get(), frame.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0 || !wholeFrame(*frame)) {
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
    if (!drainWhole(dec.get(), frame.get(), &decoded)) return false;
  }
  if (decoded == 0) return false;
  if (decodeAll) return true;
  if (ends.declaresLength()) return ends.reachDeclaredEnd();
  InputPtr again = reopen();
  if (!again) return false;
  const AVCodec* sameCodec = nullptr;
  if (av_find_best_stream(again.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &sameCodec, 0) != index || sameCodec != codec) {
    return false;  // the file is not what it was a moment ago
  }
  std::int64_t judgeFrom = std::max<std::int64_t>(lastKey, 0);
  return decodesToItsEnd(again.get(), index, codec, keyBefore >= 0 ? keyBefore : 0, judgeFrom);
}

// What a read lease on the file says of its writers.
enum class Lease { Granted, Refused, Unavailable };

Lease probeReadLease(const std::filesystem::path& file, struct stat* st) {
  // Not blocking: a write lease of another holder would hold the open up.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == EWOULDBLOCK ? Lease::Refused : Lease::Unavailable;
  Lease answer = Lease::Unavailable;
  // A lease broken while it is held signals its holder, with SIGIO (which
  // ends a process) unless another signal is named: one ignored by default.
  if (::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && ::fcntl(fd, F_SETSIG, SIGURG) == 0) {
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
      answer = Lease::Granted;
    } else if (errno == EAGAIN) {
      answer = Lease::Refused;
    }
  }
  ::close(fd);
  return answer;
}

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool numeric(const char* name) {
  if (!*name) return false;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// The open files of the processes this one may look into: one that is the
// file (same device and inode), opened for writing as its fdinfo says.
bool writerAmongOpenFiles(dev_t device, ino_t inode) {
  std::unique_ptr<DIR, DirClose> proc(::opendir("/proc"));
  if (!proc) return false;
  while (dirent* p = ::readdir(proc.get())) {
    if (!numeric(p->d_name)) continue;
    std::string base = std::string("/proc/") + p->d_name;
    std::unique_ptr<DIR, DirClose> fds(::opendir((base + "/fd").c_str()));
    if (!fds) continue;  // another user's, or gone
    while (dirent* f = ::readdir(fds.get())) {
      if (!numeric(f->d_name)) continue;
      struct stat st {};
      if (::stat((base + "/fd/" + f->d_name).c_str(), &st) != 0 || st.st_dev != device || st.st_ino != inode) {
        continue;
      }
      std::ifstream info(base + "/fdinfo/" + f->d_name);
      std::string line;
      while (std::getline(info, line)) {
        if (line.rfind("flags:", 0) != 0) continue;
        unsigned long flags = std::strtoul(line.c_str() + 6, nullptr, 8);
        if ((flags & O_ACCMODE) != O_RDONLY) return true;
      }
    }
  }
  return false;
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

bool isOpenForWriting(const std::filesystem::path& file) {
  struct stat st {};
  switch (probeReadLease(file, &st)) {
    case Lease::Granted:
      return false;
    case Lease::Refused:
      return true;
    case Lease::Unavailable:
      break;
  }
  if (st.st_ino == 0 && ::stat(file.c_str(), &st) != 0) return false;
  return writerAmongOpenFiles(st.st_dev, st.st_ino);
}

MediaCheck checkMediaFile(const std::filesystem::path& file) {
  detail::quietFFmpeg();
  MediaCheck result;
  result.state = fileStateOf(file);
  std::string ext = file.extension().string();
  result.kind = mediaKindOfExtension(ext.empty() ? ext : ext.substr(1));
  std::error_code ec;
  if (result.kind == MediaKind::None || !std::filesystem::is_regular_file(file, ec)) return result;
  // What a writer has put down so far can read as a whole shorter movie.
  if (isOpenForWriting(file)) {
    result.problem = MediaCheck::Problem::BeingWritten;
    return result;
  }
  const AVInputFormat* probed = probeHead(file);
  if (!probed) return result;
  bool picture = isPictureFormat(probed->name);
  if (picture != (result.kind == MediaKind::Picture)) return result;  // a sound file or a picture under a movie's name
  // Opened as what its content reads as: a name is never taken as a pattern or
  // a protocol.
  std::string url = "file:" + std::filesystem::absolute(file, ec).string();
  auto open = [&url, probed]() -> InputPtr {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, url.c_str(), probed, nullptr) != 0) return nullptr;
    InputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return nullptr;
    return input;
  };
  InputPtr input = open();
  if (!input) {
    result.problem = MediaCheck::Problem::Damaged;  // the start reads as media, the rest does not
    return result;
  }
  bool hasVideo = false;
  bool whole = readWhole(input.get(), picture, &hasVideo, open);
  if (!hasVideo) return result;
  result.problem = whole ? MediaCheck::Problem::None : MediaCheck::Problem::Damaged;
  // A writer that came while it was read.
  if (isOpenForWriting(file)) result.problem = MediaCheck::Problem::BeingWritten;
  return result;
}

}  // namespace platform::media
