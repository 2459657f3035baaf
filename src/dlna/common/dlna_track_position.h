#pragma once

// What the renderer's slot 5 fills for the host, and what the controller
// fills from a renderer's GetPositionInfo answer: one record for both.

#include <cstdint>

#include "common/dlna_type.h"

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
