// Folder, album and reference-container inserts, the container counters and
// the rule dispatcher.

#include <cstring>

#include "dlna/db/dlnadbwrapper/dlna_db_internal.h"
#include "dlna/db/dlnadbwrapper/dlna_db_rules.h"
#include "dlna/db/dlnadbwrapper/dlna_db_stb.h"

namespace {
constexpr size_t kTextBuffer = 1024;

// Returns element 0 of the input array, or null when the input or its array is null, or when
// needOneRow is set and the row count is not exactly 1. With needOneRow false the row count is
// never read.
void* FirstRow(DlnaDBInput* input, bool needOneRow) {
  if (input == nullptr || input->psInputInstances == nullptr) return nullptr;
  if (needOneRow && input->ulInputRows != 1) return nullptr;
  return input->psInputInstances[0];
}

// Shared body of rules 103-105; logClass goes to DlnaDBAllocObjectId next to the storageFolder
// class. A same-titled child under parentId is not duplicated: its id goes to row->ulObjectId,
// ulUpdateId stays as it was, and DLNA_RET_DB_OBJECT_EXISTS is returned.
DlnaRetCode AddStorageFolder(uint32_t parentId, DlnaDBInput* input, const char* logClass) {
  // Held for the whole function, so no other thread's statements can fall between the title check
  // and the inserts.
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  auto* row = static_cast<DlnaDBFolderInfo*>(FirstRow(input, true));
  if (row == nullptr || row->pucTitle == nullptr) return DLNA_RET_FAILURE;
  // strnlen stops at 1024, so any title with no terminator in its first 1024 bytes gives len 1024
  // and is refused. A 1023-byte title passes.
  size_t len = strnlen(row->pucTitle, kTextBuffer);
  if (len >= kTextBuffer) {
    DlnaLogError("input buffer is not enough or output error is encountered");
    return DLNA_RET_FAILURE;
  }
  DlnaDBText title(row->pucTitle, len);
  uint32_t found = 0;
  // -1 when the lookup cannot be prepared or stepped, 0 when no child has this title, 1 when one
  // does.
  int hit = DlnaDBFindChildByTitle(parentId, title, &found);
  if (hit < 0) return DLNA_RET_FAILURE;
  if (hit > 0) {
    row->ulObjectId = found;
    DlnaLogInfo("Object with id %d is Present in the %s Table Returned !!", static_cast<int>(found),
                "DLNAObjectTable");
    return DLNA_RET_DB_OBJECT_EXISTS;
  }
  // Rows written below are kept only through scope.Commit(). Every failure return after this point
  // leaves without reaching it.
  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  uint32_t id = 0, upd = 0;
  // The new id and update id go to the caller's row before any insert runs, so they are set even
  // when a later insert fails.
  if (DlnaDBAllocObjectId("object.container.storageFolder", logClass, &id, &upd) != DLNA_RET_SUCCESS)
    return DLNA_RET_FAILURE;
  row->ulObjectId = id;
  row->ulUpdateId = upd;
  // Reads at most DLNA_CONNECTED_PORT_LEN - 1 bytes of the port text, even when it has no
  // terminator.
  const size_t portLen = strnlen(g_acConnectedPort, DLNA_CONNECTED_PORT_LEN - 1);
  // Writes the object row first (ReferenceID -1, target DLNAContainerALLTable), then the base
  // properties. The || stops at the first failure.
  if (!DlnaDBInsertObjectRow(id, parentId, -1, "DLNAContainerALLTable") ||
      !DlnaDBInsertBaseRow(id, title, "object.container.storageFolder"))
    return DLNA_RET_FAILURE;
  // Written inline rather than through DlnaDBInsertContainerRow so that column 7 gets the
  // length-bounded port text. Both update-id columns take upd and the next two take 0.
  DlnaDBStmt all("INSERT INTO DLNAContainerALLTable VALUES(?,?,?,?,?,?,?)");
  all.BindAll(id, upd, upd, 0, 0, "NO_TABLE", DlnaDBText(g_acConnectedPort, portLen));
  if (!DlnaDBRunLogged(all)) return DLNA_RET_FAILURE;
  scope.Commit();
  return DLNA_RET_SUCCESS;
}
}  // namespace

// True only when the statement both prepared and ran. A prepare failure logs the prepare error
// code; a run failure logs the connection's current message and code.
bool DlnaDBRunLogged(DlnaDBStmt& st) {
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s -Error Code: %d", st.Sql().c_str(), st.PrepareError());
    return false;
  }
  if (!st.Run()) {
    DlnaLogError("Failed to Execute Query:%s - SQLite Error: %s and Error Code: %d", st.Sql().c_str(),
                 DlnaDBErrMsg(), sqlite3_errcode(DlnaDBConnection()));
    return false;
  }
  return true;
}

