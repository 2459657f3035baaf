/*
 * Carries out the ContentDirectory transfer actions: exporting a served item by POSTing its file
 * to a peer, importing a peer's http resource into an upload entry's file, and reporting and
 * stopping those transfers; it also answers a tuner-usability query and escapes URIs. Each
 * transfer is a node in the handle's doubly linked transfer list, guarded by gMetaDataMutex. An
 * action adds the node, answers its TransferID and queues a TransferJob on a private thread pool
 * made on first use. Workers do their file and network work without the lock, then look the node
 * up again by id and move it from IN_PROGRESS to COMPLETED or ERROR, unless a stop already set
 * STOPPED. A timer job removes each finished node after the cleanup delay, and
 * DlnaDmsStopTransfers refuses new jobs and breaks running loops while the pool shuts down.
 */
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <functional>
#include <string>

#include "common/dlna_log.h"
#include "dlna/db/dlnadbwrapper/dlna_db_resource.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_upload_entry.h"
#include "dlna/dms/dlnadmscds/dlna_dms_cds_upload.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/genlib/net/http/webserver.h"
#include "upnp/threadutil/ThreadPool.h"
#include "upnp/threadutil/TimerThread.h"

// Delay before a finished transfer's node is removed, handed to the timer as the schedule time;
// until then GetTransferProgress can still read the node's final state.
int gDlnaDmsTransferCleanupMs = 30000;
// Upper bound on transfer workers; zero or a negative value still gives one worker.
int gDlnaDmsTransferWorkers = 4;
// Idle limit in seconds, shared by sends, the export's response wait, the import's HEAD and GET,
// and the fetch's read loop; any progress restarts the count.
int gDlnaDmsTransferIdleSeconds = 30;

