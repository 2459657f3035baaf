#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/dlna_log.h"
#include "dlna/db/dlnadbwrapper/dlna_db_resource.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_upload_entry.h"
#include "dlna/dms/dlnadmscds/dlna_dms_cds_upload.h"
#include "dlna/dms/state/dlna_dms_hdl.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/threadutil/ThreadPool.h"
#include "upnp/threadutil/TimerThread.h"

int gDlnaDmsTransferCleanupMs = 30000;

namespace {
constexpr char kServicePath[] = "/upnp/service";

int Fail(DlnaActionEvent* e, int code, const char* text) {
  e->iErrCode = code;
  e->pcErrStr = text;
  return 1;
}

DlnaDmsTransferIdList* List() { return pgstDlnaDmsHdl ? &pgstDlnaDmsHdl->stTransferIDList : nullptr; }

void Unlink(DlnaDmsTransferIdList* list, DlnaDmsTransferIdNode* node) {
  if (node->pstPrev) node->pstPrev->pstNext = node->pstNext;
  else list->pstHead = node->pstNext;
  if (node->pstNext) node->pstNext->pstPrev = node->pstPrev;
  std::free(node);
}

// Ends an in-progress node with the given state.
void EndNode(DlnaDmsTransferIdNode* node, int status) {
  DlnaDmsTransferIdList* list = List();
  if (node->enStatus == DLNA_TRANSFER_IN_PROGRESS && list && list->uiActiveTransfersCount > 0)
    --list->uiActiveTransfersCount;
  node->enStatus = status;
}

std::string OwnPrefix() {
  char text[128];
  std::snprintf(text, sizeof text, "http://%s:%d%s/", UpnpGetServerIpAddress(),
                static_cast<int>(UpnpGetServerPort(pgstDlnaDmsHdl ? static_cast<int>(pgstDlnaDmsHdl->ulDeviceHdl) : 0)),
                kServicePath);
  return text;
}

// The object id of an importUri-form URI of this server ("<prefix><token>/<update id>/item?id=<id>").
bool ParseOwnUri(const char* uri, int32_t* objectId) {
  std::string prefix = OwnPrefix();
  if (uri == nullptr || std::strncmp(uri, prefix.c_str(), prefix.size()) != 0) {
    UpnpLogError("SourceURI format mismatch with structure of URI in res property created by CDS.");
    return false;
  }
  const char* last = std::strrchr(uri, '/');
  if (std::strncmp(last + 1, "item?id=", 8) != 0) return false;
  *objectId = DlnaConvAscToSInt(last + 9);
  if (*objectId == 2147483647) return false;
  const char* seg = last;
  while (seg > uri + prefix.size() && seg[-1] != '/') --seg;
  if (seg == last) return false;
  return std::strtoul(seg, nullptr, 10) != ULONG_MAX;
}

void* RemoveNodeJob(void* arg) {
  DlnaDmsRemoveTransferIdNode(*static_cast<uint32_t*>(arg));
  std::free(arg);
  return nullptr;
}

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

void Later(void* (*fn)(void*), void* arg) {
  TPJob job;
  TPJobInit(&job, fn, arg);
  TPJobSetFreeFunction(&job, std::free);
  if (TimerThreadSchedule(&gTimerThread, gDlnaDmsTransferCleanupMs, REL_SEC, &job, SHORT_TERM, nullptr) != 0)
    std::free(arg);
}

struct TransferJob {
  uint32_t transferId;
  int32_t objectId;
  uint32_t updateId;
  std::string source;
  std::string destination;
};

void FreeJob(void* arg) { delete static_cast<TransferJob*>(arg); }

// Finishes a node from a worker: state, length, event, clean-up.
void Finish(uint32_t transferId, int status, uint32_t length) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsTransferIdNode* node = DlnaDmsFindNodeFromTransferID(transferId);
  if (node == nullptr) return;
  // A stop that came in meanwhile wins.
  if (node->enStatus == DLNA_TRANSFER_IN_PROGRESS) {
    EndNode(node, status);
    node->uiTransferLength = length;
  }
  if (pgstDlnaDmsHdl) pgstDlnaDmsHdl->bNeedNotify = 1;
  DlnaDmsAutoRemoveTransferIdNode(transferId);
}

