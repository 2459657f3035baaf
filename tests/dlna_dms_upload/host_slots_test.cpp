// The actions that hand their requests to the host (tuner query, the album
// actions, ScheduledRecording) as the dispatcher runs them, with recording
// host slots; and the CreateObject checks on parsed Elements.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../dlna_db/db_fixture.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_mime_default.h"
#include "dlna/dms/dlnadmscds/dlna_dms_cds_upload.h"
#include "dlna/dms/dlnadmssrs/dlna_dms_srs.h"
#include "upnp/api/upnpapi.h"

namespace {
// Runs the action in its constructor: it wraps the arguments in an action element, parses them,
// and dispatches through DlnaDmsHandleActionRequest; tests then read req.ErrCode, req.ErrStr and
// Out.
struct Call {
  SoapActionRequest req{};
  Call(const char* service, const char* action, const std::string& args) {
    std::strcpy(req.ServiceID, service);
    std::strcpy(req.ActionName, action);
    std::string text = std::string("<u:") + action + " xmlns:u=\"urn:x\">" + args + "</u:" + action + ">";
    // A malformed argument string shows up as a test failure, but the dispatch still runs.
    EXPECT_EQ(ixmlParseBufferEx(text.c_str(), &req.ActionRequest), IXML_SUCCESS);
    DlnaDmsHandleActionRequest(&req);
  }
  ~Call() {
    ixmlDocument_free(req.ActionRequest);
    if (req.ActionResult) ixmlDocument_free(req.ActionResult);
  }
  std::string Out(const char* name) {
    if (req.ActionResult == nullptr) return "<none>";
    IXML_NodeList* l = ixmlDocument_getElementsByTagName(req.ActionResult, name);
    std::string v = "<none>";
    if (l) {
      IXML_Node* text = ixmlNode_getFirstChild(ixmlNodeList_item(l, 0));
      v = text ? ixmlNode_getNodeValue(text) : "";
      ixmlNodeList_free(l);
    }
    return v;
  }
};

constexpr char kCds[] = "urn:upnp-org:serviceId:ContentDirectory";
constexpr char kSrs[] = "urn:upnp-org:serviceId:ScheduledRecording";

// What the recording slots saw.
struct Seen {
  // Counted so that a test can prove the host was never asked, by comparing the count before and
  // after.
  int calls = 0;
  int type = -1;
  std::vector<std::string> texts;
  std::vector<int> numbers;
  // What every recording slot returns; setting it to 1 makes the host refuse.
  int result = 0;
};
Seen seen;

char* Dup(const char* s) { return strdup(s); }
// The length leaves out the terminator; the copy comes from strdup and is not freed here.
DlnaStringS Str(const char* s) { return {reinterpret_cast<unsigned char*>(Dup(s)), static_cast<unsigned>(std::strlen(s))}; }

// Receives the numbers the dispatcher mapped from the type texts; the test expects EPG as 2,
// RECORE as 1 and IPTV as 1. It always reports the tuner as available, with error 0.
int TunerSlot(int instance, DlnaDmsTunerQueryInfo* info, int32_t* available, int32_t* error) {
  ++seen.calls;
  seen.numbers = {instance, info->iMediaId, info->iMediaUriType, info->iStreamType, info->iSignalType};
  *available = 1;
  *error = 0;
  return seen.result;
}

// Records the channel, signal type and title of a manual schedule. Its item id "s<1>" holds
// characters that must come out escaped in the written answer.
int CreateSlot(int type, void* request, DlnaDmsScheduleResponseInfo* r, int) {
  ++seen.calls;
  seen.type = type;
  if (type == DLNA_SCHEDULE_MANUAL) {
    auto* m = static_cast<DlnaDmsManualScheduleInfo*>(request);
    seen.numbers = {m->iChannelId, m->iSignalType};
    seen.texts = {reinterpret_cast<char*>(m->stTitle.pucBuf)};
  }
  r->stItemId = Str("s<1>");
  r->stPriority = Str("high");
  r->iScheduleState = 1;
  // Appears in the answer as currentRecordTaskCount.
  r->iCurrentRecordTaskCount = 3;
  return seen.result;
}

// Type 0 passes the schedule id as a string; any other type passes the state and type arrays,
// copied out in order.
int DeleteSlot(int type, void* what, int) {
  ++seen.calls;
  seen.type = type;
  seen.texts.clear();
  seen.numbers.clear();
  if (type == 0) {
    seen.texts.push_back(static_cast<const char*>(what));
  } else {
    auto* d = static_cast<DlnaDmsDeleteScheduleInfo*>(what);
    for (uint32_t i = 0; i < d->ulStateCount; ++i) seen.numbers.push_back(d->piRecordStates[i]);
    for (uint32_t i = 0; i < d->ulTypeCount; ++i) seen.texts.push_back(d->ppcRecordTypes[i]);
  }
  return seen.result;
}

// Returns 2 items but reports 7 in total, so NumberReturned and TotalMatches can be told apart.
// The "&" in the title checks escaping; item 2 (type 0, signal 0, state 2) is expected to come out
// as DIGITAL and ERROR.
int BrowseSlot(const char*, uint32_t, uint32_t, const char*, DlnaDmsScheduleRecordItemInfo** items, uint32_t* count,
               uint32_t* total, int) {
  ++seen.calls;
  auto* a = static_cast<DlnaDmsScheduleRecordItemInfo*>(std::calloc(2, sizeof(DlnaDmsScheduleRecordItemInfo)));
  a[0].stItemId = Str("1");
  a[0].stTitle = Str("Film & talk");
  a[0].iType = 1;
  a[0].iScheduledCDSObjectID = 42;
  a[1].stItemId = Str("2");
  a[1].stTitle = Str("Manual");
  a[1].iType = 0;
  a[1].iSignalType = 0;
  a[1].iChannelId = 9;
  a[1].iScheduleState = 2;
  *items = a;
  *count = 2;
  *total = 7;
  return seen.result;
}

// Records the album, then the mapped ids, with the in/out flag pushed last.
int UpdateItemSlot(char* album, uint32_t* ids, int count, int32_t inOut, int) {
  ++seen.calls;
  seen.texts = {album};
  seen.numbers.assign(ids, ids + count);
  seen.numbers.push_back(inOut);
  return seen.result;
}

class HostSlotsTest : public DbTest {
 public:
  // Each test starts with the server state set to 1, the Seen record emptied, and the default MIME
  // list loaded.
  void SetUp() override {
    DbTest::SetUp();
    pgstDlnaDmsHdl->ulDmsState = 1;
    gbSharedDirInvk = 0;
    seen = Seen{};
    ASSERT_EQ(DlnaApiSetDmsMimeTypeList(gstDlnaDmsMimeTypeListDefault, DLNA_DMS_DEFAULT_MIME_ROWS), 0);
  }
  void TearDown() override {
    // Clears every slot so that a slot registered in one test cannot answer in the next.
    for (void*& slot : g_stDlnaDmsIndHdl) slot = nullptr;
    DlnaDmsFreeMimeTypeList();
    DbTest::TearDown();
  }
};

TEST_F(HostSlotsTest, TunerQueryMapsTheTypeTextsForTheHost) {
  const std::string ok =
      "<InstanceID>0</InstanceID><MediaID>12</MediaID><MediaUriType>DLNA_TV_MEDIA_URI_TYPE_EPG</MediaUriType>"
      "<StreamType>DLNA_QUERY_TYPE_RECORE</StreamType><SignalType>DLNA_TV_SIGNAL_TYPE_IPTV</SignalType>";
  g_stDlnaDmsIndHdl[DLNA_DMS_QUERY_TUNER_USABILITY] = reinterpret_cast<void*>(TunerSlot);
  {
    Call call(kCds, "QueryChannelUsability", ok);
    ASSERT_EQ(call.req.ErrCode, 0) << call.req.ErrStr;
    // Instance 0, media id 12, then the three mapped types.
    EXPECT_EQ(seen.numbers, (std::vector<int>{0, 12, 2, 1, 1}));
    EXPECT_EQ(call.Out("TunerStatus"), "1");
    EXPECT_EQ(call.Out("ErrorCode"), "0");
  }
  // A slot result of 1 turns the answer into error 500.
  seen.result = 1;
  Call failing(kCds, "QueryChannelUsability", ok);
  EXPECT_EQ(failing.req.ErrCode, 500);
}

TEST_F(HostSlotsTest, AlbumActionsNeedTheirSlots) {
  // No update slot is registered, and X_AddContainer answers 801.
  Call none(kCds, "X_AddContainer", "<AlbumName>a</AlbumName>");
  EXPECT_EQ(none.req.ErrCode, 801);
  // With only AlbumName given, the answer is 402 rather than 801.
  Call missing(kCds, "X_UpdateContainer", "<AlbumName>a</AlbumName>");
  EXPECT_EQ(missing.req.ErrCode, 402);
  // Ids 11, 12 and 13, each followed by a comma: the last one read is not handed over.
  ASSERT_EQ(Shell(file_, "INSERT INTO DLNARerezoDuzIDRelationTable VALUES(11,'511','Pvr');"
                        "INSERT INTO DLNARerezoDuzIDRelationTable VALUES(12,'512','Pvr');"),
            "");
  g_stDlnaDmsIndHdl[DLNA_DMS_UPDATE_ITEM] = reinterpret_cast<void*>(UpdateItemSlot);
  Call update(kCds, "X_UpdateItem",
              "<AlbumName>Trip</AlbumName><ObjectIdsList>11,12,13,</ObjectIdsList><ItemInOut>1</ItemInOut>");
  EXPECT_EQ(update.req.ErrCode, 0) << update.req.ErrStr;
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"Trip"}));
  EXPECT_EQ(seen.numbers, (std::vector<int>{511, 512, 1}));
  // None of these ids is in the relation table, so the answer is 500.
  Call unmapped(kCds, "X_UpdateItem",
                "<AlbumName>Trip</AlbumName><ObjectIdsList>77,78</ObjectIdsList><ItemInOut>1</ItemInOut>");
  EXPECT_EQ(unmapped.req.ErrCode, 500);
}

