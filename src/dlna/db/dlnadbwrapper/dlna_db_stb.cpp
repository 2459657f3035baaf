// Set-top-box inserts (rules 210-215): channel groups, channels with their
// reference under Video_All, EPG containers and programmes, downloads and
// recordings with their description rows and box-id rows. Like every rule they
// run in a nested savepoint, so a failing rule leaves nothing behind.

#include "dlna/db/dlnadbwrapper/dlna_db_stb.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dlna/db/dlnadbwrapper/dlna_db_internal.h"

namespace {
// Limit for every DlnaDBCopyText copy in this file.
constexpr size_t kCopyMax = 256;

// A counted text bound by its length (never read beyond it); absent gives ''.
DlnaDBText T(const DlnaStringS& s) {
  // A missing buffer or a zero length binds an empty text of length 0.
  if (s.pucBuf == nullptr || s.ulLen == 0) return DlnaDBText("", 0);
  return DlnaDBText(reinterpret_cast<const char*>(s.pucBuf), s.ulLen);
}

template <typename Row>
Row* FirstRow(DlnaDBInput* input) {
  // Only inputs with exactly one row are accepted. Zero rows, several rows or a null row array
  // give nullptr, and each rule then fails.
  if (input == nullptr || input->ulInputRows != 1 || input->psInputInstances == nullptr) return nullptr;
  return static_cast<Row*>(input->psInputInstances[0]);
}

// 0 gives "DIGITAL", 1 gives "ANALOG", and any other value gives an empty text.
const char* IdTypeText(int32_t type) { return type == 0 ? "DIGITAL" : type == 1 ? "ANALOG" : ""; }

// 1 found (id written), 0 none, -1 error.
int FindOne(const char* sql, uint32_t* found, auto... values) {
  // Values are bound in order to the statement's placeholders, and only the first row is read.
  // Only a prepare failure gives -1; any step result other than a row gives 0.
  DlnaDBStmt st(sql);
  if (!st.Ok()) {
    DlnaLogError("Failed to Execute Query:%s -Error Code: %d", st.Sql().c_str(), st.PrepareError());
    return -1;
  }
  st.BindAll(values...);
  if (st.Step() != SQLITE_ROW) return 0;
  if (found) *found = static_cast<uint32_t>(st.Int64(0));
  return 1;
}

// While no shared-file update runs, a box id already listed for this kind refuses the add.
bool BoxIdTaken(int32_t boxId, const char* kind) {
  if (gbSharedDirInvk.load() != 0) return false;
  uint32_t id = 0;
  // The box id is matched as decimal text together with the kind, so 42 looks for "42". A prepare
  // error (-1) also counts as taken, because the test is hit != 0.
  int hit = FindOne("SELECT ObjectId FROM DLNARerezoDuzIDRelationTable WHERE Id = ? AND MediaType = ?", &id,
                    std::to_string(boxId), kind);
  if (hit != 0) DlnaLogError("Object %d is already present in DB  ", boxId);
  return hit != 0;
}

bool BoxIdRow(uint32_t id, int32_t boxId, const char* kind) {
  // While gbSharedDirInvk is set no box-id row is written, and the rule still goes on. The row
  // holds the object id, the box id as decimal text and the kind.
  if (gbSharedDirInvk.load() != 0) return true;
  DlnaDBStmt st("INSERT INTO DLNARerezoDuzIDRelationTable VALUES(?,?,?)");
  st.BindAll(id, std::to_string(boxId), kind);
  return DlnaDBRunLogged(st);
}

bool ItemRow(uint32_t id, uint32_t upd, const char* table) {
  DlnaDBStmt st("INSERT INTO DLNAItemsALLTable VALUES(?,?,?,?)");
  // The row holds the object id, its update id, the constant 1 and the name of the item's class
  // table.
  st.BindAll(id, upd, 1, table);
  return DlnaDBRunLogged(st);
}

bool ChildAdded(uint32_t container) {
  // The same rule that DlnaDmsDelPhyContainerDB calls with a final 0 after a removal is called
  // here with 1 after an add.
  if (DlnaDBUpdateRecords(DLNA_DB_RULE_CHILD_COUNT, container, 0, 1) == DLNA_RET_SUCCESS) return true;
  DlnaLogError("Failed to Update in DB, childcount of folder id = %u.", container);
  return false;
}

bool Ready() { return DlnaDBConnection() != nullptr; }

// The title of a row: a terminated text below 1024 bytes.
bool Title(const char* text, std::string* out) {
  if (text == nullptr) return false;
  // A text with no terminator within 1024 bytes is refused, so a title of 1023 characters is the
  // longest accepted.
  size_t n = strnlen(text, 1024);
  if (n >= 1024) return false;
  out->assign(text, n);
  return true;
}
}  // namespace

