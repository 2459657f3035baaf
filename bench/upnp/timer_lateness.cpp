// How late the millisecond timer starts its jobs with 1,000 events pending:
// every round schedules 1,000 events with scattered delays (so each schedule
// walks the queue) on the engine's send-pool shape, and each job records how
// far past its due time it started. Reports p50, p99 and max in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <vector>

#include "upnp/threadutil/ThreadPool.h"
#include "upnp/threadutil/TimerThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each round has exactly this many events, so the three rounds of a run gather up to 3,000
// lateness samples.
constexpr int kPending = 1000;
// Delays are drawn uniformly from 50 to 1,050 ms inclusive, so new events land all over the queue
// instead of at its end.
constexpr int kMinDelayMs = 50;
constexpr int kSpreadMs = 1000;

// Shared by the scheduling thread and each pool thread that runs one of the round's jobs. mutex
// guards the other fields, and the wait ends when remaining reaches zero.
struct Round {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<double> latenessUs;
  int remaining = kPending;
};

struct Probe {
  Round* round;
  Clock::time_point due;
};

void* RecordLateness(void* arg) {
  // The clock is read before the lock is taken, so waiting behind other jobs for the mutex does
  // not count as lateness.
  auto now = Clock::now();
  auto* probe = static_cast<Probe*>(arg);
  double late = std::chrono::duration<double, std::micro>(now - probe->due).count();
  {
    std::lock_guard lock(probe->round->mutex);
    probe->round->latenessUs.push_back(late);
    if (--probe->round->remaining == 0) probe->round->done.notify_all();
  }
  delete probe;
  return nullptr;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  // Nearest rank by truncation: with 3,000 values and p = 0.99 the index is 0.99 × 2,999 =
  // 2,969.01, so element 2,969; p = 1.0 gives the maximum.
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

void BM_TimerLateness(benchmark::State& state) {
  TPAttr attr;
  TPAttrInit(&attr);
  TPAttrSetMinThreads(&attr, 2);
  TPAttrSetMaxThreads(&attr, 12);
  TPAttrSetIdleTime(&attr, 5000);
  TPAttrSetJobsPerThread(&attr, 10);
  TPAttrSetMaxJobsTotal(&attr, 100);
  ThreadPool pool;
  TimerThread timer;
  if (ThreadPoolInit(&pool, &attr) != 0 || TimerThreadInit(&timer, &pool) != 0) {
    state.SkipWithError("pool or timer could not start");
    return;
  }
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> delay(kMinDelayMs, kMinDelayMs + kSpreadMs);
  std::vector<double> all;
  for (auto _ : state) {
    Round round;
    round.latenessUs.reserve(kPending);
    for (int i = 0; i < kPending; ++i) {
      int ms = delay(rng);
      auto* probe = new Probe{&round, Clock::now() + std::chrono::milliseconds(ms)};
      TPJob job;
      TPJobInit(&job, RecordLateness, probe);
      // A failed schedule still counts down under the lock, since pool threads may be decrementing
      // at the same moment; without it the wait below would never end.
      if (TimerThreadSchedule(&timer, ms, REL_SEC, &job, SHORT_TERM, nullptr) != 0) {
        delete probe;
        std::lock_guard lock(round.mutex);
        --round.remaining;
      }
    }
    std::unique_lock lock(round.mutex);
    // The predicate is checked before sleeping, so a count that reached zero on the failure path,
    // which sends no notify, does not block.
    round.done.wait(lock, [&] { return round.remaining == 0; });
    all.insert(all.end(), round.latenessUs.begin(), round.latenessUs.end());
  }
  TimerThreadShutdown(&timer);
  ThreadPoolShutdown(&pool);
  if (all.empty()) return;
  state.counters["events"] = static_cast<double>(all.size());
  state.counters["p50_us"] = Percentile(all, 0.50);
  state.counters["p99_us"] = Percentile(all, 0.99);
  state.counters["max_us"] = Percentile(all, 1.0);
}

BENCHMARK(BM_TimerLateness)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
