// Metadata reads and paged children.

#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/dlna_string.h"
#include "dlna/db/dlnadbwrapper/dlna_db_internal.h"

namespace {
// Byte limit passed to TextCut for long texts such as class-table names, titles, classes and URIs;
// most short fields pass 255 directly instead.
constexpr size_t kTextMax = 1023;

// Statements of the object reads (listed with their plans by the benchmark).
// The object row with its item row and its own properties, each present or not.
constexpr char kSqlObject[] =
    "SELECT o.ParentId, o.ReferenceID, o.TargetTableType, i.ObjectId, i.TargetTableType, b.ObjectId, b.Title, "
    "b.Class, b.Restricted, b.UploadInprogress, b.IsShared FROM DLNAObjectTable o "
    "LEFT JOIN DLNAItemsALLTable i ON i.ObjectId = o.ObjectId "
    "LEFT JOIN DLNAObjectBasePropertiesTable b ON b.ObjectId = o.ObjectId WHERE o.ObjectId = ?";
// Columns by index: 0 ObjectUpdateId, 1 ContainerUpdateId, 2 ChildCount, 3 TotalDeletedChildCount,
// 4 TargetTableType, 5 ConnectedPort. The container branch reads only 0, 1, 4 and 5, because the
// child count is counted live from DLNAObjectTable.
constexpr char kSqlContainerAll[] =
    "SELECT ObjectUpdateId, ContainerUpdateId,ChildCount, TotalDeletedChildCount, TargetTableType,ConnectedPort " "FROM DLNAContainerALLTable WHERE ObjectId = ?";
// Column order matches StoreBase with first = 0, so ReadBase can hand this row straight to it.
constexpr char kSqlBase[] =
    "SELECT Title, Class, Restricted, UploadInprogress, IsShared FROM DLNAObjectBasePropertiesTable " "WHERE ObjectId = ?";
// COUNT(*) yields one row whenever the statement runs, so CountChildren treats a missing row as a
// failed statement.
constexpr char kSqlCountChildren[] =
    "SELECT COUNT(*) FROM DLNAObjectTable WHERE ParentId = ?";
// Column 1 is NULL when the object, or its reference target, has no properties row; ReadChildren
// treats that as not shared.
constexpr char kSqlChildren[] =
    "SELECT o.ObjectId, b.IsShared FROM DLNAObjectTable o LEFT JOIN DLNAObjectBasePropertiesTable b "
    "ON b.ObjectId = CASE WHEN o.ReferenceID != -1 THEN o.ReferenceID ELSE o.ObjectId END "
    "WHERE o.ParentId = ? ORDER BY b.Title, o.ObjectId";
// Indexes 0, 4, 5, 6 and 7 (MimeType, PhotoURI, DateTaken, Album, ThumbnailsURI) must be non-NULL
// for the image fill to succeed; Width, Height, Size and ColorDepth are read as they come.
constexpr char kSqlImageFill[] =
    "SELECT MimeType, Width, Height, Size,PhotoURI, DateTaken, Album, ThumbnailsURI, ColorDepth " "FROM DLNARerezoDuzImageItemTable WHERE ObjectId = ?";
// An inner join of two tables, with Genre taken from DLNAAudioItemTable and the rest from the
// other table. An object missing from either table yields no row, and the audio fill fails.
constexpr char kSqlAudioFill[] =
    "SELECT Audio.MimeType, Audio.MusicURI, Audio.Size, Audio.Duration, Audio.DateAdded,Audio.ThumbnailsURI, " "Audio.Album, Audio.LyricURI, Audio.Artist, Audio.DateModified, BaseAudio.Genre,Audio.Year, Audio.Copyright, " "Audio.Composer, Audio.Bitrate, Audio.SampleRate, Audio.NrAudioChannels, Audio.EntertainmentURI " "FROM DLNARerezoDuzAudioItemTable  Audio , DLNAAudioItemTable BaseAudio " "WHERE Audio.ObjectId = BaseAudio.ObjectId AND Audio.ObjectId =?";
// Caps both the requested count and the id buffer in DlnaDBGetDirectChildIds. For example, a
// request for 500 ids is cut to 100.
constexpr uint32_t kPageMax = 100;

// Common fields of a read, before they are stored at their record's places.
struct Common {
  // ownId is the object being read. refId is -1 for a plain object, otherwise the referenced
  // object. fillId is whichever of the two supplies the class-table fields.
  int32_t ownId = 0, parentId = 0, refId = -1, fillId = 0;
  // Set only when the object's target table is DLNAContainerALLTable; only then are the update ids
  // and childCount filled.
  bool container = false;
  int32_t objectUpdateId = 0, containerUpdateId = 0, childCount = 0;
  // connectedPort is read only for containers and stored only into a simple-container record when
  // non-empty. title and cls come from the own or the target's properties row.
  std::string connectedPort, title, cls;
  int32_t restricted = 0, shared = 0, uploading = 0;
};

// Allocation is zero-filled, so every DlnaStringS starts with a null buffer and zero length.
// Release and the free paths can therefore run on fields that were never written. Records must be
// released with std::free.
template <typename R>
void* NewRecord() {
  return std::calloc(1, sizeof(R));
}

// Maps a record type to its struct size. DLNA_RECORD_NONE and unknown values give nullptr, which
// the caller turns into a failure, so an unrecognised class table ends the read at allocation.
void* AllocRecord(int32_t type) {
  switch (type) {
    case DLNA_RECORD_IMAGE_ITEM: return NewRecord<DlnaImageItemMetaData>();
    case DLNA_RECORD_AUDIO_ITEM: return NewRecord<DlnaAudioItemMetaData>();
    case DLNA_RECORD_VIDEO_ITEM: return NewRecord<DlnaVideoItemMetaData>();
    case DLNA_RECORD_CHANNEL_GROUP_CONTAINER: return NewRecord<DlnaChannelGroupContainerMetaData>();
    case DLNA_RECORD_EPG_CONTAINER: return NewRecord<DlnaEpgContainerMetaData>();
    case DLNA_RECORD_GENRE_CONTAINER: return NewRecord<DlnaGenreContainerMetaData>();
    case DLNA_RECORD_PERSON_CONTAINER: return NewRecord<DlnaPersonContainerMetaData>();
    case DLNA_RECORD_ALBUM_CONTAINER: return NewRecord<DlnaAlbumContainerMetaData>();
    case DLNA_RECORD_SIMPLE_CONTAINER: return NewRecord<DlnaSimpleContainerMetaData>();
    case DLNA_RECORD_EPG_ITEM: return NewRecord<DlnaEpgItemMetaData>();
    case DLNA_RECORD_CHANNEL_ITEM: return NewRecord<DlnaChannelItemMetaData>();
    case DLNA_RECORD_DOWNLOAD_ITEM: return NewRecord<DlnaDownloadItemMetaData>();
    case DLNA_RECORD_PVR_ITEM: return NewRecord<DlnaPVRItemMetaData>();
    default: return nullptr;
  }
}

// Exact, case-sensitive match on the class-table name. DLNAVideoItemTable is not listed, so
// callers first replace it via ResolveVideo. DLNAItemsALLTable and DLNAContainerALLTable
// themselves map to DLNA_RECORD_NONE.
int32_t RecordTypeOf(const std::string& table) {
  if (table == "DLNAImageItemTable") return DLNA_RECORD_IMAGE_ITEM;
  if (table == "DLNAAudioItemTable") return DLNA_RECORD_AUDIO_ITEM;
  if (table == "DLNARerezoDuzVideoItemTable") return DLNA_RECORD_VIDEO_ITEM;
  if (table == "DLNAEpgItemTable") return DLNA_RECORD_EPG_ITEM;
  if (table == "DLNAVideoBroadcastItemTable") return DLNA_RECORD_CHANNEL_ITEM;
  if (table == "DLNAChannelGroupTable") return DLNA_RECORD_CHANNEL_GROUP_CONTAINER;
  if (table == "DLNAEpgContainerTable") return DLNA_RECORD_EPG_CONTAINER;
  if (table == "DLNAGenreContainerTable") return DLNA_RECORD_GENRE_CONTAINER;
  if (table == "DLNAPersonContainerTable") return DLNA_RECORD_PERSON_CONTAINER;
  if (table == "DLNAAlbumContainerTable") return DLNA_RECORD_ALBUM_CONTAINER;
  if (table == "NO_TABLE") return DLNA_RECORD_SIMPLE_CONTAINER;
  if (table == "DLNADownloadItemTable") return DLNA_RECORD_DOWNLOAD_ITEM;
  if (table == "DLNAPVRItemTable") return DLNA_RECORD_PVR_ITEM;
  return DLNA_RECORD_NONE;
}

// Reads column 0 of the first row for one bound id. It returns false on a prepare failure (logged
// here), on no row, or on a NULL value (not logged, callers log). *out is written only on success.
bool Lookup(const char* sql, int32_t id, std::string* out) {
  DlnaDBStmt st(sql);
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s - Error Code: %d", st.Sql().c_str(), st.PrepareError());
    return false;
  }
  st.BindAll(id);
  if (st.Step() != SQLITE_ROW || st.IsNull(0)) return false;
  *out = st.TextCut(0, kTextMax);
  return true;
}

