/*
 * Installs a virtual clock for a test and clears the main loop at both ends. advance() steps the
 * clock to each due time and runs the loop there.
 */
#include "platform/runtime/VirtualTime.h"

namespace platform {

VirtualTime::VirtualTime() : clock_(std::make_shared<VirtualClock>()) {
  RunLoop::main().dropPendingWork();
  setClock(clock_);
}

VirtualTime::~VirtualTime() {
  RunLoop::main().dropPendingWork();
  useRealClock();
}

void VirtualTime::advance(Duration d, RunLoop& loop) {
  const TimePoint end = clock_->now() + d;
  loop.runUntilIdle();
  for (;;) {
    auto due = loop.nextDue();
    // With timers due at 30 and 70 ms and d = 50 ms, the 30 ms timer runs at 30, then time stops
    // at 50.
    if (!due || *due > end) break;
    clock_->setNow(*due);
    loop.runUntilIdle();
  }
  clock_->setNow(end);
  loop.runUntilIdle();
}

}  // namespace platform
