#pragma once

// The controller's process-wide handle: init flag, control-point handle, the
// nine host indication slots and the admitted peers. Zeroed by DlnaDmcDeInit,
// slots included, so the host registers again before every start.

#include <cstdint>
#include <mutex>

#include "common/dlna_type.h"

// Record handed to the device-up slot; pointers valid only during the call.
struct DlnaDmpDeviceUploadS {
  DlnaStringS* pstBaseURL;
  DlnaStringS* pstUDN;
  DlnaStringS* pstManufacturer;
  int iOwner;    // 1 phone, 2 box, 3 pad, 4 pc, 5 other of the maker, -1 maker without type, 0 other maker
  int iVersion;  // 0 same, 1 older, -1 newer
};

// What a browse-result indication carries besides the text.
struct DlnaBrowseIndFlags;

enum DlnaDmcCallbackType {
  DLNA_DMC_DEVICE_UP = 0,
  DLNA_DMC_DEVICE_DOWN = 1,
  DLNA_DMC_BROWSE_RESULT = 2,
  DLNA_DMC_SYNC_MUTE = 3,
  DLNA_DMC_SYNC_VOLUME = 4,
  DLNA_DMC_TRANSFER_IDS = 5,
  DLNA_DMC_PEER_EVENT = 6,
  DLNA_DMC_ZORVAN_ID = 7,
  DLNA_DMC_UPDATE_RECORD_SCHEDULE = 8,
  DLNA_DMC_CALLBACK_COUNT = 9,
};

using DlnaDmcDeviceUpFn = int (*)(int devType, uint32_t deviceId, const char* name,
                                  uint32_t nameLen, DlnaDmpDeviceUploadS* info);
using DlnaDmcDeviceDownFn = int (*)(uint32_t deviceId, void* r);
using DlnaDmcBrowseResultFn = int (*)(uint32_t deviceId, const char* didl, uint32_t len,
                                      DlnaBrowseIndFlags* flags);
using DlnaDmcSyncLevelFn = int (*)(uint32_t deviceId, uint32_t instanceId, int channel,
                                   int value, void* r);
using DlnaDmcTextFn = int (*)(uint32_t deviceId, const char* text, uint32_t len, void* r);
using DlnaDmcZorvanIdFn = int (*)(uint32_t deviceId, const char* id, void* r);
using DlnaDmcRecordScheduleFn = int (*)(uint32_t deviceId, uint32_t stateUpdateId, void* r);

struct DlnaDmcCallbacks {
  DlnaDmcDeviceUpFn pFnDlnaDmpDeviceUpInd;
  DlnaDmcDeviceDownFn pFnDlnaDmpDeviceDownInd;
  DlnaDmcBrowseResultFn pFnDlnaDmcBrowseResultInd;
  DlnaDmcSyncLevelFn pFnDlnaDmcSyncMute;
  DlnaDmcSyncLevelFn pFnDlnaDmcSyncVolume;
  DlnaDmcTextFn pfnTransferIDsInd;
  DlnaDmcTextFn pFnDlnaDmcPeerEventInd;
  DlnaDmcZorvanIdFn pfnZorvanIdInd;
  DlnaDmcRecordScheduleFn pFnDlnaDmcUpdateRecordScheduleInd;
};

struct DlnaPeerDevList;

struct DlnaDmcHdl {
  int iInitFlag;
  int iCtrlPtHdl;
  DlnaDmcCallbacks stCallbacks;
  DlnaPeerDevList* pstPeerList;
};
extern DlnaDmcHdl g_stDlnaDmcHdl;

// Serialises all synchronous controller actions (plain).
extern std::mutex gSendActionMutex;
// The controller's state: init flag, peers, seen devices (recursive).
extern std::recursive_mutex gGetContentMutex;
// Peer ids count from 1 again after every start.
extern uint32_t gstRUIAndDLNADeviceCount;

DlnaRetCode DlnaApiRegisterDmcCallback(int type, void* callback);
int DlnaDmcInit();
void DlnaDmcDeInit();
// The controller's engine callback (discovery, events, completions).
int DlnaDmcDevCallbackHandler(int eventType, void* event, void* cookie);
// 1 while the controller runs.
int DlnaDmcIsRunning();
int DlnaDmcClientHandle();

// Hook the lifecycle test uses to see the controller's discovery traffic.
extern void (*g_pfnDlnaDmcDiscoveryObserver)(int eventType, const void* event);
