/*
 * Runs millisecond timers on top of a thread pool. TimerThreadInit starts TimerThreadWorker as a
 * persistent job, and TimerThreadSchedule files events in eventQ by due time and signals
 * condition. The worker sleeps until the head falls due, then hands its job to the pool and
 * returns the record to freeEvents. Queue access happens under the timer's mutex, while the
 * shutdown flag is also read without it. TimerThreadShutdown drains the queue, then waits for
 * loopEnded before it destroys the mutex.
 */
#include "upnp/threadutil/TimerThread.h"

#include <sys/time.h>

#include <atomic>
#include <cassert>
#include <cerrno>

#include "upnp/threadutil/thread_time.h"

namespace {

bool TimerPreFinishing() { return std::atomic_ref<int>(g_iTpPreFinish).load() != 0; }

// Read before the lock too: after shutdown the lock is gone.
bool ShuttingDown(TimerThread* timer) {
  return std::atomic_ref<int>(timer->shutdown).load() != 0;
}

void TimerRetryDestroy(pthread_cond_t* cond) {
  while (pthread_cond_destroy(cond) != 0) {
  }
}

void TimerRetryDestroy(pthread_mutex_t* mutex) {
  while (pthread_mutex_destroy(mutex) != 0) {
  }
}

// The milliseconds are taken as an unsigned 32-bit number: -30000 falls due
// about 49.7 days later.
void CalculateEventTime(int timeout, unsigned int* sec, long* usec) {
  auto ms = static_cast<unsigned int>(timeout);
  struct timeval now;
  gettimeofday(&now, nullptr);
  *sec = static_cast<unsigned int>(now.tv_sec) + ms / 1000;
  *usec = now.tv_usec + static_cast<long>(ms % 1000) * 1000;
  // Adding under 1000 ms to fewer than 1000000 us overshoots by less than a second, so one carry
  // is enough. For example, 1500 ms at 10 s 600000 us gives 11 s and 1100000 us, which is stored
  // as 12 s and 100000 us.
  if (*usec >= 1000000) {
    *sec += 1;
    *usec -= 1000000;
  }
}

bool IsDue(const TimerEvent* event, const struct timeval* now) {
  auto nowSec = static_cast<unsigned int>(now->tv_sec);
  return event->eventTimeSec < nowSec ||
         (event->eventTimeSec == nowSec && event->eventTimeUsec <= now->tv_usec);
}

void* TimerThreadWorker(void* arg) {
  auto* timer = static_cast<TimerThread*>(arg);
  // The lock is given up only inside the condition waits, so the pool call below is made while the
  // timer lock is held.
  pthread_mutex_lock(&timer->mutex);
  while (!timer->shutdown) {
    ListNode* head = ListHead(&timer->eventQ);
    struct timeval now;
    gettimeofday(&now, nullptr);
    if (head == nullptr) {
      pthread_cond_wait(&timer->condition, &timer->mutex);
      continue;
    }
    auto* event = static_cast<TimerEvent*>(head->item);
    if (!IsDue(event, &now)) {
      // The deadline is absolute wall-clock time, as gettimeofday reports it. An earlier new event
      // or a shutdown wakes the worker sooner, and continue re-reads the head, so early wakeups do
      // no harm.
      struct timespec due;
      due.tv_sec = static_cast<time_t>(event->eventTimeSec);
      due.tv_nsec = event->eventTimeUsec * 1000;
      pthread_cond_timedwait(&timer->condition, &timer->mutex, &due);
      continue;
    }
    // Starting at -1 is what lets the check below notice an id the pool never wrote.
    int jobId = -1;
    int rc = event->persistent ? ThreadPoolAddPersistent(timer->tp, &event->job, &jobId)
                               : ThreadPoolAdd(timer->tp, &event->job, &jobId);
    // A refused job, or one the stopping pool accepted without queuing (its id
    // stays unwritten), would otherwise leak its argument.
    if ((rc != 0 || jobId < 0) && event->job.free_func != nullptr) event->job.free_func(event->job.arg);
    ListDelNode(&timer->eventQ, head, 0);
    FreeListFree(&timer->freeEvents, event);
  }
  // This is set under the lock and signalled on the condition TimerThreadShutdown waits on, so the
  // mutex is destroyed only after this thread has released it.
  timer->loopEnded = 1;
  pthread_cond_signal(&timer->condition);
  pthread_mutex_unlock(&timer->mutex);
  return nullptr;
}

}  // namespace

int TimerThreadInit(TimerThread* timer, ThreadPool* tp) {
  assert(timer != nullptr);
  assert(tp != nullptr);
  int rc = pthread_mutex_init(&timer->mutex, nullptr);
  assert(rc == 0);
  // The lock is held until the worker job is submitted. A worker that starts at once therefore
  // blocks at its first lock until every field below is set.
  pthread_mutex_lock(&timer->mutex);
  rc = pthread_cond_init(&timer->condition, nullptr);
  assert(rc == 0);
  rc = FreeListInit(&timer->freeEvents, sizeof(TimerEvent), kJobFreeListMax);
  assert(rc == 0);
  rc = ListInit(&timer->eventQ, nullptr, nullptr);
  assert(rc == 0);
  (void)rc;
  timer->shutdown = 0;
  timer->loopEnded = 0;
  timer->lastEventId = 0;
  timer->tp = tp;

  TPJob job;
  TPJobInit(&job, TimerThreadWorker, timer);
  TPJobSetPriority(&job, HIGH_PRIORITY);
  rc = ThreadPoolAddPersistent(tp, &job, nullptr);
  pthread_mutex_unlock(&timer->mutex);
  if (rc != 0) {
    TimerRetryDestroy(&timer->condition);
    TimerRetryDestroy(&timer->mutex);
    ListDestroy(&timer->eventQ, 0);
    FreeListDestroy(&timer->freeEvents);
  }
  return rc;
}

