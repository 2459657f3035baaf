// Object deletion.

#include "dlna/db/dlnadbwrapper/dlna_db_delete.h"

#include <vector>

#include "dlna/db/dlnadbwrapper/dlna_db_internal.h"

namespace {
// Reads the object's ParentId. It answers false when no row comes back, and in that case *parent
// is left as it was.
bool ParentOf(int32_t id, int64_t* parent) {
  DlnaDBStmt st("SELECT ParentId FROM DLNAObjectTable WHERE ObjectId = ?");
  st.BindAll(id);
  if (st.Step() != SQLITE_ROW) return false;
  *parent = st.Int64(0);
  return true;
}

// Both counter rules take the container id with 0 as the last argument, where ChildAdded in the
// item inserts passes 1. The first failing rule stops the call, and the caller's savepoint undoes
// whatever the earlier rule changed.
bool ChildRemoved(uint32_t container) {
  if (DlnaDBUpdateRecords(DLNA_DB_RULE_CHILD_COUNT, container, 0, 0) != DLNA_RET_SUCCESS) {
    DlnaLogError("Failed to Update in DB, childcount of folder id = %u.", container);
    return false;
  }
  if (DlnaDBUpdateRecords(DLNA_DB_RULE_DELETED_CHILD_COUNT, container, 0, 0) != DLNA_RET_SUCCESS) {
    DlnaLogError("Failed to Update in DB, deleted childcount of folder id = %u.", container);
    return false;
  }
  return true;
}

// Deletes only the DLNAObjectTable row. A failure to prepare or to run is logged with SQLite's
// message and error code taken from the connection.
bool DeleteObjectRow(int64_t id) {
  DlnaDBStmt st("DELETE FROM DLNAObjectTable WHERE ObjectId = ?");
  st.BindAll(id);
  if (st.Ok() && st.Run()) return true;
  DlnaLogError("Failed to DELETE the Record from Table with SQLite - SQLite Error: %s and Error Code: %d",
               DlnaDBErrMsg(), sqlite3_errcode(DlnaDBConnection()));
  return false;
}

// Collects column 0 of every row that a one-key query returns. The vector is empty when nothing
// matches or the first step yields no row.
std::vector<int64_t> Ids(const char* sql, int64_t key) {
  std::vector<int64_t> out;
  DlnaDBStmt st(sql);
  st.BindAll(key);
  while (st.Step() == SQLITE_ROW) out.push_back(st.Int64(0));
  return out;
}

// Removes the album, genre or artist containers under one default container
// that no longer hold a reference. Failures are logged and do not fail the
// deletion.
void PruneMusicContainers(uint32_t container) {
  // Walks every child of the default container. A child whose ChildCount is 0 is deleted, and the
  // default container's counters are updated once for each deletion.
  for (int64_t child : Ids("SELECT ObjectId FROM DLNAObjectTable WHERE ParentId = ?", container)) {
    DlnaDBStmt st("SELECT ChildCount FROM DLNAContainerALLTable WHERE ObjectId = ?");
    st.BindAll(child);
    // A child without a row in DLNAContainerALLTable ends the whole walk, not just this child, so
    // later empty containers are kept.
    if (st.Step() != SQLITE_ROW) return;
    if (st.Int64(0) != 0) continue;
    if (!DeleteObjectRow(child)) return;
    if (DlnaDBUpdateRecords(DLNA_DB_RULE_DELETED_CHILD_COUNT, container, 0, 0) != DLNA_RET_SUCCESS ||
        DlnaDBUpdateRecords(DLNA_DB_RULE_CHILD_COUNT, container, 0, 0) != DLNA_RET_SUCCESS)
      return;
  }
}
}  // namespace

// Takes the recursive mutex, so DlnaDBDmsDeleteFile can call this while it already holds the lock.
// A reference returns early, leaving *updateId and *isItem untouched.
DlnaRetCode DlnaDmsDBGetObjUpdateId(int32_t objectId, uint32_t* updateId, int32_t* isReference, int32_t* isItem) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr || updateId == nullptr || isReference == nullptr || isItem == nullptr)
    return DLNA_RET_FAILURE;
  {
    DlnaDBStmt st("SELECT ReferenceID FROM DLNAObjectTable WHERE ObjectId = ?");
    st.BindAll(objectId);
    if (st.Step() != SQLITE_ROW) {
      DlnaLogWarning("Object with refid  is not Present in the %s Table", "DLNAObjectTable");
      return DLNA_RET_FAILURE;
    }
    // The item inserts write ReferenceID -1 for originals and the referenced item's id for
    // references. Any value below 1 therefore continues as an original object.
    if (st.Int64(0) >= 1) {
      *isReference = 1;
      DlnaLogInfo("Input objetct is a reference object");
      return DLNA_RET_SUCCESS;
    }
  }
  std::string cls;
  {
    DlnaDBStmt st("SELECT Class FROM DLNAObjectBasePropertiesTable WHERE ObjectId = ?");
    st.BindAll(objectId);
    if (st.Step() != SQLITE_ROW) {
      DlnaLogWarning("Object with id %d is not Present in the %s Table", objectId, "DLNAObjectBasePropertiesTable");
      return DLNA_RET_FAILURE;
    }
    cls = st.TextCut(0, 1023);
  }
  // Only the exact class text "object.container" picks the container table. Every other class is
  // looked up in DLNAItemsALLTable.
  const bool container = cls == "object.container";
  *isItem = container ? 0 : 1;
  DlnaDBStmt st(container ? "SELECT ObjectUpdateId FROM DLNAContainerALLTable WHERE ObjectId = ?"
                          : "SELECT ObjectUpdateId FROM DLNAItemsALLTable WHERE ObjectId = ?");
  st.BindAll(objectId);
  if (st.Step() != SQLITE_ROW) {
    DlnaLogWarning("Object with id %d is not Present in the %s Table", objectId,
                   container ? "DLNAContainerALLTable" : "DLNAItemsALLTable");
    return DLNA_RET_FAILURE;
  }
  *updateId = static_cast<uint32_t>(st.Int64(0));
  return DLNA_RET_SUCCESS;
}