bool NodeStopped(uint32_t transferId) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsTransferIdNode* node = DlnaDmsFindNodeFromTransferID(transferId);
  return node == nullptr || node->enStatus != DLNA_TRANSFER_IN_PROGRESS;
}

bool ReadWholeFile(const char* path, std::string* bytes) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  long len = ok ? std::ftell(f) : -1;
  ok = ok && len >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(len));
    ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
  }
  std::fclose(f);
  return ok;
}

// POSTs the bytes; true on status 200. The destination must be a numeric http
// address (the engine's URI parser resolves no names).
bool PostBytes(const std::string& destination, const std::string& bytes) {
  if (strncasecmp(destination.c_str(), "http://", 7) != 0) return false;
  ParsedUri url;
  if (http_FixStrUrl(destination.c_str(), destination.size(), &url) != 0) return false;
  membuffer request;
  membuffer_init(&request);
  if (http_MakeMessage(&request, 1, 1, "qNuCcb", HTTPMETHOD_POST, &url, static_cast<long long>(bytes.size()),
                       bytes.data(), bytes.size()) != 0) {
    membuffer_destroy(&request);
    return false;
  }
  HttpParser response;
  int rc = http_RequestAndResponse(&url, request.buf, request.length, HTTPMETHOD_POST, 30, &response);
  membuffer_destroy(&request);
  bool ok = rc == 0 && response.msg.status_code == 200;
  httpmsg_destroy(&response.msg);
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
    path = entry->fullpath;
    DlnaDmsFreeEntryMemory(entry);
    pgstDlnaDmsHdl->bNeedNotify = 1;
    if (node->enStatus == DLNA_TRANSFER_STOPPED) {
      UpnpLogInfo("Transfer %u was stopped", job->transferId);
      DlnaDmsAutoRemoveTransferIdNode(job->transferId);
      delete job;
      return nullptr;
    }
  }
  std::string bytes;
  bool ok = ReadWholeFile(path.c_str(), &bytes) && bytes.size() <= UINT32_MAX && PostBytes(job->destination, bytes);
  Finish(job->transferId, ok ? DLNA_TRANSFER_COMPLETED : DLNA_TRANSFER_ERROR,
         ok ? static_cast<uint32_t>(bytes.size()) : 0);
  delete job;
  return nullptr;
}

// Fetches the source into the upload entry's file, streaming to disk.
void* ImportJob(void* arg) {
  auto* job = static_cast<TransferJob*>(arg);
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    DlnaDmsEntry* entry = DlnaDmsGetEntryFromLinkedList(job->objectId);
    if (entry == nullptr || entry->ulUpdateId != job->updateId || entry->fullpath == nullptr) {
      delete job;
      return nullptr;
    }
    path = entry->fullpath;
  }
  void* handle = nullptr;
  char* type = nullptr;
  int length = 0, status = 0;
  bool ok = http_OpenHttpGetOrHeadProxy(job->source.c_str(), nullptr, &handle, &type, &length, &status, 30,
                                        HTTPMETHOD_GET) == 0 && status == 200;
  uint64_t received = 0;
  int fd = -1;
  if (ok) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    ok = fd >= 0;
  }
  if (ok) {
    auto* h = static_cast<HttpGetHandle*>(handle);
    HttpMessage* msg = &h->response.msg;
    // What came with the headers, then the rest of the body off the socket.
    size_t start = h->response.entity_start_position;
    bool known = length >= 0;
    if (length == -3) ok = false;  // chunked bodies are not taken apart here
    uint64_t want = known ? static_cast<uint64_t>(length) : UINT64_MAX;
    auto put = [&](const char* p, size_t n) {
      if (known && received + n > want) n = static_cast<size_t>(want - received);
      while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        received += static_cast<uint64_t>(w);
      }
      return true;
    };
    if (start < msg->msg.length) ok = put(msg->msg.buf + start, msg->msg.length - start);
    char buf[65536];
    while (ok && received < want && !NodeStopped(job->transferId)) {
      int timeout = 30;
      int n = sock_read(&h->sock_info, buf, sizeof buf, &timeout);
      if (n <= 0) {
        ok = !known && n == 0;  // without a length the body ends with the connection
        break;
      }
      ok = put(buf, static_cast<size_t>(n));
    }
    if (known && received != want) ok = false;
    if (::close(fd) != 0) ok = false;
  }
  if (handle != nullptr) {
    auto* h = static_cast<HttpGetHandle*>(handle);
    sock_destroy(&h->sock_info, SHUT_RDWR);
    httpmsg_destroy(&h->response.msg);
    std::free(h);
  }
  if (ok) {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    DlnaDmsEntry* entry = DlnaDmsGetEntryFromLinkedList(job->objectId);
    ok = entry != nullptr && DlnaDmsUpdateEntryAfterUpload(entry) == 0;
  } else if (fd >= 0) {
    ::unlink(path.c_str());
  }
  Finish(job->transferId, ok ? DLNA_TRANSFER_COMPLETED : DLNA_TRANSFER_ERROR,
         ok ? static_cast<uint32_t>(received) : 0);
  delete job;
  return nullptr;
}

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

