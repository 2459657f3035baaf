#pragma once

// The media server's content database: the file, its tables and view, the
// insert rules, the common savepoint and the start counters.
//
// One SQLite connection serves every thread. Each operation takes the media
// server's gMetaDataMutex (recursive) for its whole run, and the common
// savepoint holds it from open to release, so a file add is never mixed with
// another thread's statements and readers see only finished adds. Callers must
// not hold gPrivateFileMutex when they call in here.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/dlna_type.h"
#include "dlna/db/dlnadbwrapper/dlna_db_schema.h"

struct sqlite3;

enum : int32_t {
  DLNA_DB_MODE_REUSE = 0,
  DLNA_DB_MODE_NEW = 1,
};

// Database kinds.
enum : int32_t {
  DLNA_DB_TYPE_SQLITE = 0,
  DLNA_DB_TYPE_NONE = 1,
};

constexpr const char* DLNA_DB_FILE_NAME = "neb_dlna_rerezoduz.db";
constexpr const char* DLNA_DB_COMMON_SAVEPOINT = "NEB_DLNA_DB_COMMON_TXN_SAVEPOINT";

// Default container ids of a new database.
enum DlnaDefaultContainerId : uint32_t {
  DLNA_ROOT_CONTAINER_ID = 0,
  DLNA_PHOTO_CONTAINER_ID = 1,
  DLNA_AUDIO_CONTAINER_ID = 2,
  DLNA_VIDEO_CONTAINER_ID = 3,
  DLNA_CHANNEL_GROUP_CONTAINER_ID = 5,
  DLNA_EPG_ROOT_CONTAINER_ID = 6,
  DLNA_FILE_SYSTEM_CONTAINER_ID = 7,
  DLNA_DOWNLOAD_CONTAINER_ID = 8,
  DLNA_PVR_CONTAINER_ID = 9,
  DLNA_PHOTO_ALL_CONTAINER_ID = 10,
  DLNA_PHOTO_ALBUM_CONTAINER_ID = 11,
  DLNA_AUDIO_ALL_CONTAINER_ID = 20,
  DLNA_AUDIO_ALBUM_CONTAINER_ID = 21,
  DLNA_AUDIO_GENRE_CONTAINER_ID = 22,
  DLNA_AUDIO_ARTIST_CONTAINER_ID = 23,
  DLNA_VIDEO_ALL_CONTAINER_ID = 30,
  DLNA_VIDEO_GENRE_CONTAINER_ID = 31,
  DLNA_VIDEO_ACTOR_CONTAINER_ID = 32,
};

enum DlnaDBRule : int32_t {
  DLNA_DB_RULE_DEF_ROOT = 0,
  DLNA_DB_RULE_DEF_FILE_SYSTEM = 1,
  DLNA_DB_RULE_DEF_PHOTO = 2,
  DLNA_DB_RULE_DEF_AUDIO = 3,
  DLNA_DB_RULE_DEF_VIDEO = 4,
  DLNA_DB_RULE_DEF_CHANNEL_GROUP = 5,
  DLNA_DB_RULE_DEF_EPG_ROOT = 6,
  DLNA_DB_RULE_DEF_DOWNLOAD = 7,
  DLNA_DB_RULE_DEF_PVR = 8,
  DLNA_DB_RULE_PHOTO_FOLDER = 103,
  DLNA_DB_RULE_MUSIC_FOLDER = 104,
  DLNA_DB_RULE_VIDEO_FOLDER = 105,
  DLNA_DB_RULE_FOLDER_REFERENCE = 107,
  DLNA_DB_RULE_PHOTO_ALBUM = 108,
  DLNA_DB_RULE_PHOTO_ITEM = 110,
  DLNA_DB_RULE_MUSIC_ITEM = 111,
  DLNA_DB_RULE_VIDEO_ITEM = 112,
  DLNA_DB_RULE_CHILD_COUNT = 120,
  DLNA_DB_RULE_DELETED_CHILD_COUNT = 121,
};

// The open database; gDlnaDB is empty while closed.
namespace sqlitex {
class StatementCache;
}
using DlnaDBStatementCache = sqlitex::StatementCache;
struct DlnaDBReaderPool;
struct DlnaDBAnswerCache;
struct DlnaDBInstance {
  DlnaDBInstance();
  ~DlnaDBInstance();
  std::string pucDBName;
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Closer> pstSqlite;
  int32_t enDBType = DLNA_DB_TYPE_SQLITE;
  // Prepared statements kept for reuse on this connection (values always bound).
  std::unique_ptr<DlnaDBStatementCache> cache;
  // Idle read-only connections of DlnaDBReadSession.
  std::unique_ptr<DlnaDBReaderPool> readers;
  // Answers the read connections read, for the state of the file they saw.
  std::unique_ptr<DlnaDBAnswerCache> answers;
};
extern std::unique_ptr<DlnaDBInstance> gDlnaDB;

