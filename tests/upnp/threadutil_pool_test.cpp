#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/time.h>
#include <unistd.h>

#include "../support/thread_state.h"
#include "../support/wait.h"
#include "upnp/threadutil/ThreadPool.h"

namespace {

using namespace std::chrono_literals;

// Long enough for any loaded machine; only reached when something is broken.
constexpr auto kPatience = 20s;

// Holds a worker inside a job until opened.
class Gate {
 public:
  void Enter() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool WaitEntered() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kPatience, [&] { return entered_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

// Until more than `ms` whole milliseconds have passed since `since` on the
// wall clock the pool stamps its jobs with.
void WaitOlderThan(const timeval& since, int ms) {
  for (;;) {
    timeval now;
    gettimeofday(&now, nullptr);
    const long elapsedMs = (now.tv_sec - since.tv_sec) * 1000L + (now.tv_usec - since.tv_usec) / 1000L;
    if (elapsedMs > ms) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms - elapsedMs + 1));
  }
}

// The order in which jobs ran.
class Recorder {
 public:
  void Add(std::string label) {
    std::lock_guard lock(mutex_);
    order_.push_back(std::move(label));
    cv_.notify_all();
  }
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, kPatience, [&] { return order_.size() >= count; });
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> order_;
};

std::atomic<int> g_poolFreed{0};

using Fn = std::function<void()>;

void* RunFn(void* arg) {
  auto* fn = static_cast<Fn*>(arg);
  (*fn)();
  delete fn;
  return nullptr;
}

void FreeFn(void* arg) {
  ++g_poolFreed;
  delete static_cast<Fn*>(arg);
}

// Queues fn; the pool owns it once accepted.
int Add(ThreadPool* tp, int priority, Fn fn, int* id = nullptr) {
  TPJob job;
  TPJobInit(&job, RunFn, new Fn(std::move(fn)));
  job.priority = priority;  // unchecked on purpose: the queues take any value
  TPJobSetFreeFunction(&job, FreeFn);
  int rc = ThreadPoolAdd(tp, &job, id);
  if (rc != 0) delete static_cast<Fn*>(job.arg);
  return rc;
}

TPAttr Attr(int minThreads, int maxThreads, int idleMs, int starvationMs, int maxJobs = 100) {
  TPAttr attr;
  TPAttrInit(&attr);
  TPAttrSetMinThreads(&attr, minThreads);
  TPAttrSetMaxThreads(&attr, maxThreads);
  TPAttrSetIdleTime(&attr, idleMs);
  TPAttrSetMaxJobsTotal(&attr, maxJobs);
  attr.starvationTime = starvationMs;
  return attr;
}

int TotalThreads(ThreadPool* tp) {
  pthread_mutex_lock(&tp->mutex);
  int n = tp->totalThreads;
  pthread_mutex_unlock(&tp->mutex);
  return n;
}

// Runs a gate job on a one-worker pool and waits until the worker is inside it.
void BlockWorker(ThreadPool* tp, Gate* gate) {
  ASSERT_EQ(Add(tp, HIGH_PRIORITY, [gate] { gate->Enter(); }), 0);
  ASSERT_TRUE(gate->WaitEntered());
}

}  // namespace

TEST(ThreadPool, AttributesAndJobsCheckTheirArguments) {
  TPAttr attr;
  ASSERT_EQ(TPAttrInit(&attr), 0);
  EXPECT_EQ(attr.minThreads, 1);
  EXPECT_EQ(attr.maxThreads, 10);
  EXPECT_EQ(attr.stackSize, 0u);
  EXPECT_EQ(attr.maxIdleTime, 10000);
  EXPECT_EQ(attr.jobsPerThread, 10);
  EXPECT_EQ(attr.maxJobsTotal, 200);
  EXPECT_EQ(attr.starvationTime, 500);
  EXPECT_EQ(attr.schedPolicy, 1);
  EXPECT_EQ(TPAttrInit(nullptr), 22);
  EXPECT_EQ(TPAttrSetMaxThreads(nullptr, 1), 22);
  EXPECT_EQ(TPAttrSetMaxJobsTotal(nullptr, 1), 22);

  TPJob job;
  EXPECT_EQ(TPJobInit(nullptr, RunFn, nullptr), 22);
  EXPECT_EQ(TPJobInit(&job, start_routine{}, nullptr), 22);
  EXPECT_EQ(TPJobInit(&job, job_routine{}, nullptr), 22);
  ASSERT_EQ(TPJobInit(&job, RunFn, nullptr), 0);
  EXPECT_EQ(job.priority, MED_PRIORITY);
  EXPECT_EQ(job.free_func, nullptr);
  EXPECT_EQ(TPJobSetPriority(&job, 3), 22);
  EXPECT_EQ(TPJobSetPriority(&job, -1), 22);
  EXPECT_EQ(job.priority, MED_PRIORITY);
  EXPECT_EQ(TPJobSetPriority(&job, LOW_PRIORITY), 0);
  EXPECT_EQ(job.priority, LOW_PRIORITY);

  EXPECT_EQ(ThreadPoolAdd(nullptr, &job, nullptr), 22);
  EXPECT_EQ(ThreadPoolAddPersistent(nullptr, &job, nullptr), 22);
  EXPECT_EQ(ThreadPoolShutdown(nullptr), 22);
}

