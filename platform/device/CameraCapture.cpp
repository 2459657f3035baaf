/*
 * Captures pictures from a camera through FFmpeg. open() builds an Input holding the demuxer, the
 * video decoder and a cached scaler, which later calls reuse for the object's lifetime.
 * grabPicture, takePhoto and recordMovie all pull decoded frames through nextFrame, which for a
 * non-blocking v4l2 source can skip straight to the newest queued picture. Stills are converted to
 * RGB24, and JPEG for photos, while MovieWriter converts frames to YUV 4:2:0 and encodes MPEG-4
 * into an MP4 file. A process-wide source, guarded by its own mutex, takes precedence over the
 * /dev/video* scan in defaultSource().
 */
#include "platform/device/CameraCapture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace platform {

namespace fs = std::filesystem;

namespace {

std::mutex gCameraSourceMutex;
std::optional<CameraSource> gCameraSource;  // set for tests; empty: the devices decide

void registerDevices() {
  // Runs once per process however many captures open: silences FFmpeg's logging and registers
  // device inputs such as v4l2.
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    avdevice_register_all();
  });
}

bool isCaptureDevice(const fs::path& node) {
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap{};
  bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
  ::close(fd);
  if (!ok) return false;
  // When V4L2_CAP_DEVICE_CAPS is set, capabilities describes the whole device and device_caps this
  // node, so a non-capture node of a camera is not taken for one.
  std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

struct FrameFree {
  // The libav free functions take the pointer's address and null it, so the by-value parameter
  // gives them a local copy to clear.
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

}  // namespace

// The opened source: its demuxer, the decoder of its video stream, and a
// scaler kept for the last size asked.
struct CameraCapture::Input {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  int stream = -1;
  SwsContext* sws = nullptr;
  // Frees in reverse order of creation; each free accepts null, so an Input left half built by a
  // failed open is released too.
  ~Input() {
    sws_freeContext(sws);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
  AVRational timeBase() const { return fmt->streams[stream]->time_base; }
  int framesPerSecond() const {
    AVRational r = fmt->streams[stream]->avg_frame_rate;
    // Average rate first, then the stream's base rate, then 25; rounded and kept within 1 to 60,
    // so 30000/1001 gives 30 and 120 gives 60.
    if (r.num <= 0 || r.den <= 0) r = fmt->streams[stream]->r_frame_rate;
    double fps = (r.num > 0 && r.den > 0) ? av_q2d(r) : 25;
    return std::clamp(static_cast<int>(std::lround(fps)), 1, 60);
  }
};

std::vector<std::string> CameraCapture::devices() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev", ec)) {
    std::string name = e.path().filename().string();
    // Only nodes named video* that pass the capability check; a missing or unreadable /dev gives
    // an empty list through ec.
    if (name.rfind("video", 0) == 0 && isCaptureDevice(e.path())) out.push_back(e.path().string());
  }
  // Sorted as strings, so /dev/video10 comes before /dev/video2.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<CameraSource> CameraCapture::defaultSource() {
  {
    std::lock_guard<std::mutex> g(gCameraSourceMutex);
    if (gCameraSource) {
      // noCamera() has an empty format, which reads as no source at all.
      if (gCameraSource->format.empty()) return std::nullopt;
      return gCameraSource;
    }
  }
  auto found = devices();
  if (found.empty()) return std::nullopt;
  return CameraSource{"v4l2", found.front()};
}

void CameraCapture::setSource(std::optional<CameraSource> source) {
  std::lock_guard<std::mutex> g(gCameraSourceMutex);
  gCameraSource = std::move(source);
}

CameraCapture::CameraCapture(CameraSource source) : source_(std::move(source)) {}
CameraCapture::~CameraCapture() = default;

CameraCapture::Error CameraCapture::fail(Error e, std::string message) {
  message_ = std::move(message);
  return e;
}

