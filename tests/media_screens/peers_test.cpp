// The media home inside the root screen over minidlna and rygel's renderer,
// with the DLNA stack running, in a network namespace of the test's own:
// the drop-down offers the media server (not the renderer), its photos, music
// and videos show on the home's pages and in a screen the factory builds for
// it, and when minidlna stops while the home shows its lists the user is
// told and the home goes back to the phone.

#include "../dlna_bridge/bridge_support.h"
#include "../dlna_dmc/dmc_test_support.h"
#include "../support/wait.h"
#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"
#include "Castora/DLNA/UI/BaseView/BaseUIViewController.h"
#include "Castora/DLNA/UI/MainView/MainMediaViewController.h"
#include "Castora/DLNA/UI/MainView/MediaScreens.h"
#include "Castora/DLNA/UI/MediaView/Cell/MediaListViewCell.h"
#include "Castora/DLNA/UI/MediaView/Factory/MediaViewControllerFactory.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/Main/UI/CastoraRootViewController.h"
#include "Castora/UpdateManager/AppUpdateManager.h"
#include "MediaFixture.h"

#include <thread>

using namespace ui;

namespace {

constexpr const char* kServer = "Castora Peer Shelf";
constexpr const char* kRenderer = "Castora Peer Renderer";

MediaViewController* peersListOf(const std::shared_ptr<BaseUIViewController>& page) {
  return page ? dynamic_cast<MediaViewController*>(page->tableViewController.get()) : nullptr;
}

std::vector<std::string> titlesShown(MediaViewController& list) {
  std::vector<std::string> out;
  if (!list.dlnaInfoArray()) return out;  // none while a device switch reloads
  for (auto& item : *list.dlnaInfoArray()) {
    if (auto m = std::dynamic_pointer_cast<DLNAMediaInfo>(item)) out.push_back(m->title());
  }
  return out;
}

class MediaPeers : public MediaTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    MediaTest::SetUp();
    bridgetest::SetNetwork("127.0.0.1");
    dir = dmctest::TempDir("media_screens");
    toasts = std::make_shared<RecordingToastPresenter>();
    ToastQueue::shared().setPresenter(toasts);
    AppUpdateManager::setStoreBase("http://127.0.0.1:1");
    registerMediaScreens();
  }
  void TearDown() override {
    if (nav) nav->setViewControllers({}, false);
    DLNAApiCommon::DlnaApiStackDestroy();
    rygel.Stop();
    minidlna.Stop();
    if (HasFailure()) dmctest::PrintLogTails(dir, {"rygel.log", "minidlna.log"});
    // The screens run in the process's context: its delegates go with the test.
    DLNACallBackDiscovery::setDeviceUpDelegate(nullptr);
    DLNACallBackDiscovery::setDeviceDownDelegate(nullptr);
    DLNACallBackDiscovery::setMediaBrowseDelegate(nullptr);
    bridgetest::ResetNetwork();
    MediaTest::TearDown();
    enginetest::Shell("rm -rf '" + dir + "'");
  }

  // Runs the loop and the virtual clock until `done`, or fails after `seconds` of real time.
  bool until(const std::function<bool()>& done, double seconds) {
    if (!testsupport::WaitUntil(done, std::chrono::milliseconds(static_cast<int>(seconds * 1000)),
                                std::chrono::milliseconds(20), [&] { driver.advance(0.05); }))
      return false;
    driver.idle();
    return true;
  }

  int serverId() const {
    for (auto& [key, d] : DeviceManager::getInstance()->dmsDictionary()) {
      if (d->deviceName() == kServer) return static_cast<int>(d->dlnaDeviceID());
    }
    return -1;
  }

  int pageLoads() {
    int n = 0;
    for (auto* page : {&home->imageShowController(), &home->videoShowController(), &home->musicShowController()}) {
      if (auto* l = peersListOf(*page)) n += l->loadsFinished();
    }
    return n;
  }

  std::string dir;
  dmctest::Peer minidlna, rygel;
  std::shared_ptr<RecordingToastPresenter> toasts;
  std::shared_ptr<CastoraRootViewController> root;
  MainMediaViewController* home = nullptr;
};

