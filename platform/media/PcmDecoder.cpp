/*
 * Decodes the best audio stream of a file with FFmpeg and resamples it through libswresample into
 * the class's fixed stereo S16 format at kRate, handed out block by block. open builds the shared
 * State (input, decoder, packet, frame), records a duration and calls start(0). start seeks,
 * flushes the decoder and rebuilds the resampler. nextBlock then pulls frames and reads packets
 * only when the decoder asks for more. State keeps the seek target in source samples (skipUntil),
 * so nextBlock can drop the samples that a backward seek decodes before the target. It also keeps
 * a running sample count for frames without time stamps.
 */
#include "platform/media/PcmDecoder.h"

#include <algorithm>

#include "platform/media/FFmpegInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform::media {

// Owns the FFmpeg objects of one decoder; the destructor runs when open gives up halfway too, and
// each free call leaves a null pointer alone.
struct PcmDecoder::State {
  std::unique_ptr<detail::FFmpegInput> input;
  // Index of the chosen audio stream in the input, -1 until open finds one.
  int stream = -1;
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::int64_t skipUntil = 0;  // source sample the output starts at
  std::int64_t nextSample = 0; // source sample of the next decoded frame without a time stamp
  // Set once av_read_frame fails; the decoder has then been sent the null packet that starts
  // draining.
  bool inputDone = false;
  // Set once the resampler's buffered tail has been appended at decoder end, so calls after that
  // return empty blocks.
  bool flushed = false;

  ~State() {
    swr_free(&swr);
    avcodec_free_context(&dec);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }

  // Checked positive in open, so the rescales below never divide by zero.
  int srcRate() const { return dec->sample_rate; }

  // Drops any old resampler, with the samples it buffered, and builds one from the decoder's
  // layout, format and rate to stereo S16 at kRate. An unspecified or zero-channel layout is
  // replaced by the default layout for max(1, nb_channels) channels, so 0 channels becomes the
  // mono default. Returns false when the layout copy, the allocation or the init fails.
  bool resetResampler() {
    swr_free(&swr);
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout in{};
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || dec->ch_layout.nb_channels == 0) {
      av_channel_layout_default(&in, std::max(1, dec->ch_layout.nb_channels));
    } else if (av_channel_layout_copy(&in, &dec->ch_layout) < 0) {
      return false;
    }
    int rc = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, kRate, &in, dec->sample_fmt,
                                 dec->sample_rate, 0, nullptr);
    // The temporary layout is released whether or not the allocation succeeded.
    av_channel_layout_uninit(&in);
    return rc >= 0 && swr_init(swr) >= 0;
  }

  // Converts `count` samples of the frame from `first` on; appends to out.
  void convert(const AVFrame* f, int first, int count, std::vector<std::uint8_t>& out) {
    // Upper bound on output for `count` more input plus what the resampler holds. The vector grows
    // by that many frames and then shrinks to what was written. Example: 1152 samples at 44100
    // give 288 frames at 11025, plus any buffered delay.
    int room = swr_get_out_samples(swr, count);
    if (room <= 0) return;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(room) * kFrameBytes);
    std::uint8_t* dst = out.data() + at;
    const std::uint8_t* src[AV_NUM_DATA_POINTERS] = {};
    int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
    bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
    int channels = f->ch_layout.nb_channels;
    // Planar formats get one plane per channel, each advanced by first*bytes. Interleaved formats
    // use plane 0 only, advanced by first*bytes*channels. For interleaved stereo float with first
    // 100, that is 100*4*2 = 800 bytes. With count 0 no pointer is set.
    for (int i = 0; count > 0 && i < AV_NUM_DATA_POINTERS && f->extended_data[i] != nullptr; ++i) {
      if (planar && i >= channels) break;
      src[i] = f->extended_data[i] + static_cast<size_t>(first) * bytes * (planar ? 1 : channels);
      if (!planar) break;
    }
    // A null input with count 0 drains the samples the resampler still holds.
    int got = count > 0 ? swr_convert(swr, &dst, room, src, count) : swr_convert(swr, &dst, room, nullptr, 0);
    // A negative result counts as zero frames, so nothing is appended on error.
    out.resize(at + static_cast<size_t>(std::max(0, got)) * kFrameBytes);
  }
};