TEST_F(HostSlotsTest, CreateRecordScheduleHandsOverTheRequestAndWritesTheAnswer) {
  // "&amp;amp;" is decoded twice, once by the SOAP parse and once by the parse of Elements, so the
  // host sees "News & more".
  const std::string manual =
      "<Elements>&lt;srs&gt;&lt;item&gt;&lt;title&gt;News &amp;amp; more&lt;/title&gt;"
      "&lt;class&gt;OBJECT.RECORDSCHEDULE.DIRECT.MANUAL&lt;/class&gt;"
      "&lt;scheduledChannelID type=\"ANALOG\"&gt;7&lt;/scheduledChannelID&gt;"
      "&lt;scheduledStartDateTime&gt;2026-12-14T20:00:00&lt;/scheduledStartDateTime&gt;"
      "&lt;scheduledDuration&gt;P00:30:00&lt;/scheduledDuration&gt;&lt;/item&gt;&lt;/srs&gt;</Elements>";
  g_stDlnaDmsIndHdl[DLNA_DMS_CREATE_RECORD_SCHEDULE] = reinterpret_cast<void*>(CreateSlot);
  {
    Call call(kSrs, "CreateRecordSchedule", manual);
    ASSERT_EQ(call.req.ErrCode, 0) << call.req.ErrStr;
    // The schedule arrives as manual, type 0, with channel 7; ANALOG maps to signal type 1.
    EXPECT_EQ(seen.type, 0);
    EXPECT_EQ(seen.numbers, (std::vector<int>{7, 1}));
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"News & more"}));
    std::string srs = call.Out("Result");
    EXPECT_NE(srs.find("<item id=\"s&lt;1&gt;\"><title>News &amp; more</title>\r\n"), std::string::npos) << srs;
    EXPECT_NE(srs.find("<scheduledChannelID type=\"ANALOG\">7</scheduledChannelID>\r\n"), std::string::npos);
    // Schedule state 1 is written as COMPLETED.
    EXPECT_NE(srs.find("<scheduleState currentErrors=\"\">COMPLETED</scheduleState>\r\n"), std::string::npos);
    EXPECT_NE(srs.find("<currentRecordTaskCount>3</currentRecordTaskCount>\r\n</item>\r\n</srs>\r\n"),
              std::string::npos);
  }
  seen.result = 2;  // only exactly 1 is a failure
  {
    Call call(kSrs, "CreateRecordSchedule", manual);
    EXPECT_EQ(call.req.ErrCode, 0);
  }
  seen.result = 1;
  {
    Call call(kSrs, "CreateRecordSchedule", manual);
    EXPECT_EQ(call.req.ErrCode, 500);
  }
  // The count is taken here so the CABLE case below can show the host was not called.
  int before = seen.calls;
  std::string wrong = manual;
  wrong.replace(wrong.find("ANALOG"), 6, "CABLE");
  Call bad(kSrs, "CreateRecordSchedule", wrong);
  EXPECT_EQ(bad.req.ErrCode, 401);
  EXPECT_EQ(seen.calls, before) << "the host is not asked";
  Call pvr(kSrs, "CreateRecordSchedule",
           "<Elements>&lt;srs&gt;&lt;class&gt;OBJECT.RECORDSCHEDULE.DIRECT.PVR&lt;/class&gt;"
           "&lt;descriptor&gt;d&lt;/descriptor&gt;&lt;/srs&gt;</Elements>");
  EXPECT_EQ(pvr.req.ErrCode, 500);  // the slot still answers 1
}

