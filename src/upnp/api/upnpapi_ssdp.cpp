// Engine API: announcements with their re-announcement chains, and searches.

#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/api/upnpapi.h"
#include "upnp/ssdp/ssdplib.h"

namespace {

constexpr int kDefaultMaxAge = 1800;

// Delay of the next re-announcement: half the max-age less 30 s. For a
// max-age of 61 s or less that would be nothing or negative (an endless burst
// or never); half the max-age, at least 1 s, is used then.
int ReannounceDelayMs(int max_age) {
  int delay = (max_age / 2) * 1000 - 30000;
  if (delay <= 0) delay = std::max((max_age / 2) * 1000, 1000);
  return delay;
}

void free_advertise_timeout(void* arg) {
  auto* rec = static_cast<upnp_timeout*>(arg);
  SsdpTimerJobDropped(rec->handle, rec->eventId);
  free_upnp_timeout(rec);
}

// One announcement and the next link of its chain. `ticket` is the running
// chain job's ticket, 0 for a call from outside.
int Advertise(int Hnd, int Exp, int ticket) {
  unsigned generation;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* h = nullptr;
    if (GetHandleInfo(Hnd, &h) != HND_DEVICE) {
      UpnpLogError("No device Found for the UpnpDevice_Handle-%d", Hnd);
      return UPNP_E_INVALID_HANDLE;
    }
    // A chain job whose handle was unregistered meanwhile ends here.
    if (ticket != 0 && SsdpUntrackTimer(Hnd, ticket) == 0) return UPNP_E_INVALID_HANDLE;
    if (Exp < 1) Exp = kDefaultMaxAge;
    h->MaxAge = Exp;
    generation = SsdpHandleGeneration(Hnd);
  }
  int rc = AdvertiseAndReply(1, Hnd, 0, nullptr, nullptr, nullptr, nullptr, Exp, generation);
  if (rc != 0) {
    UpnpLogError("Failed To send advertisemen For UpnpDevice_Handle-%d . Return Value-%d", Hnd, rc);
    return rc;
  }
  auto* max_age = static_cast<int*>(std::malloc(sizeof(int)));
  auto* rec = static_cast<upnp_timeout*>(std::malloc(sizeof(upnp_timeout)));
  if (max_age == nullptr || rec == nullptr) {
    UpnpLogError("Failed To Allocate Memory");
    std::free(max_age);
    std::free(rec);
    return UPNP_E_OUTOF_MEMORY;
  }
  *max_age = Exp;
  rec->handle = Hnd;
  rec->Event = max_age;
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* h = nullptr;
  if (GetHandleInfo(Hnd, &h) != HND_DEVICE || SsdpHandleGeneration(Hnd) != generation) {
    UpnpLogError("No device Found for the UpnpDevice_Handle-%d", Hnd);
    free_upnp_timeout(rec);
    return UPNP_E_INVALID_HANDLE;
  }
  rec->eventId = SsdpNewTicket();
  int event_id = -1;
  rc = SsdpScheduleTracked(Hnd, rec->eventId, ReannounceDelayMs(Exp), AutoAdvertise, rec,
                           free_advertise_timeout, &event_id);
  if (rc != 0) return rc;
  if (event_id >= 0) h->AdvertiseTimerId = event_id;
  return 0;
}

}  // namespace

int UpnpSendAdvertisement(int Hnd, int Exp) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  return Advertise(Hnd, Exp, 0);
}

void AutoAdvertise(void* input) {
  auto* rec = static_cast<upnp_timeout*>(input);
  Advertise(rec->handle, *static_cast<int*>(rec->Event), rec->eventId);
  free_upnp_timeout(rec);
}

int SsdpDeviceByebye(int Hnd) {
  int max_age;
  unsigned generation;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* h = nullptr;
    if (GetHandleInfo(Hnd, &h) != HND_DEVICE) return UPNP_E_INVALID_HANDLE;
    if (h->DeviceKind == DEVICE_KIND_DMS && g_IsDmsVisibleToDmc == 0) return 0;
    max_age = h->MaxAge;
    generation = SsdpHandleGeneration(Hnd);
  }
  return AdvertiseAndReply(-1, Hnd, 0, nullptr, nullptr, nullptr, nullptr, max_age, generation);
}

int UpnpSearchAsync(int Hnd, int Mx, const char* Target, void* Cookie) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* h = nullptr;
    if (GetHandleInfo(Hnd, &h) != HND_CLIENT) {
      UpnpLogError("No device Found for the UpnpDevice_Handle-%d", Hnd);
      return UPNP_E_INVALID_HANDLE;
    }
  }
  if (Mx < 1) Mx = 5;
  if (Target == nullptr) return UPNP_E_INVALID_PARAM;
  // A search that sent nothing is reported, not passed off as sent.
  int rc = SearchByTarget(Mx, Target, Cookie, Hnd);
  return rc < 0 ? rc : 0;
}