TEST(ThreadPool, RunsByPriorityFirstInFirstOut) {
  ThreadPool tp;
  TPAttr attr = Attr(1, 1, 60000, 60000);
  ASSERT_EQ(ThreadPoolInit(&tp, &attr), 0);
  Gate gate;
  Recorder rec;
  BlockWorker(&tp, &gate);
  const struct {
    const char* label;
    int priority;
  } jobs[] = {{"L1", LOW_PRIORITY}, {"M1", MED_PRIORITY}, {"H1", HIGH_PRIORITY},
              {"L2", LOW_PRIORITY}, {"M2", MED_PRIORITY}, {"H2", HIGH_PRIORITY},
              {"X", 7}};  // any other priority counts as low
  std::vector<int> ids;
  for (const auto& j : jobs) {
    int id = -1;
    ASSERT_EQ(Add(&tp, j.priority, [&rec, l = j.label] { rec.Add(l); }, &id), 0);
    ids.push_back(id);
  }
  // Ids count up from the gate job's 0.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int>(i) + 1);
  gate.Open();
  EXPECT_EQ(rec.WaitFor(7), (std::vector<std::string>{"H1", "H2", "M1", "M2", "L1", "L2", "X"}));
  EXPECT_EQ(ThreadPoolShutdown(&tp), 0);
}

