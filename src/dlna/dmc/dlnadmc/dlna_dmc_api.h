#pragma once

// The host's synchronous calls to a renderer: AVTransport (URI, play, pause,
// stop, seek, transport and position queries), RenderingControl (volume and
// mute) and ConnectionManager (protocol info). Each sends one action to the
// admitted peer with that device id and blocks until it answers; calls from
// several threads run one at a time. Never call them from a controller slot
// callback (see dlna_dmc.h). Text outputs are heap copies the caller frees.

#include <atomic>
#include <cstdint>

#include "common/dlna_type.h"
#include "dlna/common/dlna_track_position.h"

enum DlnaTransportState {
  DLNA_TRANSPORT_STOPPED = 0,
  DLNA_TRANSPORT_PLAYING = 1,
  DLNA_TRANSPORT_PAUSED_PLAYBACK = 2,
  DLNA_TRANSPORT_PAUSED_RECORDING = 3,
  DLNA_TRANSPORT_NO_MEDIA_PRESENT = 4,
  DLNA_TRANSPORT_TRANSITIONING = 5,
  DLNA_TRANSPORT_INVALID = -1,
};

enum DlnaTransportStatus {
  DLNA_TRANSPORT_STATUS_OK = 0,
  DLNA_TRANSPORT_STATUS_ERROR = 1,
  DLNA_TRANSPORT_STATUS_INVALID = -1,
};

enum DlnaSeekUnit {
  DLNA_SEEK_TRACK_NR = 0,
  DLNA_SEEK_ABS_TIME = 1,
  DLNA_SEEK_REL_TIME = 2,
  DLNA_SEEK_ABS_COUNT = 3,
  DLNA_SEEK_REL_COUNT = 4,
  DLNA_SEEK_CHANNEL_FREQ = 5,
  DLNA_SEEK_TAPE_INDEX = 6,
  DLNA_SEEK_FRAME = 8,
};

// How pvSeekTarget is read.
enum DlnaSeekDataType {
  DLNA_SEEK_DATA_STRING = 0,  // DlnaStringS, at most 99 bytes
  DLNA_SEEK_DATA_INT = 1,
  DLNA_SEEK_DATA_UINT = 2,
  DLNA_SEEK_DATA_FLOAT = 3,
};

// DlnaTrackPosition: the renderer's record, which the controller fills too.

int DlnaGetTransportState(const char* text);
int DlnaGetTransportStatus(const char* text);
// A heap copy of the unit's name, NULL for a unit without one.
char* DlnaDmcGetSeekUnitString(int unit);

int DlnaApiDmcGetTransportInfo(uint32_t ulDeviceId, uint32_t ulInstanceId, int* penTranState,
                               int* penTranStatus, DlnaStringS* pstPlaySpeed, void* reserved);
int DlnaApiDmcGetProtocolInfo(uint32_t ulDeviceId, uint32_t ulInstanceId, DlnaStringS* pstSource,
                              DlnaStringS* pstSink, void* reserved);
int DlnaApiDmcSetAVTransportURI(uint32_t ulDeviceId, uint32_t ulInstanceId,
                                const DlnaStringS* pstUri, const DlnaStringS* pstMetaData,
                                void* reserved);
int DlnaApiDmcSetNextAVTransportURI(uint32_t ulDeviceId, uint32_t ulInstanceId,
                                    const DlnaStringS* pstNextUri,
                                    const DlnaStringS* pstNextMetaData, void* reserved);
int DlnaApiDmcStop(uint32_t ulDeviceId, uint32_t ulInstanceId, void* reserved);
int DlnaApiDmcPause(uint32_t ulDeviceId, uint32_t ulInstanceId, void* reserved);
int DlnaApiDmcPlay(uint32_t ulDeviceId, uint32_t ulInstanceId, const DlnaStringS* pstPlaySpeed,
                   void* reserved);
int DlnaApiDmcSeek(uint32_t ulDeviceId, uint32_t ulInstanceId, int enSeekMode,
                   int enSeekDataType, const void* pvSeekTarget, void* reserved);
int DlnaApiDmcGetPositionInfo(uint32_t ulDeviceId, uint32_t ulInstanceId,
                              DlnaTrackPosition* pstTrackPosition, void* reserved);
// How GetPositionInfo turns a TrackURI that is one of our own pushed-file URLs
// back into the file reference the host pushed (a heap copy, or NULL for any
// other URI). The pushed files are the media server's, so the stack's entry,
// which sits above both, sets it when it starts the controller; while it is
// NULL the TrackURI is reported as the renderer sent it.
using DlnaDmcPushedFileOfUriFn = char* (*)(const char* uri);
extern std::atomic<DlnaDmcPushedFileOfUriFn> g_pfnDlnaDmcPushedFileOfUri;
int DlnaApiDmcSetVolume(uint32_t ulDeviceId, uint32_t ulInstanceId, int enChannel,
                        uint32_t ulDesiredVolume, void* reserved);
int DlnaApiDmcSetMute(uint32_t ulDeviceId, uint32_t ulInstanceId, int enChannel,
                      uint32_t ulDesiredMute, void* reserved);
int DlnaApiDmcGetVolume(uint32_t ulDeviceId, uint32_t ulInstanceId, int enChannel,
                        uint32_t* pulCurrentVolume, void* reserved);
int DlnaApiDmcGetMute(uint32_t ulDeviceId, uint32_t ulInstanceId, int enChannel,
                      uint32_t* pbCurrentMute, void* reserved);

// Frees the texts of a position record and empties them.
void DlnaDmcFreeTrackPosition(DlnaTrackPosition* position);