namespace {
// Path segment after host and port in the URIs this server hands out; ParseOwnUri only accepts
// URIs that start with it.
constexpr char kTransferServicePath[] = "/upnp/service";
// Read and write slice of 64 KiB, used for both export and fetch buffers.
constexpr size_t kSlice = 65536;

// Transfers have workers of their own: a trickling source must never hold
// the engine's timer and event workers.
std::mutex gTransferPoolMutex;
// Made on the first queued job and shut down by DlnaDmsStopTransfers; gTransferPoolMade tells
// which state it is in, and both are guarded by gTransferPoolMutex.
ThreadPool gTransferPool;
bool gTransferPoolMade = false;
// Set only for the span of DlnaDmsStopTransfers; worker loops read it without the pool mutex so
// they give up.
std::atomic<bool> gTransfersStopping{false};

// 0 when the job was queued; the job is the caller's otherwise.
int QueueTransfer(void* (*fn)(void*), void* arg, free_function freeFn) {
  std::lock_guard<std::mutex> lock(gTransferPoolMutex);
  // Once DlnaDmsStopTransfers has set the flag, no job is added; a job added just before is left
  // to the shutdown.
  if (gTransfersStopping) return TP_E_REFUSED;
  if (!gTransferPoolMade) {
    TPAttr attr;
    TPAttrInit(&attr);
    TPAttrSetMinThreads(&attr, 1);
    TPAttrSetMaxThreads(&attr, gDlnaDmsTransferWorkers > 0 ? gDlnaDmsTransferWorkers : 1);
    TPAttrSetJobsPerThread(&attr, 1);
    TPAttrSetIdleTime(&attr, 5000);
    TPAttrSetMaxJobsTotal(&attr, 100);
    // On failure the pool stays unmade, and the next call tries again.
    if (ThreadPoolInit(&gTransferPool, &attr) != 0) return TP_E_NO_RESOURCES;
    gTransferPoolMade = true;
  }
  TPJob tp;
  TPJobInit(&tp, fn, arg);
  TPJobSetPriority(&tp, MED_PRIORITY);
  TPJobSetFreeFunction(&tp, freeFn);
  // A stopping engine accepts the job without queuing it and leaves the id
  // unwritten; such a job is as good as refused.
  int jobId = -1;
  int rc = ThreadPoolAdd(&gTransferPool, &tp, &jobId);
  if (rc == 0 && jobId == -1) rc = TP_E_REFUSED;
  return rc;
}

bool Stopping() { return gTransfersStopping.load(); }

// Records the UPnP error code and text on the event and returns 1, the value the action handlers
// return for a failed action.
int TransferFail(DlnaActionEvent* e, int code, const char* text) {
  e->iErrCode = code;
  e->pcErrStr = text;
  return 1;
}

// Null when no DMS handle exists; every list function treats that as an empty list.
DlnaDmsTransferIdList* List() { return pgstDlnaDmsHdl ? &pgstDlnaDmsHdl->stTransferIDList : nullptr; }

// Frees the node as well, so callers must read pstNext beforehand; the active count is left
// unchanged here, because EndNode is what keeps it.
void Unlink(DlnaDmsTransferIdList* list, DlnaDmsTransferIdNode* node) {
  if (node->pstPrev) node->pstPrev->pstNext = node->pstNext;
  else list->pstHead = node->pstNext;
  if (node->pstNext) node->pstNext->pstPrev = node->pstPrev;
  std::free(node);
}

// Ends an in-progress node with the given state.
void EndNode(DlnaDmsTransferIdNode* node, int status) {
  DlnaDmsTransferIdList* list = List();
  // The count drops only on the first move out of IN_PROGRESS and never below zero, so ending a
  // node twice, such as a stop followed by an entry clean-up, counts once.
  if (node->enStatus == DLNA_TRANSFER_IN_PROGRESS && list && list->uiActiveTransfersCount > 0)
    --list->uiActiveTransfersCount;
  node->enStatus = status;
}

std::string OwnPrefix() {
  char text[128];
  std::snprintf(text, sizeof text, "http://%s:%d%s/", UpnpGetServerIpAddress(),
                static_cast<int>(UpnpGetServerPort(pgstDlnaDmsHdl ? static_cast<int>(pgstDlnaDmsHdl->ulDeviceHdl) : 0)),
                kTransferServicePath);
  return text;
}

// The object id of an importUri-form URI of this server ("<prefix><token>/<update id>/item?id=<id>").
bool ParseOwnUri(const char* uri, int32_t* objectId) {
  std::string prefix = OwnPrefix();
  if (uri == nullptr || std::strncmp(uri, prefix.c_str(), prefix.size()) != 0) {
    UpnpLogError("SourceURI format mismatch with structure of URI in res property created by CDS.");
    return false;
  }
  // The prefix ends in '/', so strrchr always finds one; if that slash is the prefix's own, either
  // the item check or the empty-segment check fails.
  const char* last = std::strrchr(uri, '/');
  if (std::strncmp(last + 1, "item?id=", 8) != 0) return false;
  *objectId = DlnaConvAscToSInt(last + 9);
  if (*objectId == 2147483647) return false;
  // Example: with prefix P, P + "tok/5/item?id=12" yields id 12; seg then walks back from the
  // slash before "item" to the "5", which must be non-empty and readable by strtoul; the token
  // segment is not checked.
  const char* seg = last;
  while (seg > uri + prefix.size() && seg[-1] != '/') --seg;
  if (seg == last) return false;
  return std::strtoul(seg, nullptr, 10) != ULONG_MAX;
}

// Timer callback that removes one node by id and frees the malloc'd id.
void* RemoveNodeJob(void* arg) {
  DlnaDmsRemoveTransferIdNode(*static_cast<uint32_t*>(arg));
  std::free(arg);
  return nullptr;
}

// Heap argument for the timer job that removes all nodes of one entry version.
struct EntryPair {
  int32_t objectId;
  uint32_t updateId;
};

void* RemoveEntryNodesJob(void* arg) {
  auto* p = static_cast<EntryPair*>(arg);
  DlnaDmsRemoveTransferIdNodesForEntry(p->objectId, p->updateId);
  std::free(p);
  return nullptr;
}

// Runs fn(arg) on the shared timer thread after the cleanup delay; arg must come from malloc,
// because both the callbacks and the job's free function release it with std::free.
void Later(void* (*fn)(void*), void* arg) {
  TPJob job;
  TPJobInit(&job, fn, arg);
  TPJobSetFreeFunction(&job, std::free);
  // A stopping timer reports success without taking the job: no id then, and
  // the argument is still ours.
  int id = -1;
  if (TimerThreadSchedule(&gTimerThread, gDlnaDmsTransferCleanupMs, REL_SEC, &job, SHORT_TERM, &id) != 0 || id == -1)
    std::free(arg);
}

// Holds copies of the node's id and entry identity plus both URIs, so a worker needs no pointer
// into the list, which may change while the worker runs unlocked.
struct TransferJob {
  uint32_t transferId;
  int32_t objectId;
  uint32_t updateId;
  std::string source;
  std::string destination;
};

// Pool free function for a job the pool discards without running it; jobs that do run delete
// themselves.
void FreeJob(void* arg) { delete static_cast<TransferJob*>(arg); }

// Finishes a node from a worker: state, length, event, clean-up.
void Finish(uint32_t transferId, int status, uint32_t length) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  // The node may already be gone, for example removed by DlnaDmsRemoveTransferIdNodesForEntry; in
  // that case nothing is reported.
  DlnaDmsTransferIdNode* node = DlnaDmsFindNodeFromTransferID(transferId);
  if (node == nullptr) return;
  // A stop that came in meanwhile wins.
  if (node->enStatus == DLNA_TRANSFER_IN_PROGRESS) {
    EndNode(node, status);
    node->uiTransferLength = length;
  }
  // Sets bNeedNotify so the change is evented, then schedules the node's removal after the cleanup
  // delay.
  if (pgstDlnaDmsHdl) pgstDlnaDmsHdl->bNeedNotify = 1;
  DlnaDmsAutoRemoveTransferIdNode(transferId);
}

// Also true when the node is gone, so a removed transfer stops its worker.
bool NodeStopped(uint32_t transferId) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsTransferIdNode* node = DlnaDmsFindNodeFromTransferID(transferId);
  return node == nullptr || node->enStatus != DLNA_TRANSFER_IN_PROGRESS;
}

