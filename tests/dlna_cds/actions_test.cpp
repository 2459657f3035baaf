// The ContentDirectory handlers as the dispatcher runs them, on a database
// without the engine: paging of Search, the answers while sharing is off and
// without a running server.

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "../dlna_db/db_fixture.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "upnp/api/upnpapi.h"

namespace {
// Service id that routes a request to the ContentDirectory handlers.
constexpr char kCds[] = "urn:upnp-org:serviceId:ContentDirectory";

// Wraps the argument XML in one action element in the ContentDirectory namespace, parses it into
// the request and runs the dispatcher at once, so the result and error fields are filled when
// construction ends.
struct Call {
  SoapActionRequest req{};
  Call(const char* action, const std::string& args) {
    std::strcpy(req.ServiceID, kCds);
    std::strcpy(req.ActionName, action);
    std::string text = std::string("<u:") + action + " xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">" +
                       args + "</u:" + action + ">";
    EXPECT_EQ(ixmlParseBufferEx(text.c_str(), &req.ActionRequest), IXML_SUCCESS);
    DlnaDmsHandleActionRequest(&req);
  }
  // Frees the parsed request and, when the handler produced one, the result document.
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

// Search arguments on container 0 with an empty Filter; the sort defaults to empty.
std::string SearchArgs(const std::string& criteria, int start, int count, const std::string& sort = "") {
  return "<ContainerID>0</ContainerID><SearchCriteria>" + criteria + "</SearchCriteria><Filter></Filter>"
         "<StartingIndex>" + std::to_string(start) + "</StartingIndex><RequestedCount>" + std::to_string(count) +
         "</RequestedCount><SortCriteria>" + sort + "</SortCriteria>";
}

// The quotes are written as &quot; because the criteria sit inside XML text, and the parser turns
// them back into quotes.
const char kImages[] = "upnp:class derivedfrom &quot;object.item.imageItem&quot; and @refID exists false";

class ActionsTest : public DbTest {
 public:
  // Each test starts with the server running and sharing on; a test that needs either off clears
  // the flag itself.
  void SetUp() override {
    DbTest::SetUp();
    pgstDlnaDmsHdl->ulDmsState = 1;
    pgstDlnaDmsHdl->ulShareState = 1;
  }
};

TEST_F(ActionsTest, SearchPagesOfAtMostAHundred) {
  uint32_t folder = 0;
  ASSERT_EQ(AddFolder(7, "many", &folder), 0);
  // Names p1000.jpg to p1249.jpg sort by title in insertion order.
  for (int i = 0; i < 250; ++i) ASSERT_EQ(AddPhoto(folder, "p" + std::to_string(1000 + i) + ".jpg"), 0);
  struct Case {
    int start, count;
    const char* returned;
  } cases[] = {{0, 0, "100"}, {0, 500, "100"}, {240, 0, "10"}, {300, 0, "0"}, {10, 5, "5"}};
  for (const Case& c : cases) {
    Call call("Search", SearchArgs(kImages, c.start, c.count, "+dc:title"));
    ASSERT_EQ(call.req.ErrCode, 0) << call.req.ErrStr;
    EXPECT_EQ(call.Out("NumberReturned"), c.returned) << c.start << "," << c.count;
    // TotalMatches stays at all 250 whatever the page.
    EXPECT_EQ(call.Out("TotalMatches"), "250");
    std::string didl = call.Out("Result");
    int items = 0;
    // Counts the item elements in the DIDL text, so the document agrees with NumberReturned.
    for (size_t at = didl.find("<item "); at != std::string::npos; at = didl.find("<item ", at + 1)) ++items;
    EXPECT_EQ(std::to_string(items), c.returned);
    if (c.start == 10 && c.count == 5) {
      EXPECT_NE(didl.find("<dc:title>p1010.jpg</dc:title>"), std::string::npos);
    }
  }
}

TEST_F(ActionsTest, SharingOffAnswersEmptyWhateverTheArguments) {
  pgstDlnaDmsHdl->ulShareState = 0;
  pgstDlnaDmsHdl->ulSystemUpdateId = 42;
  // With sharing off, both actions succeed even on nonsense arguments and return an empty
  // DIDL-Lite with the stored update id.
  for (const char* action : {"Browse", "Search"}) {
    Call call(action, "<Nonsense>1</Nonsense>");
    ASSERT_EQ(call.req.ErrCode, 0) << action;
    EXPECT_EQ(call.Out("NumberReturned"), "0");
    EXPECT_EQ(call.Out("TotalMatches"), "0");
    EXPECT_EQ(call.Out("UpdateID"), "42");
    EXPECT_NE(call.Out("Result").find("></DIDL-Lite>"), std::string::npos);
  }
}

TEST_F(ActionsTest, WithoutARunningServerTheDispatcherAnswers401) {
  const char* browse =
      "<ObjectID>0</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag><Filter>*</Filter><StartingIndex>0"
      "</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>";
  // With the server stopped, both Browse and GetSystemUpdateID fail with 401.
  pgstDlnaDmsHdl->ulDmsState = 0;
  {
    Call call("Browse", browse);
    EXPECT_EQ(call.req.ErrCode, 401);
    Call id("GetSystemUpdateID", "");
    EXPECT_EQ(id.req.ErrCode, 401);
  }
  // After the state is destroyed, the dispatcher still answers 401 with Invalid Action.
  DlnaDmsStateDestroy();
  for (const char* action : {"Browse", "Search"}) {
    Call call(action, browse);
    EXPECT_EQ(call.req.ErrCode, 401) << action;
    EXPECT_STREQ(call.req.ErrStr, "Invalid Action");
  }
  // Recreates the state destroyed above, so the tests that follow find it again.
  ASSERT_EQ(DlnaDmsStateCreate(), 0);
}

TEST_F(ActionsTest, ErrorTextsAndOrder) {
  const struct {
    const char* action;
    std::string args;
    int code;
    const char* text;
  } cases[] = {
      {"Search", SearchArgs("*", 0, 0), 708, "Unsupported or invalid search criteria"},
      // Bad criteria win over a bad container and a bad sort.
      {"Search", "<ContainerID>7777</ContainerID><SearchCriteria>*</SearchCriteria><StartingIndex>0</StartingIndex>"
                 "<RequestedCount>0</RequestedCount><SortCriteria>x</SortCriteria>", 708,
       "Unsupported or invalid search criteria"},
      {"Search", SearchArgs(kImages, 0, 0, "-dc:creator"), 709, "Unsupported or invalid sort criteria"},
      {"Search", "<ContainerID>7777</ContainerID><SearchCriteria>@refID exists true</SearchCriteria>"
                 "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>", 710, "No such container"},
      {"Search", SearchArgs("( @refID exists true", 0, 0), 720, "Cannot process the request"},
      {"Search", "<ContainerID>0</ContainerID><SearchCriteria>@refID exists true</SearchCriteria>"
                 "<StartingIndex>x</StartingIndex><RequestedCount>0</RequestedCount>", 402, "Invalid Args"},
      {"GetSortCapabilities", "<A>1</A>", 402, "Invalid Args"},
      {"GetFeatureList", "<A>1</A>", 402, "Invalid Args"},
  };
  // Each case pins both the code and its text. Criteria are judged before container and sort, an
  // unbalanced parenthesis gives 720, and a non-numeric StartingIndex or any argument to an action
  // that takes none gives 402.
  for (const auto& c : cases) {
    Call call(c.action, c.args);
    EXPECT_EQ(call.req.ErrCode, c.code) << c.args;
    EXPECT_STREQ(call.req.ErrStr, c.text) << c.args;
  }
}
}  // namespace
