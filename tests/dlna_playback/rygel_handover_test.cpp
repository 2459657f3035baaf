// A second renderer takes over: two of rygel's playbin renderers in the test's
// own network namespace; a list plays on the first through the playback
// facade, the facade is switched to the second, and the second is given the
// same item from where the first had got to.

#include <gtest/gtest.h>
#include <poll.h>

#include <set>
#include <unistd.h>

#include <fstream>

#include "../dlna_bridge/bridge_support.h"
#include "../dlna_dmc/dmc_test_support.h"
#include "../support/wait.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackDiscovery.h"
#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/RemotePlayListPlayer.h"
#include "Castora/DLNA/PlayManager/Player/RemotePlayer/RemoteMediaPlayer.h"
#include "Castora/DLNA/Util/Util.h"
#include "scripted_renderer.h"
#include "platform/runtime/AppContext.h"

using dmctest::Peer;

namespace {

const char* const kUrlStem = "http://127.0.0.1:48322/song";
const char* const kFirst = "Castora First Renderer";
const char* const kSecond = "Castora Second Renderer";

// rygel with its playbin renderer, home and configuration under `dir`, so
// each one makes a UDN of its own (its configuration is the user file, as it
// ignores -c); the renderer's name comes from the environment, which rygel
// reads before any configuration file.
bool StartRenderer(Peer* peer, const std::string& dir, const std::string& title) {
  if (enginetest::Shell("mkdir -p '" + dir + "/cfg'") != 0) return false;
  std::ofstream conf(dir + "/cfg/rygel.conf");
  conf << "[general]\ninterface=lo\nport=0\nupnp-enabled=true\nenable-transcoding=false\n\n"
          "[Playbin]\nenabled=true\naudio-sink=fakesink sync=true\nvideo-sink=fakesink sync=true\n\n"
          "[MediaExport]\nenabled=false\n\n[External]\nenabled=false\n\n[MPRIS]\nenabled=false\n\n"
          "[Tracker]\nenabled=false\n\n[Tracker3]\nenabled=false\n\n[LMS]\nenabled=false\n";
  conf.close();
  return peer->Start({"rygel"},
                     {"HOME=" + dir, "XDG_CACHE_HOME=" + dir + "/cache", "XDG_CONFIG_HOME=" + dir + "/cfg",
                      "XDG_DATA_HOME=" + dir + "/data", "GST_REGISTRY=" + dir + "/gst-registry.bin",
                      "RYGEL_PLAYBIN_TITLE=" + title},
                     dir + "/rygel.log");
}

// Waits until `count` renderers of distinct UDNs have each sent an alive: a
// renderer sends byebye before its first alive, and the stack must not start
// in between, or it would admit that renderer and then drop it again. The
// first renderer's alives say nothing of the second's. Answers the UDNs heard.
std::set<std::string> WaitForRendererAlives(int fd, std::size_t count, int ms) {
  std::set<std::string> udns;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  while (udns.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) continue;
    std::string text(buf, static_cast<size_t>(n));
    if (text.find("ssdp:alive") == std::string::npos || text.find("MediaRenderer") == std::string::npos) continue;
    auto at = text.find("uuid:");
    if (at != std::string::npos) udns.insert(text.substr(at, text.find_first_of(":\r\n", at + 5) - at));
  }
  return udns;
}

// Which renderer a UDN is: rygel keeps it in the configuration folder it
// made for that renderer.
bool UdnIsIn(const std::string& dir, const std::string& udn) {
  return enginetest::Shell("grep -rqF '" + udn.substr(5) + "' '" + dir + "'") == 0;
}

class RygelHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    bridgetest::SetNetwork("127.0.0.1");
    dir_ = dmctest::TempDir("handover");
    registry_ = DeviceManager::getInstance();
    DLNACallBackDiscovery::setDeviceUpDelegate(registry_);
    DLNACallBackDiscovery::setDeviceDownDelegate(registry_);
    ASSERT_TRUE(http_.Start({"/usr/bin/python3", std::string(CASTORA_TEST_DATA) + "/../peers/http_media.py",
                             "48322", dir_, "--wav", "song0.wav", "60"},
                            {}, dir_ + "/http.log"));
    ASSERT_TRUE(dmctest::WaitFileHas(dir_ + "/http.log", "ready", dmctest::kPeerStartMs))
        << dmctest::NeverWithin("the media HTTP server never said ready");
    ASSERT_EQ(enginetest::Shell("cd '" + dir_ + "' && cp song0.wav song1.wav && cp song0.wav song2.wav"), 0);
    int ssdp = dmctest::OpenSsdpListener();
    ASSERT_TRUE(StartRenderer(&first_, dir_ + "/first", kFirst));
    ASSERT_TRUE(StartRenderer(&second_, dir_ + "/second", kSecond));
    if (ssdp >= 0) {
      std::set<std::string> heard = WaitForRendererAlives(ssdp, 2, dmctest::kPeerStartMs);
      close(ssdp);
      if (heard.size() < 2) {
        dmctest::PrintLogTails(dir_, {"first/rygel.log", "second/rygel.log"}, 30);
        std::vector<std::string> silent;
        for (const auto& [folder, name] : {std::pair{"first", kFirst}, std::pair{"second", kSecond}}) {
          bool came = false;
          for (const auto& udn : heard) came = came || UdnIsIn(dir_ + "/" + folder, udn);
          if (!came) silent.push_back(name);
        }
        FAIL() << dmctest::NeverWithin(silent.size() == 1
                                           ? "rygel renderer \"" + silent[0] + "\" never announced itself"
                                           : "of the rygel renderers \"" + std::string(kFirst) + "\" and \"" +
                                                 kSecond + "\", " + std::to_string(heard.size()) +
                                                 " announced itself");
      }
    }
    ASSERT_TRUE(DLNAApiCommon::DlnaApiStackInit(9));
    testsupport::WaitUntil(
        [&] {
          for (auto& [id, dev] : registry_->dmrDictionary()) {
            if (dev->deviceName() == kFirst) firstId_ = id;
            if (dev->deviceName() == kSecond) secondId_ = id;
          }
          return !firstId_.empty() && !secondId_.empty();
        },
        testsupport::kPeerStartLimit, std::chrono::milliseconds(50));
    ASSERT_FALSE(firstId_.empty()) << dmctest::NeverWithin("rygel renderer \"" + std::string(kFirst) +
                                                           "\" never came up in the stack");
    ASSERT_FALSE(secondId_.empty()) << dmctest::NeverWithin("rygel renderer \"" + std::string(kSecond) +
                                                            "\" never came up in the stack");
    ASSERT_NE(registry_->dmrDictionary()[firstId_]->udn(), registry_->dmrDictionary()[secondId_]->udn());

    platform::NotificationCenter::defaultCenter().addObserver(token_, "", [this](const platform::Notification& n) {
      if (n.name.rfind("remoteAudio", 0) != 0) return;
      auto v = n.info<int>(kNotificationValueKey);
      auto d = n.info<int>(kNotificationValueDetailKey);
      std::lock_guard<std::mutex> g(m_);
      notes_.push_back({n.name, v ? *v : -1000, d ? *d : -1000});
      cv_.notify_all();
    });
    context_->put(MediaPlayManager::create(nullptr, [] {
      return std::shared_ptr<AbstractPlayListPlayer>(
          RemotePlayListPlayer::create(makeRemoteMediaPlayer, [] { return true; }));
    }));
    facade_ = MediaPlayManager::getInstance();
  }
  void TearDown() override {
    if (facade_) {
      if (auto p = facade_->remotePlayer()) p->stop(false);
    }
    std::shared_ptr<MessageHandler> loop = facade_ ? facade_->remotePlayer()->messageHandler() : nullptr;
    facade_.reset();
    context_->put<MediaPlayManager>(nullptr);
    if (loop) {
      EXPECT_TRUE(loop->waitUntilFinished(std::chrono::seconds(20))) << "the message loop did not end";
    }
    platform::NotificationCenter::defaultCenter().removeObserver(token_.get());
    DLNAApiCommon::DlnaApiStackDestroy();
    for (auto* p : {&first_, &second_, &http_}) p->Stop();
    EXPECT_TRUE(SyncWorkerBase::waitForPollingToEnd(testsupport::kWaitLimit));
    enginetest::Shell("rm -rf '" + dir_ + "'");
    bridgetest::ResetNetwork();
  }

  struct Note {
    std::string name;
    int value, detail;
  };
  // Runs the main loop until a notification from `mark` on satisfies `pred`.
  std::optional<Note> WaitNote(std::size_t mark, const std::function<bool(const Note&)>& pred, int seconds) {
    std::optional<Note> found;
    platform::RunLoop::main().runUntil([&] {
      std::lock_guard<std::mutex> g(m_);
      for (std::size_t i = mark; i < notes_.size(); i++) {
        if (pred(notes_[i])) {
          found = notes_[i];
          return true;
        }
      }
      return false;
    }, std::chrono::seconds(seconds));
    return found;
  }
  std::size_t Mark() {
    std::lock_guard<std::mutex> g(m_);
    return notes_.size();
  }
  static std::shared_ptr<PlayListItems> Songs() {
    auto list = std::make_shared<PlayListItems>();
    for (int i = 0; i < 3; i++) {
      auto m = std::make_shared<DLNAAudioInfo>();
      m->setUrl(kUrlStem + std::to_string(i) + ".wav");
      m->setShareUrl(m->url());
      m->setTitle("song " + std::to_string(i));
      m->setMetaData(std::string());  // a server item: the renderer reads the URL
      list->push_back(std::make_shared<PlayListItemInfo>(m));
    }
    return list;
  }
  // rygel builds its first playbin pipeline slowly on a loaded machine, slow
  // enough to run into the stack's request time-out; each renderer takes that
  // cost here, before the hand-over is timed.
  void WarmUp(const std::string& id) {
    RemotePlayControl control;
    control.setConnectedDmr(registry_->dmrDictionary()[id]);
    auto m = std::make_shared<DLNAAudioInfo>();
    m->setUrl(std::string(kUrlStem) + "2.wav");
    m->setMetaData(std::string());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    };
    ASSERT_TRUE(testsupport::WaitUntil([&] { return control.setTransportUri(m); }, left(),
                                       std::chrono::milliseconds(200)));
    ASSERT_TRUE(control.sendPlay());
    std::shared_ptr<DLNAPositionInfo> info;
    testsupport::WaitUntil(
        [&] {
          info = control.getPositionInfo();
          return info && info->returnValue() && info->trackDur() > 0;
        },
        left(), std::chrono::milliseconds(100));
    ASSERT_TRUE(info && info->trackDur() > 0) << "renderer never prerolled";
    ASSERT_TRUE(control.sendStop());
  }
  // Pauses the renderer `id` behind the players' backs.
  bool PauseRenderer(const std::string& id) {
    RemotePlayControl control;
    control.setConnectedDmr(registry_->dmrDictionary()[id]);
    return control.sendPause();
  }
  // What the renderer `id` itself says it plays, asked directly.
  std::shared_ptr<DLNAPositionInfo> AskRenderer(const std::string& id) {
    RemotePlayControl control;
    control.setConnectedDmr(registry_->dmrDictionary()[id]);
    return control.getPositionInfo();
  }

  platform::AppContext::Scope context_;
  std::string dir_, firstId_, secondId_;
  Peer first_, second_, http_;
  std::shared_ptr<DeviceManager> registry_;
  std::shared_ptr<MediaPlayManager> facade_;
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Note> notes_;
};