CameraCapture::Error CameraCapture::open() {
  // A source already open is kept; a failed open leaves in_ empty, so the next call tries again
  // from the start.
  if (in_) return Error::None;
  registerDevices();
  const AVInputFormat* format = av_find_input_format(source_.format.c_str());
  if (!format) return fail(Error::Unavailable, "no input format " + source_.format);
  auto in = std::make_unique<Input>();
  int rc = avformat_open_input(&in->fmt, source_.url.c_str(), format, nullptr);
  if (rc < 0) {
    // FFmpeg frees the context itself when opening fails; clearing the pointer keeps ~Input from
    // freeing it a second time.
    in->fmt = nullptr;
    return fail(Error::Unavailable, "cannot open " + source_.url);
  }
  if (avformat_find_stream_info(in->fmt, nullptr) < 0) return fail(Error::Unavailable, "no stream in " + source_.url);
  // A device keeps taking pictures between reads; they are read without
  // waiting so that the newest can be found (see nextFrame).
  if (source_.format == "v4l2") in->fmt->flags |= AVFMT_FLAG_NONBLOCK;
  const AVCodec* codec = nullptr;
  in->stream = av_find_best_stream(in->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (in->stream < 0 || !codec) return fail(Error::Unavailable, "no video in " + source_.url);
  in->dec = avcodec_alloc_context3(codec);
  if (!in->dec || avcodec_parameters_to_context(in->dec, in->fmt->streams[in->stream]->codecpar) < 0 ||
      avcodec_open2(in->dec, codec, nullptr) < 0) {
    return fail(Error::Unavailable, "no decoder for " + source_.url);
  }
  // in_ is set only once demuxer and decoder are both ready, so callers may use in_->fmt and
  // in_->dec whenever open returned None.
  in_ = std::move(in);
  return Error::None;
}

namespace {

// The next decoded frame of the source. A device node that has left, a read
// error or the end of the input all mean the camera has gone.
CameraCapture::Error nextFrame(AVFormatContext* fmt, AVCodecContext* dec, int stream, const std::string& url,
                               AVFrame* frame, bool newest) {
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!packet) return CameraCapture::Error::Unavailable;
  // A device read without blocking queues the pictures it took while nobody
  // asked: for a viewfinder picture or a photo only the newest of them counts.
  if (newest && (fmt->flags & AVFMT_FLAG_NONBLOCK)) {
    std::unique_ptr<AVPacket, PacketFree> kept(av_packet_alloc());
    if (!kept) return CameraCapture::Error::Unavailable;
    // Reads until the device has nothing queued (EAGAIN), at most 1,000 packets, keeping only the
    // latest video packet and dropping the rest.
    for (int n = 0; n < 1000; ++n) {
      int rc = av_read_frame(fmt, packet.get());
      if (rc == AVERROR(EAGAIN)) break;
      if (rc < 0) {
        // An error after a picture was kept still decodes that picture; with none kept the source
        // counts as gone.
        if (kept->size > 0) break;
        return CameraCapture::Error::Gone;
      }
      if (packet->stream_index == stream) {
        av_packet_unref(kept.get());
        av_packet_move_ref(kept.get(), packet.get());
      } else {
        av_packet_unref(packet.get());
      }
    }
    // A kept packet that gives no frame yet, because the decoder wants more input, falls through
    // to the ordinary read loop.
    if (kept->size > 0 && avcodec_send_packet(dec, kept.get()) >= 0 && avcodec_receive_frame(dec, frame) == 0) {
      return CameraCapture::Error::None;
    }
  }
  int damaged = 0;
  auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    // Checked on every pass, so a device node that has disappeared ends as Gone instead of waiting
    // out the timeout.
    if (url.rfind("/dev/", 0) == 0 && ::access(url.c_str(), F_OK) != 0) return CameraCapture::Error::Gone;
    int got = avcodec_receive_frame(dec, frame);
    if (got == 0) return CameraCapture::Error::None;
    if (got != AVERROR(EAGAIN)) return CameraCapture::Error::Gone;  // the decoder was drained: the input ended
    int rc = av_read_frame(fmt, packet.get());
    // A non-blocking read with nothing ready sleeps 10 ms and retries for up to 5 s after the last
    // packet; past that, EAGAIN falls into the error branch below.
    if (rc == AVERROR(EAGAIN) && std::chrono::steady_clock::now() < waitUntil) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (rc < 0) {
      avcodec_send_packet(dec, nullptr);  // frames still inside the decoder come out first
      if (avcodec_receive_frame(dec, frame) == 0) return CameraCapture::Error::None;
      return CameraCapture::Error::Gone;
    }
    waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Only video packets are decoded; more than 50 refused packets within one call make the source
    // Unavailable.
    if (packet->stream_index == stream && avcodec_send_packet(dec, packet.get()) < 0 && ++damaged > 50) {
      av_packet_unref(packet.get());
      return CameraCapture::Error::Unavailable;  // it delivers nothing that decodes
    }
    av_packet_unref(packet.get());
  }
}

}  // namespace

