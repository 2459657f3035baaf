// Test hooks for "nothing more happened" checks: instead of pausing and hoping
// the engine is done, wait until it has provably nothing left to do.
#pragma once

#include <pthread.h>

#include <chrono>
#include <thread>

#include "upnp/api/upnp_init.h"
#include "upnp/threadutil/LinkedList.h"
#include "upnp/threadutil/ThreadPool.h"
#include "upnp/threadutil/TimerThread.h"

namespace enginetest {

// True once the send pool (event deliveries, timer jobs) has no job queued and
// no worker running, within `ms`. A delivery is queued before the call that causes it
// returns, and a worker takes every delivery of its subscriber before it
// ends, so an idle pool means every event asked for so far has been answered.
inline bool SendPoolIdle(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    pthread_mutex_lock(&gSendThreadPool.mutex);
    // The timer's own loop runs there as a persistent job.
    bool idle = gSendThreadPool.busyThreads == gSendThreadPool.persistentThreads && ListSize(&gSendThreadPool.highJobQ) == 0 &&
                ListSize(&gSendThreadPool.medJobQ) == 0 && ListSize(&gSendThreadPool.lowJobQ) == 0;
    pthread_mutex_unlock(&gSendThreadPool.mutex);
    if (idle) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The id of the pending timer event whose job runs `fn`, 0 when there is
// none (not scheduled, or running now). A job that schedules its own next run
// gets a new id each time it has run.
inline int PendingTimerRun(void* (*fn)(void*)) {
  int id = 0;
  pthread_mutex_lock(&gTimerThread.mutex);
  for (ListNode* n = ListHead(&gTimerThread.eventQ); n != nullptr; n = ListNext(&gTimerThread.eventQ, n)) {
    auto* e = static_cast<TimerEvent*>(n->item);
    if (e->job.func == fn) id = e->id;
  }
  pthread_mutex_unlock(&gTimerThread.mutex);
  return id;
}

// True once the self-rescheduling timer job `fn` has completed `runs` whole
// runs that began after this call, within `ms`.
inline bool WaitTimerRuns(void* (*fn)(void*), int runs, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int last = PendingTimerRun(fn);
  // A run under way now began before the call: it does not count.
  int counted = last == 0 ? -1 : 0;
  while (counted < runs) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int id = PendingTimerRun(fn);
    if (id != 0 && id != last) {
      ++counted;
      last = id;
    }
  }
  return true;
}

}  // namespace enginetest
