// Logging throughput from 16 threads, notification post-to-observer latency
// with 100 observers, and how late delayed calls fire on the real clock.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "Castora/Log/ZVLog.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"

namespace {

// Log lines go to /dev/null so the figure is the logger's, not the terminal's.
struct QuietStderr {
  int saved = dup(STDERR_FILENO);
  QuietStderr() {
    // Points descriptor 2 at /dev/null and closes the spare descriptor; `saved`, set before this
    // body runs, keeps the original stderr so the destructor can put it back.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietStderr() {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
};

void BM_LogLine(benchmark::State& state) {
  // Shared by all benchmark threads: only thread 0 sets the log parameters and redirects stderr
  // before the timed loop, and only it restores them afterwards.
  static QuietStderr* quiet = nullptr;
  if (state.thread_index() == 0) {
    ZVLog::setLogParam(0, 0);
    quiet = new QuietStderr;
  }
  int i = 0;
  for (auto _ : state) {
    // `i` is per thread, so each line formats a changing number as well as a string.
    ZVLog::info("RemoteMediaPlayer", true, __func__, __LINE__, "position %d of %s", ++i, "00:03:25");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete quiet;
    quiet = nullptr;
  }
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(16)->UseRealTime();

void BM_LogFiltered(benchmark::State& state) {
  // Debug calls run under setLogParam(3, 0), then the parameters return to the (0, 0) that
  // BM_LogLine uses.
  ZVLog::setLogParam(3, 0);
  for (auto _ : state) ZVLog::debug("T", true, __func__, __LINE__, "dropped %d", 1);
  ZVLog::setLogParam(0, 0);
}
BENCHMARK(BM_LogFiltered)->Threads(16)->UseRealTime();

struct Observer {
  std::chrono::steady_clock::time_point last;
  void seen(const platform::Notification&) { last = std::chrono::steady_clock::now(); }
};

// Time from post() until the last of 100 observers has run.
void BM_NotificationTo100Observers(benchmark::State& state) {
  platform::NotificationCenter center;
  std::vector<std::shared_ptr<Observer>> observers;
  for (int i = 0; i < 100; ++i) {
    observers.push_back(std::make_shared<Observer>());
    // The vector keeps every observer alive for as long as the center posts to them.
    center.addObserver(observers.back(), "LocalAudioPlayStateChangeNotification", &Observer::seen);
  }
  for (auto _ : state) {
    center.post("LocalAudioPlayStateChangeNotification", nullptr,
                {{"notificationValue", std::any(2)}});
  }
  // One post reaches 100 observers, so items count deliveries, not posts.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_NotificationTo100Observers);

// Delayed calls of 1 to 20 ms on the main loop: lateness after their due time.
void BM_DelayedCallLateness(benchmark::State& state) {
  auto& loop = platform::RunLoop::main();
  std::vector<double> late;
  for (auto _ : state) {
    // Scheduling the 50 calls is kept out of the timed part.
    state.PauseTiming();
    constexpr int kCalls = 50;
    int fired = 0;
    for (int i = 0; i < kCalls; ++i) {
      // Spreads delays over 1000 to 19999 µs: i=0 gives 1000, i=1 gives 1389, i=49 gives 19061 %
      // 19000 + 1000 = 1061.
      auto delay = std::chrono::microseconds(1000 + (i * 389) % 19000);
      auto due = std::chrono::steady_clock::now() + delay;
      loop.postDelayed(delay, [&late, &fired, due] {
        late.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - due).count());
        ++fired;
      });
    }
    state.ResumeTiming();
    // There is no limit, so this returns only when all 50 calls have run; that also keeps the
    // captured `late` and `fired` valid.
    loop.runUntil([&] { return fired == kCalls; });
  }
  // Samples build up over all 10 iterations, 500 in all: the median is index 250, p99 is index
  // 495.
  std::sort(late.begin(), late.end());
  if (!late.empty()) {
    state.counters["late_us_median"] = late[late.size() / 2];
    state.counters["late_us_p99"] = late[late.size() * 99 / 100];
    state.counters["late_us_max"] = late.back();
  }
}
BENCHMARK(BM_DelayedCallLateness)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
