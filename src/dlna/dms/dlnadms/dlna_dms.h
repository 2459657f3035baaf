#pragma once

// The media server's start-up and shut-down, its 26 host callback slots, the
// engine callback and the dispatch of SOAP actions to their handlers.

#include <cstdint>

#include "common/dlna_type.h"
#include "dlna/common/dlna_action.h"

struct SoapActionRequest;
struct GenaSubscriptionRequest;

enum DlnaDmsCallbackType {
  DLNA_DMS_FILTER_SHARE_FILE = 0,
  DLNA_DMS_ADD_CONTAINER = 1,
  DLNA_DMS_DELETE_CONTAINER = 2,
  DLNA_DMS_UPDATE_CONTAINER = 3,
  DLNA_DMS_UPDATE_ITEM = 4,
  DLNA_DMS_OPEN_STREAM = 5,
  DLNA_DMS_READ_STREAM = 6,
  DLNA_DMS_SEEK_STREAM = 7,
  DLNA_DMS_CLOSE_STREAM = 8,
  DLNA_DMS_CREATE_RECORD_SCHEDULE = 9,
  DLNA_DMS_DELETE_RECORD_SCHEDULE = 10,
  DLNA_DMS_BROWSE_SCHEDULE_RECORD_IND = 11,
  DLNA_DMS_GET_DIR_CONNECTED_PORT = 12,
  DLNA_DMS_QUERY_TUNER_USABILITY = 17,
  DLNA_DMS_FILTER_SHARE_DIR = 18,
  DLNA_DMS_GET_RECORD_SCHEDULE_CAPABILITIES = 19,
  DLNA_DMS_GET_DISK_SPACE = 20,
  DLNA_DMS_DISABLE_RECORD_SCHEDULE = 21,
  DLNA_DMS_ENABLE_RECORD_SCHEDULE = 22,
  DLNA_DMS_PHOTO_COMPRESS = 23,
  DLNA_DMS_SET_WEBSERVER_OPEN_PHOTO_IND = 24,
  DLNA_DMS_NOTIFY_COMPRESSED_PHOTO_CLOSE = 25,
  DLNA_DMS_CALLBACK_COUNT = 26,
};

// Slots 23 and 24: (photo path, zeroed 1024-byte buffer for the copy's path).
using DlnaDmsPhotoCompressFn = int (*)(const char* path, char* compressedPath);
// Slot 25: (path of the served copy).
using DlnaDmsCompressedCloseFn = int (*)(const char* path);

// Slot 17: the record handed to the host for the tuner query.
struct DlnaDmsTunerQueryInfo {
  int32_t iMediaId;
  int32_t iMediaUriType;
  int32_t iStreamType;
  int32_t iSignalType;
};
using DlnaDmsQueryTunerUsabilityFn = int (*)(int instanceId, DlnaDmsTunerQueryInfo* info, int32_t* isAvailable,
                                             int32_t* errorCode);

// The slots by number; the callers cast to the slot's own signature.
extern void* g_stDlnaDmsIndHdl[DLNA_DMS_CALLBACK_COUNT];

// The full path of the upload folder, kept for the server's life.
extern char* g_DLNADefaultDownloadContainerName;

DlnaRetCode DlnaApiRegisterDmsCallback(int type, void* callback);
DlnaRetCode DlnaDmsPreInit();
DlnaRetCode DlnaDmsInit();
DlnaRetCode DLNADMSInitialiseDefaultTreeStructure();
void DlnaDmsInitDeviceHdl();
void DlnaDmsDeInit();
void DlnaDmsFreeAllShareDir();

// 1 while a handle exists and its running flag is set.
int DlnaDmsIsRunning();
int DlnaDmsHandleExists();
// The registered device's engine handle (0 when none).
int DlnaDmsDeviceHandle();

int DlnaDmsDevCallbackEventHandler(int eventType, void* event, void* cookie);
void DlnaDmsHandleActionRequest(SoapActionRequest* request);

// The engine's POST hooks.
int DlnaDmsProcStartUploadMsg(const char* requestPath, char** targetPath, int* objectId,
                              int* updateId);
int DlnaDmsProcFinishUploadMsg(int objectId, int updateId, int success);

// Sharing on (1) or off (0); every call counts as a content change.
DlnaRetCode DlnaApiDmsEnableShare(int enable);

// ConnectionManager.
int DlnaDmsCmsGetProtocolInfo(DlnaActionEvent* event);
int DlnaDmsCmsGetCurrentConnectionIds(DlnaActionEvent* event);
int DlnaDmsCmsGetCurrentConnectionInfo(DlnaActionEvent* event);

// Eventing.
int DlnaDmsHandleSubscribeRequest(GenaSubscriptionRequest* request);
// Timer jobs; the argument is the start they belong to.
void* DlnaDmsSendEventNotification(void* generation);
void* DlnaDmsSendRecordEventNotification(void* generation);
// Schedules both jobs one period from now for the current start.
void DlnaDmsScheduleEventJobs();
// The event period, 500 ms; tests may shorten it.
extern int gDlnaDmsEventPeriodMs;
struct DlnaStrBuff;
int DlnaDmsFillDelIdsInfo(DlnaStrBuff* buff, uint32_t count);
int DlnaDmsFillUpdateTypeInfo(DlnaStrBuff* buff, uint32_t count);

// The description template the media server registers (UDN, friendlyName and
// productType are patched in).
extern const char g_DlnaDmsDescriptionTemplate[];
