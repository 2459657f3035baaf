#pragma once

// The runtime's own threads (pool workers, the loop that keeps delays, the
// network thread) are never joined while the process runs. A program ends
// them before it exits, so that none still runs a task while the process's
// statics are destroyed.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

using EndDeadline = std::chrono::steady_clock::time_point;

// Set by a thread as its last step; its end waits for it.
class EndSignal {
 public:
  void signal() {
    std::lock_guard<std::mutex> g(m_);
    done_ = true;
    cv_.notify_all();
  }
  bool waitUntil(EndDeadline deadline) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_until(lk, deadline, [&] { return done_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

// Registers how to end threads of the runtime's own: asked once, it makes
// them end and answers whether they ended by the deadline. Ends marked
// `first` (the pools, whose tasks may still post delays or network work) run
// before the others; within each group the newest runs first.
void addThreadEnd(std::function<bool(EndDeadline)> end, bool first = false);

// Registers a request to stop work in flight (a download waiting on a peer)
// that would keep a thread busy past its end: every request runs, newest
// first, before any end, so the ends do not wait for that work.
void addStopRequest(std::function<void()> stop);

// Runs every registered end. Answers whether all threads ended within `limit`.
// Pool work and delays asked for afterwards still run (a worker or the delay
// thread starts for them again; call this once more to end those); the
// network thread stays ended.
bool endRuntimeThreads(std::chrono::milliseconds limit);

}  // namespace platform

// For programs that may be linked without the runtime (test mains): the same
// as endRuntimeThreads, 1 when every thread ended.
extern "C" int castora_end_runtime_threads(int limitMs);
