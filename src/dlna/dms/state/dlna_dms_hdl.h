#pragma once

// The media server's process-wide handle and the globals its database writes
// share with it. Everything in the handle is guarded by gMetaDataMutex, which
// also serialises every multi-statement content-database operation.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/dlna_type.h"

// One deleted object since the last event: the LastDel pair.
struct DlnaDmsDelId {
  int32_t objID;
  int32_t updateID;
};

struct DlnaDmsEntry;
struct DlnaDmsTransferIdNode;

// Transfers of ImportResource and ExportResource, in the order they were made.
struct DlnaDmsTransferIdList {
  uint32_t uiLastTransferId = 0;
  uint32_t uiActiveTransfersCount = 0;
  DlnaDmsTransferIdNode* pstHead = nullptr;
};

// At most this many ChangedClass entries wait for the next event.
constexpr uint32_t DLNA_MAX_OBJECT_TYPE = 20;

struct DlnaDmsHdl {
  uint32_t ulSystemUpdateId = 0;
  uint32_t ulDeviceHdl = 0;
  uint32_t ulDmsState = 0;
  uint32_t ulShareState = 0;
  // The last object id handed out; each insert advances it first.
  uint32_t ulObjIdCounter = 0;
  // LastDel pairs; its capacity in pairs is gLastChangeDelSize.
  std::vector<DlnaDmsDelId> pstDelIdList;
  uint32_t uiDelIdCnt = 0;
  // ChangedClass texts, at most DLNA_MAX_OBJECT_TYPE.
  std::vector<std::string> pstUpdateTypeList;
  uint32_t uiUpdateTypeCnt = 0;
  // ContentDirectory event flag.
  uint32_t bNeedNotify = 0;
  // The registered device's UDN; owned (malloc), freed at shut-down.
  char* pcUDN = nullptr;
  // ScheduledRecording StateUpdateID and its event flag.
  uint32_t ulRecordStateUpdateId = 0;
  uint32_t bRecordNeedNotify = 0;
  // Upload entries; the head is the upload folder's own entry.
  DlnaDmsEntry* pstEntryList = nullptr;
  DlnaDmsTransferIdList stTransferIDList;
};

// NULL whenever the media server is down.
extern DlnaDmsHdl* pgstDlnaDmsHdl;
extern std::recursive_mutex gMetaDataMutex;

// Capacity of the deleted-ids list in pairs: 256 at load, doubled when full.
extern uint32_t gLastChangeDelSize;

// Non-zero while a shared-file update runs (selects the item inserts'
// duplicate test and skips their box-id rows).
extern std::atomic<int> gbSharedDirInvk;
// Per thread, while an upload entry's item is added (beside gbSharedDirInvk,
// which keeps its box-id rows off): a new object is made even when an item of
// the same title is already in the folder; only the file name is exclusive.
extern thread_local int gbUploadEntryAdd;

// Host's connected-port text for the folder being added (256 bytes).
constexpr size_t DLNA_CONNECTED_PORT_LEN = 256;
// Per thread: the media server sets it on the thread that then runs the add.
extern thread_local char g_acConnectedPort[DLNA_CONNECTED_PORT_LEN];

// Subtitle files found beside a video being added.
struct DlnaSubTitleNode {
  DlnaStringS stLanguage;
  DlnaStringS stSubTitlePath;
  DlnaSubTitleNode* pstNext;
};
struct DlnaSubTitleList {
  DlnaSubTitleNode* pstHead;
  DlnaSubTitleNode* pstTail;
  uint32_t ulCount;
};

// Side files of the add that runs on this thread (NULL when none). Each is a
// thread-local object reached through a function of its own rather than an
// extern thread_local variable: stores through the compiler's access wrapper
// of those were reported as stores to a null pointer by the sanitizer build.
DlnaStringS*& DlnaDmsLyricPath();
DlnaSubTitleList*& DlnaDmsSubTitleInfoList();

// The engine's address and the media server's port, for the lyric and subtitle
// URLs the inserts store. Set by the stack core to the engine's
// UpnpGetServerIpAddress and UpnpGetServerPort when it starts the server.
extern const char* (*g_pfnDlnaDmsServerIpAddress)();
extern int (*g_pfnDlnaDmsServerPort)(uint32_t deviceHdl);

// Allocates the zeroed handle with its two event lists and installs it
// (pre-initialisation); 1 when one is installed already, 1001 without memory.
DlnaRetCode DlnaDmsStateCreate();
// Sets the counters a start restores (100 and 0 for a new database).
void DlnaDmsStateSetCounters(uint32_t objIdCounter, uint32_t systemUpdateId);
// Frees the handle; pgstDlnaDmsHdl becomes NULL.
void DlnaDmsStateDestroy();

// Notes a changed class for the next ContentDirectory event; the caller holds
// gMetaDataMutex. 1 for a NULL text or a full list; a listed class is kept once.
DlnaRetCode DlnaDmsUpdateSystemUpdateType(const char* pcObjectType);

// Appends a LastDel pair, doubling the list when it is full; the caller holds
// gMetaDataMutex. 1 when the list cannot grow (it is then emptied).
DlnaRetCode DlnaDmsAppendDelId(uint32_t objectId, uint32_t updateId);