struct DlnaDBTable {
  std::string pucTableName;
  DlnaDBTableType enTableType;
  DlnaDBInstance* pstDlnaDB;
  std::string pucKeyColumn;  // "ObjectId"; empty for the view
};
extern std::array<std::unique_ptr<DlnaDBTable>, DLNA_DB_TABLE_COUNT> g_stTableHandle;

// Input of the insert rules: each rule reads element 0 of psInputInstances.
struct DlnaDBInput {
  uint32_t ulInputRows;
  void** psInputInstances;
};

// Rules 103-105: one storage folder (one path component).
struct DlnaDBFolderInfo {
  char* pucTitle;
  uint32_t ulObjectId;  // out
  uint32_t ulUpdateId;  // out
};

// Rule 107: a container standing in a folder for another object.
struct DlnaDBFolderRefInfo {
  uint32_t ulTargetId;
  uint32_t ulObjectId;  // out
};

// Rule 108: a photo album; each text below 1024 bytes.
struct DlnaDBPhotoAlbumInfo {
  DlnaStringS stTitle;
  DlnaStringS stDescrption;
  DlnaStringS stDate;
};

// Rules 110-112: one media file.
struct DlnaDBItemInfo {
  char* pucName;
  uint32_t ulObjectId;  // out
  uint32_t ulReserved1;
  uint32_t ulReserved2;
  void* pstMediaInfo;  // DlnaDBPhotoItemInfo, DlnaDBMusicItemInfo or DlnaDBVideoItemInfo
};

struct DlnaDBPhotoItemInfo {
  int32_t iBoxId;
  DlnaStringS stTitle;
  DlnaStringS stMimeType;
  int32_t iWidth;
  int32_t iHeight;
  int64_t llSize;
  DlnaStringS stPhotoURI;
  DlnaStringS stDateTaken;
  DlnaStringS stThumbnailsURI;
  DlnaStringS stDescription;
  DlnaStringS stDate;
  DlnaStringS stAlbum;
  int32_t iColorDepth;
};

struct DlnaDBMusicItemInfo {
  int32_t iBoxId;
  DlnaStringS stTitle;
  DlnaStringS stMimeType;
  DlnaStringS stMusicURI;
  int64_t llSize;
  DlnaStringS stDuration;
  DlnaStringS stDateAdded;
  DlnaStringS stDateModified;
  DlnaStringS stDescription;
  DlnaStringS stThumbnailsURI;
  DlnaStringS stAlbum;
  DlnaStringS stGenre;
  DlnaStringS stArtist;
  DlnaStringS stPublisher;
  DlnaStringS stLanguage;
  DlnaStringS stLyricURI;
  DlnaStringS stYear;
  DlnaStringS stCopyright;
  DlnaStringS stComposer;
  int32_t iBitrate;
  DlnaStringS stSampleRate;
  int32_t iNrAudioChannels;
  DlnaStringS stEntertainmentURI;
};

// One subtitle of a video (also used by the video metadata record).
struct DlnaDmsSubTitleInfo {
  DlnaStringS stSubTitleUri;
  DlnaStringS stLanguage;
};

struct DlnaDBVideoItemInfo {
  int32_t iBoxId;
  DlnaStringS stTitle;
  DlnaStringS stMimeType;
  DlnaStringS stVideoURI;
  DlnaStringS stGenre;
  int64_t llSize;
  DlnaStringS stDuration;
  int32_t iWidth;
  int32_t iHeight;
  DlnaStringS stDateTaken;
  DlnaStringS stDescription;
  DlnaStringS stThumbnailsURI;
  DlnaStringS stAlbum;
  DlnaStringS stActor;
  DlnaStringS stDirector;
  DlnaStringS stPublisher;
  DlnaStringS stLanguage;
  DlnaDmsSubTitleInfo* pstSubTitleList;
  uint32_t ulSubTitleCount;
  int32_t iBitrate;
  int32_t iColorDepth;
  int32_t iNrAudioChannels;
};

// Lifecycle.
DlnaRetCode DlnaCreateDB(const char* path, int32_t enDBType);
DlnaRetCode DlnaDestroyDB();
DlnaRetCode DlnaCheckDBFormatAndTables(sqlite3* db, int32_t enDBType);
DlnaRetCode DlnaCreateAllTables(DlnaDBInstance* db);
DlnaRetCode DlnaCreateTable(int index, DlnaDBInstance* db, std::unique_ptr<DlnaDBTable>* table);
DlnaRetCode DlnaCreateDownloadItemTable(int index, DlnaDBInstance* db, std::unique_ptr<DlnaDBTable>* table);
DlnaRetCode DlnaCreatePVRItemTable(int index, DlnaDBInstance* db, std::unique_ptr<DlnaDBTable>* table);
DlnaRetCode DlnaCreateMediaExtendInfoTable(int index, DlnaDBInstance* db, std::unique_ptr<DlnaDBTable>* table);
DlnaRetCode DlnaDropAllTables(DlnaDBInstance* db);
DlnaRetCode DlnaDropTable(DlnaDBInstance* db, int index);
DlnaRetCode DlnaDestroyAllTables();
DlnaRetCode DlnaDestroyTable(std::unique_ptr<DlnaDBTable>* table);