TEST_F(RygelHandOver, SecondRendererTakesOverListModeAndPosition) {
  const std::string position = "remoteAudioPlayPositionUpdateNotification";
  ASSERT_NO_FATAL_FAILURE(WarmUp(firstId_));
  ASSERT_NO_FATAL_FAILURE(WarmUp(secondId_));
  facade_->setRemotePlayDeviceId(firstId_);
  facade_->setRemotePlayList(Songs(), 0);
  facade_->setRemotePlayMode(MediaPlayModeLoop);
  auto mark = Mark();
  ASSERT_EQ(facade_->remotePlay(1, 0), 0);
  // A few seconds into the second song on the first renderer.
  ASSERT_TRUE(WaitNote(mark, [&](const Note& n) { return n.name == position && n.value >= 4; }, 30));
  auto old = facade_->remotePlayer();
  int index = facade_->getRemoteCurrentPlayIndex();
  int at = facade_->remoteGetPosition();
  ASSERT_EQ(index, 1);
  ASSERT_GE(at, 4);
  auto onFirst = AskRenderer(firstId_);
  ASSERT_TRUE(onFirst && onFirst->returnValue());
  EXPECT_EQ(onFirst->trackURI(), std::string(kUrlStem) + "1.wav");

  // The switch: a new play-list player with the list and the mode.
  facade_->setRemotePlayDeviceId(secondId_);
  auto now = facade_->remotePlayer();
  ASSERT_NE(now, old);
  ASSERT_TRUE(now->getPlayList());
  EXPECT_EQ(now->getPlayList()->size(), 3u);
  EXPECT_EQ(facade_->getRemotePlayMode(), MediaPlayModeLoop);
  EXPECT_EQ(now->getPlayMode(), MediaPlayModeLoop);

  // The replaced player goes on following the first renderer, which holds
  // the same item: paused there, its readings (an older position, a paused
  // state) must not reach the new player.
  ASSERT_TRUE(PauseRenderer(firstId_));

  // The same item from where the first renderer had got to.
  mark = Mark();
  ASSERT_EQ(facade_->remotePlay(index, at), 0);
  auto done = WaitNote(mark, [](const Note& n) { return n.name == "remoteAudioPlayErrorNotification"; }, 30);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->value, 0) << "the push to the second renderer";
  auto first = WaitNote(mark, [&](const Note& n) { return n.name == position; }, 20);
  ASSERT_TRUE(first);
  EXPECT_GE(first->value, at);
  EXPECT_LE(first->value, at + 4);
  EXPECT_EQ(first->detail, 60);
  EXPECT_EQ(facade_->getRemoteCurrentPlayIndex(), 1);
  EXPECT_EQ(now->getPlayingUrl(), std::string(kUrlStem) + "1.wav");
  EXPECT_EQ(now->getPlayingDeviceId(), secondId_);

  auto onSecond = AskRenderer(secondId_);
  ASSERT_TRUE(onSecond && onSecond->returnValue());
  EXPECT_EQ(onSecond->trackURI(), std::string(kUrlStem) + "1.wav");
  int secondAt = static_cast<int>(Util::longTimeStringToSeconds(onSecond->relTime()));
  EXPECT_GE(secondAt, at);
  EXPECT_LE(secondAt, at + 5);

  // Only the second renderer's readings reach the facade from now on: the
  // first one's would make the time jump back and forth.
  ASSERT_TRUE(WaitNote(mark, [&](const Note& n) { return n.name == position && n.value >= first->value + 3; }, 60));
  {
    std::lock_guard<std::mutex> g(m_);
    int last = -1;
    for (std::size_t i = mark; i < notes_.size(); i++) {
      if (notes_[i].name != position) continue;
      EXPECT_GE(notes_[i].value, last) << "the position went back: readings of the first renderer";
      last = notes_[i].value;
    }
  }
  // The state follows the second renderer too: time moving under a stopped
  // state would show a play button over a playing song.
  platform::RunLoop::main().runUntil([&] { return facade_->remoteGetPlayState() == MediaPlayStatePlaying; },
                                     testsupport::kWaitLimit);
  EXPECT_EQ(facade_->remoteGetPlayState(), MediaPlayStatePlaying);
}

}  // namespace