// A video's class table names its detail table: the file or the channel.
bool ResolveVideo(int32_t id, std::string* table) {
  // The value read replaces the caller's table name. For example, DLNAVideoBroadcastItemTable then
  // maps to a channel item and DLNARerezoDuzVideoItemTable to a video item.
  return Lookup("SELECT TargetTableType FROM DLNAVideoItemTable WHERE ObjectId = ?", id, table);
}

// The properties row's columns from `first` on: Title, Class, Restricted,
// UploadInprogress, IsShared.
void StoreBase(const DlnaDBStmt& st, int first, Common* c) {
  // `first` lets one routine serve both the object join, where these columns start at 6, and
  // kSqlBase, where they start at 0.
  c->title = st.TextCut(first, kTextMax);
  c->cls = st.TextCut(first + 1, kTextMax);
  c->restricted = st.Int(first + 2);
  c->uploading = st.Int(first + 3);
  c->shared = st.Int(first + 4);
}

// Used only for reference targets. It fails without logging when the statement does not prepare or
// the target has no properties row.
bool ReadBase(int32_t id, Common* c) {
  DlnaDBStmt st(
      kSqlBase);
  if (!st.Ok()) return false;
  st.BindAll(id);
  if (st.Step() != SQLITE_ROW) return false;
  StoreBase(st, 0, c);
  return true;
}

// Returns -1 only when no row comes back. Example: the root (id 0) with 12 child rows reports 8,
// the root with 0 rows reports 0, and any other id reports its real count.
int64_t CountChildren(int32_t id) {
  DlnaDBStmt st(kSqlCountChildren);
  st.BindAll(id);
  if (st.Step() != SQLITE_ROW) return -1;
  int64_t n = st.Int64(0);
  // The root reports its eight default containers.
  return id == 0 && n > 0 ? 8 : n;
}

// Copies with an explicit length, so the text needs no terminator. A failure is logged with the
// column name, and each caller decides whether to stop.
bool Dup(DlnaStringS* dst, const std::string& s, const char* column) {
  if (DlnaStringSCopy(dst, s.data(), s.size())) return true;
  DlnaLogError("Malloc failure. %s is NULL", column);
  return false;
}

// Resets pointer and length after freeing, so releasing the same field again frees nothing.
void Release(DlnaStringS* s) {
  std::free(s->pucBuf);
  s->pucBuf = nullptr;
  s->ulLen = 0;
}

// Writes only scalar fields shared by every record type; it copies no text and cannot fail.
template <typename R>
void StoreCommon(R* r, const Common& c) {
  r->iRefId = c.refId;
  r->iObjectId = c.ownId;
  r->iParentId = c.parentId;
  r->iRestricted = c.restricted;
  r->iIsShared = c.shared;
  r->iUploadInprogress = c.uploading;
}

// childCount is meaningful only when Common::container is set, which holds for every container
// record type that Store routes here.
template <typename R>
void StoreContainer(R* r, const Common& c) {
  StoreCommon(r, c);
  r->iChildCount = c.childCount;
  r->iObjectUpdateID = c.objectUpdateId;
  r->iContainerUpdateID = c.containerUpdateId;
}

// Short-circuits: if the Title copy fails, Class is not attempted. Any Title buffer already made
// stays in the record until DLNAFreeResultTitle releases it.
template <typename R>
bool CopyTitleClass(R* r, const Common& c) {
  return Dup(&r->stTitle, c.title, "Title") && Dup(&r->stClass, c.cls, "Class");
}

// Same effect as the inline image, audio and video cases in Store: common fields, then Title and
// Class.
template <typename R>
bool StoreItem(R* r, const Common& c) {
  StoreCommon(r, c);
  return CopyTitleClass(r, c);
}

// `rec` must have been allocated by AllocRecord for the same `type`, because each case casts
// without checking. Returns false for an unknown type or any failed text copy; texts copied before
// the failure stay in the record.
bool Store(int32_t type, void* rec, const Common& c) {
  switch (type) {
    case DLNA_RECORD_IMAGE_ITEM: {
      auto* r = static_cast<DlnaImageItemMetaData*>(rec);
      StoreCommon(r, c);
      return CopyTitleClass(r, c);
    }
    case DLNA_RECORD_AUDIO_ITEM: {
      auto* r = static_cast<DlnaAudioItemMetaData*>(rec);
      StoreCommon(r, c);
      return CopyTitleClass(r, c);
    }
    case DLNA_RECORD_VIDEO_ITEM: {
      auto* r = static_cast<DlnaVideoItemMetaData*>(rec);
      StoreCommon(r, c);
      return CopyTitleClass(r, c);
    }
    case DLNA_RECORD_CHANNEL_GROUP_CONTAINER: {
      auto* r = static_cast<DlnaChannelGroupContainerMetaData*>(rec);
      StoreContainer(r, c);
      return CopyTitleClass(r, c);
    }
    case DLNA_RECORD_EPG_CONTAINER: {
      auto* r = static_cast<DlnaEpgContainerMetaData*>(rec);
      StoreContainer(r, c);
      return CopyTitleClass(r, c);
    }
    case DLNA_RECORD_GENRE_CONTAINER: {
      auto* r = static_cast<DlnaGenreContainerMetaData*>(rec);
      StoreContainer(r, c);
      return CopyTitleClass(r, c);
    }
    case DLNA_RECORD_PERSON_CONTAINER: {
      auto* r = static_cast<DlnaPersonContainerMetaData*>(rec);
      StoreContainer(r, c);
      return CopyTitleClass(r, c);
    }
    case DLNA_RECORD_ALBUM_CONTAINER: {
      auto* r = static_cast<DlnaAlbumContainerMetaData*>(rec);
      StoreContainer(r, c);
      return CopyTitleClass(r, c);
    }
    case DLNA_RECORD_SIMPLE_CONTAINER: {
      auto* r = static_cast<DlnaSimpleContainerMetaData*>(rec);
      StoreContainer(r, c);
      // An empty port leaves stConnectedPort null. A failed copy stops before Title and Class are
      // copied.
      if (!c.connectedPort.empty() && !Dup(&r->stConnectedPort, c.connectedPort, "ConnectedPort")) return false;
      return CopyTitleClass(r, c);
    }
    case DLNA_RECORD_EPG_ITEM: return StoreItem(static_cast<DlnaEpgItemMetaData*>(rec), c);
    case DLNA_RECORD_CHANNEL_ITEM: return StoreItem(static_cast<DlnaChannelItemMetaData*>(rec), c);
    case DLNA_RECORD_DOWNLOAD_ITEM: return StoreItem(static_cast<DlnaDownloadItemMetaData*>(rec), c);
    case DLNA_RECORD_PVR_ITEM: return StoreItem(static_cast<DlnaPVRItemMetaData*>(rec), c);
    default: return false;
  }
}

// DlnaDBFreeResult releases the record's texts, the record and the slot array but not the
// DlnaDBResult itself. The std::free here completes the release and leaves the caller's pointer
// null.
void FreeResultAll(DlnaDBResult** result) {
  if (*result == nullptr) return;
  DlnaDBFreeResult(*result);
  std::free(*result);
  *result = nullptr;
}
}  // namespace

