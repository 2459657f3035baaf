#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"

#include <cstring>

#include "common/dlna_log.h"

DlnaDmrHdl gstDlnaDmrHdl = {};
std::recursive_mutex gDmrDataMutex;

static_assert(sizeof(DlnaDmrCallbacks) == DLNA_DMR_CALLBACK_COUNT * sizeof(void*),
              "one pointer per slot, in slot order");

DlnaRetCode DlnaApiRegisterDmrCallback(int type, void* callback) {
  if (callback == nullptr) {
    DlnaLogError("NULL Callback function pointer is passed as parameter ");
    return DLNA_RET_FAILURE;
  }
  if (type < 0 || type >= DLNA_DMR_CALLBACK_COUNT) {
    DlnaLogError("Cannot Register for Invalid Callback type");
    return DLNA_RET_FAILURE;
  }
  void* slots[DLNA_DMR_CALLBACK_COUNT];
  std::memcpy(slots, &gstDlnaDmrHdl.stCallbacks, sizeof(slots));
  slots[type] = callback;
  std::memcpy(&gstDlnaDmrHdl.stCallbacks, slots, sizeof(slots));
  return DLNA_RET_SUCCESS;
}

void* DlnaDmrGetCallback(int type) {
  if (type < 0 || type >= DLNA_DMR_CALLBACK_COUNT) return nullptr;
  void* slots[DLNA_DMR_CALLBACK_COUNT];
  std::memcpy(slots, &gstDlnaDmrHdl.stCallbacks, sizeof(slots));
  return slots[type];
}

void DlnaDmrClearHandle() {
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  std::memset(&gstDlnaDmrHdl, 0, sizeof(gstDlnaDmrHdl));
}
