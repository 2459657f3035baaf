// Who is not admitted: a device that is neither renderer nor media server
// (described once, however often it announces itself), the stack's own
// devices, and peers without the services their type needs.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "../upnp/engine_quiet.h"
#include "dmc_test_support.h"
#include "upnp/api/upnpapi.h"

using namespace dmctest;

TEST(GatewayTest, NotAdmittedAndDescribedOnce) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  std::string dir = TempDir("gateway");
  static std::mutex m;
  static std::condition_variable seen;
  static int alive = 0;
  alive = 0;
  g_pfnDlnaDmcDiscoveryObserver = [](int type, const void*) {
    if (type != UPNP_EV_ALIVE) return;
    std::lock_guard<std::mutex> g(m);
    ++alive;
    seen.notify_all();
  };
  Stack stack;
  ASSERT_EQ(stack.Start(), 0);
  Peer gateway;
  ASSERT_TRUE(gateway.Start({"/usr/bin/python3", Peers("fake_gateway.py"), "48401",
                             dir + "/count", "8", "150"},
                            {}, dir + "/gateway.log"));
  ASSERT_TRUE(WaitFileHas(dir + "/gateway.log", "done", 60000));
  // Every announcement (8 rounds of 3) reached the controller and was handled.
  {
    std::unique_lock<std::mutex> lock(m);
    seen.wait_for(lock, std::chrono::seconds(60), [] { return alive >= 24; });
  }
  g_pfnDlnaDmcDiscoveryObserver = nullptr;
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(alive, 24);
  }
  ASSERT_TRUE(enginetest::PoolIdle(&gRecvThreadPool));
  EXPECT_EQ(ReadFile(dir + "/count"), "1");
  for (const auto& e : Recorder::Get().All()) EXPECT_NE(e.slot, 0) << e.text;
  gateway.Stop();
  enginetest::Shell("rm -rf '" + dir + "'");
}

// The stack's own visible media server announces itself to its own
// controller, which never admits it.
TEST(OwnDeviceTest, TheStacksOwnServerIsNotAdmitted) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  std::vector<int> seen;
  g_pfnDlnaDmcDiscoveryObserver = [](int type, const void*) {
    if (type == 4 || type == 6) Recorder::Get().Push(Event{});
  };
  Stack stack;
  ASSERT_EQ(stack.Start(DLNA_INIT_DMS_DMC), 0);
  // Its announcements reach the controller...
  EXPECT_TRUE(Recorder::Get().WaitFor([](const std::vector<Event>& all) { return all.size() >= 3; }, 60000));
  // Whatever arrived so far has been handled.
  ASSERT_TRUE(enginetest::PoolIdle(&gRecvThreadPool));
  g_pfnDlnaDmcDiscoveryObserver = nullptr;
  // ...and none is admitted.
  for (const auto& e : Recorder::Get().All()) EXPECT_NE(e.slot, 0) << e.text;
}

TEST(ValidDeviceType, RequiredServicesPerType) {
  auto dev = [](int type, std::vector<int> services) {
    DlnaPeerDev* d = DlnaClientAllocServerNode("uuid:x", "x", type, "m");
    for (auto it = services.rbegin(); it != services.rend(); ++it) {
      auto* s = static_cast<DlnaServiceInfo*>(std::calloc(1, sizeof(DlnaServiceInfo)));
      s->enServiceType = *it;
      s->pstNext = d->pstServiceList;
      d->pstServiceList = s;
    }
    int valid = DlnaDmcISValidDeviceType(d);
    DlnaClientFreeDeviceContent(d);
    return valid;
  };
  EXPECT_EQ(dev(DLNA_PEER_DMR, {DLNA_SERVICE_CMS, DLNA_SERVICE_RCS}), 1);
  EXPECT_EQ(dev(DLNA_PEER_DMR, {DLNA_SERVICE_CMS, DLNA_SERVICE_AVT}), 0);
  EXPECT_EQ(dev(DLNA_PEER_DMS, {DLNA_SERVICE_CDS, DLNA_SERVICE_CMS}), 1);
  EXPECT_EQ(dev(DLNA_PEER_DMS, {DLNA_SERVICE_SRS}), 1);
  EXPECT_EQ(dev(DLNA_PEER_DMS, {DLNA_SERVICE_CDS}), 0);
  EXPECT_EQ(dev(DLNA_PEER_UNKNOWN, {DLNA_SERVICE_CDS, DLNA_SERVICE_CMS}), 0);
}
