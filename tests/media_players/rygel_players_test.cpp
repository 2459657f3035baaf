// The play launcher and the player screens against rygel's playbin renderer
// in the test's own network namespace: the lists' drag-up push reaches the
// renderer, a song handed from the phone to the renderer and back resumes
// where it was, and a renderer gone before the push ends in the push toast
// with the phone taking over. The phone plays through the real movie player
// with no sound output; the songs come from a small HTTP server that logs
// what it serves.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../dlna_bridge/bridge_support.h"
#include "../dlna_dmc/dmc_test_support.h"
#include "../support/wait.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackDiscovery.h"
#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/PlayManager/Player/RemotePlayer/RemoteMediaPlayer.h"
#include "Castora/DLNA/PlayManager/RemoteSync/SyncManager.h"
#include "Castora/DLNA/UI/MediaPlayer/AudioMediaPlayerViewController.h"
#include "Castora/DLNA/DeviceManager/CurrentDeviceUtil.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/UI/MediaPlayer/MediaPlayUtil.h"
#include "Castora/DLNA/UI/MediaPlayer/MediaPlayUtilLauncher.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MoviePlayer.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Window.h"

// GCC 12's optimizer takes the atomic loads behind player() in these lambdas for
// writes into an empty region (a known false positive of -Wstringop-overflow).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

using dmctest::Peer;

namespace {

constexpr int kPort = 48341;
const std::string kSong = "http://127.0.0.1:" + std::to_string(kPort) + "/song.wav";
constexpr char kPlayersRenderer[] = "Castora Players Renderer";

class RygelPlayers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    bridgetest::SetNetwork("127.0.0.1");
    platform::media::MoviePlayer::setOutputs("null", "null");
    dir_ = dmctest::TempDir("players");
    ASSERT_TRUE(http_.Start({"/usr/bin/python3", std::string(CASTORA_TEST_DATA) + "/../peers/http_media.py",
                             std::to_string(kPort), dir_, "--wav", "song.wav", "60"},
                            {}, dir_ + "/http.log"));
    ASSERT_TRUE(dmctest::WaitFileHas(dir_ + "/http.log", "ready", dmctest::kPeerStartMs))
        << dmctest::NeverWithin("the media HTTP server never said ready");
    ASSERT_TRUE(dmctest::StartRygel(&rygel_, dir_ + "/rygel", kPlayersRenderer))
        << dmctest::RygelNeverCame(kPlayersRenderer);

    platform::LocalizedStrings::clear();  // keys read as themselves
    toasts_ = std::make_shared<RecordingToastPresenter>();
    ToastQueue::shared().setPresenter(toasts_);
    CurrentDeviceUtil::getInstance();
    registry_ = DeviceManager::getInstance();
    DLNACallBackDiscovery::setDeviceUpDelegate(registry_);
    DLNACallBackDiscovery::setDeviceDownDelegate(registry_);
    registry_->addDeviceDownListener(downs_);
    ASSERT_TRUE(DLNAApiCommon::DlnaApiStackInit(9));
    const double start = testsupport::kPeerStartLimit.count() / 1000.0;
    ASSERT_TRUE(until([&] { return !registry_->dmrDictionary().empty(); }, start))
        << dmctest::NeverWithin("rygel renderer \"" + std::string(kPlayersRenderer) +
                                "\" never reached the registry");
    // rygel announces its renderer once more as its player plugin comes up,
    // goodbye first; the renderer is settled once it is back.
    if (until([&] { return downs_->count > 0; }, 5)) {
      ASSERT_TRUE(until([&] { return !registry_->dmrDictionary().empty(); }, start))
          << dmctest::NeverWithin("rygel renderer \"" + std::string(kPlayersRenderer) +
                                  "\" never came back to the registry");
    }
    dmrId_ = registry_->dmrDictionary().begin()->first;