// Chooses the record type for an object, allocates a one-record result, and stores the common
// fields, Title, Class and, for containers, counts. It also returns the id that
// DlnaFillObjectMetaData must read class fields from. *recordType and *fillId are written only on
// success. *result is written on success, or briefly before Store and then reset to null if Store
// fails.
DlnaRetCode DlnaFindObjectMetaDataType(int32_t objectId, int32_t* recordType, DlnaDBResult** result,
                                       int32_t* fillId) {
  // The read lock is held for the whole function, so the object row, class lookups and child count
  // are read under one lock.
  DlnaDBReadLock lock;
  if (DlnaDBConnection() == nullptr || recordType == nullptr || result == nullptr || fillId == nullptr)
    return DLNA_RET_FAILURE;
  // `c` collects what goes into the record, while `own` holds the object's own properties, used
  // only when the object is not a reference.
  Common c;
  c.ownId = objectId;
  std::string target;
  std::string classTable;
  // Item and own properties come with the object row; an object without
  // them fails below where their own reads failed.
  bool hasItem = false, hasBase = false;
  Common own;
  {
    // Columns: 0 ParentId, 1 ReferenceID, 2 the object's TargetTableType, 3 the item row's
    // ObjectId (non-NULL only if an item row exists), 4 the item's TargetTableType, 5 the
    // properties row's ObjectId (non-NULL only if that row exists), 6 to 10 the properties.
    DlnaDBStmt st(kSqlObject);
    st.BindAll(objectId);
    // A NULL target table type is handled like a missing object: the error is logged and nothing
    // is allocated.
    if (!st.Ok() || st.Step() != SQLITE_ROW || st.IsNull(2)) {
      DlnaLogError("Object with id %d is Not Present in the %s Table Returned OR TargetTableType is NULL!!", objectId,
                   "DLNAObjectTable");
      return DLNA_RET_FAILURE;
    }
    c.parentId = st.Int(0);
    c.refId = st.Int(1);
    target = st.TextCut(2, kTextMax);
    // classTable starts as the broad target and is narrowed below by the item's or container's own
    // TargetTableType when that is present.
    classTable = target;
    hasItem = !st.IsNull(3);
    // If the item row exists but its TargetTableType is NULL, classTable stays DLNAItemsALLTable.
    // That maps to DLNA_RECORD_NONE, and AllocRecord then fails.
    if (hasItem && !st.IsNull(4)) classTable = st.TextCut(4, kTextMax);
    hasBase = !st.IsNull(5);
    if (hasBase) StoreBase(st, 6, &own);
  }
  // Only the item and container targets are accepted; any other text is logged and rejected.
  if (target == "DLNAItemsALLTable") {
    if (!hasItem) return DLNA_RET_FAILURE;
  } else if (target == "DLNAContainerALLTable") {
    // Container objects ignore the item columns of the join and take their class table from the
    // container row instead.
    classTable = target;
    DlnaDBStmt st(
        kSqlContainerAll);
    st.BindAll(objectId);
    // A container object with no DLNAContainerALLTable row fails without logging.
    if (st.Step() != SQLITE_ROW) return DLNA_RET_FAILURE;
    c.container = true;
    c.objectUpdateId = st.Int(0);
    c.containerUpdateId = st.Int(1);
    // A NULL container TargetTableType leaves DLNAContainerALLTable, which maps to no record type
    // and fails. The value NO_TABLE yields a simple container.
    if (!st.IsNull(4)) classTable = st.TextCut(4, kTextMax);
    // ConnectedPort is cut to 255 bytes.
    c.connectedPort = st.TextCut(5, 255);
  } else {
    DlnaLogError("Invalid  Target_Table_Type: %sin Oblect_All table remove entry manually", target.c_str());
    return DLNA_RET_FAILURE;
  }

  int32_t type = DLNA_RECORD_NONE;
  // A plain object takes its class table and properties from itself. A reference (refId != -1)
  // takes them from its target, while keeping its own ids.
  if (c.refId == -1) {
    // DlnaDBPrepareResultForObjectID
    if (classTable == "DLNAVideoItemTable" && !ResolveVideo(objectId, &classTable)) return DLNA_RET_FAILURE;
    // The type is worked out before the properties check, but an object with no properties row
    // fails either way.
    type = RecordTypeOf(classTable);
    if (!hasBase) return DLNA_RET_FAILURE;
    c.title = std::move(own.title);
    c.cls = std::move(own.cls);
    c.restricted = own.restricted;
    c.uploading = own.uploading;
    c.shared = own.shared;
    // The class fill reads the object's own rows.
    c.fillId = objectId;
  } else {
    // DlnaDBPrepareResultForRefID: the title, class and class fields are the
    // target's; only item targets are resolved.
    std::string targetKind;
    // The target must itself be an item: its DLNAObjectTable type must be DLNAItemsALLTable, and
    // its item row must carry a non-NULL class table. A container target fails here without
    // logging.
    if (!Lookup("SELECT TargetTableType FROM DLNAObjectTable WHERE ObjectId = ?", c.refId, &targetKind)) {
      DlnaLogError("Object with ReferenceID %d is Not Present in the %s Table Returned !!", c.refId,
                   "DLNAObjectTable");
      return DLNA_RET_FAILURE;
    }
    if (targetKind != "DLNAItemsALLTable" ||
        !Lookup("SELECT TargetTableType FROM DLNAItemsALLTable WHERE ObjectId = ?", c.refId, &classTable))
      return DLNA_RET_FAILURE;
    if (classTable == "DLNAVideoItemTable" && !ResolveVideo(c.refId, &classTable)) return DLNA_RET_FAILURE;
    type = RecordTypeOf(classTable);
    // Only image, audio, video, EPG item and channel item targets are accepted. A reference to,
    // for example, a download or PVR item fails before anything is allocated.
    if (type != DLNA_RECORD_IMAGE_ITEM && type != DLNA_RECORD_AUDIO_ITEM && type != DLNA_RECORD_VIDEO_ITEM &&
        type != DLNA_RECORD_EPG_ITEM && type != DLNA_RECORD_CHANNEL_ITEM)
      return DLNA_RET_FAILURE;
    // Title, class and flags are read straight into `c` from the target's properties row.
    if (!ReadBase(c.refId, &c)) return DLNA_RET_FAILURE;
    // The class fill then reads the target's rows, while the record's ObjectId, ParentId and RefId
    // stay the reference's own.
    c.fillId = c.refId;
  }
  // DLNA_RECORD_NONE and unmapped types give nullptr here, which covers every class-table name
  // RecordTypeOf does not know.
  void* record = AllocRecord(type);
  if (record == nullptr) {
    DlnaLogError("DlnaFindObjectMetaDataType in invalid.");
    return DLNA_RET_FAILURE;
  }
  // Items keep a child count of 0 from the zeroed allocation.
  if (c.container) {
    int64_t n = CountChildren(objectId);
    if (n < 0) {
      DlnaLogError("No Object is Present with the object id-:%d", objectId);
      std::free(record);
      return DLNA_RET_FAILURE;
    }
    // The 64-bit count is narrowed to the record's 32-bit field.
    c.childCount = static_cast<int32_t>(n);
  }
  auto* res = static_cast<DlnaDBResult*>(std::calloc(1, sizeof(DlnaDBResult)));
  // Four slots are allocated, and only slot 0 is filled here. DlnaDBFreeResult frees slots in
  // order and stops at the first null one, so the zeroed spare slots end its loop.
  void** slots = static_cast<void**>(std::calloc(4, sizeof(void*)));
  if (res == nullptr || slots == nullptr) {
    std::free(res);
    std::free(slots);
    std::free(record);
    return DLNA_RET_NO_MEMORY;
  }
  slots[0] = record;
  res->RecordType = static_cast<DlnaDBRecordType>(type);
  // ResultKind 0 marks a record result. FirstRecord and ByType act only on this kind; 1 is the
  // child-id list from DlnaDBGetDirectChildIds.
  res->ResultKind = 0;
  res->ResultCount = 1;
  res->ResultInstances = slots;
  *result = res;
  // *result is already set, so FreeResultAll can release texts that Store copied before a failed
  // copy. Every copy failure is reported as DLNA_RET_NO_MEMORY.
  if (!Store(type, record, c)) {
    FreeResultAll(result);
    return DLNA_RET_NO_MEMORY;
  }
  *recordType = type;
  *fillId = c.fillId;
  return DLNA_RET_SUCCESS;
}

