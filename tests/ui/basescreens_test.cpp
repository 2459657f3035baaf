/*
 * Tests base screen controllers on a navigation stack. A media host's list pan slides the top bar
 * and status bar away and back. Plain and local bases report their orientation and layout
 * settings. A remote host pops itself when its own server goes down, and a player base hears
 * device departures on the main loop. The fixture sets a navigation controller with a hidden bar
 * as the window's root and registers it with GlobalVariable. makeHost assembles a host with a
 * 100-row table and an optional media menu.
 */
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "Castora/DLNA/UI/BaseView/BaseUIViewController.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"
#include "tests/ui/UiFixture.h"

using namespace ui;

namespace {
// Supplies 100 rows, enough content for the table to scroll under a 200-point pan.
struct Rows : TableViewDataSource {
  int numberOfRowsInSection(TableView&, int) override { return 100; }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath) override {
    auto c = t.dequeueReusableCellWithIdentifier("r");
    // Reuses a dequeued cell with identifier r, or makes a new one when none is waiting.
    return c ? c : std::make_shared<TableViewCell>("r");
  }
};

// A device record carrying only an ID; deviceRemoved tests compare it with the host's server ID, 7
// against 8.
std::shared_ptr<DLNADeviceInfo> device(unsigned id) {
  auto d = std::make_shared<DLNADeviceInfo>();
  d->setDlnaDeviceID(id);
  return d;
}
}  // namespace

class BaseScreenTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    rootScreen = std::make_shared<ViewController>();
    nav = std::make_shared<NavigationController>(rootScreen);
    nav->setNavigationBarHidden(true);
    window->setRootViewController(nav);
    // Registered globally for screens to reach the stack; TearDown clears it again.
    GlobalVariable::setNavigationController(nav);
    driver.idle();
  }
  void TearDown() override {
    // Detaches the fixture's data source so the table keeps no pointer to rows after the test.
    if (list) list->tableView()->dataSource = nullptr;
    GlobalVariable::setNavigationController(nullptr);
    UiTest::TearDown();
  }
  // A phone media host as the factory makes it: list, menu with its top bar
  // shown, multi-select button.
  std::shared_ptr<BaseUIViewController> makeHost(bool hideTopAndBottom, bool mediaMenu = true) {
    auto host = std::make_shared<BaseUILocalViewController>();
    list = std::make_shared<TableViewController>();
    list->tableView()->dataSource = &rows;
    host->view()->addSubview(list->viewShared());
    // The list sits under the 64-point top bar and fills the remaining 504 of the 568 points.
    list->view()->setFrame({0, 64, 320, 504});
    host->tableViewController = list;
    host->setHideTopAndBottom(hideTopAndBottom);
    if (mediaMenu) {
      menu = MediaViewMenuController::initWithViews(host, list);
      menu->buildTopBar();
      menu->buildEditButton();
      host->menuViewController = menu;
    } else {
      // A plain controller as the menu: a host built this way gets no hide control.
      host->menuViewController = std::make_shared<ViewController>();
    }
    return host;
  }
  void panUp() {
    // Drags 200 points upward, then advances the clock and settles so the bar slide completes
    // before the checks.
    driver.pan({160, 450}, {160, 250});
    driver.advance(0.4);
    driver.settle();
  }
  void panDown() {
    driver.pan({160, 250}, {160, 400});
    driver.advance(0.4);
    driver.settle();
  }

  Rows rows;
  platform::AppContext::Scope context;
  std::shared_ptr<ViewController> rootScreen;
  std::shared_ptr<NavigationController> nav;
  std::shared_ptr<TableViewController> list;
  std::shared_ptr<MediaViewMenuController> menu;
};

TEST_F(BaseScreenTest, AMediaHostHidesItsBarWhileTheListScrolls) {
  auto host = makeHost(true);
  nav->pushViewController(host, false);
  driver.idle();
  // The control exists only for a host that has both the flag and a media menu.
  ASSERT_TRUE(host->topBottomHideControl());
  auto* bar = menu->navigationBar().get();
  EXPECT_EQ(bar->frame(), (Rect{0, 0, 320, 64}));
  EXPECT_TRUE(menu->editButton()->isHidden());
  EXPECT_FALSE(Application::shared().isStatusBarHidden());

  panUp();
  // Panning up moves the bar off by its full 64-point height and grows the list to the whole
  // 568-point screen.
  EXPECT_EQ(bar->frame().y(), -64);
  EXPECT_EQ(list->view()->frame(), (Rect{0, 0, 320, 568}));
  EXPECT_TRUE(host->isHideState());
  EXPECT_TRUE(Application::shared().isStatusBarHidden());
  EXPECT_FALSE(menu->editButton()->isHidden());  // multi-select only while the bars are hidden

  panDown();
  EXPECT_EQ(bar->frame().y(), 0);
  EXPECT_FALSE(host->isHideState());
  EXPECT_FALSE(Application::shared().isStatusBarHidden());
  EXPECT_TRUE(menu->editButton()->isHidden());

  // Multi-select mode: pans leave the bar where it is until it ends.
  host->topBarHidden(false);
  panUp();
  EXPECT_EQ(bar->frame().y(), 0);
  host->topBarHidden(true);
  panUp();
  EXPECT_EQ(bar->frame().y(), -64);

  // Leaving detaches the control from the table; coming back attaches the
  // same control again and restores the status bar to the last hide state.
  auto* pan = list->tableView()->panGestureRecognizer();
  // Counts the targets on the table's pan recogniser, to see the control detach on push and
  // reattach on pop.
  std::size_t attached = pan->targetCount();
  auto control = host->topBottomHideControl();
  auto other = std::make_shared<ViewController>();
  nav->pushViewController(other, false);
  driver.idle();
  EXPECT_EQ(pan->targetCount(), attached - 1);
  // The status bar is shown while the host is away, so the check after the pop shows the host
  // restoring it from its own hide state.
  Application::shared().setStatusBarHidden(false);
  nav->popViewController(false);
  driver.idle();
  EXPECT_EQ(pan->targetCount(), attached);
  EXPECT_EQ(host->topBottomHideControl(), control);
  EXPECT_TRUE(Application::shared().isStatusBarHidden());
}

