// Frames per second of the whole mirror pipeline (socket, queue, splitter,
// decoder, GL drawing until the picture's fence signals) for 960x640 and
// 1920x1080 streams, side by side with `ffmpeg -threads 1 -benchmark -i S
// -f null -` on the same streams, and per-frame latency from the last byte of
// a picture sent to the picture presented. Traffic stays on loopback. A last
// part splits the decode thread's time a picture into decoding and drawing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castora/Mirror/Decoder/ZVFFMPEGDecoder.h"
#include "Castora/Mirror/MirrorLog.h"
#include "Castora/Mirror/OpenGLView/ZVGLView.h"
#include "Castora/Mirror/ZVReverseMirror.h"
#include "platform/gl/GLFence.h"
#include "platform/runtime/RunLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kFrames = 120;

struct Stream {
  std::string path;
  Bytes bytes;
};

std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string streamDir;  // removed at exit

const Stream& stream(int width, int height) {
  static std::map<int, Stream> streams;
  if (streamDir.empty()) {
    char pattern[] = "/tmp/castora-mirror-bench-XXXXXX";
    if (mkdtemp(pattern)) streamDir = pattern;
  }
  const std::string& dir = streamDir;
  auto& s = streams[width];
  if (s.bytes.empty()) {
    s.path = dir + "/" + std::to_string(width) + "x" + std::to_string(height) + ".h264";
    shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
          std::to_string(width) + "x" + std::to_string(height) + ":rate=30 -frames:v " +
          std::to_string(kFrames) + " -c:v libx264 -preset veryfast -bf 0 -pix_fmt yuv420p -f h264 " +
          s.path);
    std::ifstream in(s.path, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  return s;
}

// A one-connection loopback server; `serve` writes to the accepted socket.
class BoxServer {
 public:
  explicit BoxServer(std::function<void(int)> serve) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 1);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, serve] {
      int c = accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      serve(c);
      char sink[256];
      while (recv(c, sink, sizeof sink, 0) > 0) {
      }
      close(c);
    });
  }
  ~BoxServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void sendAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    p += w;
    n -= std::size_t(w);
  }
}

// Counts presented pictures and wakes a waiter. A picture counts as presented
// when the fence of its present signals, i.e. when the GL implementation has
// finished drawing it; a thread of the benchmark waits on the fences in order.
class PresentCounter : public ZVReverseMirrorProtocol {
 public:
  PresentCounter() : watcher_([this] { watch(); }) {}
  ~PresentCounter() override {
    {
      std::lock_guard<std::mutex> lock(fenceMutex_);
      stopping_ = true;
    }
    fenceCv_.notify_all();
    watcher_.join();
  }
  int onConnectFailed(ZVReverseMirror*) override { return 0; }
  int onConnected(ZVReverseMirror*, std::shared_ptr<ZVGLView> view) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      connectedAt = Clock::now();
    }
    if (view)
      view->layer().setPresentObserver([this](const platform::GLFence& fence) {
        {
          std::lock_guard<std::mutex> lock(fenceMutex_);
          fences_.push_back(fence);
        }
        fenceCv_.notify_one();
      });
    return 0;
  }
  int onFrameStartOutput(ZVReverseMirror*, std::shared_ptr<ZVGLView>) override { return 0; }
  int onDisConnected(ZVReverseMirror*) override { return 0; }

  std::mutex mutex;
  std::condition_variable cv;
  long presented = 0;
  Clock::time_point presentedAt;
  Clock::time_point connectedAt;
  // The first picture presented, and the eleventh: from there on no texture
  // or decoder buffer is made any more.
  Clock::time_point firstAt, eleventhAt;

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(fenceMutex_);
    for (;;) {
      fenceCv_.wait(lock, [&] { return stopping_ || !fences_.empty(); });
      if (fences_.empty()) return;
      platform::GLFence fence = fences_.front();
      fences_.pop_front();
      lock.unlock();
      fence.wait(std::chrono::seconds(10));
      {
        std::lock_guard<std::mutex> done(mutex);
        ++presented;
        presentedAt = Clock::now();
        if (presented == 1) firstAt = presentedAt;
        if (presented == 11) eleventhAt = presentedAt;
      }
      cv.notify_all();
      lock.lock();
    }
  }

  std::mutex fenceMutex_;
  std::condition_variable fenceCv_;
  std::deque<platform::GLFence> fences_;
  bool stopping_ = false;
  std::thread watcher_;
};

