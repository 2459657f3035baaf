/*
 * Provides a real steady clock and a virtual clock that tests move by hand. A process-wide pointer
 * chooses which one now() and sleepFor use. Virtual waits never block for more than 2 ms of real
 * time: each one registers its deadline, waits briefly and unregisters, so callers loop and
 * re-check now(). Every installed clock is kept for good, so a reference from clock() stays valid
 * after the clock is replaced.
 */
#include "platform/runtime/Clock.h"

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

namespace platform {

TimePoint RealClock::now() const { return std::chrono::steady_clock::now(); }

void RealClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          TimePoint deadline) const {
  // TimePoint::max() means "no deadline", so the wait is untimed.
  if (deadline == TimePoint::max()) {
    cv.wait(lock);
  } else {
    cv.wait_until(lock, deadline);
  }
}

namespace {
// Far from zero so that "now minus an interval" never underflows in callers.
constexpr TimePoint kVirtualStart{std::chrono::hours(1000)};
constexpr auto kVirtualPoll = std::chrono::milliseconds(2);
}  // namespace

VirtualClock::VirtualClock() : ticks_(kVirtualStart.time_since_epoch().count()) {}

TimePoint VirtualClock::now() const { return TimePoint(Duration(ticks_.load())); }

void VirtualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             TimePoint deadline) const {
  // A deadline already reached in virtual time returns at once.
  if (deadline <= now()) return;
  std::multiset<TimePoint>::iterator mine;
  {
    std::lock_guard<std::mutex> g(waitersMutex_);
    mine = waiting_.insert(deadline);
  }
  // advance() notifies no one, so the waiter wakes after kVirtualPoll of real time and the caller
  // re-checks virtual time.
  cv.wait_for(lock, kVirtualPoll);
  std::lock_guard<std::mutex> g(waitersMutex_);
  waiting_.erase(mine);
}

// Counts the waiters whose deadline is strictly later than t, so a test can see that sleepers are
// parked before it advances.
std::size_t VirtualClock::waitersForLaterThan(TimePoint t) const {
  std::lock_guard<std::mutex> g(waitersMutex_);
  return static_cast<std::size_t>(std::distance(waiting_.upper_bound(t), waiting_.end()));
}

void VirtualClock::advance(Duration d) {
  // Zero or negative durations are ignored, so virtual time never moves back.
  if (d > Duration::zero()) ticks_ += d.count();
}

void VirtualClock::setNow(TimePoint t) {
  auto want = t.time_since_epoch().count();
  auto cur = ticks_.load();
  // Only moves forward; the compare-exchange retries when another thread changes ticks in between,
  // and an earlier t is ignored.
  while (want > cur && !ticks_.compare_exchange_weak(cur, want)) {
  }
}

namespace {
struct ClockHolder {
  std::mutex m;
  std::vector<std::shared_ptr<Clock>> kept;  // every clock ever installed
  std::atomic<Clock*> current{nullptr};
};
ClockHolder& holder() {
  // The holder is never freed, so clock() still works while statics are being destroyed.
  static auto* h = [] {
    auto* x = new ClockHolder;
    x->kept.push_back(std::make_shared<RealClock>());
    x->current = x->kept.back().get();
    return x;
  }();
  return *h;
}
}  // namespace

Clock& clock() { return *holder().current.load(); }
TimePoint now() { return clock().now(); }

void setClock(std::shared_ptr<Clock> c) {
  auto& h = holder();
  std::lock_guard<std::mutex> g(h.m);
  h.current = c.get();
  h.kept.push_back(std::move(c));
}

void useRealClock() {
  auto& h = holder();
  std::lock_guard<std::mutex> g(h.m);
  // The front entry is the RealClock created with the holder.
  h.current = h.kept.front().get();
}

void sleepFor(Duration d) {
  Clock& c = clock();
  // With the real clock this is an ordinary sleep; any other clock is polled until its time
  // reaches the deadline.
  if (dynamic_cast<RealClock*>(&c)) {
    std::this_thread::sleep_for(d);
    return;
  }
  TimePoint until = c.now() + d;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  while (c.now() < until) {
    // A clock replaced while this thread sleeps on it moves no more: the
    // sleep ends rather than outlive the time it was measured in.
    if (&clock() != &c) return;
    c.waitUntil(cv, lock, until);
  }
}

}  // namespace platform
