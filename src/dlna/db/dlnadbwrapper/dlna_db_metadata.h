#pragma once

// Reading objects back: one object's metadata as a record shaped by its class,
// one title-ordered page of a container's children, and their release.
//
// Ownership: everything reachable from a DlnaDBResult (the instance array, the
// record, every text) belongs to it. The caller releases the contents with
// DlnaDBFreeResult and then frees the DlnaDBResult itself with free().

#include <cstdint>
#include <string>
#include <vector>

#include "common/dlna_type.h"
#include "dlna/db/dlnadbwrapper/dlna_db.h"

enum DlnaDBRecordType : int32_t {
  DLNA_RECORD_NONE = 0,
  DLNA_RECORD_IMAGE_ITEM = 15,
  DLNA_RECORD_AUDIO_ITEM = 16,
  DLNA_RECORD_VIDEO_ITEM = 17,
  DLNA_RECORD_EPG_ITEM = 19,
  DLNA_RECORD_CHANNEL_ITEM = 20,
  DLNA_RECORD_CHANNEL_GROUP_CONTAINER = 21,
  DLNA_RECORD_EPG_CONTAINER = 22,
  DLNA_RECORD_CHILD_ID_LIST = 23,
  DLNA_RECORD_GENRE_CONTAINER = 24,
  DLNA_RECORD_PERSON_CONTAINER = 25,
  DLNA_RECORD_ALBUM_CONTAINER = 26,
  DLNA_RECORD_SIMPLE_CONTAINER = 27,
  DLNA_RECORD_DOWNLOAD_ITEM = 30,
  DLNA_RECORD_PVR_ITEM = 31,
};

struct DlnaDBResult {
  DlnaDBRecordType RecordType;
  uint32_t ResultCount;
  // 0: ResultInstances holds record pointers (four slots, the first used);
  // 1: it holds child object ids (int32_t).
  int32_t ResultKind;
  void* ResultInstances;
};

// Records of the DlnaObjectMetaData family. Texts are heap copies owned by the
// record, terminated; a NULL text column reads as an empty text.
struct DlnaImageItemMetaData {
  int32_t iRefId, iObjectId, iParentId, iRestricted, iIsShared, iUploadInprogress;
  DlnaStringS stClass, stTitle, stMimeType;
  int32_t iWidth, iHeight;
  int64_t llSize;
  DlnaStringS stPhotoURI, stDateTaken, stThumbnailsURI, stAlbum;
  int32_t iColorDepth;
};

struct DlnaAudioItemMetaData {
  int32_t iRefId, iObjectId, iParentId;
  DlnaStringS stTitle, stClass, stMimeType, stMusicURI;
  int64_t llSize;
  int32_t iRestricted, iIsShared, iUploadInprogress;
  DlnaStringS stDuration, stDateAdded, stDateModified, stThumbnailsURI, stAlbum, stGenre, stArtist, stLyricURI,
      stYear, stCopyright, stComposer;
  int32_t iBitrate;
  DlnaStringS stSampleRate;
  int32_t iNrAudioChannels;
  DlnaStringS stEntertainmentURI;
};

struct DlnaVideoItemMetaData {
  int32_t iRefId, iObjectId, iParentId;
  DlnaStringS stTitle, stClass, stMimeType, stVideoURI;
  int64_t llSize;
  int32_t iRestricted, iIsShared, iUploadInprogress;
  DlnaStringS stDuration;
  int32_t iWidth, iHeight;
  DlnaStringS stDateTaken, stThumbnailsURI, stAlbum;
  DlnaDmsSubTitleInfo* pstSubTitleList;  // NULL when there is none
  uint32_t ulSubTitleCount;
  int32_t iBitrate, iColorDepth, iNrAudioChannels;
};

#define DLNA_CONTAINER_COMMON_FIELDS                                     \
  int32_t iRefId, iObjectId, iParentId;                                  \
  DlnaStringS stTitle, stClass;                                          \
  int32_t iRestricted, iIsShared, iUploadInprogress, iChildCount,        \
      iObjectUpdateID, iContainerUpdateID

struct DlnaGenreContainerMetaData {
  DLNA_CONTAINER_COMMON_FIELDS;
  DlnaStringS stGenre, stDescription;
};

struct DlnaPersonContainerMetaData {
  DLNA_CONTAINER_COMMON_FIELDS;
  DlnaStringS stGenre, stLanguage;
};

struct DlnaAlbumContainerMetaData {
  int32_t iRefId, iObjectId, iParentId;
  DlnaStringS stTitle, stClass;
  int32_t iRestricted, iIsShared, iUploadInprogress, iChildCount, iObjectUpdateID;
  DlnaStringS stDescription;
  int32_t iContainerUpdateID, iDate;
};

struct DlnaSimpleContainerMetaData {
  DLNA_CONTAINER_COMMON_FIELDS;
  DlnaStringS stConnectedPort;  // NULL when the column is empty
};

struct DlnaChannelGroupContainerMetaData {
  DLNA_CONTAINER_COMMON_FIELDS;
  int32_t iChannelGroupId;
  DlnaStringS stChannelGroupName, stChannelGroupNameId, stDlnaContainerType;
};

struct DlnaEpgContainerMetaData {
  DLNA_CONTAINER_COMMON_FIELDS;
  int32_t iChannelNr;
  DlnaStringS stChannelId, stChannelName, stChannelIdType;
};

#undef DLNA_CONTAINER_COMMON_FIELDS

