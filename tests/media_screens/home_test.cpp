// The media home over the sample catalogue: tabs and pages in step, the
// media-source drop-down (servers only, the inert row without one, one
// rebuild per burst of device events), switching device and the current
// server leaving, and the root screen's Wi-Fi change reaching it.

#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "Castora/DLNA/UI/MainView/MainMediaViewController.h"
#include "Castora/DLNA/UI/MainView/MediaScreens.h"
#include "Castora/Main/UI/CastoraRootViewController.h"
#include "Castora/UpdateManager/AppUpdateManager.h"
#include "MediaFixture.h"

using namespace ui;

namespace {

std::shared_ptr<DLNADeviceInfo> server(int id, const std::string& name) {
  auto d = std::make_shared<DLNADeviceInfo>();
  d->setDlnaDeviceID(id);
  d->setDlnaDeviceType(2);
  d->setDeviceName(name);
  d->setUdn("uuid:server-" + std::to_string(id));
  return d;
}

MediaViewController* listOf(const std::shared_ptr<BaseUIViewController>& page) {
  return page ? dynamic_cast<MediaViewController*>(page->tableViewController.get()) : nullptr;
}

class HomeTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    uishot::fillMediaSample();
  }
  // The home alone in the navigation stack, its pages loaded, the tip gone.
  MainMediaViewController& open() {
    home = std::make_shared<MainMediaViewController>();
    show(home);
    waitPages(0);
    if (home->helpView()) home->handleGestureClick();
    return *home;
  }
  std::vector<MediaViewController*> lists() const {
    return {listOf(home->imageShowController()), listOf(home->videoShowController()),
            listOf(home->musicShowController())};
  }
  int loads() const {
    int n = 0;
    for (auto* l : lists()) n += l->loadsFinished();
    return n;
  }
  // Each page loaded once more, and no load still under way: opening the
  // home loads the pages both for the phone it picks and as they appear.
  void waitPages(int before) {
    waitFor([&] { return loads() >= before + 3 && MediaViewController::loadsInFlight() == 0; });
  }
  // Picks a row of the open drop-down by its text.
  void choose(const std::string& title) {
    ASSERT_TRUE(driver.tap(driver.find("home.devices")));
    driver.advance(0.4);
    ASSERT_TRUE(driver.tap(driver.findText(title))) << title;
    driver.advance(0.4);
  }
  std::vector<std::string> titles() const { return home->deviceListSheet()->titles(); }
  // The root screen shown as at start, with the home it opens (or null).
  MainMediaViewController* openRoot() {
    registerMediaScreens();
    AppUpdateManager::setStoreBase("http://127.0.0.1:1");
    root = std::make_shared<CastoraRootViewController>();
    show(root);
    driver.advance(0.6);
    return dynamic_cast<MainMediaViewController*>(root->currentController.get());
  }

  std::shared_ptr<MainMediaViewController> home;
  std::shared_ptr<CastoraRootViewController> root;
};

TEST_F(HomeTest, TabsAndPagesStayInStep) {
  open();
  auto* tabs = home->subCategoryView();
  auto* pages = home->contentPageViewScroll();
  double width = pages->bounds().width();
  ASSERT_TRUE(driver.tap(driver.find("home.tab.Music")));
  driver.advance(0.6);
  EXPECT_EQ(home->currentSubCategoryIndex(), 2);
  EXPECT_EQ(pages->contentOffset().x, 2 * width);
  // A page that comes to rest after a swipe selects its tab.
  pages->setContentOffset({width, 0});
  pages->scrollViewDidEndDecelerating(*pages);
  driver.idle();
  EXPECT_EQ(pages->contentOffset().x, width);
  EXPECT_EQ(home->currentSubCategoryIndex(), 1);
  EXPECT_EQ(tabs->getCurSelectIndex(), 1);
}

