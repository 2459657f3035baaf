/*
 * Tests the timer thread that hands jobs to a two-worker pool at their due time. Each scheduled
 * job carries a heap Mark: when it runs, FireMark logs its label with a steady-clock time into
 * FireLog and deletes it. When the job is dropped, FreeMark counts it and deletes it. The fixture
 * starts the pool before the timer and stops them in the reverse order. It also clears the
 * stopping flag, so a failed test cannot leave it set. The tests check due order, wake-up on an
 * earlier event, how delays are read, removal by id, shutdown, the stopping flag and refusal by a
 * full pool.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "upnp/threadutil/ThreadPool.h"
#include "upnp/threadutil/TimerThread.h"

namespace {

using namespace std::chrono_literals;
using TimerClock = std::chrono::steady_clock;

// Bounds every wait on FireLog and WaitUntil; it is only reached when a test fails.
constexpr auto kTimerPatience = 20s;
// How late a timer job may start: beyond any load, yet far below what delays
// read as seconds would give (30 s for the 30 ms event). Lateness itself is
// measured by the timer benchmark.
constexpr auto kLateness = 10s;

// One job run: its label and the steady-clock time at which it logged itself.
struct Fired {
  int label;
  TimerClock::time_point at;
};

class FireLog {
 public:
  void Add(int label) {
    std::lock_guard lock(mutex_);
    fired_.push_back({label, TimerClock::now()});
    cv_.notify_all();
  }
  // Returns a copy of what fired by the deadline, which may hold fewer than count entries, so
  // callers check the size. A short patience is used to show that nothing ran.
  std::vector<Fired> WaitFor(size_t count, std::chrono::milliseconds patience = kTimerPatience) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, patience, [&] { return fired_.size() >= count; });
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Fired> fired_;
};

struct Mark {
  FireLog* log;
  int label;
};

std::atomic<int> g_freedMarks{0};

// Job routine: the mark is owned by the job and deleted right after it is logged.
void* FireMark(void* arg) {
  auto* mark = static_cast<Mark*>(arg);
  mark->log->Add(mark->label);
  delete mark;
  return nullptr;
}

// Free function for jobs that are dropped. Tests also call it directly on the argument that
// TimerThreadRemove hands back, so g_freedMarks counts both paths.
void FreeMark(void* arg) {
  ++g_freedMarks;
  delete static_cast<Mark*>(arg);
}

// The send pool's shape: the timer loop holds one worker, jobs run on one more,
// so jobs run in the order the timer hands them over.
class TimerTest : public testing::Test {
 protected:
  // Two fixed workers: the timer loop keeps one and jobs run one at a time on the other. The cap
  // of 100 queued jobs is what the refusal test fills.
  void SetUp() override {
    TPAttr attr;
    TPAttrInit(&attr);
    TPAttrSetMinThreads(&attr, 2);
    TPAttrSetMaxThreads(&attr, 2);
    TPAttrSetIdleTime(&attr, 5000);
    TPAttrSetMaxJobsTotal(&attr, 100);
    ASSERT_EQ(ThreadPoolInit(&pool_, &attr), 0);
    ASSERT_EQ(TimerThreadInit(&timer_, &pool_), 0);
    g_freedMarks = 0;
  }
  // The flags skip shutdowns a test already did. The timer goes first because its loop occupies a
  // pool worker.
  void TearDown() override {
    if (!timerDown_) TimerThreadShutdown(&timer_);
    if (!poolDown_) ThreadPoolShutdown(&pool_);
    TPSetPreFinish(0);
  }

  // The delay is in milliseconds, relative to now. On refusal the timer did not take the mark, so
  // it is deleted here; on success the job owns it.
  int Schedule(int ms, int label, int* id = nullptr) {
    TPJob job;
    auto* mark = new Mark{&log_, label};
    TPJobInit(&job, FireMark, mark);
    TPJobSetFreeFunction(&job, FreeMark);
    int rc = TimerThreadSchedule(&timer_, ms, REL_SEC, &job, SHORT_TERM, id);
    if (rc != 0) delete mark;
    return rc;
  }

  void ShutdownTimer() {
    TimerThreadShutdown(&timer_);
    timerDown_ = true;
  }

  ThreadPool pool_;
  TimerThread timer_;
  FireLog log_;
  bool timerDown_ = false;
  bool poolDown_ = false;
};

}  // namespace

TEST_F(TimerTest, FiresInDueOrderCloseToTheDueTime) {
  // Each delay is also its label, so labels rising strictly across the log means due order: 0, 30,
  // 60, 90, 120, then 150.
  const int delays[] = {120, 30, 90, 0, 60, 150};
  auto start = TimerClock::now();
  for (int d : delays) ASSERT_EQ(Schedule(d, d), 0);
  auto fired = log_.WaitFor(6);
  ASSERT_EQ(fired.size(), 6u);
  int previous = -1;
  for (const Fired& f : fired) {
    EXPECT_GT(f.label, previous) << "out of order";
    previous = f.label;
    auto due = start + std::chrono::milliseconds(f.label);
    // Scheduling began after `start`, so nothing may run before its delay from it.
    // (1 ms for the timer's microsecond wall clock against this steady one.)
    EXPECT_GE(f.at + 1ms, due) << "event " << f.label << " ran early";
    // Measured from the due time, so a job that ran on time shows a difference near zero.
    EXPECT_LT(f.at - due, kLateness) << "event " << f.label << " ran late";
  }
}

TEST_F(TimerTest, EarlierEventWakesTheWaitingTimer) {
  int farId = -1;
  // The ten-minute event stays pending; it is removed at the end and its mark is freed by hand.
  ASSERT_EQ(Schedule(600000, 1, &farId), 0);  // the timer now waits ten minutes
  ASSERT_EQ(Schedule(10, 2), 0);
  auto fired = log_.WaitFor(1);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].label, 2);
  TPJob removed;
  ASSERT_EQ(TimerThreadRemove(&timer_, farId, &removed), 0);
  FreeMark(removed.arg);
}

TEST_F(TimerTest, RelativeMillisecondsAreUnsigned) {
  const struct {
    int ms;
    double seconds;
  } cases[] = {{500, 0.5}, {-30000, 4294937.296}, {0, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    int id = -1;
    struct timeval before;
    gettimeofday(&before, nullptr);
    ASSERT_EQ(Schedule(c.ms == 0 ? 3600000 : c.ms, 0, &id), 0);
    // The timer thread also uses eventQ, so it is read under the timer's mutex. Each case removes
    // its event, so the head is the one just scheduled.
    pthread_mutex_lock(&timer_.mutex);
    ListNode* node = ListHead(&timer_.eventQ);
    ASSERT_NE(node, nullptr);
    auto* event = static_cast<TimerEvent*>(node->item);
    // Seconds difference plus microseconds difference; for 500 ms this gives about 0.5 s.
    double offset = (static_cast<double>(event->eventTimeSec) - before.tv_sec) +
                    (event->eventTimeUsec - before.tv_usec) / 1e6;
    EXPECT_EQ(event->id, id);
    // The stored microseconds are kept below one second, carrying into the seconds field.
    EXPECT_LT(event->eventTimeUsec, 1000000);
    pthread_mutex_unlock(&timer_.mutex);
    double expected = c.ms == 0 ? 3600.0 : c.seconds;
    EXPECT_GE(offset, expected);
    // A one-second window covers the time between `before` and the scheduling call.
    EXPECT_LT(offset, expected + 1.0);
    TPJob removed;
    ASSERT_EQ(TimerThreadRemove(&timer_, id, &removed), 0);
    FreeMark(removed.arg);
  }
  // Absolute times are not supported.
  TPJob job;
  int marker = 0;
  TPJobInit(&job, FireMark, &marker);
  int id = 0;
  // Refusal also writes TP_E_REFUSED into the id. The job's argument is a stack int with no free
  // function, so nothing is leaked.
  EXPECT_EQ(TimerThreadSchedule(&timer_, 1000, ABS_SEC, &job, SHORT_TERM, &id), TP_E_REFUSED);
  EXPECT_EQ(id, TP_E_REFUSED);
}

TEST_F(TimerTest, RemoveByIdCancelsOnlyPendingEvents) {
  int ids[3];
  // Due at 40, 80 and 120 ms with labels 0, 1 and 2; ids are handed out consecutively.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Schedule(40 * (i + 1), i, &ids[i]), 0);
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[1] + 1);

  TPJob removed{};
  ASSERT_EQ(TimerThreadRemove(&timer_, ids[1], &removed), 0);
  ASSERT_NE(removed.arg, nullptr);
  EXPECT_EQ(static_cast<Mark*>(removed.arg)->label, 1);
  EXPECT_EQ(g_freedMarks.load(), 0);  // the caller frees the argument
  FreeMark(removed.arg);
  // An id that was already removed is refused the second time.
  EXPECT_EQ(TimerThreadRemove(&timer_, ids[1], nullptr), TP_E_REFUSED);

  auto fired = log_.WaitFor(2);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].label, 0);
  EXPECT_EQ(fired[1].label, 2);
  // Already handed to the pool.
  EXPECT_EQ(TimerThreadRemove(&timer_, ids[0], nullptr), TP_E_REFUSED);
  // An id that was never handed out is refused the same way.
  EXPECT_EQ(TimerThreadRemove(&timer_, 9999, nullptr), TP_E_REFUSED);

  ShutdownTimer();
  // A stopped timer gives 22 here, not TP_E_REFUSED.
  EXPECT_EQ(TimerThreadRemove(&timer_, ids[2], nullptr), 22);
}

TEST_F(TimerTest, ShutdownFreesPendingEventsWithoutRunningThem) {
  // Due in about a minute, so none can fire before the shutdown.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Schedule(60000 + i, i), 0);
  ShutdownTimer();
  // Shutdown hands each pending mark to FreeMark, so the count is 3.
  EXPECT_EQ(g_freedMarks.load(), 3);
  // 50 ms is enough to show that no dropped job ran after all.
  EXPECT_TRUE(log_.WaitFor(1, 50ms).empty());
  // Scheduling on a stopped timer reports success and does nothing.
  int marker = 0;
  TPJob job;
  TPJobInit(&job, FireMark, &marker);
  int id = 77;
  EXPECT_EQ(TimerThreadSchedule(&timer_, 0, REL_SEC, &job, SHORT_TERM, &id), 0);
  EXPECT_EQ(id, 77);
  // The pool's worker used by the timer loop is free again.
  TPJob next;
  auto* mark = new Mark{&log_, 5};
  TPJobInit(&next, FireMark, mark);
  // This job has no free function; FireMark deletes the mark when it runs.
  ASSERT_EQ(ThreadPoolAdd(&pool_, &next, nullptr), 0);
  auto fired = log_.WaitFor(1);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].label, 5);
}

namespace {
std::atomic<int> g_timerStoppedRuns{0};
std::atomic<int> g_timerStoppedFrees{0};
void* TimerCountRun(void*) {
  ++g_timerStoppedRuns;
  return nullptr;
}
void TimerCountFree(void*) { ++g_timerStoppedFrees; }
}  // namespace

TEST_F(TimerTest, StoppingFlagAcceptsEventsAndNeverRunsThem) {
  // While the flag is set, scheduling reports success but leaves the id unwritten and keeps no
  // event.
  TPSetPreFinish(1);
  TPJob job;
  TPJobInit(&job, TimerCountRun, nullptr);
  TPJobSetFreeFunction(&job, TimerCountFree);
  int id = 4242;
  EXPECT_EQ(TimerThreadSchedule(&timer_, 0, REL_SEC, &job, SHORT_TERM, &id), 0);
  EXPECT_EQ(id, 4242);
  TPSetPreFinish(0);
  // Due later than the dropped one: had that been kept, it would run first.
  ASSERT_EQ(Schedule(20, 1), 0);
  ASSERT_EQ(log_.WaitFor(1).size(), 1u);
  ShutdownTimer();
  EXPECT_EQ(g_timerStoppedRuns.load(), 0);
  // The dropped job was neither run nor freed, so its free function was never called either.
  EXPECT_EQ(g_timerStoppedFrees.load(), 0);
}

TEST_F(TimerTest, JobRefusedByAFullPoolIsFreed) {
  // Fill the job worker and the queue so the pool refuses the next job.
  std::mutex gateMutex;
  std::condition_variable gateCv;
  bool open = false;
  std::atomic<int> entered{0};
  struct Blocker {
    std::mutex* m;
    std::condition_variable* cv;
    bool* open;
    std::atomic<int>* entered;
  } blocker{&gateMutex, &gateCv, &open, &entered};
  // A lambda with no captures converts to the plain function pointer TPJobInit needs. Each run
  // counts itself and then waits until the gate is opened.
  auto block = [](void* arg) -> void* {
    auto* b = static_cast<Blocker*>(arg);
    ++*b->entered;
    std::unique_lock lock(*b->m);
    b->cv->wait(lock, [b] { return *b->open; });
    return nullptr;
  };
  TPJob job;
  TPJobInit(&job, block, &blocker);
  ASSERT_EQ(ThreadPoolAdd(&pool_, &job, nullptr), 0);
  testsupport::WaitUntil([&] { return entered != 0; }, kTimerPatience, 1ms);
  ASSERT_EQ(entered.load(), 1);
  // The single job worker is blocked, so these 100 copies fill the queue up to the cap of 100.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(ThreadPoolAdd(&pool_, &job, nullptr), 0) << i;
  ASSERT_EQ(Schedule(0, 1), 0);
  // The timer's job is refused by the full pool, and the timer frees it through FreeMark.
  testsupport::WaitUntil([] { return g_freedMarks != 0; }, kTimerPatience, 1ms);
  EXPECT_EQ(g_freedMarks.load(), 1);
  {
    std::lock_guard lock(gateMutex);
    open = true;
  }
  // Notified after the lock is released; the blocked jobs then drain before the pool shuts down.
  gateCv.notify_all();
  ShutdownTimer();
  ThreadPoolShutdown(&pool_);
  poolDown_ = true;
  // The refused mark was freed, not run, so nothing was logged.
  EXPECT_TRUE(log_.WaitFor(1, 10ms).empty());
}
