// The media cache's database: the file made anew at every start, six object
// tables, the extension table and the search view, pages of Search results
// stored inside a savepoint, deletions and counts. Every value is bound.
//
// One connection serves every cache job and the thread that removes a server;
// each operation holds gDmcDbMutex for its whole run, so savepoints of two
// jobs never nest and a host reading the file sees whole pages only (the file
// is in WAL mode, so readers never wait for a page being written).

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/dlna_log.h"
#include "common/dlna_string.h"
#include "common/sqlite/sqlite_statement.h"
#include "dlna/dmc/dlnadmc/dlna_dmc_cache.h"

// Indexes matter elsewhere: 0 is the container table, 1 to 5 are the item tables that have a
// ReferenceId column, and 6 is the extension table. Deletion and counting loop over these ranges,
// so a reordering changes what they touch.
const char* const stDLNADMCDBNames[7] = {"ContainerTable", "ImageTable",    "AudioTable",
                                          "VideoTable",     "DownloadTable", "PVRTable",
                                          "MediaExtendInfoTable"};

// Read only by DlnaDmcCacheCreateDB, so a new value takes effect at the next creation of the file.
// With 4096-byte pages the default of 33554432 bytes gives max_page_count 8192.
uint64_t gDlnaDmcCacheMaxDbBytes = 32ull * 1024 * 1024;

