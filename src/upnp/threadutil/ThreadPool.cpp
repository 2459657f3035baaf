/*
 * Runs queued jobs on detached worker threads that share one mutex. ThreadPoolAdd copies a job
 * into a pooled element, appends it to the high, medium or low queue, starts workers as the load
 * needs, and signals `condition`. Workers take the persistent slot first, then the queues from
 * high to low, after promoting jobs that have waited too long. The `start_and_shutdown` condition
 * serves three waits: the handshake of a starting worker, the hand-over of the persistent slot,
 * and shutdown's wait for every worker to exit. ThreadPoolInit must precede every other call, and
 * nothing may be used after ThreadPoolShutdown.
 */
#include "upnp/threadutil/ThreadPool.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "upnp/threadutil/threadutil_log.h"
#include "upnp/threadutil/thread_time.h"

// This global stop flag is read and written through atomic_ref, so ThreadPoolAdd can check it
// without taking any pool's lock.
int g_iTpPreFinish = 0;

void TPSetPreFinish(int flag) { std::atomic_ref<int>(g_iTpPreFinish).store(flag); }

namespace {

bool PreFinishing() { return std::atomic_ref<int>(g_iTpPreFinish).load() != 0; }

// The shutdown flag is also read before the lock, which is gone after shutdown.
bool ShuttingDown(ThreadPool* tp) { return std::atomic_ref<int>(tp->shutdown).load() != 0; }

// Non-zero on equal ids, which is the list's match convention.
int CmpThreadPoolJob(void* a, void* b) {
  return static_cast<TPJob*>(a)->jobId == static_cast<TPJob*>(b)->jobId;
}

// pthread_equal is used because a pthread_t need not compare with ==.
int CmpThreadId(void* a, void* b) {
  return pthread_equal(*static_cast<pthread_t*>(a), *static_cast<pthread_t*>(b));
}

void FreeThreadIdCell(void* cell) { std::free(cell); }

// The persistent slot is not counted.
long QueuedJobs(ThreadPool* tp) {
  return ListSize(&tp->highJobQ) + ListSize(&tp->medJobQ) + ListSize(&tp->lowJobQ);
}

// Every priority other than high and medium maps to the low queue.
LinkedList* QueueOf(ThreadPool* tp, int priority) {
  switch (priority) {
    case HIGH_PRIORITY: return &tp->highJobQ;
    case MED_PRIORITY: return &tp->medJobQ;
    default: return &tp->lowJobQ;
  }
}

// Spins until the destroy succeeds, for example while a woken waiter has not yet left the wait.
void RetryDestroy(pthread_cond_t* cond) {
  while (pthread_cond_destroy(cond) != 0) {
  }
}

void RetryDestroy(pthread_mutex_t* mutex) {
  while (pthread_mutex_destroy(mutex) != 0) {
  }
}

void* WorkerThread(void* arg);

// Lock held. Starts one worker and waits until it runs, so at most one start
// is pending per pool.
int CreateWorker(ThreadPool* tp) {
  // The cell holds the new thread's id. Once linked into threadIdQ, the list owns it and
  // FreeThreadIdCell releases it.
  auto* cell = static_cast<pthread_t*>(std::malloc(sizeof(pthread_t)));
  if (cell == nullptr) {
    TU_LOG_ERR("Memory Allocation Failure ");
    return TP_E_OUTOF_MEMORY;
  }
  // The wait releases the mutex, so the state may have changed by the time the check below runs.
  while (tp->pendingWorkerThreadStart)
    pthread_cond_wait(&tp->start_and_shutdown, &tp->mutex);
  // -1 means no limit. With maxThreads 10 and 10 running, the 11th worker is refused. After the
  // wait above, totalThreads counts every started thread, since none is still pending.
  if (tp->attr.maxThreads != -1 && tp->totalThreads + 1 > tp->attr.maxThreads) {
    std::free(cell);
    return TP_E_REFUSED;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Detached, so no thread is joined. A worker's exit is seen only through totalThreads and
  // start_and_shutdown.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A size below the system's minimum is refused by pthread; the default then stays.
  if (tp->attr.stackSize > 0) pthread_attr_setstacksize(&attr, tp->attr.stackSize);
  int rc = pthread_create(cell, &attr, WorkerThread, tp);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    TU_LOG_ERR("Thread Creation failed");
    std::free(cell);
    return rc;
  }
  ListAddTail(&tp->threadIdQ, cell);
  // The worker clears the flag after incrementing totalThreads. On return, totalThreads therefore
  // already includes it, and AddWorker's next check sees the new worker.
  tp->pendingWorkerThreadStart = 1;
  while (tp->pendingWorkerThreadStart)
    pthread_cond_wait(&tp->start_and_shutdown, &tp->mutex);
  TU_LOG_TRC("Adding threadId=%d& threadIdQ size =%d", static_cast<int>(*cell),
             static_cast<int>(ListSize(&tp->threadIdQ)));
  return 0;
}

// Lock held. Starts workers while none is free for ordinary jobs, the queued
// load per worker reaches jobs per thread, or more jobs wait than workers are
// idle: a job queued beside a worker that then blocks on another would
// otherwise wait for it, however long, although the pool may grow.
void AddWorker(ThreadPool* tp) {
  // Persistent workers are excluded from threads. Example: jobsPerThread 10, two ordinary workers
  // and 20 queued jobs gives 20 / 2 = 10, so a third starts. The test threads == 0 comes first, so
  // the division never has a zero divisor. The loop ends when a test fails or CreateWorker
  // refuses, for example at maxThreads.
  long jobs = QueuedJobs(tp);
  int threads = tp->totalThreads - tp->persistentThreads;
  while (threads == 0 || jobs / threads >= tp->attr.jobsPerThread ||
         jobs > tp->totalThreads - tp->busyThreads) {
    if (CreateWorker(tp) != 0) return;
    ++threads;
  }
}

// Lock held. A moved job keeps its request time, so it can climb two levels at once.
void BumpPriority(ThreadPool* tp) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Only queue heads are examined. Queues are appended in request order, so a head is the oldest
  // job. Medium jobs move up after starvationTime ms and low jobs after maxIdleTime ms.
  for (;;) {
    if (ListSize(&tp->medJobQ) > 0) {
      ListNode* node = ListHead(&tp->medJobQ);
      auto* job = static_cast<TPJob*>(node->item);
      if (DiffMillis(&now, &job->requestTime) >= tp->attr.starvationTime) {
        ListDelNode(&tp->medJobQ, node, 0);
        ListAddTail(&tp->highJobQ, job);
        continue;
      }
    }
    if (ListSize(&tp->lowJobQ) > 0) {
      ListNode* node = ListHead(&tp->lowJobQ);
      auto* job = static_cast<TPJob*>(node->item);
      if (DiffMillis(&now, &job->requestTime) >= tp->attr.maxIdleTime) {
        ListDelNode(&tp->lowJobQ, node, 0);
        ListAddTail(&tp->medJobQ, job);
        continue;
      }
    }
    return;
  }
}

