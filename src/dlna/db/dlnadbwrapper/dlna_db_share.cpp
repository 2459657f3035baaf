// Shared-file upkeep: chain lookups and deletes. Values are always bound.

#include "dlna/db/dlnadbwrapper/dlna_db_share.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dlna/db/dlnadbwrapper/dlna_db_delete.h"
#include "dlna/db/dlnadbwrapper/dlna_db_internal.h"

namespace {
// Caps the scan of the whole input path: DlnaDmsCheckDirExist refuses an empty path and any path
// of 1023 bytes or more.
constexpr size_t kPathMax = 1024;
// DlnaDmsDirExistInDB refuses to go on when the text still left from pos, not only the next
// component, is 256 bytes or longer.
constexpr size_t kComponentMax = 256;

// Children of a container: ids and whether each is an item.
bool Children(uint32_t parent, std::vector<std::pair<uint32_t, bool>>* out) {
  // One query lists every child of the container. The EXISTS gives 1 when the child also has a row
  // in DLNAItemsALLTable, so that child is marked as an item, and 0 for a container.
  DlnaDBStmt st(
      "SELECT o.ObjectId, EXISTS(SELECT 1 FROM DLNAItemsALLTable i WHERE i.ObjectId = o.ObjectId) "
      "FROM DLNAObjectTable o WHERE o.ParentId = ?");
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s -Error Code: %d", st.Sql().c_str(), st.PrepareError());
    return false;
  }
  // Rows are appended to out, which is never cleared, so a caller that reuses the vector keeps its
  // earlier entries.
  st.BindAll(parent);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) out->emplace_back(static_cast<uint32_t>(st.Int64(0)), st.Int(1) != 0);
  // True only when stepping ended with SQLITE_DONE. A step error returns false even though the
  // rows read before it are already in out.
  return rc == SQLITE_DONE;
}
}  // namespace

// Each pass takes one "/name" component and looks it up as a child of parentId. For "/music/rock/"
// with end at the last '/', the walk finds "music" under the start container, then "rock" under
// music, and then pos equals end.
DlnaRetCode DlnaDmsDirExistInDB(const char* pos, const char* end, uint32_t parentId, uint32_t* objectId) {
  while (true) {
    // Every component has been resolved, so the id reached so far is the answer. With the path "/"
    // begin already equals end, so the start container's own id is returned.
    if (pos >= end) {
      *objectId = parentId;
      return DLNA_RET_SUCCESS;
    }
    if (strnlen(pos, kComponentMax) >= kComponentMax) return DLNA_RET_FAILURE;
    if (*pos != '/') {
      DlnaLogError("Found no '/' at the beginning of folder in path= %s.", pos);
      return DLNA_RET_FAILURE;
    }
    const char* next = std::strchr(pos + 1, '/');
    // A component with no later '/' cannot be resolved. DlnaDmsCheckDirExist appends a trailing
    // '/' so that each component before end has one.
    if (next == nullptr) return DLNA_RET_FAILURE;
    std::string component(pos + 1, static_cast<size_t>(next - pos - 1));
    uint32_t id = 0;
    // A missing title ends the walk with failure, and objectId is left unchanged.
    if (DlnaDBFindChildIdByTitle(parentId, component, &id) != DLNA_RET_SUCCESS) {
      DlnaLogError("Object with title %s is not Present in the %s Table ", component.c_str(),
                   "DLNAObjectBasePropertiesTable");
      return DLNA_RET_FAILURE;
    }
    // Descend: the found child becomes the parent for the next component, and pos moves to the '/'
    // that ends this component.
    parentId = id;
    pos = next;
  }
}

DlnaRetCode DlnaDmsCheckDirExist(const char* path, uint32_t* objectId) {
  if (path == nullptr || objectId == nullptr) {
    DlnaLogError("NULL Param is Passed.");
    return DLNA_RET_FAILURE;
  }
  size_t len = strnlen(path, kPathMax);
  // An empty path is refused, and so is any path of 1023 bytes or more, even when strnlen stopped
  // at the 1024 cap.
  if (len == 0 || len >= kPathMax - 1) {
    DlnaLogError("Directory Path is NULL.");
    return DLNA_RET_FAILURE;
  }
  std::string p(path, len);
  // Makes sure the last component ends with '/', so "/music" becomes "/music/".
  if (p.back() != '/') p += '/';
  // The lock is held for the whole walk, and the title lookups inside it lock gMetaDataMutex
  // again.
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  const char* begin = p.c_str();
  // end points at the last '/', and the walk starts from DLNA_FILE_SYSTEM_CONTAINER_ID.
  return DlnaDmsDirExistInDB(begin, begin + p.rfind('/'), DLNA_FILE_SYSTEM_CONTAINER_ID, objectId);
}

