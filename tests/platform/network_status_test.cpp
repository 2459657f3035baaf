/*
 * Tests the network-status layer two ways: against a real veth link in a namespace of the test's
 * own, and against injected sources. In the first test, a link monitor reports flag changes on a
 * serial queue while the main loop waits for them. The kernel's view from `ip` is compared with
 * what `listInterfaces` reports. The other tests install an interface lister and a Wi-Fi provider,
 * then reset them to null so later tests go back to the system.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "../support/wait.h"
#include "platform/net/NetworkStatus.h"
#include "platform/runtime/RunLoop.h"
#include "support/VethPair.h"

using namespace platform;
using namespace platform::net;

TEST(NetworkStatus, VethAddressMacAndFlagsMatchTheKernelAndTheMonitorReportsChanges) {
  testsupport::VethPair veth("cst0", "cst0p");
  if (!veth.ok()) GTEST_SKIP() << "needs the private namespace of scripts/test.sh";
  // Before `up()` the namespace holds only lo and the downed veth, so no link counts as reachable.
  EXPECT_EQ(currentLinkFlags(), 0u);

  auto monitor = makeNetlinkLinkMonitor();
  std::mutex m;
  std::vector<std::uint32_t> reports;
  auto q = DispatchQueue::createSerial("com.zorvan.linkWatch");
  // The callback runs on queue q while the main thread reads `reports`, so both sides take the
  // mutex.
  ASSERT_TRUE(monitor->start(
      [&](std::uint32_t f) {
        std::lock_guard<std::mutex> g(m);
        reports.push_back(f);
      },
      q));
  auto reportCount = [&] {
    std::lock_guard<std::mutex> g(m);
    return reports.size();
  };

  ASSERT_TRUE(veth.up("10.77.0.2/24"));
  // Spins the main loop until the monitor's first report arrives, or fails at `kWaitLimit`.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return reportCount() >= 1; }, testsupport::kWaitLimit));
  // `value_or(0)` makes a monitor with no flags yet compare as 0 instead of throwing.
  EXPECT_EQ(monitor->flags().value_or(0), kLinkReachable | kLinkIsDirect);
  EXPECT_EQ(primaryInterface(), "cst0");

  auto seen = veth.seen();
  InterfaceInfo mine;
  // If cst0 is not listed, `mine` stays default-built and the MAC assertion below fails.
  for (auto& i : listInterfaces()) {
    if (i.name == "cst0") mine = i;
  }
  EXPECT_EQ(mine.ipv4, seen.ipv4);
  ASSERT_TRUE(mine.mac);
  // With these arguments, `macToHex` yields colon-separated lowercase, the form `ip` prints.
  EXPECT_EQ(macToHex(*mine.mac, true, false), seen.mac);
  EXPECT_FALSE(mine.wireless);
  EXPECT_FALSE(wifiInfo("cst0"));  // no nl80211 on a veth

  ASSERT_TRUE(veth.down());
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return reportCount() >= 2; }, testsupport::kWaitLimit));
  monitor->stop();
  std::lock_guard<std::mutex> g(m);
  // Exactly two reports, in order: reachable and direct when up, then 0 when down.
  EXPECT_EQ(reports, (std::vector<std::uint32_t>{kLinkReachable | kLinkIsDirect, 0u}));
}

TEST(NetworkStatus, InjectedSourcesReplaceTheSystem) {
  InterfaceInfo wlan{"wlan0", 3, true, true, false, true, {"192.168.1.5", "192.168.1.9"},
                     std::array<std::uint8_t, 6>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}};
  InterfaceInfo eth{"eth0", 2, true, true, false, false, {"10.0.0.2"}, std::nullopt};
  // The lambda captures `eth` and `wlan` by reference, so setting `running` to false further down
  // changes what later calls see.
  setInterfaceLister([&] { return std::vector<InterfaceInfo>{eth, wlan}; });
  setWifiInfoProvider([](const std::string& n) -> std::optional<WifiInfo> {
    if (n == "wlan0") return WifiInfo{"home", "00:1a:2b:3c:4d:5e"};
    return std::nullopt;
  });
  // wlan0 wins even though eth0 is listed first.
  EXPECT_EQ(primaryInterface(), "wlan0");  // wireless first
  EXPECT_EQ(currentLinkFlags(), kLinkReachable | kLinkIsDirect);
  // With the flags swapped, the same bytes give uppercase hex without separators.
  EXPECT_EQ(macToHex(*wlan.mac, false, true), "001A2B3C4D5E");
  EXPECT_EQ(wifiInfo("wlan0")->bssid, "00:1a:2b:3c:4d:5e");
  wlan.running = false;
  eth.running = false;
  // With neither interface running, no flags are set.
  EXPECT_EQ(currentLinkFlags(), 0u);
  setPrimaryInterface("eth0");
  EXPECT_EQ(primaryInterface(), "eth0");
  // Clears the override and both injected sources, so later tests see the system again.
  setPrimaryInterface("");
  setInterfaceLister(nullptr);
  setWifiInfoProvider(nullptr);
}

// What a host started with --ip and --mac is told about its interface; a
// malformed address or MAC changes nothing.
TEST(NetworkStatus, FixedInterfaceTakesTheGivenAddressAndMacOnly) {
  const struct {
    const char* ip;
    const char* mac;
    bool taken;
  } cases[] = {
      {"10.1.2.3", "02:11:22:33:44:55", true},
      {"10.1.2.3", "02-11-22-33-44-55", true},
      {"10.1.2.3", "021122334455", true},
      {"10.1.2", "02:11:22:33:44:55", false},
      {"host.example", "02:11:22:33:44:55", false},
      {"10.1.2.3", "02:11:22:33:44", false},
      {"10.1.2.3", "02:11:22:33:44:55:66", false},
      {"10.1.2.3", "02:11:22:33:44:5g", false},
      {"10.1.2.3", "", false},
  };
  // Each case reinstalls a lister holding only eth9, so a fixed interface from the previous case
  // does not carry over into this one.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " " + c.mac);
    InterfaceInfo before{"eth9", 2, true, true, false, false, {"192.0.2.1"}, std::nullopt};
    setInterfaceLister([before] { return std::vector<InterfaceInfo>{before}; });
    // `useFixedInterface` returns whether both the IP and the MAC parsed. Dash-separated and
    // bare-hex MACs are accepted too, and each is normalised to the colon form checked below.
    ASSERT_EQ(useFixedInterface("fixed0", c.ip, c.mac), c.taken);
    auto list = listInterfaces();
    ASSERT_EQ(list.size(), 1u);
    if (!c.taken) {
      EXPECT_EQ(list[0].name, "eth9");
      EXPECT_EQ(primaryInterface(), "eth9");
      continue;
    }
    EXPECT_EQ(list[0].name, "fixed0");
    EXPECT_EQ(primaryInterface(), "fixed0");
    EXPECT_EQ(list[0].ipv4, std::vector<std::string>{"10.1.2.3"});
    ASSERT_TRUE(list[0].mac);
    EXPECT_EQ(macToHex(*list[0].mac, true, false), "02:11:22:33:44:55");
    EXPECT_EQ(currentLinkFlags(), kLinkReachable | kLinkIsDirect);
    // Clears the primary set by the accepted case before the next one starts.
    setPrimaryInterface("");
  }
  setInterfaceLister(nullptr);
}
