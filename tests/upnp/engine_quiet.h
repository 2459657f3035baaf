// Test hooks for "nothing more happened" checks: instead of pausing and hoping
// the engine is done, wait until it has provably nothing left to do.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "../support/wait.h"
#include "upnp/api/upnp_init.h"
#include "upnp/threadutil/LinkedList.h"
#include "upnp/threadutil/ThreadPool.h"
#include "upnp/threadutil/TimerThread.h"

namespace enginetest {

// True once pool `tp` has no job queued and no worker running, within `limit` (a hang guard).
// The send pool (event deliveries, timer jobs): a delivery is queued before
// the call that causes it returns, and a worker takes every delivery of its
// subscriber before it ends, so an idle pool means every event asked for so
// far has been answered. The receive pool: every datagram read so far has been
// handled, its callbacks included.
inline bool PoolIdle(ThreadPool* tp, std::chrono::milliseconds limit = testsupport::kWaitLimit) {
  return testsupport::WaitUntil(
      [tp] {
        pthread_mutex_lock(&tp->mutex);
        // Persistent jobs (the timer's loop, listeners) never end: not counted.
        bool idle = tp->busyThreads == tp->persistentThreads && ListSize(&tp->highJobQ) == 0 &&
                    ListSize(&tp->medJobQ) == 0 && ListSize(&tp->lowJobQ) == 0;
        pthread_mutex_unlock(&tp->mutex);
        return idle;
      },
      limit);
}

inline bool SendPoolIdle(std::chrono::milliseconds limit = testsupport::kWaitLimit) {
  return PoolIdle(&gSendThreadPool, limit);
}

// The id of the pending timer event whose job runs `fn`, 0 when there is
// none (not scheduled, or running now). A job that schedules its own next run
// gets a new id each time it has run.
inline int PendingTimerRun(void* (*fn)(void*)) {
  int id = 0;
  pthread_mutex_lock(&gTimerThread.mutex);
  LinkedList* q = &gTimerThread.eventQ;
  for (ListNode* n = ListHead(q); n != nullptr; n = ListNext(q, n)) {
    auto* e = static_cast<TimerEvent*>(n->item);
    if (e->job.func == fn) id = e->id;
  }
  pthread_mutex_unlock(&gTimerThread.mutex);
  return id;
}

// True once the self-rescheduling timer job `fn` has completed `runs` whole
// runs that began after this call, within `limit` (a hang guard).
inline bool WaitTimerRuns(void* (*fn)(void*), int runs, std::chrono::milliseconds limit = testsupport::kWaitLimit) {
  int last = PendingTimerRun(fn);
  // A run under way now began before the call: it does not count.
  int counted = last == 0 ? -1 : 0;
  return testsupport::WaitUntil(
      [&] {
        int id = PendingTimerRun(fn);
        if (id != 0 && id != last) {
          ++counted;
          last = id;
        }
        return counted >= runs;
      },
      limit);
}


// Holds every worker pool `tp` may run, so jobs added meanwhile at a lower
// priority wait in its queue until Release(): as many high-priority blockers
// as the pool may have workers, one of which is always taken by a persistent
// job, so at least one blocker stays queued ahead of every other job.
class PoolHold {
 public:
  explicit PoolHold(ThreadPool* tp) : state_(std::make_shared<State>()) {
    for (int i = 0; i < tp->attr.maxThreads; ++i) {
      TPJob job;
      TPJobInit(&job, &PoolHold::Block, new std::shared_ptr<State>(state_));
      TPJobSetFreeFunction(&job, &PoolHold::Free);
      TPJobSetPriority(&job, HIGH_PRIORITY);
      ThreadPoolAdd(tp, &job, nullptr);
    }
  }
  ~PoolHold() { Release(); }
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;
  void Release() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    state_->cond.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cond;
    bool released = false;
  };
  static void* Block(void* arg) {
    std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(arg);
    Free(arg);
    std::unique_lock<std::mutex> lock(state->mutex);
    state->cond.wait(lock, [&] { return state->released; });
    return nullptr;
  }
  static void Free(void* arg) { delete static_cast<std::shared_ptr<State>*>(arg); }
  std::shared_ptr<State> state_;
};

}  // namespace enginetest