TEST_F(HostSlotsTest, DeleteAndBrowseSchedules) {
  g_stDlnaDmsIndHdl[DLNA_DMS_DELETE_RECORD_SCHEDULE] = reinterpret_cast<void*>(DeleteSlot);
  {
    // "2:1;3" is a count followed by values: two states, 1 and 3. "1:..." is one record type. With
    // no RecordScheduleID, the slot gets type 1.
    Call call(kSrs, "DeleteRecordSchedule",
              "<RecordState>2:1;3</RecordState><RecordType>1:OBJECT.RECORDSCHEDULE.DIRECT.MANUAL</RecordType>");
    EXPECT_EQ(call.req.ErrCode, 0);
    EXPECT_EQ(seen.type, 1);
    EXPECT_EQ(seen.numbers, (std::vector<int>{1, 3}));
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"OBJECT.RECORDSCHEDULE.DIRECT.MANUAL"}));
  }
  {
    // A RecordScheduleID switches the slot to type 0 and hands it the id text.
    Call call(kSrs, "DeleteRecordSchedule", "<RecordScheduleID>rs9</RecordScheduleID><RecordState>2:1;3</RecordState>");
    EXPECT_EQ(seen.type, 0);
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"rs9"}));
  }
  {
    // RecordType alone is refused with 402.
    Call call(kSrs, "DeleteRecordSchedule", "<RecordType>1:x</RecordType>");
    EXPECT_EQ(call.req.ErrCode, 402);
  }
  g_stDlnaDmsIndHdl[DLNA_DMS_BROWSE_SCHEDULE_RECORD_IND] = reinterpret_cast<void*>(BrowseSlot);
  // Echoed back as UpdateID.
  pgstDlnaDmsHdl->ulSystemUpdateId = 31;
  Call browse(kSrs, "BrowseRecordSchedules",
              "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>10</RequestedCount>");
  ASSERT_EQ(browse.req.ErrCode, 0) << browse.req.ErrStr;
  EXPECT_EQ(browse.Out("NumberReturned"), "2");
  EXPECT_EQ(browse.Out("TotalMatches"), "7");
  EXPECT_EQ(browse.Out("UpdateID"), "31");
  std::string srs = browse.Out("Result");
  EXPECT_NE(srs.find("<title>Film &amp; talk</title>\r\n<class>OBJECT.RECORDSCHEDULE.DIRECT.CDSEPG</class>"),
            std::string::npos) << srs;
  EXPECT_NE(srs.find("<scheduledCDSObjectID>42</scheduledCDSObjectID>"), std::string::npos);
  EXPECT_NE(srs.find("<scheduledChannelID type=\"DIGITAL\">9</scheduledChannelID>"), std::string::npos);
  EXPECT_NE(srs.find("ERROR</scheduleState>"), std::string::npos);
  // The answer parses as XML.
  IXML_Document* doc = nullptr;
  EXPECT_EQ(ixmlParseBufferEx(srs.c_str(), &doc), IXML_SUCCESS);
  if (doc) ixmlDocument_free(doc);
}

