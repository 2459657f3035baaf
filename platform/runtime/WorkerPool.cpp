/*
 * Runs submitted tasks on detached threads that share one task deque under m_. submit() queues a
 * task and either wakes an idle worker or starts a new one, up to maxThreads_. Workers take tasks
 * first in, first out, run them unlocked, and exit after 20 s idle or, once ending_ is set, as
 * soon as the queue is empty. The three shared pools are registered as ends that run first.
 */
#include "platform/runtime/WorkerPool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/runtime/Thread.h"
#include "platform/runtime/ThreadsEnd.h"

namespace platform {

namespace {
// How long a worker waits with nothing to do before it exits.
constexpr auto kIdleExit = std::chrono::seconds(20);
}

WorkerPool::WorkerPool(std::string name, int niceness, std::size_t maxThreads)
    : name_(std::move(name)), niceness_(niceness), maxThreads_(maxThreads) {}

namespace {
WorkerPool** sharedPools() {
  static auto* pools = [] {
    // Never deleted, so the detached workers, which capture the pool pointer, can use it until
    // they exit.
    auto* made = new WorkerPool*[3]{
        new WorkerPool("castora.high", 0, 64),
        new WorkerPool("castora.default", 0, 64),
        new WorkerPool("castora.background", 5, 64),
    };
    addThreadEnd([made](EndDeadline deadline) {
      bool all = true;
      // Each pool is asked to end even after one has already missed the deadline.
      for (int i = 0; i < 3; ++i) all = made[i]->endWorkers(deadline) && all;
      return all;
    }, true);
    return made;
  }();
  return pools;
}
}  // namespace

WorkerPool& WorkerPool::shared(int level) {
  // Out-of-range levels are clamped: -1 gives the high pool, 7 the background pool.
  if (level < 0) level = 0;
  if (level > 2) level = 2;
  return *sharedPools()[level];
}

bool WorkerPool::endWorkers(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lk(m_);
  ending_ = true;
  cv_.notify_all();
  // Answers false when workers are still running at the deadline. ending_ is never cleared, so a
  // worker started later drains the queue and exits.
  return ended_.wait_until(lk, deadline, [&] { return threads_ == 0; });
}

void WorkerPool::submit(Task task) {
  std::unique_lock<std::mutex> lk(m_);
  tasks_.push_back(std::move(task));
  // A new thread starts only when fewer workers are idle than tasks are queued. For example, 2
  // idle and 3 queued starts a third, unless the cap is reached.
  if (idle_ >= tasks_.size() || threads_ >= maxThreads_) {
    cv_.notify_one();
    return;
  }
  // Counted under the lock before the thread exists, so endWorkers() also waits for it.
  ++threads_;
  std::string threadName = name_ + "." + std::to_string(++serial_);
  lk.unlock();
  std::thread([this, threadName] {
    Thread::setCurrentName(threadName);
    workerMain();
  }).detach();
}

void WorkerPool::workerMain() {
  // Sets the nice value of this thread alone, by its thread id.
  if (niceness_ != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), niceness_);
  std::unique_lock<std::mutex> lk(m_);
  for (;;) {
    if (tasks_.empty()) {
      if (!ending_) {
        ++idle_;
        // Wakes for a new task or for ending; after a timeout with an empty queue it falls through
        // to exit.
        cv_.wait_for(lk, kIdleExit, [&] { return !tasks_.empty() || ending_; });
        --idle_;
      }
      if (tasks_.empty()) {
        --threads_;
        ended_.notify_all();
        return;
      }
    }
    Task t = std::move(tasks_.front());
    tasks_.pop_front();
    lk.unlock();
    t();
    t = nullptr;  // release captures before waiting again
    lk.lock();
  }
}

}  // namespace platform
