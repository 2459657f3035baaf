#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "../support/wait.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/VirtualTime.h"

using platform::seconds;

namespace {
struct Screen : ToastHost {
  explicit Screen(int o = 1) : orientation(o) {}
  int interfaceOrientation() const override { return orientation; }
  int orientation;
};

// The virtual clock as one thread waits on it: each wait that thread starts
// is counted with its deadline, so the test moves time only while the thread
// is held for a deadline still to come.
class WatchedClock final : public platform::Clock {
 public:
  explicit WatchedClock(platform::VirtualClock& inner) : inner_(inner) {}
  platform::TimePoint now() const override { return inner_.now(); }
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 platform::TimePoint deadline) const override {
    if (std::this_thread::get_id() == watched_.load()) {
      std::lock_guard<std::mutex> g(m_);
      ++waits_;
      deadline_ = deadline;
      changed_.notify_all();
    }
    inner_.waitUntil(cv, lock, deadline);
  }
  void watch() { watched_ = std::this_thread::get_id(); }
  void poke() {
    std::lock_guard<std::mutex> g(m_);
    changed_.notify_all();
  }
  int waits() const {
    std::lock_guard<std::mutex> g(m_);
    return waits_;
  }
  // Until the watched thread has started a wait after its first `seen` for a
  // deadline later than now, or `done`; false only at a hang guard.
  template <class Done>
  bool waitHeld(int seen, Done done) const {
    std::unique_lock<std::mutex> lock(m_);
    return changed_.wait_for(lock, std::chrono::seconds(120),
                             [&] { return (waits_ > seen && deadline_ > inner_.now()) || done(); });
  }

 private:
  platform::VirtualClock& inner_;
  std::atomic<std::thread::id> watched_{};
  mutable std::mutex m_;
  mutable std::condition_variable changed_;
  mutable int waits_ = 0;
  mutable platform::TimePoint deadline_{};
};

struct ToastFixture : ::testing::Test {
  platform::VirtualTime vt;
  std::shared_ptr<RecordingToastPresenter> presenter = std::make_shared<RecordingToastPresenter>();
  std::shared_ptr<Screen> screen = std::make_shared<Screen>();
  // The test's own queue, seen by ToastQueue::shared(); fresh() starts another.
  std::optional<platform::AppContext::Hold<ToastQueue>> held{std::in_place};
  ToastQueue* q = &**held;
  platform::TimePoint t0 = vt.now();

  void SetUp() override { q->setPresenter(presenter); }
  void fresh() {
    held.reset();
    held.emplace();
    q = &**held;
    q->setPresenter(presenter);
  }

  double at(const std::string& what, const std::string& text) const {
    for (auto& e : presenter->events) {
      if (e.what == what && e.text == text) return std::chrono::duration<double>(e.at - t0).count();
    }
    return -1;
  }
  std::vector<std::pair<int, std::string>> waiting() const {
    std::vector<std::pair<int, std::string>> out;
    for (auto& m : q->messageQueue()) out.emplace_back(m->type, m->message);
    return out;
  }
};
}  // namespace