// Order: gather references and parent, classify the object, move the counters, delete the rows,
// prune the music containers, drop the extension rows, then record the event. Any early return
// leaves the scope uncommitted.
DlnaRetCode DlnaDBDmsDeleteFile(int32_t objectId) {
  DlnaDBLock lock(gMetaDataMutex);
  // The media server handle is needed at the end for SystemUpdateID and the deletion list.
  if (DlnaDBConnection() == nullptr || pgstDlnaDmsHdl == nullptr) return DLNA_RET_FAILURE;
  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;

  // References are gathered before anything is deleted, so each reference's parent counters can be
  // adjusted and its row removed.
  const std::vector<int64_t> refs = Ids("SELECT ObjectId FROM DLNAObjectTable WHERE ReferenceID = ?", objectId);
  int64_t parent = 0;
  if (!ParentOf(objectId, &parent)) {
    DlnaLogError("Failed to Get the parent id  from table");
    return DLNA_RET_FAILURE;
  }
  // The kind is known before any counter moves, so a refused object changes nothing.
  uint32_t updateId = 0;
  int32_t isRef = 0, isItem = 0;
  if (DlnaDmsDBGetObjUpdateId(objectId, &updateId, &isRef, &isItem) != DLNA_RET_SUCCESS) {
    DlnaLogError("Failed to get object update id");
    return DLNA_RET_FAILURE;
  }
  // The object's own parent is adjusted first, then the parent of each reference. A reference
  // whose parent lookup fails aborts the whole deletion.
  if (!ChildRemoved(static_cast<uint32_t>(parent))) return DLNA_RET_FAILURE;
  for (int64_t ref : refs) {
    int64_t refParent = 0;
    if (!ParentOf(static_cast<int32_t>(ref), &refParent) || !ChildRemoved(static_cast<uint32_t>(refParent)))
      return DLNA_RET_FAILURE;
  }
  std::string cls;
  // Only original items carry a class into the event state. Containers and references skip both
  // the class read and the update id step.
  if (isItem && !isRef) {
    DlnaDBStmt st("SELECT Class FROM DLNAObjectBasePropertiesTable WHERE ObjectId = ?");
    st.BindAll(objectId);
    // A missing or NULL class fails the deletion before any row is removed.
    if (st.Step() != SQLITE_ROW || st.IsNull(0)) return DLNA_RET_FAILURE;
    cls = st.TextCut(0, 255);
  }
  if (!DeleteObjectRow(objectId)) return DLNA_RET_FAILURE;
  for (int64_t ref : refs)
    if (!DeleteObjectRow(ref)) return DLNA_RET_FAILURE;
  // Pruning runs for every deletion, photos and videos included. Its own failures never fail the
  // deletion.
  for (uint32_t c : {DLNA_AUDIO_ALBUM_CONTAINER_ID, DLNA_AUDIO_GENRE_CONTAINER_ID, DLNA_AUDIO_ARTIST_CONTAINER_ID})
    PruneMusicContainers(c);
  {
    DlnaDBStmt st("DELETE FROM DLNAMediaExtendInfoTable WHERE ObjectId = ?");
    st.BindAll(objectId);
    // Removes the extension rows (lyric or subtitle) of the object id only, not those of its
    // references.
    if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  }
  if (isItem && !isRef) {
    // The event state changes only once every row is gone.
    if (DlnaDmsUpdateSystemUpdateType(cls.c_str()) != DLNA_RET_SUCCESS) {
      DlnaLogError("Failed to updateSystemUpdateType = %s ", cls.c_str());
      return DLNA_RET_FAILURE;
    }
    uint32_t& sys = pgstDlnaDmsHdl->ulSystemUpdateId;
    // The system update id wraps from 0xFFFFFFFF to 0; otherwise it steps by one, so 7 becomes 8.
    sys = sys == 0xFFFFFFFFu ? 0 : sys + 1;
    if (DlnaDmsAppendDelId(static_cast<uint32_t>(objectId), sys) != DLNA_RET_SUCCESS) return DLNA_RET_FAILURE;
  }
  // The savepoint is committed only here, after every step has succeeded.
  scope.Commit();
  return DLNA_RET_SUCCESS;
}
