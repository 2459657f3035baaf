#pragma once

// The controller's process-wide handle: init flag, control-point handle, the
// nine host indication slots and the admitted peers. Zeroed by DlnaDmcDeInit,
// slots included, so the host registers again before every start.
//
// Threads: the host calls the synchronous actions from its own threads; each
// holds gSendActionMutex for the whole exchange, so they run one at a time.
// Discovery, events, heartbeats and browse completions run on engine threads
// under gGetContentMutex, and the host's slots 0 to 8 are called from there,
// with that lock held. A slot callback must therefore return quickly and hand
// any work to the host's own queue: a synchronous controller call made inside
// it would wait for gSendActionMutex while a host thread holding that lock
// waits for gGetContentMutex, and both would stop for good.

#include <cstdint>
#include <mutex>

#include "upnp/ixml/ixml.h"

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
#include "dlna/dmc/dlnactrlpoint/dlna_browse_result.h"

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

// One blocking SOAP exchange with an admitted peer: 0 when it answered with an
// action response (*responseType then names it), else the failure code.
// *result, when asked for, receives the reply (ixmlDocument_free).
int DlnaDmcSendAction(uint32_t deviceId, const char* action, const char* serviceType,
                      const char* const* names, const char* const* values, int count,
                      int* responseType, IXML_Document** result);
// The same exchange outside gSendActionMutex, for the media cache's Searches:
// they run on the cache's own pool and must neither queue behind the host's
// play, seek and polls nor hold those up for a slow server.
int DlnaDmcSendActionUnqueued(uint32_t deviceId, const char* action, const char* serviceType,
                              const char* const* names, const char* const* values, int count,
                              int* responseType, IXML_Document** result);

// Timings in milliseconds. The defaults are the controller's; tests shorten them.
extern int gDlnaDmcHeartBeatMs;      // liveness probe period, 5000
extern int gDlnaDmcProbeWaitMs;      // longest wait for the probe's connect, 3000
extern int gDlnaDmcBrowsePauseMs;    // pause after a burst of Browses, 3000
extern uint32_t gDlnaDmcMaxWalkBrowses;  // Browses one walk may send before it ends

// Discovery, admission and heartbeat.
struct SsdpDiscovery;
struct DlnaPeerFilter;
int DlnaDmcProcAdvrOrSearchResponse(SsdpDiscovery* record);
int DlnaDmcProcessPeerDevice(const char* udn, DlnaPeerDev* dev, DlnaPeerFilter* filter,
                             DlnaDmpDeviceUploadS* record);
int DlnaDmcISValidDeviceType(DlnaPeerDev* dev);
int DlnaDmcHeartBeatTimeout2(int deviceId);
int DlnaDmcUpdateNotifyTimer(SsdpDiscovery* record, DlnaPeerDev* dev);
int DlnaDmcDeviceAliveTimeout(void* arg);
int DlnaDmcProcessByeBye(SsdpDiscovery* record);
// 0 when a TCP connection to host:port of the URL opens within the wait.
int DlnaDmcProbeConnect(const char* url);

// Events.
struct GenaEvent;
void DlnaDmcProcessEvent(GenaEvent* event);
int DlnaDmcProcessLastChange(IXML_Document* changed, uint32_t deviceId);
// Mute and volume (-1 when absent) with the channel of each one's element.
int DlnaDmcProcessLastChangeResult(IXML_Document* lastChange, int* mute, int* instanceId,
                                   int* volume, int* volumeChannel, int* muteChannel);

// Automatic browse.
struct SoapActionComplete;
int DlnaDmcStartBrowseProc(DlnaPeerDev* dev);
int DlnaDmcMakeAndSendBrowse(DlnaPeerDev* dev, const char* objectId, const char* browseFlag,
                             const char* filter, const char* startingIndex,
                             const char* requestedCount, const char* sortCriteria);
void DlnaDmcProcessActionResponse(SoapActionComplete* record, DlnaPeerDev* dev);
int DlnaDmcProcessBrowseResponse(IXML_Document* reply, DlnaPeerDev* dev);
int DlnaDmcManageBrowseCycle(DlnaPeerDev* dev);
void DlnaDmcBrowseNextContainer(DlnaPeerDev* dev);
int DlnaDmcBrowseCycleTimeout(int deviceId);
int DlnaDmcCdsReBrowse(DlnaPeerDev* dev);
// Removes the device (slot 1) and forgets its UDN, under gGetContentMutex.
void DlnaDmcDropDevice(DlnaPeerDev* dev);

// Timer arguments carry the controller's start generation beside the device
// id, so a job left over from an earlier start never acts on a new device
// that happens to get the same id.
void* DlnaDmcTimerArg(uint32_t deviceId);
// The device id of a timer argument, or 0 when it belongs to an earlier start.
uint32_t DlnaDmcTimerDevice(void* arg);
