#pragma once

// A job that runs on a serial queue of its own, at most once per pause:
// the first request after a quiet spell runs it at once; requests that come
// while it runs or waits out the pause after a run make one more run at the
// pause's end. The job reads whatever is newest when it starts, so requests
// coalesce and none is lost.
//
// - The pause starts when a run ends and is kept by a delayed call on a run
//   loop (the main loop by default), so it follows the process clock.
// - request() may be called from any thread and never blocks.
// - Destruction cancels the pause, runs the job once more at once when a
//   request is still waiting, and waits for the job's queue to finish.
//   Never destroy it from inside its own job.

#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/DispatchQueue.h"

namespace platform {

class PacedJob {
 public:
  PacedJob(std::string queueLabel, Duration pause, std::function<void()> job, RunLoop& loop = RunLoop::main());
  ~PacedJob();
  PacedJob(const PacedJob&) = delete;
  PacedJob& operator=(const PacedJob&) = delete;

  void request();
  // True while a run is waiting for the pause, queued or running.
  bool busy() const;
  // Waits until nothing is waiting, queued or running; false at `limit`. On
  // the thread of the job's loop it runs that loop meanwhile (the pause ends
  // there).
  bool waitIdle(std::chrono::milliseconds limit);

  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

 private:
  struct Core;
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<Core> core_;
};

}  // namespace platform