namespace {

// Per thread, so each worker reads back the outcome of its own last page. It is reset once a
// page's savepoint is open, so a call that returns before that point leaves the earlier value in
// place.
thread_local bool tLastStoreFull = false;
// The one connection. Null while closed, and every public operation checks it under gDmcDbMutex
// before touching SQLite.
sqlite3* pDmcDBHandler = nullptr;
std::string pDmcDBName;
// Guards the handle, the statement cache and the single savepoint name for the whole of each
// operation.
std::mutex gDmcDbMutex;
// Created on the first Prepare and deleted by FinalizeAll. Kept statements belong to one
// connection, so the cache goes before every close and is made anew for the next connection.
sqlitex::StatementCache* gStatements = nullptr;

// One name serves every scope. Nesting is avoided by the mutex, not by unique names.
constexpr const char* kSavepoint = "DLNA_DMC_DB_SAVEPOINT";

// Runs in this order: containers, audio, video, image, PVR, download, extension table, then the
// view. kCreateFail is indexed in step with this list. The positional inserts in StoreEntry and
// the Binder chains follow these column lists exactly (8, 27, 22, 15, 25 and 19 columns). The
// view's MediaType numbers match DlnaClassTypeBit. It lists only rows whose ReferenceId has length
// below one, except PVR rows, which are listed without that test.
const char* const kCreate[] = {
    "CREATE TABLE ContainerTable (DevId integer not null, ObjectId text not null, Title text not "
    "null, ParentId text not null, ChildCount integer not null, class text not null, Restricted "
    "integer not null, ConnectedPort text, primary key (ObjectId, DevId));",
    "CREATE TABLE AudioTable (DevId integer not null, ObjectId text not null, ParentId text not "
    "null, Title text not null, ResUri text not null, ProtocolInfo text not null, Size int8 not "
    "null, Class text not null, ReferenceId text, Duration text, Album text, Artist text, Genre "
    "Text, Bitrate integer, SampleRate integer, LyricUri text, AlbumUri text, Language text, "
    "Publisher text, Composer text, Description text, AudioChannel integer, DateAdd text, "
    "DateModify text, Year text, Copyright text, EntertainmentURI text, primary key (ObjectId, "
    "DevId));",
    "CREATE TABLE VideoTable (DevId integer not null, ObjectId text not null, ParentId text not "
    "null, Title text not null, ResUri text not null, ProtocolInfo text not null, Size int8 not "
    "null, Class text not null, ReferenceId text, Resolution text, Duration text, Actor text, "
    "Directory text, Album text, Publisher text, Language text, Description text, CoverUri text, "
    "DateToken text, Bitrate integer, ColorDepth integer, NrAudioChannels integer, primary key "
    "(ObjectId, DevId));",
    "CREATE TABLE ImageTable (DevId integer not null, ObjectId text not null, ParentId text not "
    "null, Title text not null, ResUri text not null, ProtocolInfo text not null, Size int8 not "
    "null, Class text not null, ReferenceId text, Resolution text, ThumbnailUri text, Description "
    "text, DateToken text, Album text, ColorDepth integer, primary key (ObjectId, DevId));",
    "CREATE TABLE PVRTable (DevId integer not null, ObjectId text not null, ParentId text not "
    "null, Title text not null, ResUri text not null, ProtocolInfo text not null, Size int8 not "
    "null, Class text not null, ReferenceId text, ScheduleId text, ParentScheId text, RecordType "
    "text, ChannelKey Text, CreateTime text, StartTime text, EndTime text, Bitrate integer, "
    "ContentSource integer, Duration text, XContentID text, XUserID text, ProgramRating text, "
    "ContentType integer, ExtendInfo text, State integer, primary key (ObjectId, DevId));",
    "CREATE TABLE DownloadTable (DevId integer not null, ObjectId text not null, ParentId text not "
    "null, Title text not null, ResUri text not null, ProtocolInfo text not null, Size int8 not "
    "null, Class text not null, ReferenceId text, ProgramTitle text, XDRMType text, MetaData "
    "text, FilePath Text, Bitrate integer, Duration text, XContentId text, DateTime text, XUserID "
    "text, ProgramRating text, primary key (ObjectId, DevId));",
    "CREATE TABLE MediaExtendInfoTable (Id integer primary key not null, DevId integer not null, "
    "ObjectId text not null, ExtendType integer not null, ExtendValue1 text, ExtendValue2 text, "
    "ExtendValue3 text);",
    "CREATE VIEW SearchView AS SELECT Music.[DevId] as DevId, Music.[ObjectId] as ObjectId, "
    "Music.[Title] as Title, 1 as MediaType from AudioTable Music where length(ReferenceID)<1 "
    "union SELECT Video.[DevId] as DevId, Video.[ObjectId] as ObjectId, Video.[Title] as Title, 2 "
    "as MediaType from VideoTable Video  where length(ReferenceID)<1 union SELECT Image.[DevId] "
    "as DevId, Image.[ObjectId] as ObjectId, Image.[Title] as Title, 4 as MediaType from "
    "ImageTable Image  where length(ReferenceID)<1 union SELECT Pvr.[DevId] as DevId, "
    "Pvr.[ObjectId] as ObjectId, Pvr.[Title] as Title, 8 as MediaType from PVRTable Pvr union "
    "SELECT Download.[DevId] as DevId, Download.[ObjectId] as ObjectId, Download.[Title] as "
    "Title, 128 as MediaType from DownloadTable Download where length(ReferenceID)<1;",
};
// Same index as kCreate, so the logged message names the statement that failed.
const char* const kCreateFail[] = {
    "DlnaDmcDlaCreateTable container fail", "DlnaDmcDlaCreateTable audio fail",
    "DlnaDmcDlaCreateTable video fail",     "DlnaDmcDlaCreateTable image fail",
    "DlnaDmcDlaCreateTable pvr fail",       "DlnaDmcDlaCreateTable download fail",
    "create MediaExtendInfo table fail",    "create SearchView fail",
};

// Statements are prepared once per connection and kept.
sqlitex::Statement Prepare(const std::string& sql) {
  // Take returns the kept statement for this SQL text on the current connection and prepares it
  // only the first time. Callers must check Ok, because a failed prepare is only logged here.
  if (gStatements == nullptr) gStatements = new sqlitex::StatementCache();
  sqlitex::Statement st = gStatements->Take(pDmcDBHandler, sql);
  if (!st.Ok())
    DlnaLogError("Failed to Execute Query:%s -Error Code: %d", sql.c_str(), sqlite3_errcode(pDmcDBHandler));
  return st;
}

// Both callers run this before sqlite3_close.
void FinalizeAll() {
  delete gStatements;
  gStatements = nullptr;
}

// Binds one value after another, in column order; texts stay with their
// entry until the statement has run.
class Binder {
 public:
  // i_ starts at 0 and is pre-incremented, which gives SQLite's 1-based parameter numbers in call
  // order.
  explicit Binder(sqlitex::Statement& st) : st_(st) {}
  Binder& Text(const DlnaStringS& s) {
    st_.BindKept(++i_, sqlitex::Text(reinterpret_cast<const char*>(s.pucBuf), s.ulLen));
    return *this;
  }
  // A null pointer binds the empty text, not SQL NULL, because DlnaDmcGetString supplies the
  // fallback.
  Binder& Text(const char* s) {
    st_.BindKept(++i_, sqlitex::Text(DlnaDmcGetString(s, "")));
    return *this;
  }
  Binder& Int(int64_t v) {
    st_.Bind(++i_, v);
    return *this;
  }
  // Binds nine values in the order of the first nine columns shared by every item table: DevId,
  // ObjectId, ParentId, Title, ResUri, ProtocolInfo, Size, Class, ReferenceId.
  Binder& Base(uint32_t dev, const DlnaDmcBaseInfo& b) {
    return Int(dev).Text(b.ObjectId).Text(b.ParentId).Text(b.Title).Text(b.ResUri)
        .Text(b.ProtocolInfo).Int(b.Size).Text(b.Class).Text(b.ReferenceId);
  }

