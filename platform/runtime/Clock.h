#pragma once

// The time every run loop, timer and delayed call reads. The program uses the
// real monotonic clock; tests install a VirtualClock and move it by hand, so no
// test has to sleep for a timer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

namespace platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// Seconds as a Duration, for the fractional intervals the application uses.
constexpr Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Blocks until `deadline` on this clock has come or `cv` is notified.
  // Spurious returns are allowed; callers re-check their condition.
  virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         TimePoint deadline) const = 0;
};

class RealClock final : public Clock {
 public:
  TimePoint now() const override;
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) const override;
};

// Time that moves only when told. Threads waiting on it re-check every few
// milliseconds of real time, so a move is seen without a notification path.
class VirtualClock final : public Clock {
 public:
  VirtualClock();
  TimePoint now() const override;
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) const override;
  void advance(Duration d);
  void setNow(TimePoint t);  // never moves backwards
  // Threads in waitUntil now for a deadline still to come: a test moves the
  // clock while the call it drives waits on it, never before the call has set
  // its deadline nor while the call has yet to see that its deadline came.
  std::size_t waitersForLater() const { return waitersForLaterThan(now()); }
  // Threads waiting for a deadline after `t`: which of two waits of a call is
  // under way, where their deadlines differ.
  std::size_t waitersForLaterThan(TimePoint t) const;

 private:
  std::atomic<TimePoint::rep> ticks_;
  mutable std::mutex waitersMutex_;
  mutable std::multiset<TimePoint> waiting_;
};

// The process clock (a RealClock until replaced).
Clock& clock();
TimePoint now();
// Replaces the process clock; the previous one stays alive for threads still using it.
void setClock(std::shared_ptr<Clock> c);
void useRealClock();

// Sleeps the calling thread for `d` on the process clock (or until that
// clock is replaced).
void sleepFor(Duration d);

}  // namespace platform
