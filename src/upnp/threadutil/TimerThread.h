#pragma once

// The millisecond timer. Its loop runs as a persistent job on its pool and
// hands each due job to that pool. Events are kept in due-time order; events
// with equal due times run newest first. Lock order: timer lock, then pool lock.
//
// While the engine's stopping flag is set, TimerThreadSchedule accepts nothing
// and reports success.

#include <pthread.h>

#include "upnp/threadutil/FreeList.h"
#include "upnp/threadutil/LinkedList.h"
#include "upnp/threadutil/ThreadPool.h"

enum TimeoutType {
  ABS_SEC = 0,  // no caller uses it; refused
  REL_SEC = 1,  // milliseconds from now; what every caller uses
};

enum Duration {
  SHORT_TERM = 0,
  PERSISTENT = 1,
};

struct TimerEvent {
  TPJob job;
  unsigned int eventTimeSec;   // compared unsigned
  long eventTimeUsec;          // 0 to 999999
  int persistent;
  int id;
};

struct TimerThread {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  int lastEventId;
  LinkedList eventQ;           // TimerEvent records by due time
  int shutdown;
  FreeList freeEvents;
  ThreadPool* tp;
  int loopEnded;               // set by the timer loop when it has left
};

int TimerThreadInit(TimerThread* timer, ThreadPool* tp);
// timeout is in milliseconds, read as an unsigned 32-bit number.
int TimerThreadSchedule(TimerThread* timer, int timeout, int type, TPJob* job,
                        int duration, int* id);
// 0 when the event was still pending (its job copied to removed_job when
// asked; the caller frees the argument), TP_E_REFUSED when no pending event
// has that id, 22 after shutdown.
int TimerThreadRemove(TimerThread* timer, int id, TPJob* removed_job);
int TimerThreadShutdown(TimerThread* timer);