TPJob* TakeFirst(LinkedList* queue) {
  return static_cast<TPJob*>(ListDelNode(queue, ListHead(queue), 0));
}

void* WorkerThread(void* arg) {
  auto* tp = static_cast<ThreadPool*>(arg);
  pthread_t self = pthread_self();

  // Registers the worker and releases CreateWorker's handshake wait.
  pthread_mutex_lock(&tp->mutex);
  ++tp->totalThreads;
  tp->pendingWorkerThreadStart = 0;
  pthread_cond_broadcast(&tp->start_and_shutdown);
  pthread_mutex_unlock(&tp->mutex);

  struct timeval start;
  gettimeofday(&start, nullptr);
  // Seeds rand from the thread id and the current microseconds.
  std::srand(static_cast<unsigned>(self) + static_cast<unsigned>(start.tv_usec));

  TPJob* job = nullptr;
  bool persistent = false;
  bool timedOut = false;
  for (;;) {
    pthread_mutex_lock(&tp->mutex);
    // The previous job is settled at the top of the next pass, under the lock. Its element returns
    // to the cache and the busy and persistent counts drop.
    if (job != nullptr) {
      --tp->busyThreads;
      FreeListFree(&tp->jobFreeList, job);
      job = nullptr;
      if (persistent) --tp->persistentThreads;
      persistent = false;
    }
    bool end = false;
    while (QueuedJobs(tp) == 0 && tp->persistentJob == nullptr && !tp->shutdown) {
      // Leaves only while idle: after an idle wait timed out with more than minThreads workers, or
      // while the pool is above maxThreads, for example after the limit was lowered.
      if ((timedOut && tp->totalThreads > tp->attr.minThreads) ||
          (tp->attr.maxThreads != -1 && tp->totalThreads > tp->attr.maxThreads)) {
        end = true;
        break;
      }
      struct timespec deadline;
      SetRelTimeout(&deadline, tp->attr.maxIdleTime);
      timedOut = pthread_cond_timedwait(&tp->condition, &tp->mutex, &deadline) == ETIMEDOUT;
    }
    if (!end) {
      BumpPriority(tp);
      // Shutdown ends the worker even when jobs are queued. ThreadPoolShutdown has emptied the
      // queues before setting the flag.
      end = tp->shutdown != 0;
    }
    if (end) break;

    if (tp->persistentJob != nullptr) {
      job = tp->persistentJob;
      tp->persistentJob = nullptr;
      ++tp->persistentThreads;
      persistent = true;
      // Wakes a ThreadPoolAddPersistent waiting for the slot to empty.
      pthread_cond_broadcast(&tp->start_and_shutdown);
    } else if (ListSize(&tp->highJobQ) > 0) {
      job = TakeFirst(&tp->highJobQ);
    } else if (ListSize(&tp->medJobQ) > 0) {
      job = TakeFirst(&tp->medJobQ);
    } else {
      job = TakeFirst(&tp->lowJobQ);
    }
    // The job is counted as busy before the lock is released, so AddWorker never sees it as idle
    // while it runs.
    ++tp->busyThreads;
    pthread_mutex_unlock(&tp->mutex);
    // The job's function owns its argument from here on.
    if (job->proc != nullptr)
      job->proc(job->arg);
    else
      job->func(job->arg);
  }

  // Lock held.
  TU_LOG_TRC("Before delete threadIdQ size =%d", static_cast<int>(ListSize(&tp->threadIdQ)));
  // The exit path still holds the lock taken at the top of the last pass. The thread's own id cell
  // is found and freed with FreeThreadIdCell.
  ListNode* node = ListFind(&tp->threadIdQ, nullptr, &self);
  if (node != nullptr) {
    ListDelNode(&tp->threadIdQ, node, 1);
    TU_LOG_TRC("Exiting & deleting threadId=%d& threadIdQ size =%d", static_cast<int>(self),
               static_cast<int>(ListSize(&tp->threadIdQ)));
  } else {
    TU_LOG_TRC("ThreadId is not avalable ");
  }
  // Wakes ThreadPoolShutdown, which waits for totalThreads to reach 0.
  --tp->totalThreads;
  if (pthread_cond_broadcast(&tp->start_and_shutdown) != 0)
    TU_LOG_ERR("Failed to ithread_cond_broadcast ");
  pthread_mutex_unlock(&tp->mutex);
  return nullptr;
}

