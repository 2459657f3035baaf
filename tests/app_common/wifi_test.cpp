/*
 * Tests the link watcher and the Wi-Fi listener manager against injected sources and, where the
 * environment allows, a real veth pair. A ManualLinkMonitor handed out by the link-monitor factory
 * lets a test report flag values directly; LinkWatch reads them and posts a Changed notification
 * plus a Wi-Fi or 3G one, which Recorder collects. The factory, interface lister and Wi-Fi info
 * hooks are process-wide, so the tests clear them once the object that needs them exists, or
 * before the locals they capture go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "../support/wait.h"
#include "../platform/support/VethPair.h"
#include "Castora/DLNA/WifiManger/LinkWatch.h"
#include "Castora/DLNA/WifiManger/WifiListenerManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/VirtualTime.h"

using namespace platform;
using namespace platform::net;

namespace {
// Records the link-watch notifications and the thread they came on.
struct Recorder {
  // Guards names, which the observers append to while the test reads it as it polls on the main
  // loop.
  std::mutex m;
  std::vector<std::string> names;
  bool allOnMain = true;
  // The shared token is the observer identity given to addObserver; the destructor removes all
  // three observers through its raw pointer, so none outlives the captured this.
  std::shared_ptr<int> token = std::make_shared<int>(0);
  Recorder() {
    for (auto* n : {kLinkWatchChangedNotification, kLinkWatchWifiNotification, kLinkWatch3GNotification}) {
      NotificationCenter::defaultCenter().addObserver(token, n, [this](const Notification& note) {
        std::lock_guard<std::mutex> g(m);
        names.push_back(note.name);
        if (!RunLoop::isMainThread()) allOnMain = false;
      });
    }
  }
  ~Recorder() { NotificationCenter::defaultCenter().removeObserver(token.get()); }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(m);
    // Hands back what was recorded and empties the list, so each check sees only the posts made
    // since the last one.
    return std::exchange(names, {});
  }
  std::size_t count() {
    std::lock_guard<std::mutex> g(m);
    return names.size();
  }
};

struct Listener : WifiStateChangedDelegate {
  int calls = 0;
  std::optional<std::string> prevSeen;
  void wifiStateChanged() override {
    ++calls;
    // Reads the stored identity at call time, which shows whether listeners run before or after
    // the manager stores the new one.
    prevSeen = WifiListenerManager::prevWIFIIdentifier();
  }
};

// Short names keep the expected post sequences readable.
const std::string C = kLinkWatchChangedNotification, W = kLinkWatchWifiNotification, G = kLinkWatch3GNotification;
}  // namespace

TEST(LinkWatch, NotificationsForEachFlagValueInOrderOnMain) {
  auto monitor = std::make_shared<ManualLinkMonitor>(0);
  // The factory is set only around create, so this watch gets the manual monitor and later code
  // builds its own.
  setLinkMonitorFactory([monitor] { return monitor; });
  auto watch = LinkWatch::create();
  setLinkMonitorFactory(nullptr);
  Recorder rec;
  ASSERT_TRUE(watch->startNotifier());
  struct Case {
    std::uint32_t flags;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {0x20002, {C, W}}, {0x40003, {C, G}}, {0, {C, W, C, G}}, {0x20003, {}}, {0x2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    monitor->report(c.flags);
    // Delivered on "com.zorvan.linkWatch", then posted from the main queue.
    watch->settle();
    RunLoop::main().runUntilIdle();
    // Each case is checked after the main loop is drained, so the list holds every post its report
    // led to. The cases share one watch and run in order.
    EXPECT_EQ(rec.take(), c.names);
  }
  EXPECT_TRUE(rec.allOnMain);

  // After stopNotifier a report posts nothing, and the monitor itself is no longer started.
  watch->stopNotifier();
  monitor->report(0x20002);
  watch->settle();
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(rec.take().empty());
  EXPECT_FALSE(monitor->started());
}

TEST(LinkWatch, ReachabilityRulesAndFlagText) {
  auto monitor = std::make_shared<ManualLinkMonitor>(0);
  setLinkMonitorFactory([monitor] { return monitor; });
  auto watch = LinkWatch::create();
  setLinkMonitorFactory(nullptr);
  EXPECT_FALSE(watch->isReachableWithFlags(0x7));
  EXPECT_TRUE(watch->isReachableWithFlags(0x3));
  struct Row {
    std::uint32_t flags;
    int status;
    const char* text;
  } rows[] = {{0x40002, 1, "WR -------"}, {0x20002, 2, "-R ------d"}, {0, 0, "-- -------"},
              {0x7, 0, "-R ct-----"}, {0x1002E, 2, "-R c--CDl-"}};
  // Each row sets the monitor's current flags and checks both the status number and the
  // ten-character flag text derived from them.
  for (auto& r : rows) {
    monitor->report(r.flags);
    EXPECT_EQ(watch->currentLinkWatchStatus(), r.status) << std::hex << r.flags;
    EXPECT_EQ(watch->currentLinkWatchFlags(), r.text) << std::hex << r.flags;
  }
  monitor->report(0x1002E);
  EXPECT_TRUE(watch->isConnectionOnDemand());
  EXPECT_FALSE(watch->isInterventionRequired());
  monitor->report(0x40002);
  EXPECT_EQ(watch->currentLinkWatchString(), "Cellular");
  // Clearing reachableOnWWAN makes the same cellular flags count as unreachable.
  watch->reachableOnWWAN = false;
  EXPECT_FALSE(watch->isReachable());
  // When the monitor cannot be read, the flags come back as 0 and no connection is reported as
  // required.
  monitor->setReadable(false);
  EXPECT_EQ(watch->linkWatchFlags(), 0u);
  EXPECT_FALSE(watch->connectionRequired());
}

TEST(WifiListenerManager, ListenersIdentityAndAddressesOnInjectedSources) {
  platform::AppContext::Scope context;  // a manager made on the sources below
  // The monitor starts with flags already set, so the manager created below sees them from the
  // start.
  auto monitor = std::make_shared<ManualLinkMonitor>(0x20002);
  setLinkMonitorFactory([monitor] { return monitor; });
  InterfaceInfo wlan{"wlan0", 3, true, true, false, true, {"192.168.1.5", "192.168.1.9"},
                     std::array<std::uint8_t, 6>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}};
  // The lister and provider capture wlan and wifi by reference, so changing those locals later
  // changes what the manager sees.
  setInterfaceLister([&] { return std::vector<InterfaceInfo>{wlan}; });
  std::optional<WifiInfo> wifi = WifiInfo{"home", "00:1a:2b:3c:4d:5e"};
  setWifiInfoProvider([&](const std::string&) { return wifi; });

  auto m = WifiListenerManager::getInstance();
  setLinkMonitorFactory(nullptr);
  // Once an instance exists, alloc returns null and getInstance returns the same manager.
  EXPECT_EQ(WifiListenerManager::alloc(), nullptr);
  EXPECT_EQ(WifiListenerManager::getInstance(), m);

  auto a = std::make_shared<Listener>();
  // Adding a twice, plus a listener that expires at once, still gives a single call for each
  // notify.
  m->addWifiListener(a);
  m->addWifiListener(a);
  {
    auto gone = std::make_shared<Listener>();
    m->addWifiListener(gone);
  }
  // Storing "old" first lets the listener show the value it saw; after the notify the stored
  // identity is the BSSID from the provider.
  UserDefaults::standard().setString(WIFI_IDENITIFIER_KEY, "old");
  m->notifyWifiStat();
  EXPECT_EQ(a->calls, 1);
  EXPECT_EQ(a->prevSeen.value_or(""), "old");  // listeners run before the new identity is stored
  EXPECT_EQ(WifiListenerManager::prevWIFIIdentifier().value_or(""), "00:1a:2b:3c:4d:5e");
  EXPECT_TRUE(m->checkForWIFIConnection());
  EXPECT_EQ(WifiListenerManager::getIPAddress(), "192.168.1.9");  // the last address wins
  // The MAC comes from the interface bytes as uppercase hex with no separators.
  EXPECT_EQ(WifiListenerManager::getMacAddress().value_or(""), "001A2B3C4D5E");
  auto info = m->fetchSSIDInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(*(*info)["BSSID"].asString(), "00:1a:2b:3c:4d:5e");

  // Wi-Fi off.
  monitor->report(0);
  wlan.ipv4.clear();
  wifi.reset();
  m->notifyWifiStat();
  EXPECT_EQ(a->calls, 2);
  EXPECT_FALSE(m->checkForWIFIConnection());
  EXPECT_EQ(WifiListenerManager::getIPAddress(), "error");
  EXPECT_FALSE(m->currentWIFIIdentifier());
  // With no Wi-Fi info the identity key is removed from UserDefaults rather than kept.
  EXPECT_FALSE(UserDefaults::standard().hasKey(WIFI_IDENITIFIER_KEY));

  m->removeWifiListener(a.get());
  m->notifyWifiStat();
  EXPECT_EQ(a->calls, 2);
  // The hooks still capture this test's locals by reference, so they are cleared before those
  // locals go out of scope.
  setInterfaceLister(nullptr);
  setWifiInfoProvider(nullptr);
}

TEST(WifiListenerManager, VethUpAndDownInTheTestNamespace) {
  testsupport::VethPair veth("wlan9", "wlan9p");
  // Creating the pair needs the private network namespace; anywhere else the test is skipped.
  if (!veth.ok()) GTEST_SKIP() << "needs the private namespace of scripts/test.sh";
  platform::AppContext::Scope context;
  Recorder rec;
  auto m = WifiListenerManager::getInstance();
  auto listener = std::make_shared<Listener>();
  m->addWifiListener(listener);
  m->startListenerWifiConnection();
  // Before the link comes up the manager reports no Wi-Fi connection.
  EXPECT_FALSE(m->checkForWIFIConnection());

  ASSERT_TRUE(veth.up("10.88.0.7/24"));
  // The posts come from a real interface change, so the main loop runs until both posts of the
  // rise are seen or the wait limit passes.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return rec.count() >= 2; }, testsupport::kWaitLimit));
  EXPECT_EQ(rec.take(), (std::vector<std::string>{C, W}));
  EXPECT_EQ(listener->calls, 1);
  EXPECT_TRUE(m->checkForWIFIConnection());
  auto seen = veth.seen();
  ASSERT_FALSE(seen.ipv4.empty());
  EXPECT_EQ(WifiListenerManager::getIPAddress(), seen.ipv4.back());
  std::string mac;
  // Reduces the MAC seen on the interface to the manager's form by removing colons and
  // upper-casing letters.
  for (char c : seen.mac) {
    if (c != ':') mac += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(WifiListenerManager::getMacAddress().value_or(""), mac);
  EXPECT_FALSE(m->currentWIFIIdentifier());  // a veth has no Wi-Fi identity

  ASSERT_TRUE(veth.down());
  // Taking the link down posts Changed and Wi-Fi, then Changed and 3G, all on main.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return rec.count() >= 4; }, testsupport::kWaitLimit));
  EXPECT_EQ(rec.take(), (std::vector<std::string>{C, W, C, G}));
  EXPECT_TRUE(rec.allOnMain);
  // The watcher's own observer hears both Changed posts of a loss.
  EXPECT_EQ(listener->calls, 3);
  EXPECT_FALSE(m->checkForWIFIConnection());
}
