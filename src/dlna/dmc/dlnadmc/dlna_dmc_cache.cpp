// The media cache's control: start and stop, its worker pool, the servers'
// cache fields, the Search action, whole-server and changed-range fetches,
// the reservation of room under the maximum, and the change events.

#include "dlna/dmc/dlnadmc/dlna_dmc_cache.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/dlna_log.h"
#include "dlna/common/dlna_action.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/dmc/dlnactrlpoint/dlna_browse_result.h"
#include "dlna/dmc/dlnactrlpoint/dlna_peer_dev.h"
#include "dlna/common/dlnastack/dlna_api.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "upnp/threadutil/ThreadPool.h"

// Called by MediaChanged under gMediaChangeCbkMutex with the server id and 0. It is cleared by
// DlnaDmcCacheDeInit.
DlnaMediaChangeFn g_MediaChangeCallback = nullptr;
std::mutex gMediaChangeCbkMutex;
// Held by CacheAll from measuring the room until the fetch is queued. Two servers therefore cannot
// both count the same free room.
std::mutex gSearchPrepareMutext;
// Bound on the summed item counts of all servers, set by DlnaDmcCacheInit to ulMaxCountK * 1000
// (for example, 50 gives 50000). It is 0 until then.
uint32_t g_ulMaxCacheCount = 0;
// When set, it is told the device, criteria and start index before each cache Search is sent.
void (*g_pfnDlnaDmcCacheSearchObserver)(uint32_t, const char*, uint32_t) = nullptr;

namespace {

// Guarded by gCachePoolMutex together with g_bCacheStopping, so Queue never adds to a pool that is
// being shut down.
ThreadPool* g_pstCacheThreadPool = nullptr;
std::mutex gCachePoolMutex;
// Set while the pool is being shut down: running fetches end at their next page.
std::atomic<bool> g_bCacheStopping{false};
// The database folder, always ending in '/'. Its buffer is what DlnaDmcCacheCreateDB is given.
std::string g_CacheFolder;
// Servers whose fetch ended with the cache full. Freeing their rows must not
// start them again at once: two such servers would take turns for ever. They
// wait until a server leaves and its room is really free.
std::mutex gHeldBackMutex;
std::set<uint32_t> gHeldBack;

bool HeldBack(uint32_t id) {
  std::lock_guard<std::mutex> lock(gHeldBackMutex);
  return gHeldBack.count(id) != 0;
}

// Servers whose whole fetch is being prepared, queued or run: one at a time
// per server. Two schedulers that both saw a server waiting (the jobs that
// hand free room on) would otherwise fetch it twice at once, or fetch again
// one that the other had just cached.
std::mutex gClaimedMutex;
std::set<uint32_t> gClaimed;

// True only for the first claimant of an id; a second claim gets false from the set insert. Each
// true must later be matched by one Release.
bool Claim(uint32_t id) {
  std::lock_guard<std::mutex> lock(gClaimedMutex);
  return gClaimed.insert(id).second;
}

void Release(uint32_t id) {
  std::lock_guard<std::mutex> lock(gClaimedMutex);
  gClaimed.erase(id);
}

DlnaRetCode CacheAll(uint32_t deviceId, bool onlyIfWaiting);

constexpr const char* kCds = "urn:schemas-upnp-org:service:ContentDirectory:1";
// The response type that DlnaDmcSendActionUnqueued must report for a Search reply; any other type
// is a failure.
constexpr int kSearchResponse = 15;
constexpr uint32_t kPage = 100;
// Sort criteria carry their direction sign: servers refuse a bare property
// name with 709, and the cache would never fill.

void* IdArg(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
// The device id travels in the job's pointer argument itself. Jobs queued this way allocate
// nothing and pass no free function.
uint32_t ArgId(void* arg) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)); }

// Adds a job to the cache pool at medium priority. `freeFn` runs only for a job the pool drops. A
// refusal returns failure without calling it, so the caller frees the argument itself.
DlnaRetCode Queue(start_routine fn, void* arg, free_function freeFn) {
  std::lock_guard<std::mutex> lock(gCachePoolMutex);
  if (g_pstCacheThreadPool == nullptr || g_bCacheStopping) return DLNA_RET_FAILURE;
  TPJob job;
  TPJobInit(&job, fn, arg);
  TPJobSetPriority(&job, MED_PRIORITY);
  TPJobSetFreeFunction(&job, freeFn);
  int jobId = -1;
  int rc = ThreadPoolAdd(g_pstCacheThreadPool, &job, &jobId);
  if (rc != 0) DlnaLogError("OUT %s call  ThreadPoolAdd", __func__);
  // Accepted while the pool stops, never to run: callers free the argument as
  // for a refusal.
  if (rc == 0 && jobId == -1) return DLNA_RET_FAILURE;
  return rc;
}

void MediaChanged(uint32_t deviceId) {
  std::lock_guard<std::mutex> lock(gMediaChangeCbkMutex);
  if (g_MediaChangeCallback != nullptr) g_MediaChangeCallback(deviceId, 0);
}

// The peer under gGetContentMutex; NULL when the controller is down or the
// device unknown.
DlnaPeerDev* Peer(uint32_t deviceId) {
  if (g_stDlnaDmcHdl.iInitFlag != 1) {
    DlnaLogError("DMC is not init.");
    return nullptr;
  }
  return DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, deviceId);
}

// Items a fetch may still store before the server outgrows what it
// announced; the reservation grows while the maximum leaves room.
struct Budget {
  // The server whose ulCacheItemCount holds the reservation.
  uint32_t deviceId;
  // Items already counted in the server's ulCacheItemCount. This is CacheAll's probe for a whole
  // fetch, and the changed range for an update event.
  uint64_t reserved;
  uint64_t stored = 0;
  // Containers are never reserved. They are bounded only by g_ulMaxCacheCount on their own.
  uint64_t containers = 0;
  // Set when the fetch ended because the cache is full (count or bytes).
  bool full = false;
};

