#pragma once

// The renderer's AVTransport: seek modes, play modes and the position record
// helpers. Handlers and eventing are declared in dlnadmr/dlna_dmr_private.h.

#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"

// Seek units as the controller numbers them too.
enum DlnaDmrSeekUnit {
  DLNA_DMR_SEEK_TRACK_NR = 0,
  DLNA_DMR_SEEK_ABS_TIME = 1,
  DLNA_DMR_SEEK_REL_TIME = 2,
  DLNA_DMR_SEEK_ABS_COUNT = 3,
  DLNA_DMR_SEEK_REL_COUNT = 4,
  DLNA_DMR_SEEK_CHANNEL_FREQ = 5,
  DLNA_DMR_SEEK_TAPE_INDEX = 6,
  DLNA_DMR_SEEK_REL_TAPE_INDEX = 7,
  DLNA_DMR_SEEK_FRAME = 8,
  DLNA_DMR_SEEK_REL_FRAME = 9,
};

// How a Target text is read: 0 text, 1 signed, 2 unsigned, 3 float.
enum DlnaSeekTargetType { DLNA_SEEK_TEXT = 0, DLNA_SEEK_INT = 1, DLNA_SEEK_UINT = 2, DLNA_SEEK_FLOAT = 3 };

struct DlnaDmrSeekMode {
  const char* pcName;
  int enUnit;
  int enDataType;
};
// Ended by a row with a NULL name.
extern const DlnaDmrSeekMode pstDMRSeekModes[];

// 0 for one of the seven play modes (whole text), else 1.
int DlnaValidatePlayMode(const char* mode);
// The row named exactly so, or NULL.
const DlnaDmrSeekMode* Dlna_Get_SeekMode(const char* unit);
// 0 when a value was read (type 0 keeps a heap copy of the text).
int DlnaConvSeekTarget(const char* text, int dataType, DlnaSeekTarget* target);
void DlnaFreeSeekTarget(DlnaSeekTarget* target, int dataType);
// Frees the five texts of a position record the host filled.
void DlnaDmrFreePositionInfo(DlnaTrackPosition* pos);