// Lock held. Gives a queued job back with its free function.
void DropJob(ThreadPool* tp, TPJob* job) {
  // The argument is released before the job element, because the element holds the pointers.
  if (job->free_func != nullptr) job->free_func(job->arg);
  FreeListFree(&tp->jobFreeList, job);
}

}  // namespace

int TPAttrInit(TPAttr* attr) {
  if (attr == nullptr) return TP_E_INVALID_ARG;
  attr->minThreads = DEFAULT_MIN_THREADS;
  attr->maxThreads = DEFAULT_MAX_THREADS;
  attr->stackSize = DEFAULT_STACK_SIZE;
  attr->maxIdleTime = DEFAULT_IDLE_TIME;
  attr->jobsPerThread = DEFAULT_JOBS_PER_THREAD;
  attr->maxJobsTotal = DEFAULT_MAX_JOBS_TOTAL;
  attr->starvationTime = DEFAULT_STARVATION_TIME;
  attr->schedPolicy = DEFAULT_POLICY;
  return 0;
}

// Like the other setters, this stores the value unchecked. -1 for maxThreads means no limit.
int TPAttrSetMaxThreads(TPAttr* attr, int maxThreads) {
  if (attr == nullptr) return TP_E_INVALID_ARG;
  attr->maxThreads = maxThreads;
  return 0;
}