// Two steps: find, allocate and store the common part, then fill the class fields from fillId's
// table. Every failure is reported as DLNA_RET_FAILURE, including a no-memory result from the
// first step.
DlnaRetCode DlnaDBGetMetadata(int32_t objectId, DlnaDBResult** result) {
  DlnaDBReadLock lock;
  if (result == nullptr || DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  int32_t type = 0, fillId = 0;
  if (DlnaFindObjectMetaDataType(objectId, &type, result, &fillId) != DLNA_RET_SUCCESS) {
    DlnaLogError("Finding MetaDataType or/and Allocating for Metadatype failed");
    return DLNA_RET_FAILURE;
  }
  // When this fill fails, *result still holds the allocated, partly filled record, and the caller
  // must release it.
  if (DlnaFillObjectMetaData(fillId, type, result) != DLNA_RET_SUCCESS) {
    DlnaLogError("Filling MetaData Contents for Object Failed");
    return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

// Success only when objectId has a properties row whose IsShared is non-zero. A missing row, zero,
// or a failed step all give DLNA_RET_FAILURE.
DlnaRetCode DlnaIsDirectChildShared(int32_t objectId) {
  DlnaDBReadLock lock;
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  DlnaDBStmt st("SELECT IsShared FROM DLNAObjectBasePropertiesTable WHERE ObjectId = ?");
  st.BindAll(objectId);
  return st.Step() == SQLITE_ROW && st.Int64(0) != 0 ? DLNA_RET_SUCCESS : DLNA_RET_FAILURE;
}

namespace {
// Every child of a container in Browse order, with its IsShared; false when
// the read fails before the end (what was read is kept in *rows).
bool ReadChildren(int32_t containerId, DlnaDBAnswers::Children* rows) {
  // References sort by their target's title and share by their target; the
  // object id breaks ties so pages never repeat or skip a child.
  DlnaDBStmt st(kSqlChildren);
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s - Error Code: %d", st.Sql().c_str(), st.PrepareError());
    return false;
  }
  // One bound id; a reference child is matched by ReferenceID inside the statement, so no second
  // query per child is needed.
  st.BindAll(containerId);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    rows->ids.push_back(st.Int(0));
    // Stored as 0 or 1 so the paging loop can test for zero. A NULL IsShared counts as not shared.
    rows->shared.push_back(st.IsNull(1) || st.Int64(1) == 0 ? 0 : 1);
  }
  // True only when stepping ended at SQLITE_DONE. An error mid-way returns false with the rows
  // read so far kept.
  return rc == SQLITE_DONE;
}
}  // namespace

// Returns one page of shared child ids, starting at startingIndex counted over all children,
// shared or not. *childCount receives the total child count, not the page size. The read lock
// covers the existence check, the child read and the page build.
DlnaRetCode DlnaDBGetDirectChildIds(int32_t containerId, uint32_t startingIndex, uint32_t requestedCount,
                                    uint32_t* childCount, DlnaDBResult** result) {
  DlnaDBReadLock lock;
  if (DlnaDBConnection() == nullptr || childCount == nullptr || result == nullptr) return DLNA_RET_FAILURE;
  {
    // Fails when containerId has no DLNAObjectTable row. It is not checked here that the object is
    // a container; an item simply has no children.
    DlnaDBStmt st("SELECT ObjectId FROM DLNAObjectTable WHERE ObjectId = ?");
    st.BindAll(containerId);
    if (st.Step() != SQLITE_ROW) return DLNA_RET_FAILURE;
  }
  // A container paged through is read once for the state of the file.
  DlnaDBAnswers answers;
  // A list already held for this id is used as it is, without rereading the table.
  std::shared_ptr<const DlnaDBAnswers::Children> rows = answers.FindChildren(containerId);
  if (rows == nullptr) {
    auto read = std::make_shared<DlnaDBAnswers::Children>();
    // A failed read that still produced rows serves this call but is not kept. One with no rows
    // fails. Only complete reads are stored, including complete reads with zero children.
    if (!ReadChildren(containerId, read.get())) {
      if (read->ids.empty()) return DLNA_RET_FAILURE;
    } else {
      answers.KeepChildren(containerId, read);
    }
    rows = std::move(read);
  }
  // `all` counts every child row, unshared ones included.
  const int64_t all = static_cast<int64_t>(rows->ids.size());
  // The root reports its eight default containers.
  const int64_t count = containerId == 0 && all > 0 ? 8 : all;
  // 0 means no limit other than capacity. Example: 0 requested with 250 children gives capacity
  // 100, so at most 100 ids are returned.
  const uint32_t requested = requestedCount > kPageMax ? kPageMax : requestedCount;
  // capacity = min(count, kPageMax). For the root, whose count is reported as 8, at most 8 ids are
  // returned however many rows exist.
  const uint32_t capacity = static_cast<uint32_t>(count < kPageMax ? count : kPageMax);
  // No children: success with *childCount 0 and *result left untouched.
  if (count == 0) {
    DlnaLogWarning("No childs in the Object %d", containerId);
    *childCount = 0;
    return DLNA_RET_SUCCESS;
  }
  // startingIndex equal to count passes and yields an empty page. Example: count 8, start 8 gives
  // held 0 with success.
  if (startingIndex > count) {
    DlnaLogError("Starting Index %d is greater thenNumber of Childs %d under the Object %d",
                 static_cast<int>(startingIndex), static_cast<int>(count), containerId);
    return DLNA_RET_FAILURE;
  }
  *childCount = static_cast<uint32_t>(count);
  auto* res = static_cast<DlnaDBResult*>(std::calloc(1, sizeof(DlnaDBResult)));
  // count > 0 here, so capacity is at least 1.
  auto* ids = static_cast<int32_t*>(std::calloc(capacity, sizeof(int32_t)));
  if (res == nullptr || ids == nullptr) {
    std::free(res);
    std::free(ids);
    DlnaLogError("Failed to Allocate Memory while  Preparing Result For Query");
    return DLNA_RET_NO_MEMORY;
  }
  // Unshared children are skipped but still use index positions. Example: shared flags [1,0,1,1],
  // start 1, requested 2: index 1 is skipped, then 2 and 3 are taken, so held is 2.
  uint32_t held = 0;
  for (size_t k = startingIndex; k < rows->ids.size(); ++k) {
    // Checked before each candidate, so the loop also stops once capacity is reached even when no
    // count was requested.
    if ((requested != 0 && held == requested) || held == capacity) {
      DlnaLogInfo("Requested Count Reached.return the Populated Objects");
      break;
    }
    if (rows->shared[k] == 0) {
      DlnaLogTrace("Id:%d is not shared.", rows->ids[k]);
      continue;
    }
    ids[held++] = rows->ids[k];
  }
  // For ResultKind 1, ResultInstances is the int32 array itself, not a slot array.
  // DlnaDBFreeResult frees it as one block.
  res->RecordType = DLNA_RECORD_CHILD_ID_LIST;
  res->ResultKind = 1;
  res->ResultCount = held;
  res->ResultInstances = ids;
  *result = res;
  return DLNA_RET_SUCCESS;
}

// Releases what the result holds but never the DlnaDBResult struct itself. For record results it
// releases title, class and class texts through slot 0 before freeing the records, then the slot
// or id array.
void DlnaDBFreeResult(DlnaDBResult* result) {
  if (result == nullptr) {
    DlnaLogWarning("Param is NULL");
    return;
  }
  // An empty or zero-count result only has its array freed. This also covers a child-id page that
  // returned no ids.
  if (result->ResultInstances == nullptr || result->ResultCount == 0) {
    DlnaLogInfo("Param Elements is NULL or Nothing to free");
    std::free(result->ResultInstances);
    result->ResultInstances = nullptr;
    return;
  }
  // Texts are released before the records, because the release helpers reach the texts through the
  // record in slot 0.
  if (result->ResultKind != 1) {
    DLNAFreeResultTitle(result);
    DLNAFreeResultClass(result);
    DLNAFreeObjectMetadata(result);
    void** slots = static_cast<void**>(result->ResultInstances);
    // Bounded by ResultCount, the four allocated slots and the first null slot.
    for (uint32_t i = 0; i < result->ResultCount && i < 4 && slots[i] != nullptr; ++i) {
      std::free(slots[i]);
      slots[i] = nullptr;
    }
  }
  std::free(result->ResultInstances);
  result->ResultInstances = nullptr;
}

// --- class fills --------------------------------------------------------------

namespace {
// Returns nullptr for a null result, an id list or a missing slot array. It does not compare
// RecordType with R; the caller's dispatch on the same type keeps them matched.
template <typename R>
R* FirstRecord(DlnaDBResult* result) {
  if (result == nullptr || result->ResultKind != 0 || result->ResultInstances == nullptr) return nullptr;
  return static_cast<R*>(static_cast<void**>(result->ResultInstances)[0]);
}

// Runs a class query for the fill id and hands its row to read.
template <typename Read>
DlnaRetCode FillFrom(const char* sql, int32_t fillId, const char* table, Read read) {
  // Takes its own read lock, so the fill functions can be called directly as well as through
  // DlnaDBGetMetadata.
  DlnaDBReadLock lock;
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  DlnaDBStmt st(sql);
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s - Error Code: %d", st.Sql().c_str(), st.PrepareError());
    return DLNA_RET_FAILURE;
  }
  st.BindAll(fillId);
  // Only the first row is used; a missing row is logged with the table name.
  if (st.Step() != SQLITE_ROW) {
    DlnaLogError("Object with id %d is Not Present in the %s Table Returned !!", fillId, table);
    return DLNA_RET_FAILURE;
  }
  // The callback's return value is the fill's result.
  return read(st);
}

// A text column copied whole up to max bytes; NULL reads as an empty text.
void Col(DlnaStringS* dst, const DlnaDBStmt& st, int c, size_t max, const char* column) {
  // A failed copy is logged inside Dup and not passed on, so the fill goes on and the field stays
  // empty.
  Dup(dst, st.TextCut(c, max), column);
}
}  // namespace

