#pragma once

// The controller's media cache: a local copy of what the admitted media
// servers hold, one database row per object, in "dmc_cache.db" (made anew at
// every start of the cache). It fills a server's share with paged
// ContentDirectory Searches, one media class at a time, on a worker pool of
// its own; follows the server's SystemUpdateID events (deleted ids, ranges of
// object update ids); drops the share when the server goes; and keeps all
// servers' items together under a maximum, starting waiting servers when room
// frees up. The cache only writes: a host reads the file itself and hears of
// changes through g_MediaChangeCallback.
//
// Locks, in order: gSearchPrepareMutext (only while room is measured and
// reserved, never across a Search), then gGetContentMutex, then the database
// lock, which is held only around SQL work and never while another lock is
// taken. Searches go out without the controller's action lock, so the cache
// and the host's playback calls never wait for each other.
// gMediaChangeCbkMutex is held while the media-change callback runs. The
// set of servers being fetched has a lock of its own, taken last and alone.

#include <cstdint>
#include <mutex>

#include "upnp/ixml/ixml.h"

#include "common/dlna_type.h"

// Media class bits shared with the content database and the media server.
enum DlnaClassTypeBit : int {
  DLNA_CLASS_AUDIO = 1,
  DLNA_CLASS_VIDEO = 2,
  DLNA_CLASS_IMAGE = 4,
  DLNA_CLASS_PVR = 8,
  DLNA_CLASS_EPG = 16,
  DLNA_CLASS_VIDEO_BROADCAST = 32,
  DLNA_CLASS_CONTAINER = 64,
  DLNA_CLASS_DOWNLOAD = 128,
};

enum DlnaCacheStatus : int {
  DLNA_CACHE_STATUS_NONE = 0,
  DLNA_CACHE_STATUS_NEED_CACHE = 2,
  DLNA_CACHE_STATUS_PREPARED = 3,
  DLNA_CACHE_STATUS_CACHING = 4,
  DLNA_CACHE_STATUS_CACHED = 5,
};

enum DlnaCacheCountMode : int {
  DLNA_CACHE_COUNT_ADD = 0,
  DLNA_CACHE_COUNT_SUB = 1,
  DLNA_CACHE_COUNT_SET = 2,
};

struct DlnaCacheConfig;

// ---- Records of one page of Search results (texts are heap copies) ----

struct DlnaDmcBaseInfo {
  DlnaStringS ObjectId, ParentId, ReferenceId;
  int64_t Size;
  DlnaStringS Title, ProtocolInfo, Class, ResUri;
};

struct DlnaDmcContainer {
  DlnaStringS ObjectId, ParentId, Title;
  int ChildCount;
  DlnaStringS Class;
  int Restricted;
  DlnaStringS ConnectedPort;
};

struct DlnaDmcAudio {
  DlnaDmcBaseInfo stBase;
  DlnaStringS Duration, Artist, Album, Genre;
  int Bitrate, SampleRate;
  DlnaStringS LyricUri, AlbumUri, Language, Publisher, Composer, Description;
  int AudioChannel;
  DlnaStringS DateAdd, DateModify, Year, Copyright, EntertainmentURI;
};

struct DlnaDmcSubtitle {
  DlnaStringS Language, Uri;
};

struct DlnaDmcSubtitleList {
  DlnaDmcSubtitle* pstSubtitles;
  uint32_t ulCount;
};

struct DlnaDmcVideo {
  DlnaDmcBaseInfo stBase;
  DlnaStringS Resolution, Duration, Actor, Directory, Album, Publisher, Language, Description,
      CoverUri, DateToken;
  int Bitrate;
  DlnaDmcSubtitleList* pstSubtitleList;
  int ColorDepth, NrAudioChannels;
};

struct DlnaDmcImage {
  DlnaDmcBaseInfo stBase;
  DlnaStringS Resolution, ThumbnailUri, Description, DateToken, Album;
  int ColorDepth;
};

struct DlnaDmcPVRDescription {
  DlnaStringS ProgramLanguageCode, ProgramTitle, ProgramDes;
};

struct DlnaDmcPVR {
  DlnaDmcBaseInfo stBase;
  DlnaStringS ScheduleId, ParentScheId, ExtendInfo, RecordType, ChannelKey, CreateTime,
      StartTime, EndTime;
  int Bitrate;
  DlnaStringS Duration;
  int ContentSource;
  DlnaStringS XContentID, XUserID, ProgramRating;
  int ContentType;
  DlnaDmcPVRDescription* pstDescriptions;
  uint32_t ulDescriptionCount;
  int State;
};