// Answers the TransferID and queues the job; on failure the node ends in ERROR.
int StartJob(DlnaActionEvent* event, DlnaDmsTransferIdNode* node, TransferJob* job, void* (*fn)(void*)) {
  char number[16];
  std::snprintf(number, sizeof number, "%u", node->uiTransferId);
  if (DlnaAddParamToActionResponse(event, "TransferID", number) != 0) {
    EndNode(node, DLNA_TRANSFER_ERROR);
    DlnaDmsAutoRemoveTransferIdNode(node->uiTransferId);
    delete job;
    return 1;
  }
  TPJob tp;
  TPJobInit(&tp, fn, job);
  TPJobSetPriority(&tp, MED_PRIORITY);
  TPJobSetFreeFunction(&tp, FreeJob);
  // A stopping engine accepts the job without queuing it and leaves the id
  // unwritten; such a job is as good as refused.
  int jobId = -1;
  if (ThreadPoolAdd(&gSendThreadPool, &tp, &jobId) != 0 || jobId == -1) {
    delete job;  // a refused job is not the pool's
    EndNode(node, DLNA_TRANSFER_ERROR);
    DlnaDmsAutoRemoveTransferIdNode(node->uiTransferId);
  }
  return 0;
}
}  // namespace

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
  if (objectId < 0) {
    UpnpLogError("DlnaDmsGetEntry Invalid Object Id");
    return nullptr;
  }
  return DlnaDmsGetEntryFromDB(objectId);
}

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

DlnaDmsTransferIdNode* DlnaDmsFindNodeFromTransferID(uint32_t transferId) {
  DlnaDmsTransferIdList* list = List();
  for (DlnaDmsTransferIdNode* n = list ? list->pstHead : nullptr; n; n = n->pstNext)
    if (n->uiTransferId == transferId) return n;
  return nullptr;
}

void DlnaDmsRemoveTransferIdNode(uint32_t transferId) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsTransferIdNode* node = DlnaDmsFindNodeFromTransferID(transferId);
  if (node) Unlink(List(), node);
}

void DlnaDmsRemoveTransferIdNodesForEntry(int32_t objectId, uint32_t updateId) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsTransferIdList* list = List();
  if (list == nullptr) return;
  for (DlnaDmsTransferIdNode* n = list->pstHead; n;) {
    DlnaDmsTransferIdNode* next = n->pstNext;
    if (n->iItemEntryId == objectId && n->ulItemUpdatedId == updateId) {
      EndNode(n, DLNA_TRANSFER_STOPPED);
      Unlink(list, n);
    }
    n = next;
  }
}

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