// CPU time of this process's threads so far, in seconds: llvmpipe's
// rasterizer threads and all others (main, socket, decode, benchmark).
struct CpuTimes {
  double raster = 0;
  double other = 0;
};

CpuTimes cpuTimes() {
  CpuTimes t;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm"), stat(task.path() / "schedstat");
    std::string name;
    double ns = 0;
    if (!std::getline(comm, name) || !(stat >> ns)) continue;
    (name.rfind("llvmpipe", 0) == 0 ? t.raster : t.other) += ns / 1e9;
  }
  return t;
}

void runLoopUntil(const std::function<bool()>& done) {
  platform::RunLoop::main().runUntil(done, std::chrono::seconds(120));
}

std::map<std::string, double> pipelineFps, peerFps, peerCpu;
std::map<std::string, std::pair<double, double>> pipelineCpu;  // ms a frame: the rest, rasterizer
std::map<std::string, std::pair<double, double>> latencyMs;  // p50, p99
std::map<std::string, std::pair<double, double>> pipelineStart;  // first picture ms, fps after it

void BM_Pipeline(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const Stream& s = stream(w, h);
  const long expected = kFrames - 1;  // the last picture waits for a next start code
  double frames = 0, seconds = 0, rasterCpu = 0, otherCpu = 0;
  double firstMs = 0, steadySeconds = 0, steadyFrames = 0;
  for (auto _ : state) {
    CpuTimes before = cpuTimes();
    BoxServer box([&](int fd) { sendAll(fd, s.bytes.data(), s.bytes.size()); });
    auto counter = std::make_shared<PresentCounter>();
    auto mirror = std::make_shared<ZVReverseMirror>();
    mirror->startReverseMirror("127.0.0.1", box.port(), counter);
    runLoopUntil([&] {
      std::lock_guard<std::mutex> lock(counter->mutex);
      return counter->presented >= expected;
    });
    double elapsed;
    {
      // From the connection (view and decoder ready) to the last picture presented.
      std::lock_guard<std::mutex> lock(counter->mutex);
      elapsed = std::chrono::duration<double>(counter->presentedAt - counter->connectedAt).count();
      firstMs += std::chrono::duration<double, std::milli>(counter->firstAt - counter->connectedAt).count();
      steadySeconds += std::chrono::duration<double>(counter->presentedAt - counter->eleventhAt).count();
      steadyFrames += double(counter->presented - 11);
      frames += double(counter->presented);
    }
    CpuTimes after = cpuTimes();
    rasterCpu += after.raster - before.raster;
    otherCpu += after.other - before.other;
    seconds += elapsed;
    state.SetIterationTime(elapsed);
    mirror->stopReverseMirror();
  }
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  state.counters["fps"] = frames / seconds;
  state.counters["cpu_ms_per_frame"] = (rasterCpu + otherCpu) * 1e3 / frames;
  state.counters["first_ms"] = firstMs / double(state.iterations());
  state.counters["steady_fps"] = steadyFrames / steadySeconds;
  pipelineFps[size] = frames / seconds;
  pipelineStart[size] = {firstMs / double(state.iterations()), steadyFrames / steadySeconds};
  pipelineCpu[size] = {otherCpu * 1e3 / frames, rasterCpu * 1e3 / frames};
}