// Every item the server sends counts, the ones the cache keeps no row of
// (EPG items, broadcasts) too: they were counted in the probe, and a server
// sending only those would otherwise be paged for ever.
bool Spend(Budget* b, const DlnaCacheMediaInfoResult* page) {
  // Without a budget every page is accepted; unbudgeted fetches are not bounded here.
  if (b == nullptr || page == nullptr) return true;
  uint64_t items = 0;
  for (uint32_t i = 0; i < page->ulCount; ++i) {
    if (page->pstEntries[i].enMediaType == DLNA_CLASS_CONTAINER) ++b->containers;
    else ++items;
  }
  if (b->containers > g_ulMaxCacheCount) {
    DlnaLogError("device %u sends more containers than the cache holds", b->deviceId);
    b->full = true;
    return false;
  }
  b->stored += items;
  if (b->stored <= b->reserved) return true;
  // Example: reserved 500, and a page brings stored to 520. Twenty more are asked for: the fetch
  // goes on only if the summed counts plus 20 stay within the maximum. They are then added to this
  // server's count, and reserved becomes 520.
  uint64_t extra = b->stored - b->reserved;
  uint32_t sum = 0;
  if (DlnaDmcCacheGetCachedCount(&sum) != 0 || sum + extra > g_ulMaxCacheCount) {
    DlnaLogError("device %u sends more items than it announced and room allows", b->deviceId);
    b->full = true;
    return false;
  }
  // A failed count update ends the fetch without marking the cache full, so the server is not held
  // back for it.
  if (DlnaDmcCacheUpdateCount(b->deviceId, DLNA_CACHE_COUNT_ADD, static_cast<uint32_t>(extra)) != 0)
    return false;
  b->reserved = b->stored;
  return true;
}

DlnaRetCode Search(uint32_t deviceId, const DlnaStringS* containerId, uint32_t startingIndex,
                   uint32_t requestedCount, const DlnaStringS* filter,
                   const DlnaStringS* searchCriteria, const DlnaStringS* sortCriteria,
                   DlnaStringS* result, uint32_t* numberReturned, uint32_t* totalMatches,
                   uint32_t* updateId, IXML_Document** didlOut);

// One Search of container "0" sorted by title, its Result parsed and stored.
// *entries gets the number of objects read.
DlnaRetCode FetchPage(uint32_t deviceId, const DlnaStringS* criteria, uint32_t start,
                      uint32_t* entries, uint32_t* returned, uint32_t* total, Budget* budget) {
  static const char kZero[] = "0", kStar[] = "*", kSort[] = "+dc:title";
  DlnaStringS container{reinterpret_cast<unsigned char*>(const_cast<char*>(kZero)), 1};
  DlnaStringS filter{reinterpret_cast<unsigned char*>(const_cast<char*>(kStar)), 1};
  DlnaStringS sort{reinterpret_cast<unsigned char*>(const_cast<char*>(kSort)), sizeof kSort - 1};
  DlnaStringS result{nullptr, 0};
  uint32_t updateId = 0;
  *entries = 0;
  if (g_pfnDlnaDmcCacheSearchObserver != nullptr)
    g_pfnDlnaDmcCacheSearchObserver(deviceId, reinterpret_cast<const char*>(criteria->pucBuf), start);
  IXML_Document* didl = nullptr;
  DlnaRetCode rc = Search(deviceId, &container, start, kPage, &filter, criteria, &sort, &result,
                          returned, total, &updateId, &didl);
  if (rc != 0) return rc;
  DlnaCacheMediaInfoResult* page = nullptr;
  if ((rc = DlnaDmcCacheParseActionResponse(didl, &page)) == 0) {
    if (!Spend(budget, page)) {
      rc = DLNA_RET_FAILURE;
    } else if (DlnaDmcCacheAddItemsByDeviceAndType(deviceId, page) != 0) {
      rc = DLNA_RET_FAILURE;
      // Distinguishes a store refused for database size from other store failures. Only a refusal
      // for size marks the budget full.
      if (budget != nullptr && DlnaDmcCacheLastStoreFull()) {
        DlnaLogError("device %u: the cache database is at its size bound", deviceId);
        budget->full = true;
      }
    } else {
      *entries = page->ulCount;
    }
  }
  ixmlDocument_free(didl);
  std::free(result.pucBuf);
  DlnaDmcCacheFreeMediaInfoResult(&page);
  return rc;
}

// Pages through one media class from index 0 until TotalMatches is reached or a page comes back
// empty. It stops with failure when the pool stops, the server is gone, or its status was reset to
// need-cache.
DlnaRetCode FetchType(uint32_t deviceId, int type, Budget* budget) {
  DlnaStringS criteria{nullptr, 0};
  if (DlnaDmcCacheGetSearchCriteria(type, &criteria) != 0) {
    DlnaLogError("DlnaDmcCacheGetSearchCriteria fail");
    return DLNA_RET_FAILURE;
  }
  uint32_t start = 0, got = 0, last = 0, total = 0, returned = 0;
  DlnaRetCode rc = DLNA_RET_SUCCESS;
  do {
    int status = -1;
    // A status reset to need-cache by a change event during the fetch aborts it here. The
    // scheduler then sees that status and starts the server again.
    if (g_bCacheStopping || DlnaDmcCacheGetCacheStatus(deviceId, &status) != 0 ||
        status == DLNA_CACHE_STATUS_NEED_CACHE) {
      DlnaLogInfo("status changed to need cache");
      rc = DLNA_RET_FAILURE;
      break;
    }
    // `last` is the previous page's object count. Example: total 250 gives starts 0, 100 and 200;
    // after the 50-object third page, `got` reaches 250 and the loop ends.
    start += last;
    if (total > 0 && start >= total) break;
    rc = FetchPage(deviceId, &criteria, start, &last, &returned, &total, budget);
    if (rc != 0) break;
    got += last;
    // A page without objects ends the class, whatever the server counts.
    if (last == 0) break;
  } while (got < total);
  std::free(criteria.pucBuf);
  return rc;
}

// Pages through arbitrary criteria. `got` sums NumberReturned while `start` advances by the
// objects actually parsed, and TotalMatches is re-read from each page. It checks no cache status,
// only the pool's stop flag.
DlnaRetCode FetchRange(uint32_t deviceId, const DlnaStringS* criteria, Budget* budget) {
  uint32_t start = 0, got = 0, total = 0;
  do {
    if (g_bCacheStopping) return DLNA_RET_FAILURE;
    uint32_t entries = 0, returned = 0;
    total = 0;
    DlnaRetCode rc = FetchPage(deviceId, criteria, start, &entries, &returned, &total, budget);
    if (rc != 0) return rc;
    got += returned;
    start += entries;
    if (entries == 0) break;
  } while (got < total);
  return DLNA_RET_SUCCESS;
}