void DlnaDmsFreeAllTransferIdList() {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  DlnaDmsTransferIdList* list = List();
  if (list == nullptr) return;
  while (list->pstHead) Unlink(list, list->pstHead);
  list->uiActiveTransfersCount = 0;
}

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

int DlnaDmsCdsExportResource(DlnaActionEvent* event) {
  std::string source, destination;
  if (!ReadTransferArgs(event, &source, &destination)) return Fail(event, 402, "Invalid Args");
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) return 1;
  int32_t id = 0;
  DlnaDmsEntry* entry = ParseOwnUri(source.c_str(), &id) ? DlnaDmsGetEntry(id) : nullptr;
  if (entry == nullptr) {
    UpnpLogError("ItemId mentioned in SourceURI not found in CDS.");
    return Fail(event, 714, "No such source resource");
  }
  DlnaDmsTransferIdNode* node = DlnaDmsAddTransferIdNode(entry);
  DlnaDmsFreeEntryMemory(entry);
  if (node == nullptr) return Fail(event, 603, "Out of Memory");
  pgstDlnaDmsHdl->bNeedNotify = 1;
  auto* job = new TransferJob{node->uiTransferId, node->iItemEntryId, node->ulItemUpdatedId, source, destination};
  return StartJob(event, node, job, ExportJob);
}

int DlnaDmsCdsImportResource(DlnaActionEvent* event) {
  std::string source, destination;
  if (!ReadTransferArgs(event, &source, &destination)) return Fail(event, 402, "Invalid Args");
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) return 1;
  int32_t id = 0;
  DlnaDmsEntry* entry = ParseOwnUri(destination.c_str(), &id) ? DlnaDmsGetEntryFromLinkedList(id) : nullptr;
  if (entry == nullptr) return Fail(event, 718, "No such destination resource");
  // Only http sources by numeric address: never a local file, never a name lookup.
  if (strncasecmp(source.c_str(), "http://", 7) != 0) return Fail(event, 714, "No such source resource");
  void* handle = nullptr;
  char* type = nullptr;
  int length = 0, status = 0;
  int rc = http_OpenHttpGetOrHeadProxy(source.c_str(), nullptr, &handle, &type, &length, &status, 30,
                                       HTTPMETHOD_HEAD);
  if (handle != nullptr) {
    auto* h = static_cast<HttpGetHandle*>(handle);
    sock_destroy(&h->sock_info, SHUT_RDWR);
    httpmsg_destroy(&h->response.msg);
    std::free(h);
  }
  if (rc != 0 || status != 200) return Fail(event, 714, "No such source resource");
  DlnaDmsTransferIdNode* node = DlnaDmsAddTransferIdNode(entry);
  if (node == nullptr) {
    UpnpLogError("Adding Node to tranfer Id list Failed / Malloc Failed.");
    return Fail(event, 603, "Out of Memory");
  }
  if (length > 0) node->uiTransferTotal = static_cast<uint32_t>(length);
  pgstDlnaDmsHdl->bNeedNotify = 1;
  auto* job = new TransferJob{node->uiTransferId, node->iItemEntryId, node->ulItemUpdatedId, source, destination};
  int answer = StartJob(event, node, job, ImportJob);
  DlnaDmsStopAutoDestroyThread(entry);
  return answer;
}

int DlnaDmsCdsGetTransferProgress(DlnaActionEvent* event) {
  if (!DlnaDmsHandleExists()) return 1;
  uint32_t id = DlnaGetUInt(event->pstActionRequest, "TransferID");
  if (id == 0xFFFFFFFFu) return Fail(event, 402, "Invalid Args");
  int status;
  uint32_t length, total;
  {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    DlnaDmsTransferIdNode* node = DlnaDmsFindNodeFromTransferID(id);
    if (node == nullptr) return Fail(event, 717, "No such file transfer");
    status = node->enStatus;
    length = node->uiTransferLength;
    total = node->uiTransferTotal;
  }
  const char* text = DlnaDmsGetTransferStatusString(status);
  if (text == nullptr) return Fail(event, 500, "Internal Server Error");
  char a[16], b[16];
  std::snprintf(a, sizeof a, "%u", length);
  std::snprintf(b, sizeof b, "%u", total);
  if (DlnaAddParamToActionResponse(event, "TransferStatus", text) != 0 ||
      DlnaAddParamToActionResponse(event, "TransferLength", a) != 0 ||
      DlnaAddParamToActionResponse(event, "TransferTotal", b) != 0)
    return 1;
  return 0;
}