DlnaRetCode DlnaDBFindChildIdByTitle(uint32_t containerId, const std::string& title, uint32_t* objectId) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  uint32_t id = 0;
  // Only a result of exactly 1 counts as found. Both "none" and errors become failure, and
  // objectId is not written.
  if (DlnaDBFindChildByTitle(containerId, DlnaDBText(title), &id) != 1) return DLNA_RET_FAILURE;
  *objectId = id;
  return DLNA_RET_SUCCESS;
}

// Walks the subtree depth-first with an explicit stack: containers go back onto pending and items
// are collected. Every item is gathered before the first delete, so no delete runs while the tree
// is still being listed.
DlnaRetCode DlnaDBDeleteItemsBelow(uint32_t containerId) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  std::vector<uint32_t> pending{containerId};
  std::vector<uint32_t> items;
  while (!pending.empty()) {
    uint32_t c = pending.back();
    pending.pop_back();
    std::vector<std::pair<uint32_t, bool>> kids;
    // A failed listing returns before any delete, so nothing is removed.
    if (!Children(c, &kids)) return DLNA_RET_FAILURE;
    for (const auto& [id, isItem] : kids) (isItem ? items : pending).push_back(id);
  }
  // A failing delete does not stop the others. The result is failure if any single delete failed.
  DlnaRetCode rc = DLNA_RET_SUCCESS;
  for (uint32_t id : items)
    if (DlnaDBDmsDeleteFile(static_cast<int32_t>(id)) != DLNA_RET_SUCCESS) rc = DLNA_RET_FAILURE;
  return rc;
}

DlnaRetCode DlnaDmsGetPhyContainerParentIdDB(uint32_t objectId, uint32_t* parentId) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  DlnaDBStmt st("Select ParentId from DLNAObjectTable where ObjectId=?");
  if (!st.Ok()) return DLNA_RET_FAILURE;
  st.BindAll(objectId);
  // When the object has no row, the result is failure and parentId is not written.
  if (st.Step() != SQLITE_ROW) return DLNA_RET_FAILURE;
  *parentId = static_cast<uint32_t>(st.Int64(0));
  return DLNA_RET_SUCCESS;
}