// Runs an insert rule (0-8, 103-108, 110-112) under the given parent.
DlnaRetCode DlnaDBAddRecords(int32_t rule, uint32_t parentId, DlnaDBInput* input);
// Rule 120 (ChildCount +1 when bAdd, else -1) or 121 (TotalDeletedChildCount +1)
// on a container; both set its update ids from the SystemUpdateID.
DlnaRetCode DlnaDBUpdateRecords(int32_t rule, uint32_t objectId, uint32_t unused, int32_t bAdd);

// The row callback of the statements run without result rows.
int DlnaQueryCallbackImpl(void* context, int columns, char** values, char** names);

// The common savepoint around one file add. Opening it takes gMetaDataMutex on
// the calling thread until the same thread commits or rolls back.
DlnaRetCode DlnaDBCreateTransactionwithSavePoint();
DlnaRetCode DlnaDBCommitTransaction();
DlnaRetCode DlnaDBRollbackTransactionToSavePoint();

// The same savepoint as a scope: rolled back unless committed.
class DlnaDBSavepoint {
 public:
  DlnaDBSavepoint();
  ~DlnaDBSavepoint();
  DlnaDBSavepoint(const DlnaDBSavepoint&) = delete;
  DlnaDBSavepoint& operator=(const DlnaDBSavepoint&) = delete;
  DlnaRetCode Result() const { return result_; }
  DlnaRetCode Commit();
  DlnaRetCode Rollback();

 private:
  DlnaRetCode result_;
  bool open_;
};

// Several file adds in one transaction, as a folder scan makes them: holds
// gMetaDataMutex from open to commit, and each add's common savepoint nests
// inside it, so a failing add still takes back only its own rows. The adds of a
// batch reach readers together at its commit; one commit instead of one per
// file is most of what sharing a large folder costs.
class DlnaDBBatch {
 public:
  DlnaDBBatch();
  ~DlnaDBBatch();  // commits
  DlnaDBBatch(const DlnaDBBatch&) = delete;
  DlnaDBBatch& operator=(const DlnaDBBatch&) = delete;
  DlnaRetCode Commit();

 private:
  bool began_ = false;
  bool locked_ = false;
};

// One read transaction around a run of reads by a caller that holds
// gMetaDataMutex throughout: SQLite then locks and checks the file once for the
// run instead of once per statement. Inside an open transaction it does nothing.
class DlnaDBReadScope {
 public:
  DlnaDBReadScope();
  ~DlnaDBReadScope();
  DlnaDBReadScope(const DlnaDBReadScope&) = delete;
  DlnaDBReadScope& operator=(const DlnaDBReadScope&) = delete;

 private:
  bool began_ = false;
};

// A run of reads on a read-only connection of the calling thread's own, in one
// read transaction, without gMetaDataMutex: Browse and Search of several control
// points read at the same time, and each sees only finished changes, as under
// the lock. The caller must not hold gMetaDataMutex, and the reads inside take
// no lock a writer may hold. Without such a connection (no database file) the
// session holds gMetaDataMutex and a DlnaDBReadScope instead. Nested sessions
// use the outer one; the database is not closed while a session is open.
// Sessions share what they read of a container's children and of a Search
// (DlnaDBAnswers) while the database file stays in the same state.
class DlnaDBReadSession {
 public:
  DlnaDBReadSession();
  ~DlnaDBReadSession();
  DlnaDBReadSession(const DlnaDBReadSession&) = delete;
  DlnaDBReadSession& operator=(const DlnaDBReadSession&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Start counters of a kept database.
DlnaRetCode DlnaDmsDBGetLatestObjIdCounter(uint32_t* value);
DlnaRetCode DlnaDmsDBGetLatestObjUpdateId(uint32_t* value);

// Copy of src without leading and trailing spaces, cut to dstSize - 1; always 0.
DlnaRetCode DlnaStringTrim(char* dst, size_t dstSize, const char* src);
// XML-escaped copy of src; 1 (nothing written) when it does not fit dstSize.
DlnaRetCode DlnaConvertSpecialCharacterToXMLFormat(char* dst, size_t dstSize, const char* src);
// New text with every '&' written "&amp;", freed by the caller; NULL for NULL.
char* DlnaConvertToXMLFormat(const char* text);