struct DlnaDmcDownLoad {
  DlnaDmcBaseInfo stBase;
  DlnaStringS ProgramTitle, XDRMType, MetaData, FilePath;
  int Bitrate;
  DlnaStringS Duration, XContentId, DateTime, XUserID, ProgramRating;
};

struct DlnaCacheMediaInfo {
  int enMediaType;  // DlnaClassTypeBit, 0 for an entry left empty
  void* pvInfo;
};

struct DlnaCacheMediaInfoResult {
  DlnaCacheMediaInfo* pstEntries;
  uint32_t ulCount;
};

// One SystemUpdateID event.
struct DlnaCacheChangeInfo {
  int iSystemUpdateId;
  char** ppcDelIds;
  uint32_t ulDelCount;
  char** ppcClasses;
  uint32_t ulClassCount;
};

// ---- Database layer ----

constexpr const char* DLNA_DMC_CACHE_DB_FILE = "dmc_cache.db";
// Table names by index.
extern const char* const stDLNADMCDBNames[7];

DlnaRetCode DlnaDmcCacheCreateDB(const DlnaStringS* folder);
DlnaRetCode DlnaDmcCacheCreateTable(const char* sql, int length);
DlnaRetCode DlnaDmcCacheDestroyDB();
DlnaRetCode DlnaDmcDalCreateTransactionwithSavePoint();
DlnaRetCode DlnaDmcDalCommitTransaction();
DlnaRetCode DlnaDmcDalRollbackTransactionToSavePoint();
DlnaRetCode DlnaDmcCacheAddItemsByDeviceAndType(uint32_t deviceId, DlnaCacheMediaInfoResult* page);
DlnaRetCode DlnaDmcCacheUpdateContainer(uint32_t deviceId, const DlnaDmcContainer* c);
DlnaRetCode DlnaDmcCacheDelItemsByDevice(uint32_t deviceId, char** objectIds, uint32_t count);
// Container rows of one server (0: of every server).
DlnaRetCode DlnaDmcCacheDelContainerTable(uint32_t deviceId, int reserved);
DlnaRetCode DlnaDmcCacheDelAllByDevice(uint32_t deviceId);
// Item rows (image, audio, video, download) of the server; 0 counts all servers.
DlnaRetCode DlnaDmcCacheGetTotalCount(uint32_t deviceId, uint32_t* count);
void DlnaDmcCacheFreeMediaInfoResult(DlnaCacheMediaInfoResult** page);
const char* DlnaDmcGetString(const char* text, const char* fallback);
// The path of the open database file ("" when closed).
const char* DlnaDmcCacheDBPath();

void DlnaDmcFreeBaseInfo(DlnaDmcBaseInfo* base);
void DlnaDmcFreeContainer(DlnaDmcContainer* c);
void DlnaDmcFreeAudio(DlnaDmcAudio* a);
void DlnaDmcFreeVideo(DlnaDmcVideo* v);
void DlnaDmcFreeImage(DlnaDmcImage* i);
void DlnaDmcFreePVR(DlnaDmcPVR* p);
void DlnaDmcFreeDownLoad(DlnaDmcDownLoad* d);

// ---- DIDL-Lite and event parsing ----

// Largest DIDL-Lite Result or event text the cache parses, in bytes.
extern uint32_t gDlnaDmcCacheMaxTextBytes;
// Longest text kept of one field of a cached object, in bytes (cut at a
// character boundary; 0 keeps every text whole).
extern uint32_t gDlnaDmcCacheMaxFieldBytes;
// Largest size of the cache's database, in bytes (0: no bound). Applied when
// the database is made; a page that would pass it is not stored.
extern uint64_t gDlnaDmcCacheMaxDbBytes;
// True when the last page this thread failed to store found the database at
// its size bound.
bool DlnaDmcCacheLastStoreFull();

DlnaRetCode DlnaDmcCacheParseActionResponse(IXML_Document* didl, DlnaCacheMediaInfoResult** page);
DlnaRetCode DlnaDmcCacheGetContainerInfo(IXML_Element* e, DlnaDmcContainer* c);
DlnaRetCode DlnaDmcCacheGetAudioInfo(IXML_Element* e, DlnaDmcAudio* a);
DlnaRetCode DlnaDmcCacheGetVideoInfo(IXML_Element* e, DlnaDmcVideo* v);
DlnaRetCode DlnaDmcCacheGetImageInfo(IXML_Element* e, DlnaDmcImage* i);
DlnaRetCode DlnaDmcCacheGetPVRInfo(IXML_Element* e, DlnaDmcPVR* p);
DlnaRetCode DlnaDmcCacheGetDownloadInfo(IXML_Element* e, DlnaDmcDownLoad* d);
const char* DlnaDmcCacheGetChildElementValue(IXML_Element* e, const char* tag);
DlnaRetCode DlnaDmcCacheGetMediaTypeByClass(const char* cls, int* type);
DlnaRetCode DlnaDmcCacheParseMeidaChange(const char* text, int length, DlnaCacheChangeInfo* out);
void DlnaDmcCacheFreeLastChange(DlnaCacheChangeInfo* info);