// Each failed step returns null, and State's destructor frees whatever was already allocated.
std::unique_ptr<PcmDecoder> PcmDecoder::open(const std::filesystem::path& file) {
  detail::quietFFmpeg();
  auto s = std::make_unique<State>();
  s->input = std::make_unique<detail::FFmpegInput>(file);
  if (!*s->input) return nullptr;
  AVFormatContext* ctx = s->input->get();
  if (avformat_find_stream_info(ctx, nullptr) < 0) return nullptr;
  const AVCodec* codec = nullptr;
  s->stream = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (s->stream < 0 || codec == nullptr) return nullptr;
  AVStream* st = ctx->streams[s->stream];
  s->dec = avcodec_alloc_context3(codec);
  if (s->dec == nullptr || avcodec_parameters_to_context(s->dec, st->codecpar) < 0) return nullptr;
  s->dec->thread_count = 1;
  // A positive sample rate is required because start and nextBlock divide by it.
  if (avcodec_open2(s->dec, codec, nullptr) < 0 || s->dec->sample_rate <= 0) return nullptr;
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (s->packet == nullptr || s->frame == nullptr) return nullptr;
  std::unique_ptr<PcmDecoder> d(new PcmDecoder());
  // The stream's own duration is used only with a 1/den time base, so value/scale gives seconds.
  // For example, 441000 at 1/44100 is 10 s. Otherwise the container's duration in AV_TIME_BASE
  // units is used, and a file without any duration is refused.
  if (st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0 && st->time_base.num == 1) {
    d->durationValue_ = st->duration;
    d->durationScale_ = st->time_base.den;
  } else if (ctx->duration > 0) {
    d->durationValue_ = ctx->duration;
    d->durationScale_ = AV_TIME_BASE;
  } else {
    return nullptr;
  }
  // The state must be attached before start, which reads s_.
  d->s_ = std::move(s);
  if (!d->start(0)) return nullptr;
  return d;
}

PcmDecoder::~PcmDecoder() = default;

// Output frame to source sample: frame*srcRate/kRate. Frame 11025 with a 48000 Hz source gives
// sample 48000, which is then turned into the stream's time base and offset by its start time. A
// backward seek lands at or before that point. If it fails, the stream start is tried. skipUntil
// keeps the target in both cases, so nextBlock skips the samples in front of it.
bool PcmDecoder::start(std::int64_t frame) {
  State& s = *s_;
  frame = std::max<std::int64_t>(0, frame);
  AVStream* st = s.input->get()->streams[s.stream];
  // The source sample matching output frame `frame`, and its time stamp.
  s.skipUntil = av_rescale(frame, s.srcRate(), kRate);
  std::int64_t ts = av_rescale_q(s.skipUntil, AVRational{1, s.srcRate()}, st->time_base);
  if (st->start_time != AV_NOPTS_VALUE) ts += st->start_time;
  if (av_seek_frame(s.input->get(), s.stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      av_seek_frame(s.input->get(), s.stream, st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time,
                    AVSEEK_FLAG_BACKWARD) < 0) {
    return false;
  }
  avcodec_flush_buffers(s.dec);
  // Frames without time stamps are counted from 0 again after a seek.
  s.nextSample = 0;
  s.inputDone = false;
  s.flushed = false;
  // A fresh resampler keeps samples from before the seek out of the next block.
  return s.resetResampler();
}

// Loops until at least one byte is converted, because a frame can be skipped whole or held back
// inside the resampler. An empty result means end of stream or an error.
std::vector<std::uint8_t> PcmDecoder::nextBlock() {
  State& s = *s_;
  std::vector<std::uint8_t> out;
  AVStream* st = s.input->get()->streams[s.stream];
  // A bound on packets per block keeps a broken file from spinning.
  for (int guard = 0; guard < 100000 && out.empty(); ++guard) {
    int rc = avcodec_receive_frame(s.dec, s.frame);
    if (rc == 0) {
      // A frame's first source sample comes from its time stamp relative to the stream start, in
      // source samples. Without a time stamp, the count running since the previous frame is used.
      std::int64_t pts = s.frame->best_effort_timestamp;
      std::int64_t first = s.nextSample;
      if (pts != AV_NOPTS_VALUE) {
        if (st->start_time != AV_NOPTS_VALUE) pts -= st->start_time;
        first = av_rescale_q(pts, st->time_base, AVRational{1, s.srcRate()});
      }
      int n = s.frame->nb_samples;
      s.nextSample = first + n;
      // Samples before the seek target are dropped. Example: skipUntil 48000, first 47616 and n
      // 1152 give skip 384, and 768 samples are converted. A frame wholly before the target gives
      // skip = n and converts nothing.
      std::int64_t skip = std::clamp<std::int64_t>(s.skipUntil - first, 0, n);
      if (skip < n) s.convert(s.frame, static_cast<int>(skip), n - static_cast<int>(skip), out);
      av_frame_unref(s.frame);
      continue;
    }
    // The decoder is fully drained. The resampler is flushed only once, so later calls return
    // empty.
    if (rc == AVERROR_EOF) {
      if (!s.flushed) {
        s.flushed = true;
        s.convert(s.frame, 0, 0, out);  // the resampler's tail
      }
      return out;
    }
    if (rc != AVERROR(EAGAIN)) return out;
    // The decoder wants input, but the input has ended and the drain packet has already gone out.
    if (s.inputDone) return out;
    rc = av_read_frame(s.input->get(), s.packet);
    // Any read failure counts as end of input. The null packet puts the decoder into drain mode,
    // so later receives return the frames it holds and then EOF.
    if (rc < 0) {
      s.inputDone = true;
      avcodec_send_packet(s.dec, nullptr);
      continue;
    }
    // Packets of other streams are dropped unread; the send result is not checked.
    if (s.packet->stream_index == s.stream) avcodec_send_packet(s.dec, s.packet);
    av_packet_unref(s.packet);
  }
  return out;
}

}  // namespace platform::media