const char* DlnaString_To_Char(const DlnaStringS* s, const char* def) {
  // Returns a pointer into s's own buffer; ulLen only decides whether the buffer is used at all.
  if (s != nullptr && s->pucBuf != nullptr && s->ulLen != 0) return reinterpret_cast<const char*>(s->pucBuf);
  return def;
}

int DlnaCreateItemUrl(int kind, int32_t objectId, char* buffer) {
  const char* dir = nullptr;
  switch (kind) {
    case 3: dir = "/upnp/service/channel"; break;
    case 4: dir = "/upnp/service/pvr"; break;
    case 5: dir = "/upnp/service/epg"; break;
    case 6: return 0;
    case 0:
    case 1:
    case 2: return 1;
    default:
      DlnaLogError("Non Supported Item type given: %d ", kind);
      return 1;
  }
  if (buffer == nullptr) return 1;
  // With no address callback the host part is empty.
  const char* ip = g_pfnDlnaDmsServerIpAddress ? g_pfnDlnaDmsServerIpAddress() : nullptr;
  uint32_t hdl = 0;
  {
    // Only the device handle is read under the lock; the port callback runs after the lock is
    // released.
    DlnaDBLock lock(gMetaDataMutex);
    if (pgstDlnaDmsHdl) hdl = pgstDlnaDmsHdl->ulDeviceHdl;
  }
  int port = g_pfnDlnaDmsServerPort ? g_pfnDlnaDmsServerPort(hdl) : 0;
  // The port is cut to 16 bits, so 70000 becomes 4464.
  int n = std::snprintf(buffer, 1024, "http://%s:%d%s/%d", ip ? ip : "", static_cast<int>(static_cast<uint16_t>(port)),
                        dir, objectId);
  // snprintf reports the full length it needed, so a URL of 1024 bytes or more was cut and is
  // refused.
  return n >= 0 && n < 1024 ? 0 : 1;
}