std::optional<media::Picture> CameraCapture::grabPicture(int maxSide, Error* error) {
  Error e = open();
  FramePtr frame(av_frame_alloc());
  if (e == Error::None) e = nextFrame(in_->fmt, in_->dec, in_->stream, source_.url, frame.get(), true);
  if (e != Error::None) {
    // A gone camera gets its own message; other errors keep the message open() set. error may be
    // null when the caller does not want the code.
    if (error) *error = fail(e, e == Error::Gone ? "the camera has gone" : message_);
    return std::nullopt;
  }
  int w = frame->width, h = frame->height;
  // Fits the longer side to maxSide keeping the aspect ratio: 1280×720 with maxSide 720 scales by
  // 0.5625 to 720×405; neither side drops below 1.
  if (maxSide > 0 && std::max(w, h) > maxSide) {
    double scale = static_cast<double>(maxSide) / std::max(w, h);
    w = std::max(1, static_cast<int>(std::lround(w * scale)));
    h = std::max(1, static_cast<int>(std::lround(h * scale)));
  }
  // The cached context is reused while source size, pixel format and target size stay the same,
  // and rebuilt when any of them changes.
  in_->sws = sws_getCachedContext(in_->sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w,
                                  h, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!in_->sws) {
    if (error) *error = fail(Error::Unavailable, "cannot convert the camera's pictures");
    return std::nullopt;
  }
  media::Picture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(static_cast<std::size_t>(w) * h * 3);
  std::uint8_t* dst[4] = {p.rgb.data(), nullptr, nullptr, nullptr};
  // One packed plane whose rows are exactly w × 3 bytes, matching the size given to p.rgb.
  int lines[4] = {w * 3, 0, 0, 0};
  sws_scale(in_->sws, frame->data, frame->linesize, 0, frame->height, dst, lines);
  if (error) *error = Error::None;
  return p;
}