// The five mandatory columns are checked before any field is written, so a failing row leaves the
// record's class fields unset.
DlnaRetCode DlnaFillImageItemMetaData(int32_t fillId, DlnaDBResult** result) {
  auto* r = FirstRecord<DlnaImageItemMetaData>(result ? *result : nullptr);
  if (r == nullptr) {
    DlnaLogError("NULL Param is Being Passed");
    return DLNA_RET_FAILURE;
  }
  return FillFrom(
      kSqlImageFill,
      fillId, "DLNARerezoDuzImageItemTable", [&](DlnaDBStmt& st) {
        // Indexes are MimeType, PhotoURI, DateTaken, Album and ThumbnailsURI in kSqlImageFill.
        for (int c : {0, 4, 5, 6, 7}) {
          if (st.IsNull(c)) {
            DlnaLogError("Object with id %d is Not Present in the %s Table Returned OR any mandatory column is NULL !!",
                         fillId, "DLNARerezoDuzImageItemTable");
            return DLNA_RET_FAILURE;
          }
        }
        Col(&r->stMimeType, st, 0, kTextMax, "MimeType");
        r->iWidth = st.Int(1);
        r->iHeight = st.Int(2);
        r->llSize = st.Int64(3);
        Col(&r->stPhotoURI, st, 4, kTextMax, "PhotoURI");
        Col(&r->stDateTaken, st, 5, 255, "DateTaken");
        Col(&r->stAlbum, st, 6, 255, "Album");
        Col(&r->stThumbnailsURI, st, 7, kTextMax, "ThumbnailsURI");
        r->iColorDepth = st.Int(8);
        return DLNA_RET_SUCCESS;
      });
}

// No column is mandatory here; NULL texts read as empty and NULL numbers as whatever Int and Int64
// return for NULL.
DlnaRetCode DlnaFillAudioItemMetaData(int32_t fillId, DlnaDBResult** result) {
  auto* r = FirstRecord<DlnaAudioItemMetaData>(result ? *result : nullptr);
  if (r == nullptr) {
    DlnaLogError("NULL Param is Being Passed");
    return DLNA_RET_FAILURE;
  }
  return FillFrom(
      kSqlAudioFill,
      fillId, "DLNARerezoDuzAudioItemTable", [&](DlnaDBStmt& st) {
        // Column indexes follow kSqlAudioFill. Dates, names and rates are cut to 255 bytes, URIs
        // and MimeType to kTextMax.
        Col(&r->stMimeType, st, 0, kTextMax, "MimeType");
        Col(&r->stMusicURI, st, 1, kTextMax, "MusicURI");
        r->llSize = st.Int64(2);
        Col(&r->stDuration, st, 3, 255, "Duration");
        Col(&r->stDateAdded, st, 4, 255, "DateAdded");
        Col(&r->stThumbnailsURI, st, 5, kTextMax, "ThumbnailsURI");
        Col(&r->stAlbum, st, 6, 255, "Album");
        Col(&r->stLyricURI, st, 7, kTextMax, "LyricURI");
        Col(&r->stArtist, st, 8, 255, "Artist");
        Col(&r->stDateModified, st, 9, 255, "DateModified");
        Col(&r->stGenre, st, 10, 255, "Genre");
        Col(&r->stYear, st, 11, 255, "Year");
        Col(&r->stCopyright, st, 12, 255, "Copyright");
        Col(&r->stComposer, st, 13, 255, "Composer");
        r->iBitrate = st.Int(14);
        Col(&r->stSampleRate, st, 15, 255, "SampleRate");
        r->iNrAudioChannels = st.Int(16);
        Col(&r->stEntertainmentURI, st, 17, kTextMax, "EntertainmentURI");
        return DLNA_RET_SUCCESS;
      });
}

// Reads subtitles from DLNAMediaExtendInfoTable first, ExtendValue1 as language and ExtendValue2
// as URI, then the video row's fields.
DlnaRetCode DlnaFillVideoItemMetaData(int32_t fillId, DlnaDBResult** result) {
  auto* r = FirstRecord<DlnaVideoItemMetaData>(result ? *result : nullptr);
  if (r == nullptr) {
    DlnaLogError("NULL Param is Being Passed");
    return DLNA_RET_FAILURE;
  }
  return FillFrom(
      "SELECT VideoURI, Size, Width, Height,Duration, DateTaken, ThumbnailsURI, Album ,MimeType,Bitrate,ColorDepth,"
      "NrAudioChannels FROM DLNARerezoDuzVideoItemTable WHERE ObjectId = ?",
      fillId, "DLNARerezoDuzVideoItemTable", [&](DlnaDBStmt& st) {
        // Subtitles first: a failed copy there leaves the other fields unset.
        std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> subs;
        {
          // ORDER BY Id fixes the order of the subtitle list.
          DlnaDBStmt s("SELECT ExtendValue1, ExtendValue2 FROM DLNAMediaExtendInfoTable WHERE ObjectId = ? ORDER BY Id");
          s.BindAll(fillId);
          while (s.Step() == SQLITE_ROW) {
            // NULL values stay absent rather than becoming empty texts.
            subs.emplace_back(s.IsNull(0) ? std::nullopt : std::optional<std::string>(s.Text(0)),
                              s.IsNull(1) ? std::nullopt : std::optional<std::string>(s.Text(1)));
          }
        }
        if (!subs.empty()) {
          // The zeroed array lets an entry with a NULL value keep an empty field that Release can
          // still free.
          auto* list = static_cast<DlnaDmsSubTitleInfo*>(std::calloc(subs.size(), sizeof(DlnaDmsSubTitleInfo)));
          if (list == nullptr) {
            DlnaLogInfo("Malloc DlnaDmsSubTitleInfo failed in %s", __func__);
            return DLNA_RET_FAILURE;
          }
          // The list is attached before any copy, so FreeClassTexts frees it even when a later
          // copy fails.
          r->pstSubTitleList = list;
          for (size_t i = 0; i < subs.size(); ++i) {
            bool ok = true;
            // Dup is called before `ok` is tested, so the URI copy is tried even after a language
            // copy fails.
            if (subs[i].first) ok = Dup(&list[i].stLanguage, *subs[i].first, "ExtendValue1") && ok;
            if (subs[i].second) ok = Dup(&list[i].stSubTitleUri, *subs[i].second, "ExtendValue2") && ok;
            // The count is raised before the failure check, so a failed entry's partial copy is
            // also released. Example: with 3 subtitles failing on the second, the count is 2 and
            // entries 0 and 1 are freed later.
            r->ulSubTitleCount = static_cast<uint32_t>(i + 1);
            if (!ok) return DLNA_RET_FAILURE;
          }
        }
        // Column indexes follow this function's SELECT: 0 VideoURI through 11 NrAudioChannels.
        Col(&r->stVideoURI, st, 0, kTextMax, "VideoURI");
        r->llSize = st.Int64(1);
        r->iWidth = st.Int(2);
        r->iHeight = st.Int(3);
        Col(&r->stDuration, st, 4, 255, "Duration");
        Col(&r->stDateTaken, st, 5, 255, "DateTaken");
        Col(&r->stThumbnailsURI, st, 6, kTextMax, "ThumbnailsURI");
        Col(&r->stAlbum, st, 7, 255, "Album");
        Col(&r->stMimeType, st, 8, kTextMax, "MimeType");
        r->iBitrate = st.Int(9);
        r->iColorDepth = st.Int(10);
        r->iNrAudioChannels = st.Int(11);
        return DLNA_RET_SUCCESS;
      });
}

// A NULL Genre or Description reads as an empty text.
DlnaRetCode DlnaFillGenreContainerMetaData(int32_t fillId, DlnaDBResult** result) {
  auto* r = FirstRecord<DlnaGenreContainerMetaData>(result ? *result : nullptr);
  if (r == nullptr) {
    DlnaLogError("NULL Param is Being Passed");
    return DLNA_RET_FAILURE;
  }
  return FillFrom("SELECT Genre, Description FROM DLNAGenreContainerTable WHERE ObjectId = ?", fillId,
                  "DLNAGenreContainerTable", [&](DlnaDBStmt& st) {
                    Col(&r->stGenre, st, 0, kTextMax, "Genre");
                    Col(&r->stDescription, st, 1, kTextMax, "Description");
                    return DLNA_RET_SUCCESS;
                  });
}