// Sends all of it, giving up after the idle limit without progress or when
// transfers stop.
bool SendAllStoppable(int sock, const char* p, size_t n) {
  // Counts consecutive 1 s polls with no room in the socket buffer; with the default 30 s limit,
  // the 30th empty poll gives up, and any bytes sent reset the count.
  int idle_ms = 0;
  while (n > 0) {
    if (Stopping()) return false;
    pollfd pfd{sock, POLLOUT, 0};
    int r = ::poll(&pfd, 1, 1000);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {
      idle_ms += 1000;
      if (idle_ms >= gDlnaDmsTransferIdleSeconds * 1000) return false;
      continue;
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal, and MSG_DONTWAIT
    // keeps a send after a ready poll from blocking.
    ssize_t w = ::send(sock, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    idle_ms = 0;
  }
  return true;
}

// POSTs the file, streamed from disk in slices; true on status 200. The
// destination must be a numeric http address (the engine's URI parser
// resolves no names).
bool PostFile(const std::string& destination, const std::string& path, uint32_t transferId, uint64_t* sent) {
  *sent = 0;
  // Anything other than plain http, such as https or file, is refused before parsing.
  if (strncasecmp(destination.c_str(), "http://", 7) != 0) return false;
  // Escaping first lets names with spaces or a stray '%' parse, while already valid escapes are
  // kept.
  std::string escaped = DlnaDmsEscapeUri(destination);
  ParsedUri url;
  if (http_FixStrUrl(escaped.c_str(), escaped.size(), &url) != 0) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  // The size must fit the 32-bit TransferLength and TransferTotal fields; non-regular files such
  // as devices or FIFOs are refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
    ::close(fd);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  membuffer head;
  membuffer_init(&head);
  ParsedUri fixed;
  int sock = -1;
  // Short-circuits: there is no connect if the head cannot be built and no send if the connect
  // fails, and sock stays negative when no connection exists.
  bool ok = http_MakeMessage(&head, 1, 1, "qNuCc", HTTPMETHOD_POST, &url, static_cast<long long>(size)) == 0 &&
            (sock = http_Connect(&url, &fixed)) >= 0 && SendAllStoppable(sock, head.buf, head.length);
  membuffer_destroy(&head);
  // One buffer is allocated and reused for every slice.
  std::string buf(kSlice, '\0');
  uint64_t since_check = 0;
  while (ok && *sent < size) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    ok = SendAllStoppable(sock, buf.data(), static_cast<size_t>(n));
    *sent += static_cast<uint64_t>(n);
    since_check += static_cast<uint64_t>(n);
    // The node is checked once per MiB sent, every 16 slices of 64 KiB, so a stop is noticed
    // within about 1 MiB.
    if (since_check >= (1u << 20)) {
      since_check = 0;
      if (NodeStopped(transferId)) ok = false;
    }
  }
  ::close(fd);
  // Catches a file that grew while being read: the last slice can carry sent past size.
  if (ok && *sent != size) ok = false;
  if (ok) {
    SocketInfo info;
    // The socket is wrapped for the engine's reader, and the response wait uses the idle limit in
    // seconds; only status 200 counts as success.
    sock_init(&info, sock);
    HttpParser response;
    std::memset(&response, 0, sizeof response);
    int timeout = gDlnaDmsTransferIdleSeconds, error = 0;
    int rc = http_RecvMessage(&info, &response, HTTPMETHOD_POST, &timeout, &error);
    ok = rc == 0 && response.msg.status_code == 200;
    httpmsg_destroy(&response.msg);
  }
  // The socket is shut down in both directions and closed on every path, whether the export
  // succeeded or not.
  if (sock >= 0) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }
  return ok;
}

// The export runs without gMetaDataMutex during file and network work, so a
// slow peer never holds up Browse; the node is looked up again to finish.
void* ExportJob(void* arg) {
  auto* job = static_cast<TransferJob*>(arg);
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    if (pgstDlnaDmsHdl == nullptr || pgstDlnaDmsHdl->ulDmsState != 1) {
      UpnpLogError("DMS is not init.");
      delete job;
      return nullptr;
    }
    DlnaDmsEntry* entry = DlnaDmsGetEntry(job->objectId);
    DlnaDmsTransferIdNode* node = DlnaDmsFindNodeFromTransferID(job->transferId);
    if (entry == nullptr || entry->ulUpdateId != job->updateId || node == nullptr) {
      UpnpLogError("Transfer %u: the item or its node is gone, or the CDS changed; browse again", job->transferId);
      DlnaDmsFreeEntryMemory(entry);
      delete job;
      return nullptr;
    }
    // The path is copied so the entry can be freed before the lock is released.
    path = entry->fullpath;
    DlnaDmsFreeEntryMemory(entry);
    pgstDlnaDmsHdl->bNeedNotify = 1;
    // A stop that arrived before the worker ran ends the job here, and the node keeps STOPPED
    // until its scheduled removal.
    if (node->enStatus == DLNA_TRANSFER_STOPPED) {
      UpnpLogInfo("Transfer %u was stopped", job->transferId);
      DlnaDmsAutoRemoveTransferIdNode(job->transferId);
      delete job;
      return nullptr;
    }
  }
  uint64_t sent = 0;
  bool ok = PostFile(job->destination, path, job->transferId, &sent);
  // The length is set once at the end: the bytes sent on success, and 0 otherwise.
  Finish(job->transferId, ok ? DLNA_TRANSFER_COMPLETED : DLNA_TRANSFER_ERROR, ok ? static_cast<uint32_t>(sent) : 0);
  delete job;
  return nullptr;
}