void BM_FfmpegPeer(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const Stream& s = stream(w, h);
  double seconds = 0, frames = 0, cpu = 0;
  for (auto _ : state) {
    std::string out = shell("ffmpeg -hide_banner -nostats -threads 1 -benchmark -i " + s.path +
                            " -f null - 2>&1");
    double rtime = 0;
    auto at = out.find("rtime=");
    if (at != std::string::npos) rtime = std::atof(out.c_str() + at + 6);
    if (rtime <= 0) {
      state.SkipWithError("no ffmpeg -benchmark figure");
      return;
    }
    for (const char* key : {"utime=", "stime="}) {
      auto k = out.find(key);
      if (k != std::string::npos) cpu += std::atof(out.c_str() + k + 6);
    }
    seconds += rtime;
    frames += kFrames;
    state.SetIterationTime(rtime);
  }
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  state.counters["fps"] = frames / seconds;
  state.counters["cpu_ms_per_frame"] = cpu * 1e3 / frames;
  peerFps[size] = frames / seconds;
  peerCpu[size] = cpu * 1e3 / frames;
}

// Offsets where each picture's slice begins (four-byte start codes of VCL units).
std::vector<std::size_t> pictureStarts(const Bytes& b) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 4 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) {
      int type = b[i + 4] & 0x1F;
      if (type == 1 || type == 5) starts.push_back(i);
    }
  return starts;
}

void BM_Latency(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const Stream& s = stream(w, h);
  const std::vector<std::size_t> starts = pictureStarts(s.bytes);
  std::vector<double> latencies;
  for (auto _ : state) {
    auto counter = std::make_shared<PresentCounter>();
    // Picture k is complete once the start code of picture k + 1 has arrived.
    BoxServer box([&](int fd) {
      std::size_t sent = 0;
      for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
        std::size_t end = starts[k + 1] + 4;
        sendAll(fd, s.bytes.data() + sent, end - sent);
        sent = end;
        auto sentAt = Clock::now();
        std::unique_lock<std::mutex> lock(counter->mutex);
        if (!counter->cv.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return counter->presented >= long(k + 1); }))
          return;
        latencies.push_back(std::chrono::duration<double, std::milli>(counter->presentedAt - sentAt).count());
      }
    });
    auto mirror = std::make_shared<ZVReverseMirror>();
    auto start = Clock::now();
    mirror->startReverseMirror("127.0.0.1", box.port(), counter);
    runLoopUntil([&] {
      std::lock_guard<std::mutex> lock(counter->mutex);
      return counter->presented >= long(starts.size() - 1);
    });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    mirror->stopReverseMirror();
  }
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) return;
  auto pct = [&](double p) { return latencies[std::size_t(p * double(latencies.size() - 1))]; };
  state.counters["p50_ms"] = pct(0.5);
  state.counters["p90_ms"] = pct(0.9);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["max_ms"] = latencies.back();
  latencyMs[std::to_string(w) + "x" + std::to_string(h)] = {pct(0.5), pct(0.99)};
}

// Where the decode thread's time goes, without the socket and the queue: the
// stream's units decoded one after another on this thread, alone and with
// every picture drawn into a 568 x 320 view: uploaded from the decoder's
// copy, or read where it was decoded, in the view's picture memory, as the
// pipeline does. The difference is what drawing costs the decode thread;
// upload and draw are also timed apart on pictures already decoded.

// (offset, length) of every unit, each from its four-byte start code on.
std::vector<std::pair<std::size_t, std::size_t>> units(const Bytes& b) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) at.push_back(i);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t k = 0; k < at.size(); ++k)
    out.emplace_back(at[k], (k + 1 < at.size() ? at[k + 1] : b.size()) - at[k]);
  return out;
}

struct Breakdown {
  double decodeMs = 0;       // a picture decoded, nothing drawn
  double decodeDrawnMs = 0;  // the same, while every picture is copied, uploaded and drawn
  double renderMs = 0;       // render() of each picture, on the decode thread
  double decodeLentMs = 0;   // decoded into the view's memory and drawn from there ...
  double renderLentMs = 0;   // ... and render() of each such picture
  double lentShare = 0;      // pictures that were decoded into the view's memory
  double rasterLentMs = 0;   // rasterizer CPU a picture drawn from there
  double uploadMs = 0;       // render() of a decoded picture: upload and draw ...
  double redrawMs = 0;       // ... and of none: the same textures drawn again
  double rasterMs = 0;       // rasterizer CPU a drawn picture
  // CPU time of the decode thread: decoding alone, decoding while drawing, render().
  double decodeCpuMs = 0, decodeDrawnCpuMs = 0, renderCpuMs = 0;
};

