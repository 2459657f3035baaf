// The fixed container tree every new database starts with.

#include "dlna/db/dlnadbwrapper/dlna_db_internal.h"
#include "dlna/db/dlnadbwrapper/dlna_db_rules.h"

namespace {
// One fixed container. parent is -1 only for the root, and table is stored in the container row's
// sixth column.
struct DefContainer {
  uint32_t id;
  int32_t parent;
  const char* title;
  const char* cls;
  const char* table;
  // True when the container raises its parent's ChildCount as well.
  bool countsAsChild;
};

// Prepares all three inserts before running any of them, so a prepare failure leaves before a row
// is written. The container row starts with both update ids at 1, both counts at 0 and column 7
// NULL.
bool WriteContainer(const DefContainer& c) {
  DlnaDBStmt obj("INSERT INTO DLNAObjectTable VALUES(?,?,?,?)");
  DlnaDBStmt base("INSERT INTO DLNAObjectBasePropertiesTable VALUES(?,?,?,?,?,?)");
  DlnaDBStmt all("INSERT INTO DLNAContainerALLTable VALUES(?,?,?,?,?,?,null)");
  for (auto* st : {&obj, &base, &all}) {
    if (!st->Ok()) {
      DlnaLogError("Failed to Execute Query:%s - SQLite Error: %s and Error Code: %d", st->Sql().c_str(),
                   DlnaDBErrMsg(), st->PrepareError());
      return false;
    }
  }
  obj.BindAll(c.id, c.parent, -1, "DLNAContainerALLTable");
  base.BindAll(c.id, c.title, c.cls, 0, 0, 1);
  all.BindAll(c.id, 1, 1, 0, 0, c.table);
  for (auto* st : {&obj, &base, &all}) {
    if (!st->Run()) {
      DlnaLogError("Failed to Execute Query:%s - SQLite Error: %s and Error Code: %d", st->Sql().c_str(),
                   DlnaDBErrMsg(), sqlite3_errcode(DlnaDBConnection()));
      return false;
    }
  }
  // The channel group (5) and the EPG root (6) also get a row in their own tables. A failure there
  // returns false without logging.
  if (c.id == DLNA_CHANNEL_GROUP_CONTAINER_ID) {
    DlnaDBStmt st("INSERT INTO DLNAChannelGroupTable VALUES(?,?,?,?,?)");
    st.BindAll(c.id, 0, "RootChannelGroup", "Root", "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\"");
    if (!st.Run()) return false;
  } else if (c.id == DLNA_EPG_ROOT_CONTAINER_ID) {
    DlnaDBStmt st("INSERT INTO DLNAEpgContainerTable VALUES(?,?,?,?,?)");
    st.BindAll(c.id, -1, "EpgRootContainer", -1, "DIGITAL");
    if (!st.Run()) return false;
  }
  // The root has no parent to update.
  if (c.parent < 0) return true;
  // The parent's ContainerUpdateId is set to 1 and its ObjectUpdateId rises by one. Its ChildCount
  // rises only when countsAsChild is set. For example, after Photo_All and Photo_Album, Photo has
  // ChildCount 2 and ObjectUpdateId 3.
  DlnaDBStmt up(c.countsAsChild
                    ? "UPDATE DLNAContainerALLTable SET ContainerUpdateId = ?, ObjectUpdateId = ObjectUpdateId +1, "
                      "ChildCount = ChildCount +1 WHERE ObjectId = ?"
                    : "UPDATE DLNAContainerALLTable SET ContainerUpdateId = ?, ObjectUpdateId = ObjectUpdateId +1 "
                      "WHERE ObjectId = ?");
  up.BindAll(1, c.parent);
  if (!up.Run()) {
    DlnaLogError("Failed to Execute Query:%s - SQLite Error: %s and Error Code: %d", up.Sql().c_str(),
                 DlnaDBErrMsg(), sqlite3_errcode(DlnaDBConnection()));
    return false;
  }
  return true;
}

// Writes the listed containers in order, under one lock and one rule scope, committing only when
// every one succeeds. A parent must already be written, earlier in the list or by an earlier rule,
// for the UPDATE to find its row.
DlnaRetCode WriteAll(std::initializer_list<DefContainer> list) {
  DlnaDBLock lock(gMetaDataMutex);
  if (DlnaDBConnection() == nullptr) return DLNA_RET_FAILURE;
  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  for (const DefContainer& c : list)
    if (!WriteContainer(c)) return DLNA_RET_FAILURE;
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

constexpr const char* kPlain = "object.container";
constexpr const char* kNoTable = "NO_TABLE";
}  // namespace

// The ids match DlnaDefaultContainerId. This function and the rules below ignore parentId and
// input.
DlnaRetCode DlnaDBAddRecordsToDefRootContainer(uint32_t, DlnaDBInput*) {
  return WriteAll({{0, -1, "root", kPlain, kNoTable, false}});
}

DlnaRetCode DlnaDBAddRecordsToDefFileSysContainer(uint32_t, DlnaDBInput*) {
  // File_System is the only top-level container that raises the root's ChildCount.
  return WriteAll({{7, 0, "File_System", kPlain, kNoTable, true}});
}

DlnaRetCode DlnaDBAddRecordsToDefPhotoContainer(uint32_t, DlnaDBInput*) {
  return WriteAll({{1, 0, "Photo", kPlain, kNoTable, false},
                   {10, 1, "Photo_All", kPlain, kNoTable, true},
                   {11, 1, "Photo_Album", "object.container.album.photoAlbum", kNoTable, true}});
}

DlnaRetCode DlnaDBAddRecordsToDefAudioContainer(uint32_t, DlnaDBInput*) {
  return WriteAll({{2, 0, "Audio", kPlain, kNoTable, false},
                   {20, 2, "Audio_All", kPlain, kNoTable, true},
                   {21, 2, "Audio_Album", "object.container.album.musicAlbum", kNoTable, true},
                   {22, 2, "Audio_Genre", "object.container.genre.musicGenre", kNoTable, true},
                   {23, 2, "Audio_Artist", "object.container.person.musicArtist", kNoTable, true}});
}

DlnaRetCode DlnaDBAddRecordsToDefVideoContainer(uint32_t, DlnaDBInput*) {
  return WriteAll({{3, 0, "Video", kPlain, kNoTable, false},
                   {30, 3, "Video_All", kPlain, kNoTable, true},
                   {31, 3, "Video_Genre", "object.container.genre.movieGenre", kNoTable, true},
                   {32, 3, "Video_Actor", "object.container.person", kNoTable, true}});
}

DlnaRetCode DlnaDBAddRecordsToDefChannelGroup(uint32_t, DlnaDBInput*) {
  // The container row names DLNAChannelGroupTable, and WriteContainer also adds this id's row
  // there.
  return WriteAll({{5, 0, "ChannelGroup", "object.container.channelGroup", "DLNAChannelGroupTable", false}});
}

DlnaRetCode DlnaDBAddRecordsToDefEPGRootContainer(uint32_t, DlnaDBInput*) {
  return WriteAll({{6, 0, "EpgRootContainer", "object.container.epgContainer", "DLNAEpgContainerTable", false}});
}

DlnaRetCode DlnaDBAddRecordsToDefDownloadContainer(uint32_t, DlnaDBInput*) {
  return WriteAll({{8, 0, "DownloadContainer", "object.container.downloadContainer", kNoTable, false}});
}

DlnaRetCode DlnaDBAddRecordsToDefPVRContainer(uint32_t, DlnaDBInput*) {
  return WriteAll({{9, 0, "PVRContainer", "object.container.pvrContainer", kNoTable, false}});
}
