// The root screen: the panel beside the menu (taps, drags and flings), the
// buttons the configuration shows, Wi-Fi changes and departing devices.
#include <atomic>
#include <chrono>

#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "Castora/DLNA/UI/Controls/ToastWindowPresenter.h"
#include "Castora/Main/UI/CastoraRootViewController.h"

#include "../support/wait.h"
#include "Castora/UpdateManager/AppUpdateManager.h"
#include "platform/runtime/RunLoop.h"
#include "ShellFixture.h"

namespace {

// Counts Wi-Fi change calls. It is registered under the media home's class name, so the root
// builds this class.
class MediaHome : public NamedScreen, public FamilyDeviceMainViewDelegate {
 public:
  MediaHome() : NamedScreen("MainMediaViewController") {}
  void wifiStateChanged(bool, const std::optional<std::string>&) override { ++wifiChanges; }
  int wifiChanges = 0;
};

class RootScreen : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Loopback port 1 makes any update check started by the root screen fail as a request failure
    // instead of leaving the machine.
    AppUpdateManager::setStoreBase("http://127.0.0.1:1");
    // The factory keeps each instance it makes in media, so tests can inspect the screen the root
    // built.
    ScreenClassRegistry::registerClass("MainMediaViewController", [this] {
      media = std::make_shared<MediaHome>();
      return media;
    });
  }
  // shareButton is written as IsDisplayShareButton before the root screen is built, because the
  // screen reads the configuration when it is made.
  void show(bool shareButton = true) {
    writeCustomInfo({{"MainMenuLists", platform::Array{row("castoraMenu", true), row("remoteClientMenu")}},
                     {"DefaultRightView", "castora"},
                     {"IsDisplayShareButton", shareButton}});
    root = std::make_shared<CastoraRootViewController>();
    nav = std::make_shared<ui::NavigationController>(root);
    GlobalVariable::setNavigationController(nav);
    window->setRootViewController(nav);
    driver.idle();
    // 0.6 s lets the opening animations finish before any assertion.
    driver.advance(0.6);
  }
  // The panel's x is 250 while it sits beside the menu and 0 when it is open.
  double panelX() const { return root->rightView->frame().x(); }

  std::shared_ptr<CastoraRootViewController> root;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<MediaHome> media;
};

TEST_F(RootScreen, StartsWithTheDefaultScreenBesideTheMenuAndOpensWhenTheStripIsTapped) {
  show();
  ASSERT_TRUE(media);
  EXPECT_EQ(root->currentController, media);
  EXPECT_EQ(media->appearances, 1);
  EXPECT_EQ(panelX(), 250);
  EXPECT_FALSE(CastoraMainViewController::isSubviewShowing());
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());

  // x = 290 lies on the strip of the panel that shows past the menu's 250.
  driver.tap(ui::Point{290, 300});
  driver.advance(0.6);
  EXPECT_EQ(panelX(), 0);
  // Open, the mask is fully clear. Back beside the menu, it returns to maxMaskAlpha.
  EXPECT_DOUBLE_EQ(root->windowMask->alpha(), 0);
  EXPECT_TRUE(CastoraMainViewController::isSubviewShowing());
  // Opening disables the idle timer, and backHome leaves it disabled.
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());

  CastoraMainViewController::backHome();
  driver.advance(0.6);
  EXPECT_EQ(panelX(), 250);
  EXPECT_DOUBLE_EQ(root->windowMask->alpha(), root->maxMaskAlpha);
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
}

TEST_F(RootScreen, TheComingSoonToastSlidesInAboveTheAppsName) {
  show();
  auto presenter = std::make_shared<ToastWindowPresenter>();
  ToastQueue::shared().setPresenter(presenter);
  auto* title = driver.find("root_title");
  ASSERT_TRUE(title);
  // Tag 101 is the ott row, whose only effect is the coming-soon toast.
  root->menuList->onClick(101, true);
  driver.advance(ToastQueue::kSlideSeconds);
  ASSERT_TRUE(presenter->toastView());
  ASSERT_TRUE(presenter->window());
  // Both rectangles are converted to window coordinates (a null target), so they can be compared
  // in one space.
  ui::Rect band = presenter->toastView()->convertRectTo(presenter->toastView()->bounds(), nullptr);
  EXPECT_EQ(band.y(), 0) << "the toast has slid in";
  ui::Rect name = title->convertRectTo(title->bounds(), nullptr);
  EXPECT_FALSE(band.intersects(name)) << "the band ends at " << band.maxY() << ", the name starts at " << name.y();
}

