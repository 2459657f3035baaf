#pragma once

// Test driver: installs a VirtualClock as the process clock for its lifetime
// and moves it forward, running the main loop at every due time on the way so
// that timers and delayed calls fire in order and see the right now().

#include <memory>

#include "platform/runtime/Clock.h"
#include "platform/runtime/RunLoop.h"

namespace platform {

class VirtualTime {
 public:
  VirtualTime();
  ~VirtualTime();  // drops the main loop's pending work, back to the real clock
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

  TimePoint now() const { return clock_->now(); }
  VirtualClock& clock() { return *clock_; }

  // Runs what is ready, then moves time by `d` in steps to each due timer.
  void advance(Duration d, RunLoop& loop = RunLoop::main());
  void advanceSeconds(double s, RunLoop& loop = RunLoop::main()) { advance(seconds(s), loop); }
  std::size_t runUntilIdle(RunLoop& loop = RunLoop::main()) { return loop.runUntilIdle(); }

 private:
  std::shared_ptr<VirtualClock> clock_;
};

}  // namespace platform