    window_ = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 568});
    home_ = std::make_shared<ui::ViewController>();
    nav_ = std::make_shared<ui::NavigationController>(home_);
    nav_->setNavigationBarHidden(true);
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
    GlobalVariable::setNavigationController(nav_);
    installMediaPlayUtilLauncher();
    platform::NotificationCenter::defaultCenter().addObserver(token_, "", [this](const platform::Notification& n) {
      if (n.name.find("Audio") == std::string::npos) return;
      const int* v = n.info<int>(kNotificationValueKey);
      std::lock_guard<std::mutex> g(m_);
      notes_.push_back({n.name, v ? *v : -1000, std::chrono::steady_clock::now()});
    });
    driver_.idle();
  }

  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token_.get());
    if (nav_) nav_->popToRootViewController(false);
    driver_.idle();
    // The players' message threads end once nothing holds the players.
    std::vector<std::weak_ptr<MessageHandler>> loops;
    if (auto pm = MediaPlayManager::getInstance()) {
      pm->localStop();
      pm->remoteStop(false);
      until([&] { return pm->localGetPlayState() == 0 && pm->remoteGetPlayState() == 0; }, 10);
      for (auto& p : {pm->localPlayer(), pm->remotePlayer()}) {
        if (p) loops.push_back(p->messageHandler());
      }
    }
    MediaPlayLauncher::setInstance(nullptr);
    context_->put<MediaPlayUtil>(nullptr);  // it holds the facade
    if (window_) window_->setHidden(true);
    context_->put<MediaPlayManager>(nullptr);
    until([&] { return std::all_of(loops.begin(), loops.end(), [](auto& l) { return l.expired(); }); }, 20);
    DLNAApiCommon::DlnaApiStackDestroy();
    for (auto* p : {&rygel_, &http_}) p->Stop();
    EXPECT_TRUE(SyncWorkerBase::waitForPollingToEnd(testsupport::kWaitLimit));
    enginetest::Shell("rm -rf '" + dir_ + "'");
    bridgetest::ResetNetwork();
  }

  // Runs the main loop (real clock) until `done` or the deadline.
  bool until(const std::function<bool()>& done, double seconds) {
    return testsupport::WaitUntil(done, std::chrono::milliseconds(static_cast<int>(seconds * 1000)),
                                  std::chrono::milliseconds(2), [&] { driver_.idle(); });
  }

  struct Note {
    std::string name;
    int value;
    std::chrono::steady_clock::time_point at;
  };
  std::size_t mark() {
    std::lock_guard<std::mutex> g(m_);
    return notes_.size();
  }
  // The first notification `name` after `from` whose value passes `pred`.
  std::optional<Note> waitNote(std::size_t from, const std::string& name, const std::function<bool(int)>& pred,
                               double seconds) {
    std::optional<Note> found;
    until(
        [&] {
          std::lock_guard<std::mutex> g(m_);
          for (std::size_t i = from; i < notes_.size(); i++) {
            if (notes_[i].name == name && pred(notes_[i].value)) {
              found = notes_[i];
              return true;
            }
          }
          return false;
        },
        seconds);
    return found;
  }

  static MediaPlayLauncher::Items songs() {
    auto m = std::make_shared<DLNAAudioInfo>();
    m->setUrl(kSong);
    m->setShareUrl(kSong);
    m->setTitle("Song");
    m->setName("Song");
    m->setMetaData(std::string());  // a server item: the renderer reads the URL
    return {m};
  }
  std::shared_ptr<AudioMediaPlayerViewController> player() {
    return std::dynamic_pointer_cast<AudioMediaPlayerViewController>(nav_->topViewController());
  }
  bool served(const std::string& what) { return dmctest::ReadFile(dir_ + "/http.log").find(what) != std::string::npos; }
  bool toasted(const std::string& prefix) {
    for (auto& e : toasts_->events) {
      if (e.what == "present" && e.text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  struct Downs : DeviceDownDelegate {
    void deviceRemoved(const std::shared_ptr<DLNADeviceInfo>&) override { count++; }
    std::atomic<int> count{0};
  };

  std::shared_ptr<Downs> downs_ = std::make_shared<Downs>();
  platform::AppContext::Scope context_;
  ui::Application::Scope application_;
  platform::AppContext::Hold<ToastQueue> toastQueue_;  // the test's own
  std::string dir_, dmrId_;
  Peer http_, rygel_;
  std::shared_ptr<DeviceManager> registry_;
  ui::Driver driver_;
  std::shared_ptr<RecordingToastPresenter> toasts_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::ViewController> home_;
  std::shared_ptr<ui::NavigationController> nav_;
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
  std::mutex m_;
  std::vector<Note> notes_;
};

TEST_F(RygelPlayers, DragUpPushReachesTheRendererWhichFetchesTheSong) {
  int flights = 0;
  auto from = mark();
  MediaPlayLauncher::getInstance()->runMediaPlayerWithPushAnimate(songs(), 0, -1, false, [&] {
    flights++;
    return 0.8;
  });
  EXPECT_EQ(flights, 1);
  ASSERT_TRUE(until([&] { return player() != nullptr; }, 60));
  EXPECT_FALSE(player()->isLocal());
  EXPECT_EQ(player()->curPlayerDeviceID(), dmrId_);
  // Accepted (SetAVTransportURI and Play), then PLAYING as the renderer reports it.
  auto accepted = waitNote(from, "remoteAudioPlayErrorNotification", [](int) { return true; }, 60);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->value, 0);
  EXPECT_TRUE(waitNote(from, "remoteAudioPlayStateChangeNotification", [](int v) { return v == 2; }, 30));
  EXPECT_TRUE(waitNote(from, "remoteAudioPlayPositionUpdateNotification", [](int v) { return v >= 1; }, 30));
  EXPECT_TRUE(served("GET /song.wav"));
  EXPECT_EQ(flights, 1);
}

TEST_F(RygelPlayers, HandOverToTheRendererAndBackResumesWithinASecond) {
  // The song starts on the phone from a tap.
  auto from = mark();
  MediaPlayLauncher::getInstance()->runMediaPlayer(songs(), 0, -1);
  ASSERT_TRUE(until([&] { return player() != nullptr; }, 60));
  ASSERT_TRUE(player()->isLocal());
  ASSERT_TRUE(waitNote(from, "LocalAudioPlayPositionUpdateNotification", [](int v) { return v >= 3; }, 30));
  ASSERT_TRUE(until([&] { return player()->mediaPosition() >= 3; }, 60));

  // Pushed: the renderer goes on from the phone's last position.
  int phoneAt = player()->mediaPosition();
  auto pushedAt = std::chrono::steady_clock::now();
  from = mark();
  ASSERT_TRUE(driver_.tap(driver_.find("push")));
  ASSERT_TRUE(until([&] { return !player()->isLocal(); }, 60));
  auto accepted = waitNote(from, "remoteAudioPlayErrorNotification", [](int) { return true; }, 60);
  ASSERT_TRUE(accepted);
  ASSERT_EQ(accepted->value, 0);
  auto first = waitNote(from, "remoteAudioPlayPositionUpdateNotification", [](int v) { return v > 0; }, 30);
  ASSERT_TRUE(first);
  double since = std::chrono::duration<double>(first->at - pushedAt).count();
  EXPECT_GE(first->value, phoneAt - 1);
  EXPECT_LE(first->value, phoneAt + 1 + since) << "renderer at " << first->value << " s, " << since << " s after";

  // A few seconds on, pulled back: the phone goes on from the renderer's last position.
  ASSERT_TRUE(waitNote(from, "remoteAudioPlayPositionUpdateNotification", [&](int v) { return v >= phoneAt + 3; }, 30));
  ASSERT_TRUE(until([&] { return player()->mediaPosition() >= phoneAt + 3; }, 60));
  int rendererAt = player()->mediaPosition();
  auto pulledAt = std::chrono::steady_clock::now();
  from = mark();
  ASSERT_TRUE(driver_.tap(driver_.find("push")));
  ASSERT_TRUE(until([&] { return player()->isLocal(); }, 60));
  auto back = waitNote(from, "LocalAudioPlayPositionUpdateNotification", [](int v) { return v > 0; }, 30);
  ASSERT_TRUE(back);
  since = std::chrono::duration<double>(back->at - pulledAt).count();
  EXPECT_GE(back->value, rendererAt - 1);
  EXPECT_LE(back->value, rendererAt + 1 + since) << "phone at " << back->value << " s, " << since << " s after";
  // The renderer was told to stop.
  EXPECT_TRUE(waitNote(from, "remoteAudioPlayStateChangeNotification", [](int v) { return v == 0; }, 60));
}

TEST_F(RygelPlayers, RendererGoneBeforeThePushShowsThePushToastAndThePhoneTakesOver) {
  rygel_.Signal(SIGKILL);  // no goodbye: the registry still lists it
  auto from = mark();
  MediaPlayLauncher::getInstance()->runMediaPlayerWithPushAnimate(songs(), 0, -1, false, [] { return 0.8; });
  ASSERT_TRUE(until([&] { return player() != nullptr; }, 60));
  auto failed = waitNote(from, "remoteAudioPlayErrorNotification", [](int) { return true; }, 60);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->value, -7);
  ASSERT_TRUE(until([&] { return toasted("PUSH_"); }, 60)) << ::testing::PrintToString(toasts_->presented());
  // Stop and pull: the phone plays the song.
  ASSERT_TRUE(until([&] { return player() && player()->isLocal(); }, 60));
  EXPECT_TRUE(waitNote(from, "LocalAudioPlayStateChangeNotification", [](int v) { return v == 2; }, 30));
}

}  // namespace