int TimerThreadSchedule(TimerThread* timer, int timeout, int type, TPJob* job, int duration,
                        int* id) {
  assert(timer != nullptr);
  assert(job != nullptr);
  // Stopping: accept and drop, so code still running during the stop never fails.
  if (TimerPreFinishing() || ShuttingDown(timer)) return 0;
  pthread_mutex_lock(&timer->mutex);
  // Checked again under the lock, because shutdown may have begun after the unlocked read.
  if (timer->shutdown) {
    pthread_mutex_unlock(&timer->mutex);
    return 0;
  }
  // Each refusal below leaves TP_E_REFUSED in the caller's id, so a stale id is never mistaken for
  // a live event.
  if (id != nullptr) *id = TP_E_REFUSED;
  if (type != REL_SEC) {
    pthread_mutex_unlock(&timer->mutex);
    return TP_E_REFUSED;
  }
  auto* event = static_cast<TimerEvent*>(FreeListAlloc(&timer->freeEvents));
  if (event == nullptr) {
    pthread_mutex_unlock(&timer->mutex);
    return TP_E_REFUSED;
  }
  event->job = *job;
  event->persistent = duration;
  // The id is the counter before the increment at the end. The counter grows even when insertion
  // fails, so a failed call's id is not given to the next event.
  event->id = timer->lastEventId;
  CalculateEventTime(timeout, &event->eventTimeSec, &event->eventTimeUsec);

  // Before the first event due later or at the same time: equal due times run newest first.
  ListNode* inserted = nullptr;
  bool placed = false;
  for (ListNode* node = ListHead(&timer->eventQ); node != nullptr;
       node = ListNext(&timer->eventQ, node)) {
    auto* pending = static_cast<TimerEvent*>(node->item);
    if (pending->eventTimeSec > event->eventTimeSec ||
        (pending->eventTimeSec == event->eventTimeSec &&
         pending->eventTimeUsec >= event->eventTimeUsec)) {
      inserted = ListAddBefore(&timer->eventQ, event, node);
      placed = true;
      break;
    }
  }
  if (!placed) inserted = ListAddTail(&timer->eventQ, event);

  int rc = 0;
  if (inserted != nullptr) {
    // This wakes the worker so it re-times its sleep, which matters when the new event has become
    // the head.
    pthread_cond_signal(&timer->condition);
    if (id != nullptr) *id = timer->lastEventId;
  } else {
    FreeListFree(&timer->freeEvents, event);
    rc = TP_E_REFUSED;
  }
  ++timer->lastEventId;
  pthread_mutex_unlock(&timer->mutex);
  return rc;
}

int TimerThreadRemove(TimerThread* timer, int id, TPJob* removed_job) {
  assert(timer != nullptr);
  if (ShuttingDown(timer)) return TP_E_INVALID_ARG;
  int rc = TP_E_REFUSED;
  pthread_mutex_lock(&timer->mutex);
  // The search checks ids one by one. An event the worker has already handed to the pool is no
  // longer queued, so it is not found.
  for (ListNode* node = ListHead(&timer->eventQ); node != nullptr;
       node = ListNext(&timer->eventQ, node)) {
    auto* event = static_cast<TimerEvent*>(node->item);
    if (event->id != id) continue;
    ListDelNode(&timer->eventQ, node, 0);
    // Neither run nor freed: the caller frees the argument from the copy.
    if (removed_job != nullptr) *removed_job = event->job;
    FreeListFree(&timer->freeEvents, event);
    rc = 0;
    break;
  }
  pthread_mutex_unlock(&timer->mutex);
  return rc;
}

int TimerThreadShutdown(TimerThread* timer) {
  assert(timer != nullptr);
  pthread_mutex_lock(&timer->mutex);
  std::atomic_ref<int>(timer->shutdown).store(1);
  // Pending jobs are dropped, not run: each job's argument is released here through its free
  // function.
  while (ListSize(&timer->eventQ) > 0) {
    ListNode* node = ListHead(&timer->eventQ);
    auto* event = static_cast<TimerEvent*>(ListDelNode(&timer->eventQ, node, 0));
    if (event->job.free_func != nullptr) event->job.free_func(event->job.arg);
    FreeListFree(&timer->freeEvents, event);
  }
  // The queue and free list are destroyed before the worker is woken. When it wakes, it sees
  // shutdown set and leaves without touching them.
  ListDestroy(&timer->eventQ, 0);
  FreeListDestroy(&timer->freeEvents);
  pthread_cond_broadcast(&timer->condition);
  while (!timer->loopEnded) pthread_cond_wait(&timer->condition, &timer->mutex);
  pthread_mutex_unlock(&timer->mutex);
  // Later callers stop at the unlocked shutdown check, so the mutex is no longer taken once the
  // worker has released it.
  TimerRetryDestroy(&timer->condition);
  TimerRetryDestroy(&timer->mutex);
  return 0;
}
