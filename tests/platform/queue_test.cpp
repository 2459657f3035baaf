#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/OperationQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/PacedJob.h"
#include "platform/runtime/VirtualTime.h"
#include "platform/runtime/Waiter.h"

using namespace platform;
using namespace std::chrono_literals;

TEST(DispatchQueue, SerialQueueRunsOneAtATimeInOrderAndOutlivesItsOwner) {
  std::vector<int> order;
  std::atomic<int> inside{0}, maxInside{0};
  Waiter done;
  {
    auto q = DispatchQueue::createSerial("com.zorvan.linkWatch");
    for (int i = 0; i < 200; ++i) {
      q->async([&, i] {
        int now = ++inside;
        maxInside = std::max(maxInside.load(), now);
        order.push_back(i);
        EXPECT_EQ(Thread::currentName(), "com.zorvan.linkWatch");
        --inside;
      });
    }
    q->async([done] { done.signal(); });
  }  // the owner lets the queue go with work still queued
  done.wait();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(maxInside.load(), 1);
}

TEST(DispatchQueue, GlobalQueuesRunConcurrentlyAndKnowThemselves) {
  for (auto p : {QueuePriority::High, QueuePriority::Default, QueuePriority::Background}) {
    auto& q = DispatchQueue::global(p);
    // Shared state outlives the loop turn: tasks may still be leaving their
    // spin after the last arrival has been signalled.
    struct State {
      std::atomic<int> arrived{0};
      std::atomic<int> left{0};
      std::atomic<bool> allCurrent{true};
    };
    auto state = std::make_shared<State>();
    Waiter done;
    // Four tasks that each wait for all four: only possible when they run at once.
    for (int i = 0; i < 4; ++i) {
      q.async([&q, state, done] {
        if (!q.isCurrent()) state->allCurrent = false;
        ++state->arrived;
        while (state->arrived < 4) std::this_thread::yield();
        if (++state->left == 4) done.signal();
      });
    }
    done.wait();
    EXPECT_TRUE(state->allCurrent);
  }
}

TEST(DispatchQueue, SyncOntoMainFromAWorkerDoesNotDeadlockWhileMainWaitsOnIt) {
  auto q = DispatchQueue::createSerial("DeviceConnectorQueue");
  std::vector<std::string> steps;
  // Main blocks in sync() on the queue; the queue's task needs main.
  q->sync([&] {
    steps.push_back("worker");
    DispatchQueue::main().sync([&] {
      EXPECT_TRUE(RunLoop::isMainThread());
      steps.push_back("main");
    });
    steps.push_back("worker again");
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"worker", "main", "worker again"}));
  // sync from the queue's own task runs inline instead of deadlocking.
  int inner = 0;
  q->sync([&] { q->sync([&] { inner = 1; }); });
  EXPECT_EQ(inner, 1);
}

TEST(DispatchQueue, MainQueueAsyncAndAsyncAfterGoThroughTheMainLoop) {
  VirtualTime vt;
  std::vector<std::string> seen;
  DispatchQueue::main().asyncAfter(seconds(0.5), [&] { seen.push_back("later"); });
  DispatchQueue::main().async([&] { seen.push_back("now"); });
  vt.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"now"}));
  vt.advance(seconds(0.5));
  EXPECT_EQ(seen, (std::vector<std::string>{"now", "later"}));
}

TEST(DispatchQueue, AsyncAfterOnASerialQueueWaitsForTheClock) {
  VirtualTime vt;
  auto q = DispatchQueue::createSerial("delayed");
  std::atomic<bool> ran{false};
  Waiter done;
  q->asyncAfter(seconds(5), [&, done] {
    ran = true;
    done.signal();
  });
  // A marker due sooner: once it has run, an early task would have too.
  Waiter marker;
  q->asyncAfter(seconds(1), [&, marker] {
    EXPECT_FALSE(ran);
    marker.signal();
  });
  vt.clock().advance(seconds(1));
  marker.wait();
  EXPECT_FALSE(ran);
  vt.clock().advance(seconds(4));
  done.wait();
  EXPECT_TRUE(ran);
}

// Requests that come while the job runs are not lost to it: they cost one
// more run, after the pause, and runs never overlap.
TEST(PacedJob, RequestsDuringARunGiveOneMoreRunAfterThePause) {
  VirtualTime vt;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0}, inside{0}, overlapped{0};
  Waiter firstStarted;
  PacedJob job("paced", seconds(2), [&, released, firstStarted] {
    if (inside.fetch_add(1) != 0) ++overlapped;
    if (runs.fetch_add(1) == 0) {
      firstStarted.signal();
      released.wait();
    }
    --inside;
  });
  job.request();
  firstStarted.wait();
  for (int i = 0; i < 3; ++i) job.request();
  release.set_value();
  vt.advance(seconds(1.9));
  // The first run has ended by now or soon; the next one waits for the pause.
  job.queue()->sync([] {});
  vt.runUntilIdle();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(job.busy());
  vt.advance(seconds(2));
  EXPECT_TRUE(job.waitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(overlapped, 0);
}

TEST(OperationQueue, ConcurrencyLimitCancellationAndWaits) {
  auto q = OperationQueue::create("ZVOperationStack");
  q->setMaxConcurrentOperationCount(2);
  std::atomic<int> inside{0}, maxInside{0}, ran{0};
  // Every operation holds until the last two are cancelled, so those two are
  // still waiting behind the limit however late this thread gets to them.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::shared_ptr<Operation>> ops;
  for (int i = 0; i < 12; ++i) {
    ops.push_back(q->addOperation([&, released] {
      int now = ++inside;
      int seen = maxInside.load();
      while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
      }
      released.wait();
      std::this_thread::sleep_for(2ms);
      ++ran;
      --inside;
    }));
  }
  // The last two are cancelled before they could start (the limit holds them back).
  ops[10]->cancel();
  ops[11]->cancel();
  std::atomic<bool> completionRan{false};
  ops[11]->setCompletion([&] { completionRan = true; });
  release.set_value();
  q->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(q->operationCount(), 0u);
  EXPECT_LE(maxInside.load(), 2);
  EXPECT_EQ(ran.load(), 10);
  EXPECT_TRUE(ops[11]->isFinished());
  EXPECT_TRUE(completionRan);

  auto single = BlockOperation::create([] { std::this_thread::sleep_for(5ms); });
  q->addOperation(single);
  single->waitUntilFinished();
  EXPECT_TRUE(single->isFinished());
  EXPECT_FALSE(single->isCancelled());
}

TEST(Thread, NamesAndJoinServesMainLoopSyncCalls) {
  std::string name;
  Thread t("HearbeatBackTaskQueue-long-name", [&] {
    name = Thread::currentName();
    RunLoop::main().runSync([] {});  // main is inside join() meanwhile
  });
  t.join();
  EXPECT_EQ(name, "HearbeatBackTaskQueue-long-name");
  EXPECT_EQ(Thread::currentName(), "main");
}
