#include "../support/wait.h"
#include "Castora/DLNA/ImageManager/ZVOperationStack.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Operations that record their start and then wait until released.
class Gates {
 public:
  std::shared_ptr<OperationWithID> op(const std::string& id, bool gated = true) {
    return std::make_shared<BlockOperationWithID>(id, [this, id, gated] {
      std::unique_lock<std::mutex> lk(m_);
      started_.push_back(id);
      cv_.notify_all();
      if (gated) cv_.wait(lk, [&] { return closing_ || released_.count(id) != 0; });
      ++finished_;
      cv_.notify_all();
    });
  }
  void release(const std::string& id) {
    std::lock_guard<std::mutex> g(m_);
    released_.insert(id);
    cv_.notify_all();
  }
  bool waitStarted(std::size_t n) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, testsupport::kWaitLimit, [&] { return started_.size() >= n; });
  }
  // Every started operation has to be done before the gates go away.
  ~Gates() {
    std::unique_lock<std::mutex> lk(m_);
    closing_ = true;
    cv_.notify_all();
    cv_.wait_for(lk, testsupport::kWaitLimit, [&] { return finished_ >= started_.size(); });
  }
  std::vector<std::string> started() {
    std::lock_guard<std::mutex> g(m_);
    return started_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> started_;
  std::set<std::string> released_;
  std::size_t finished_ = 0;
  bool closing_ = false;
};

std::shared_ptr<ZVOperationStack> stack(int limit, int bound = -1) {
  auto s = ZVOperationStack::create();
  s->setMaxConcurrentOperationCount(limit);
  s->setMaxWaitOperationCount(bound);
  return s;
}

TEST(ZVOperationStack, RunsUpToItsLimitAndThenTheLastAddedFirst) {
  Gates g;
  auto s = stack(4);
  for (int i = 0; i < 10; ++i) s->addOperation(g.op(std::to_string(i)));
  ASSERT_TRUE(g.waitStarted(4));
  EXPECT_EQ(s->waitingCount(), 6u);
  // Each release frees one slot, which goes to the newest waiting operation.
  std::vector<std::string> expect{"0", "1", "2", "3"};
  for (int i = 0; i < 10; ++i) {
    g.release(g.started()[i]);
    if (i < 6) {
      ASSERT_TRUE(g.waitStarted(5 + i));
      expect.push_back(std::to_string(9 - i));
    }
  }
  // The first four run at once and may start in any order; the rest start
  // one by one, newest first.
  std::vector<std::string> started = g.started();
  ASSERT_EQ(started.size(), expect.size());
  std::sort(started.begin(), started.begin() + 4);
  EXPECT_EQ(started, expect);
}

TEST(ZVOperationStack, LimitOfOneGoesOnAndBoundDropsTheOldest) {
  Gates g;
  auto s = stack(1, 3);
  s->addOperation(g.op("0"));
  ASSERT_TRUE(g.waitStarted(1));
  for (const char* id : {"1", "2", "3", "4"}) s->addOperation(g.op(id));
  EXPECT_EQ(s->waitingCount(), 3u);
  EXPECT_FALSE(s->isExistOperation("1"));  // dropped, never to run
  EXPECT_TRUE(s->isExistOperation("2"));
  for (std::size_t n = 1; n <= 4; ++n) {
    g.release(g.started()[n - 1]);
    if (n < 4) {
      ASSERT_TRUE(g.waitStarted(n + 1));
    }
  }
  EXPECT_EQ(g.started(), (std::vector<std::string>{"0", "4", "3", "2"}));
}

TEST(ZVOperationStack, MoveToTopAndCancel) {
  Gates g;
  auto s = stack(1);
  s->addOperation(g.op("run"));
  ASSERT_TRUE(g.waitStarted(1));
  for (const char* id : {"a", "b", "c"}) s->addOperation(g.op(id, false));
  s->moveOperationToTop("a");
  s->moveOperationToTop("run");      // running: stays where it is
  s->moveOperationToTop("missing");  // not waiting: nothing changes
  EXPECT_EQ(s->waitingCount(), 3u);
  g.release("run");
  ASSERT_TRUE(g.waitStarted(4));
  EXPECT_EQ(g.started(), (std::vector<std::string>{"run", "a", "c", "b"}));

  // Cancelling: waiting ones never run but keep their IDs; the running one
  // completes and its ID goes.
  Gates h;
  auto t = stack(1);
  t->addOperation(h.op("r"));
  ASSERT_TRUE(h.waitStarted(1));
  t->addOperation(h.op("w1", false));
  t->addOperation(h.op("w2", false));
  t->cancelAllOperations();
  EXPECT_EQ(t->waitingCount(), 0u);
  h.release("r");
  testsupport::WaitUntil([&] { return !t->isExistOperation("r"); }, testsupport::kWaitLimit,
                         std::chrono::milliseconds(2));
  EXPECT_FALSE(t->isExistOperation("r"));
  EXPECT_TRUE(t->isExistOperation("w1"));
  EXPECT_TRUE(t->isExistOperation("w2"));
  EXPECT_EQ(h.started(), std::vector<std::string>{"r"});
  // A new operation with a kept ID replaces the entry and runs.
  t->addOperation(h.op("w1", false));
  ASSERT_TRUE(h.waitStarted(2));
}

TEST(ZVOperationStack, OperationsFinishingTogetherNeverStallTheStack) {
  // Many short operations: completions overlap all the time; every one must run.
  std::atomic<int> ran{0};
  auto s = stack(4);
  for (int i = 0; i < 400; ++i)
    s->addOperation(std::make_shared<BlockOperationWithID>(std::to_string(i), [&] { ++ran; }));
  testsupport::WaitUntil([&] { return ran >= 400; }, std::chrono::seconds(20), std::chrono::milliseconds(2));
  EXPECT_EQ(ran.load(), 400);
}

}  // namespace