TEST_F(BaseScreenTest, HostsWithoutTheFlagOrAMediaMenuGetNoControl) {
  // One host lacks the flag and the other lacks the media menu; neither gets a control, so a pan
  // leaves any bar at y 0.
  for (auto [flag, mediaMenu] : {std::pair{false, true}, std::pair{true, false}}) {
    auto host = makeHost(flag, mediaMenu);
    nav->pushViewController(host, false);
    driver.idle();
    EXPECT_FALSE(host->topBottomHideControl());
    panUp();
    // menu keeps the previous iteration's menu, so the bar is checked only when this host built
    // one.
    if (menu && mediaMenu) {
      EXPECT_EQ(menu->navigationBar()->frame().y(), 0);
    }
    nav->popViewController(false);  // viewWillDisappear with nothing to detach
    driver.idle();
    list->tableView()->dataSource = nullptr;
  }
  auto plain = std::make_shared<BaseUIViewController>();
  EXPECT_TRUE(plain->shouldAutorotateToInterfaceOrientation(1));
  EXPECT_FALSE(plain->shouldAutorotateToInterfaceOrientation(3));
  EXPECT_EQ(plain->supportedInterfaceOrientations(), 2u);
  // view() is called first, so the layout flag is read after the view has loaded.
  plain->view();
  EXPECT_TRUE(plain->wantsFullScreenLayout);
  auto local = std::make_shared<BaseUILocalViewController>();
  local->view();
  EXPECT_FALSE(local->wantsFullScreenLayout);
}

TEST_F(BaseScreenTest, ARemoteHostLeavesWhenItsServerGoesDown) {
  auto manager = DeviceManager::getInstance();
  auto middle = std::make_shared<ViewController>();
  nav->pushViewController(middle, false);
  auto host = std::make_shared<BaseUIRemoteViewController>(7);
  nav->pushViewController(host, false);
  driver.advance(0.5);
  ASSERT_TRUE(host->isListening());
  // Once pushed and shown, the host registers one listener with the device manager.
  EXPECT_EQ(manager->arrayDeviceDownListener().size(), 1u);

  // A different device ID leaves the host on top and still listening.
  host->deviceRemoved(device(8));  // another device
  driver.idle();
  EXPECT_EQ(nav->topViewController(), host);
  EXPECT_TRUE(host->isListening());

  // Reported on a stack thread: handled on the main thread.
  std::thread([&] { manager->arrayDeviceDownListener()[0]->deviceRemoved(device(7)); }).join();
  EXPECT_EQ(nav->topViewController(), host);
  // A report from another thread must not pop the host at once; the pop is awaited on the main run
  // loop, up to kWaitLimit.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return nav->viewControllers().size() == 1; },
                                                 testsupport::kWaitLimit));
  // Lets the pop finish, after which the host has stopped listening and unregistered.
  driver.advance(0.5);
  EXPECT_EQ(nav->topViewController(), rootScreen);
  EXPECT_FALSE(host->isListening());
  EXPECT_TRUE(manager->arrayDeviceDownListener().empty());
}

TEST_F(BaseScreenTest, APlayerBaseListensFromCreationUntilItDisappears) {
  // A player screen that records the departures it is told of, and where.
  struct Player : BasePlayerViewController {
    // Records each departing ID, and onMain stays true only if every call ran on the main thread.
    void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>& d) override {
      heard.push_back(d->dlnaDeviceID());
      onMain = onMain && platform::RunLoop::isMainThread();
    }
    std::vector<unsigned> heard;
    bool onMain = true;
  };
  auto manager = DeviceManager::getInstance();
  {
    auto player = std::make_shared<Player>();
    // The player registers at creation, before it is ever shown.
    EXPECT_EQ(manager->arrayDeviceDownListener().size(), 1u);
    nav->setNavigationBarHidden(true);
    nav->pushViewController(player, false);
    driver.idle();
    // Showing the player shows the navigation bar, and popping it hides the bar again as before.
    EXPECT_FALSE(nav->isNavigationBarHidden());
    EXPECT_EQ(manager->arrayDeviceDownListener().size(), 2u);  // registered again, as it was
    // Reported on a stack thread, and on the main thread: both reach the
    // screen on the main loop, not before.
    std::thread([&] { manager->arrayDeviceDownListener()[0]->deviceRemoved(device(3)); }).join();
    manager->arrayDeviceDownListener()[0]->deviceRemoved(device(4));
    // Neither report is delivered synchronously, not even the one made on the main thread; both
    // arrive in order once the driver idles.
    EXPECT_TRUE(player->heard.empty());
    driver.idle();
    EXPECT_EQ(player->heard, (std::vector<unsigned>{3, 4}));
    EXPECT_TRUE(player->onMain);
    nav->popViewController(false);
    driver.idle();
    EXPECT_TRUE(nav->isNavigationBarHidden());
    EXPECT_TRUE(manager->arrayDeviceDownListener().empty());
  }
  auto table = std::make_shared<BaseUITableViewController>();
  nav->pushViewController(table, false);
  driver.idle();
  EXPECT_TRUE(table->tableView());
  EXPECT_FALSE(table->shouldAutorotateToInterfaceOrientation(4));
}
