// The controller's automatic browse of minidlna over a fixture tree, against
// an independent Browse walk (GUPnP) of the same server.

#include <gtest/gtest.h>
#include "upnp/ixml/ixml.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#include "../support/wait.h"
#include "dlna/dmc/dlnactrlpoint/dlna_peer_desc.h"
#include "dmc_test_support.h"
#include "upnp/api/upnpapi.h"

using namespace dmctest;

namespace {

// Item ids of a DIDL-Lite text.
std::vector<std::string> ItemIds(const std::string& didl) {
  std::vector<std::string> ids;
  IXML_Document* doc = nullptr;
  if (ixmlParseBufferEx(didl.c_str(), &doc) != IXML_SUCCESS) return ids;
  IXML_NodeList* items = ixmlDocument_getElementsByTagName(doc, "item");
  for (unsigned long i = 0; i < ixmlNodeList_length(items); ++i) {
    const char* id =
        ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(ixmlNodeList_item(items, i)), "id");
    if (id) ids.emplace_back(id);
  }
  ixmlNodeList_free(items);
  ixmlDocument_free(doc);
  return ids;
}

// Times of the Browse completions the controller handled.
std::mutex gBrowseMutex;
std::vector<Clock::time_point> gBrowseDone;
void Observe(int type, const void*) {
  if (type != 1) return;
  std::lock_guard<std::mutex> lock(gBrowseMutex);
  gBrowseDone.push_back(Clock::now());
}

// Item ids printed by the independent walker.
std::set<std::string> WalkerItems(const std::string& name) {
  std::string out;
  enginetest::Shell("/usr/bin/python3 " + Peers("gupnp_walk.py") + " '" + name + "' 90 2>/dev/null", &out);
  std::set<std::string> ids;
  size_t at = out.find("\"items\": [");
  if (at == std::string::npos) return ids;
  size_t end = out.find(']', at);
  std::string list = out.substr(at + 10, end - at - 10);
  size_t p = 0;
  while ((p = list.find('"', p)) != std::string::npos) {
    size_t q = list.find('"', p + 1);
    ids.insert(list.substr(p + 1, q - p - 1));
    p = q + 1;
  }
  return ids;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    dir_ = TempDir("dms");
    media_ = dir_ + "/media";
    ASSERT_EQ(enginetest::Shell("/usr/bin/python3 " + Peers("make_tree.py") + " " + media_ + " 250"), 0);
    enginetest::Shell("mkdir -p " + dir_ + "/db");
    ASSERT_TRUE(StartMinidlna(&minidlna_, dir_, media_, "Castora Test Library", 48200));
    ASSERT_TRUE(WaitFileHas(dir_ + "/minidlna.log", "finished", kPeerStartMs))
        << NeverWithin("minidlna \"Castora Test Library\" never finished its scan");
  }
  void TearDown() override {
    g_pfnDlnaDmcDiscoveryObserver = nullptr;
    minidlna_.Stop();
    enginetest::Shell("rm -rf '" + dir_ + "'");
  }
  std::string dir_, media_;
  Peer minidlna_;
  Stack stack_;
};

// The items of one walk: the deliveries from the last one carrying the
// new-browse flag (or the first) up to the last-result one.
std::set<std::string> WalkItems(const std::vector<Event>& all, uint32_t id, size_t from) {
  std::set<std::string> ids;
  for (size_t i = from; i < all.size(); ++i) {
    if (all[i].slot != 2 || all[i].id != id) continue;
    for (auto& item : ItemIds(all[i].text)) ids.insert(item);
    if (all[i].last) break;
  }
  return ids;
}

