/*
 * Stores and reads the host's 23 callback slots. Slots 0 to 15 live inside the renderer's handle
 * and slots 16 to 22 in gstDlnaHostFiles; Slot maps a type to the bytes of its pointer.
 * Registration and lookup copy the pointer with memcpy, and the static_asserts pin the layout this
 * offset arithmetic relies on.
 */
#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"

#include <cstring>

#include "common/dlna_log.h"

DlnaDmrHdl gstDlnaDmrHdl = {};
std::recursive_mutex gDmrDataMutex;

static_assert(sizeof(DlnaDmrCallbacks) == kDlnaHostFileFirstSlot * sizeof(void*),
              "one pointer per slot, in slot order, up to the host's file slots");
static_assert(kDlnaHostFileFirstSlot + kDlnaHostFileSlotCount == DLNA_DMR_CALLBACK_COUNT);

namespace {
// The slot's bytes: in the handle below 16, among the host's file slots from
// 16 on.
unsigned char* Slot(int type) {
  if (type < kDlnaHostFileFirstSlot)
    return reinterpret_cast<unsigned char*>(&gstDlnaDmrHdl.stCallbacks) + type * sizeof(void*);
  // Type 18 gives offset (18 - 16) * sizeof(void*), the third pointer of gstDlnaHostFiles.
  return reinterpret_cast<unsigned char*>(&gstDlnaHostFiles) + (type - kDlnaHostFileFirstSlot) * sizeof(void*);
}
}  // namespace

DlnaRetCode DlnaApiRegisterDmrCallback(int type, void* callback) {
  if (callback == nullptr) {
    DlnaLogError("NULL Callback function pointer is passed as parameter ");
    return DLNA_RET_FAILURE;
  }
  if (type < 0 || type >= DLNA_DMR_CALLBACK_COUNT) {
    DlnaLogError("Cannot Register for Invalid Callback type");
    return DLNA_RET_FAILURE;
  }
  std::memcpy(Slot(type), &callback, sizeof callback);
  return DLNA_RET_SUCCESS;
}

void* DlnaDmrGetCallback(int type) {
  // An out-of-range type gives NULL, the same as an empty slot.
  if (type < 0 || type >= DLNA_DMR_CALLBACK_COUNT) return nullptr;
  void* callback = nullptr;
  std::memcpy(&callback, Slot(type), sizeof callback);
  return callback;
}

// Zeroes the handle's text pointers without freeing them, so those texts must already be released.
void DlnaDmrClearHandle() {
  std::lock_guard<std::recursive_mutex> lock(gDmrDataMutex);
  std::memset(&gstDlnaDmrHdl, 0, sizeof(gstDlnaDmrHdl));
  gstDlnaHostFiles = DlnaHostFileSlots{};
}
