// Peer records and the two device lists, without a network.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dlna/dmc/dlnactrlpoint/dlna_peer_dev.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"

namespace {

// Collects, in order, every device id handed to the device-down indication, so tests can check
// which removals raised it.
std::vector<uint32_t> gDown;
int Down(uint32_t id, void*) {
  gDown.push_back(id);
  return 0;
}

class PeerListTest : public ::testing::Test {
 protected:
  // Zeroing gstRUIAndDLNADeviceCount makes the first peer added in each test get id 1.
  void SetUp() override {
    gDown.clear();
    gstRUIAndDLNADeviceCount = 0;
    g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmpDeviceDownInd = Down;
  }
  void TearDown() override {
    // Frees the peers and then the list itself, and resets the whole handle so the Down callback
    // does not carry into later tests.
    DlnaClientFreeAllDevInList(list_);
    std::free(list_);
    g_stDlnaDmcHdl = {};
  }
  // Builds a peer with UDN "uuid:<uuid>" and friendly name <uuid>, and expects the list to accept
  // it.
  DlnaPeerDev* Add(const std::string& uuid, int type = DLNA_PEER_DMR) {
    DlnaPeerDev* d = DlnaClientAllocServerNode(("uuid:" + uuid).c_str(), uuid.c_str(), type, "m");
    EXPECT_EQ(DlnaClientAddPeerDevToList(&list_, d), 0);
    return d;
  }
  DlnaPeerDevList* list_ = nullptr;
};

TEST_F(PeerListTest, IdsCountFromOneSkipZeroAndDuplicatesAreRefused) {
  EXPECT_EQ(Add("a")->ulDeviceId, 1u);
  EXPECT_EQ(Add("b")->ulDeviceId, 2u);
  // Its UDN matches peer a's, so adding it returns 1 and leaves the count at 2; the test still
  // owns it and frees it.
  DlnaPeerDev* dup = DlnaClientAllocServerNode("uuid:a", "again", DLNA_PEER_DMR, "m");
  EXPECT_EQ(DlnaClientAddPeerDevToList(&list_, dup), 1);
  EXPECT_EQ(list_->ulCount, 2u);
  DlnaClientFreeDeviceContent(dup);
  // With the counter at its largest value, the next id would wrap to 0, which is skipped, so c
  // gets 1.
  gstRUIAndDLNADeviceCount = 4294967295u;
  DlnaPeerDev* c = Add("c");
  EXPECT_EQ(c->ulDeviceId, 1u);
  EXPECT_EQ(c->llLastSystemUpdateId, -1);
  EXPECT_EQ(c->iBrowseBurst, 5);
}

TEST_F(PeerListTest, RemovingTheMiddleKeepsOrderAndRaisesSlotOneOnce) {
  Add("a");
  Add("b");
  Add("c");
  Add("r", DLNA_PEER_RUIC);
  EXPECT_EQ(DlnaClientDelDevByUDNFromList(list_, "b"), 0);
  // A second delete finds nothing and returns 1.
  EXPECT_EQ(DlnaClientDelDevByUDNFromList(list_, "b"), 1);
  ASSERT_EQ(list_->ulCount, 3u);
  EXPECT_STREQ(list_->ppstDevs[0]->pcUDN, "uuid:a");
  EXPECT_STREQ(list_->ppstDevs[1]->pcUDN, "uuid:c");
  EXPECT_EQ(gDown, std::vector<uint32_t>{2});
  // A remote-UI client leaves without a controller indication.
  EXPECT_EQ(DlnaClientDelDevByUDNFromList(list_, "r"), 0);
  EXPECT_EQ(gDown.size(), 1u);
  // Removing b does not renumber the others: c keeps id 3, and no peer has id 2.
  EXPECT_EQ(DlnaClientGetDevByUDN(list_, "c")->ulDeviceId, 3u);
  EXPECT_EQ(DlnaClientGetDevByDevId(list_, 1)->pcFriendlyName, std::string("a"));
  EXPECT_EQ(DlnaClientGetDevByDevId(list_, 2), nullptr);
  // Stopping frees the rest silently.
  DlnaClientFreeAllDevInList(list_);
  EXPECT_EQ(gDown.size(), 1u);
}

// UDN keys are stored cut to 255 characters, yet lookups and updates with the full 300-character
// key still find the entry. Updates on a missing key return 1.
TEST(SeenDeviceList, KeysAreCutAt255AndMissingEntriesAreReported) {
  LinkedList list;
  ASSERT_EQ(DlnaDevListInit(&list, DlnaDevCmpFun, DlnaDevFreeFun), 0);
  std::string longUdn(300, 'x');
  ASSERT_EQ(DlnaDevAdd(&list, longUdn.c_str(), 1, 0), 0);
  DlnaDevEntry* e = DlnaDevFind(&list, longUdn.c_str());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->udn), longUdn.substr(0, 255));
  EXPECT_EQ(DlnaDevUpdateStatus(&list, longUdn.c_str(), 2), 0);
  EXPECT_EQ(e->status, 2);
  EXPECT_EQ(DlnaDevUpdateStatus(&list, "never", 1), 1);
  EXPECT_EQ(DlnaDevUpdateValid(&list, "never", 0), 1);
  DlnaDevDel(&list, longUdn.c_str());
  EXPECT_EQ(DlnaDevFind(&list, longUdn.c_str()), nullptr);
  EXPECT_EQ(DlnaDevListDestyoy(&list), 0);
}

TEST(SeenDeviceList, RouterNames) {
  EXPECT_EQ(DlnaDevIsRouter("1234-InternetGatewayDevice-1"), 1);
  EXPECT_EQ(DlnaDevIsRouter("abc-WFADevice"), 1);
  EXPECT_EQ(DlnaDevIsRouter("5ca7c0de-1111-c057-0a1d-a0b1c2d3e4f5"), 0);
}

}  // namespace
