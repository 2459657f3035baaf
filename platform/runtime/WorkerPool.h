#pragma once

// Threads behind the global queues and operation queues. The pool grows when
// every thread is busy (tasks of the application may block, as a network read
// does), up to a cap, and idle threads end after a while.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "platform/runtime/RunLoop.h"

namespace platform {

class WorkerPool {
 public:
  WorkerPool(std::string name, int niceness, std::size_t maxThreads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(Task task);
  // The pool threads' shared pool for a priority; never destroyed.
  static WorkerPool& shared(int level);  // 0 high, 1 default, 2 background
  // Lets running and queued tasks finish and ends the workers; from then on a
  // worker ends as soon as it is idle. Answers whether all ended by `deadline`.
  bool endWorkers(std::chrono::steady_clock::time_point deadline);

 private:
  void workerMain();

  std::string name_;
  int niceness_;
  std::size_t maxThreads_;
  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable ended_;
  bool ending_ = false;
  std::deque<Task> tasks_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t serial_ = 0;
};

}  // namespace platform