double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::map<std::string, Breakdown> breakdowns;

void BM_DecodeThread(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const bool draw = state.range(2) != 0;
  const bool lend = state.range(2) == 2;
  const Stream& s = stream(w, h);
  const auto nals = units(s.bytes);
  std::vector<std::uint8_t> buf(s.bytes.size() + ZVFFMPEGDecoder::kInputPadding);
  auto view = ZVGLView::initWithFrame(ZVRect{0, 0, 568, 320});
  if (!view) {
    state.SkipWithError("no GL view");
    return;
  }
  std::vector<platform::GLFence> fences;
  view->layer().setPresentObserver([&](const platform::GLFence& f) { fences.push_back(f); });
  double decodeSec = 0, renderSec = 0, frames = 0, raster = 0, decodeCpu = 0, renderCpu = 0;
  double lent = 0;
  for (auto _ : state) {
    ZVFFMPEGDecoder decoder;
    decoder.initDecoder(960, 640);
    if (lend) decoder.setPictureMemory(view->pictureMemory());
    fences.clear();
    CpuTimes before = cpuTimes();
    auto start = Clock::now();
    double rendering = 0, renderingCpu = 0;
    const double cpu0 = threadCpu();
    for (auto [at, len] : nals) {
      std::memcpy(buf.data(), s.bytes.data() + at, len);
      std::memset(buf.data() + len, 0, ZVFFMPEGDecoder::kInputPadding);
      decoder.decode(buf.data(), int(len), [&](MirrorVideoFrameYUV& f) {
        frames += 1;
        if (f.lent) lent += 1;
        if (!draw) return;
        auto t = Clock::now();
        const double c = threadCpu();
        view->render(&f);
        renderingCpu += threadCpu() - c;
        rendering += std::chrono::duration<double>(Clock::now() - t).count();
      });
    }
    for (auto& f : fences) f.wait(std::chrono::seconds(10));
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    raster += cpuTimes().raster - before.raster;
    state.SetIterationTime(elapsed);
    decodeCpu += threadCpu() - cpu0 - renderingCpu;
    renderCpu += renderingCpu;
    decodeSec += elapsed - rendering;
    renderSec += rendering;
  }
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  state.counters["fps"] = frames / (decodeSec + renderSec);
  auto& b = breakdowns[size];
  if (!draw) {
    b.decodeMs = decodeSec * 1e3 / frames;
    b.decodeCpuMs = decodeCpu * 1e3 / frames;
    return;
  }
  if (lend) {
    b.decodeLentMs = decodeSec * 1e3 / frames;
    b.renderLentMs = renderSec * 1e3 / frames;
    b.lentShare = lent / frames;
    b.rasterLentMs = raster * 1e3 / frames;
    return;
  }
  b.decodeDrawnMs = decodeSec * 1e3 / frames;
  b.renderMs = renderSec * 1e3 / frames;
  b.decodeDrawnCpuMs = decodeCpu * 1e3 / frames;
  b.renderCpuMs = renderCpu * 1e3 / frames;
  b.rasterMs = raster * 1e3 / frames;

  // Upload and draw apart: pictures already decoded, rendered in turn.
  std::vector<MirrorVideoFrameYUV> pictures;
  {
    ZVFFMPEGDecoder decoder;
    decoder.initDecoder(960, 640);
    for (auto [at, len] : nals) {
      if (pictures.size() >= 8) break;
      std::memcpy(buf.data(), s.bytes.data() + at, len);
      std::memset(buf.data() + len, 0, ZVFFMPEGDecoder::kInputPadding);
      decoder.decode(buf.data(), int(len), [&](MirrorVideoFrameYUV& f) { pictures.push_back(f); });
    }
  }
  // Each render() starts with nothing in flight, so it does not wait.
  auto settle = [&] {
    for (auto& f : fences) f.wait(std::chrono::seconds(10));
    fences.clear();
  };
  double upload = 0, redraw = 0;
  const int rounds = 96;
  for (int k = 0; k < rounds; ++k) {
    settle();
    auto t0 = Clock::now();
    view->render(&pictures[std::size_t(k) % pictures.size()]);
    auto t1 = Clock::now();
    settle();
    auto t2 = Clock::now();
    view->render(nullptr);
    auto t3 = Clock::now();
    upload += std::chrono::duration<double>(t1 - t0).count();
    redraw += std::chrono::duration<double>(t3 - t2).count();
  }
  settle();
  b.uploadMs = upload * 1e3 / rounds;
  b.redrawMs = redraw * 1e3 / rounds;
}

}  // namespace

