// Set-top-box records: the inserts of rules 210-215 read back through the
// metadata read, their duplicate and box-id rules, and the limits of the texts.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../dlna_db/db_fixture.h"
#include "dlna/db/dlnadbwrapper/dlna_db_metadata.h"
#include "dlna/db/dlnadbwrapper/dlna_db_stb.h"

namespace {
// Each test inserts rows through the add rules and reads them back through DlnaDBGetMetadata, with
// the database set up by DbTest.
class StbTest : public DbTest {
 public:
  // The flag is cleared after the base SetUp, so every test starts with the box-id check on;
  // EpgItemsDuplicatesAndBoxIds sets it only around one add and clears it again.
  void SetUp() override {
    DbTest::SetUp();
    gbSharedDirInvk = 0;  // box-id rows are written and checked
  }

  // Wraps one row in a DlnaDBInput with a count of 1. The rule writes the new or found object id
  // back into the row, and its return is the code the tests check: 0 added, 2001 already there, 1
  // refused.
  int Add(int32_t rule, uint32_t parent, void* row) {
    void* rows[1] = {row};
    DlnaDBInput input{1, rows};
    return DlnaDBAddRecords(rule, parent, &input);
  }

  // Returns the object id written into the row. A duplicate group id still yields the existing
  // group's id, and rc, when given, receives the add's code.
  uint32_t Group(int32_t groupId, const char* name, uint32_t parent = DLNA_CHANNEL_GROUP_CONTAINER_ID,
                 int* rc = nullptr) {
    DlnaDBChannelGroupInfo info{groupId, S(name)};
    DlnaDBChannelGroupRow row{0, 0, title_, &info};
    int r = Add(DLNA_DB_RULE_CHANNEL_GROUP, parent, &row);
    if (rc) *rc = r;
    return row.ulObjectId;
  }

  // Runs the metadata read and hands the record to check.
  template <typename R, typename F>
  void Read(uint32_t id, DlnaDBRecordType type, F check) {
    // The result is allocated by the read. The record is released with DlnaDBFreeResult and the
    // result block itself with std::free.
    DlnaDBResult* result = nullptr;
    ASSERT_EQ(DlnaDBGetMetadata(static_cast<int32_t>(id), &result), 0) << id;
    ASSERT_EQ(result->RecordType, type);
    // ResultInstances is an array of pointers, and its first entry is cast to R. The ASSERT above
    // returns early, so check never sees a record of the wrong type.
    check(*static_cast<R*>(static_cast<void**>(result->ResultInstances)[0]));
    DlnaDBFreeResult(result);
    std::free(result);
  }

  // Uses ulLen rather than a terminator. A null buffer reads as "<absent>", so a NULL column can
  // be told apart from an empty string.
  static std::string Str(const DlnaStringS& s) {
    return s.pucBuf ? std::string(reinterpret_cast<const char*>(s.pucBuf), s.ulLen) : "<absent>";
  }

