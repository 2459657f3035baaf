// The main menu: its rows from the configuration, the screens it makes once
// from the screen table and caches, the OTT toast, the mirror held apart, and
// the rows a connected box cannot serve.
#include "Castora/Main/UI/ZVMainMenuList.h"

#include "Entity/ZVDevice.h"
#include "ShellFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Alerts.h"

namespace {

// Records every screen handed to the delegate together with its jump flag, in order.
struct Passed : ZVMainMenuListDelegate {
  std::vector<std::pair<std::shared_ptr<ui::ViewController>, bool>> calls;
  void passViewController(const std::shared_ptr<ui::ViewController>& vc, bool jump) override {
    calls.emplace_back(vc, jump);
  }
};

class MainMenu : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The rows come in configured order. The true on the first row is checked below as that row's
    // select flag.
    writeCustomInfo({{"MainMenuLists", platform::Array{row("castoraMenu", true), row("remoteClientMenu"),
                                                       row("mirrorMenu"), row("tvMarketMenu"), row("ottMenu")}},
                     {"DefaultRightView", "castora"},
                     {"IsJumpToSubView", true}});
  }
  // The delegate is set only after create returns, so a handover made during creation is not
  // recorded.
  std::shared_ptr<ZVMainMenuList> load() {
    auto menu = ZVMainMenuList::create();
    menu->menuListDelegate = passed;
    return menu;
  }
  // Collects the row tags in menu order.
  std::vector<int> tags(const ZVMainMenuList& m) {
    std::vector<int> out;
    for (auto& i : m.menuList) out.push_back(i->tag);
    return out;
  }
  std::shared_ptr<Passed> passed = std::make_shared<Passed>();
};

TEST_F(MainMenu, LoadingMakesTheRemoteScreenAndMediaHomeAndReadsTheConfiguration) {
  auto menu = load();
  // The tags follow the configured order castora, remote, mirror, tvMarket, ott; this is the same
  // name-to-tag mapping that tagForDefaultName shows.
  EXPECT_EQ(tags(*menu), (std::vector<int>{102, 103, 104, 106, 101}));
  EXPECT_TRUE(menu->menuList[0]->select);
  // made counts constructions per class name. Loading builds the remote and media screens, but not
  // settings until its row is chosen.
  EXPECT_EQ(made["ZVBlackRemoteViewController"], 1);
  EXPECT_EQ(made["MainMediaViewController"], 1);
  EXPECT_EQ(made.count("ZVSettingViewController"), 0u);
  ASSERT_TRUE(menu->mediaController);
  EXPECT_STREQ(menu->mediaController->className(), "MainMediaViewController");
  // The cache is keyed by the tag as a string: "102" holds the media home.
  EXPECT_EQ(menu->cacheControllerDictionary.at("102"), menu->mediaController);
  EXPECT_EQ(menu->defaultBtnTag, 102);
  EXPECT_TRUE(menu->isJumpToSubView);
  EXPECT_EQ(menu->currentController, menu->mediaController);
  // The current controller is set on load, but currentBtnTag stays 0 until a click.
  EXPECT_EQ(menu->currentBtnTag, 0);
}

TEST_F(MainMenu, DefaultScreenNamesMapToTags) {
  // Names match exactly: "Castora" with a capital letter and the empty name both give 0.
  const std::pair<const char*, int> cases[] = {{"ottvideo", 101}, {"castora", 102}, {"remote", 103}, {"mirror", 104},
                                               {"tvMarket", 106}, {"", 0},          {"Castora", 0}};
  for (auto [name, tag] : cases) EXPECT_EQ(ZVMainMenuList::tagForDefaultName(name), tag) << name;
}

TEST_F(MainMenu, AScreenIsMadeOnceAndChoosingItAgainOnlyReopensThePanel) {
  auto menu = load();
  // Tag 105 is not among the configured rows, yet onClick still builds the settings screen and
  // caches it.
  menu->onClick(105, true);
  menu->onClick(105, true);
  EXPECT_EQ(made["ZVSettingViewController"], 1);
  ASSERT_EQ(passed->calls.size(), 2u);
  // The second click hands over the same object, so it comes from the cache, not a new
  // construction.
  EXPECT_EQ(passed->calls[0].first, passed->calls[1].first);
  EXPECT_STREQ(passed->calls[0].first->className(), "ZVSettingViewController");
  EXPECT_EQ(menu->cacheControllerDictionary.at("105"), passed->calls[0].first);

  // Back to the media home: the cached one, not a new one.
  menu->onClick(102, false);
  EXPECT_EQ(made["MainMediaViewController"], 1);
  EXPECT_EQ(passed->calls.back().first, menu->mediaController);
  EXPECT_FALSE(passed->calls.back().second);
}

TEST_F(MainMenu, AFunctionWithoutAScreenClassHandsOverNothing) {
  auto menu = load();
  // Tag 106 has no screen class, so nullptr is handed over. The current tag still moves to 106,
  // and nothing is cached.
  menu->onClick(106, true);
  ASSERT_EQ(passed->calls.size(), 1u);
  EXPECT_EQ(passed->calls[0].first, nullptr);
  EXPECT_EQ(menu->currentBtnTag, 106);
  EXPECT_EQ(menu->cacheControllerDictionary.count("106"), 0u);
}