TEST_F(RootScreen, DragsSettleByPositionAndFlingsByDirection) {
  struct Case {
    const char* what;
    bool startOpen;
    ui::Point from, to;
    double seconds;
    double settled;
  };
  // In the last case the finger drifts 80 px down against 50 px left, so the fling is not taken by
  // direction, and its position keeps the panel at the side.
  const Case cases[] = {
      {"slow drag released left of the middle opens", false, {300, 300}, {100, 300}, 1.5, 0},
      {"slow drag released right of the middle goes to the side", false, {300, 300}, {200, 300}, 1.5, 250},
      {"slow drag back from open past the middle goes to the side", true, {40, 300}, {240, 300}, 1.5, 250},
      {"fast short fling to the left opens", false, {300, 300}, {250, 305}, 0.05, 0},
      {"fast short fling to the right closes", true, {40, 300}, {100, 305}, 0.05, 250},
      {"a fling with vertical drift settles by position", false, {300, 300}, {250, 380}, 0.05, 250},
  };
  show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a settled open or side state, whatever the previous case left behind.
    if (c.startOpen) root->jumpToSubView();
    else CastoraMainViewController::backHome();
    driver.advance(0.6);
    // The pan is played in 10 steps spread over the case's duration: 0.05 s makes a fling, 1.5 s a
    // slow drag.
    driver.pan(c.from, c.to, 10, c.seconds);
    driver.advance(0.6);
    EXPECT_EQ(panelX(), c.settled);
    // The subview counts as showing exactly when the panel settled fully open at 0.
    EXPECT_EQ(CastoraMainViewController::isSubviewShowing(), c.settled == 0);
  }
}

TEST_F(RootScreen, TwoFingersNeverMoveThePanelNorDoesAnyPanWhileTheMirrorIsChosen) {
  show();
  // The last argument makes this a two-finger pan, which leaves the panel at 250.
  driver.pan({270, 300}, {60, 300}, 10, 1.0, 2);
  driver.advance(0.6);
  EXPECT_EQ(panelX(), 250);

  root->menuList->onClick(104, true);  // the mirror screen is pushed
  driver.advance(0.6);
  EXPECT_TRUE(root->rightView->isHidden());
  // With the mirror tag current, a call to the drag handler with the root's own gesture leaves the
  // panel where it is.
  root->currentBtnTag = 104;
  auto* pan = root->panGesture.get();
  root->onPanelDrag(*pan);
  EXPECT_EQ(panelX(), 250);
}

TEST_F(RootScreen, TheConfigurationChoosesBetweenTheShareAndRightSettingButtonsAndTheLeftOne) {
  for (bool share : {true, false}) {
    SCOPED_TRACE(share);
    show(share);
    EXPECT_EQ(root->btnSetting->isHidden(), !share);
    EXPECT_EQ(root->shareButton->isHidden(), !share);
    EXPECT_EQ(root->btnSettingLeft->isHidden(), share);
    // The root is detached, so the next show builds a fresh screen from the new configuration.
    window->setRootViewController(nullptr);
  }
}

TEST_F(RootScreen, AWifiChangeClearsTheDevicesAndTellsTheMediaHome) {
  show();
  auto device = std::make_shared<DLNADeviceInfo>();
  device->setDlnaDeviceID(7);
  device->setDeviceName("TV");
  DeviceManager::getInstance()->addDevice(7, device);
  // A Wi-Fi change empties the device registry and tells the media home once.
  root->wifiStateChanged();
  EXPECT_TRUE(DeviceManager::getInstance()->devDictionary().empty());
  EXPECT_EQ(media->wifiChanges, 1);
  // The cleared device's listeners run on the application queue and may wait
  // for the main thread or on the clock (a toast's pause): keep both moving
  // until they are done, however long a busy machine keeps that queue from
  // running. The deadline only ends a hang.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The marker job runs on the application queue, sets done, and posts an empty task so the main
  // loop wakes at once.
  ApplicationQueue::run([done] {
    *done = true;
    platform::RunLoop::main().post([] {});  // wakes the loop at once
  });
  // The poll interval is zero. Each step advances the clock 10 ms and runs the main loop up to 5
  // ms or until done.
  testsupport::WaitUntil([&] { return done->load(); }, std::chrono::seconds(120), std::chrono::milliseconds(0), [&] {
    driver.advance(0.01);
    platform::RunLoop::main().runUntil([&] { return done->load(); }, std::chrono::milliseconds(5));
  });
  EXPECT_TRUE(*done);
}

TEST_F(RootScreen, ADepartingDeviceIsAnnouncedOnlyWhenNoneOfItsNameRemainsAndTheApplicationIsActive) {
  show();
  platform::LocalizedStrings::set("MSG_DEVICE_REMOVED", "%@ left");
  // Builds a device with a given id, type and name, the three things the removal logic is given
  // here.
  auto make = [](unsigned id, int type, const char* name) {
    auto d = std::make_shared<DLNADeviceInfo>();
    d->setDlnaDeviceID(id);
    d->setDlnaDeviceType(type);
    d->setDeviceName(name);
    return d;
  };
  auto registry = DeviceManager::getInstance();
  // Device 3 keeps the name "Living room" registered, so the removal of another "Living room" is
  // not announced. "Kitchen" is announced, and "Hall" is not because the application is in the
  // background.
  registry->addDevice(3, make(3, 2, "Living room"));
  root->deviceRemoved(make(4, 0, "Living room"));
  root->deviceRemoved(make(5, 0, "Kitchen"));
  ui::Application::shared().setApplicationState(ui::ApplicationState::Background);
  root->deviceRemoved(make(6, 0, "Hall"));
  driver.advance(0.6);
  EXPECT_EQ(toasts->presented(), (std::vector<std::string>{"Kitchen left"}));
}

}  // namespace