 private:
  sqlitex::Statement& st_;
  int i_ = 0;
};

// For example, Placeholders(3) gives "(?, ?, ?)".
std::string Placeholders(int n) {
  std::string s = "(";
  for (int i = 0; i < n; ++i) s += i == 0 ? "?" : ", ?";
  return s + ")";
}

// This is a positional insert with no column names. InsertSql("ImageTable", 15) gives "insert into
// ImageTable values(?, ... 15 marks);", so the count must equal the table's column count.
std::string InsertSql(const char* table, int columns) {
  return std::string("insert into ") + table + " values" + Placeholders(columns) + ";";
}

// Runs unbound SQL text directly and returns SQLite's code. SQLite's message is logged and then
// freed with sqlite3_free.
int Exec(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(pDmcDBHandler, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    DlnaLogError("SQLite Error: %s and Error Code: %d", msg ? msg : "", rc);
    sqlite3_free(msg);
  }
  return rc;
}

// The savepoint's statements, each failure logged as the cache always has.
bool SavepointExec(const std::string& sql) {
  if (Exec(sql) == SQLITE_OK) return true;
  // rfind with position 0 works as a starts-with test, and it picks which of the three fixed log
  // lines to write.
  if (sql.rfind("SAVEPOINT ", 0) == 0)
    DlnaLogError("Failed to Create SAVEPOINT Query:%s", kSavepoint);
  else if (sql.rfind("RELEASE ", 0) == 0)
    DlnaLogError("Failed to release SAVEPOINT");
  else
    DlnaLogError("Failed to RollBack SAVEPOINT");
  return false;
}

DlnaRetCode Savepoint() {
  return SavepointExec(std::string("SAVEPOINT ") + kSavepoint) ? DLNA_RET_SUCCESS : DLNA_RET_FAILURE;
}

DlnaRetCode Release() {
  return SavepointExec(std::string("RELEASE SAVEPOINT ") + kSavepoint) ? DLNA_RET_SUCCESS : DLNA_RET_FAILURE;
}

// A failed call leaves nothing of its own: roll back, then end the savepoint.
DlnaRetCode RollbackAndRelease() {
  // ROLLBACK TO leaves the savepoint open, so it still has to be released. If the rollback itself
  // fails, the release is not attempted.
  if (!SavepointExec(std::string("ROLLBACK TRANSACTION TO SAVEPOINT ") + kSavepoint)) return DLNA_RET_FAILURE;
  return Release();
}

// The savepoint around one call: a failed call leaves nothing of its own.
class CallScope : public sqlitex::Savepoint {
 public:
  // Hands the shared name and SavepointExec to sqlitex::Savepoint, so its statements are logged
  // the same way as the public savepoint calls.
  CallScope() : sqlitex::Savepoint(kSavepoint, SavepointExec) {}
};

// A row with this ObjectId and DevId exists already (any other constraint,
// a trigger's refusal included, is a failure).
constexpr int kRowExists = SQLITE_CONSTRAINT_PRIMARYKEY;

// Runs a bound statement to its end; SQLite's result, with the primary-key
// conflict told apart as kRowExists.
int Step(sqlitex::Statement& st) {
  int rc = st.Step();
  // The plain code only says "constraint", so the extended code tells a primary-key clash apart
  // from NOT NULL or trigger failures. kRowExists is never SQLITE_OK, DONE or ROW, so it survives
  // the mapping below.
  if (rc == SQLITE_CONSTRAINT && sqlite3_extended_errcode(pDmcDBHandler) == kRowExists) rc = kRowExists;
  // The reset lets the kept statement run again with new bindings on the next call. SQLITE_ROW
  // also counts as success, though only the first row is stepped.
  st.Reset();
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// The Id is one past the largest Id already stored. The caller holds gDmcDbMutex, so two inserts
// cannot read the same maximum. Type 1 rows carry a subtitle's language and URI, and type 0 rows
// carry a PVR description.
int InsertExtend(uint32_t dev, const DlnaStringS& owner, int type, const DlnaStringS& v1,
                 const DlnaStringS& v2, const DlnaStringS& v3) {
  sqlitex::Statement st = Prepare(
      "insert into MediaExtendInfoTable values((select max(Id) from MediaExtendInfoTable)+1, ?, "
      "?, ?, ?, ?, ?);");
  if (!st.Ok()) return SQLITE_ERROR;
  Binder(st).Int(dev).Text(owner).Int(type).Text(v1).Text(v2).Text(v3);
  return Step(st);
}

// Caller holds gDmcDbMutex. Only ChildCount changes. A container that matches no row still returns
// SQLITE_OK, since the statement finishes with DONE.
int UpdateContainerLocked(uint32_t dev, const DlnaDmcContainer* c) {
  sqlitex::Statement st =
      Prepare("update ContainerTable set ChildCount=? where DevId=? and ObjectId =?;");
  if (!st.Ok()) return SQLITE_ERROR;
  Binder(st).Int(c->ChildCount).Int(dev).Text(c->ObjectId);
  int rc = Step(st);
  if (rc != SQLITE_OK) DlnaLogError("Failed to Execute Query:%s -Error Code: %d", "update", rc);
  return rc;
}

// One entry; SQLite's result (a duplicate row is not a failure).
int StoreEntry(uint32_t dev, const DlnaCacheMediaInfo& e) {
  sqlitex::Statement st;
  int rc = SQLITE_OK;
  switch (e.enMediaType) {
    case DLNA_CLASS_CONTAINER: {
      auto* c = static_cast<DlnaDmcContainer*>(e.pvInfo);
      st = Prepare(InsertSql("ContainerTable", 8));
      if (!st.Ok()) return SQLITE_ERROR;
      Binder(st).Int(dev).Text(c->ObjectId).Text(c->Title).Text(c->ParentId).Int(c->ChildCount)
          .Text(c->Class).Int(c->Restricted).Text(c->ConnectedPort);
      rc = Step(st);
      // A container that is seen again keeps its row and only takes the new ChildCount.
      if (rc == kRowExists) return UpdateContainerLocked(dev, c);
      return rc;
    }
    case DLNA_CLASS_AUDIO: {
      auto* a = static_cast<DlnaDmcAudio*>(e.pvInfo);
      st = Prepare(InsertSql("AudioTable", 27));
      if (!st.Ok()) return SQLITE_ERROR;
      Binder(st).Base(dev, a->stBase).Text(a->Duration).Text(a->Album).Text(a->Artist)
          .Text(a->Genre).Int(a->Bitrate).Int(a->SampleRate).Text(a->LyricUri).Text(a->AlbumUri)
          .Text(a->Language).Text(a->Publisher).Text(a->Composer).Text(a->Description)
          .Int(a->AudioChannel).Text(a->DateAdd).Text(a->DateModify).Text(a->Year)
          .Text(a->Copyright).Text(a->EntertainmentURI);
      break;
    }
    case DLNA_CLASS_VIDEO: {
      auto* v = static_cast<DlnaDmcVideo*>(e.pvInfo);
      // Subtitle rows are written before the video row. A failure here returns before the video
      // row is attempted.
      if (v->pstSubtitleList != nullptr) {
        DlnaStringS none{nullptr, 0};
        for (uint32_t i = 0; i < v->pstSubtitleList->ulCount; ++i) {
          const DlnaDmcSubtitle& s = v->pstSubtitleList->pstSubtitles[i];
          rc = InsertExtend(dev, v->stBase.ObjectId, 1, s.Language, s.Uri, none);
          if (rc != SQLITE_OK) return rc;
        }
      }
      st = Prepare(InsertSql("VideoTable", 22));
      if (!st.Ok()) return SQLITE_ERROR;
      Binder(st).Base(dev, v->stBase).Text(v->Resolution).Text(v->Duration).Text(v->Actor)
          .Text(v->Directory).Text(v->Album).Text(v->Publisher).Text(v->Language)
          .Text(v->Description).Text(v->CoverUri).Text(v->DateToken).Int(v->Bitrate)
          .Int(v->ColorDepth).Int(v->NrAudioChannels);
      break;
    }
    case DLNA_CLASS_IMAGE: {
      auto* i = static_cast<DlnaDmcImage*>(e.pvInfo);
      st = Prepare(InsertSql("ImageTable", 15));
      if (!st.Ok()) return SQLITE_ERROR;
      Binder(st).Base(dev, i->stBase).Text(i->Resolution).Text(i->ThumbnailUri)
          .Text(i->Description).Text(i->DateToken).Text(i->Album).Int(i->ColorDepth);
      break;
    }
    case DLNA_CLASS_PVR: {
      auto* p = static_cast<DlnaDmcPVR*>(e.pvInfo);
      // Description rows go first, as with subtitles. A zero count writes none.
      for (uint32_t i = 0; i < p->ulDescriptionCount; ++i) {
        const DlnaDmcPVRDescription& d = p->pstDescriptions[i];
        rc = InsertExtend(dev, p->stBase.ObjectId, 0, d.ProgramLanguageCode, d.ProgramTitle,
                          d.ProgramDes);
        if (rc != SQLITE_OK) return rc;
      }
      st = Prepare(InsertSql("PVRTable", 25));
      if (!st.Ok()) return SQLITE_ERROR;
      Binder(st).Base(dev, p->stBase).Text(p->ScheduleId).Text(p->ParentScheId)
          .Text(p->RecordType).Text(p->ChannelKey).Text(p->CreateTime).Text(p->StartTime)
          .Text(p->EndTime).Int(p->Bitrate).Int(p->ContentSource).Text(p->Duration)
          .Text(p->XContentID).Text(p->XUserID).Text(p->ProgramRating).Int(p->ContentType)
          .Text(p->ExtendInfo).Int(p->State);
      break;
    }
    case DLNA_CLASS_DOWNLOAD: {
      auto* d = static_cast<DlnaDmcDownLoad*>(e.pvInfo);
      st = Prepare(InsertSql("DownloadTable", 19));
      if (!st.Ok()) return SQLITE_ERROR;
      Binder(st).Base(dev, d->stBase).Text(d->ProgramTitle).Text(d->XDRMType).Text(d->MetaData)
          .Text(d->FilePath).Int(d->Bitrate).Text(d->Duration).Text(d->XContentId)
          .Text(d->DateTime).Text(d->XUserID).Text(d->ProgramRating);
      break;
    }
    default:
      return SQLITE_OK;  // an entry left empty
  }
  rc = Step(st);
  // An item row that exists already stays as it is.
  return rc == kRowExists ? SQLITE_OK : rc;
}

void FreeText(DlnaStringS* s) { DlnaStringSFree(s); }

// The fold expression frees the texts one by one in argument order.
template <typename... T>
void FreeTexts(T*... s) {
  (FreeText(s), ...);
}

// A file that does not exist counts as removed, so a first start with no earlier database passes.
bool RemoveFile(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

const char* DlnaDmcGetString(const char* text, const char* fallback) {
  return text != nullptr ? text : fallback;
}

// Points into pDmcDBName, so the pointer stays valid until the next CreateDB assigns a new path.
const char* DlnaDmcCacheDBPath() { return pDmcDBName.c_str(); }

bool DlnaDmcCacheLastStoreFull() { return tLastStoreFull; }

// The length is ignored, because sqlite3_exec reads the text up to its terminator.
DlnaRetCode DlnaDmcCacheCreateTable(const char* sql, int /*length*/) {
  char* msg = nullptr;
  if (sqlite3_exec(pDmcDBHandler, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    DlnaLogError("sql create table fail = %s", msg ? msg : "");
    sqlite3_free(msg);
    return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmcCacheCreateDB(const DlnaStringS* folder) {
  // The file name adds 12 bytes, so the folder may hold up to 1011 bytes. The folder is joined
  // directly to the name and must end with its separator, for example "/data/" gives
  // "/data/dmc_cache.db".
  if (folder == nullptr || folder->pucBuf == nullptr || folder->ulLen + 12 > 1023) {
    DlnaLogError("%s DlnaDmcDAL_CreateCacheDB invalid param", __func__);
    return DLNA_RET_INVALID_PARAM;
  }
  std::lock_guard<std::mutex> lock(gDmcDbMutex);
  // Creating again closes the current connection first, so the file can be removed and reopened.
  if (pDmcDBHandler != nullptr) {
    FinalizeAll();
    sqlite3_close(pDmcDBHandler);
    pDmcDBHandler = nullptr;
  }
  std::string path(reinterpret_cast<const char*>(folder->pucBuf), folder->ulLen);
  path += DLNA_DMC_CACHE_DB_FILE;
  // A file of an earlier run is never read; its journal files go with it.
  if (!RemoveFile(path) || !RemoveFile(path + "-wal") || !RemoveFile(path + "-shm") ||
      !RemoveFile(path + "-journal")) {
    DlnaLogError("remove DB  File fail: [%s]", path.c_str());
    return DLNA_RET_FAILURE;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    DlnaLogError("sqlite3_open_v2 fail");
    sqlite3_close(db);
    return rc;
  }
  pDmcDBHandler = db;
  pDmcDBName = path;
  // Another connection's lock makes a statement retry for up to ten seconds before it reports
  // busy.
  sqlite3_busy_timeout(db, 10000);
  // Readers in other connections see committed pages without waiting; the
  // file is made anew at every start, so a lost last page on power failure
  // costs nothing.
  Exec("PRAGMA journal_mode=WAL;");
  Exec("PRAGMA synchronous=NORMAL;");
  if (gDlnaDmcCacheMaxDbBytes != 0) {
    int64_t pageSize = 4096;
    sqlitex::Statement st(db, "PRAGMA page_size;");
    // Uses the connection's real page size when SQLite reports one, and 4096 otherwise.
    if (st.Step() == SQLITE_ROW && st.Int64(0) > 0) pageSize = st.Int64(0);
    // The tables and the view need a few pages of their own.
    int64_t pages = std::max<int64_t>(16, static_cast<int64_t>(gDlnaDmcCacheMaxDbBytes / pageSize));
    // When the bound is reached, writes fail with SQLITE_FULL, which
    // DlnaDmcCacheAddItemsByDeviceAndType reports through tLastStoreFull. A 64 KiB bound with
    // 4096-byte pages would give 16 pages, and anything smaller is raised to that floor.
    Exec("PRAGMA max_page_count=" + std::to_string(pages) + ";");
  }
  // All eight statements share one scope. A failure returns before Commit, so no part of the
  // schema is kept, while the connection stays open.
  CallScope scope;
  for (size_t i = 0; i < sizeof kCreate / sizeof kCreate[0]; ++i) {
    if (DlnaDmcCacheCreateTable(kCreate[i], static_cast<int>(std::strlen(kCreate[i]))) != 0) {
      DlnaLogError("%s", kCreateFail[i]);
      return DLNA_RET_FAILURE;
    }
  }
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

// Safe to call again or before any creation: with no connection it only returns success.
DlnaRetCode DlnaDmcCacheDestroyDB() {
  std::lock_guard<std::mutex> lock(gDmcDbMutex);
  if (pDmcDBHandler != nullptr) {
    FinalizeAll();
    sqlite3_close(pDmcDBHandler);
    pDmcDBHandler = nullptr;
  }
  return DLNA_RET_SUCCESS;
}

// For a caller that groups several operations under the shared savepoint. The mutex is held only
// for this statement, not across the group.
DlnaRetCode DlnaDmcDalCreateTransactionwithSavePoint() {
  std::lock_guard<std::mutex> lock(gDmcDbMutex);
  return pDmcDBHandler ? Savepoint() : DLNA_RET_FAILURE;
}

DlnaRetCode DlnaDmcDalCommitTransaction() {
  std::lock_guard<std::mutex> lock(gDmcDbMutex);
  return pDmcDBHandler ? Release() : DLNA_RET_FAILURE;
}

DlnaRetCode DlnaDmcDalRollbackTransactionToSavePoint() {
  std::lock_guard<std::mutex> lock(gDmcDbMutex);
  return pDmcDBHandler ? RollbackAndRelease() : DLNA_RET_FAILURE;
}

// Stores a whole page or none of it, because every row goes through one scope. A page with ulCount
// 0 commits an empty savepoint.
DlnaRetCode DlnaDmcCacheAddItemsByDeviceAndType(uint32_t deviceId, DlnaCacheMediaInfoResult* page) {
  if (page == nullptr) return DLNA_RET_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(gDmcDbMutex);
  if (pDmcDBHandler == nullptr) return DLNA_RET_FAILURE;
  CallScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  tLastStoreFull = false;
  for (uint32_t i = 0; i < page->ulCount; ++i) {
    int rc = StoreEntry(deviceId, page->pstEntries[i]);
    if (rc != SQLITE_OK) {
      // The mask keeps the primary result code. Any extended form of SQLITE_FULL, such as the one
      // max_page_count produces, sets the flag, and every other failure clears it.
      tLastStoreFull = (rc & 0xFF) == SQLITE_FULL;
      DlnaLogError(
          "Failed to Add the Record from Table with SQLite - SQLite Error: %s and Error Code: %d",
          sqlite3_errmsg(pDmcDBHandler), rc);
      return DLNA_RET_FAILURE;
    }
  }
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

// Runs as a single statement with no savepoint. The container must already have its row, or
// nothing changes.
DlnaRetCode DlnaDmcCacheUpdateContainer(uint32_t deviceId, const DlnaDmcContainer* c) {
  if (c == nullptr) return DLNA_RET_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(gDmcDbMutex);
  if (pDmcDBHandler == nullptr) return DLNA_RET_FAILURE;
  return UpdateContainerLocked(deviceId, c);
}

// Deletes a list of object ids of one server as one step: either every id is removed from every
// table, or none are.
DlnaRetCode DlnaDmcCacheDelItemsByDevice(uint32_t deviceId, char** objectIds, uint32_t count) {
  if (count > 0 && objectIds == nullptr) return DLNA_RET_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(gDmcDbMutex);
  if (pDmcDBHandler == nullptr) return DLNA_RET_FAILURE;
  CallScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  for (uint32_t i = 0; i < count; ++i) {
    if (objectIds[i] == nullptr) continue;  // an objDel without objID deletes nothing
    for (int t = 0; t < 7; ++t) {
      // Tables 1 to 5 also lose the rows that point at the deleted id. Deleting "42" removes item
      // 42 and every item whose ReferenceId is "42". Containers and extension rows match on
      // ObjectId only.
      bool withRefs = t >= 1 && t <= 5;
      std::string sql = std::string("delete from ") + stDLNADMCDBNames[t] +
                        (withRefs ? " where DevId = ? and (ObjectId = ? or ReferenceId = ?)"
                                  : " where DevId = ? and ObjectId = ?");
      // The SQL text is built anew for each id, but it is prepared only once per table thanks to
      // the statement cache.
      sqlitex::Statement st = Prepare(sql);
      int rc = SQLITE_ERROR;
      if (st.Ok()) {
        Binder b(st);
        b.Int(deviceId).Text(objectIds[i]);
        if (withRefs) b.Text(objectIds[i]);
        rc = Step(st);
      }
      if (rc != SQLITE_OK) {
        DlnaLogError(
            "Failed to DELETE the Record from Table with SQLite - SQLite Error: %s and Error "
            "Code: %d",
            sqlite3_errmsg(pDmcDBHandler), rc);
        return DLNA_RET_FAILURE;
      }
    }
  }
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmcCacheDelContainerTable(uint32_t deviceId, int /*reserved*/) {
  std::lock_guard<std::mutex> lock(gDmcDbMutex);
  if (pDmcDBHandler == nullptr) return DLNA_RET_FAILURE;
  // Other servers' containers stay: only this server's are fetched again.
  if (deviceId == 0)
    return Exec("delete from ContainerTable ;") == SQLITE_OK ? DLNA_RET_SUCCESS : DLNA_RET_FAILURE;
  sqlitex::Statement st = Prepare("delete from ContainerTable where DevId = ?;");
  if (!st.Ok()) return DLNA_RET_FAILURE;
  Binder(st).Int(deviceId);
  return Step(st) == SQLITE_OK ? DLNA_RET_SUCCESS : DLNA_RET_FAILURE;
}

// Clears all seven tables for one server inside one scope, so a failure part way keeps the
// server's rows intact.
DlnaRetCode DlnaDmcCacheDelAllByDevice(uint32_t deviceId) {
  std::lock_guard<std::mutex> lock(gDmcDbMutex);
  if (pDmcDBHandler == nullptr) return DLNA_RET_FAILURE;
  CallScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  for (int t = 0; t < 7; ++t) {
    sqlitex::Statement st = Prepare(std::string("delete from ") + stDLNADMCDBNames[t] + " where DevId = ?");
    int rc = SQLITE_ERROR;
    if (st.Ok()) {
      Binder(st).Int(deviceId);
      rc = Step(st);
    }
    if (rc != SQLITE_OK) {
      DlnaLogError(
          "Failed to DELETE the Record from Table with SQLite - SQLite Error: %s and Error Code: "
          "%d",
          sqlite3_errmsg(pDmcDBHandler), rc);
      return DLNA_RET_FAILURE;
    }
  }
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

// Counts item rows of one server, or of every server when deviceId is 0, and stores the sum in
// *count. A failure returns SQLite's code and leaves *count unchanged.
DlnaRetCode DlnaDmcCacheGetTotalCount(uint32_t deviceId, uint32_t* count) {
  if (count == nullptr) return DLNA_RET_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(gDmcDbMutex);
  if (pDmcDBHandler == nullptr) return DLNA_RET_FAILURE;
  uint64_t sum = 0;
  // Every item table, PVR included: each stored row uses room.
  for (int t = 1; t <= 5; ++t) {
    std::string sql = std::string("select count(*) from ") + stDLNADMCDBNames[t] +
                      (deviceId != 0 ? " where DevId = ?;" : " ;");
    sqlitex::Statement st = Prepare(sql);
    if (!st.Ok()) return sqlite3_errcode(pDmcDBHandler);
    if (deviceId != 0) Binder(st).Int(deviceId);
    int rc = st.Step();
    if (rc != SQLITE_ROW) {
      DlnaLogError("dlna_sqlite3_step error");
      return rc;
    }
    // Summed in 64 bits, so five large counts cannot wrap before the clamp below limits the result
    // to UINT32_MAX.
    sum += static_cast<uint64_t>(st.Int64(0));
  }
  *count = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
  return DLNA_RET_SUCCESS;
}

// Frees only the texts, because the base record is embedded in its owner and is freed along with
// it.
void DlnaDmcFreeBaseInfo(DlnaDmcBaseInfo* b) {
  if (b == nullptr) return;
  FreeTexts(&b->ObjectId, &b->ParentId, &b->ReferenceId, &b->Title, &b->ProtocolInfo, &b->Class,
            &b->ResUri);
}

// Each media record comes from the C heap and is released with std::free after its texts. A null
// pointer is a no-op.
void DlnaDmcFreeContainer(DlnaDmcContainer* c) {
  if (c == nullptr) return;
  FreeTexts(&c->ObjectId, &c->ParentId, &c->Title, &c->Class, &c->ConnectedPort);
  std::free(c);
}

void DlnaDmcFreeAudio(DlnaDmcAudio* a) {
  if (a == nullptr) return;
  DlnaDmcFreeBaseInfo(&a->stBase);
  FreeTexts(&a->Duration, &a->Artist, &a->Album, &a->Genre, &a->LyricUri, &a->AlbumUri,
            &a->Language, &a->Publisher, &a->Composer, &a->Description, &a->DateAdd,
            &a->DateModify, &a->Year, &a->Copyright, &a->EntertainmentURI);
  std::free(a);
}

void DlnaDmcFreeVideo(DlnaDmcVideo* v) {
  if (v == nullptr) return;
  DlnaDmcFreeBaseInfo(&v->stBase);
  FreeTexts(&v->Resolution, &v->Duration, &v->Actor, &v->Directory, &v->Album, &v->Publisher,
            &v->Language, &v->Description, &v->CoverUri, &v->DateToken);
  // A null list means no subtitles. Otherwise each entry's texts are freed, then the array, then
  // the list itself.
  if (v->pstSubtitleList != nullptr) {
    for (uint32_t i = 0; i < v->pstSubtitleList->ulCount; ++i)
      FreeTexts(&v->pstSubtitleList->pstSubtitles[i].Language,
                &v->pstSubtitleList->pstSubtitles[i].Uri);
    std::free(v->pstSubtitleList->pstSubtitles);
    std::free(v->pstSubtitleList);
  }
  std::free(v);
}

void DlnaDmcFreeImage(DlnaDmcImage* i) {
  if (i == nullptr) return;
  DlnaDmcFreeBaseInfo(&i->stBase);
  FreeTexts(&i->Resolution, &i->ThumbnailUri, &i->Description, &i->DateToken, &i->Album);
  std::free(i);
}

void DlnaDmcFreePVR(DlnaDmcPVR* p) {
  if (p == nullptr) return;
  DlnaDmcFreeBaseInfo(&p->stBase);
  FreeTexts(&p->ScheduleId, &p->ParentScheId, &p->ExtendInfo, &p->RecordType, &p->ChannelKey,
            &p->CreateTime, &p->StartTime, &p->EndTime, &p->Duration, &p->XContentID,
            &p->XUserID, &p->ProgramRating);
  // The description array is freed after its texts. With a zero count the loop does nothing and
  // free receives whatever pointer is stored.
  for (uint32_t i = 0; i < p->ulDescriptionCount; ++i)
    FreeTexts(&p->pstDescriptions[i].ProgramLanguageCode, &p->pstDescriptions[i].ProgramTitle,
              &p->pstDescriptions[i].ProgramDes);
  std::free(p->pstDescriptions);
  std::free(p);
}

void DlnaDmcFreeDownLoad(DlnaDmcDownLoad* d) {
  if (d == nullptr) return;
  DlnaDmcFreeBaseInfo(&d->stBase);
  FreeTexts(&d->ProgramTitle, &d->XDRMType, &d->MetaData, &d->FilePath, &d->Duration,
            &d->XContentId, &d->DateTime, &d->XUserID, &d->ProgramRating);
  std::free(d);
}

// Frees a page record by record according to each entry's media type, then frees the array and the
// page. Null input or a null *page is a no-op.
void DlnaDmcCacheFreeMediaInfoResult(DlnaCacheMediaInfoResult** page) {
  if (page == nullptr || *page == nullptr) return;
  DlnaCacheMediaInfoResult* p = *page;
  for (uint32_t i = 0; i < p->ulCount; ++i) {
    void* info = p->pstEntries[i].pvInfo;
    switch (p->pstEntries[i].enMediaType) {
      case DLNA_CLASS_CONTAINER: DlnaDmcFreeContainer(static_cast<DlnaDmcContainer*>(info)); break;
      case DLNA_CLASS_AUDIO: DlnaDmcFreeAudio(static_cast<DlnaDmcAudio*>(info)); break;
      case DLNA_CLASS_VIDEO: DlnaDmcFreeVideo(static_cast<DlnaDmcVideo*>(info)); break;
      case DLNA_CLASS_IMAGE: DlnaDmcFreeImage(static_cast<DlnaDmcImage*>(info)); break;
      case DLNA_CLASS_PVR: DlnaDmcFreePVR(static_cast<DlnaDmcPVR*>(info)); break;
      case DLNA_CLASS_DOWNLOAD: DlnaDmcFreeDownLoad(static_cast<DlnaDmcDownLoad*>(info)); break;
      default:
        // An entry left empty has type 0 and is skipped silently. An unknown type with data is
        // only logged, and its record is not freed.
        if (info != nullptr) DlnaLogError("not regonize media type");
        break;
    }
  }
  std::free(p->pstEntries);
  std::free(p);
  *page = nullptr;
}