DlnaRetCode DlnaFillPersonContainerMetaData(int32_t fillId, DlnaDBResult** result) {
  auto* r = FirstRecord<DlnaPersonContainerMetaData>(result ? *result : nullptr);
  if (r == nullptr) {
    DlnaLogError("NULL Param is Being Passed");
    return DLNA_RET_FAILURE;
  }
  // Language is cut to 255 bytes, Genre to kTextMax.
  return FillFrom("SELECT Language, Genre FROM DLNAPersonContainerTable WHERE ObjectId = ?", fillId,
                  "DLNAPersonContainerTable", [&](DlnaDBStmt& st) {
                    Col(&r->stLanguage, st, 0, 255, "Language");
                    Col(&r->stGenre, st, 1, kTextMax, "Genre");
                    return DLNA_RET_SUCCESS;
                  });
}

DlnaRetCode DlnaFillAlbumContainerMetaData(int32_t fillId, DlnaDBResult** result) {
  auto* r = FirstRecord<DlnaAlbumContainerMetaData>(result ? *result : nullptr);
  if (r == nullptr) {
    DlnaLogError("NULL Param is Being Passed");
    return DLNA_RET_FAILURE;
  }
  return FillFrom("SELECT Date, Description FROM DLNAAlbumContainerTable WHERE ObjectId = ?", fillId,
                  "DLNAAlbumContainerTable", [&](DlnaDBStmt& st) {
                    // Date is read as an integer column, not as text.
                    r->iDate = st.Int(0);
                    Col(&r->stDescription, st, 1, kTextMax, "Description");
                    return DLNA_RET_SUCCESS;
                  });
}

// Takes the result pointer itself; DlnaFillObjectMetaData dereferences it for this and the later
// fill functions.
DlnaRetCode DlnaFillChannelGroupContainerMetaData(int32_t fillId, DlnaDBResult* result) {
  auto* r = FirstRecord<DlnaChannelGroupContainerMetaData>(result);
  if (r == nullptr) {
    DlnaLogError("NULL Param is Being Passed");
    return DLNA_RET_FAILURE;
  }
  return FillFrom(
      "SELECT ChannelGroupId, ChannelGroupName, ChannelGroupNameId, DlnaContainerType  FROM DLNAChannelGroupTable "
      "WHERE ObjectId = ?",
      fillId, "DLNAChannelGroupTable", [&](DlnaDBStmt& st) {
        r->iChannelGroupId = st.Int(0);
        Col(&r->stChannelGroupName, st, 1, 255, "ChannelGroupName");
        Col(&r->stChannelGroupNameId, st, 2, 255, "ChannelGroupNameId");
        Col(&r->stDlnaContainerType, st, 3, 255, "DlnaContainerType");
        return DLNA_RET_SUCCESS;
      });
}

DlnaRetCode DlnaFillEpgContainerMetaData(int32_t fillId, DlnaDBResult* result) {
  auto* r = FirstRecord<DlnaEpgContainerMetaData>(result);
  if (r == nullptr) {
    DlnaLogError("NULL Param is Being Passed");
    return DLNA_RET_FAILURE;
  }
  return FillFrom("SELECT ChannelNr, ChannelName, ChannelId, ChannelIdType FROM DLNAEpgContainerTable WHERE ObjectId = ?",
                  fillId, "DLNAEpgContainerTable", [&](DlnaDBStmt& st) {
                    r->iChannelNr = st.Int(0);
                    Col(&r->stChannelName, st, 1, 255, "ChannelName");
                    // The integer column is stored as decimal text. Example: 42 becomes "42".
                    Dup(&r->stChannelId, std::to_string(st.Int(2)), "ChannelId");
                    Col(&r->stChannelIdType, st, 3, 255, "ChannelIdType");
                    return DLNA_RET_SUCCESS;
                  });
}

namespace {
// The box-side Id text of channels and EPG items becomes the product id when it
// has at most 11 characters.
void ProductId(int32_t* out, const std::string& id) {
  // strtol reads leading decimal digits, so "12345" gives 12345, "12ab" gives 12 and an empty text
  // gives 0. Texts longer than 11 characters are logged and leave *out as it was, 0 after the
  // zeroed allocation.
  if (id.size() <= 11) *out = static_cast<int32_t>(std::strtol(id.c_str(), nullptr, 10));
  else DlnaLogError("Get product Id error!acId = %s", id.c_str());
}

// PVR texts are copied whole; a NULL column stays absent.
void WholeCol(DlnaStringS* dst, const DlnaDBStmt& st, int c, const char* column) {
  // Uses Text rather than TextCut, so there is no length cap. A NULL column leaves the buffer null
  // instead of empty.
  if (!st.IsNull(c)) Dup(dst, st.Text(c), column);
}
}  // namespace

// Reads 27 columns for one EPG item, storing integers directly and texts cut to 255 bytes.
DlnaRetCode DlnaFillEpgItemMetaData(int32_t fillId, DlnaDBResult* result) {
  auto* r = FirstRecord<DlnaEpgItemMetaData>(result);
  if (r == nullptr) {
    DlnaLogError("NULL Param is Being Passed");
    return DLNA_RET_FAILURE;
  }
  return FillFrom(
      "SELECT ChannelNr, ChannelId, ChannelName, ChannelIdTYPE, ProgramTitle, ProgramId, ResContentSource, "
      "ResProgramRating, ResPlayState, Recordable, ScheduledStartTime, ScheduledEndTime, Description, "
      "EpgProviderName, Genre, Artist, Actor, Director, Publisher, Language, Price, PriceCurrency, ResIPTVContentId, "
      "ResIPTVUserId, Id, VideoUri, MimeType FROM DLNAEpgItemTable WHERE ObjectId = ?",
      fillId, "DLNAEpgItemTable", [&](DlnaDBStmt& st) {
        r->iChannelNr = st.Int(0);
        // ChannelId is read as an integer and stored as decimal text, as in the EPG container
        // fill.
        Dup(&r->stChannelId, std::to_string(st.Int(1)), "ChannelId");
        Col(&r->stChannelName, st, 2, 255, "ChannelName");
        Col(&r->stChannelIdType, st, 3, 255, "ChannelIdTYPE");
        Col(&r->stProgramTitle, st, 4, 255, "ProgramTitle");
        Col(&r->stProgramId, st, 5, 255, "ProgramId");
        r->iResContentSource = st.Int(6);
        r->iResProgramRating = st.Int(7);
        r->iResPlayState = st.Int(8);
        r->iRecordable = st.Int(9);
        // The order must match columns 10 to 23 of the SELECT, from ScheduledStartTime to
        // ResIPTVUserId. Reordering either one shifts every later field.
        DlnaStringS* texts[] = {&r->stScheduledStartTime, &r->stScheduledEndTime, &r->stDescription,
                                &r->stEpgProviderName, &r->stGenre, &r->stArtist, &r->stActor, &r->stDirector,
                                &r->stPublisher, &r->stLanguage, &r->stPrice, &r->stPriceCurrency,
                                &r->stResIPTVContentId, &r->stResIPTVUserId};
        // Failures in these 14 copies are all logged under the one name EpgItem.
        for (int i = 0; i < 14; ++i) Col(texts[i], st, 10 + i, 255, "EpgItem");
        // The Id column is read as text and parsed by ProductId.
        ProductId(&r->iProductId, st.TextCut(24, 255));
        Col(&r->stVideoUri, st, 25, 255, "VideoUri");
        Col(&r->stMimeType, st, 26, 255, "MimeType");
        return DLNA_RET_SUCCESS;
      });
}