// The count is zeroed even when deleting the rows fails; the result returned is the delete's.
DlnaRetCode DropShare(uint32_t deviceId) {
  DlnaRetCode rc = DlnaDmcCacheDelAllByDevice(deviceId);
  DlnaDmcCacheUpdateCount(deviceId, DLNA_CACHE_COUNT_SET, 0);
  return rc;
}

// The reservation CacheAll made for this server, which a whole fetch starts its budget from.
uint32_t CachedCountOf(uint32_t deviceId) {
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  DlnaPeerDev* dev = Peer(deviceId);
  return dev != nullptr ? dev->ulCacheItemCount : 0;
}

// The whole fetch: containers first, then status caching, then each item class, then status
// cached. Any failure drops the server's rows and count. After that the server is either held back
// with the room handed to others, or restarted if an event reset its status during the run.
void* SearchAllJob(void* arg) {
  uint32_t id = ArgId(arg);
  Budget budget{id, CachedCountOf(id)};
  static const int kTypes[] = {DLNA_CLASS_AUDIO, DLNA_CLASS_VIDEO, DLNA_CLASS_IMAGE,
                               DLNA_CLASS_PVR, DLNA_CLASS_DOWNLOAD};
  bool ok = FetchType(id, DLNA_CLASS_CONTAINER, &budget) == 0;
  if (!ok) DlnaLogError("cache type=%d fail", DLNA_CLASS_CONTAINER);
  if (ok && DlnaDmcCacheSetCacheStatus(id, DLNA_CACHE_STATUS_CACHING) != 0) {
    DlnaLogError("DlnaDmcCacheSetCacheStatus %d:==%d fail", id, DLNA_CACHE_STATUS_CACHING);
    ok = false;
  }
  for (int type : kTypes) {
    if (!ok) break;
    if (FetchType(id, type, &budget) != 0) {
      DlnaLogError("cache type=%d fail", type);
      ok = false;
    }
  }
  if (ok && DlnaDmcCacheSetCacheStatus(id, DLNA_CACHE_STATUS_CACHED) != 0) {
    DlnaLogError("DlnaDmcCacheSetCacheStatus %d:==%d fail", id, DLNA_CACHE_STATUS_CACHED);
    ok = false;
  }
  if (ok) {
    MediaChanged(id);
  } else {
    DlnaLogError("DlnaDmcCacheSearchAll fail");
    // By the time `budget.full` is checked below, the rows are already gone from here, because a
    // full cache always fails the fetch.
    DropShare(id);
  }
  // What follows may schedule this server again.
  Release(id);
  int status = -1;
  if (budget.full) {
    // As for a server without room: it waits, rows dropped, and the others
    // get the room. Scheduling it again at once would page it for ever.
    {
      std::lock_guard<std::mutex> lock(gHeldBackMutex);
      gHeldBack.insert(id);
    }
    DlnaDmcCacheSetCacheStatus(id, DLNA_CACHE_STATUS_NEED_CACHE);
    MediaChanged(id);
    // The room this server just freed goes to the other waiting servers; this one is excluded and
    // stays in gHeldBack.
    if (!g_bCacheStopping) DlnaDmcCacheOtherDevTask(id);
  } else if (!g_bCacheStopping && DlnaDmcCacheGetCacheStatus(id, &status) == 0 &&
             status == DLNA_CACHE_STATUS_NEED_CACHE) {
    DlnaLogInfo("renew cache device DlnaDmcCacheAllTask");
    MediaChanged(id);
    DlnaDmcCacheAllTask(id);
  }
  return nullptr;
}

// Collects the waiting servers under gGetContentMutex, skipping the excluded id and any that are
// held back. It then calls CacheAll for each outside the lock, because CacheAll sends a probe over
// the network. Room is checked again before each one.
void* OtherDevJob(void* arg) {
  uint32_t except = ArgId(arg);
  std::vector<uint32_t> waiting;
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    DlnaPeerDevList* list = g_stDlnaDmcHdl.pstPeerList;
    if (g_stDlnaDmcHdl.iInitFlag != 1 || list == nullptr) return nullptr;
    for (uint32_t i = 0; i < list->ulCount; ++i) {
      DlnaPeerDev* d = list->ppstDevs[i];
      if (d != nullptr && d->iCacheStatus == DLNA_CACHE_STATUS_NEED_CACHE &&
          d->enDevType == DLNA_PEER_DMS && d->ulDeviceId != except && !HeldBack(d->ulDeviceId))
        waiting.push_back(d->ulDeviceId);
    }
  }
  for (uint32_t id : waiting) {
    uint32_t sum = 0;
    // With onlyIfWaiting set, a server that another scheduler started in the meantime is left
    // alone.
    if (DlnaDmcCacheGetCachedCount(&sum) == 0 && sum < g_ulMaxCacheCount) CacheAll(id, true);
  }
  return nullptr;
}

// Runs the scheduling of a new server on the pool rather than on the caller's thread.
void* NewServerJob(void* arg) {
  DlnaDmcCacheAllTask(ArgId(arg));
  return nullptr;
}

void* EventJob(void* arg);