TEST_F(MediaPeers, AServerShownInTheHomeAndInItsOwnScreenThenGoneGivesANoticeAndThePhoneBack) {
  std::string media = dir + "/media";
  ASSERT_EQ(enginetest::Shell("mkdir -p '" + media + "' '" + dir + "/db' && /usr/bin/python3 " +
                              std::string(CASTORA_TEST_DATA) + "/../dlna_dmc/peers/make_media_tree.py '" + media +
                              "' 0"),
            0);
  ASSERT_TRUE(dmctest::StartMinidlna(&minidlna, dir, media, kServer, 48250));
  ASSERT_TRUE(dmctest::WaitFileHas(dir + "/minidlna.log", "finished", dmctest::kPeerStartMs))
      << dmctest::NeverWithin("minidlna \"" + std::string(kServer) + "\" never finished its scan");
  ASSERT_TRUE(dmctest::StartRygel(&rygel, dir, kRenderer)) << dmctest::RygelNeverCame(kRenderer);
  // One song on the phone, to tell the phone's lists from the server's.
  SqlObject song;
  song.setTableName("Audio");
  song.setColumnValues({{"item_id", "s0"}, {"url", "ipod-library://item/s0.mp3"}, {"title", "Phone song"},
                        {"parent_id", "2"}, {"device_id", std::int64_t{0}}});
  DataPersistencer().insertSqlObject(song);

  // The application's order: the registry and the browse receiver, then the stack.
  auto registry = DeviceManager::getInstance();
  DLNACallBackDiscovery::setDeviceUpDelegate(registry);
  DLNACallBackDiscovery::setDeviceDownDelegate(registry);
  MediaBrowser::getInstance();
  gDlnaDmcBrowsePauseMs = 100;
  DLNAApiCommon::DlnaApiSetLogLevel(0);
  ASSERT_TRUE(DLNAApiCommon::DlnaApiStackInit(9));

  root = std::make_shared<CastoraRootViewController>();
  show(root);
  driver.advance(0.6);
  home = dynamic_cast<MainMediaViewController*>(root->currentController.get());
  ASSERT_NE(home, nullptr) << "the root screen shows the media home";
  // The menu's media sharing item slides the panel with the home open.
  ASSERT_TRUE(driver.tap(driver.find("menu_castoraMenu")));
  driver.advance(1.0);
  ASSERT_TRUE(CastoraMainViewController::isSubviewShowing());
  if (home->helpView()) driver.tap(Driver::centerOf(home->helpView()));
  const std::string phoneName = home->deviceArray().front()->deviceName();

  // The stack walks the server into the catalogue: three photos, five tracks, two videos.
  int server = -1;
  ASSERT_TRUE(until([&] {
    server = serverId();
    if (server < 0 || registry->dmrDictionary().empty()) return false;
    RemoteMediaDataProvider p(server);
    return p.getImageCount() == 3 && p.getAudioCount() == 5 && p.getVideoCount() == 2;
  }, 90)) << (serverId() < 0 ? dmctest::NeverWithin("minidlna \"" + std::string(kServer) +
                                                     "\" never reached the registry")
              : registry->dmrDictionary().empty() ? dmctest::NeverWithin("rygel renderer \"" +
                                                                         std::string(kRenderer) +
                                                                         "\" never reached the registry")
                                                  : std::string("minidlna's media never all reached the catalogue"));
  driver.advance(0.6);  // the drop-down's rebuild

  // The drop-down offers media servers only.
  ASSERT_TRUE(driver.tap(driver.find("home.devices")));
  driver.advance(0.6);
  EXPECT_EQ(home->deviceListSheet()->titles(), (std::vector<std::string>{phoneName, kServer}));
  int before = pageLoads();
  ASSERT_TRUE(driver.tap(driver.findText(kServer)));
  ASSERT_TRUE(until([&] { return pageLoads() >= before + 3; }, 30));
  EXPECT_EQ(home->titleLabel()->text(), kServer);
  auto* photos = peersListOf(home->imageShowController());
  auto* music = peersListOf(home->musicShowController());
  auto* videos = peersListOf(home->videoShowController());
  EXPECT_EQ(photos->device_ID(), server);
  EXPECT_EQ(photos->dlnaInfoArray()->size(), 3u);
  EXPECT_EQ(videos->dlnaInfoArray()->size(), 2u);
  // Music by pinyin: the Chinese titles sort among the Latin ones by their sound.
  auto songs = titlesShown(*music);
  ASSERT_EQ(songs.size(), 5u);
  EXPECT_EQ(songs.front(), "Morning Song");
  EXPECT_NE(std::find(songs.begin(), songs.end(), "月亮代表我的心"), songs.end());
  // Only the phone has other albums and a play history.
  auto photoMenu = std::dynamic_pointer_cast<MediaViewMenuController>(home->imageShowController()->menuViewController);
  ASSERT_NE(photoMenu, nullptr);
  EXPECT_TRUE(photoMenu->bottomView()->isHidden());

  // The server's videos in a screen of their own, as the factory builds it for a server.
  auto serverScreen = MediaViewControllerFactory(server).createVideoViewController();
  ASSERT_NE(std::dynamic_pointer_cast<BaseUIRemoteViewController>(serverScreen), nullptr);
  nav->pushViewController(serverScreen, false);
  driver.idle();
  auto* serverVideos = peersListOf(serverScreen);
  ASSERT_TRUE(until([&] { return serverVideos->loadsFinished() > 0; }, 30));
  EXPECT_EQ(serverVideos->dlnaInfoArray()->size(), 2u);
  auto rows = serverVideos->tableView()->visibleCells();
  ASSERT_EQ(rows.size(), 2u);
  auto* row = dynamic_cast<MediaListViewCell*>(rows.front().get());
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->titleLable()->text().empty());
  nav->popViewController(false);
  driver.advance(0.6);
  ASSERT_EQ(nav->topViewController(), root);

  // minidlna stops (its byebye) while the home shows its lists.
  minidlna.Stop();
  ASSERT_TRUE(until([&] {
    return serverId() < 0 && nav->topViewController() == root && !toasts->presented().empty() &&
           titlesShown(*music) == std::vector<std::string>{"Phone song"};
  }, 60)) << "minidlna's departure: registry " << serverId() << ", top " << nav->topViewController()->className()
          << ", notices " << toasts->presented().size() << ", songs " << titlesShown(*music).size();
  EXPECT_EQ(toasts->presented(), (std::vector<std::string>{"\"" + std::string(kServer) + "\" has gone"}));
  EXPECT_EQ(home->titleLabel()->text(), phoneName);
  for (auto* list : {photos, music, videos}) EXPECT_EQ(list->device_ID(), 0);
  driver.advance(0.6);
  // The drop-down's rebuild: the phone and the inert "no server" row.
  EXPECT_EQ(home->deviceListSheet()->titles(),
            (std::vector<std::string>{phoneName, platform::localized("NO_DLNA_DEVICE")}));
}

}  // namespace