TEST_F(MainMenu, TheOttRowOnlyShowsItsToast) {
  auto menu = load();
  menu->onClick(102, true);
  auto before = passed->calls.size();
  // Section 0, row 4 is the ott row (tag 101). Only the selection moves; the current tag and
  // screen stay on 102.
  menu->onMenuClick({0, 4});
  driver.advance(0.6);
  EXPECT_EQ(passed->calls.size(), before);
  EXPECT_EQ(menu->currentBtnTag, 102);
  EXPECT_TRUE(menu->menuList[4]->select);
  EXPECT_FALSE(menu->menuList[0]->select);
  EXPECT_EQ(toasts->presented(), (std::vector<std::string>{"敬请期待"}));
}

// The mirror screen is built once and kept in mirrorController, outside the cache dictionary.
TEST_F(MainMenu, TheMirrorScreenIsMadeOnceAndHandedOverEveryTimeButNeverCached) {
  auto menu = load();
  menu->onClick(104, true);
  menu->onClick(104, true);
  EXPECT_EQ(made["ZVRemoteReverseMirrorViewController"], 1);
  ASSERT_EQ(passed->calls.size(), 2u);
  EXPECT_EQ(passed->calls[0].first, passed->calls[1].first);
  EXPECT_EQ(menu->cacheControllerDictionary.count("104"), 0u);
  EXPECT_EQ(menu->mirrorController, passed->calls[0].first);
}

TEST_F(MainMenu, ABoxWithoutCapabilitiesLosesItsRowsAndTheUnsupportedScreenGivesWayToTheMediaHome) {
  auto menu = load();
  // Tag 106 is chosen first, so losing its row also takes the path that sends the panel back to
  // the media home.
  menu->onClick(106, true);
  auto box = std::make_shared<ZVDevice>();
  // With the feature string "6" the market row (106) goes and the mirror row stays.
  box->setDeviceFeature(std::string("6"));  // the mirror, not the market
  platform::NotificationCenter::defaultCenter().post("DeviceConnectSuccessEvent", box);
  EXPECT_EQ(tags(*menu), (std::vector<int>{102, 103, 104, 101}));
  // While the alert waits, the menu marks a pending jump to the main screen with fromType 1.
  EXPECT_TRUE(menu->isJumpToMainViewController);
  EXPECT_EQ(menu->fromType, 1);
  ASSERT_TRUE(ui::AlertView::current());
  // Pressing the tips button stores isDisplayAlert as false, selects 102 with no jump, and clears
  // the pending flag.
  ASSERT_TRUE(driver.pressAlertButton(platform::localized("ALERT_TIPS")));
  EXPECT_EQ(platform::UserDefaults::standard().object("isDisplayAlert"), platform::Value(false));
  EXPECT_EQ(menu->currentBtnTag, 102);
  EXPECT_FALSE(passed->calls.back().second);
  EXPECT_FALSE(menu->isJumpToMainViewController);

  // The user asked not to be told again: the next loss is handled silently.
  auto alerts = ui::Application::shared().alertHistory().size();
  menu->onClick(104, true);
  // A device with no feature string loses the mirror row as well.
  platform::NotificationCenter::defaultCenter().post("DeviceConnectSuccessEvent", std::make_shared<ZVDevice>());
  EXPECT_EQ(tags(*menu), (std::vector<int>{102, 103, 101}));
  EXPECT_EQ(ui::Application::shared().alertHistory().size(), alerts);
  EXPECT_EQ(menu->currentBtnTag, 102);

  // A box that serves both brings the rows back.
  auto full = std::make_shared<ZVDevice>();
  // "06" serves both the mirror and the market, so all five rows return.
  full->setDeviceFeature(std::string("06"));
  platform::NotificationCenter::defaultCenter().post("DeviceConnectSuccessEvent", full);
  EXPECT_EQ(tags(*menu), (std::vector<int>{102, 103, 104, 106, 101}));
}

TEST_F(MainMenu, ADamagedConfigurationFallsBackToTheBuiltInMenu) {
  // The configuration is cut off inside the menu key, so the built-in five rows and default 102
  // are used.
  std::ofstream(dir / "bundle" / "CustomInfo.plist") << "<plist><dict><key>MainMenuLists";
  auto menu = load();
  EXPECT_EQ(tags(*menu), (std::vector<int>{102, 103, 104, 106, 101}));
  EXPECT_EQ(menu->defaultBtnTag, 102);

  // Unknown rows and values of the wrong type are skipped, not trusted.
  writeCustomInfo({{"MainMenuLists", platform::Array{row("castoraMenu"), row("bogusMenu"), platform::Value("x")}},
                   {"DefaultRightView", platform::Value(7)}});
  auto other = load();
  EXPECT_EQ(tags(*other), (std::vector<int>{102}));
  EXPECT_EQ(other->defaultBtnTag, 0);
}

}  // namespace
