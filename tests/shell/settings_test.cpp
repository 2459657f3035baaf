// Settings, help and about: the configured rows and their screens, the
// switches and their settings, the two-line rule, the manual update check.
#include "Castora/Setting/UI/ZVSettingViewController.h"

#include "../support/wait.h"
#include "Castora/Setting/UI/ZVHelpViewController.h"
#include "FakeStore.h"
#include "ShellFixture.h"

namespace {

// Gives the rows and switch labels readable text, so the tests can compare titles and toasts.
class Settings : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    platform::LocalizedStrings::set("CELL_HELP_LABEL", "Help");
    platform::LocalizedStrings::set("CELL_ABOUT_LABEL", "About");
    platform::LocalizedStrings::set("TAVIX_SETTING", "Box Wi-Fi");
    platform::LocalizedStrings::set("SETTING_SHAKE_SWITCH", "Vibrate");
  }
  // The rows are written as SettingViewDatas, then a settings screen is built inside a fresh
  // navigation stack.
  void show(platform::Array rows) {
    writeCustomInfo({{"SettingViewDatas", platform::Value(std::move(rows))}});
    settings = std::make_shared<ZVSettingViewController>();
    nav = std::make_shared<ui::NavigationController>(settings);
    GlobalVariable::setNavigationController(nav);
    window->setRootViewController(nav);
    driver.idle();
    driver.advance(0.5);
  }
  std::shared_ptr<ZVSettingViewController> settings;
  std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(Settings, RowsFollowTheConfigurationAndOpenTheirScreens) {
  // "bogus" and the number 3 are dropped, and "k410" becomes the Box Wi-Fi row, so five rows
  // remain.
  show({"about", "help", "k410", "log", "crash", "bogus", platform::Value(3)});
  EXPECT_EQ(settings->datas, (std::vector<std::string>{"About", "Help", "Box Wi-Fi", ZVSettingViewController::kLogTitle,
                                                       ZVSettingViewController::kCrashTitle}));
  const std::pair<int, const char*> opens[] = {
      {0, "ZVAboutViewController"}, {1, "ZVHelpViewController"}, {3, "ZVLogViewController"}, {4, "ZVLogViewController"}};
  for (auto [row, cls] : opens) {
    SCOPED_TRACE(cls);
    // Rows are found by the id setting_row_ plus their index.
    ASSERT_TRUE(driver.tap(driver.find("setting_row_" + std::to_string(row))));
    driver.advance(0.6);
    EXPECT_STREQ(nav->topViewController()->className(), cls);
    // Each tap is undone without animation, so the next tap starts from the settings screen.
    nav->popToRootViewController(false);
    driver.advance(0.6);
  }
  // No box set-up screens exist here: the row leaves the settings in front
  // and says that the feature is not there.
  platform::LocalizedStrings::set("SETTING_ROW_UNAVAILABLE", "%@ is not here");
  ASSERT_TRUE(driver.tap(driver.find("setting_row_2")));
  driver.advance(0.6);
  EXPECT_EQ(nav->topViewController(), settings);
  EXPECT_EQ(toasts->presented(), (std::vector<std::string>{"Box Wi-Fi is not here"}));
}

TEST_F(Settings, SwitchesWriteTheirSettings) {
  show({});
  EXPECT_FALSE(settings->shareSwitch->isOn());
  ASSERT_TRUE(driver.tap(settings->shareSwitch.get()));
  driver.advance(0.3);
  EXPECT_TRUE(platform::UserDefaults::standard().boolForKey("ShareStatus"));
  ASSERT_TRUE(driver.tap(settings->shakeSwitch.get()));
  driver.advance(0.3);
  EXPECT_TRUE(GlobalVariable::getShakeSwitch());
  // A second UserDefaults read from the same file shows both values reached the file. The key
  // "shakeSwicthOn" must be spelled as written.
  platform::UserDefaults standalone(platform::UserDefaults::standard().file());
  EXPECT_TRUE(standalone.boolForKey("ShareStatus"));
  EXPECT_TRUE(standalone.boolForKey("shakeSwicthOn"));
}

TEST_F(Settings, ALabelTooLongForOneLineMakesATallerSwitchRow) {
  platform::LocalizedStrings::set("SETTING_SHAKE_SWITCH", "Vibrate briefly every time a key of the remote is pressed");
  show({});
  // A label that needs two lines raises the switch row to 70.
  EXPECT_EQ(settings->switchSuperView->frame().height(), 70);
  EXPECT_EQ(settings->shakeSwitchLabel->numberOfLines(), 2);
  // The rows below move down by the extra height: 121 + 70 - 47 = 144.
  EXPECT_EQ(settings->otherView->frame().y(), 121 + 70 - 47);
  // The 31-point switch is centred in the taller row: (70 - 31) / 2 = 19.5.
  EXPECT_EQ(settings->shakeSwitch->frame().y(), (70 - 31) / 2.0);
}

TEST_F(Settings, TheManualCheckShowsTheStoresAnswerAsAFailureToast) {
  FakeStore store;
  // The store answers version 1.0, the same as the bundle version, so the check ends in the
  // same-version message.
  store.answer("/lookup?id=913470285", {200, R"({"results":[{"version":"1.0"}]})"});
  AppUpdateManager::setStoreBase(store.base());
  ui::Application::shared().setPreferredLanguages({"en"});
  ui::Application::shared().setBundleVersion("1.0");
  platform::LocalizedStrings::set("UPDATE_SAME_VERSION", "Up to date");
  show({});
  ASSERT_TRUE(driver.tap(settings->checkButton.get()));
  // The clock is advanced 10 ms at each poll until the loading view goes away.
  testsupport::WaitUntil([&] { return !settings->loadingView(); }, testsupport::kWaitLimit,
                         std::chrono::milliseconds(5), [&] { driver.advance(0.01); });
  EXPECT_EQ(settings->loadingView(), nullptr);
  driver.advance(0.6);
  EXPECT_EQ(toasts->presented(), (std::vector<std::string>{"Up to date"}));
}

TEST_F(Settings, TheHelpGuideClosesWhenPulledPastItsLastPage) {
  show({});
  auto help = std::make_shared<ZVHelpViewController>();
  GlobalVariable::pushViewController(help, false);
  driver.advance(0.5);
  // Bouncing is off until the last page is reached. After the first drag the offset is 320 and
  // bouncing is on; a second drag still leaves the guide open, and the third pull closes it.
  EXPECT_FALSE(help->helpScrollView->bounces);
  driver.dragScroll(help->helpScrollView.get(), {320, 0});
  EXPECT_EQ(help->helpScrollView->contentOffset().x, 320);
  EXPECT_TRUE(help->helpScrollView->bounces);
  driver.dragScroll(help->helpScrollView.get(), {320, 0});
  EXPECT_EQ(nav->topViewController(), help);
  driver.dragScroll(help->helpScrollView.get(), {120, 0});
  driver.advance(1);
  EXPECT_EQ(nav->topViewController(), settings);
}

}  // namespace