BENCHMARK(BM_DecodeThread)->Args({960, 640, 0})->Args({960, 640, 1})->Args({960, 640, 2})->Args({1920, 1080, 0})->Args({1920, 1080, 1})->Args({1920, 1080, 2})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline)->Args({960, 640})->Args({1920, 1080})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegPeer)->Args({960, 640})->Args({1920, 1080})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Latency)->Args({960, 640})->Args({1920, 1080})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  ZVSetMirrorLogSink([](const std::string&) {});  // keep the figures readable
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nDecode fps, pipeline (socket to picture presented) vs ffmpeg -threads 1, same streams:\n");
  for (auto& [size, fps] : pipelineFps) {
    double peer = peerFps.count(size) ? peerFps[size] : 0;
    std::printf("  %-10s pipeline %8.1f fps   ffmpeg %8.1f fps   ratio %.2f", size.c_str(), fps,
                peer, peer > 0 ? fps / peer : 0.0);
    if (latencyMs.count(size))
      std::printf("   latency p50 %.1f ms p99 %.1f ms", latencyMs[size].first,
                  latencyMs[size].second);
    std::printf("\n");
  }
  for (auto& [size, start] : pipelineStart)
    std::printf("  %-10s pipeline: first picture %.1f ms after the connection, then %.1f fps from the 11th on\n",
                size.c_str(), start.first, start.second);
  std::printf("CPU a frame (all threads), pipeline vs ffmpeg -threads 1 (utime + stime):\n");
  for (auto& [size, cpu] : pipelineCpu)
    std::printf("  %-10s pipeline %6.2f ms (rasterizer %.2f ms, the rest %.2f ms)   ffmpeg %6.2f ms\n",
                size.c_str(), cpu.first + cpu.second, cpu.second, cpu.first,
                peerCpu.count(size) ? peerCpu[size] : 0.0);
  std::printf("Decode thread a picture, in-process without socket and queue (ms): decode alone |\n"
              "decode while drawing + render() = total | render() with upload, without | rasterizer CPU:\n");
  for (auto& [size, b] : breakdowns)
    std::printf("  %-10s wall %6.2f | %6.2f + %5.2f = %6.2f | %5.2f, %5.2f | %5.2f\n", size.c_str(),
                b.decodeMs, b.decodeDrawnMs, b.renderMs, b.decodeDrawnMs + b.renderMs,
                b.uploadMs, b.redrawMs, b.rasterMs);
  std::printf("Decode thread a picture, decoded into the view's memory and drawn from there (ms):\n"
              "decoding + render() = total | pictures that were | rasterizer CPU:\n");
  for (auto& [size, b] : breakdowns)
    std::printf("  %-10s wall %6.2f + %5.2f = %6.2f | %3.0f%% | %5.2f\n", size.c_str(),
                b.decodeLentMs, b.renderLentMs, b.decodeLentMs + b.renderLentMs,
                b.lentShare * 100, b.rasterLentMs);
  for (auto& [size, b] : breakdowns)
    std::printf("  %-10s cpu  %6.2f | %6.2f + %5.2f = %6.2f\n", size.c_str(), b.decodeCpuMs,
                b.decodeDrawnCpuMs, b.renderCpuMs, b.decodeDrawnCpuMs + b.renderCpuMs);
  std::error_code ignored;
  if (!streamDir.empty()) std::filesystem::remove_all(streamDir, ignored);
  return 0;
}