// The upload entry of a job when it is still the one the job was made for.
DlnaDmsEntry* JobEntry(int32_t objectId, uint32_t updateId) {
  DlnaDmsEntry* entry = DlnaDmsGetEntryFromLinkedList(objectId);
  return entry != nullptr && entry->ulUpdateId == updateId ? entry : nullptr;
}

// Fetches the source into the upload entry's file. A stopped or failed import
// leaves no file and publishes nothing; the entry waits again for content
// under its automatic destroy.
void* ImportJob(void* arg) {
  auto* job = static_cast<TransferJob*>(arg);
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    DlnaDmsEntry* entry = JobEntry(job->objectId, job->updateId);
    // An entry with no file path has nowhere to receive the body.
    if (entry == nullptr || entry->fullpath == nullptr) {
      delete job;
      return nullptr;
    }
    path = entry->fullpath;
  }
  uint64_t received = 0;
  const uint32_t id = job->transferId;
  // O_TRUNC drops any earlier content; the predicate lets StopTransferResource or a removed node
  // end the fetch, which checks it before each read and once after the body.
  bool ok = DlnaDmsFetchToFile(job->source, path, O_TRUNC, [id] { return NodeStopped(id); }, &received) == 0;
  {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    DlnaDmsEntry* entry = JobEntry(job->objectId, job->updateId);
    // Stopped while the last bytes arrived: still nothing is published.
    if (ok && (entry == nullptr || NodeStopped(id) || DlnaDmsUpdateEntryAfterUpload(entry) != 0)) {
      ok = false;
      ::unlink(path.c_str());
    }
    if (entry != nullptr) {
      // bBodyBusy is cleared on every outcome, so a later import may target this entry again.
      entry->bBodyBusy = 0;
      // No auto-destroy is started while transfers are shutting down.
      if (!ok && !Stopping()) DlnaDmsStartAutoDestroyThread(entry);
    }
  }
  Finish(id, ok ? DLNA_TRANSFER_COMPLETED : DLNA_TRANSFER_ERROR, ok ? static_cast<uint32_t>(received) : 0);
  delete job;
  return nullptr;
}

// Both arguments are required, though each action treats one as this server's URI and the other as
// the peer's; the values are copied so the C strings can be freed.
bool ReadTransferArgs(DlnaActionEvent* event, std::string* source, std::string* destination) {
  char* s = DlnaGetStr(event->pstActionRequest, "SourceURI");
  char* d = DlnaGetStr(event->pstActionRequest, "DestinationURI");
  bool ok = s != nullptr && d != nullptr;
  if (ok) {
    *source = s;
    *destination = d;
  } else {
    UpnpLogError("One or More Mandatory Parameters (SourceURI, DestinationURI) are missing in the ImportResource request");
  }
  std::free(s);
  std::free(d);
  return ok;
}

// Answers the TransferID and queues the job; on failure the node ends in
// ERROR. *queued tells whether the job will run.
int StartJob(DlnaActionEvent* event, DlnaDmsTransferIdNode* node, TransferJob* job, void* (*fn)(void*),
             bool* queued) {
  *queued = false;
  char number[16];
  // A 32-bit id prints in at most 10 digits, which fits the 16-byte buffer.
  std::snprintf(number, sizeof number, "%u", node->uiTransferId);
  // If the id cannot be added to the response, the action fails with 1 and the node ends in ERROR
  // with its removal scheduled.
  if (DlnaAddParamToActionResponse(event, "TransferID", number) != 0) {
    EndNode(node, DLNA_TRANSFER_ERROR);
    DlnaDmsAutoRemoveTransferIdNode(node->uiTransferId);
    delete job;
    return 1;
  }
  // A refused job still returns 0: the client gets its TransferID and sees ERROR through
  // GetTransferProgress until the node is removed.
  if (QueueTransfer(fn, job, FreeJob) != 0) {
    delete job;  // a refused job is not the pool's
    EndNode(node, DLNA_TRANSFER_ERROR);
    DlnaDmsAutoRemoveTransferIdNode(node->uiTransferId);
    return 0;
  }
  *queued = true;
  return 0;
}
}  // namespace

// Returns static strings; an unknown status is logged and gives nullptr, which GetTransferProgress
// answers with error 500.
const char* DlnaDmsGetTransferStatusString(int status) {
  switch (status) {
    case DLNA_TRANSFER_IN_PROGRESS: return "IN_PROGRESS";
    case DLNA_TRANSFER_STOPPED: return "STOPPED";
    case DLNA_TRANSFER_ERROR: return "ERROR";
    case DLNA_TRANSFER_COMPLETED: return "COMPLETED";
    default:
      UpnpLogError("Invalid Transfer Status value = %d.", status);
      return nullptr;
  }
}

// The entry takes ownership of the path string from the database, and its size comes from stat; a
// path missing on disk or a failed allocation yields nullptr.
DlnaDmsEntry* DlnaDmsGetEntryFromDB(int32_t objectId) {
  char* path = DlnaDBGetItemUri(objectId, nullptr);
  if (path == nullptr) {
    UpnpLogError("Metadata Error, unable to find complete path of the file");
    return nullptr;
  }
  struct stat st{};
  if (::stat(path, &st) != 0) {
    UpnpLogError("file is not existing in path= %s.", path);
    std::free(path);
    return nullptr;
  }
  DlnaDmsEntry* entry = DlnaDmsAllocEntryMemory();
  if (entry == nullptr) {
    std::free(path);
    return nullptr;
  }
  entry->fullpath = path;
  entry->iEntryId = objectId;
  entry->llSize = static_cast<int64_t>(st.st_size);
  entry->iChildCount = -1;
  entry->iDestroyTimerId = -1;
  return entry;
}