DlnaRetCode DlnaDBAddRecordsToChannelGroup(uint32_t parentId, DlnaDBInput* input) {
  DlnaDBLock lock(gMetaDataMutex);
  if (!Ready()) return DLNA_RET_FAILURE;
  DlnaLogInfo("invoke DlnaDBAddRecordsToChannelGroup ");
  auto* row = FirstRow<DlnaDBChannelGroupRow>(input);
  std::string title, name;
  if (row == nullptr || row->pstChannelGroupInfo == nullptr || !Title(row->pucTitle, &title) ||
      !DlnaDBCopyText(row->pstChannelGroupInfo->stChannelGroupName, kCopyMax, &name))
    return DLNA_RET_FAILURE;
  uint32_t found = 0;
  // A group is a duplicate when a child of the same parent has the same ChannelGroupId. Its id is
  // written back to the row and DLNA_RET_DB_OBJECT_EXISTS is returned before any savepoint is
  // opened.
  int hit = FindOne(
      "SELECT DLNAObjectTable.ObjectId FROM DLNAObjectTable, DLNAChannelGroupTable WHERE DLNAObjectTable.ParentId=? "
      "AND DLNAObjectTable.ObjectId=DLNAChannelGroupTable.ObjectId AND DLNAChannelGroupTable.ChannelGroupId=?",
      &found, parentId, row->pstChannelGroupInfo->iChannelGroupId);
  if (hit < 0) return DLNA_RET_FAILURE;
  if (hit > 0) {
    row->ulObjectId = found;
    DlnaLogInfo("Object with id %d is Present in the %s Table Returned !!", static_cast<int>(found),
                "DLNAChannelGroupTable");
    return DLNA_RET_DB_OBJECT_EXISTS;
  }
  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  uint32_t id = 0, upd = 0;
  if (DlnaDBAllocObjectId("object.container.channelGroup", "object.container.channelGroup", &id, &upd) !=
      DLNA_RET_SUCCESS)
    return DLNA_RET_FAILURE;
  // The new ids are written to the row before the inserts, so after a later failure the row still
  // holds ids from the dropped rule.
  row->ulObjectId = id;
  row->ulUpdateId = upd;
  // -1 fills the place where the Video_All reference passes the channel's id.
  if (!DlnaDBInsertObjectRow(id, parentId, -1, "DLNAContainerALLTable") ||
      !DlnaDBInsertBaseRow(id, title, "object.container.channelGroup") ||
      !DlnaDBInsertContainerRow(id, upd, "DLNAChannelGroupTable", nullptr))
    return DLNA_RET_FAILURE;
  DlnaDBStmt st("INSERT INTO DLNAChannelGroupTable VALUES(?,?,?,?,?)");
  // The copied group name sits between the group id and two fixed texts.
  st.BindAll(id, row->pstChannelGroupInfo->iChannelGroupId, name, "CHINA_SPORT",
             "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\"");
  if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDBAddRecordsToEpgContainer(uint32_t parentId, DlnaDBInput* input) {
  DlnaDBLock lock(gMetaDataMutex);
  if (!Ready()) return DLNA_RET_FAILURE;
  auto* row = FirstRow<DlnaDBEpgContainerRow>(input);
  std::string title, name, type;
  if (row == nullptr || row->pstEpgContainerInfo == nullptr || !Title(row->pucTitle, &title)) return DLNA_RET_FAILURE;
  const DlnaDBEpgContainerInfo& info = *row->pstEpgContainerInfo;
  // A null channel name or id type leaves the column empty; a given one must pass Title.
  if ((info.pucChannelName && !Title(info.pucChannelName, &name)) ||
      (info.pucChannelIdType && !Title(info.pucChannelIdType, &type)))
    return DLNA_RET_FAILURE;
  uint32_t found = 0;
  // A container is a duplicate when a child of the same parent has the same channel number. The
  // existing id is written back to the row.
  int hit = FindOne(
      "SELECT DLNAObjectTable.ObjectId FROM DLNAObjectTable, DLNAEpgContainerTable WHERE DLNAObjectTable.ParentId=? "
      "AND DLNAObjectTable.ObjectId=DLNAEpgContainerTable.ObjectId AND  ChannelNr=?",
      &found, parentId, info.iChannelNr);
  if (hit < 0) return DLNA_RET_FAILURE;
  if (hit > 0) {
    row->ulObjectId = found;
    DlnaLogInfo("Object with id %d is Present in the %s Table Returned !!", static_cast<int>(found),
                "DLNAEpgContainerTable");
    return DLNA_RET_DB_OBJECT_EXISTS;
  }
  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  uint32_t id = 0, upd = 0;
  if (DlnaDBAllocObjectId("object.container.epgContainer", "object.container.epgContainer", &id, &upd) !=
      DLNA_RET_SUCCESS)
    return DLNA_RET_FAILURE;
  row->ulObjectId = id;
  row->ulUpdateId = upd;
  if (!DlnaDBInsertObjectRow(id, parentId, -1, "DLNAContainerALLTable") ||
      !DlnaDBInsertBaseRow(id, title, "object.container.epgContainer") ||
      !DlnaDBInsertContainerRow(id, upd, "DLNAEpgContainerTable", nullptr))
    return DLNA_RET_FAILURE;
  DlnaDBStmt st("INSERT INTO DLNAEpgContainerTable VALUES(?,?,?,?,?)");
  st.BindAll(id, info.iChannelNr, name, info.iChannelId, type);
  if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDBAddRecordsToEpgItem(uint32_t parentId, DlnaDBInput* input) {
  DlnaDBLock lock(gMetaDataMutex);
  if (!Ready()) return DLNA_RET_FAILURE;
  auto* row = FirstRow<DlnaDBEpgItemRow>(input);
  std::string title, mime;
  if (row == nullptr || row->pstEpgItemInfo == nullptr || !Title(row->pucTitle, &title) ||
      (row->pucMimeType && !Title(row->pucMimeType, &mime)))
    return DLNA_RET_FAILURE;
  const DlnaDBEpgItemInfo& e = *row->pstEpgItemInfo;
  uint32_t found = 0;
  // The duplicate check matches the box id as text under the same parent. Unlike the container
  // rules, it does not write the found id back.
  int hit = FindOne(
      "SELECT DLNAObjectTable.ObjectId FROM DLNAObjectTable, DLNAEpgItemTable WHERE DLNAObjectTable.ParentId=? AND "
      "DLNAObjectTable.ObjectId=DLNAEpgItemTable.ObjectId AND DLNAEpgItemTable.Id=?",
      &found, parentId, std::to_string(e.Id));
  if (hit < 0) return DLNA_RET_FAILURE;
  if (hit > 0) {
    DlnaLogError("Object with id %d is Present in the %s Table Returned !!", static_cast<int>(found),
                 "DLNAEpgItemTable");
    return DLNA_RET_DB_OBJECT_EXISTS;
  }
  // A box id already listed as "Epg" anywhere in the table fails the rule, unlike the
  // parent-scoped duplicate above, which returns DLNA_RET_DB_OBJECT_EXISTS.
  if (BoxIdTaken(e.Id, "Epg")) return DLNA_RET_FAILURE;
  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  uint32_t id = 0, upd = 0;
  if (DlnaDBAllocObjectId("object.item.epgItem", "object.item.epgItem", &id, &upd) != DLNA_RET_SUCCESS)
    return DLNA_RET_FAILURE;
  row->ulObjectId = id;
  if (!DlnaDBInsertObjectRow(id, parentId, -1, "DLNAItemsALLTable") ||
      !DlnaDBInsertBaseRow(id, title, "object.item.epgItem") || !ItemRow(id, upd, "DLNAEpgItemTable"))
    return DLNA_RET_FAILURE;
  char url[1024];
  // The URL embeds the new object id, so it can only be built after allocation.
  if (DlnaCreateItemUrl(5, static_cast<int32_t>(id), url) != 0) {
    DlnaLogError("Get acVideoUri error! ");
    return DLNA_RET_FAILURE;
  }
  DlnaDBStmt st("INSERT INTO DLNAEpgItemTable VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  // The channel number is bound into two columns, and the box id is stored as decimal text.
  st.BindAll(id, std::to_string(e.Id), e.iChannelNr, T(e.stChannelName), e.iChannelNr, IdTypeText(e.iChannelIdType),
             T(e.stProgramTitle), T(e.stProgramId), e.iResContentSource, e.iResProgramRating, e.iResPlayState, url,
             mime, e.iRecordable, T(e.stScheduledStartTime), T(e.stScheduledEndTime), T(e.stDescription),
             T(e.stThumbnailsUri), T(e.stEpgProviderName), T(e.stResIPTVContentId), T(e.stResIPTVUserId),
             T(e.stGenre), T(e.stArtist), T(e.stActor), T(e.stDirector), T(e.stPublisher), T(e.stLanguage),
             T(e.stPrice), T(e.stPriceCurrency));
  // The class row comes first, then the parent's child count, then the box-id row. Any failure
  // ends the rule before Commit.
  if (!DlnaDBRunLogged(st) || !ChildAdded(parentId) || !BoxIdRow(id, e.Id, "Epg")) return DLNA_RET_FAILURE;
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

DlnaRetCode DlnaDBAddRecordsToChannelItem(uint32_t parentId, DlnaDBInput* input) {
  DlnaDBLock lock(gMetaDataMutex);
  if (!Ready()) return DLNA_RET_FAILURE;
  DlnaLogInfo("invoke DlnaDBAddRecordsToChannelItem ");
  auto* row = FirstRow<DlnaDBChannelInfo>(input);
  std::string title, mime;
  if (row == nullptr || row->pstVideoChannelMediaInfo == nullptr || !Title(row->pucTitle, &title) ||
      (row->pucMimeType && !Title(row->pucMimeType, &mime)))
    return DLNA_RET_FAILURE;
  const DlnaDBVideoChannelMediaInfo& c = *row->pstVideoChannelMediaInfo;
  DlnaLogInfo("invoke DlnaDBAddRecordsToChannelItem pstChannelInfo->pstVideoChannelMediaInfo->Id=%d", c.Id);
  // Copied texts must stay below 256 bytes; a longer one refuses the channel.
  std::string name, icon, iptvContent, iptvUser, price, currency;
  if (!DlnaDBCopyText(c.stChannelName, kCopyMax, &name) || !DlnaDBCopyText(c.stChannelIcon, kCopyMax, &icon) ||
      !DlnaDBCopyText(c.stResIPTVContentId, kCopyMax, &iptvContent) ||
      !DlnaDBCopyText(c.stResIPTVUserId, kCopyMax, &iptvUser) || !DlnaDBCopyText(c.stPrice, kCopyMax, &price) ||
      !DlnaDBCopyText(c.stPriceCurrency, kCopyMax, &currency))
    return DLNA_RET_FAILURE;
  uint32_t found = 0;
  // A channel is a duplicate when the same parent already holds one with both the same channel
  // number and the same box id.
  int hit = FindOne(
      "SELECT DLNAObjectTable.ObjectId FROM DLNAObjectTable, DLNAVideoBroadcastItemTable WHERE "
      "DLNAObjectTable.ParentId=? AND DLNAObjectTable.ObjectId=DLNAVideoBroadcastItemTable.ObjectId AND "
      "DLNAVideoBroadcastItemTable.ChannelNr=? AND DLNAVideoBroadcastItemTable.Id=?",
      &found, parentId, c.iChannelNr, std::to_string(c.Id));
  if (hit < 0) return DLNA_RET_FAILURE;
  if (hit > 0) {
    DlnaLogError("Object with id %d is Present in the %s Table Returned !!", static_cast<int>(found),
                 "DLNAVideoBroadcastItemTable");
    return DLNA_RET_DB_OBJECT_EXISTS;
  }
  if (BoxIdTaken(c.Id, "Channel")) return DLNA_RET_FAILURE;
  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  uint32_t id = 0, upd = 0;
  const char* cls = "object.item.videoItem.videoBroadcast";
  if (DlnaDBAllocObjectId(cls, cls, &id, &upd) != DLNA_RET_SUCCESS) return DLNA_RET_FAILURE;
  row->ulObjectId = id;
  if (!DlnaDBInsertObjectRow(id, parentId, -1, "DLNAItemsALLTable") || !DlnaDBInsertBaseRow(id, title, cls) ||
      !ItemRow(id, upd, "DLNAVideoItemTable"))
    return DLNA_RET_FAILURE;
  {
    // The generic video row is left empty except for the name of the table that holds the
    // channel's own data.
    DlnaDBStmt st("INSERT INTO DLNAVideoItemTable VALUES(?,'','','','','','',?)");
    st.BindAll(id, "DLNAVideoBroadcastItemTable");
    if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  }
  char url[1024];
  if (DlnaCreateItemUrl(3, static_cast<int32_t>(id), url) != 0) {
    DlnaLogError("Get acVideoUri error! ");
    return DLNA_RET_FAILURE;
  }
  {
    DlnaDBStmt st("INSERT INTO DLNAVideoBroadcastItemTable VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // As for EPG items, the channel number fills two columns and the box id is stored as text.
    st.BindAll(id, std::to_string(c.Id), c.iChannelNr, name, icon, c.iChannelNr, IdTypeText(c.iChannelIdType), url,
               mime, c.iChannelGroupId, c.iResContentSource, c.iResProgramRating, c.iRecordable, iptvContent,
               iptvUser, price, currency);
    if (!DlnaDBRunLogged(st)) return DLNA_RET_FAILURE;
  }
  if (!ChildAdded(parentId)) return DLNA_RET_FAILURE;
  // The reference under Video_All takes its title and class from the channel.
  uint32_t ref = 0, refUpd = 0;
  // The reference gets null class texts and the channel's id in the third place. It also gets its
  // own item row, and Video_All's child count is raised.
  if (DlnaDBAllocObjectId(nullptr, nullptr, &ref, &refUpd) != DLNA_RET_SUCCESS ||
      !DlnaDBInsertObjectRow(ref, DLNA_VIDEO_ALL_CONTAINER_ID, id, "DLNAItemsALLTable") ||
      !ItemRow(ref, refUpd, "DLNAVideoItemTable") || !ChildAdded(DLNA_VIDEO_ALL_CONTAINER_ID))
    return DLNA_RET_FAILURE;
  // The box-id row is written last, just before the commit.
  if (!BoxIdRow(id, c.Id, "Channel")) return DLNA_RET_FAILURE;
  scope.Commit();
  return DLNA_RET_SUCCESS;
}

namespace {
// Rules 214 and 215: the duplicate check, ids, object rows and counter; the
// class rows are written by classRows.
template <typename Info, typename Fn>
DlnaRetCode AddFileItem(uint32_t parentId, DlnaDBInput* input, const char* cls, const char* table, const char* kind,
                        Fn classRows) {
  DlnaDBLock lock(gMetaDataMutex);
  if (!Ready()) return DLNA_RET_FAILURE;
  // Rules 214 and 215 share the DlnaDBDownloadRow layout, so pstInfo is read as the Info type
  // chosen by the caller.
  auto* row = FirstRow<DlnaDBDownloadRow>(input);
  std::string title;
  if (row == nullptr || row->pstInfo == nullptr || !Title(row->pucTitle, &title)) return DLNA_RET_FAILURE;
  const Info& info = *static_cast<const Info*>(row->pstInfo);
  // During a shared-file update a duplicate is a child of the parent with the same title, which
  // returns DLNA_RET_DB_OBJECT_EXISTS. Otherwise a box id already listed for this kind fails the
  // rule.
  if (gbSharedDirInvk.load() != 0) {
    uint32_t found = 0;
    int hit = DlnaDBFindChildByTitle(parentId, title, &found);
    if (hit < 0) return DLNA_RET_FAILURE;
    if (hit > 0) {
      DlnaLogError("Object with id %d is Present in the %s Table Returned !!", static_cast<int>(found),
                   "DLNAObjectTable");
      return DLNA_RET_DB_OBJECT_EXISTS;
    }
  } else if (BoxIdTaken(info.Id, kind)) {
    return DLNA_RET_FAILURE;
  }
  DlnaDBRuleScope scope;
  if (!scope.Ok()) return DLNA_RET_FAILURE;
  uint32_t id = 0, upd = 0;
  if (DlnaDBAllocObjectId(cls, cls, &id, &upd) != DLNA_RET_SUCCESS) return DLNA_RET_FAILURE;
  row->ulObjectId = id;
  // The rows go in this order: object, base, item, class rows from classRows, the parent's child
  // count and the box-id row. The first failure stops the chain.
  if (!DlnaDBInsertObjectRow(id, parentId, -1, "DLNAItemsALLTable") || !DlnaDBInsertBaseRow(id, title, cls) ||
      !ItemRow(id, upd, table) || !classRows(id, info) || !ChildAdded(parentId) || !BoxIdRow(id, info.Id, kind))
    return DLNA_RET_FAILURE;
  scope.Commit();
  return DLNA_RET_SUCCESS;
}
}  // namespace

DlnaRetCode DlnaDBAddRecordsToDownloadItem(uint32_t parentId, DlnaDBInput* input) {
  // The download rule stores no URL, and d.Id is bound as a number here, while its box-id row
  // keeps it as text.
  return AddFileItem<DlnaDBDownloadInfo>(
      parentId, input, "object.item.download", "DLNADownloadItemTable", "Download",
      [](uint32_t id, const DlnaDBDownloadInfo& d) {
        DlnaDBStmt st("INSERT INTO DLNADownloadItemTable VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        st.BindAll(id, d.Id, T(d.stAppMetadata), T(d.stProgramTitle), T(d.stXDMRType), T(d.stFilePath), d.llSize,
                   d.iBitrate, T(d.stDuration), T(d.stMimeType), T(d.stXContentId), T(d.stXDatetime), T(d.stXUserId),
                   T(d.stXProgramRating));
        return DlnaDBRunLogged(st);
      });
}

DlnaRetCode DlnaDBAddRecordsToPVRItem(uint32_t parentId, DlnaDBInput* input) {
  // One recording row, then one DLNAMediaExtendInfoTable row per description. A failure in either
  // returns false and fails the rule.
  return AddFileItem<DlnaDBPVRInfo>(
      parentId, input, "object.item.pvr", "DLNAPVRItemTable", "Pvr", [](uint32_t id, const DlnaDBPVRInfo& p) {
        {
          DlnaDBStmt st("INSERT INTO DLNAPVRItemTable VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
          st.BindAll(id, p.Id, T(p.stFilePath), p.llSize, T(p.stDuration), T(p.stMimeType), p.iBitrate,
                     T(p.stScheduleId), T(p.stRecordType), T(p.stChannelKey), T(p.stParentScheduleId),
                     T(p.stCreateTime), T(p.stStartTime), T(p.stEndTime), p.iContentSource, T(p.stContentId),
                     T(p.stUserId), T(p.stProgramRating), p.iContentType, T(p.stExtendInfo), p.iState);
          if (!DlnaDBRunLogged(st)) return false;
        }
        // Stops after ulDescriptionCount rows or at once when the list is null, so a zero count
        // writes no rows.
        for (uint32_t i = 0; i < p.ulDescriptionCount && p.pstDescriptionList != nullptr; ++i) {
          const DlnaPvrDescription& d = p.pstDescriptionList[i];
          DlnaDBStmt st(
              "INSERT INTO DLNAMediaExtendInfoTable VALUES((select ifnull(max(Id), 0) FROM DLNAMediaExtendInfoTable)+1, "
              "?, 0, ?, ?, ?, '', '')");
          // Each description row gets the recording's id, then the constant 0, then language code,
          // title and description, and ends with two empty texts.
          st.BindAll(id, T(d.stProgramLanguageCode), T(d.stProgramTitle), T(d.stProgramDes));
          if (!DlnaDBRunLogged(st)) return false;
        }
        return true;
      });
}
