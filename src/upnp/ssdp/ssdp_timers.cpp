// Timer jobs owned by a handle: tracked by ticket so that unregistration can
// end every one of them, including chains started by earlier announcements.

#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_init.h"
#include "upnp/ssdp/ssdplib.h"
#include "upnp/threadutil/TimerThread.h"

namespace {

struct Tracked {
  int handle;
  int eventId;  // -1 until the timer has given it
};

// Guarded by GlobalHndRWLock.
std::map<int, Tracked> gTracked;
unsigned gGeneration[NUM_HANDLE] = {};
int gLastTicket = 0;
// The engine run the tracked ids belong to: timer ids restart with every run.
char gRunStamp[sizeof gUpnpSdkNLSuuid] = {};

// Tickets whose jobs were freed without running. A leaf lock: free functions
// run under the timer's or a pool's lock.
std::mutex gDroppedMutex;
std::vector<int> gDropped;

// Lock held.
void Refresh() {
  if (std::strcmp(gRunStamp, gUpnpSdkNLSuuid) != 0) {
    gTracked.clear();
    std::memcpy(gRunStamp, gUpnpSdkNLSuuid, sizeof gRunStamp);
  }
  std::vector<int> dropped;
  {
    std::lock_guard<std::mutex> lock(gDroppedMutex);
    dropped.swap(gDropped);
  }
  for (int ticket : dropped) gTracked.erase(ticket);
}

bool TimerRunning() { return UpnpSdkInit == 1 && UpnpSdkPreFinish == 0; }

}  // namespace

unsigned SsdpHandleGeneration(int Hnd) {
  if (Hnd < 0 || Hnd >= NUM_HANDLE) return SSDP_ANY_GENERATION;
  // 0 is reserved for "any"; skip it when the counter wraps.
  unsigned g = gGeneration[Hnd] + 1;
  return g == SSDP_ANY_GENERATION ? 1u : g;
}

int SsdpNewTicket() {
  if (++gLastTicket <= 0) gLastTicket = 1;
  return gLastTicket;
}

int SsdpScheduleTracked(int Hnd, int ticket, int delay_ms, void (*func)(void*), void* arg,
                        void (*free_fn)(void*), int* event_id) {
  Refresh();
  *event_id = -1;
  gTracked[ticket] = Tracked{Hnd, -1};
  TPJob job;
  TPJobInit(&job, func, arg);
  TPJobSetFreeFunction(&job, free_fn);
  TPJobSetPriority(&job, MED_PRIORITY);
  int id = -1;
  int rc = TimerThreadSchedule(&gTimerThread, delay_ms, REL_SEC, &job, SHORT_TERM, &id);
  if (rc != 0 || id < 0 || id == TP_E_REFUSED) {
    // Refused, or accepted and dropped because the engine stops.
    gTracked.erase(ticket);
    free_fn(arg);
    return rc;
  }
  auto it = gTracked.find(ticket);
  if (it != gTracked.end()) it->second.eventId = id;
  *event_id = id;
  return 0;
}

int SsdpUntrackTimer(int Hnd, int ticket) {
  Refresh();
  auto it = gTracked.find(ticket);
  if (it == gTracked.end() || it->second.handle != Hnd) return 0;
  gTracked.erase(it);
  return 1;
}

void SsdpTimerJobDropped(int Hnd, int ticket) {
  (void)Hnd;
  std::lock_guard<std::mutex> lock(gDroppedMutex);
  gDropped.push_back(ticket);
}

void SsdpCancelHandleTimers(int Hnd) {
  std::vector<TPJob> removed;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    Refresh();
    if (Hnd >= 0 && Hnd < NUM_HANDLE) {
      ++gGeneration[Hnd];
      if (gGeneration[Hnd] + 1 == SSDP_ANY_GENERATION) ++gGeneration[Hnd];
    }
    for (auto it = gTracked.begin(); it != gTracked.end();) {
      if (it->second.handle != Hnd) {
        ++it;
        continue;
      }
      TPJob job;
      if (it->second.eventId >= 0 && TimerRunning() &&
          TimerThreadRemove(&gTimerThread, it->second.eventId, &job) == 0)
        removed.push_back(job);
      it = gTracked.erase(it);
    }
  }
  // Outside the lock: free functions may take leaf locks of their own.
  for (TPJob& job : removed)
    if (job.free_func != nullptr) job.free_func(job.arg);
}