DlnaDmsEntry* DlnaDmsGetEntry(int32_t objectId) {
  // Negative ids are refused before any database lookup.
  if (objectId < 0) {
    UpnpLogError("DlnaDmsGetEntry Invalid Object Id");
    return nullptr;
  }
  return DlnaDmsGetEntryFromDB(objectId);
}

// Called under gMetaDataMutex and takes no lock itself. Ids come from incrementing
// uiLastTransferId, so the first is 1. The node records the entry's id and update id so later
// checks can detect a changed entry, and it starts IN_PROGRESS with the entry size, cut to 32
// bits, as its total.
DlnaDmsTransferIdNode* DlnaDmsAddTransferIdNode(const DlnaDmsEntry* entry) {
  DlnaDmsTransferIdList* list = List();
  if (list == nullptr || entry == nullptr) return nullptr;
  auto* node = static_cast<DlnaDmsTransferIdNode*>(std::calloc(1, sizeof(DlnaDmsTransferIdNode)));
  if (node == nullptr) return nullptr;
  node->uiTransferId = ++list->uiLastTransferId;
  node->iItemEntryId = entry->iEntryId;
  node->ulItemUpdatedId = entry->ulUpdateId;
  node->enStatus = DLNA_TRANSFER_IN_PROGRESS;
  node->uiTransferTotal = static_cast<uint32_t>(entry->llSize);
  // Appending at the tail keeps the list in the order ids were given, which is the order
  // DlnaDmsTransferIdsText prints them.
  DlnaDmsTransferIdNode** tail = &list->pstHead;
  DlnaDmsTransferIdNode* prev = nullptr;
  while (*tail) {
    prev = *tail;
    tail = &(*tail)->pstNext;
  }
  node->pstPrev = prev;
  *tail = node;
  ++list->uiActiveTransfersCount;
  return node;
}

// Linear search without a lock; callers hold gMetaDataMutex.
DlnaDmsTransferIdNode* DlnaDmsFindNodeFromTransferID(uint32_t transferId) {
  DlnaDmsTransferIdList* list = List();
  for (DlnaDmsTransferIdNode* n = list ? list->pstHead : nullptr; n; n = n->pstNext)
    if (n->uiTransferId == transferId) return n;
  return nullptr;
}

// Takes the recursive lock itself, so it works both from the timer thread and from code that
// already holds the lock.
void DlnaDmsRemoveTransferIdNode(uint32_t transferId) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsTransferIdNode* node = DlnaDmsFindNodeFromTransferID(transferId);
  // Removing an unknown id does nothing, so a second scheduled removal of the same id is harmless.
  if (node) Unlink(List(), node);
}

// Ends and removes every node of one entry version, whatever its state; a worker of such a node
// then finds no node, and NodeStopped tells it to stop.
void DlnaDmsRemoveTransferIdNodesForEntry(int32_t objectId, uint32_t updateId) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsTransferIdList* list = List();
  if (list == nullptr) return;
  // next is read first because Unlink frees n.
  for (DlnaDmsTransferIdNode* n = list->pstHead; n;) {
    DlnaDmsTransferIdNode* next = n->pstNext;
    if (n->iItemEntryId == objectId && n->ulItemUpdatedId == updateId) {
      EndNode(n, DLNA_TRANSFER_STOPPED);
      Unlink(list, n);
    }
    n = next;
  }
}

// If allocation fails, the node stays in the list and is only removed later by an entry or
// full-list clean-up.
void DlnaDmsAutoRemoveTransferIdNode(uint32_t transferId) {
  auto* arg = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
  if (arg == nullptr) return;
  *arg = transferId;
  Later(RemoveNodeJob, arg);
}

void DlnaDmsAutoRemoveTransferIdNodesForEntry(int32_t objectId, uint32_t updateId) {
  auto* arg = static_cast<EntryPair*>(std::malloc(sizeof(EntryPair)));
  if (arg == nullptr) return;
  *arg = {objectId, updateId};
  Later(RemoveEntryNodesJob, arg);
}

// Unlink does not adjust the count, so it is reset here once the list is empty.
void DlnaDmsFreeAllTransferIdList() {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsTransferIdList* list = List();
  if (list == nullptr) return;
  while (list->pstHead) Unlink(list, list->pstHead);
  list->uiActiveTransfersCount = 0;
}

// Comma-separated ids of IN_PROGRESS nodes only; for example, node 3 in progress, node 4 completed
// and node 7 in progress give "3,7". An active count of zero returns an empty string at once.
std::string DlnaDmsTransferIdsText() {
  std::string text;
  DlnaDmsTransferIdList* list = List();
  if (list == nullptr || list->uiActiveTransfersCount == 0) return text;
  for (DlnaDmsTransferIdNode* n = list->pstHead; n; n = n->pstNext) {
    if (n->enStatus != DLNA_TRANSFER_IN_PROGRESS) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(n->uiTransferId);
  }
  return text;
}