  // A writable buffer, because the row takes a char pointer; every group added by Group gets this
  // title.
  char title_[16] = "Group";
};

TEST_F(StbTest, ChannelGroupsAndEpgContainersAnswer2001WithTheFoundId) {
  int rc = -1;
  uint32_t first = Group(3, "News", DLNA_CHANNEL_GROUP_CONTAINER_ID, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Group(3, "Other name", DLNA_CHANNEL_GROUP_CONTAINER_ID, &rc), first);
  EXPECT_EQ(rc, 2001);
  // The stored name is still "News": the duplicate add returned the found id without overwriting
  // the first group.
  Read<DlnaChannelGroupContainerMetaData>(first, DLNA_RECORD_CHANNEL_GROUP_CONTAINER, [](const auto& r) {
    EXPECT_EQ(r.iChannelGroupId, 3);
    EXPECT_EQ(Str(r.stChannelGroupName), "News");
    EXPECT_EQ(Str(r.stChannelGroupNameId), "CHINA_SPORT");
  });

  char name[] = "Five", type[] = "ANALOG", t[] = "Five";
  DlnaDBEpgContainerInfo info{7, name, 7, type};
  DlnaDBEpgContainerRow row{t, 0, 0, 0, 0, &info};
  ASSERT_EQ(Add(DLNA_DB_RULE_EPG_CONTAINER, DLNA_EPG_ROOT_CONTAINER_ID, &row), 0);
  uint32_t epg = row.ulObjectId;
  // Cleared before the second add, so the id checked afterwards comes from the duplicate lookup
  // and not from the first add.
  row.ulObjectId = 0;
  EXPECT_EQ(Add(DLNA_DB_RULE_EPG_CONTAINER, DLNA_EPG_ROOT_CONTAINER_ID, &row), 2001);
  EXPECT_EQ(row.ulObjectId, epg);
  Read<DlnaEpgContainerMetaData>(epg, DLNA_RECORD_EPG_CONTAINER, [](const auto& r) {
    EXPECT_EQ(Str(r.stChannelId), "7");
    EXPECT_EQ(Str(r.stChannelIdType), "ANALOG");
  });
}

TEST_F(StbTest, AChannelIsTwoObjectsAndReadsBack) {
  uint32_t group = Group(1, "Sports");
  // The counters are taken after the group is added, so the +2 checks below measure only the
  // channel insert.
  uint32_t ids = pgstDlnaDmsHdl->ulObjIdCounter, updates = pgstDlnaDmsHdl->ulSystemUpdateId;
  char title[] = "Five", mime[] = "http-get:*:video/mpeg:*";
  DlnaDBVideoChannelMediaInfo c{};
  c.Id = 501;
  c.iChannelNr = 5;
  c.stChannelName = S("Five & more");
  c.iChannelGroupId = 1;
  c.iChannelIdType = 2;  // neither digital nor analog: an empty type
  c.iRecordable = 1;
  DlnaDBChannelInfo row{0, title, mime, &c};
  ASSERT_EQ(Add(DLNA_DB_RULE_CHANNEL_ITEM, group, &row), 0);
  EXPECT_EQ(pgstDlnaDmsHdl->ulObjIdCounter, ids + 2);
  EXPECT_EQ(pgstDlnaDmsHdl->ulSystemUpdateId, updates + 2);
  // The channel's second object is a reference: exactly one row under ParentId 30 points at the
  // channel's object id.
  EXPECT_EQ(Q1("SELECT COUNT(*) FROM DLNAObjectTable WHERE ParentId = 30 AND ReferenceID = " +
               std::to_string(row.ulObjectId)),
            "1");
  // The group counts one child, so the referencing object does not add to it.
  EXPECT_EQ(Q1("SELECT ChildCount FROM DLNAContainerALLTable WHERE ObjectId = " + std::to_string(group)), "1");
  Read<DlnaChannelItemMetaData>(row.ulObjectId, DLNA_RECORD_CHANNEL_ITEM, [&](const auto& r) {
    EXPECT_EQ(r.iProductId, 501);
    EXPECT_EQ(Str(r.stChannelId), "5");  // the channel number
    EXPECT_EQ(Str(r.stChannelIdType), "");
    EXPECT_EQ(Str(r.stChannelName), "Five & more");
    EXPECT_EQ(Str(r.stMimeType), mime);
    // The URI is built from the object id, not from the box id 501.
    EXPECT_NE(Str(r.stVideoUri).find("/upnp/service/channel/" + std::to_string(row.ulObjectId)), std::string::npos);
  });
  // The same channel again is found (2001); another channel with the same box id is refused.
  EXPECT_EQ(Add(DLNA_DB_RULE_CHANNEL_ITEM, group, &row), 2001);
  // Only the channel number changes while the box id stays 501, so this is a different channel and
  // the box-id rule refuses it.
  c.iChannelNr = 6;
  EXPECT_EQ(Add(DLNA_DB_RULE_CHANNEL_ITEM, group, &row), 1);
  // A copied text of 256 bytes or more is refused, not cut.
  std::string longName(300, 'n');
  // A fresh box id 502 means that only the 300-byte name can cause this refusal.
  c.Id = 502;
  c.stChannelName = S(longName);
  EXPECT_EQ(Add(DLNA_DB_RULE_CHANNEL_ITEM, group, &row), 1);
  // Neither refusal left a row: the table still holds the first channel alone.
  EXPECT_EQ(Q1("SELECT COUNT(*) FROM DLNAVideoBroadcastItemTable"), "1");
}

TEST_F(StbTest, EpgItemsDuplicatesAndBoxIds) {
  char title[] = "Match", mime[] = "http-get:*:video/mpeg:*";
  DlnaDBEpgItemInfo e{};
  e.Id = 9001;
  e.iChannelNr = 5;
  e.stProgramTitle = S("Match");
  e.stGenre = S("");  // empty and absent texts both store ''
  DlnaDBEpgItemRow row{title, 0, 0, 0, mime, nullptr, &e};
  ASSERT_EQ(Add(DLNA_DB_RULE_EPG_ITEM, DLNA_EPG_ROOT_CONTAINER_ID, &row), 0);
  uint32_t id = row.ulObjectId;
  // Genre set to "" and Actor never set both come back as '', so the concatenation reads "||5";
  // ChannelId holds iChannelNr 5 as text.
  EXPECT_EQ(Q1("SELECT Genre || '|' || Actor || '|' || ChannelId FROM DLNAEpgItemTable"), "||5");
  row.ulObjectId = 0;
  EXPECT_EQ(Add(DLNA_DB_RULE_EPG_ITEM, DLNA_EPG_ROOT_CONTAINER_ID, &row), 2001);
  // Unlike the EPG container, a duplicate EPG item answers 2001 but leaves the row's id at 0.
  EXPECT_EQ(row.ulObjectId, 0u);
  // The box id is taken elsewhere: 1, unless a shared-file update runs.
  EXPECT_EQ(Add(DLNA_DB_RULE_EPG_ITEM, DLNA_DOWNLOAD_CONTAINER_ID, &row), 1);
  // With the flag set, the same box id under the download container is accepted. It is cleared
  // again so later adds keep the check.
  gbSharedDirInvk = 1;
  EXPECT_EQ(Add(DLNA_DB_RULE_EPG_ITEM, DLNA_DOWNLOAD_CONTAINER_ID, &row), 0);
  gbSharedDirInvk = 0;
  Read<DlnaEpgItemMetaData>(id, DLNA_RECORD_EPG_ITEM, [](const auto& r) {
    EXPECT_EQ(r.iProductId, 9001);
    EXPECT_EQ(Str(r.stProgramTitle), "Match");
    EXPECT_EQ(Str(r.stGenre), "");
  });
  // Texts longer than 255 bytes read back cut to 255.
  ASSERT_EQ(Shell(file_, "UPDATE DLNAEpgItemTable SET Description = printf('%.300c', 'd') WHERE ObjectId = " +
                             std::to_string(id)),
            "");
  Read<DlnaEpgItemMetaData>(id, DLNA_RECORD_EPG_ITEM,
                            [](const auto& r) { EXPECT_EQ(Str(r.stDescription), std::string(255, 'd')); });
}

TEST_F(StbTest, DownloadsAndRecordings) {
  char title[] = "Clip";
  DlnaDBDownloadInfo d{};
  d.Id = 7001;
  d.stFilePath = S("/box/clip.ts");
  d.llSize = 1234;
  // The same row type carries the recording below, with its last pointer at the PVR info.
  DlnaDBDownloadRow row{title, 0, 0, 0, nullptr, nullptr, &d};
  ASSERT_EQ(Add(DLNA_DB_RULE_DOWNLOAD_ITEM, DLNA_DOWNLOAD_CONTAINER_ID, &row), 0);
  Read<DlnaDownloadItemMetaData>(row.ulObjectId, DLNA_RECORD_DOWNLOAD_ITEM, [](const auto& r) {
    EXPECT_EQ(r.iProductId, 7001);
    EXPECT_EQ(r.llSize, 1234);
    EXPECT_EQ(Str(r.stFilePath), "/box/clip.ts");
    // XUserId is never set and reads back as "", unlike the recording's NULL UserId, which reads
    // as "<absent>".
    EXPECT_EQ(Str(r.stXUserId), "");
  });

  char pvrTitle[] = "Recording";
  DlnaPvrDescription list[3] = {{S("en"), S("One"), S("a")}, {S("fr"), S("Deux"), S("b")}, {S("zh"), S("三"), S("c")}};
  DlnaDBPVRInfo p{};
  p.Id = 8001;
  p.llSize = 5000000000LL;  // beyond 32 bits
  p.pstDescriptionList = list;
  p.ulDescriptionCount = 3;
  p.iState = 4;
  DlnaDBDownloadRow pvrRow{pvrTitle, 0, 0, 0, nullptr, nullptr, &p};
  ASSERT_EQ(Add(DLNA_DB_RULE_PVR_ITEM, DLNA_PVR_CONTAINER_ID, &pvrRow), 0);
  // Each description becomes one extend row with ExtendType 0 and its title in ExtendValue2, in
  // list order, including the non-ASCII title.
  EXPECT_EQ(Q("SELECT ExtendType, ExtendValue2 FROM DLNAMediaExtendInfoTable ORDER BY Id"),
            (Rows{{"0", "One"}, {"0", "Deux"}, {"0", "三"}}));
  // A NULL column stays absent in a recording's record.
  ASSERT_EQ(Shell(file_, "UPDATE DLNAPVRItemTable SET UserId = NULL"), "");
  Read<DlnaPVRItemMetaData>(pvrRow.ulObjectId, DLNA_RECORD_PVR_ITEM, [](const auto& r) {
    EXPECT_EQ(r.llSize, 5000000000LL);
    EXPECT_EQ(r.iState, 4);
    EXPECT_EQ(Str(r.stUserId), "<absent>");
    ASSERT_EQ(r.ulDescriptionCount, 3u);
    EXPECT_EQ(Str(r.pstDescriptionList[2].stProgramTitle), "三");
  });
  EXPECT_EQ(Q1("SELECT ChildCount FROM DLNAContainerALLTable WHERE ObjectId = 9"), "1");
  // Each of the two items adds one relation row, typed "Download" and "Pvr".
  EXPECT_EQ(Q("SELECT MediaType FROM DLNARerezoDuzIDRelationTable ORDER BY MediaType"), (Rows{{"Download"}, {"Pvr"}}));
}

// Kind 6 returns 0 without writing buf, while 0, 2 and 7 return 1; kind 4 with id 55 writes a URL
// ending in /upnp/service/pvr/55. DlnaString_To_Char falls back to the default for a null string
// and for a null buffer even when the length is 3.
TEST_F(StbTest, ItemUrlKinds) {
  char buf[1024] = "untouched";
  EXPECT_EQ(DlnaCreateItemUrl(6, 5, buf), 0);
  EXPECT_STREQ(buf, "untouched");
  for (int kind : {0, 2, 7}) EXPECT_EQ(DlnaCreateItemUrl(kind, 5, buf), 1);
  EXPECT_EQ(DlnaCreateItemUrl(4, 55, buf), 0);
  EXPECT_NE(std::strstr(buf, "/upnp/service/pvr/55"), nullptr);
  DlnaStringS empty{nullptr, 3};
  EXPECT_STREQ(DlnaString_To_Char(&empty, "def"), "def");
  EXPECT_STREQ(DlnaString_To_Char(nullptr, "def"), "def");
}
}  // namespace