int DlnaDmsCdsStopTransferResource(DlnaActionEvent* event) {
  if (!DlnaDmsHandleExists()) return 1;
  uint32_t id = DlnaGetUInt(event->pstActionRequest, "TransferID");
  if (id == 0xFFFFFFFFu) return Fail(event, 402, "Invalid Args");
  {
    std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
    DlnaDmsTransferIdNode* node = DlnaDmsFindNodeFromTransferID(id);
    if (node == nullptr || node->enStatus != DLNA_TRANSFER_IN_PROGRESS) return Fail(event, 717, "No such file transfer");
    EndNode(node, DLNA_TRANSFER_STOPPED);
  }
  return DlnaAddParamToActionResponse(event, nullptr, nullptr);
}

namespace {
int MapText(const char* text, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(text, names[i]) == 0) return i;
  return -1;
}
}  // namespace

int DlnaDmsQueryTunerUsability(DlnaActionEvent* event) {
  static const char* const kUri[] = {"DLNA_TV_MEDIA_URI_TYPE_NORMAL", "DLNA_TV_MEDIA_URI_TYPE_CHANNEL",
                                     "DLNA_TV_MEDIA_URI_TYPE_EPG", "DLNA_TV_MEDIA_URI_TYPE_PVR"};
  static const char* const kStream[] = {"DLNA_QUERY_TYPE_OUTPUT_STREAM", "DLNA_QUERY_TYPE_RECORE"};
  static const char* const kSignal[] = {"DLNA_TV_SIGNAL_TYPE_DVB", "DLNA_TV_SIGNAL_TYPE_IPTV"};
  SoapActionRequest* req = event->pstActionRequest;
  int32_t instance = 0, media = 0;
  if (DlnaGetIntValue(req, "InstanceID", &instance) != 0 || instance == 2147483647)
    return Fail(event, 402, "Invalid Args");
  if (instance != 0) return Fail(event, 702, "Invalid InstanceID");
  if (DlnaGetIntValue(req, "MediaID", &media) != 0 || media == 2147483647) return Fail(event, 402, "Invalid Args");
  struct {
    const char* name;
    const char* const* table;
    int count;
    int value;
  } types[] = {{"MediaUriType", kUri, 4, 0}, {"StreamType", kStream, 2, 0}, {"SignalType", kSignal, 2, 0}};
  for (auto& t : types) {
    char* text = DlnaGetStr(req, t.name);
    if (text == nullptr) return Fail(event, 402, "Invalid Args");
    t.value = MapText(text, t.table, t.count);
    std::free(text);
    if (t.value < 0) return Fail(event, 703, "Invalid Channel");
  }
  DlnaDmsTunerQueryInfo info{media, types[0].value, types[1].value, types[2].value};
  int32_t available = 0, error = 0;
  if (auto fn = reinterpret_cast<DlnaDmsQueryTunerUsabilityFn>(g_stDlnaDmsIndHdl[DLNA_DMS_QUERY_TUNER_USABILITY])) {
    if (fn(0, &info, &available, &error) != 0) return Fail(event, 500, "Internal Server Error");
  }
  char a[16], b[16];
  std::snprintf(a, sizeof a, "%d", available);
  std::snprintf(b, sizeof b, "%d", error);
  if (DlnaAddParamToActionResponse(event, "TunerStatus", a) != 0 || DlnaAddParamToActionResponse(event, "ErrorCode", b) != 0)
    return 1;
  return 0;
}
