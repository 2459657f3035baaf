#pragma once

// Set-top-box content: the input rows of the insert rules 210 to 215 (channel
// groups, channels, EPG containers and programmes, downloads, recordings), the
// item URLs they store and the counted-string helper they use.

#include <cstddef>
#include <cstdint>

#include "common/dlna_type.h"
#include "dlna/db/dlnadbwrapper/dlna_db.h"
#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"

enum : int32_t {
  DLNA_DB_RULE_CHANNEL_GROUP = 210,
  DLNA_DB_RULE_CHANNEL_ITEM = 211,
  DLNA_DB_RULE_EPG_CONTAINER = 212,
  DLNA_DB_RULE_EPG_ITEM = 213,
  DLNA_DB_RULE_DOWNLOAD_ITEM = 214,
  DLNA_DB_RULE_PVR_ITEM = 215,
};

struct DlnaDBChannelGroupInfo {
  int32_t iChannelGroupId;
  DlnaStringS stChannelGroupName;
};
struct DlnaDBChannelGroupRow {
  uint32_t ulObjectId;  // out (also the existing group's, with 2001)
  uint32_t ulUpdateId;  // out
  char* pucTitle;
  DlnaDBChannelGroupInfo* pstChannelGroupInfo;
};

struct DlnaDBVideoChannelMediaInfo {
  int32_t Id;
  int32_t iChannelNr;
  DlnaStringS stChannelName;
  int32_t iChannelGroupId;
  DlnaStringS stChannelIcon;
  int32_t iChannelIdType;  // 0 digital, 1 analog
  int32_t iResContentSource;
  int32_t iResProgramRating;
  DlnaStringS stResIPTVContentId;
  DlnaStringS stResIPTVUserId;
  int32_t iRecordable;
  DlnaStringS stPrice;
  DlnaStringS stPriceCurrency;
};
struct DlnaDBChannelInfo {
  uint32_t ulObjectId;  // out
  char* pucTitle;
  char* pucMimeType;  // protocolInfo
  DlnaDBVideoChannelMediaInfo* pstVideoChannelMediaInfo;
};

struct DlnaDBEpgContainerInfo {
  int32_t iChannelNr;
  char* pucChannelName;
  int32_t iChannelId;
  char* pucChannelIdType;
};
// The folder row's layout with the EPG container's record as its sixth word.
struct DlnaDBEpgContainerRow {
  char* pucTitle;
  uint32_t ulObjectId;  // out
  uint32_t ulUpdateId;  // out
  uint32_t ulReserved1;
  uint32_t ulReserved2;
  DlnaDBEpgContainerInfo* pstEpgContainerInfo;
};

struct DlnaDBEpgItemInfo {
  int32_t Id;
  int32_t iChannelNr;
  DlnaStringS stChannelName, stProgramTitle, stProgramId, stScheduledStartTime, stScheduledEndTime;
  int32_t iResPlayState;
  int32_t iChannelIdType;
  DlnaStringS stThumbnailsUri, stDescription, stEpgProviderName, stResIPTVContentId, stResIPTVUserId;
  int32_t iResContentSource;
  int32_t iResProgramRating;
  int32_t iRecordable;
  DlnaStringS stGenre, stArtist, stActor, stDirector, stPublisher, stLanguage, stPrice, stPriceCurrency;
};
struct DlnaDBEpgItemRow {
  char* pucTitle;
  uint32_t ulObjectId;  // out
  uint32_t ulReserved1;
  uint32_t ulReserved2;
  char* pucMimeType;
  void* pvReserved;
  DlnaDBEpgItemInfo* pstEpgItemInfo;
};

struct DlnaDBDownloadInfo {
  int32_t Id;
  DlnaStringS stFilePath;
  int64_t llSize;
  DlnaStringS stDuration, stMimeType;
  int32_t iBitrate;
  DlnaStringS stXDMRType, stProgramTitle, stAppMetadata, stXContentId, stXDatetime, stXUserId, stXProgramRating;
};
struct DlnaDBPVRInfo {
  int32_t Id;
  DlnaStringS stFilePath;
  int64_t llSize;
  DlnaStringS stDuration, stMimeType;
  int32_t iBitrate;
  DlnaPvrDescription* pstDescriptionList;
  uint32_t ulDescriptionCount;
  DlnaStringS stScheduleId, stRecordType, stChannelKey, stParentScheduleId, stCreateTime, stStartTime, stEndTime;
  int32_t iContentSource;
  DlnaStringS stContentId, stUserId, stProgramRating, stExtendInfo;
  int32_t iContentType;
  int32_t iState;
};
// Rules 214 and 215 share the layout; the record is the seventh word.
struct DlnaDBDownloadRow {
  char* pucTitle;
  uint32_t ulObjectId;  // out
  uint32_t ulReserved1;
  uint32_t ulReserved2;
  void* pvReserved1;
  void* pvReserved2;
  void* pstInfo;  // DlnaDBDownloadInfo (214) or DlnaDBPVRInfo (215)
};

DlnaRetCode DlnaDBAddRecordsToChannelGroup(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToChannelItem(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToEpgContainer(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToEpgItem(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToDownloadItem(uint32_t parentId, DlnaDBInput* input);
DlnaRetCode DlnaDBAddRecordsToPVRItem(uint32_t parentId, DlnaDBInput* input);

// Item URL kinds: 3 channel, 4 PVR, 5 EPG, 6 download (nothing written).
// 0 with the URL in buffer (1024 bytes), 1 for a refused kind or a long URL.
int DlnaCreateItemUrl(int kind, int32_t objectId, char* buffer);
// The counted string's text when it is given with a text and a length, else def.
const char* DlnaString_To_Char(const DlnaStringS* s, const char* def);
