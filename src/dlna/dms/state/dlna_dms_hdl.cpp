/*
 * Keeps the media server's single state handle and the per-thread and shared globals its content
 * writes use. DlnaDmsStateCreate installs the handle, DlnaDmsStateSetCounters seeds it, and the
 * two append functions grow its event lists until DlnaDmsStateDestroy frees it. Each function that
 * touches the handle takes the recursive mutex itself, so it also works when the caller already
 * holds it. Each one returns early or fails while no handle is installed.
 */
#include "dlna/dms/state/dlna_dms_hdl.h"

#include <new>

#include "common/dlna_log.h"

DlnaDmsHdl* pgstDlnaDmsHdl = nullptr;
std::recursive_mutex gMetaDataMutex;
// Doubled by DlnaDmsAppendDelId and put back to 256 by DlnaDmsStateDestroy, so each new handle
// starts from the same capacity.
uint32_t gLastChangeDelSize = 256;
std::atomic<int> gbSharedDirInvk{0};
thread_local int gbUploadEntryAdd = 0;
thread_local char g_acConnectedPort[DLNA_CONNECTED_PORT_LEN] = {};

// Returns a reference to this thread's own slot, so callers both read and assign through the call;
// the slot starts NULL on each thread.
DlnaStringS*& DlnaDmsLyricPath() {
  static thread_local DlnaStringS* path = nullptr;
  return path;
}

DlnaSubTitleList*& DlnaDmsSubTitleInfoList() {
  static thread_local DlnaSubTitleList* list = nullptr;
  return list;
}

const char* (*g_pfnDlnaDmsServerIpAddress)() = nullptr;
int (*g_pfnDlnaDmsServerPort)(uint32_t deviceHdl) = nullptr;

DlnaRetCode DlnaDmsStateCreate() {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl != nullptr) {
    DlnaLogError("pgstDlnaDmsHdl != DLNA_NULL_PTRDMS handle ...");
    return DLNA_RET_FAILURE;
  }
  auto* hdl = new (std::nothrow) DlnaDmsHdl();
  if (hdl == nullptr) {
    DlnaLogError("Failed to alloc memory while creating DMS handle ...");
    return DLNA_RET_NO_MEMORY;
  }
  // Reservation may throw, and the handle is published only once both lists have room, so a
  // failure leaves pgstDlnaDmsHdl NULL.
  try {
    hdl->pstDelIdList.reserve(gLastChangeDelSize);
    hdl->pstUpdateTypeList.reserve(DLNA_MAX_OBJECT_TYPE);
  } catch (const std::bad_alloc&) {
    delete hdl;
    DlnaLogError("Failed to allocate memory for deleted id's ");
    return DLNA_RET_FAILURE;
  }
  pgstDlnaDmsHdl = hdl;
  return DLNA_RET_SUCCESS;
}

void DlnaDmsStateSetCounters(uint32_t objIdCounter, uint32_t systemUpdateId) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) return;
  pgstDlnaDmsHdl->ulObjIdCounter = objIdCounter;
  pgstDlnaDmsHdl->ulSystemUpdateId = systemUpdateId;
}

void DlnaDmsStateDestroy() {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  delete pgstDlnaDmsHdl;
  pgstDlnaDmsHdl = nullptr;
  gLastChangeDelSize = 256;
}

DlnaRetCode DlnaDmsUpdateSystemUpdateType(const char* pcObjectType) {
  if (pcObjectType == nullptr) {
    DlnaLogError("DlnaDmsUpdateSystemUpdateType failed pcObjectType = null ");
    return DLNA_RET_FAILURE;
  }
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) return DLNA_RET_FAILURE;
  auto& list = pgstDlnaDmsHdl->pstUpdateTypeList;
  for (const auto& listed : list) {
    // The std::string comparison is by content, so one class text is kept once whatever buffer it
    // comes from; this test precedes the size test, so an already listed class succeeds even on a
    // full list.
    if (listed == pcObjectType) return DLNA_RET_SUCCESS;
  }
  if (pgstDlnaDmsHdl->uiUpdateTypeCnt >= DLNA_MAX_OBJECT_TYPE) {
    DlnaLogError("pgstDlnaDmsHdl->pstUpdateTypeList over DLNA_MAX_OBJECT_TYPE ");
    return DLNA_RET_FAILURE;
  }
  try {
    list.emplace_back(pcObjectType);
  } catch (const std::bad_alloc&) {
    DlnaLogError("Alloc mem failed");
    return DLNA_RET_FAILURE;
  }
  pgstDlnaDmsHdl->uiUpdateTypeCnt = static_cast<uint32_t>(list.size());
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmsAppendDelId(uint32_t objectId, uint32_t updateId) {
  std::lock_guard<std::recursive_mutex> lock(gMetaDataMutex);
  if (pgstDlnaDmsHdl == nullptr) return DLNA_RET_FAILURE;
  auto& list = pgstDlnaDmsHdl->pstDelIdList;
  try {
    // Example: with 256 pairs held and capacity 256, the next append reserves 512 and only then
    // raises gLastChangeDelSize to 512; if the reservation throws, the capacity stays 256.
    if (pgstDlnaDmsHdl->uiDelIdCnt >= gLastChangeDelSize) {
      list.reserve(static_cast<size_t>(gLastChangeDelSize) * 2);
      gLastChangeDelSize *= 2;
    }
    list.push_back({static_cast<int32_t>(objectId), static_cast<int32_t>(updateId)});
  } catch (const std::bad_alloc&) {
    // Keep the count in step with what the list holds.
    DlnaLogError("Failed to ReAllocate memory");
    list.clear();
    pgstDlnaDmsHdl->uiDelIdCnt = 0;
    return DLNA_RET_FAILURE;
  }
  pgstDlnaDmsHdl->uiDelIdCnt = static_cast<uint32_t>(list.size());
  return DLNA_RET_SUCCESS;
}
