// The share sheet: tiles per configured target, the message each sends, and
// the alert when the chat application is missing.
#include "Castora/Share/ShareView.h"

#include "Castora/Share/ShareModel.h"
#include "Castora/UpdateManager/AppUpdateManager.h"
#include "ShellFixture.h"
#include "platform/device/WXApi.h"

namespace {

// Sets the store base and localized texts that the share message and the missing-app alert are
// built from.
class Share : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    AppUpdateManager::setStoreBase("https://store.test");
    platform::LocalizedStrings::set("ABOUT_APP_NAME", "Castora");
    // The description holds <, & and quotes, and the test below expects it to reach the message
    // unchanged.
    platform::LocalizedStrings::set("SHARE_MESSAGE_DESCRIPTION", "Try <it> & \"see\"");
    platform::LocalizedStrings::set("NOT_INSTALL_WE_CHAT", "No chat app");
  }
  std::shared_ptr<ShareView> open(platform::Array targets) {
    writeCustomInfo({{"SharePlaforms", platform::Value(std::move(targets))}});
    // The sheet is 320 × 568. Closed, its y is 568, just below the window.
    auto sheet = std::make_shared<ShareView>(ui::Rect{0, 0, 320, 568});
    window->addSubview(sheet);
    driver.idle();
    return sheet;
  }

  wx::WXApi::Scope chat;
};

TEST_F(Share, TargetsMapToTilesInTheConfigurationsOrder) {
  // "weixin friends" maps to type 0 and "weixin moments" to type 1. "mail" is dropped, and order
  // follows the configuration.
  const std::pair<std::vector<const char*>, std::vector<int>> cases[] = {
      {{"weixin friends", "weixin moments"}, {0, 1}},
      {{"weixin moments"}, {1}},
      {{"weixin moments", "mail", "weixin friends"}, {1, 0}},
      {{}, {}},
  };
  for (const auto& [names, types] : cases) {
    platform::Array a;
    for (auto* n : names) a.push_back(n);
    auto sheet = open(a);
    ASSERT_EQ(sheet->tiles().size(), types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
      EXPECT_EQ(sheet->tiles()[i]->shareType, types[i]);
      // Tiles are laid out at x = 20 + 160·i: 20 for the first tile, 180 for the second.
      EXPECT_EQ(sheet->tiles()[i]->frame().x(), 20 + 160.0 * i);
    }
    sheet->removeFromSuperview();
  }
}

TEST_F(Share, ATileSendsTheStorePageToItsSceneAndClosesTheSheet) {
  auto sheet = open({"weixin moments"});
  ASSERT_TRUE(driver.tap(sheet->tiles()[0]->bgButton()));
  driver.advance(0.6);
  auto sent = wx::WXApi::sentRequests();
  ASSERT_EQ(sent.size(), 1u);
  // The moments target sends to the timeline scene, as a web page message rather than text.
  EXPECT_EQ(sent[0].scene, wx::WXSceneTimeline);
  EXPECT_FALSE(sent[0].bText);
  ASSERT_TRUE(sent[0].message && sent[0].message->mediaObject);
  EXPECT_EQ(sent[0].message->title, "Castora");
  EXPECT_EQ(sent[0].message->description, "Try <it> & \"see\"");
  // The page URL is the store base plus "/app/id913470285".
  EXPECT_EQ(sent[0].message->mediaObject->webpageUrl, "https://store.test/app/id913470285");
  EXPECT_EQ(sheet->frame().y(), 568);
}

TEST_F(Share, WithoutTheChatApplicationTheUserIsToldAndNothingIsSent) {
  // When the chat application is reported missing, the sheet shows an alert, sends nothing, and
  // still closes.
  wx::WXApi::setWXAppInstalled(false);
  auto sheet = open({"weixin friends"});
  ASSERT_TRUE(driver.tap(sheet->tiles()[0]->bgButton()));
  driver.advance(0.6);
  EXPECT_TRUE(wx::WXApi::sentRequests().empty());
  ASSERT_FALSE(ui::Application::shared().alertHistory().empty());
  EXPECT_EQ(ui::Application::shared().alertHistory().back().message, "No chat app");
  EXPECT_EQ(sheet->frame().y(), 568);
}

TEST_F(Share, TheCancelButtonAndATapBesideThePanelCloseTheSheet) {
  for (bool cancel : {true, false}) {
    auto sheet = open({"weixin friends"});
    if (cancel) ASSERT_TRUE(driver.tap(sheet->cancelButton()));
    else driver.tap(ui::Point{160, 100});
    driver.advance(0.6);
    EXPECT_EQ(sheet->frame().y(), 568) << cancel;
    sheet->removeFromSuperview();
  }
}

}  // namespace