DlnaRetCode DlnaFillChannelItemMetaData(int32_t fillId, DlnaDBResult* result) {
  auto* r = FirstRecord<DlnaChannelItemMetaData>(result);
  if (r == nullptr) {
    DlnaLogError("NULL Param is Being Passed");
    return DLNA_RET_FAILURE;
  }
  // The entry and exit logs frame the fill whatever it returns.
  DlnaLogInfo("Enter function DlnaFillChannelItemMetaData");
  DlnaRetCode rc = FillFrom(
      "SELECT ChannelNr, ChannelId, ChannelName, ChannelIdType,ResContentSource, ResProgramRating, Recordable,  "
      "Price, PriceCurrency, MiMeType, VideoUri, ResIPTVContentId, ResIPTVUserId, Id, ChannelIcon FROM "
      "DLNAVideoBroadcastItemTable WHERE ObjectId = ?",
      fillId, "DLNAVideoBroadcastItemTable", [&](DlnaDBStmt& st) {
        r->iChannelNr = st.Int(0);
        // Integer ChannelId stored as decimal text.
        Dup(&r->stChannelId, std::to_string(st.Int(1)), "ChannelId");
        Col(&r->stChannelName, st, 2, 255, "ChannelName");
        Col(&r->stChannelIdType, st, 3, 255, "ChannelIdType");
        r->iResContentSource = st.Int(4);
        r->iResProgramRating = st.Int(5);
        r->iRecordable = st.Int(6);
        Col(&r->stPrice, st, 7, 255, "Price");
        Col(&r->stPriceCurrency, st, 8, 255, "PriceCurrency");
        Col(&r->stMimeType, st, 9, 255, "MimeType");
        Col(&r->stVideoUri, st, 10, 255, "VideoUri");
        Col(&r->stResIPTVContentId, st, 11, 255, "ResIPTVContentId");
        Col(&r->stResIPTVUserId, st, 12, 255, "ResIPTVUserId");
        // Id at index 13 becomes the product id; ChannelIcon is cut to 1023 bytes, unlike the
        // other texts here.
        ProductId(&r->iProductId, st.TextCut(13, 255));
        Col(&r->stChannelIcon, st, 14, 1023, "ChannelIcon");
        return DLNA_RET_SUCCESS;
      });
  DlnaLogInfo("Exit function DlnaFillChannelItemMetaData");
  return rc;
}

DlnaRetCode DlnaFillDownloadItemMetaData(int32_t fillId, DlnaDBResult* result) {
  auto* r = FirstRecord<DlnaDownloadItemMetaData>(result);
  if (r == nullptr) {
    DlnaLogError("NULL Param is be Passed");
    return DLNA_RET_FAILURE;
  }
  return FillFrom(
      "SELECT Id, AppMetaData, ProgramTitle, XDMRType, FilePath, Size, Bitrate, Duration, MimeType, XContentId, "
      "XDateTime, XUserId, XProgramRating FROM DLNADownloadItemTable WHERE ObjectId = ?",
      fillId, "DLNADownloadItemTable", [&](DlnaDBStmt& st) {
        // Here the product id is read as an integer column, not parsed from text as in the EPG and
        // channel fills.
        r->iProductId = st.Int(0);
        Col(&r->stAppMetadata, st, 1, 255, "AppMetadata");
        Col(&r->stProgramTitle, st, 2, 255, "ProgramTitle");
        Col(&r->stXDMRType, st, 3, 255, "XDMRType");
        Col(&r->stFilePath, st, 4, 255, "FilePath");
        r->llSize = st.Int64(5);
        r->iBitrate = st.Int(6);
        Col(&r->stDuration, st, 7, 255, "Duration");
        Col(&r->stMimeType, st, 8, 255, "MimeType");
        Col(&r->stXContentId, st, 9, 255, "XContentId");
        Col(&r->stXDatetime, st, 10, 255, "XDatetime");
        Col(&r->stXUserId, st, 11, 255, "XUserId");
        Col(&r->stXProgramRating, st, 12, 255, "XProgramRating");
        return DLNA_RET_SUCCESS;
      });
}

// The main row's texts are copied uncut by WholeCol. A second phase then attaches one description
// entry per DLNAMediaExtendInfoTable row.
DlnaRetCode DlnaFillPVRItemMetaData(int32_t fillId, DlnaDBResult* result) {
  auto* r = FirstRecord<DlnaPVRItemMetaData>(result);
  if (r == nullptr) {
    DlnaLogError("NULL Param is be Passed");
    return DLNA_RET_FAILURE;
  }
  DlnaRetCode rc = FillFrom(
      "SELECT Id,FilePath, Size, Duration, MimeType, Bitrate, ScheduleId, RecordType, ChannelKey, ParentScheduleId, "
      "CreateTime, StartTime, EndTime, ContentSource, ContentId, UserId, ProgramRating, ContentType, ExtendInfo, State "
      "FROM DLNAPVRItemTable WHERE ObjectId = ?",
      fillId, "DLNAPVRItemTable", [&](DlnaDBStmt& st) {
        r->iProductId = st.Int(0);
        WholeCol(&r->stFilePath, st, 1, "FilePath");
        r->llSize = st.Int64(2);
        WholeCol(&r->stDuration, st, 3, "Duration");
        WholeCol(&r->stMimeType, st, 4, "MimeType");
        r->iBitrate = st.Int(5);
        // The order must match columns 6 to 12 of the SELECT, ScheduleId to EndTime.
        DlnaStringS* texts[] = {&r->stScheduleId, &r->stRecordType, &r->stChannelKey, &r->stParentScheduleId,
                                &r->stCreateTime, &r->stStartTime, &r->stEndTime};
        for (int i = 0; i < 7; ++i) WholeCol(texts[i], st, 6 + i, "Pvr");
        r->iContentSource = st.Int(13);
        WholeCol(&r->stContentId, st, 14, "ContentId");
        WholeCol(&r->stUserId, st, 15, "UserId");
        WholeCol(&r->stProgramRating, st, 16, "ProgramRating");
        r->iContentType = st.Int(17);
        WholeCol(&r->stExtendInfo, st, 18, "ExtendInfo");
        r->iState = st.Int(19);
        return DLNA_RET_SUCCESS;
      });
  // Descriptions are read only after the main row filled successfully.
  if (rc != DLNA_RET_SUCCESS) return rc;
  int64_t n = 0;
  {
    DlnaDBStmt st("SELECT count(*) from DLNAMediaExtendInfoTable where ObjectId = ?");
    if (!st.Ok()) return DLNA_RET_FAILURE;
    st.BindAll(fillId);
    // No row leaves n at 0, and the fill succeeds with no list.
    if (st.Step() == SQLITE_ROW) n = st.Int64(0);
  }
  if (n <= 0) return DLNA_RET_SUCCESS;
  auto* list = static_cast<DlnaPvrDescription*>(std::calloc(static_cast<size_t>(n), sizeof(DlnaPvrDescription)));
  if (list == nullptr) return DLNA_RET_FAILURE;
  // List and count are attached before rows are read, so freeing walks all n entries.
  r->pstDescriptionList = list;
  r->ulDescriptionCount = static_cast<uint32_t>(n);
  DlnaDBStmt st("SELECT ExtendValue1, ExtendValue2, ExtendValue3 from DLNAMediaExtendInfoTable where ObjectId = ? "
                "ORDER BY Id");
  // A failure here leaves the list attached, and it is released with the record.
  if (!st.Ok()) return DLNA_RET_FAILURE;
  st.BindAll(fillId);
  // Bounded by both n and the rows returned. If the second query yields fewer rows, the remaining
  // entries stay zeroed.
  for (int64_t i = 0; i < n && st.Step() == SQLITE_ROW; ++i) {
    WholeCol(&list[i].stProgramLanguageCode, st, 0, "ExtendValue1");
    WholeCol(&list[i].stProgramTitle, st, 1, "ExtendValue2");
    WholeCol(&list[i].stProgramDes, st, 2, "ExtendValue3");
  }
  return DLNA_RET_SUCCESS;
}

// recordType must be the type of the record in *result, because each fill casts slot 0 without
// checking. A simple container has nothing to fill, so it returns success at once.
DlnaRetCode DlnaFillObjectMetaData(int32_t fillId, int32_t recordType, DlnaDBResult** result) {
  switch (recordType) {
    case DLNA_RECORD_IMAGE_ITEM: return DlnaFillImageItemMetaData(fillId, result);
    case DLNA_RECORD_AUDIO_ITEM: return DlnaFillAudioItemMetaData(fillId, result);
    case DLNA_RECORD_VIDEO_ITEM: return DlnaFillVideoItemMetaData(fillId, result);
    case DLNA_RECORD_CHANNEL_GROUP_CONTAINER:
      return DlnaFillChannelGroupContainerMetaData(fillId, result ? *result : nullptr);
    case DLNA_RECORD_EPG_CONTAINER: return DlnaFillEpgContainerMetaData(fillId, result ? *result : nullptr);
    case DLNA_RECORD_GENRE_CONTAINER: return DlnaFillGenreContainerMetaData(fillId, result);
    case DLNA_RECORD_PERSON_CONTAINER: return DlnaFillPersonContainerMetaData(fillId, result);
    case DLNA_RECORD_ALBUM_CONTAINER: return DlnaFillAlbumContainerMetaData(fillId, result);
    case DLNA_RECORD_EPG_ITEM: return DlnaFillEpgItemMetaData(fillId, result ? *result : nullptr);
    case DLNA_RECORD_CHANNEL_ITEM: return DlnaFillChannelItemMetaData(fillId, result ? *result : nullptr);
    case DLNA_RECORD_DOWNLOAD_ITEM: return DlnaFillDownloadItemMetaData(fillId, result ? *result : nullptr);
    case DLNA_RECORD_PVR_ITEM: return DlnaFillPVRItemMetaData(fillId, result ? *result : nullptr);
    case DLNA_RECORD_SIMPLE_CONTAINER:
      DlnaLogInfo("Already got all information  return success");
      return DLNA_RET_SUCCESS;
    default:
      DlnaLogError("Non Supported Record type given: %d", recordType);
      return DLNA_RET_FAILURE;
  }
}