int TPAttrSetMinThreads(TPAttr* attr, int minThreads) {
  if (attr == nullptr) return TP_E_INVALID_ARG;
  attr->minThreads = minThreads;
  return 0;
}

// 0 keeps the system's default stack size, because CreateWorker applies only sizes above 0.
int TPAttrSetStackSize(TPAttr* attr, size_t stackSize) {
  if (attr == nullptr) return TP_E_INVALID_ARG;
  attr->stackSize = stackSize;
  return 0;
}

// Used both as a worker's idle wait and as the age in ms at which a low job moves to the medium
// queue.
int TPAttrSetIdleTime(TPAttr* attr, int idleTime) {
  if (attr == nullptr) return TP_E_INVALID_ARG;
  attr->maxIdleTime = idleTime;
  return 0;
}

int TPAttrSetJobsPerThread(TPAttr* attr, int jobsPerThread) {
  if (attr == nullptr) return TP_E_INVALID_ARG;
  attr->jobsPerThread = jobsPerThread;
  return 0;
}

// ThreadPoolAdd refuses new jobs once this many are queued.
int TPAttrSetMaxJobsTotal(TPAttr* attr, int maxJobsTotal) {
  if (attr == nullptr) return TP_E_INVALID_ARG;
  attr->maxJobsTotal = maxJobsTotal;
  return 0;
}

namespace {
// jobId and requestTime are filled in only when the job is queued.
void InitJob(TPJob* job, start_routine func, job_routine proc, void* arg) {
  job->func = func;
  job->proc = proc;
  job->arg = arg;
  job->free_func = nullptr;
  job->requestTime = {};
  job->priority = DEFAULT_PRIORITY;
  job->jobId = 0;
}
}  // namespace

int TPJobInit(TPJob* job, job_routine proc, void* arg) {
  if (job == nullptr || proc == nullptr) return TP_E_INVALID_ARG;
  InitJob(job, nullptr, proc, arg);
  return 0;
}

// Exactly one of func and proc is set, and the worker calls the one that is not null.
int TPJobInit(TPJob* job, start_routine func, void* arg) {
  if (job == nullptr || func == nullptr) return TP_E_INVALID_ARG;
  InitJob(job, func, nullptr, arg);
  return 0;
}

int TPJobSetPriority(TPJob* job, int priority) {
  if (job == nullptr) return TP_E_INVALID_ARG;
  // Out-of-range priorities are refused and the old priority stays.
  if (priority < LOW_PRIORITY || priority > HIGH_PRIORITY) return TP_E_INVALID_ARG;
  job->priority = priority;
  return 0;
}

int TPJobSetFreeFunction(TPJob* job, free_function func) {
  if (job == nullptr) return TP_E_INVALID_ARG;
  job->free_func = func;
  return 0;
}

