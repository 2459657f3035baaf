/*
 * Tests `RunLoop` and `Timer`. It covers the main loop's binding to the test thread and the order
 * of posted and delayed work. It also covers cancelling delayed performs by target, operation and
 * argument, and timers on both virtual and real clocks. The remaining tests cover `runSync` from
 * another thread, and tasks whose captured objects use the loop in their destructors.
 * `VirtualTime` lets a test advance the clock so that due calls fire without real waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/Timer.h"
#include "platform/runtime/VirtualTime.h"

using namespace platform;
using namespace std::chrono_literals;

TEST(RunLoop, MainThreadIsTheTestThread) {
  EXPECT_TRUE(RunLoop::isMainThread());
  EXPECT_TRUE(RunLoop::main().isCurrent());
  // The test thread's current loop is the main loop itself, not a copy.
  EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
  bool other = true, otherIsMainLoop = true;
  Thread t("probe", [&] {
    other = RunLoop::isMainThread();
    otherIsMainLoop = &RunLoop::current() == &RunLoop::main();
  });
  // The probe thread gets a loop of its own, distinct from main.
  t.join();
  EXPECT_FALSE(other);
  EXPECT_FALSE(otherIsMainLoop);
}

TEST(RunLoop, PostedWorkRunsInOrderAndWorkPostedDuringATurnWaitsForTheNext) {
  VirtualTime vt;
  std::vector<std::string> seen;
  auto& loop = RunLoop::main();
  loop.post([&] {
    seen.push_back("a");
    loop.post([&] { seen.push_back("c"); });
  });
  loop.post([&] { seen.push_back("b"); });
  loop.postDelayed(0s, [&] { seen.push_back("d0"); });
  // Four calls run: a, b and d0, which were queued first, then c. Although c was posted during a,
  // it waits until after the zero-delay call.
  EXPECT_EQ(loop.runUntilIdle(), 4u);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "d0", "c"}));
}

TEST(RunLoop, DelayedCallsFireInTimeOrderThenArmOrder) {
  VirtualTime vt;
  std::vector<int> seen;
  auto& loop = RunLoop::main();
  loop.postDelayed(seconds(0.5), [&] { seen.push_back(3); });
  loop.postDelayed(seconds(0.2), [&] { seen.push_back(1); });
  loop.postDelayed(seconds(0.2), [&] { seen.push_back(2); });
  // At 0.19 s nothing is due. At 0.20 s both 0.2 s calls fire in arm order, and the 0.5 s call
  // fires later.
  vt.advance(seconds(0.19));
  EXPECT_TRUE(seen.empty());
  vt.advance(seconds(0.01));
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  vt.advance(seconds(1));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(RunLoop, DelayedCallsCancelledByTargetOperationAndArgument) {
  struct Case {
    const char* name;
    std::function<void(RunLoop&, const void*, const void*)> cancel;
    std::vector<std::string> left;
  };
  // Each case cancels before any call is due and lists what survives. Target alone drops all three
  // of a's calls; target with op drops a's two repeats. Adding arg 7 drops only that repeat, and
  // b's target leaves a's calls untouched.
  const std::vector<Case> cases = {
      {"target", [](RunLoop& l, const void* a, const void*) { l.cancelPerforms(a); },
       {"b.hide.0"}},
      {"target+op", [](RunLoop& l, const void* a, const void*) { l.cancelPerforms(a, "repeat"); },
       {"a.hide.0", "b.hide.0"}},
      {"target+op+arg",
       [](RunLoop& l, const void* a, const void*) { l.cancelPerforms(a, "repeat", 7); },
       {"a.repeat.8", "a.hide.0", "b.hide.0"}},
      {"other target", [](RunLoop& l, const void*, const void* b) { l.cancelPerforms(b, "repeat"); },
       {"a.repeat.7", "a.repeat.8", "a.hide.0", "b.hide.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualTime vt;
    int a = 0, b = 0;
    std::vector<std::string> fired;
    auto& loop = RunLoop::main();
    // Labels have the form target.op.arg, for example "a.repeat.7".
    auto arm = [&](const void* t, const char* tn, std::string op, std::uintptr_t arg) {
      std::string label = std::string(tn) + "." + op + "." + std::to_string(arg);
      // `fired` is captured by reference and the label by value, since the label is built fresh on
      // each call.
      loop.performAfter(seconds(0.08), t, op, [&fired, label] { fired.push_back(label); }, arg);
    };
    arm(&a, "a", "repeat", 7);
    arm(&a, "a", "repeat", 8);
    arm(&a, "a", "hide", 0);
    arm(&b, "b", "hide", 0);
    c.cancel(loop, &a, &b);
    vt.advance(1s);
    EXPECT_EQ(fired, c.left);
  }
}

TEST(Timer, OneShotAndRepeatingOnVirtualTime) {
  VirtualTime vt;
  int once = 0;
  std::vector<double> ticks;
  const TimePoint t0 = vt.now();
  auto oneShot = Timer::schedule(seconds(3), false, [&](Timer&) { ++once; });
  // A 60 Hz repeating timer that invalidates itself from its own callback on the fifth tick.
  auto repeat = Timer::schedule(seconds(1.0 / 60), true, [&](Timer& t) {
    ticks.push_back(std::chrono::duration<double>(now() - t0).count());
    if (ticks.size() == 5) t.invalidate();
  });
  vt.advance(seconds(10));
  EXPECT_EQ(once, 1);
  EXPECT_FALSE(oneShot->isValid());
  ASSERT_EQ(ticks.size(), 5u);
  // Tick i lands at (i+1)/60 s after t0, for example 0.05 s for the third. Intervals are measured
  // from the schedule, so they do not drift.
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], (i + 1) / 60.0, 1e-6);
  EXPECT_FALSE(repeat->isValid());
  EXPECT_EQ(RunLoop::main().pendingCount(), 0u);
}

TEST(Timer, RepeatingTimerSkipsMissedTicksAndStopsWhenInvalidated) {
  VirtualTime vt;
  int n = 0;
  auto t = Timer::schedule(seconds(1), true, [&](Timer&) { ++n; });
  // The loop was busy for 3.5 s: one late tick, then back on the grid.
  vt.clock().advance(seconds(3.5));
  // The clock moved 3.5 s with no loop turns, so one late tick fires. The next fire date goes to
  // the grid at 4 s, not to 3.5 s + 1 s.
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(n, 1);
  EXPECT_EQ(t->fireDate() - vt.now(), seconds(0.5));
  vt.advance(seconds(0.5));
  EXPECT_EQ(n, 2);
  // Invalidating from another thread stops the timer before its next due tick.
  std::thread([&] { t->invalidate(); }).join();
  vt.advance(seconds(5));
  EXPECT_EQ(n, 2);
}

TEST(RunLoop, WorkerThreadLoopRunsItsOwnTimersOnRealTime) {
  std::atomic<int> fired{0};
  Thread worker("worker-loop", [&] {
    auto& loop = RunLoop::current();
    // The timer is scheduled on the worker's own loop, on real time. The third tick stops that
    // loop so `run()` returns and the thread can be joined.
    Timer::schedule(std::chrono::milliseconds(5), true, [&](Timer& t) {
      if (++fired == 3) {
        t.invalidate();
        RunLoop::current().stop();
      }
    });
    loop.run();
  });
  worker.join();
  EXPECT_EQ(fired.load(), 3);
}

// A task that holds the last reference to an object whose destructor uses the
// same loop (a screen cancelling its timers, say) ends outside the loop's lock.
TEST(RunLoop, ATaskHoldingTheLastReferenceToALoopUserEndsOutsideTheLock) {
  struct LoopUser {
    explicit LoopUser(std::atomic<int>* g) : gone(g) {}
    std::atomic<int>* gone;
    // The destructor calls back into the same loop, so it would block if the loop destroyed the
    // task while holding its lock.
    ~LoopUser() {
      RunLoop::current().cancelPerforms(this);
      RunLoop::current().post([] {});
      ++*gone;
    }
  };
  std::atomic<int> gone{0};
  std::atomic<bool> done{false};
  std::mutex m;
  std::condition_variable cv;
  // On a worker's loop, so that a loop caught in its own lock fails the test
  // at the deadline instead of hanging it.
  std::thread worker([&] {
    auto& loop = RunLoop::current();
    auto posted = std::make_shared<LoopUser>(&gone);
    auto delayed = std::make_shared<LoopUser>(&gone);
    loop.post([posted] {});
    loop.postDelayed(seconds(0), [delayed] {});
    // Once these are dropped, the queued tasks hold the only references, so each LoopUser dies
    // when its task is released.
    posted.reset();
    delayed.reset();
    // `gone` reaches 2 only after both tasks have run and been destroyed.
    loop.runUntil([&] { return gone == 2; }, testsupport::kWaitLimit);
    std::lock_guard<std::mutex> g(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> g(m);
  if (!cv.wait_for(g, std::chrono::seconds(60), [&] { return done.load(); })) {
    // On timeout, join would hang on the stuck worker, so it is detached before failing.
    worker.detach();
    FAIL() << "the loop deadlocked ending a task";
  }
  g.unlock();
  worker.join();
  EXPECT_EQ(gone.load(), 2);
}

TEST(RunLoop, RunSyncRunsOnTheLoopThreadAndRethrows) {
  std::atomic<bool> ranOnMain{false};
  bool threw = false;
  Thread worker("sync-caller", [&] {
    // The worker blocks in `runSync` until the main loop, running in `run()` below, executes the
    // call.
    RunLoop::main().runSync([&] { ranOnMain = RunLoop::isMainThread(); });
    try {
      // The exception thrown on main is rethrown on the calling thread.
      RunLoop::main().runSync([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    // Stopping is posted from the worker, so `run()` on main returns only after both `runSync`
    // calls are done.
    RunLoop::main().post([] { RunLoop::main().stop(); });
  });
  // Without the main thread running its loop, neither `runSync` call could complete.
  RunLoop::main().run();
  worker.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(threw);
}

TEST(RunLoop, RunForSpinsTheLoopForAMoment) {
  int n = 0;
  RunLoop::main().post([&] { ++n; });
  RunLoop::main().runFor(seconds(0.001));
  EXPECT_EQ(n, 1);
}

TEST(RunLoop, RunUntilIdleEndsDespiteAFastRepeatingTimerOnTheRealClock) {
  int ticks = 0;
  // A 100 µs repeating timer that is already overdue after the 2 ms sleep. `runUntilIdle` must
  // still return, even though each tick re-arms it.
  auto t = Timer::schedule(std::chrono::microseconds(100), true, [&](Timer&) { ++ticks; }, RunLoop::main());
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  RunLoop::main().runUntilIdle();
  EXPECT_GE(ticks, 1);
  t->invalidate();
  // Invalidating the timer removes its pending entry.
  EXPECT_EQ(RunLoop::main().pendingCount(), 0u);
}