// --- release ----------------------------------------------------------------------

namespace {
// Calls f on the slot-0 record cast by RecordType. It does nothing for a null result, a child-id
// list, a missing slot array or record, or an unknown type.
template <typename F>
void ByType(DlnaDBResult* result, F f) {
  if (result == nullptr || result->ResultKind == 1 || result->ResultInstances == nullptr) return;
  void* rec = static_cast<void**>(result->ResultInstances)[0];
  if (rec == nullptr) return;
  switch (result->RecordType) {
    case DLNA_RECORD_IMAGE_ITEM: f(static_cast<DlnaImageItemMetaData*>(rec)); break;
    case DLNA_RECORD_AUDIO_ITEM: f(static_cast<DlnaAudioItemMetaData*>(rec)); break;
    case DLNA_RECORD_VIDEO_ITEM: f(static_cast<DlnaVideoItemMetaData*>(rec)); break;
    case DLNA_RECORD_CHANNEL_GROUP_CONTAINER: f(static_cast<DlnaChannelGroupContainerMetaData*>(rec)); break;
    case DLNA_RECORD_EPG_CONTAINER: f(static_cast<DlnaEpgContainerMetaData*>(rec)); break;
    case DLNA_RECORD_GENRE_CONTAINER: f(static_cast<DlnaGenreContainerMetaData*>(rec)); break;
    case DLNA_RECORD_PERSON_CONTAINER: f(static_cast<DlnaPersonContainerMetaData*>(rec)); break;
    case DLNA_RECORD_ALBUM_CONTAINER: f(static_cast<DlnaAlbumContainerMetaData*>(rec)); break;
    case DLNA_RECORD_SIMPLE_CONTAINER: f(static_cast<DlnaSimpleContainerMetaData*>(rec)); break;
    case DLNA_RECORD_EPG_ITEM: f(static_cast<DlnaEpgItemMetaData*>(rec)); break;
    case DLNA_RECORD_CHANNEL_ITEM: f(static_cast<DlnaChannelItemMetaData*>(rec)); break;
    case DLNA_RECORD_DOWNLOAD_ITEM: f(static_cast<DlnaDownloadItemMetaData*>(rec)); break;
    case DLNA_RECORD_PVR_ITEM: f(static_cast<DlnaPVRItemMetaData*>(rec)); break;
    default: break;
  }
}

// Each overload releases every DlnaStringS that its fill or Store writes except Title and Class,
// which the two functions below release. A text added to a fill must be added here as well.
void FreeClassTexts(DlnaImageItemMetaData* r) {
  for (auto* s : {&r->stMimeType, &r->stPhotoURI, &r->stDateTaken, &r->stThumbnailsURI, &r->stAlbum}) Release(s);
}
void FreeClassTexts(DlnaAudioItemMetaData* r) {
  for (auto* s : {&r->stMimeType, &r->stMusicURI, &r->stDuration, &r->stDateAdded, &r->stDateModified,
                  &r->stThumbnailsURI, &r->stAlbum, &r->stGenre, &r->stArtist, &r->stLyricURI, &r->stYear,
                  &r->stCopyright, &r->stComposer, &r->stSampleRate, &r->stEntertainmentURI})
    Release(s);
}
void FreeClassTexts(DlnaVideoItemMetaData* r) {
  for (auto* s : {&r->stMimeType, &r->stVideoURI, &r->stDuration, &r->stDateTaken, &r->stThumbnailsURI, &r->stAlbum})
    Release(s);
  if (r->pstSubTitleList != nullptr) {
    for (uint32_t i = 0; i < r->ulSubTitleCount; ++i) {
      Release(&r->pstSubTitleList[i].stLanguage);
      Release(&r->pstSubTitleList[i].stSubTitleUri);
    }
    std::free(r->pstSubTitleList);
    r->pstSubTitleList = nullptr;
  }
  // The count is reset even when there was no list, so a repeated release does nothing.
  r->ulSubTitleCount = 0;
}
void FreeClassTexts(DlnaGenreContainerMetaData* r) {
  Release(&r->stGenre);
  Release(&r->stDescription);
}
void FreeClassTexts(DlnaPersonContainerMetaData* r) {
  Release(&r->stGenre);
  Release(&r->stLanguage);
}
void FreeClassTexts(DlnaAlbumContainerMetaData* r) { Release(&r->stDescription); }
void FreeClassTexts(DlnaSimpleContainerMetaData* r) { Release(&r->stConnectedPort); }
void FreeClassTexts(DlnaChannelGroupContainerMetaData* r) {
  for (auto* s : {&r->stChannelGroupName, &r->stChannelGroupNameId, &r->stDlnaContainerType}) Release(s);
}
void FreeClassTexts(DlnaEpgContainerMetaData* r) {
  for (auto* s : {&r->stChannelId, &r->stChannelName, &r->stChannelIdType}) Release(s);
}
void FreeClassTexts(DlnaEpgItemMetaData* r) {
  for (auto* s : {&r->stChannelId, &r->stChannelName, &r->stChannelIdType, &r->stProgramTitle, &r->stProgramId,
                  &r->stVideoUri, &r->stMimeType, &r->stScheduledStartTime, &r->stScheduledEndTime, &r->stDescription,
                  &r->stEpgProviderName, &r->stResIPTVContentId, &r->stResIPTVUserId, &r->stGenre, &r->stArtist,
                  &r->stActor, &r->stDirector, &r->stPublisher, &r->stLanguage, &r->stPrice, &r->stPriceCurrency})
    Release(s);
}
void FreeClassTexts(DlnaChannelItemMetaData* r) {
  for (auto* s : {&r->stChannelId, &r->stChannelName, &r->stChannelIcon, &r->stChannelIdType, &r->stResIPTVContentId,
                  &r->stResIPTVUserId, &r->stPrice, &r->stPriceCurrency, &r->stVideoUri, &r->stMimeType})
    Release(s);
}
void FreeClassTexts(DlnaDownloadItemMetaData* r) {
  for (auto* s : {&r->stFilePath, &r->stDuration, &r->stMimeType, &r->stXDMRType, &r->stProgramTitle,
                  &r->stAppMetadata, &r->stXContentId, &r->stXDatetime, &r->stXUserId, &r->stXProgramRating})
    Release(s);
}
// Also releases the description list built by the PVR fill, walking ulDescriptionCount entries.
void FreeClassTexts(DlnaPVRItemMetaData* r) {
  for (auto* s : {&r->stFilePath, &r->stDuration, &r->stMimeType, &r->stScheduleId, &r->stRecordType,
                  &r->stChannelKey, &r->stParentScheduleId, &r->stCreateTime, &r->stStartTime, &r->stEndTime,
                  &r->stContentId, &r->stUserId, &r->stProgramRating, &r->stExtendInfo})
    Release(s);
  if (r->pstDescriptionList != nullptr) {
    for (uint32_t i = 0; i < r->ulDescriptionCount; ++i) {
      Release(&r->pstDescriptionList[i].stProgramLanguageCode);
      Release(&r->pstDescriptionList[i].stProgramTitle);
      Release(&r->pstDescriptionList[i].stProgramDes);
    }
    std::free(r->pstDescriptionList);
    r->pstDescriptionList = nullptr;
  }
  // Reset in every case, matching the video overload.
  r->ulDescriptionCount = 0;
}
}  // namespace

// Every record type has stTitle and stClass, so the generic lambda compiles for each case of
// ByType.
void DLNAFreeResultTitle(DlnaDBResult* result) {
  ByType(result, [](auto* r) { Release(&r->stTitle); });
}

void DLNAFreeResultClass(DlnaDBResult* result) {
  ByType(result, [](auto* r) { Release(&r->stClass); });
}

// Dispatches to the FreeClassTexts overload for the record's type.
void DLNAFreeObjectMetadata(DlnaDBResult* result) {
  ByType(result, [](auto* r) { FreeClassTexts(r); });
}

// Returns the seven shared statement texts in declaration order. The statements written inline in
// the functions are not included.
std::vector<std::string> DlnaDBObjectReadStatements() {
  return {kSqlObject, kSqlContainerAll, kSqlBase, kSqlCountChildren, kSqlChildren, kSqlImageFill,
          kSqlAudioFill};
}