// ref is -1 for plain containers and the target object id for reference containers. The int64
// parameters let -1 be bound directly.
bool DlnaDBInsertObjectRow(uint32_t id, int64_t parent, int64_t ref, const char* target) {
  DlnaDBStmt st("INSERT INTO DLNAObjectTable VALUES(?,?,?,?)");
  st.BindAll(id, parent, ref, target);
  if (st.Ok() && st.Run()) return true;
  // The logged INSERT text is rebuilt from the values; it is not the prepared statement.
  DlnaLogError("Failed to INSERT into Table with SQLite - SQLite Error: %s and Error Code: %d \r\nINSERT INTO %s VALUES(%d,%d,%d,'%s')",
               DlnaDBErrMsg(), sqlite3_errcode(DlnaDBConnection()), "DLNAObjectTable", static_cast<int>(id),
               static_cast<int>(parent), static_cast<int>(ref), target);
  return false;
}

// Binds the id, the title and the class, then the constants 0, 0 and 1 for the last three columns.
bool DlnaDBInsertBaseRow(uint32_t id, DlnaDBText title, const char* cls) {
  DlnaDBStmt st("INSERT INTO DLNAObjectBasePropertiesTable VALUES(?,?,?,?,?,?)");
  st.BindAll(id, title, cls, 0, 0, 1);
  return DlnaDBRunLogged(st);
}

// Columns 2 and 3 both take updateId and columns 4 and 5 take 0. Column 7 is SQL NULL when port is
// null.
bool DlnaDBInsertContainerRow(uint32_t id, uint32_t updateId, const char* target, const char* port) {
  DlnaDBStmt st("INSERT INTO DLNAContainerALLTable VALUES(?,?,?,?,?,?,?)");
  st.BindAll(id, updateId, updateId, 0, 0, target);
  if (port == nullptr)
    st.Bind(7, DlnaDBNull{});
  else
    st.Bind(7, port);
  return DlnaDBRunLogged(st);
}

// Joins the object and base-properties tables to find a direct child of parent whose Title equals
// title exactly. The result is 1 with *id set, 0 when no row matches, or -1 on a prepare or step
// error. It steps only once, so with several matches the first row returned wins.
int DlnaDBFindChildByTitle(uint32_t parent, DlnaDBText title, uint32_t* id) {
  DlnaDBStmt st(
      "SELECT DLNAObjectTable.ObjectId FROM DLNAObjectTable, DLNAObjectBasePropertiesTable "
      "WHERE DLNAObjectTable.ParentId=? AND DLNAObjectTable.ObjectId=DLNAObjectBasePropertiesTable.ObjectId "
      "AND DLNAObjectBasePropertiesTable.Title=?");
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s -Error Code: %d", st.Sql().c_str(), st.PrepareError());
    return -1;
  }
  st.BindAll(parent, title);
  int rc = st.Step();
  if (rc == SQLITE_ROW) {
    *id = static_cast<uint32_t>(st.Int64(0));
    return 1;
  }
  return rc == SQLITE_DONE ? 0 : -1;
}

// The rule argument is ignored. Photo and music folders pass "object.container" as logClass, while
// video folders pass the storageFolder class.
DlnaRetCode DlnaDBAddRecordsToPhotoContainer(int32_t, uint32_t parentId, DlnaDBInput* input) {
  return AddStorageFolder(parentId, input, "object.container");
}

DlnaRetCode DlnaDBAddRecordsToMusicContainer(uint32_t parentId, DlnaDBInput* input) {
  return AddStorageFolder(parentId, input, "object.container");
}

DlnaRetCode DlnaDBAddRecordsToVideoContainer(uint32_t parentId, DlnaDBInput* input) {
  return AddStorageFolder(parentId, input, "object.container.storageFolder");
}