// A job queued early waits behind a chain of jobs of a higher level. Each
// chain job queues the next when it runs, so only promotion lets the early
// job in between.
TEST(ThreadPool, StarvedJobsMoveUpALevel) {
  const struct {
    const char* name;
    int starvationMs;
    int idleMs;
    int waiting;  // priority of the early job
    int chain;    // priority of the chain
    std::vector<std::string> expected;
  } cases[] = {
      {"medium promoted", 30, 60000, MED_PRIORITY, HIGH_PRIORITY, {"C1", "early", "C2"}},
      {"medium not yet", 60000, 60000, MED_PRIORITY, HIGH_PRIORITY, {"C1", "C2", "early"}},
      {"low promoted", 60000, 30, LOW_PRIORITY, MED_PRIORITY, {"C1", "early", "C2"}},
      {"low not yet", 60000, 60000, LOW_PRIORITY, MED_PRIORITY, {"C1", "C2", "early"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadPool tp;
    TPAttr attr = Attr(1, 1, c.idleMs, c.starvationMs);
    ASSERT_EQ(ThreadPoolInit(&tp, &attr), 0);
    Gate gate;
    Recorder rec;
    BlockWorker(&tp, &gate);
    ASSERT_EQ(Add(&tp, c.waiting, [&rec] { rec.Add("early"); }), 0);
    ThreadPool* pool = &tp;
    int chain = c.chain;
    ASSERT_EQ(Add(&tp, c.chain,
                  [&rec, pool, chain] {
                    rec.Add("C1");
                    Add(pool, chain, [&rec] { rec.Add("C2"); });
                  }),
              0);
    // Both jobs were queued before `queued` on the pool's clock: wait until
    // they are older than the short limit (the long ones stay far away).
    timeval queued;
    gettimeofday(&queued, nullptr);
    const int shortest = std::min(c.starvationMs, c.idleMs);
    if (shortest < 60000) WaitOlderThan(queued, shortest);
    gate.Open();
    EXPECT_EQ(rec.WaitFor(3), c.expected);
    ThreadPoolShutdown(&tp);
  }
}

TEST(ThreadPool, RefusesTheJobBeyondMaxJobsTotal) {
  ThreadPool tp;
  TPAttr attr = Attr(1, 1, 60000, 500, 100);
  ASSERT_EQ(ThreadPoolInit(&tp, &attr), 0);
  Gate gate;
  Recorder rec;
  BlockWorker(&tp, &gate);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Add(&tp, MED_PRIORITY, [&rec] { rec.Add("q"); }), 0);
  int id = 0;
  EXPECT_EQ(Add(&tp, HIGH_PRIORITY, [&rec] { rec.Add("refused"); }, &id), TP_E_REFUSED);
  gate.Open();
  ASSERT_EQ(rec.WaitFor(100).size(), 100u);
  // The cap counts queued jobs only: once they ran, the pool takes jobs again.
  EXPECT_EQ(Add(&tp, MED_PRIORITY, [&rec] { rec.Add("later"); }), 0);
  auto order = rec.WaitFor(101);
  EXPECT_EQ(order.back(), "later");
  EXPECT_EQ(std::count(order.begin(), order.end(), "refused"), 0);
  ThreadPoolShutdown(&tp);
}

TEST(ThreadPool, WorkersGrowWithLoadAndSurplusOnesEnd) {
  ThreadPool tp;
  TPAttr attr = Attr(1, 4, 30, 500);
  TPAttrSetJobsPerThread(&attr, 1);
  ASSERT_EQ(ThreadPoolInit(&tp, &attr), 0);
  EXPECT_EQ(TotalThreads(&tp), 1);
  Gate gate;
  std::atomic<int> inside{0};
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(Add(&tp, MED_PRIORITY,
                  [&] {
                    ++inside;
                    gate.Enter();
                  }),
              0);
  }
  testsupport::WaitUntil([&] { return inside >= 4; }, kPatience, 1ms);
  EXPECT_EQ(inside.load(), 4);
  EXPECT_EQ(TotalThreads(&tp), 4);  // never beyond max threads
  gate.Open();
  testsupport::WaitUntil([&] { return TotalThreads(&tp) <= 1; }, kPatience);
  EXPECT_EQ(inside.load(), 8);
  EXPECT_EQ(TotalThreads(&tp), 1);  // min threads stay
  ThreadPoolShutdown(&tp);
  EXPECT_EQ(TotalThreads(&tp), 0);
}

TEST(ThreadPool, PersistentJobKeepsOneWorkerForOrdinaryJobs) {
  ThreadPool tp;
  TPAttr attr = Attr(1, 2, 60000, 500);
  ASSERT_EQ(ThreadPoolInit(&tp, &attr), 0);
  Gate gate;
  TPJob job;
  Fn* held = new Fn([&gate] { gate.Enter(); });
  TPJobInit(&job, RunFn, held);
  int id = -1;
  ASSERT_EQ(ThreadPoolAddPersistent(&tp, &job, &id), 0);
  EXPECT_EQ(id, 0);
  ASSERT_TRUE(gate.WaitEntered());

  // Two workers, one persistent: a second persistent job would leave none.
  Fn refused([] {});
  TPJob second;
  TPJobInit(&second, RunFn, &refused);
  EXPECT_EQ(ThreadPoolAddPersistent(&tp, &second, &id), TP_E_REFUSED);
  EXPECT_EQ(id, TP_E_REFUSED);

  Recorder rec;
  ASSERT_EQ(Add(&tp, LOW_PRIORITY, [&rec] { rec.Add("ordinary"); }), 0);
  EXPECT_EQ(rec.WaitFor(1), std::vector<std::string>{"ordinary"});
  gate.Open();
  ThreadPoolShutdown(&tp);
}