// Recurses depth-first and removes each child's subtree before the object's own row in
// DLNAObjectTable. Items and containers are handled the same way.
DlnaRetCode DlnaDmsDelChildPhyContainerDB(uint32_t objectId) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  std::vector<std::pair<uint32_t, bool>> kids;
  if (!Children(objectId, &kids)) return DLNA_RET_FAILURE;
  for (const auto& kid : kids) {
    DlnaLogTrace("child id =%d", static_cast<int>(kid.first));
    DlnaDmsDelChildPhyContainerDB(kid.first);
  }
  DlnaDBStmt del("Delete from DLNAObjectTable where ObjectId=?");
  if (!del.Ok()) return DLNA_RET_FAILURE;
  del.BindAll(objectId);
  if (!del.Run()) {
    DlnaLogError("dlna_sqlite3_exec");
    return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

// Climbs from containerId toward the top and deletes each container that has no children left. It
// stops at File_System or the root, at the first container that still has children, or at any
// error. With File_System→A→B and B empty: B is deleted, then A if it is now empty, then the walk
// reaches File_System and stops.
DlnaRetCode DlnaDmsDelParentPhyContainerDB(uint32_t containerId) {
  DlnaDBLock lock(gMetaDataMutex);
  uint32_t current = containerId;
  bool first = true;
  DlnaRetCode firstResult = DLNA_RET_SUCCESS;
  while (current != DLNA_FILE_SYSTEM_CONTAINER_ID && current != DLNA_ROOT_CONTAINER_ID) {
    uint32_t parent = 0;
    DlnaRetCode rc = DLNA_RET_SUCCESS;
    DlnaDBStmt count("Select Count(ObjectId) from DLNAObjectTable where ParentId=?");
    if (DlnaDmsGetPhyContainerParentIdDB(current, &parent) != DLNA_RET_SUCCESS) {
      DlnaLogError("DlnaDmsGetPhyContainerParentIdDB fail");
      rc = DLNA_RET_FAILURE;
    } else if (!count.Ok()) {
      rc = DLNA_RET_FAILURE;
    } else {
      count.BindAll(current);
      if (count.Step() != SQLITE_ROW) rc = DLNA_RET_FAILURE;
    }
    // Only the first pass decides the result. A failure further up just ends the climb, and
    // success is still returned.
    if (first) firstResult = rc;
    first = false;
    // The count is read only when rc is success, because the || short-circuits.
    if (rc != DLNA_RET_SUCCESS || count.Int64(0) > 0) break;
    DlnaDBStmt del("Delete from DLNAObjectTable where ObjectId=?");
    if (del.Ok()) {
      del.BindAll(current);
      // A failed delete is logged, but the climb still moves on to the parent.
      if (!del.Run()) DlnaLogError("dlna_sqlite3_exec");
    }
    current = parent;
  }
  return firstResult;
}

DlnaRetCode DlnaDmsDelPhyContainerDB(uint32_t containerId) {
  if (containerId == DLNA_FILE_SYSTEM_CONTAINER_ID || containerId == DLNA_ROOT_CONTAINER_ID) {
    DlnaLogError("File_System itself is never deleted");
    return DLNA_RET_FAILURE;
  }
  DlnaDBLock lock(gMetaDataMutex);
  uint32_t parent = 0;
  // The parent is read first because the container's own row is gone once its subtree has been
  // deleted.
  if (DlnaDmsGetPhyContainerParentIdDB(containerId, &parent) != DLNA_RET_SUCCESS) {
    DlnaLogError("DlnaDmsGetPhyContainerIdDB ");
    return DLNA_RET_FAILURE;
  }
  if (DlnaDmsDelChildPhyContainerDB(containerId) != DLNA_RET_SUCCESS) {
    DlnaLogError("DlnaDmsDelChildPhyContainerDB ");
    return DLNA_RET_FAILURE;
  }
  // The parent lost a child.
  if (DlnaDBUpdateRecords(DLNA_DB_RULE_CHILD_COUNT, parent, 0, 0) != DLNA_RET_SUCCESS)
    DlnaLogError("Failed to Update in DB, childcount of folder id = %u.", parent);
  if (DlnaDmsDelParentPhyContainerDB(parent) != DLNA_RET_SUCCESS) {
    DlnaLogError("DlnaDmsDelParentPhyContainerDB fail");
    return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDBUpdateBasePropertyUploadInprogress(uint32_t objectId, int32_t flag) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  DlnaDBStmt st("UPDATE DLNAObjectBasePropertiesTable SET UploadInprogress = ? WHERE ObjectId = ?");
  if (!st.Ok()) return DLNA_RET_FAILURE;
  st.BindAll(flag, objectId);
  return DlnaDBRunLogged(st) ? DLNA_RET_SUCCESS : DLNA_RET_FAILURE;
}

// A failing update or prepare in an earlier table returns before the later tables are tried.
DlnaRetCode DlnaDBUpdateItemSize(uint32_t objectId, int64_t size) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  // The item's row is in exactly one of the three media tables.
  for (const char* sql : {"UPDATE DLNARerezoDuzImageItemTable SET Size = ? WHERE ObjectId = ?",
                          "UPDATE DLNARerezoDuzAudioItemTable SET Size = ? WHERE ObjectId = ?",
                          "UPDATE DLNARerezoDuzVideoItemTable SET Size = ? WHERE ObjectId = ?"}) {
    DlnaDBStmt st(sql);
    if (!st.Ok()) return DLNA_RET_FAILURE;
    st.BindAll(size, objectId);
    if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  }
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDmsDBMapObjectIdToRerezoDuzId(uint32_t uiObjectId, uint32_t* boxId) {
  DlnaLogError("DlnaDmsDBMapObjectIdToRerezoDuzId invoke uiObjectId =%d  ", static_cast<int>(uiObjectId));
  // Refused while gbSharedDirInvk is nonzero.
  if (gbSharedDirInvk.load() != 0) return DLNA_RET_FAILURE;
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  DlnaDBStmt st("SELECT Id FROM DLNARerezoDuzIDRelationTable WHERE ObjectId = ?");
  if (!st.Ok()) return DLNA_RET_FAILURE;
  st.BindAll(uiObjectId);
  if (st.Step() != SQLITE_ROW) {
    DlnaLogError("Sqlite Execution of Statement ");
    return DLNA_RET_FAILURE;
  }
  // Id is read as text, cut at 255 characters and parsed as a decimal number, so "42" gives 42.
  // boxId may be null, in which case the lookup only reports whether the row exists.
  if (boxId) *boxId = static_cast<uint32_t>(std::strtoul(st.TextCut(0, 255).c_str(), nullptr, 10));
  return DLNA_RET_SUCCESS;
}
