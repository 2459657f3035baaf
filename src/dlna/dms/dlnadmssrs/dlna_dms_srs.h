#pragma once

// The ScheduledRecording service: every action turns its request into a record
// for the host (media-server slots 9, 10, 11, 19-22) and the host's answer into
// output arguments; Create and Browse answer srs documents.

#include <cstdint>

#include "common/dlna_type.h"
#include "dlna/common/dlna_action.h"

enum DlnaDmsScheduleRecordType { DLNA_SCHEDULE_MANUAL = 0, DLNA_SCHEDULE_CDSEPG = 1, DLNA_SCHEDULE_PVR = 2 };

struct DlnaDmsManualScheduleInfo {
  DlnaStringS stTitle;
  int32_t iSignalType;  // 0 DIGITAL, 1 ANALOG
  int32_t iChannelId;
  DlnaStringS stStartDateTime;
  DlnaStringS stDuration;
};
struct DlnaDmsEpgScheduleInfo {
  DlnaStringS stTitle;
  int32_t iScheduledCDSObjectID;
};
struct DlnaDmsPvrScheduleInfo {
  DlnaStringS stDescriptor;  // points into the request; lives for the call
};

// The host's answer to slot 9; its texts are malloc'd by the host and freed here.
struct DlnaDmsScheduleResponseInfo {
  DlnaStringS stPriority;
  DlnaStringS stDestination1, stMediaType1;
  int32_t iPreference1;
  DlnaStringS stDestination2, stMediaType2;
  int32_t iPreference2;
  int32_t iScheduleState;  // 0 OPERATIONAL, 1 COMPLETED, 2 ERROR
  int32_t iAbnormalTasksExist;
  int32_t iCurrentRecordTaskCount;
  DlnaStringS stItemId;
};

// One schedule of the host's answer to slot 11 (array and texts malloc'd by the host).
struct DlnaDmsScheduleRecordItemInfo {
  DlnaStringS stTitle;
  int32_t iType;        // 0 manual, 1 EPG
  int32_t iSignalType;  // 0 DIGITAL, 1 ANALOG
  int32_t iChannelId;
  int32_t iScheduledCDSObjectID;
  DlnaStringS stStartDateTime;
  DlnaStringS stDuration;
  DlnaStringS stPriority;
  DlnaStringS stDestination1, stMediaType1;
  int32_t iPreference1;
  DlnaStringS stDestination2, stMediaType2;
  int32_t iPreference2;
  int32_t iScheduleState;
  int32_t iAbnormalTasksExist;
  int32_t iCurrentRecordTaskCount;
  DlnaStringS stItemId;
};

struct DlnaDmsDeleteScheduleInfo {
  int32_t* piRecordStates;
  uint32_t ulStateCount;
  char** ppcRecordTypes;
  uint32_t ulTypeCount;
};

struct DlnaDmsRecordScheduleCaps {
  uint32_t ulAllowConcurrent;
  float fDiskQuota;
};

struct DlnaDmsDiskSpaceInfo {
  uint32_t ulDiskSpaceType;
  float fTotalSpace;
  float fAvailableSpace;
};

// Slot signatures.
using DlnaDmsCreateRecordScheduleFn = int (*)(int type, void* request, DlnaDmsScheduleResponseInfo* response, int reserved);
using DlnaDmsDeleteRecordScheduleFn = int (*)(int deleteType, void* what, int reserved);
using DlnaDmsBrowseRecordScheduleFn = int (*)(const char* filter, uint32_t start, uint32_t count, const char* sort,
                                              DlnaDmsScheduleRecordItemInfo** items, uint32_t* itemCount,
                                              uint32_t* totalMatches, int reserved);
using DlnaDmsGetRecordScheduleCapsFn = int (*)(int32_t* allowPvr, DlnaDmsRecordScheduleCaps* caps, int reserved);
using DlnaDmsGetDiskSpaceFn = int (*)(DlnaDmsDiskSpaceInfo* info, int reserved);
using DlnaDmsRecordScheduleIdFn = int (*)(const char* recordScheduleId, int reserved);

int DlnaDmsCreateRecordSchedule(DlnaActionEvent* event);
int DlnaDmsDeleteRecordSchedule(DlnaActionEvent* event);
int DlnaDmsBrowseRecordSchedule(DlnaActionEvent* event);
int DlnaDmsGetRecordScheduleCapabilities(DlnaActionEvent* event);
int DlnaDmsGetDiskSpace(DlnaActionEvent* event);
int DlnaDmsDisableRecordSchedule(DlnaActionEvent* event);
int DlnaDmsEnableRecordSchedule(DlnaActionEvent* event);
