// Start-up pieces that need no stack: the first-start help guide, the
// settings file check, the chat application's URLs, and the life after it:
// the background task, its expiry and the return.
#include "Castora/Main/AppDelegate.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "Castora/Main/UI/CastoraRootViewController.h"
#include "ShellFixture.h"
#include "Castora/DLNA/WifiManger/WifiListenerManager.h"
#include "Client/ZVRemoteClient.h"
#include "platform/net/NetworkStatus.h"
#include "platform/device/WXApi.h"

namespace {

// Keeping the chat API's scope as a fixture member ties it to each test's lifetime, so the app id
// registered in the URL test stays inside one test.
class Startup : public ShellTest {
 protected:
  wx::WXApi::Scope chat;
};

TEST_F(Startup, TheHelpGuideCoversTheRootScreenOnTheFirstStartOnly) {
  // A named screen with the main screen's class name sits at the root, so the test can see whether
  // the help guide is pushed above it.
  auto root = std::make_shared<NamedScreen>("CastoraMainViewController");
  auto nav = std::make_shared<ui::NavigationController>(root);
  GlobalVariable::setNavigationController(nav);
  window->setRootViewController(nav);
  // Pending work runs first so that the navigation stack is in place when checkFirstSetup looks at
  // it.
  driver.idle();
  AppDelegate::shared().checkFirstSetup();
  // Half a second on the test clock lets the push of the help guide finish before the top screen
  // is read.
  driver.advance(0.5);
  EXPECT_STREQ(nav->topViewController()->className(), "ZVHelpViewController");
  // The first start leaves "no" under FirstSetup; the second call reads it and leaves the root on
  // top.
  EXPECT_EQ(platform::UserDefaults::standard().string("FirstSetup"), "no");
  // The pop is not animated, so the second check starts from the root alone with no transition
  // pending.
  nav->popToRootViewController(false);
  AppDelegate::shared().checkFirstSetup();
  driver.advance(0.5);
  EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(Startup, ADamagedSettingsFileIsSetAsideAndTheDefaultsApply) {
  auto file = platform::UserDefaults::standard().file();
  std::filesystem::create_directories(file.parent_path());
  // The property list is cut off inside a tag, so it cannot be parsed.
  std::ofstream(file) << "<?xml version=\"1.0\"?><plist><dict><key>ShareStatus</key><tr";
  // A damaged file makes the check return false, and the file is renamed with ".damaged" so the
  // defaults start empty; the next assertion shows ShareStatus is gone.
  EXPECT_FALSE(AppDelegate::checkSettingsFile());
  EXPECT_TRUE(std::filesystem::exists(file.string() + ".damaged"));
  EXPECT_FALSE(platform::UserDefaults::standard().hasKey("ShareStatus"));
  // Writing one value afresh gives a readable file again, so the same check now passes.
  platform::UserDefaults::standard().setBool("ShareStatus", true);
  EXPECT_TRUE(AppDelegate::checkSettingsFile());

  // A list that is not a dictionary is as unusable.
  platform::writePropertyListFile(file, platform::Value(platform::Array{"a"}));
  // A readable list whose root is an array, not a dictionary, is refused like a damaged file.
  EXPECT_FALSE(AppDelegate::checkSettingsFile());
}

TEST_F(Startup, OnlyTheChatApplicationsUrlsAreItsOwn) {
  // The app id is registered first, because a URL is claimed only when its scheme is that id.
  wx::WXApi::registerApp(AppDelegate::kChatAppId);
  EXPECT_TRUE(AppDelegate::shared().handleOpenURL(std::string(AppDelegate::kChatAppId) + "://platformId=wechat"));
  // An https URL from any other source is not claimed.
  EXPECT_FALSE(AppDelegate::shared().openURL("https://example.org/x", "other"));
}

// Box discovery's queue sleeps on the virtual clock, and stopping the
// discovery waits for that queue: the clock keeps moving meanwhile.
void withClockMoving(platform::VirtualTime& time, const std::function<void()>& step) {
  // The flag is atomic because the pump thread reads it while the test thread sets it.
  std::atomic<bool> done{false};
  std::thread pump([&] {
    while (!done) {
      // Each pass moves the virtual clock 10 ms per 2 ms of real sleep, so virtual time runs about
      // five times faster than wall time, scheduling aside.
      time.clock().advance(platform::seconds(0.01));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // The step runs on the calling thread while the pump advances the clock. The pump stops only
  // after the step returns, and join keeps the lambda's references from outliving this frame.
  step();
  done = true;
  pump.join();
}

// Counts how often the listener manager tells its listeners about a Wi-Fi change.
struct WifiHeard : WifiStateChangedDelegate {
  int calls = 0;
  void wifiStateChanged() override { ++calls; }
};

TEST_F(Startup, AShortVisitToTheBackgroundKeepsTheNetworkALongStayAnnouncesItAgain) {
  auto& delegate = AppDelegate::shared();
  application->setDelegate(&delegate);
  auto heard = std::make_shared<WifiHeard>();
  // The listener is added through its shared_ptr and removed at the end of the test by its raw
  // pointer.
  WifiListenerManager::getInstance()->addWifiListener(heard);

  // Short: the task is ended on return, on the same network nobody is told.
  driver.minimize();
  // Going to the background opens exactly one background task and turns on remote control events.
  EXPECT_TRUE(delegate.backgroundTaskOutstanding());
  EXPECT_EQ(application->backgroundTaskCount(), 1u);
  EXPECT_TRUE(delegate.isReceivingRemoteControlEvents());
  // One second short of the allowance, so the task is still open and the return is what ends it.
  driver.advance(ui::Application::kDefaultBackgroundTimeAllowance - 1);
  driver.restore();
  EXPECT_FALSE(delegate.backgroundTaskOutstanding());
  EXPECT_EQ(application->backgroundTaskCount(), 0u);
  EXPECT_FALSE(delegate.isReceivingRemoteControlEvents());
  // The network did not change during the short visit, so no listener is told.
  EXPECT_EQ(heard->calls, 0);

  // Long: the task expires in the background; the return announces the network.
  withClockMoving(time, [&] { driver.minimize(); });
  // One second past the allowance, the task expires while still in the background. The count drops
  // to zero, yet the listeners are told only on the return.
  driver.advance(ui::Application::kDefaultBackgroundTimeAllowance + 1);
  EXPECT_FALSE(delegate.backgroundTaskOutstanding());
  EXPECT_EQ(application->backgroundTaskCount(), 0u);
  EXPECT_EQ(heard->calls, 0);
  driver.restore();
  EXPECT_EQ(heard->calls, 1);
  EXPECT_FALSE(delegate.isReceivingRemoteControlEvents());
  WifiListenerManager::getInstance()->removeWifiListener(heard.get());
  // Destroying the remote client waits for the discovery queue, which sleeps on the virtual clock,
  // so the clock must keep moving.
  withClockMoving(time, [] { ZVRemoteClient::getInstance()->destroy(); });
}

TEST_F(Startup, AShortVisitTellsTheListenersOnlyWhenTheNetworkChanged) {
  auto& delegate = AppDelegate::shared();
  application->setDelegate(&delegate);
  // A fixed interface keeps the network state independent of the machine that runs the test.
  ASSERT_TRUE(platform::net::useFixedInterface("wlan0", "127.0.0.1", "02:00:00:00:00:51"));
  std::optional<std::string> bssid;
  // The provider reports no Wi-Fi while bssid is empty, and otherwise a network called "home" with
  // the current bssid.
  platform::net::setWifiInfoProvider([&](const std::string&) -> std::optional<platform::net::WifiInfo> {
    if (!bssid) return std::nullopt;
    return platform::net::WifiInfo{"home", *bssid};
  });
  auto heard = std::make_shared<WifiHeard>();
  WifiListenerManager::getInstance()->addWifiListener(heard);
  // now is the bssid seen at the return, before is the identifier remembered under
  // WIFI_IDENITIFIER_KEY, and told is whether one call is expected.
  struct Case {
    std::optional<std::string> now, before;
    bool told;
  };
  const std::string a = "00:1a:2b:3c:4d:5e", b = "00:1a:2b:3c:4d:5f";
  // For example, {a, none, true}: nothing was remembered and a is seen now, so the listeners are
  // told once. {none, none} and {a, a} are unchanged, so they stay silent.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false}, {a, a, false}, {a, std::nullopt, true}, {std::nullopt, a, true}, {a, b, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now.value_or("none") + " after " + c.before.value_or("none"));
    auto& defaults = platform::UserDefaults::standard();
    if (c.before) defaults.setString("WIFI_IDENITIFIER_KEY", *c.before);
    else defaults.remove("WIFI_IDENITIFIER_KEY");
    bssid = c.now;
    heard->calls = 0;
    withClockMoving(time, [&] { driver.minimize(); });
    // Five seconds keeps each case a short visit: the return ends the task rather than the expiry.
    driver.advance(5);
    driver.restore();
    EXPECT_EQ(heard->calls, c.told ? 1 : 0);
    // Told, the network seen now is the one remembered.
    if (c.told) {
      // A told case remembers exactly what is seen now, including "none" after a network went
      // away.
      EXPECT_EQ(WifiListenerManager::prevWIFIIdentifier(), c.now);
    }
  }
  WifiListenerManager::getInstance()->removeWifiListener(heard.get());
  // The provider is cleared because its lambda refers to the local bssid, which ends with this
  // test.
  platform::net::setWifiInfoProvider(nullptr);
  withClockMoving(time, [] { ZVRemoteClient::getInstance()->destroy(); });
}

}  // namespace
