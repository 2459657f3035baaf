// Start-up pieces that need no stack: the first-start help guide, the
// settings file check, the chat application's URLs.
#include "Castora/Main/AppDelegate.h"

#include "Castora/Main/UI/CastoraRootViewController.h"
#include "ShellFixture.h"
#include "platform/device/WXApi.h"

namespace {

class Startup : public ShellTest {
 protected:
  wx::WXApi::Scope chat;
};

TEST_F(Startup, TheHelpGuideCoversTheRootScreenOnTheFirstStartOnly) {
  auto root = std::make_shared<NamedScreen>("CastoraMainViewController");
  auto nav = std::make_shared<ui::NavigationController>(root);
  GlobalVariable::setNavigationController(nav);
  window->setRootViewController(nav);
  driver.idle();
  AppDelegate::shared().checkFirstSetup();
  driver.advance(0.5);
  EXPECT_STREQ(nav->topViewController()->className(), "ZVHelpViewController");
  EXPECT_EQ(platform::UserDefaults::standard().string("FirstSetup"), "no");
  nav->popToRootViewController(false);
  AppDelegate::shared().checkFirstSetup();
  driver.advance(0.5);
  EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(Startup, ADamagedSettingsFileIsSetAsideAndTheDefaultsApply) {
  auto file = platform::UserDefaults::standard().file();
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "<?xml version=\"1.0\"?><plist><dict><key>ShareStatus</key><tr";
  EXPECT_FALSE(AppDelegate::checkSettingsFile());
  EXPECT_TRUE(std::filesystem::exists(file.string() + ".damaged"));
  EXPECT_FALSE(platform::UserDefaults::standard().hasKey("ShareStatus"));
  platform::UserDefaults::standard().setBool("ShareStatus", true);
  EXPECT_TRUE(AppDelegate::checkSettingsFile());

  // A list that is not a dictionary is as unusable.
  platform::writePropertyListFile(file, platform::Value(platform::Array{"a"}));
  EXPECT_FALSE(AppDelegate::checkSettingsFile());
}

TEST_F(Startup, OnlyTheChatApplicationsUrlsAreItsOwn) {
  wx::WXApi::registerApp(AppDelegate::kChatAppId);
  EXPECT_TRUE(AppDelegate::shared().handleOpenURL(std::string(AppDelegate::kChatAppId) + "://platformId=wechat"));
  EXPECT_FALSE(AppDelegate::shared().openURL("https://example.org/x", "other"));
}

}  // namespace