int ThreadPoolInit(ThreadPool* tp, TPAttr* attr) {
  if (tp == nullptr) return TP_E_INVALID_ARG;
  if (pthread_mutex_init(&tp->mutex, nullptr) != 0) return TP_E_NO_RESOURCES;
  // Held for the rest of initialisation, because CreateWorker must run with the lock held to wait
  // on its conditions.
  pthread_mutex_lock(&tp->mutex);
  if (pthread_cond_init(&tp->condition, nullptr) != 0 ||
      pthread_cond_init(&tp->start_and_shutdown, nullptr) != 0) {
    pthread_mutex_unlock(&tp->mutex);
    return TP_E_NO_RESOURCES;
  }
  if (attr != nullptr) {
    tp->attr = *attr;
  } else {
    TPAttrInit(&tp->attr);
  }
  // Pools run at normal priority, whatever the process was started with.
  setpriority(PRIO_PROCESS, 0, 0);

  int rc = 0;
  if (FreeListInit(&tp->jobFreeList, sizeof(TPJob), kJobFreeListMax) != 0 ||
      ListInit(&tp->highJobQ, CmpThreadPoolJob, nullptr) != 0 ||
      ListInit(&tp->medJobQ, CmpThreadPoolJob, nullptr) != 0 ||
      ListInit(&tp->lowJobQ, CmpThreadPoolJob, nullptr) != 0 ||
      ListInit(&tp->threadIdQ, CmpThreadId, FreeThreadIdCell) != 0) {
    rc = TP_E_NO_RESOURCES;
  }
  tp->lastJobId = 0;
  tp->shutdown = 0;
  tp->totalThreads = 0;
  tp->pendingWorkerThreadStart = 0;
  tp->busyThreads = 0;
  tp->persistentThreads = 0;
  tp->persistentJob = nullptr;
  // Starts minThreads workers one at a time and stops at the first failure. The pool is then shut
  // down and the failure code returned.
  for (int i = 0; rc == 0 && i < tp->attr.minThreads; ++i) rc = CreateWorker(tp);
  pthread_mutex_unlock(&tp->mutex);
  if (rc != 0) ThreadPoolShutdown(tp);
  return rc;
}

int ThreadPoolAdd(ThreadPool* tp, TPJob* job, int* jobId) {
  if (tp == nullptr || job == nullptr) return TP_E_INVALID_ARG;
  // Stopping: accept and drop, so code still running during the stop never fails.
  if (PreFinishing() || ShuttingDown(tp)) return 0;
  pthread_mutex_lock(&tp->mutex);
  // Checked again under the lock, since the flag may have been set after the unlocked check. As
  // with that check, 0 is returned without touching jobId or the argument, so the caller still
  // owns both.
  if (tp->shutdown) {
    pthread_mutex_unlock(&tp->mutex);
    return 0;
  }
  // Example: with maxJobsTotal 100 and 100 jobs queued, the job is refused and jobId is left
  // unwritten.
  if (QueuedJobs(tp) >= tp->attr.maxJobsTotal) {
    pthread_mutex_unlock(&tp->mutex);
    return TP_E_REFUSED;
  }
  // From here on, every failure leaves TP_E_REFUSED in *jobId.
  if (jobId != nullptr) *jobId = TP_E_REFUSED;
  // The caller's TPJob is copied into this element, so the caller's struct may be temporary.
  auto* queued = static_cast<TPJob*>(FreeListAlloc(&tp->jobFreeList));
  if (queued == nullptr) {
    pthread_mutex_unlock(&tp->mutex);
    return TP_E_REFUSED;
  }
  *queued = *job;
  queued->jobId = tp->lastJobId;
  gettimeofday(&queued->requestTime, nullptr);

  ListNode* node = ListAddTail(QueueOf(tp, queued->priority), queued);
  int rc = 0;
  if (node != nullptr) {
    // May wait for worker handshakes, and those waits release the lock.
    AddWorker(tp);
    if (pthread_cond_signal(&tp->condition) != 0) TU_LOG_ERR("Failed to ithread_cond_signal ");
    if (jobId != nullptr) *jobId = tp->lastJobId;
    // The id advances only for a queued job. A refused job never uses one up.
    ++tp->lastJobId;
  } else {
    FreeListFree(&tp->jobFreeList, queued);
    rc = TP_E_REFUSED;
  }
  pthread_mutex_unlock(&tp->mutex);
  return rc;
}