// Rule 107: dedups on the (parentId, target) pair instead of a title. It writes no base-properties
// row, and DlnaDBAllocObjectId gets no class strings.
DlnaRetCode DlnaDBAddContainerRecordsToFolder(uint32_t parentId, DlnaDBInput* input) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  auto* row = static_cast<DlnaDBFolderRefInfo*>(FirstRow(input, false));
  if (row == nullptr) return DLNA_RET_FAILURE;
  {
    DlnaDBStmt st("SELECT ObjectId FROM DLNAObjectTable WHERE ParentId=? AND ReferenceID=?");
    if (!st.Ok()) {
      DlnaLogError("Failed to Execute Query:%s -Error Code: %d", st.Sql().c_str(), st.PrepareError());
      return DLNA_RET_FAILURE;
    }
    st.BindAll(parentId, row->ulTargetId);
    if (st.Step() == SQLITE_ROW) {
      row->ulObjectId = static_cast<uint32_t>(st.Int64(0));
      DlnaLogInfo("Object with id %d is Present in the %s Table Returned !!", static_cast<int>(row->ulObjectId),
                  "DLNAObjectTable");
      return DLNA_RET_DB_OBJECT_EXISTS;
    }
  }
  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  uint32_t id = 0, upd = 0;
  if (DlnaDBAllocObjectId(nullptr, nullptr, &id, &upd) != DLNA_RET_SUCCESS) return DLNA_RET_FAILURE;
  if (!DlnaDBInsertObjectRow(id, parentId, row->ulTargetId, "DLNAContainerALLTable")) return DLNA_RET_FAILURE;
  // The container takes the SystemUpdateID between two steps of it.
  uint32_t s2;
  {
    // Re-enters gMetaDataMutex on the same thread, which the recursive mutex allows. The container
    // keeps the old value and the counter advances, wrapping after the maximum. For example, s2 =
    // 5 stores 5 and leaves 6; s2 = 0xFFFFFFFF stores 0xFFFFFFFF and leaves 0.
    DlnaDBLock hdl(gMetaDataMutex);
    if (pgstDlnaDmsHdl == nullptr) return DLNA_RET_FAILURE;
    s2 = pgstDlnaDmsHdl->ulSystemUpdateId;
    pgstDlnaDmsHdl->ulSystemUpdateId = s2 == 0xFFFFFFFFu ? 0 : s2 + 1;
  }
  // A null port makes column 7 NULL, unlike a storage folder, which stores the connected port.
  if (!DlnaDBInsertContainerRow(id, s2, "NO_TABLE", nullptr)) return DLNA_RET_FAILURE;
  // Unlike AddStorageFolder, the caller's id is set only after every insert has succeeded.
  row->ulObjectId = id;
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

// Rule 108: all three texts must copy within 1024 bytes. An album with the same title under
// parentId returns DLNA_RET_DB_OBJECT_EXISTS, and its id is not passed back because the input has
// no id field.
DlnaRetCode DlnaDBAddContainerRecordToPhotoAlbum(uint32_t parentId, DlnaDBInput* input) {
  if (input == nullptr) {
    DlnaLogError("pstInput is null");
    return DLNA_RET_FAILURE;
  }
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  auto* row = static_cast<DlnaDBPhotoAlbumInfo*>(FirstRow(input, true));
  std::string title, date, description;
  if (row == nullptr || !DlnaDBCopyText(row->stTitle, kTextBuffer, &title) ||
      !DlnaDBCopyText(row->stDate, kTextBuffer, &date) ||
      !DlnaDBCopyText(row->stDescrption, kTextBuffer, &description)) {
    DlnaLogError("input buffer is not enough or output error is encountered");
    return DLNA_RET_FAILURE;
  }
  uint32_t found = 0;
  int hit = DlnaDBFindChildByTitle(parentId, title, &found);
  if (hit < 0) return DLNA_RET_FAILURE;
  if (hit > 0) {
    DlnaLogError("Container in PhotoAlbum with title = %s is already Present in the %s Table. ObjectId = %d !!",
                 title.c_str(), "DLNAObjectTable", static_cast<int>(found));
    return DLNA_RET_DB_OBJECT_EXISTS;
  }
  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  uint32_t id = 0, upd = 0;
  if (DlnaDBAllocObjectId("object.container.album.photoAlbum", "object.container", &id, &upd) != DLNA_RET_SUCCESS)
    return DLNA_RET_FAILURE;
  // The container row names DLNAAlbumContainerTable as its target, and the album row then holds
  // the date, the description and "NO_TABLE".
  if (!DlnaDBInsertObjectRow(id, parentId, -1, "DLNAContainerALLTable") ||
      !DlnaDBInsertBaseRow(id, title, "object.container.album.photoAlbum") ||
      !DlnaDBInsertContainerRow(id, upd, "DLNAAlbumContainerTable", nullptr))
    return DLNA_RET_FAILURE;
  DlnaDBStmt st("INSERT INTO DLNAAlbumContainerTable VALUES(?,?,?,?)");
  st.BindAll(id, date, description, "NO_TABLE");
  if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

// The third argument is ignored. ContainerUpdateId takes the current SystemUpdateID s and
// ObjectUpdateId takes s + 1 in uint32 arithmetic, so 0xFFFFFFFF gives 0. The SystemUpdateID
// itself is left unchanged here.
DlnaRetCode DlnaDBUpdateRecords(int32_t rule, uint32_t objectId, uint32_t, int32_t bAdd) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr || pgstDlnaDmsHdl == nullptr) return DLNA_RET_FAILURE;
  const char* sql;
  // Any nonzero bAdd counts as an add.
  if (rule == DLNA_DB_RULE_CHILD_COUNT) {
    sql = bAdd ? "UPDATE DLNAContainerALLTable SET ContainerUpdateId = ?, ObjectUpdateId = ?,  "
                 "ChildCount = ChildCount +1 WHERE ObjectId = ?"
               : "UPDATE DLNAContainerALLTable SET ContainerUpdateId = ?, ObjectUpdateId = ?, "
                 "ChildCount = ChildCount -1 WHERE ObjectId = ?";
  } else if (rule == DLNA_DB_RULE_DELETED_CHILD_COUNT) {
    sql = "UPDATE DLNAContainerALLTable SET ContainerUpdateId = ?, ObjectUpdateId = ?, "
          "TotalDeletedChildCount = TotalDeletedChildCount +1 WHERE ObjectId = ?";
  } else {
    DlnaLogError("Non Supported RUle or Invalid Input  ");
    return DLNA_RET_FAILURE;
  }
  const uint32_t s = pgstDlnaDmsHdl->ulSystemUpdateId;
  DlnaDBStmt st(sql);
  st.BindAll(s, static_cast<uint32_t>(s + 1u), objectId);
  return DlnaDBRunLogged(st) ? DLNA_RET_SUCCESS : DLNA_RET_FAILURE;
}