// Export: the source must be this server's own item URI, and the destination is any http address,
// checked only by the worker. The lock is held from lookup through queuing, so the entry clean-up
// cannot remove the node before its TransferID is answered. Failures answer 402 for missing
// arguments, 714 for an unknown source and 603 when no node can be made.
int DlnaDmsCdsExportResource(DlnaActionEvent* event) {
  std::string source, destination;
  if (!ReadTransferArgs(event, &source, &destination)) return TransferFail(event, 402, "Invalid Args");
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  // With no handle, the action fails without an error code being set.
  if (pgstDlnaDmsHdl == nullptr) return 1;
  int32_t id = 0;
  DlnaDmsEntry* entry = ParseOwnUri(source.c_str(), &id) ? DlnaDmsGetEntry(id) : nullptr;
  if (entry == nullptr) {
    UpnpLogError("ItemId mentioned in SourceURI not found in CDS.");
    return TransferFail(event, 714, "No such source resource");
  }
  DlnaDmsTransferIdNode* node = DlnaDmsAddTransferIdNode(entry);
  // The node holds copies of what it needs, so the entry is freed at once.
  DlnaDmsFreeEntryMemory(entry);
  if (node == nullptr) return TransferFail(event, 603, "Out of Memory");
  pgstDlnaDmsHdl->bNeedNotify = 1;
  auto* job = new TransferJob{node->uiTransferId, node->iItemEntryId, node->ulItemUpdatedId, source, destination};
  bool queued = false;
  return StartJob(event, node, job, ExportJob, &queued);
}

// Import: the destination must name an upload entry of this server that is not busy, and the
// source must be an http resource that answers HEAD with 200. The entry is looked up twice, before
// and after the unlocked HEAD, and matched by id and update id, so a change in between is refused
// with 718.
int DlnaDmsCdsImportResource(DlnaActionEvent* event) {
  std::string source, destination;
  if (!ReadTransferArgs(event, &source, &destination)) return TransferFail(event, 402, "Invalid Args");
  int32_t id = 0;
  uint32_t update = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    if (pgstDlnaDmsHdl == nullptr) return 1;
    DlnaDmsEntry* entry = ParseOwnUri(destination.c_str(), &id) ? DlnaDmsGetEntryFromLinkedList(id) : nullptr;
    if (entry == nullptr) return TransferFail(event, 718, "No such destination resource");
    // 716 refuses a second import into an entry whose body is already being fetched.
    if (entry->bBodyBusy) return TransferFail(event, 716, "Transfer busy");
    update = entry->ulUpdateId;
  }
  // Only http sources by numeric address: never a local file, never a name lookup.
  if (strncasecmp(source.c_str(), "http://", 7) != 0) return TransferFail(event, 714, "No such source resource");
  // The source is asked without the metadata lock: a silent source must not
  // hold up Browse.
  std::string escaped = DlnaDmsEscapeUri(source);
  void* handle = nullptr;
  char* type = nullptr;
  int length = 0, status = 0;
  // The HEAD only shows that the source answers 200 and gives its length; the connection is torn
  // down right after, and ImportJob opens a fresh GET.
  int rc = http_OpenHttpGetOrHeadProxy(escaped.c_str(), nullptr, &handle, &type, &length, &status,
                                       gDlnaDmsTransferIdleSeconds, HTTPMETHOD_HEAD);
  if (handle != nullptr) {
    auto* h = static_cast<HttpGetHandle*>(handle);
    sock_destroy(&h->sock_info, SHUT_RDWR);
    httpmsg_destroy(&h->response.msg);
    std::free(h);
  }
  if (rc != 0 || status != 200) return TransferFail(event, 714, "No such source resource");
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) return 1;
  DlnaDmsEntry* entry = JobEntry(id, update);
  if (entry == nullptr) return TransferFail(event, 718, "No such destination resource");
  if (entry->bBodyBusy) return TransferFail(event, 716, "Transfer busy");
  DlnaDmsTransferIdNode* node = DlnaDmsAddTransferIdNode(entry);
  if (node == nullptr) {
    UpnpLogError("Adding Node to tranfer Id list Failed / Malloc Failed.");
    return TransferFail(event, 603, "Out of Memory");
  }
  // When the HEAD gives no length (0 or less), the entry size is kept as the total.
  if (length > 0) node->uiTransferTotal = static_cast<uint32_t>(length);
  pgstDlnaDmsHdl->bNeedNotify = 1;
  // The escaped source is stored; escaping it again in the fetch changes nothing, since every '%'
  // it contains starts a valid escape.
  auto* job = new TransferJob{node->uiTransferId, node->iItemEntryId, node->ulItemUpdatedId, escaped, destination};
  bool queued = false;
  int answer = StartJob(event, node, job, ImportJob, &queued);
  // The entry is marked busy and its auto-destroy stopped only once a worker will run; ImportJob
  // clears the flag and, on failure, starts the auto-destroy again.
  if (queued) {
    entry->bBodyBusy = 1;
    DlnaDmsStopAutoDestroyThread(entry);
  }
  return answer;
}

