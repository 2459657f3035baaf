#pragma once

// The host's callback table: slots 0 to 15, the renderer's indications, at the
// end of the renderer's handle; 16 to 22, the host's file access (open, close,
// read, seek, size, extension, title), in the stack's common part
// (dlna/common/dlna_host_files.h), since the media server and the web server
// use them whether or not the renderer runs. One registration call fills
// both. Written by registration and read without a lock: the host registers
// before it starts the stack.

#include <cstdint>
#include <mutex>

#include "common/dlna_type.h"
#include "dlna/common/dlna_host_files.h"
#include "dlna/common/dlna_track_position.h"

enum DlnaDmrCallbackType {
  DLNA_DMR_SET_MEDIA_URI = 0,
  DLNA_DMR_PLAY = 1,
  DLNA_DMR_PAUSE = 2,
  DLNA_DMR_STOP = 3,
  DLNA_DMR_SEEK = 4,
  DLNA_DMR_GET_POSITION_INFO = 5,
  DLNA_DMR_SET_VOLUME = 6,
  DLNA_DMR_SET_MUTE = 7,
  DLNA_DMR_SET_NEXT_MEDIA_URI = 8,
  DLNA_DMR_NEXT = 9,
  DLNA_DMR_PREVIOUS = 10,
  DLNA_DMR_SET_PLAY_MODE = 11,
  DLNA_DMR_SET_PAN = 12,
  DLNA_DMR_SET_ROTATION = 13,
  DLNA_DMR_SET_IMAGE_SCALE = 14,
  DLNA_DMR_SET_REMOTE_KEY = 15,
  DLNA_DMR_FILE_OPEN = 16,
  DLNA_DMR_FILE_CLOSE = 17,
  DLNA_DMR_FILE_READ = 18,
  DLNA_DMR_FILE_SEEK = 19,
  DLNA_DMR_FILE_SIZE = 20,
  DLNA_DMR_FILE_EXTENSION = 21,
  DLNA_DMR_FILE_TITLE = 22,
  DLNA_DMR_CALLBACK_COUNT = 23,
};

// What slot 4 receives: a heap text (type 0) or a number in the value field.
struct DlnaSeekTarget {
  union {
    char* pcText;
    int32_t iValue;
    uint32_t uiValue;
    float fValue;
  } value;
  uint32_t ulLen;
};

using DlnaDmrSetMediaUriFn = int (*)(int instanceId, DlnaStringS uri, void* r1,
                                     DlnaStringS metadata, void* r2);
using DlnaDmrPlayFn = int (*)(int instanceId, DlnaStringS speed, void* r);
using DlnaDmrSimpleFn = int (*)(int instanceId, void* r);
using DlnaDmrSeekFn = int (*)(int instanceId, int unit, int dataType, DlnaSeekTarget* target,
                              void* r);
using DlnaDmrGetPositionInfoFn = int (*)(int instanceId, DlnaTrackPosition* pos, void* r);
using DlnaDmrSetLevelFn = int (*)(int instanceId, int channel, int value, void* r);
using DlnaDmrSetNextMediaUriFn = int (*)(int instanceId, DlnaStringS* uri, void* r1,
                                         DlnaStringS* metadata, void* r2);
using DlnaDmrSetPlayModeFn = int (*)(int instanceId, DlnaStringS* mode, void* r);
using DlnaDmrSetPanFn = int (*)(int instanceId, float h, float v, void* r);
using DlnaDmrSetIntFn = int (*)(int instanceId, int32_t value, void* r);
using DlnaDmrRemoteKeyFn = int (*)(int instanceId, const char* key, void* r);

struct DlnaDmrCallbacks {
  DlnaDmrSetMediaUriFn pFnDlnaDmrSetMediaUri;
  DlnaDmrPlayFn pFnDlnaDmrPlayInd;
  DlnaDmrSimpleFn pFnDlnaDmrPauseInd;
  DlnaDmrSimpleFn pFnDlnaDmrStopInd;
  DlnaDmrSeekFn pFnDlnaDmrSeekInd;
  DlnaDmrGetPositionInfoFn pFnDlnaDmrGetPositionInfo;
  DlnaDmrSetLevelFn pFnDlnaDmrSetVolume;
  DlnaDmrSetLevelFn pFnDlnaDmrSetMute;
  DlnaDmrSetNextMediaUriFn pFnDmrSetNextMediaUri;
  DlnaDmrSimpleFn pFnDmrNextInd;
  DlnaDmrSimpleFn pFnDmrPreviousInd;
  DlnaDmrSetPlayModeFn pFnDmrSetPlayModeInd;
  DlnaDmrSetPanFn pFnDmrSetPanInd;
  DlnaDmrSetIntFn pFnDmrSetRotationInd;
  DlnaDmrSetIntFn pFnDmrSetImageScaleInd;
  DlnaDmrRemoteKeyFn pFnDmrSetRemoteKeyInd;
  // Slots 16 to 22 are gstDlnaHostFiles.
};

// Transport states; they index the name table pszDMRStatus.
enum DlnaDmrTransportState {
  DLNA_DMR_STOPPED = 0,
  DLNA_DMR_PLAYING = 1,
  DLNA_DMR_PAUSED_PLAYBACK = 2,
  DLNA_DMR_RECORDING = 3,
  DLNA_DMR_PAUSED_RECORDING = 4,
  DLNA_DMR_NO_MEDIA_PRESENT = 5,
};

// The renderer's handle. Everything from pcUDN to bImmediateEventing is
// guarded by gDmrDataMutex (dlna_dmr.h); texts are heap copies it owns, except
// pcTransportStatus, which points to a constant.
struct DlnaDmrHdl {
  int bIsInit;  // 1 while the device is registered and the state valid
  int iDevHdl;
  char* pcUDN;
  char* pcZorvanId;
  int enTransportState;
  char* pcCurrentURI;
  char* pcCurrentURIMetaData;
  char* pcNextURI;
  char* pcNextURIMetaData;
  const char* pcTransportStatus;
  char* pcPlayMode;
  char* pcTransportPlaySpeed;
  int bCurrentMute;
  uint32_t ulCurrentVolume;
  int enPresetName;  // 1 FactoryDefaults, 2 InstallationDefaults, 0 none yet
  int iAvtTimerId;   // -1 until the first AVTransport subscription
  int iRcsTimerId;
  uint32_t ulAvtChangeFlags;
  uint32_t ulRcsChangeFlags;
  int bImmediateEventing;
  DlnaDmrCallbacks stCallbacks;
};
extern DlnaDmrHdl gstDlnaDmrHdl;
// Recursive: the AVTransport actions send an immediate event while holding it
// and the event builder takes it again.
extern std::recursive_mutex gDmrDataMutex;

// 0, or 1 for a NULL callback or a type above 22. Slots 16 to 22 go to
// gstDlnaHostFiles.
DlnaRetCode DlnaApiRegisterDmrCallback(int type, void* callback);
// The stored slot, NULL when empty.
void* DlnaDmrGetCallback(int type);
// Zeroes the whole handle and the host's file slots: all 23 slots (the
// renderer's stop).
void DlnaDmrClearHandle();
