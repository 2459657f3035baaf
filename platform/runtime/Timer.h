#pragma once

// One-shot and repeating timers on a run loop (see RunLoop.h for when they fire).

#include <functional>
#include <memory>

#include "platform/runtime/RunLoop.h"

namespace platform {

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Callback = std::function<void(Timer&)>;

  // Arms a timer on `loop` (the calling thread's loop by default). Intervals
  // below 0.1 ms are taken as 0.1 ms so a repeating timer cannot spin.
  static std::shared_ptr<Timer> schedule(Duration interval, bool repeats, Callback callback);
  static std::shared_ptr<Timer> schedule(Duration interval, bool repeats, Callback callback,
                                         RunLoop& loop);

  // Stops the timer for good; safe from any thread, also inside its callback.
  void invalidate();
  bool isValid() const;
  // Runs the callback now on the calling thread; a one-shot timer is then invalid.
  void fire();

  Duration interval() const { return interval_; }
  bool repeats() const { return repeats_; }
  // When it fires next (meaningless once invalid).
  TimePoint fireDate() const;

  Timer(Duration interval, bool repeats, Callback callback);

 private:
  friend class RunLoop;
  Duration interval_;
  bool repeats_;
  Callback callback_;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