int DlnaDmsCdsGetTransferProgress(DlnaActionEvent* event) {
  if (!DlnaDmsHandleExists()) return 1;
  uint32_t id = DlnaGetUInt(event->pstActionRequest, "TransferID");
  // An id of 0xFFFFFFFF from DlnaGetUInt is refused as invalid args.
  if (id == 0xFFFFFFFFu) return TransferFail(event, 402, "Invalid Args");
  int status;
  uint32_t length, total;
  {
    // Values are copied under the lock and formatted after it is released.
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    DlnaDmsTransferIdNode* node = DlnaDmsFindNodeFromTransferID(id);
    if (node == nullptr) return TransferFail(event, 717, "No such file transfer");
    status = node->enStatus;
    length = node->uiTransferLength;
    total = node->uiTransferTotal;
  }
  const char* text = DlnaDmsGetTransferStatusString(status);
  if (text == nullptr) return TransferFail(event, 500, "Internal Server Error");
  char a[16], b[16];
  std::snprintf(a, sizeof a, "%u", length);
  std::snprintf(b, sizeof b, "%u", total);
  if (DlnaAddParamToActionResponse(event, "TransferStatus", text) != 0 ||
      DlnaAddParamToActionResponse(event, "TransferLength", a) != 0 ||
      DlnaAddParamToActionResponse(event, "TransferTotal", b) != 0)
    return 1;
  return 0;
}

// Stopping only marks the node STOPPED and lowers the active count; the worker sees the change at
// its next check, and the node stays listed so its STOPPED state can still be read.
int DlnaDmsCdsStopTransferResource(DlnaActionEvent* event) {
  if (!DlnaDmsHandleExists()) return 1;
  uint32_t id = DlnaGetUInt(event->pstActionRequest, "TransferID");
  if (id == 0xFFFFFFFFu) return TransferFail(event, 402, "Invalid Args");
  {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    DlnaDmsTransferIdNode* node = DlnaDmsFindNodeFromTransferID(id);
    // Only an IN_PROGRESS node can be stopped; a finished or already stopped transfer answers 717,
    // just like an unknown id.
    if (node == nullptr || node->enStatus != DLNA_TRANSFER_IN_PROGRESS) return TransferFail(event, 717, "No such file transfer");
    EndNode(node, DLNA_TRANSFER_STOPPED);
  }
  return DlnaAddParamToActionResponse(event, nullptr, nullptr);
}

namespace {
// Returns the index of text in names, or -1; the index is the value passed on, so the order of
// each table matters.
int MapText(const char* text, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(text, names[i]) == 0) return i;
  return -1;
}
}  // namespace

// Requires InstanceID 0 and a readable MediaID, maps the three type names to table indexes and
// asks the registered callback; without a callback, TunerStatus and ErrorCode are both answered as
// 0.
int DlnaDmsQueryTunerUsability(DlnaActionEvent* event) {
  static const char* const kUri[] = {"DLNA_TV_MEDIA_URI_TYPE_NORMAL", "DLNA_TV_MEDIA_URI_TYPE_CHANNEL",
                                     "DLNA_TV_MEDIA_URI_TYPE_EPG", "DLNA_TV_MEDIA_URI_TYPE_PVR"};
  static const char* const kStream[] = {"DLNA_QUERY_TYPE_OUTPUT_STREAM", "DLNA_QUERY_TYPE_RECORE"};
  static const char* const kSignal[] = {"DLNA_TV_SIGNAL_TYPE_DVB", "DLNA_TV_SIGNAL_TYPE_IPTV"};
  SoapActionRequest* req = event->pstActionRequest;
  int32_t instance = 0, media = 0;
  // 2147483647 is treated as an unreadable integer, the same as a failed read.
  if (DlnaGetIntValue(req, "InstanceID", &instance) != 0 || instance == 2147483647)
    return TransferFail(event, 402, "Invalid Args");
  if (instance != 0) return TransferFail(event, 702, "Invalid InstanceID");
  if (DlnaGetIntValue(req, "MediaID", &media) != 0 || media == 2147483647) return TransferFail(event, 402, "Invalid Args");
  struct {
    const char* name;
    const char* const* table;
    int count;
    int value;
  } types[] = {{"MediaUriType", kUri, 4, 0}, {"StreamType", kStream, 2, 0}, {"SignalType", kSignal, 2, 0}};
  for (auto& t : types) {
    char* text = DlnaGetStr(req, t.name);
    if (text == nullptr) return TransferFail(event, 402, "Invalid Args");
    t.value = MapText(text, t.table, t.count);
    std::free(text);
    if (t.value < 0) return TransferFail(event, 703, "Invalid Channel");
  }
  DlnaDmsTunerQueryInfo info{media, types[0].value, types[1].value, types[2].value};
  int32_t available = 0, error = 0;
  // The handler slot is cast to the tuner callback type, and a non-zero return fails the action
  // with 500.
  if (auto fn = reinterpret_cast<DlnaDmsQueryTunerUsabilityFn>(g_stDlnaDmsIndHdl[DLNA_DMS_QUERY_TUNER_USABILITY])) {
    if (fn(0, &info, &available, &error) != 0) return TransferFail(event, 500, "Internal Server Error");
  }
  char a[16], b[16];
  std::snprintf(a, sizeof a, "%d", available);
  std::snprintf(b, sizeof b, "%d", error);
  if (DlnaAddParamToActionResponse(event, "TunerStatus", a) != 0 || DlnaAddParamToActionResponse(event, "ErrorCode", b) != 0)
    return 1;
  return 0;
}