CameraCapture::Error CameraCapture::takePhoto(const fs::path& jpeg) {
  Error e = Error::None;
  auto picture = grabPicture(0, &e);
  if (!picture) return e;
  auto bytes = media::encodeJpeg(*picture, 90);
  std::ofstream out(jpeg, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so a failed final flush also counts; the partial file is removed before
  // WriteFailed is reported.
  if (bytes.empty() || !out) {
    std::error_code ec;
    fs::remove(jpeg, ec);
    return fail(Error::WriteFailed, "cannot write " + jpeg.string());
  }
  return Error::None;
}

namespace {

// An MPEG-4 encoder writing into an MP4 file.
struct MovieWriter {
  AVFormatContext* out = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* stream = nullptr;
  SwsContext* sws = nullptr;
  FramePtr yuv{av_frame_alloc()};
  // Frame counter used as pts in the 1/fps time base, so the movie plays at an even rate whatever
  // the capture times were.
  std::int64_t next = 0;
  bool headerWritten = false;

  // The trailer is written only by finish(), so a writer dropped earlier leaves an unfinished
  // file, which recordMovie removes.
  ~MovieWriter() {
    sws_freeContext(sws);
    avcodec_free_context(&enc);
    if (out) {
      if (out->pb) avio_closep(&out->pb);
      avformat_free_context(out);
    }
  }

  bool open(const fs::path& file, int width, int height, int fps) {
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", file.c_str()) < 0 || !out) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec || !yuv) return false;
    enc = avcodec_alloc_context3(codec);
    if (!enc) return false;
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // A time base of 1/fps, one key frame per second (gop_size = fps), and a fixed quantiser of 4
    // instead of a bit rate.
    enc->time_base = AVRational{1, fps};
    enc->framerate = AVRational{fps, 1};
    enc->gop_size = fps;
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * 4;
    enc->thread_count = 1;
    if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc, codec, nullptr) < 0) return false;
    stream = avformat_new_stream(out, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, enc) < 0) return false;
    // avformat_write_header may change stream->time_base, which is why drain rescales every packet
    // from the encoder's time base.
    stream->time_base = enc->time_base;
    if (avio_open(&out->pb, file.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(out, nullptr) < 0) return false;
    headerWritten = true;
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = width;
    yuv->height = height;
    return av_frame_get_buffer(yuv.get(), 0) >= 0;
  }

  bool drain() {
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) return false;
    for (;;) {
      int rc = avcodec_receive_packet(enc, packet.get());
      // EAGAIN means the encoder wants more frames and EOF that it is fully flushed; both end a
      // drain without error.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(out, packet.get()) < 0) return false;
    }
  }

  bool add(const AVFrame* frame) {
    sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                               enc->width, enc->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // The encoder may still hold the previous buffer of yuv; make_writable gives a fresh one
    // before it is overwritten.
    if (!sws || av_frame_make_writable(yuv.get()) < 0) return false;
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, yuv->data, yuv->linesize);
    yuv->pts = next++;
    return avcodec_send_frame(enc, yuv.get()) >= 0 && drain();
  }

  bool finish() {
    // A null frame flushes what the encoder still holds; the trailer is written only after those
    // packets are muxed.
    return avcodec_send_frame(enc, nullptr) >= 0 && drain() && av_write_trailer(out) >= 0;
  }
};

}  // namespace

CameraCapture::Error CameraCapture::recordMovie(const fs::path& mp4, double seconds) {
  Error e = open();
  if (e != Error::None) return e;
  std::error_code ec;
  MovieWriter writer;
  FramePtr frame(av_frame_alloc());
  int fps = in_->framesPerSecond();
  AVRational tb = in_->timeBase();
  std::int64_t firstPts = AV_NOPTS_VALUE;
  // Frame-count limit for sources without usable time stamps: 3 s at 30 fps is 90 frames, and
  // never fewer than 1.
  int wanted = std::max(1, static_cast<int>(std::lround(seconds * fps)));
  for (int n = 0;; ++n) {
    // The first picture is the newest; the movie then takes every one in turn.
    e = nextFrame(in_->fmt, in_->dec, in_->stream, source_.url, frame.get(), n == 0);
    if (e != Error::None) {
      fs::remove(mp4, ec);
      return fail(e, e == Error::Gone ? "the camera has gone" : "the camera delivers nothing that decodes");
    }
    std::int64_t pts = frame->best_effort_timestamp;
    if (n == 0) {
      firstPts = pts;
      // Even sides, as the encoder's 4:2:0 pictures need.
      if (!writer.open(mp4, std::max(2, frame->width & ~1), std::max(2, frame->height & ~1), fps)) {
        fs::remove(mp4, ec);
        return fail(Error::WriteFailed, "cannot write " + mp4.string());
      }
    }
    bool timed = pts != AV_NOPTS_VALUE && firstPts != AV_NOPTS_VALUE && tb.den > 0;
    // With time stamps, recording stops at the first frame at least `seconds` past the first; with
    // time base 1/1000000 and 3 s, that is pts - firstPts ≥ 3,000,000. The frame that ends the
    // movie is not written.
    bool done = timed ? av_q2d(tb) * static_cast<double>(pts - firstPts) >= seconds : n >= wanted;
    if (done) break;
    if (!writer.add(frame.get())) {
      fs::remove(mp4, ec);
      return fail(Error::WriteFailed, "cannot write " + mp4.string());
    }
    // Releases the decoded buffers before the frame is filled by the next read.
    av_frame_unref(frame.get());
  }
  if (!writer.finish()) {
    fs::remove(mp4, ec);
    return fail(Error::WriteFailed, "cannot write " + mp4.string());
  }
  return Error::None;
}

}  // namespace platform