int ThreadPoolAddPersistent(ThreadPool* tp, TPJob* job, int* jobId) {
  if (tp == nullptr || job == nullptr) return TP_E_INVALID_ARG;
  if (jobId != nullptr) *jobId = TP_E_REFUSED;
  pthread_mutex_lock(&tp->mutex);
  // When the pool is full, at least two ordinary workers are needed. Example: max 4, 4 running and
  // 3 persistent leaves 1, so the job is refused.
  if (tp->attr.maxThreads == -1 || tp->totalThreads < tp->attr.maxThreads) {
    int rc = CreateWorker(tp);
    if (rc != 0) {
      pthread_mutex_unlock(&tp->mutex);
      return rc;
    }
  } else if (tp->totalThreads - tp->persistentThreads <= 1) {
    // No worker would be left for ordinary jobs.
    pthread_mutex_unlock(&tp->mutex);
    return TP_E_REFUSED;
  }
  // One slot: a second adder waits until the first job has been taken, so
  // neither job is overwritten and lost.
  while (tp->persistentJob != nullptr && !tp->shutdown)
    pthread_cond_wait(&tp->start_and_shutdown, &tp->mutex);
  auto* queued = static_cast<TPJob*>(FreeListAlloc(&tp->jobFreeList));
  if (queued == nullptr) {
    pthread_mutex_unlock(&tp->mutex);
    return TP_E_REFUSED;
  }
  *queued = *job;
  queued->jobId = tp->lastJobId;
  gettimeofday(&queued->requestTime, nullptr);
  tp->persistentJob = queued;
  pthread_cond_signal(&tp->condition);
  // Returns once a worker has taken the slot. Shutdown empties the slot too, which also ends this
  // wait.
  while (tp->persistentJob != nullptr)
    pthread_cond_wait(&tp->start_and_shutdown, &tp->mutex);
  if (jobId != nullptr) *jobId = tp->lastJobId;
  ++tp->lastJobId;
  pthread_mutex_unlock(&tp->mutex);
  return 0;
}

int ThreadPoolShutdown(ThreadPool* tp) {
  if (tp == nullptr) return TP_E_INVALID_ARG;
  pthread_mutex_lock(&tp->mutex);
  for (LinkedList* queue : {&tp->highJobQ, &tp->medJobQ, &tp->lowJobQ}) {
    while (ListSize(queue) > 0) DropJob(tp, TakeFirst(queue));
    // The queues are empty by now, so this only releases their node caches.
    ListDestroy(queue, 0);
  }
  if (tp->persistentJob != nullptr) {
    DropJob(tp, tp->persistentJob);
    tp->persistentJob = nullptr;
    pthread_cond_broadcast(&tp->start_and_shutdown);
  }
  // Stored atomically because ThreadPoolAdd reads it before taking the lock.
  std::atomic_ref<int>(tp->shutdown).store(1);
  pthread_cond_broadcast(&tp->condition);
  // Workers finish the job they are running first.
  while (tp->totalThreads > 0) pthread_cond_wait(&tp->start_and_shutdown, &tp->mutex);

  // Exiting workers remove their own cells, so this frees any cells still listed.
  ListDestroy(&tp->threadIdQ, 1);
  RetryDestroy(&tp->condition);
  RetryDestroy(&tp->start_and_shutdown);
  FreeListDestroy(&tp->jobFreeList);
  pthread_mutex_unlock(&tp->mutex);
  // The mutex can be destroyed only after it is unlocked. The pool must be initialised again
  // before any further use.
  RetryDestroy(&tp->mutex);
  return 0;
}