// Percent-encodes control bytes, space, non-ASCII bytes, stray '%' characters and the characters
// in the strchr set, and keeps valid %XX escapes; for example, "a b%zz%41" becomes
// "a%20b%25zz%41".
std::string DlnaDmsEscapeUri(const std::string& uri) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(uri.size());
  for (size_t i = 0; i < uri.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    // A '%' that starts no escape is a character of the name itself.
    const bool stray_percent = c == '%' && !(i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
                                             std::isxdigit(static_cast<unsigned char>(uri[i + 2])));
    // c == 0 is caught by the first test, so strchr matching the string's terminator never decides
    // the result.
    if (c <= 0x20 || c >= 0x7f || stray_percent || std::strchr("\"<>\\^`{|}", c) != nullptr) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Downloads url into path and returns 0 only when the whole body has been written and the file
// closed; otherwise it returns 1 and removes the file if it was opened. openFlags are added to the
// create flags, and O_NOFOLLOW refuses a symlink at path.
int DlnaDmsFetchToFile(const std::string& url, const std::string& path, int openFlags,
                       const std::function<bool()>& stopped, uint64_t* received) {
  *received = 0;
  if (strncasecmp(url.c_str(), "http://", 7) != 0) return 1;
  std::string escaped = DlnaDmsEscapeUri(url);
  void* handle = nullptr;
  char* type = nullptr;
  int length = 0, status = 0;
  bool ok = http_OpenHttpGetOrHeadProxy(escaped.c_str(), nullptr, &handle, &type, &length, &status,
                                        gDlnaDmsTransferIdleSeconds, HTTPMETHOD_GET) == 0 &&
            status == 200;
  // Chunked bodies are not taken apart here.
  if (length == -3) ok = false;
  int fd = -1;
  if (ok) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | openFlags, 0644);
    ok = fd >= 0;
  }
  // A negative length means no usable Content-Length; want then has no limit, and the body ends
  // when the peer closes.
  const bool known = length >= 0;
  const uint64_t want = known ? static_cast<uint64_t>(length) : UINT64_MAX;
  // Room for the full declared length is checked before any byte is written.
  if (ok && known && !UpnpUploadRoomFor(fd, want)) ok = false;
  uint64_t checked = 0;
  auto put = [&](const char* p, size_t n) {
    // Bytes past the declared length are cut off, so extra data never reaches the file; with a
    // length of 0, every put writes nothing.
    if (known && *received + n > want) n = static_cast<size_t>(want - *received);
    // The disk keeps its reserve: the free space is looked at again every MiB.
    if (*received + n > checked) {
      if (!UpnpUploadRoomFor(fd, n + (1u << 20))) return false;
      // Example: with checked at 0, a first put of 65536 bytes asks for room for 65536 + 1048576
      // and sets checked to 1114112; later puts skip the check until received + n passes that
      // mark.
      checked = *received + n + (1u << 20);
    }
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      // A zero-byte write is taken as a failure, so the loop cannot spin.
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
      *received += static_cast<uint64_t>(w);
    }
    return true;
  };
  auto* h = static_cast<HttpGetHandle*>(handle);
  if (ok) {
    HttpMessage* msg = &h->response.msg;
    // What came with the headers, then the rest of the body off the socket.
    size_t start = h->response.entity_start_position;
    if (start < msg->msg.length) ok = put(msg->msg.buf + start, msg->msg.length - start);
    std::string buf(kSlice, '\0');
    int idle = 0;
    bool ended = false;
    while (ok && *received < want) {
      if (Stopping() || stopped()) {
        ok = false;
        break;
      }
      int timeout = 1;
      int n = sock_read(&h->sock_info, buf.data(), buf.size(), &timeout);
      // A 1 s read timeout counts toward the idle limit unless the SDK is finishing, in which case
      // the loop ends at once; any data resets the count.
      if (n == UPNP_E_TIMEDOUT && UpnpSdkPreFinish != 1 && ++idle < gDlnaDmsTransferIdleSeconds) continue;
      if (n <= 0) {
        // Only a clean close (n == 0) counts as the end of the body; an error or reaching the idle
        // limit does not.
        ended = n == 0;
        break;
      }
      idle = 0;
      ok = put(buf.data(), static_cast<size_t>(n));
    }
    // Without a length the body ends with the connection; with one it must be whole.
    if (ok && (known ? *received != want : !ended)) ok = false;
    // A stop that came in while the last bytes arrived still fails the fetch.
    if (ok && stopped()) ok = false;
  }
  // A failing close counts as a failed download.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (h != nullptr) {
    sock_destroy(&h->sock_info, SHUT_RDWR);
    httpmsg_destroy(&h->response.msg);
    std::free(h);
  }
  // The file is removed only if this call opened it, so a failed GET leaves any existing file
  // untouched.
  if (!ok && fd >= 0) ::unlink(path.c_str());
  return ok ? 0 : 1;
}

// The flag is set before taking the pool mutex, so new jobs are refused and running send and fetch
// loops give up while the pool shuts down; it is cleared afterwards so a later transfer makes a
// new pool.
void DlnaDmsStopTransfers() {
  gTransfersStopping = true;
  std::lock_guard<std::mutex> lock(gTransferPoolMutex);
  if (gTransferPoolMade) {
    ThreadPoolShutdown(&gTransferPool);
    gTransferPoolMade = false;
  }
  gTransfersStopping = false;
}
