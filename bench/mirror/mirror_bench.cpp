// Frames per second of the whole mirror pipeline (socket, queue, splitter,
// decoder, GL drawing and read-back into the frame sink) for 960x640 and
// 1920x1080 streams, side by side with `ffmpeg -threads 1 -benchmark -i S
// -f null -` on the same streams, and per-frame latency from the last byte of
// a picture sent to the picture presented. Traffic stays on loopback.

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
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castora/Mirror/MirrorLog.h"
#include "Castora/Mirror/ZVReverseMirror.h"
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

const Stream& stream(int width, int height) {
  static std::map<int, Stream> streams;
  static std::string dir = [] {
    char pattern[] = "/tmp/castora-mirror-bench-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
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

// Counts presented pictures and wakes a waiter.
class PresentCounter : public ZVReverseMirrorProtocol {
 public:
  int onConnectFailed(ZVReverseMirror*) override { return 0; }
  int onConnected(ZVReverseMirror*, std::shared_ptr<ZVGLView> view) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      connectedAt = Clock::now();
    }
    if (view)
      view->layer().setFrameSink([this](const platform::GLPicture&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++presented;
        presentedAt = Clock::now();
        cv.notify_all();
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
};

void runLoopUntil(const std::function<bool()>& done) {
  platform::RunLoop::main().runUntil(done, std::chrono::seconds(120));
}

std::map<std::string, double> pipelineFps, peerFps;

void BM_Pipeline(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const Stream& s = stream(w, h);
  const long expected = kFrames - 1;  // the last picture waits for a next start code
  double frames = 0, seconds = 0;
  for (auto _ : state) {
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
      frames += double(counter->presented);
    }
    seconds += elapsed;
    state.SetIterationTime(elapsed);
    mirror->stopReverseMirror();
  }
  state.counters["fps"] = frames / seconds;
  pipelineFps[std::to_string(w) + "x" + std::to_string(h)] = frames / seconds;
}

void BM_FfmpegPeer(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const Stream& s = stream(w, h);
  double seconds = 0, frames = 0;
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
    seconds += rtime;
    frames += kFrames;
    state.SetIterationTime(rtime);
  }
  state.counters["fps"] = frames / seconds;
  peerFps[std::to_string(w) + "x" + std::to_string(h)] = frames / seconds;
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
  state.counters["max_ms"] = latencies.back();
}

}  // namespace

BENCHMARK(BM_Pipeline)->Args({960, 640})->Args({1920, 1080})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegPeer)->Args({960, 640})->Args({1920, 1080})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Latency)->Args({960, 640})->Args({1920, 1080})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  ZVSetMirrorLogSink([](const std::string&) {});  // keep the figures readable
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nDecode fps, pipeline (socket to frame sink) vs ffmpeg -threads 1, same streams:\n");
  for (auto& [size, fps] : pipelineFps) {
    double peer = peerFps.count(size) ? peerFps[size] : 0;
    std::printf("  %-10s pipeline %8.1f fps   ffmpeg %8.1f fps   ratio %.2f\n", size.c_str(), fps,
                peer, peer > 0 ? fps / peer : 0.0);
  }
  return 0;
}
