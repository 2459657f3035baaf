#pragma once

// Worker pools. Jobs wait in three first-in-first-out queues by priority;
// workers take high before medium before low, and a job that has waited too
// long moves up one level (medium after starvation time, low after idle time).
// Workers start when the queued load asks for them, up to max threads, and
// surplus workers end after idle time without work. A worker holds the pool's
// lock only while it picks a job, never while the job runs.
//
// While the engine's stopping flag is set (TPSetPreFinish), ThreadPoolAdd of
// every pool accepts nothing and reports success.

#include <pthread.h>
#include <sys/time.h>

#include <cstddef>

#include "upnp/threadutil/FreeList.h"
#include "upnp/threadutil/LinkedList.h"

// Results of the pool and timer operations (plain ints).
constexpr int TP_E_REFUSED = 0x20000000;
constexpr int TP_E_INVALID_ARG = 22;      // a missing argument
constexpr int TP_E_NO_RESOURCES = 35;     // the pool's lock, conditions or lists could not be made
constexpr int TP_E_OUTOF_MEMORY = -104;   // the engine's UPNP_E_OUTOF_MEMORY: no cell for a worker id

// Spare records kept per free list: at most this minus one.
constexpr int kJobFreeListMax = 100;

enum ThreadPriority {
  LOW_PRIORITY = 0,
  MED_PRIORITY = 1,
  HIGH_PRIORITY = 2,
};

constexpr int DEFAULT_PRIORITY = MED_PRIORITY;
constexpr int DEFAULT_MIN_THREADS = 1;
constexpr int DEFAULT_MAX_THREADS = 10;
constexpr size_t DEFAULT_STACK_SIZE = 0;
constexpr int DEFAULT_IDLE_TIME = 10000;
constexpr int DEFAULT_JOBS_PER_THREAD = 10;
constexpr int DEFAULT_MAX_JOBS_TOTAL = 200;
constexpr int DEFAULT_STARVATION_TIME = 500;
constexpr int DEFAULT_POLICY = 1;  // normal scheduling

using start_routine = void* (*)(void* arg);
// Most jobs return nothing; they are called through a pointer of their own
// type (calling through another function type is undefined).
using job_routine = void (*)(void* arg);

struct TPJob {
  start_routine func;            // one of func and proc is set
  job_routine proc;
  void* arg;
  free_function free_func;       // may be none
  struct timeval requestTime;    // set when the job is queued
  int priority;                  // 0 low, 1 medium, 2 high
  int jobId;
};

struct TPAttr {
  int minThreads;
  int maxThreads;        // -1: no bound
  size_t stackSize;      // 0: the system's default
  int maxIdleTime;       // ms; also the starvation limit of low-priority jobs
  int jobsPerThread;
  int maxJobsTotal;
  int starvationTime;    // ms a medium-priority job waits before it moves to high
  int schedPolicy;
};

struct ThreadPool {
  pthread_mutex_t mutex;
  pthread_cond_t condition;          // new job, persistent job, shutdown
  pthread_cond_t start_and_shutdown; // worker started, persistent job taken, worker ended
  int lastJobId;
  int shutdown;
  int totalThreads;
  int pendingWorkerThreadStart;
  int busyThreads;
  int persistentThreads;
  FreeList jobFreeList;
  LinkedList lowJobQ;
  LinkedList medJobQ;
  LinkedList highJobQ;
  TPJob* persistentJob;
  TPAttr attr;
  LinkedList threadIdQ;              // heap cells holding each worker's pthread_t
};

// The engine's stopping flag, shared by every pool and timer.
extern int g_iTpPreFinish;
void TPSetPreFinish(int flag);

int ThreadPoolInit(ThreadPool* tp, TPAttr* attr);
int ThreadPoolAdd(ThreadPool* tp, TPJob* job, int* jobId);
// The job gets a worker of its own for as long as it runs.
int ThreadPoolAddPersistent(ThreadPool* tp, TPJob* job, int* jobId);
int ThreadPoolShutdown(ThreadPool* tp);

int TPJobInit(TPJob* job, start_routine func, void* arg);
int TPJobInit(TPJob* job, job_routine proc, void* arg);
int TPJobSetPriority(TPJob* job, int priority);
int TPJobSetFreeFunction(TPJob* job, free_function func);

int TPAttrInit(TPAttr* attr);
int TPAttrSetMaxThreads(TPAttr* attr, int maxThreads);
int TPAttrSetMinThreads(TPAttr* attr, int minThreads);
int TPAttrSetStackSize(TPAttr* attr, size_t stackSize);
int TPAttrSetIdleTime(TPAttr* attr, int idleTime);
int TPAttrSetJobsPerThread(TPAttr* attr, int jobsPerThread);
int TPAttrSetMaxJobsTotal(TPAttr* attr, int maxJobsTotal);
