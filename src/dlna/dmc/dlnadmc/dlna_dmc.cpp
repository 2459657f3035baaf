#include "dlna/dmc/dlnadmc/dlna_dmc.h"

#include <cstring>

#include "common/dlna_log.h"
#include "dlna/common/dlna_config.h"
#include "dlna/common/dlna_stack_config.h"
#include "upnp/api/upnpapi.h"

DlnaDmcHdl g_stDlnaDmcHdl = {};
std::mutex gSendActionMutex;
std::recursive_mutex gGetContentMutex;
uint32_t gstRUIAndDLNADeviceCount = 0;
void (*g_pfnDlnaDmcDiscoveryObserver)(int eventType, const void* event) = nullptr;

static_assert(sizeof(DlnaDmcCallbacks) == DLNA_DMC_CALLBACK_COUNT * sizeof(void*),
              "one pointer per slot, in slot order");

DlnaRetCode DlnaApiRegisterDmcCallback(int type, void* callback) {
  if (callback == nullptr) {
    DlnaLogError("Invalid pointer to Callback function");
    return DLNA_RET_FAILURE;
  }
  if (type < 0 || type >= DLNA_DMC_CALLBACK_COUNT) {
    DlnaLogError("Invalid Callback type");
    return DLNA_RET_FAILURE;
  }
  if (g_ulCurrentRunningModules != 0)
    DlnaLogInfo("DMC callbacks are being registered after stack is initialzed");
  void* slots[DLNA_DMC_CALLBACK_COUNT];
  std::memcpy(slots, &g_stDlnaDmcHdl.stCallbacks, sizeof(slots));
  slots[type] = callback;
  std::memcpy(&g_stDlnaDmcHdl.stCallbacks, slots, sizeof(slots));
  return DLNA_RET_SUCCESS;
}

int DlnaDmcInit() {
  int handle = 0;
  int rc = UpnpCommonInitCP(DLNA_MODULE_DMC, DlnaDmcDevCallbackHandler, nullptr, &handle);
  if (rc != 0) {
    DlnaLogError("Failed to Register Upnp Client,Error Code:%d", rc);
    return DLNA_RET_FAILURE;
  }
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  g_stDlnaDmcHdl.iCtrlPtHdl = handle;
  g_stDlnaDmcHdl.iInitFlag = 1;
  return DLNA_RET_SUCCESS;
}

void DlnaDmcDeInit() {
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    g_stDlnaDmcHdl.iInitFlag = 0;
    UpnpCommonDestroyCP(DLNA_MODULE_DMC, g_stDlnaDmcHdl.iCtrlPtHdl);
    std::memset(&g_stDlnaDmcHdl, 0, sizeof(g_stDlnaDmcHdl));
  }
  gstRUIAndDLNADeviceCount = 0;
}

int DlnaDmcDevCallbackHandler(int eventType, void* event, void* /*cookie*/) {
  // Admission of peers, events and browsing join with the full controller;
  // until then discovery results are only observed.
  if (g_pfnDlnaDmcDiscoveryObserver != nullptr) g_pfnDlnaDmcDiscoveryObserver(eventType, event);
  return 0;
}

int DlnaDmcIsRunning() {
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  return g_stDlnaDmcHdl.iInitFlag == 1;
}

int DlnaDmcClientHandle() {
  std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
  return g_stDlnaDmcHdl.iCtrlPtHdl;
}
