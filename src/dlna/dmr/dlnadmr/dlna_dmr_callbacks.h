#pragma once

// The host's callback table at the end of the renderer's handle: slots 0 to 15
// are the renderer's indications, 16 to 22 the host's file access (open,
// close, read, seek, size, extension, title), used by the media server and the
// web server whether or not the renderer runs. Written by registration and
// read without a lock: the host registers before it starts the stack.

#include <cstdint>
#include <mutex>

#include "common/dlna_type.h"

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

// What slot 5 fills (and the controller fills from a GetPositionInfo answer).
struct DlnaTrackPosition {
  uint32_t ulTrack;
  DlnaStringS stTrackDuration;
  DlnaStringS stTrackMetaData;
  DlnaStringS stTrackURI;
  DlnaStringS stRelTime;
  DlnaStringS stAbsTime;
  int32_t iRelCount;
  int32_t iAbsCount;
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

using DlnaIosFileOpenFn = void* (*)(const char* path);
using DlnaIosFileCloseFn = void (*)(void* file);
using DlnaIosFileReadFn = int (*)(void* file, char* buf, uint32_t len);
using DlnaIosFileSeekFn = int64_t (*)(void* file, int64_t offset, int origin);
using DlnaIosFileSizeFn = int64_t (*)(const char* path);
// A malloc'd record whose text the host keeps; the stack frees only the record.
using DlnaIosFileTextFn = DlnaStringS* (*)(const char* path);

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
  DlnaIosFileOpenFn pFnDlnaIosFileOpen;
  DlnaIosFileCloseFn pFnDlnaIosFileClose;
  DlnaIosFileReadFn pFnDlnaIosFileRead;
  DlnaIosFileSeekFn pFnDlnaIosFileSeek;
  DlnaIosFileSizeFn pFnGetDlnaIosFileSize;
  DlnaIosFileTextFn pFnGetDlnaIosFileExtension;
  DlnaIosFileTextFn pFnGetDlnaIosFileTitle;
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

// 0, or 1 for a NULL callback or a type above 22.
DlnaRetCode DlnaApiRegisterDmrCallback(int type, void* callback);
// The stored slot, NULL when empty.
void* DlnaDmrGetCallback(int type);
// Zeroes the whole handle, slots included (the renderer's stop).
void DlnaDmrClearHandle();