TEST_F(MediaServerTest, AutoBrowseDeliversTheWholeTreePacedAndWalksAgainAfterAChange) {
  std::set<std::string> expected = WalkerItems("Castora Test Library");
  ASSERT_GE(expected.size(), 256u);

  gDlnaDmcBrowsePauseMs = 400;
  g_pfnDlnaDmcDiscoveryObserver = Observe;
  ASSERT_EQ(stack_.Start(), 0);
  Event up;
  ASSERT_TRUE(Recorder::Get().WaitUp(0, &up, kPeerStartMs))
      << NeverWithin("minidlna \"Castora Test Library\" was never admitted");
  uint32_t id = up.id;
  ASSERT_NE(id, 0u);
  auto lastCount = [id](const std::vector<Event>& all) {
    int n = 0;
    for (const auto& e : all) n += e.slot == 2 && e.id == id && e.last;
    return n;
  };
  ASSERT_TRUE(Recorder::Get().WaitFor([&](const std::vector<Event>& all) { return lastCount(all) >= 1; },
                                      60000));
  std::vector<Event> all = Recorder::Get().All();
  size_t firstLast = 0;
  while (!(all[firstLast].slot == 2 && all[firstLast].id == id && all[firstLast].last)) ++firstLast;
  // A walk restarted by the server's first SystemUpdateID event delivers
  // from its new-browse result on.
  size_t from = 0;
  for (size_t i = 0; i < firstLast; ++i)
    if (all[i].slot == 2 && all[i].newBrowse) from = i;
  EXPECT_EQ(WalkItems(all, id, from), expected);

  // Browses come in bursts of at most six, separated by the pause.
  {
    std::lock_guard<std::mutex> lock(gBrowseMutex);
    ASSERT_GT(gBrowseDone.size(), 6u);
    int burst = 1, longest = 1, pauses = 0;
    for (size_t i = 1; i < gBrowseDone.size(); ++i) {
      if (gBrowseDone[i] - gBrowseDone[i - 1] >= std::chrono::milliseconds(300)) {
        burst = 1;
        ++pauses;
      } else {
        longest = std::max(longest, ++burst);
      }
    }
    EXPECT_LE(longest, 6);
    EXPECT_GE(pauses, 1);
  }

  // A new file: the server's content changes and the walk starts again.
  // This minidlna build accepts subscriptions but never sends their NOTIFYs,
  // so once the server has indexed the file, its SystemUpdateID event is
  // handed to the controller's engine callback as the engine would.
  ASSERT_TRUE(WaitForInotifyWatches(minidlna_.pid(), media_, kPeerStartMs))
      << NeverWithin("minidlna never watched all its folders");
  enginetest::Shell("cp " + media_ + "/many/track0000.wav " + media_ + "/nested/added_later.wav");
  std::set<std::string> changed;
  testsupport::WaitUntil([&] { return (changed = WalkerItems("Castora Test Library")).size() > expected.size(); },
                         std::chrono::seconds(30), std::chrono::milliseconds(250));
  ASSERT_GT(changed.size(), expected.size());
  size_t mark = Recorder::Get().All().size();
  GenaEvent event{};
  {
    std::lock_guard<std::recursive_mutex> lock(gGetContentMutex);
    DlnaPeerDev* dev = DlnaClientGetDevByDevId(g_stDlnaDmcHdl.pstPeerList, id);
    ASSERT_NE(dev, nullptr);
    DlnaServiceInfo* cds = DlnaClientGetCdsServiceInfo(dev);
    ASSERT_NE(cds, nullptr);
    ASSERT_NE(cds->acSID[0], '\0');
    std::memcpy(event.Sid, cds->acSID, sizeof event.Sid);
  }
  ASSERT_EQ(ixmlParseBufferEx(
                "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"
                "<SystemUpdateID>4000000</SystemUpdateID></e:property></e:propertyset>",
                &event.ChangedVariables),
            IXML_SUCCESS);
  DlnaDmcDevCallbackHandler(UPNP_EV_EVENT_RECEIVED, &event, nullptr);
  ixmlDocument_free(event.ChangedVariables);
  ASSERT_TRUE(Recorder::Get().WaitFor([&](const std::vector<Event>& now) {
    bool fresh = false;
    for (size_t i = mark; i < now.size(); ++i) {
      fresh = fresh || (now[i].slot == 2 && now[i].newBrowse);
      if (fresh && now[i].slot == 2 && now[i].last) return true;
    }
    return false;
  }, 60000));
  all = Recorder::Get().All();
  size_t restart = mark;
  while (!(all[restart].slot == 2 && all[restart].newBrowse)) ++restart;
  // Nothing more arrived for the first walk before the second began.
  size_t after = 0;
  for (size_t i = firstLast + 1; i < restart; ++i) after += all[i].slot == 2 && all[i].id == id;
  EXPECT_EQ(after, 0u);
  for (size_t i = mark; i < all.size(); ++i)
    if (all[i].slot == 2 && all[i].newBrowse) from = i;
  std::set<std::string> again = WalkItems(all, id, from);
  EXPECT_GT(again.size(), expected.size());
  EXPECT_EQ(again, changed);
}

TEST_F(MediaServerTest, ByeByeRemovesTheServer) {
  ASSERT_EQ(stack_.Start(), 0);
  Event up;
  ASSERT_TRUE(Recorder::Get().WaitUp(0, &up, kPeerStartMs))
      << NeverWithin("minidlna \"Castora Test Library\" was never admitted");
  minidlna_.Stop();
  EXPECT_TRUE(Recorder::Get().WaitFor([&](const std::vector<Event>& all) {
    for (const auto& e : all)
      if (e.slot == 1 && e.id == up.id) return true;
    return false;
  }, 60000));
}

}  // namespace