TEST(ThreadPool, ShutdownFreesQueuedJobsAndWaitsForRunningOnes) {
  ThreadPool tp;
  TPAttr attr = Attr(1, 1, 60000, 500);
  ASSERT_EQ(ThreadPoolInit(&tp, &attr), 0);
  Gate gate;
  std::atomic<bool> runningDone{false};
  ASSERT_EQ(Add(&tp, HIGH_PRIORITY,
                [&] {
                  gate.Enter();
                  runningDone = true;
                }),
            0);
  ASSERT_TRUE(gate.WaitEntered());
  std::atomic<int> ran{0};
  for (int p : {LOW_PRIORITY, MED_PRIORITY, HIGH_PRIORITY})
    ASSERT_EQ(Add(&tp, p, [&ran] { ++ran; }), 0);

  g_poolFreed = 0;
  std::atomic<bool> returned{false};
  std::atomic<pid_t> stopperTid{0};
  std::thread stopper([&] {
    stopperTid = gettid();
    ThreadPoolShutdown(&tp);
    returned = true;
  });
  testsupport::WaitUntil([&] { return g_poolFreed >= 3; }, kPatience, 1ms);
  EXPECT_EQ(g_poolFreed.load(), 3);
  // Either the shutdown returns (wrongly) or its thread goes to sleep waiting
  // for the running job; only the first sets `returned`.
  testsupport::WaitUntil(
      [&] { return returned || (std::atomic_ref<int>(tp.shutdown).load() && testsupport::ThreadAsleep(stopperTid)); },
      kPatience, 1ms);
  EXPECT_FALSE(returned.load());  // the running job has not finished yet
  gate.Open();
  stopper.join();
  EXPECT_TRUE(runningDone.load());
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(TotalThreads(&tp), 0);
}

namespace {
std::atomic<int> g_stoppedRuns{0};
std::atomic<int> g_stoppedFrees{0};
void* CountRun(void*) {
  ++g_stoppedRuns;
  return nullptr;
}
void CountFree(void*) { ++g_stoppedFrees; }
}  // namespace

TEST(ThreadPool, StoppingFlagAcceptsJobsAndNeverRunsThem) {
  ThreadPool tp;
  TPAttr attr = Attr(1, 2, 60000, 500);
  ASSERT_EQ(ThreadPoolInit(&tp, &attr), 0);

  TPSetPreFinish(1);
  TPJob dropped;
  TPJobInit(&dropped, CountRun, nullptr);
  TPJobSetFreeFunction(&dropped, CountFree);
  int id = 12345;
  EXPECT_EQ(ThreadPoolAdd(&tp, &dropped, &id), 0);
  EXPECT_EQ(id, 12345);  // not written

  // Persistent jobs are not affected by the flag.
  Recorder rec;
  Fn persistent([&rec] { rec.Add("persistent"); });
  TPJob pj;
  TPJobInit(&pj, RunFn, new Fn(persistent));
  EXPECT_EQ(ThreadPoolAddPersistent(&tp, &pj, nullptr), 0);
  EXPECT_EQ(rec.WaitFor(1), std::vector<std::string>{"persistent"});
  TPSetPreFinish(0);

  // A job queued now would run after the dropped one had it been queued.
  ASSERT_EQ(Add(&tp, LOW_PRIORITY, [&rec] { rec.Add("after"); }), 0);
  rec.WaitFor(2);
  EXPECT_EQ(g_stoppedRuns.load(), 0);
  EXPECT_EQ(g_stoppedFrees.load(), 0);
  ThreadPoolShutdown(&tp);
  EXPECT_EQ(g_stoppedFrees.load(), 0);
  // After shutdown adding reports success the same way and does nothing.
  EXPECT_EQ(ThreadPoolAdd(&tp, &dropped, nullptr), 0);
  EXPECT_EQ(g_stoppedRuns.load(), 0);
}

TEST(ThreadPool, ConcurrentPersistentJobsAllGetAWorker) {
  constexpr int kAdders = 8;
  ThreadPool tp;
  TPAttr attr = Attr(1, 20, 60000, 500);
  ASSERT_EQ(ThreadPoolInit(&tp, &attr), 0);
  Gate gate;
  std::atomic<int> inside{0};
  std::vector<std::thread> adders;
  std::atomic<int> accepted{0};
  for (int i = 0; i < kAdders; ++i) {
    adders.emplace_back([&] {
      TPJob job;
      TPJobInit(&job, RunFn, new Fn([&] {
                  ++inside;
                  gate.Enter();
                }));
      if (ThreadPoolAddPersistent(&tp, &job, nullptr) == 0) ++accepted;
    });
  }
  for (auto& t : adders) t.join();
  EXPECT_EQ(accepted.load(), kAdders);
  testsupport::WaitUntil([&] { return inside >= kAdders; }, kPatience, 1ms);
  EXPECT_EQ(inside.load(), kAdders);
  gate.Open();
  ThreadPoolShutdown(&tp);
}