TEST_F(ToastFixture, DeDuplicationWhileAToastShows) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> sent;  // after "X" is on screen
    std::vector<std::pair<int, std::string>> queue;  // "X" first, then what waits
  };
  const std::vector<Case> cases = {
      {"same text three times", {{1, "Y"}, {1, "Y"}, {1, "Y"}}, {{1, "X"}, {1, "Y"}}},
      {"text on screen again", {{1, "X"}, {2, "X"}}, {{1, "X"}}},
      {"A B A", {{1, "A"}, {1, "B"}, {1, "A"}}, {{1, "X"}, {1, "B"}, {1, "A"}}},
      {"later type wins", {{2, "F"}, {1, "F"}}, {{1, "X"}, {1, "F"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    presenter->events.clear();
    q->showMessageInfo(screen, "X");
    for (auto& [type, text] : c.sent) {
      if (type == 1) {
        q->showMessageInfo(screen, text);
      } else {
        q->showFaildMessageInfo(screen, text);
      }
    }
    EXPECT_EQ(waiting(), c.queue);
    vt.advance(seconds(30));
    std::vector<std::string> expected;
    for (auto& m : c.queue) expected.push_back(m.second);
    EXPECT_EQ(presenter->presented(), expected);
    EXPECT_FALSE(q->currentMessage());
    EXPECT_EQ(presenter->windowCount(), 0);
  }
}

TEST_F(ToastFixture, EachToastTakesTwoAndAHalfSeconds) {
  q->showMessageInfo(screen, "first");
  q->showFaildMessageInfo(screen, "second");
  vt.advance(seconds(10));
  EXPECT_DOUBLE_EQ(at("present", "first"), 0.0);
  EXPECT_DOUBLE_EQ(at("shown", "first"), 0.5);
  EXPECT_DOUBLE_EQ(at("hiding", "first"), 2.0);
  EXPECT_DOUBLE_EQ(at("remove", "first"), 2.5);
  EXPECT_DOUBLE_EQ(at("present", "second"), 2.5);
  EXPECT_DOUBLE_EQ(at("remove", "second"), 5.0);
  EXPECT_EQ(presenter->events.back().what, "destroy");
  EXPECT_EQ(presenter->events[4].type, 2);
}

TEST_F(ToastFixture, TapDismissesEverythingAndALaterToastWaitsForTheAnimation) {
  q->showMessageInfo(screen, "one");
  q->showMessageInfo(screen, "two");
  vt.advance(seconds(1));
  q->destoryWindow();  // the tap
  EXPECT_TRUE(q->messageQueue().empty());
  EXPECT_EQ(presenter->windowCount(), 0);
  q->showMessageInfo(screen, "three");  // queued behind the dismissed one
  vt.advance(seconds(1));
  EXPECT_EQ(presenter->presented(), (std::vector<std::string>{"one"}));
  vt.advance(seconds(10));
  EXPECT_EQ(presenter->presented(), (std::vector<std::string>{"one", "three"}));
  EXPECT_DOUBLE_EQ(at("present", "three"), 2.5);
}

// The screens reach the test's queue; once it goes, the steps of the toast it
// was showing end quietly and the queue seen again takes the next toast.
TEST_F(ToastFixture, AQueueThatEndsMidToastLeavesTheQueueSeenBeforeItAlone) {
  held.reset();
  ToastQueue* outer = &ToastQueue::shared();
  fresh();
  ASSERT_NE(outer, q);
  ASSERT_EQ(&ToastQueue::shared(), q);
  q->showMessageInfo(screen, "one");
  q->showMessageInfo(screen, "two");
  vt.advance(seconds(1));
  held.reset();
  EXPECT_EQ(&ToastQueue::shared(), outer);
  auto later = std::make_shared<RecordingToastPresenter>();
  outer->setPresenter(later);
  vt.advance(seconds(10));
  EXPECT_EQ(presenter->presented(), (std::vector<std::string>{"one"}));
  EXPECT_EQ(presenter->events.back().what, "shown");
  outer->showMessageInfo(screen, "three");
  vt.advance(seconds(10));
  EXPECT_EQ(later->presented(), (std::vector<std::string>{"three"}));
  outer->setPresenter(nullptr);
  held.emplace();
  q = &**held;
}

TEST_F(ToastFixture, NextToastTakesTheOrientationOfTheScreenWhoseToastEnded) {
  auto landscape = std::make_shared<Screen>(3);
  q->showMessageInfo(landscape, "from landscape");
  q->showMessageInfo(screen, "from portrait");
  vt.advance(seconds(10));
  ASSERT_EQ(presenter->presented().size(), 2u);
  EXPECT_EQ(presenter->events[0].orientation, 3);
  EXPECT_EQ(presenter->events[4].orientation, 3);
}

TEST_F(ToastFixture, CallFromABackgroundThreadIsHeldOneSecondAndShownByMain) {
  auto watched = std::make_shared<WatchedClock>(vt.clock());
  platform::setClock(watched);
  std::atomic<bool> returned{false};
  platform::Thread worker("toast-caller", [&] {
    watched->watch();
    q->showMessageInfo(screen, "from worker");
    returned = true;
    watched->poke();
  });
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !presenter->presented().empty(); },
                                                 testsupport::kWaitLimit));
  // The caller is held, its deadline set before time moves.
  ASSERT_TRUE(watched->waitHeld(0, [&] { return returned.load(); }));
  // Move time in tenths until the caller is let go: never before a full
  // second. After each move, the caller either waits again for a deadline
  // still to come or returns, whenever the machine lets it run.
  int tenths = 0;
  while (!returned && tenths < 20) {
    vt.clock().advance(seconds(0.1));
    int seen = watched->waits();
    ++tenths;
    ASSERT_TRUE(watched->waitHeld(seen, [&] { return returned.load(); })) << tenths;
    if (tenths < 10) {
      EXPECT_FALSE(returned) << tenths;
    }
  }
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(tenths, 10);
}