TEST_F(HostSlotsTest, CreateObjectItemChecks) {
  const char* head =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
  // The expected extension is checked only when it is non-null, that is, only for items that pass.
  struct Case {
    const char* item;
    int container;
    int result;
    const char* extension;
  } cases[] = {
      {"<item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"0\"><dc:title>t</dc:title>"
       "<upnp:class>object.item.videoItem.movie</upnp:class></item>", 0, 0, "mpeg"},
      {"<item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"false\"><dc:title>t</dc:title>"
       "<upnp:class>object.item.imageItem</upnp:class><res protocolInfo=\"*:*:*:*\"/></item>", 0, 0, "jpeg"},
      // The first active row of the MIME type, whatever the class.
      {"<item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"0\"><dc:title>t</dc:title>"
       "<upnp:class>object.item.videoItem</upnp:class><res protocolInfo=\"http-get:*:audio/mpeg:*\"/></item>", 0, 0,
       "mp3"},
      {"<item id=\"\" parentID=\"5\" restricted=\"0\"><dc:title>t</dc:title>"
       "<upnp:class>object.item.audioItem</upnp:class></item>", 5, 0, "mp3"},
      {"<item id=\"1\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"0\"><dc:title>t</dc:title>"
       "<upnp:class>object.item.audioItem</upnp:class></item>", 0, 1, nullptr},
      {"<item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"true\"><dc:title>t</dc:title>"
       "<upnp:class>object.item.audioItem</upnp:class></item>", 0, 1003, nullptr},
      {"<item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"0\">"
       "<upnp:class>object.item.audioItem</upnp:class></item>", 0, 1, nullptr},
      {"<item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"0\"><dc:title>t</dc:title>"
       "<upnp:class>object.item.audioItem</upnp:class><res/></item>", 0, 1, nullptr},
      {"<item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"0\"><dc:title>t</dc:title>"
       "<upnp:class>object.item.audioItem</upnp:class></item><item id=\"\"/>", 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    std::string text = std::string(head) + c.item + "</DIDL-Lite>";
    IXML_Document* doc = nullptr;
    ASSERT_EQ(ixmlParseBufferEx(text.c_str(), &doc), IXML_SUCCESS) << text;
    char *title = nullptr, *source = nullptr;
    const DlnaMimeTypeEntry* mime = nullptr;
    // Called once per case. The title and source outputs are freed with std::free after each case,
    // and free accepts null when they were never set.
    EXPECT_EQ(DlnaDmsCheckCreateObjItem(doc, c.container, &title, &mime, &source), c.result) << c.item;
    if (c.extension) {
      ASSERT_NE(mime, nullptr);
      EXPECT_STREQ(mime->pcExtension, c.extension) << c.item;
    }
    std::free(title);
    std::free(source);
    ixmlDocument_free(doc);
  }
  // Rejected titles: path separators, "." and ".." (alone or as a path part), control characters,
  // and the empty title.
  for (const char* t : {"a/b", "..", ".", "../x", "x\x01", "x\x7f", ""}) EXPECT_NE(DlnaDmsCheckUploadTitle(t), 0) << t;
  // "..." passes even though ".." does not, and non-ASCII text is accepted.
  for (const char* t : {"song", "a.b", "...", "Café & 媒体"}) EXPECT_EQ(DlnaDmsCheckUploadTitle(t), 0) << t;
}
}  // namespace