// Probes the server and, when it fits, queues its whole fetch. Nothing is
// done while another fetch of it is prepared, queued or running; with
// `onlyIfWaiting` nothing either unless it still waits for room.
DlnaRetCode CacheAll(uint32_t deviceId, bool onlyIfWaiting) {
  if (!Claim(deviceId)) return DLNA_RET_SUCCESS;
  int status = -1;
  if (onlyIfWaiting && (DlnaDmcCacheGetCacheStatus(deviceId, &status) != 0 ||
                        status != DLNA_CACHE_STATUS_NEED_CACHE)) {
    Release(deviceId);
    return DLNA_RET_SUCCESS;
  }
  // Marked prepared before the probe, so a concurrent onlyIfWaiting scheduler no longer counts it
  // as waiting.
  if (DlnaDmcCacheSetCacheStatus(deviceId, DLNA_CACHE_STATUS_PREPARED) != 0) {
    DlnaLogError("devId =%d and status = %d fail", deviceId, DLNA_CACHE_STATUS_PREPARED);
    Release(deviceId);
    return DLNA_RET_FAILURE;
  }
  // The probe goes out before the lock: a slow server must not hold up the
  // scheduling of the others. Room is measured and reserved under it.
  uint32_t need = 0;
  // A failed probe reserves nothing; the fetch then asks Spend for room as pages arrive.
  if (DlnaDmcCacheSearchObjects(deviceId, &need) != 0) need = 0;
  std::lock_guard<std::mutex> prepare(gSearchPrepareMutext);
  uint32_t cached = 0;
  if (DlnaDmcCacheGetCachedCount(&cached) != 0) cached = 0;
  // The test uses >=, so exact filling is refused. Example: max 50000, cached 49000, need 1000
  // gives 50000, and the server waits as need-cache.
  if (static_cast<uint64_t>(cached) + need >= g_ulMaxCacheCount) {
    DlnaDmcCacheSetCacheStatus(deviceId, DLNA_CACHE_STATUS_NEED_CACHE);
    Release(deviceId);
    return DLNA_RET_FAILURE;
  }
  // The reservation enters the summed count before the job is queued. Later schedulers then see
  // this room as taken.
  DlnaDmcCacheUpdateCount(deviceId, DLNA_CACHE_COUNT_SET, need);
  if (Queue(SearchAllJob, IdArg(deviceId), nullptr) != 0) {
    Release(deviceId);
    return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

}  // namespace

// ---- Lifecycle ----

DlnaRetCode DlnaDmcCacheInit(const DlnaCacheConfig* config) {
  // Validates the settings, creates the database in the folder and starts the pool. The maximum is
  // set only after both succeed. Every failure except a null config clears gbUseCache.
  if (config == nullptr) {
    DlnaLogError("invalid param");
    return DLNA_RET_INVALID_PARAM;
  }
  if (config->stDbPath.pucBuf == nullptr) {
    DlnaLogError("invalid param path buf");
    return DLNA_RET_INVALID_PARAM;
  }
  // The folder, ending in '/', must fit 256 bytes with its terminator.
  std::string folder(reinterpret_cast<const char*>(config->stDbPath.pucBuf),
                     config->stDbPath.ulLen);
  // Example: "/data/cache" becomes "/data/cache/"; an empty path becomes "/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  // An embedded NUL is refused because the folder is later used as a C string.
  if (folder.size() > 255 || folder.find('\0') != std::string::npos) {
    DlnaLogError("invalid param path buf");
    gbUseCache = 0;
    return DLNA_RET_INVALID_PARAM;
  }
  g_CacheFolder = folder;
  DlnaStringS path{reinterpret_cast<unsigned char*>(g_CacheFolder.data()),
                   static_cast<unsigned int>(g_CacheFolder.size())};
  DlnaRetCode rc = DlnaDmcCacheCreateDB(&path);
  if (rc != 0) {
    DlnaLogError("%s fail.", "DlnaDmcCacheCreateDB");
    gbUseCache = 0;
    return rc;
  }
  rc = DlnaDmcCacheInitThreadPool();
  if (rc != 0) {
    DlnaLogError("DlnaDmcCacheInitThreadPool fail");
    DlnaDmcCacheDestroyDB();
    gbUseCache = 0;
    return rc;
  }
  g_ulMaxCacheCount = config->ulMaxCountK * 1000u;
  return DLNA_RET_SUCCESS;
}

// A null database path gives a null buffer, which DlnaDmcCacheInit refuses.
DlnaRetCode DlnaDmcCacheInitFromSettings() {
  const char* path = g_stCacheConfig.pcDbPath;
  DlnaCacheConfig config{g_stCacheConfig.ulMaxCountK,
                         {reinterpret_cast<unsigned char*>(const_cast<char*>(path)),
                          path != nullptr ? static_cast<unsigned int>(std::strlen(path)) : 0u}};
  return DlnaDmcCacheInit(&config);
}

// Drops the database and every held-back and claimed server, and stops change notices. The pool is
// left to DlnaDmcCacheDestroyThreadPool.
void DlnaDmcCacheDeInit() {
  if (DlnaDmcCacheDestroyDB() != 0) DlnaLogError("DlnaDmcCacheDestroyDB fail");
  {
    std::lock_guard<std::mutex> lock(gHeldBackMutex);
    gHeldBack.clear();
  }
  {
    // Fetches queued as the pool stopped never ran to release their servers.
    std::lock_guard<std::mutex> lock(gClaimedMutex);
    gClaimed.clear();
  }
  {
    std::lock_guard<std::mutex> lock(gMediaChangeCbkMutex);
    g_MediaChangeCallback = nullptr;
  }
  g_ulMaxCacheCount = 0;
}

DlnaRetCode DlnaDmcCacheInitThreadPool() {
  std::lock_guard<std::mutex> lock(gCachePoolMutex);
  // A second call leaves the running pool in place and succeeds.
  if (g_pstCacheThreadPool != nullptr) return DLNA_RET_SUCCESS;
  auto* pool = static_cast<ThreadPool*>(std::calloc(1, sizeof(ThreadPool)));
  if (pool == nullptr) {
    DlnaLogError("malloc thread fail");
    return DLNA_RET_NO_MEMORY;
  }
  TPAttr attr;
  TPAttrInit(&attr);
  TPAttrSetMaxThreads(&attr, 12);
  TPAttrSetMinThreads(&attr, 2);
  TPAttrSetStackSize(&attr, 0);
  TPAttrSetJobsPerThread(&attr, 10);
  TPAttrSetIdleTime(&attr, 5000);
  TPAttrSetMaxJobsTotal(&attr, 100);
  int rc = ThreadPoolInit(pool, &attr);
  if (rc != 0) {
    DlnaLogError("call ThreadPoolInit  fail");
    std::free(pool);
    return rc;
  }
  // Cleared before the pool is published, so Queue accepts jobs as soon as it sees the pool.
  g_bCacheStopping = false;
  g_pstCacheThreadPool = pool;
  return DLNA_RET_SUCCESS;
}

void DlnaDmcCacheDestroyThreadPool() {
  ThreadPool* pool = nullptr;
  {
    std::lock_guard<std::mutex> lock(gCachePoolMutex);
    pool = g_pstCacheThreadPool;
    if (pool == nullptr) return;
    // Set under the lock, so every later Queue call refuses. Running fetches see it at their next
    // page.
    g_bCacheStopping = true;
  }
  // Running jobs end (at their next page), queued ones are dropped.
  ThreadPoolShutdown(pool);
  std::lock_guard<std::mutex> lock(gCachePoolMutex);
  std::free(pool);
  g_pstCacheThreadPool = nullptr;
}

// ---- Fields of the servers ----

DlnaRetCode DlnaDmcCacheGetCacheStatus(uint32_t deviceId, int* out) {
  if (out == nullptr) return DLNA_RET_INVALID_PARAM;
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  DlnaPeerDev* dev = Peer(deviceId);
  if (dev == nullptr) return DLNA_RET_FAILURE;
  *out = dev->iCacheStatus;
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmcCacheSetCacheStatus(uint32_t deviceId, int status) {
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  DlnaPeerDev* dev = Peer(deviceId);
  if (dev == nullptr) return DLNA_RET_FAILURE;
  dev->iCacheStatus = status;
  return DLNA_RET_SUCCESS;
}

// Sums ulCacheItemCount over media-server peers only: stored counts plus open reservations. A sum
// above UINT32_MAX is reported as UINT32_MAX.
DlnaRetCode DlnaDmcCacheGetCachedCount(uint32_t* sum) {
  if (sum == nullptr) return DLNA_RET_INVALID_PARAM;
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  if (g_stDlnaDmcHdl.iInitFlag != 1) {
    DlnaLogError("DMC is not init.");
    return DLNA_RET_FAILURE;
  }
  uint64_t total = 0;
  DlnaPeerDevList* list = g_stDlnaDmcHdl.pstPeerList;
  for (uint32_t i = 0; list != nullptr && i < list->ulCount; ++i) {
    DlnaPeerDev* d = list->ppstDevs[i];
    if (d != nullptr && d->enDevType == DLNA_PEER_DMS) total += d->ulCacheItemCount;
  }
  *sum = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmcCacheUpdateCount(uint32_t deviceId, int mode, uint32_t n) {
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  DlnaPeerDev* dev = Peer(deviceId);
  if (dev == nullptr) {
    DlnaLogError("DlnaClientGetDevByDevId ulDevId = %d", deviceId);
    return DLNA_RET_FAILURE;
  }
  // ADD grows the count, SUB shrinks it and SET replaces it; any other mode fails without changing
  // the count.
  switch (mode) {
    case DLNA_CACHE_COUNT_ADD: dev->ulCacheItemCount += n; break;
    case DLNA_CACHE_COUNT_SUB: dev->ulCacheItemCount -= n; break;
    case DLNA_CACHE_COUNT_SET: dev->ulCacheItemCount = n; break;
    default: return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmcCacheSetSystemUpdateId(uint32_t deviceId, uint32_t id) {
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  DlnaPeerDev* dev = Peer(deviceId);
  if (dev == nullptr) return DLNA_RET_FAILURE;
  dev->ulCacheSystemUpdateId = id;
  return DLNA_RET_SUCCESS;
}

// Example: the video class gives `upnp:class derivedfrom "object.item.videoItem"`. The string is
// allocated, and the caller frees out->pucBuf. An unknown type fails before `out` is checked.
DlnaRetCode DlnaDmcCacheGetSearchCriteria(int mediaType, DlnaStringS* out) {
  const char* base = nullptr;
  switch (mediaType) {
    case DLNA_CLASS_AUDIO: base = "object.item.audioItem"; break;
    case DLNA_CLASS_VIDEO: base = "object.item.videoItem"; break;
    case DLNA_CLASS_IMAGE: base = "object.item.imageItem"; break;
    case DLNA_CLASS_PVR: base = "object.item.pvr"; break;
    case DLNA_CLASS_CONTAINER: base = "object.container"; break;
    case DLNA_CLASS_DOWNLOAD: base = "object.item.download"; break;
    default:
      DlnaLogError("enMediaType= %d", mediaType);
      return DLNA_RET_INVALID_PARAM;
  }
  if (out == nullptr) return DLNA_RET_INVALID_PARAM;
  std::string text = std::string("upnp:class derivedfrom \"") + base + "\"";
  out->pucBuf = reinterpret_cast<unsigned char*>(strdup(text.c_str()));
  if (out->pucBuf == nullptr) return DLNA_RET_NO_MEMORY;
  out->ulLen = static_cast<unsigned int>(text.size());
  return DLNA_RET_SUCCESS;
}

// ---- The Search action ----

namespace {
// The Search action; *didlOut, when asked for, receives the parsed Result
// (the cache stores from it rather than parse the text a second time).
DlnaRetCode Search(uint32_t deviceId, const DlnaStringS* containerId, uint32_t startingIndex,
                   uint32_t requestedCount, const DlnaStringS* filter,
                   const DlnaStringS* searchCriteria, const DlnaStringS* sortCriteria,
                   DlnaStringS* result, uint32_t* numberReturned, uint32_t* totalMatches,
                   uint32_t* updateId, IXML_Document** didlOut) {
  // Sends Search and checks the reply's type, its Result size and its three counters. Outputs are
  // written only on success. The Result text is then owned by the caller through `result`, and the
  // parsed document through `didlOut` when asked for.
  if (containerId == nullptr || filter == nullptr || searchCriteria == nullptr ||
      sortCriteria == nullptr || numberReturned == nullptr || totalMatches == nullptr ||
      updateId == nullptr || result == nullptr) {
    DlnaLogError("Invalid parameter are being passed");
    return DLNA_RET_INVALID_PARAM;
  }
  if ((g_ulCurrentRunningModules & DLNA_MODULE_DMC) == 0) {
    DlnaLogError("Stack is not initialzed as DMC, Cannot invoke this API !!!");
    return DLNA_RET_MODULE_NOT_STARTED;
  }
  auto text = [](const DlnaStringS* s) {
    return s->pucBuf != nullptr ? std::string(reinterpret_cast<const char*>(s->pucBuf), s->ulLen)
                                : std::string();
  };
  // The caller's strings carry a length and need no terminator, so each is copied into a
  // terminated std::string before it is sent.
  std::string container = text(containerId), criteria = text(searchCriteria),
              filt = text(filter), sort = text(sortCriteria);
  std::string start = std::to_string(startingIndex), count = std::to_string(requestedCount);
  const char* names[] = {"ContainerID", "SearchCriteria", "Filter",
                         "StartingIndex", "RequestedCount", "SortCriteria"};
  const char* values[] = {container.c_str(), criteria.c_str(), filt.c_str(),
                          start.c_str(),     count.c_str(),    sort.c_str()};
  int type = -1;
  IXML_Document* reply = nullptr;
  int rc = DlnaDmcSendActionUnqueued(deviceId, "Search", kCds, names, values, 6, &type, &reply);
  if (rc != 0 || reply == nullptr || type != kSearchResponse) {
    DlnaLogError("DlnaDmcSendAction failed. iRet = %d, enResponseType = %d, pstResultDoc = %p", rc,
                 type, static_cast<void*>(reply));
    ixmlDocument_free(reply);
    return DLNA_RET_FAILURE;
  }
  // A Result past the cap is refused before it is parsed.
  const char* raw = DlnaDocumentGetChildElementValue(reply, "Result");
  // gDlnaDmcCacheMaxTextBytes bounds the Result text; a larger one fails the Search before any
  // parsing.
  if (raw != nullptr && std::strlen(raw) > gDlnaDmcCacheMaxTextBytes) {
    DlnaLogError("ERROR! Search Response parsing failed, Result of %zu bytes", std::strlen(raw));
    ixmlDocument_free(reply);
    return DLNA_RET_FAILURE;
  }
  char* didlText = nullptr;
  IXML_Document* didl = DlnaCtrlPointGetResultDoc(reply, &didlText);
  if (didl == nullptr) {
    DlnaLogError("ERROR! Search Response parsing failed,");
    ixmlDocument_free(reply);
    return DLNA_RET_FAILURE;
  }
  const char* n = DlnaDocumentGetChildElementValue(reply, "NumberReturned");
  const char* t = DlnaDocumentGetChildElementValue(reply, "TotalMatches");
  const char* u = DlnaDocumentGetChildElementValue(reply, "UpdateID");
  const char* missing = n == nullptr   ? "ERROR! Numberreturned value parsing failed."
                        : t == nullptr ? "ERROR! Totalmatches value parsing failed."
                        : u == nullptr ? "ERROR! UpdateID value parsing failed."
                                       : nullptr;
  if (missing != nullptr) {
    DlnaLogError("%s", missing);
    std::free(didlText);
    ixmlDocument_free(didl);
    ixmlDocument_free(reply);
    return DLNA_RET_FAILURE;
  }
  if (didlOut != nullptr) *didlOut = didl;
  else ixmlDocument_free(didl);
  *numberReturned = DlnaConvAscToUInt(n);
  *totalMatches = DlnaConvAscToUInt(t);
  *updateId = DlnaConvAscToUInt(u);
  result->pucBuf = reinterpret_cast<unsigned char*>(didlText);
  result->ulLen = static_cast<unsigned int>(std::strlen(didlText));
  ixmlDocument_free(reply);
  return DLNA_RET_SUCCESS;
}
}  // namespace

// Public Search; it never returns the parsed document, only the Result text, which the caller
// frees.
DlnaRetCode DlnaApiDmcSearch(uint32_t deviceId, const DlnaStringS* containerId,
                             uint32_t startingIndex, uint32_t requestedCount,
                             const DlnaStringS* filter, const DlnaStringS* searchCriteria,
                             const DlnaStringS* sortCriteria, DlnaStringS* result,
                             uint32_t* numberReturned, uint32_t* totalMatches, uint32_t* updateId,
                             int /*reserved*/) {
  return Search(deviceId, containerId, startingIndex, requestedCount, filter, searchCriteria,
                sortCriteria, result, numberReturned, totalMatches, updateId, nullptr);
}

// ---- Fetch and scheduling ----

DlnaRetCode DlnaDmcCacheSearchObjects(uint32_t deviceId, uint32_t* total) {
  if (total == nullptr) return DLNA_RET_INVALID_PARAM;
  static const char kZero[] = "0", kStar[] = "*", kSort[] = "+dc:title",
                    kItems[] = "upnp:class derivedfrom \"object.item\"";
  DlnaStringS container{reinterpret_cast<unsigned char*>(const_cast<char*>(kZero)), 1};
  DlnaStringS filter{reinterpret_cast<unsigned char*>(const_cast<char*>(kStar)), 1};
  DlnaStringS sort{reinterpret_cast<unsigned char*>(const_cast<char*>(kSort)), sizeof kSort - 1};
  DlnaStringS criteria{reinterpret_cast<unsigned char*>(const_cast<char*>(kItems)),
                       sizeof kItems - 1};
  DlnaStringS result{nullptr, 0};
  uint32_t returned = 0, matches = 0, updateId = 0;
  if (g_pfnDlnaDmcCacheSearchObserver != nullptr) g_pfnDlnaDmcCacheSearchObserver(deviceId, kItems, 0);
  DlnaRetCode rc = DlnaApiDmcSearch(deviceId, &container, 0, 1, &filter, &criteria, &sort, &result,
                                    &returned, &matches, &updateId, 0);
  if (rc != 0) {
    DlnaLogError("DlnaApiDmcSearch fail :iRet = %d", rc);
    return rc;
  }
  std::free(result.pucBuf);
  *total = matches;
  return DlnaDmcCacheSetSystemUpdateId(deviceId, updateId);
}

DlnaRetCode DlnaDmcCacheSearchMediaByType(uint32_t deviceId, int mediaType) {
  // Fetches one class without a budget and without a status reset of its own.
  return FetchType(deviceId, mediaType, nullptr);
}

DlnaRetCode DlnaDmcCacheByCriteria(uint32_t deviceId, const DlnaStringS* criteria) {
  if (criteria == nullptr || criteria->pucBuf == nullptr) return DLNA_RET_INVALID_PARAM;
  return FetchRange(deviceId, criteria, nullptr);
}

namespace {
// Fetches one class limited to objects whose update id lies in [oldId, newId]. Example: audio, 5
// and 9 give `upnp:class derivedfrom "object.item.audioItem" and upnp:objectUpdateID:[5,9]`. Text
// that would not fit 1024 bytes is refused rather than cut.
DlnaRetCode CachePart(uint32_t deviceId, int mediaType, uint32_t oldId, uint32_t newId,
                      Budget* budget) {
  DlnaStringS base{nullptr, 0};
  DlnaRetCode rc = DlnaDmcCacheGetSearchCriteria(mediaType, &base);
  if (rc != 0) return rc;
  char text[1024];
  int n = std::snprintf(text, sizeof text, "%s and upnp:objectUpdateID:[%u,%u]",
                        reinterpret_cast<char*>(base.pucBuf), oldId, newId);
  std::free(base.pucBuf);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return DLNA_RET_FAILURE;
  char* copy = strdup(text);
  if (copy == nullptr) {
    DlnaLogError("%s call strdup(acCriteria) fail", __func__);
    return DLNA_RET_NO_MEMORY;
  }
  DlnaStringS criteria{reinterpret_cast<unsigned char*>(copy), static_cast<unsigned int>(n)};
  rc = FetchRange(deviceId, &criteria, budget);
  std::free(copy);
  return rc;
}
}  // namespace

DlnaRetCode DlnaDmcCachePart(uint32_t deviceId, int mediaType, uint32_t oldId, uint32_t newId) {
  return CachePart(deviceId, mediaType, oldId, newId, nullptr);
}

DlnaRetCode DlnaDmcCacheAllTask(uint32_t deviceId) { return CacheAll(deviceId, false); }

// Queues OtherDevJob so the waiting servers except `deviceId` get the room.
DlnaRetCode DlnaDmcCacheOtherDevTask(uint32_t deviceId) {
  return Queue(OtherDevJob, IdArg(deviceId), nullptr) == 0 ? DLNA_RET_SUCCESS : DLNA_RET_FAILURE;
}

DlnaRetCode DlnaDmcCacheNewServer(uint32_t deviceId) {
  return Queue(NewServerJob, IdArg(deviceId), nullptr) == 0 ? DLNA_RET_SUCCESS : DLNA_RET_FAILURE;
}

// A server left: its rows go, and every server held back for lack of room may be scheduled again.
DlnaRetCode DlnaDmcCacheDeviceDownProcess(uint32_t deviceId) {
  {
    // Its room is free now: every server held back may try again.
    std::lock_guard<std::mutex> lock(gHeldBackMutex);
    gHeldBack.clear();
  }
  DlnaRetCode rc = DlnaDmcCacheDelAllByDevice(deviceId);
  if (rc != 0) {
    DlnaLogError("DlnaDmcCacheDelAllByDevice fail");
    return rc;
  }
  DlnaDmcCacheOtherDevTask(deviceId);
  return DLNA_RET_SUCCESS;
}

// ---- Change events ----

DlnaRetCode DlnaDmcCacheLastChangeProcess(uint32_t deviceId, const char* text, int /*length*/,
                                          int /*reserved*/) {
  // The text is copied because the job runs after the caller returns. The length is taken from the
  // copy and the given one is ignored. A refused queue frees the job here, since Queue does not
  // call the free function then.
  if (text == nullptr) return DLNA_RET_INVALID_PARAM;
  auto* job = static_cast<DlnaCacheEventJob*>(std::calloc(1, sizeof(DlnaCacheEventJob)));
  char* copy = job != nullptr ? strdup(text) : nullptr;
  if (copy == nullptr) {
    DlnaLogError("malloc memory fail");
    std::free(job);
    return DLNA_RET_NO_MEMORY;
  }
  job->ulDeviceId = deviceId;
  job->pcText = copy;
  job->iLength = static_cast<int>(std::strlen(copy));
  DlnaRetCode rc = Queue(EventJob, job, DlnaDmcCacheFreeProcessEvent);
  if (rc != 0) DlnaDmcCacheFreeProcessEvent(job);
  return rc;
}

void DlnaDmcCacheFreeProcessEvent(void* arg) {
  auto* job = static_cast<DlnaCacheEventJob*>(arg);
  if (job == nullptr) return;
  std::free(job->pcText);
  std::free(job);
}

// Replaces one server's container rows: it deletes them, fetches the container class again with an
// empty budget and sets the status back to cached. A failure leaves the status at caching.
DlnaRetCode DlnaDmcCacheUpdateContainerTable(uint32_t deviceId) {
  // Only this server's containers are fetched again, so only its rows go.
  if (deviceId == 0) return DLNA_RET_INVALID_PARAM;
  {
    DlnaRetCode rc = DlnaDmcCacheDelContainerTable(deviceId, 0);
    if (rc != 0) return rc;
  }
  if (DlnaDmcCacheSetCacheStatus(deviceId, DLNA_CACHE_STATUS_CACHING) != 0) return DLNA_RET_FAILURE;
  Budget budget{deviceId, 0};
  DlnaRetCode rc = FetchType(deviceId, DLNA_CLASS_CONTAINER, &budget);
  if (rc != 0) return rc;
  return DlnaDmcCacheSetCacheStatus(deviceId, DLNA_CACHE_STATUS_CACHED);
}

// Applies deletions: it removes the listed objects, rebuilds the server's containers and sets its
// count to the rows actually held before notifying.
DlnaRetCode DlnaDmcProcessLastDel(uint32_t deviceId, char** ids, uint32_t count) {
  DlnaRetCode rc = DlnaDmcCacheDelItemsByDevice(deviceId, ids, count);
  if (rc != 0) {
    DlnaLogError("DlnaDmcCacheDelItemsByDevice fail");
    return rc;
  }
  rc = DlnaDmcCacheUpdateContainerTable(deviceId);
  if (rc != 0) {
    DlnaLogError("DlnaDmcCacheUpdateContainerTable fail");
    return rc;
  }
  uint32_t rows = 0;
  rc = DlnaDmcCacheGetTotalCount(deviceId, &rows);
  if (rc != 0) {
    DlnaLogError("DlnaDmcCacheGetTotalCount fail");
    return rc;
  }
  if (DlnaDmcCacheUpdateCount(deviceId, DLNA_CACHE_COUNT_SET, rows) != 0) {
    DlnaLogError("DlnaDmcCacheUpdateCount fail");
    return DLNA_RET_FAILURE;
  }
  MediaChanged(deviceId);
  return DLNA_RET_SUCCESS;
}

// Applies a change of the server's update id. The changed range is fetched if its estimated size
// fits; otherwise the server's rows are dropped and the room is handed on. A failed range fetch
// falls back to a full fetch.
DlnaRetCode DlnaDmcProcessSystemUpdateId(uint32_t deviceId, uint32_t oldId, uint32_t newId) {
  if (DlnaDmcCacheSetSystemUpdateId(deviceId, newId) != 0) return DLNA_RET_FAILURE;
  // The estimate is one object per step. Example: ids 120 and 150 give 30 to reserve.
  uint32_t need = newId - oldId;
  uint32_t cached = 0;
  if (DlnaDmcCacheGetCachedCount(&cached) != 0) return DLNA_RET_FAILURE;
  if (static_cast<uint64_t>(cached) + need > g_ulMaxCacheCount) {
    DropShare(deviceId);
    DlnaDmcCacheSetCacheStatus(deviceId, DLNA_CACHE_STATUS_NEED_CACHE);
    // The waiting servers get the room, this one among them: with its rows
    // gone it may fit from scratch, and nothing else would ever start it.
    Queue(OtherDevJob, IdArg(0), nullptr);
    MediaChanged(deviceId);
    return DLNA_RET_SUCCESS;
  }
  if (DlnaDmcCacheSetCacheStatus(deviceId, DLNA_CACHE_STATUS_CACHING) != 0) return DLNA_RET_FAILURE;
  if (DlnaDmcCacheUpdateCount(deviceId, DLNA_CACHE_COUNT_ADD, need) != 0) return DLNA_RET_FAILURE;
  Budget budget{deviceId, 0};
  static const int kTypes[] = {DLNA_CLASS_CONTAINER, DLNA_CLASS_AUDIO, DLNA_CLASS_VIDEO,
                               DLNA_CLASS_IMAGE,     DLNA_CLASS_PVR,   DLNA_CLASS_DOWNLOAD};
  bool ok = true;
  // The range's items were reserved above; the budget counts them against it.
  budget.reserved = need;
  for (int type : kTypes) {
    if (CachePart(deviceId, type, oldId, newId, &budget) != 0) {
      DlnaLogError("cache media fail");
      ok = false;
      break;
    }
  }
  if (ok && DlnaDmcCacheSetCacheStatus(deviceId, DLNA_CACHE_STATUS_CACHED) != 0) ok = false;
  // A range also returns objects held already: the count becomes the rows held.
  uint32_t rows = 0;
  // When counting the rows fails, the count keeps the reservation.
  if (ok && DlnaDmcCacheGetTotalCount(deviceId, &rows) == 0)
    DlnaDmcCacheUpdateCount(deviceId, DLNA_CACHE_COUNT_SET, rows);
  if (!ok) {
    DropShare(deviceId);
    DlnaDmcCacheSetCacheStatus(deviceId, DLNA_CACHE_STATUS_NEED_CACHE);
    DlnaDmcCacheAllTask(deviceId);
  }
  MediaChanged(deviceId);
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmcReCache(uint32_t deviceId) {
  if (DlnaDmcCacheDelAllByDevice(deviceId) != 0) {
    DlnaLogError("DlnaDmcCacheDelAllByDevice fail");
    return DLNA_RET_FAILURE;
  }
  if (DlnaDmcCacheSetCacheStatus(deviceId, DLNA_CACHE_STATUS_NEED_CACHE) != 0 ||
      DlnaDmcCacheUpdateCount(deviceId, DLNA_CACHE_COUNT_SET, 0) != 0)
    return DLNA_RET_FAILURE;
  DlnaRetCode rc = DlnaDmcCacheAllTask(deviceId);
  if (rc != 0) {
    DlnaLogError("DlanDmcCacheAllTask fail");
    MediaChanged(deviceId);
  }
  return rc;
}

namespace {

// Reads the server's update id, status and count under the lock, then acts on them outside it.
void ApplyEvent(uint32_t id, const DlnaCacheChangeInfo& change) {
  int status = 0;
  uint32_t oldId = 0, count = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    DlnaPeerDev* dev = Peer(id);
    if (dev == nullptr) return;
    oldId = dev->ulCacheSystemUpdateId;
    status = dev->iCacheStatus;
    count = dev->ulCacheItemCount;
  }
  uint32_t newId = static_cast<uint32_t>(change.iSystemUpdateId);
  // A server that never fetched only records the event's id, as the baseline for later changes.
  if (oldId == 0 && status == DLNA_CACHE_STATUS_NEED_CACHE) {
    DlnaDmcCacheSetSystemUpdateId(id, newId);
    return;
  }
  if (status == DLNA_CACHE_STATUS_NONE) return;
  if (status == DLNA_CACHE_STATUS_CACHED) {
    if (change.ulDelCount > 0) {
      // Deleted objects hand the freed room to the other waiting servers.
      if (DlnaDmcProcessLastDel(id, change.ppcDelIds, change.ulDelCount) != 0) return;
      DlnaDmcCacheOtherDevTask(id);
      return;
    }
    uint32_t rows = 0;
    if (DlnaDmcCacheGetTotalCount(id, &rows) != 0) {
      DlnaLogError("DlnaDmcCacheGetTotalCount fail");
      return;
    }
    // With rows held, only the changed range is fetched. With none, the server is cached from
    // scratch.
    if (rows > 0) DlnaDmcProcessSystemUpdateId(id, oldId, newId);
    else DlnaDmcReCache(id);
    return;
  }
  // Any other status (prepared, caching) is reset to need-cache. A running fetch then aborts at
  // its next page, and SearchAllJob starts it again.
  if (DlnaDmcCacheSetCacheStatus(id, DLNA_CACHE_STATUS_NEED_CACHE) != 0) {
    DlnaLogError("DlnaDmcCacheSetCacheStatus fail");
    return;
  }
  // The user is told only about a server that is waiting with nothing stored.
  if (status == DLNA_CACHE_STATUS_NEED_CACHE && count == 0) MediaChanged(id);
}

// The pool frees the argument only of a job it drops; a job that runs frees its own.
void* EventJob(void* arg) {
  auto* job = static_cast<DlnaCacheEventJob*>(arg);
  DlnaCacheChangeInfo change{};
  // The job is freed below whether or not the text parses.
  if (DlnaDmcCacheParseMeidaChange(job->pcText, job->iLength, &change) != 0) {
    DlnaLogError("DlnaDmcCacheParseMeidaChange fail");
  } else {
    ApplyEvent(job->ulDeviceId, change);
    DlnaDmcCacheFreeLastChange(&change);
  }
  DlnaDmcCacheFreeProcessEvent(job);
  return nullptr;
}

}  // namespace