TEST_F(HomeTest, TheDropDownHoldsThePhoneAndServersAndABurstOfDevicesRebuildsItOnce) {
  DeviceManager::getInstance()->removeDevice(uishot::kSampleServerId);
  open();
  const std::string phone = home->deviceArray().front()->deviceName();
  const std::string none = platform::localized("NO_DLNA_DEVICE");
  // No server: the inert row, which changes nothing when tapped.
  ASSERT_TRUE(driver.tap(driver.find("home.devices")));
  driver.advance(0.4);
  EXPECT_EQ(titles(), (std::vector<std::string>{phone, none}));
  int before = loads();
  ASSERT_TRUE(driver.tap(driver.findText(none)));
  driver.advance(0.6);
  EXPECT_EQ(home->currentDevice()->dlnaDeviceID(), 0);
  EXPECT_EQ(loads(), before);

  // Three servers (and a renderer) within 0.3 s: one rebuild, 0.5 s after the last.
  auto registry = DeviceManager::getInstance();
  int rebuilds = home->deviceListRebuilds();
  ASSERT_TRUE(driver.tap(driver.find("home.devices")));
  driver.advance(0.4);
  for (int id : {21, 22, 23}) {
    registry->DLNADeviceAdded(server(id, "Server " + std::to_string(id)));
    ApplicationQueue::drain();
    driver.advance(0.1);
  }
  auto renderer = server(24, "Renderer");
  renderer->setDlnaDeviceType(0);
  registry->DLNADeviceAdded(renderer);
  ApplicationQueue::drain();
  driver.advance(0.45);
  EXPECT_EQ(home->deviceListRebuilds(), rebuilds);
  driver.advance(0.1);
  EXPECT_EQ(home->deviceListRebuilds(), rebuilds + 1);
  driver.advance(2);
  EXPECT_EQ(home->deviceListRebuilds(), rebuilds + 1);
  // The open drop-down shows them at once; renderers are not media sources.
  auto shown = titles();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown.front(), phone);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "Renderer"), 0);
}

TEST_F(HomeTest, ChoosingAServerReloadsEveryPageAndItsDepartureBringsThePhoneBackFirst) {
  open();
  const std::string phone = home->deviceArray().front()->deviceName();
  // From the music page: all three pages follow the device chosen.
  ASSERT_TRUE(driver.tap(driver.find("home.tab.Music")));
  driver.advance(0.6);
  int before = loads();
  choose(uishot::kSampleServerName);
  waitPages(before);
  EXPECT_EQ(home->titleLabel()->text(), uishot::kSampleServerName);
  for (auto* l : lists()) EXPECT_EQ(l->device_ID(), uishot::kSampleServerId);
  EXPECT_EQ(listOf(home->imageShowController())->dlnaInfoArray()->size(), 9u);  // the server's photos

  // The device already shown: nothing reloads.
  before = loads();
  choose(uishot::kSampleServerName);
  driver.advance(1);
  EXPECT_EQ(loads(), before);

  // It leaves: the phone at once, the drop-down's rebuild 0.5 s later.
  int rebuilds = home->deviceListRebuilds();
  DeviceManager::getInstance()->DLNADeviceRemoved(uishot::kSampleServerId);
  ApplicationQueue::drain();  // told on the application queue; the home changes on the main loop
  EXPECT_EQ(home->titleLabel()->text(), uishot::kSampleServerName);
  driver.advance(0.05);
  EXPECT_EQ(home->titleLabel()->text(), phone);
  for (auto* l : lists()) EXPECT_EQ(l->device_ID(), 0);
  EXPECT_EQ(home->deviceListRebuilds(), rebuilds);
  waitPages(before);
  driver.advance(0.6);
  EXPECT_EQ(home->deviceListRebuilds(), rebuilds + 1);
  EXPECT_EQ(home->deviceArray().size(), 1u);
}

TEST_F(HomeTest, TheRootScreensWifiChangeRebuildsTheDeviceList) {
  auto* shown = openRoot();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->deviceArray().size(), 2u);  // the phone and the sample server
  // A server the registry learnt of without telling its listeners.
  DeviceManager::getInstance()->addDevice(31, server(31, "Quiet server"));
  root->wifiStateChangedNotifyUI();
  EXPECT_EQ(shown->deviceArray().size(), 3u);
  nav->setViewControllers({}, false);
}

TEST_F(HomeTest, TheFirstUseTipOverTheRootKeepsTheStatusBarHiddenUntilTapped) {
  auto* shown = openRoot();
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(shown->helpView(), nullptr);
  // The root and the pages show the bar as they appear; the tip's picture
  // stands where the clock would be.
  EXPECT_TRUE(Application::shared().isStatusBarHidden());
  shown->handleGestureClick();
  EXPECT_FALSE(Application::shared().isStatusBarHidden());
  nav->setViewControllers({}, false);
}

}  // namespace