// Set-top-box items: iProductId is the box's own id of the row.
#define DLNA_STB_ITEM_COMMON_FIELDS                      \
  int32_t iRefId, iProductId, iObjectId, iParentId;      \
  DlnaStringS stTitle, stClass;                          \
  int32_t iRestricted, iIsShared, iUploadInprogress

struct DlnaEpgItemMetaData {
  DLNA_STB_ITEM_COMMON_FIELDS;
  int32_t iChannelNr;
  DlnaStringS stChannelId, stChannelName, stChannelIdType, stProgramTitle, stProgramId, stVideoUri, stMimeType;
  int32_t iResContentSource, iResProgramRating, iResPlayState, iRecordable;
  DlnaStringS stScheduledStartTime, stScheduledEndTime, stDescription, stEpgProviderName, stResIPTVContentId,
      stResIPTVUserId, stGenre, stArtist, stActor, stDirector, stPublisher, stLanguage, stPrice, stPriceCurrency;
};

struct DlnaChannelItemMetaData {
  DLNA_STB_ITEM_COMMON_FIELDS;
  int32_t iChannelNr;
  DlnaStringS stChannelId, stChannelName, stChannelIcon, stChannelIdType;
  int32_t iResContentSource, iResProgramRating, iRecordable;
  DlnaStringS stResIPTVContentId, stResIPTVUserId, stPrice, stPriceCurrency, stVideoUri, stMimeType;
};

struct DlnaDownloadItemMetaData {
  DLNA_STB_ITEM_COMMON_FIELDS;
  DlnaStringS stFilePath;
  int64_t llSize;
  DlnaStringS stDuration, stMimeType;
  int32_t iBitrate;
  DlnaStringS stXDMRType, stProgramTitle, stAppMetadata, stXContentId, stXDatetime, stXUserId, stXProgramRating;
};

// One description of a recording (the texts must be terminated).
struct DlnaPvrDescription {
  DlnaStringS stProgramLanguageCode, stProgramTitle, stProgramDes;
};

struct DlnaPVRItemMetaData {
  DLNA_STB_ITEM_COMMON_FIELDS;
  DlnaStringS stFilePath;
  int64_t llSize;
  DlnaStringS stDuration, stMimeType;
  int32_t iBitrate;
  DlnaPvrDescription* pstDescriptionList;  // NULL when there is none
  uint32_t ulDescriptionCount;
  DlnaStringS stScheduleId, stRecordType, stChannelKey, stParentScheduleId, stCreateTime, stStartTime, stEndTime;
  int32_t iContentSource;
  DlnaStringS stContentId, stUserId, stProgramRating;
  int32_t iContentType;
  DlnaStringS stExtendInfo;
  int32_t iState;
};

#undef DLNA_STB_ITEM_COMMON_FIELDS

// One object's metadata; 0 with *result set, 1 on failure (*result stays NULL
// unless the class fill failed). The caller releases whatever *result holds.
DlnaRetCode DlnaDBGetMetadata(int32_t objectId, DlnaDBResult** result);
// One page of a container's children in title byte order; unshared children
// are counted but skipped. 0, 1, or 1001 without memory.
DlnaRetCode DlnaDBGetDirectChildIds(int32_t containerId, uint32_t startingIndex, uint32_t requestedCount,
                                    uint32_t* childCount, DlnaDBResult** result);
void DlnaDBFreeResult(DlnaDBResult* result);
// 0 when the object's IsShared is non-zero, else 1.
DlnaRetCode DlnaIsDirectChildShared(int32_t objectId);

// Steps of the metadata read.
DlnaRetCode DlnaFindObjectMetaDataType(int32_t objectId, int32_t* recordType, DlnaDBResult** result,
                                       int32_t* fillId);
DlnaRetCode DlnaFillObjectMetaData(int32_t fillId, int32_t recordType, DlnaDBResult** result);
DlnaRetCode DlnaFillImageItemMetaData(int32_t fillId, DlnaDBResult** result);
DlnaRetCode DlnaFillAudioItemMetaData(int32_t fillId, DlnaDBResult** result);
DlnaRetCode DlnaFillVideoItemMetaData(int32_t fillId, DlnaDBResult** result);
DlnaRetCode DlnaFillGenreContainerMetaData(int32_t fillId, DlnaDBResult** result);
DlnaRetCode DlnaFillPersonContainerMetaData(int32_t fillId, DlnaDBResult** result);
DlnaRetCode DlnaFillAlbumContainerMetaData(int32_t fillId, DlnaDBResult** result);
DlnaRetCode DlnaFillChannelGroupContainerMetaData(int32_t fillId, DlnaDBResult* result);
DlnaRetCode DlnaFillEpgContainerMetaData(int32_t fillId, DlnaDBResult* result);
DlnaRetCode DlnaFillEpgItemMetaData(int32_t fillId, DlnaDBResult* result);
DlnaRetCode DlnaFillChannelItemMetaData(int32_t fillId, DlnaDBResult* result);
DlnaRetCode DlnaFillDownloadItemMetaData(int32_t fillId, DlnaDBResult* result);
DlnaRetCode DlnaFillPVRItemMetaData(int32_t fillId, DlnaDBResult* result);
void DLNAFreeResultTitle(DlnaDBResult* result);
void DLNAFreeResultClass(DlnaDBResult* result);
void DLNAFreeObjectMetadata(DlnaDBResult* result);

// The statement texts of Browse's reads, for query plans.
std::vector<std::string> DlnaDBObjectReadStatements();
