#pragma once

// One-time signal that a thread waits for. A waiting thread that owns a run
// loop keeps running the synchronous calls made to that loop, which is what
// keeps runSync() and DispatchQueue::sync() from deadlocking in a cycle.

#include <memory>

namespace platform {

class Waiter {
 public:
  Waiter();  // binds to the calling thread's loop, if it has one
  void signal() const;  // any thread
  void wait() const;    // on the thread that made the waiter
  bool signalled() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace platform