// Only the photo folder and photo item handlers also receive the rule value. Rules 0-8 build fixed
// containers and ignore parentId and input. Any other rule is logged and fails.
DlnaRetCode DlnaDBAddRecords(int32_t rule, uint32_t parentId, DlnaDBInput* input) {
  switch (rule) {
    case DLNA_DB_RULE_DEF_ROOT: return DlnaDBAddRecordsToDefRootContainer(parentId, input);
    case DLNA_DB_RULE_DEF_FILE_SYSTEM: return DlnaDBAddRecordsToDefFileSysContainer(parentId, input);
    case DLNA_DB_RULE_DEF_PHOTO: return DlnaDBAddRecordsToDefPhotoContainer(parentId, input);
    case DLNA_DB_RULE_DEF_AUDIO: return DlnaDBAddRecordsToDefAudioContainer(parentId, input);
    case DLNA_DB_RULE_DEF_VIDEO: return DlnaDBAddRecordsToDefVideoContainer(parentId, input);
    case DLNA_DB_RULE_DEF_CHANNEL_GROUP: return DlnaDBAddRecordsToDefChannelGroup(parentId, input);
    case DLNA_DB_RULE_DEF_EPG_ROOT: return DlnaDBAddRecordsToDefEPGRootContainer(parentId, input);
    case DLNA_DB_RULE_DEF_DOWNLOAD: return DlnaDBAddRecordsToDefDownloadContainer(parentId, input);
    case DLNA_DB_RULE_DEF_PVR: return DlnaDBAddRecordsToDefPVRContainer(parentId, input);
    case DLNA_DB_RULE_PHOTO_FOLDER: return DlnaDBAddRecordsToPhotoContainer(rule, parentId, input);
    case DLNA_DB_RULE_MUSIC_FOLDER: return DlnaDBAddRecordsToMusicContainer(parentId, input);
    case DLNA_DB_RULE_VIDEO_FOLDER: return DlnaDBAddRecordsToVideoContainer(parentId, input);
    case DLNA_DB_RULE_FOLDER_REFERENCE: return DlnaDBAddContainerRecordsToFolder(parentId, input);
    case DLNA_DB_RULE_PHOTO_ALBUM: return DlnaDBAddContainerRecordToPhotoAlbum(parentId, input);
    case DLNA_DB_RULE_PHOTO_ITEM: return DlnaDBAddRecordsToPhotoItem(rule, parentId, input);
    case DLNA_DB_RULE_MUSIC_ITEM: return DlnaDBAddRecordsToMusicItem(parentId, input);
    case DLNA_DB_RULE_VIDEO_ITEM: return DlnaDBAddRecordsToVideoItem(parentId, input);
    case DLNA_DB_RULE_CHANNEL_GROUP: return DlnaDBAddRecordsToChannelGroup(parentId, input);
    case DLNA_DB_RULE_CHANNEL_ITEM: return DlnaDBAddRecordsToChannelItem(parentId, input);
    case DLNA_DB_RULE_EPG_CONTAINER: return DlnaDBAddRecordsToEpgContainer(parentId, input);
    case DLNA_DB_RULE_EPG_ITEM: return DlnaDBAddRecordsToEpgItem(parentId, input);
    case DLNA_DB_RULE_DOWNLOAD_ITEM: return DlnaDBAddRecordsToDownloadItem(parentId, input);
    case DLNA_DB_RULE_PVR_ITEM: return DlnaDBAddRecordsToPVRItem(parentId, input);
    default:
      DlnaLogError("Non Supported Rule or Invalid Input  ");
      return DLNA_RET_FAILURE;
  }
}