// ---- Control, tasks and search ----

using DlnaMediaChangeFn = int (*)(uint32_t deviceId, int reserved);
extern DlnaMediaChangeFn g_MediaChangeCallback;
extern std::mutex gMediaChangeCbkMutex;
extern std::mutex gSearchPrepareMutext;
extern uint32_t g_ulMaxCacheCount;

DlnaRetCode DlnaDmcCacheInit(const DlnaCacheConfig* config);
// Starts the cache from the stack's copy of the type-1 init parameters.
DlnaRetCode DlnaDmcCacheInitFromSettings();
void DlnaDmcCacheDeInit();
DlnaRetCode DlnaDmcCacheInitThreadPool();
void DlnaDmcCacheDestroyThreadPool();

DlnaRetCode DlnaDmcCacheGetCacheStatus(uint32_t deviceId, int* out);
DlnaRetCode DlnaDmcCacheSetCacheStatus(uint32_t deviceId, int status);
DlnaRetCode DlnaDmcCacheGetCachedCount(uint32_t* sum);
DlnaRetCode DlnaDmcCacheUpdateCount(uint32_t deviceId, int mode, uint32_t n);
DlnaRetCode DlnaDmcCacheSetSystemUpdateId(uint32_t deviceId, uint32_t id);
DlnaRetCode DlnaDmcCacheGetSearchCriteria(int mediaType, DlnaStringS* out);

DlnaRetCode DlnaDmcCacheSearchObjects(uint32_t deviceId, uint32_t* total);
DlnaRetCode DlnaDmcCacheSearchMediaByType(uint32_t deviceId, int mediaType);
DlnaRetCode DlnaDmcCacheByCriteria(uint32_t deviceId, const DlnaStringS* criteria);
DlnaRetCode DlnaDmcCachePart(uint32_t deviceId, int mediaType, uint32_t oldId, uint32_t newId);
DlnaRetCode DlnaDmcCacheAllTask(uint32_t deviceId);
DlnaRetCode DlnaDmcCacheOtherDevTask(uint32_t deviceId);
DlnaRetCode DlnaDmcCacheDeviceDownProcess(uint32_t deviceId);
// Queues the first scheduling of a newly admitted media server (the
// admission thread holds the controller's lock and must not wait).
DlnaRetCode DlnaDmcCacheNewServer(uint32_t deviceId);

// One ContentDirectory Search of container "containerId". On success *result
// holds a heap copy of the Result text (the caller frees pucBuf).
DlnaRetCode DlnaApiDmcSearch(uint32_t deviceId, const DlnaStringS* containerId,
                             uint32_t startingIndex, uint32_t requestedCount,
                             const DlnaStringS* filter, const DlnaStringS* searchCriteria,
                             const DlnaStringS* sortCriteria, DlnaStringS* result,
                             uint32_t* numberReturned, uint32_t* totalMatches, uint32_t* updateId,
                             int reserved);

// ---- Change events ----

struct DlnaCacheEventJob {
  uint32_t ulDeviceId;
  char* pcText;
  int iLength;
};

DlnaRetCode DlnaDmcCacheLastChangeProcess(uint32_t deviceId, const char* text, int length,
                                          int reserved);
void DlnaDmcCacheFreeProcessEvent(void* job);
DlnaRetCode DlnaDmcProcessSystemUpdateId(uint32_t deviceId, uint32_t oldId, uint32_t newId);
DlnaRetCode DlnaDmcProcessLastDel(uint32_t deviceId, char** ids, uint32_t count);
DlnaRetCode DlnaDmcCacheUpdateContainerTable(uint32_t deviceId);
DlnaRetCode DlnaDmcReCache(uint32_t deviceId);

// Test hook: sees every Search the cache sends (device, criteria, start).
extern void (*g_pfnDlnaDmcCacheSearchObserver)(uint32_t deviceId, const char* criteria,
                                                uint32_t start);
