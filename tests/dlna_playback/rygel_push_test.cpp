// The push player against rygel's playbin renderer in a network namespace of
// the test's own: a server item is pushed, followed to PLAYING and through its
// positions, and another control point taking the renderer over is reported
// as preemption.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "../dlna_bridge/bridge_support.h"
#include "../dlna_dmc/dmc_test_support.h"
#include "../support/wait.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackDiscovery.h"
#include "Castora/DLNA/PlayManager/Player/RemotePlayer/RemoteMediaPlayer.h"
#include "scripted_renderer.h"
#include "platform/runtime/AppContext.h"

using dmctest::Peer;
using playtest::Recorder;

namespace {

class RygelPush : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enginetest::OwnNetwork());
    bridgetest::SetNetwork("127.0.0.1");
    dir_ = dmctest::TempDir("playback");
    registry_ = DeviceManager::getInstance();
    DLNACallBackDiscovery::setDeviceUpDelegate(registry_);
    DLNACallBackDiscovery::setDeviceDownDelegate(registry_);
    ASSERT_TRUE(http_.Start({"/usr/bin/python3", std::string(CASTORA_TEST_DATA) + "/../peers/http_media.py",
                             "48321", dir_, "--wav", "tone.wav", "60"},
                            {}, dir_ + "/http.log"));
    ASSERT_TRUE(dmctest::WaitFileHas(dir_ + "/http.log", "ready", dmctest::kPeerStartMs))
        << dmctest::NeverWithin("the media HTTP server never said ready");
    ASSERT_TRUE(dmctest::StartRygel(&rygel_, dir_, "Castora Playback Renderer"))
        << dmctest::NeverWithin("rygel renderer \"Castora Playback Renderer\" never announced itself",
                                dmctest::kRygelSettleLimit);
    ASSERT_TRUE(DLNAApiCommon::DlnaApiStackInit(9));
    testsupport::WaitUntil([&] { return !registry_->dmrDictionary().empty(); }, testsupport::kPeerStartLimit,
                           std::chrono::milliseconds(50));
    ASSERT_FALSE(registry_->dmrDictionary().empty())
        << dmctest::NeverWithin("rygel renderer \"Castora Playback Renderer\" never came up in the stack");
    dmrId_ = registry_->dmrDictionary().begin()->first;
    player_ = RemoteMediaPlayer::create();
    player_->setMediaPlayerListener(rec_);
    player_->setDMRPreemptedListener(rec_);
    player_->setPlayingDeviceId(dmrId_);
  }
  void TearDown() override {
    if (player_) player_->stop(false);
    player_.reset();
    DLNAApiCommon::DlnaApiStackDestroy();
    rygel_.Signal(SIGCONT);
    for (auto* p : {&rygel_, &http_}) p->Stop();
    EXPECT_TRUE(SyncWorkerBase::waitForPollingToEnd(testsupport::kWaitLimit));
    enginetest::Shell("rm -rf '" + dir_ + "'");
    bridgetest::ResetNetwork();
  }
  // Runs the main loop until the recorder has reported `line` (a trailing '*'
  // matches any rest); lines up to it are kept in heard_.
  bool Heard(const std::string& line, int seconds) {
    return HeardWhere([&](const std::string& l) {
      return l == line || (line.back() == '*' && l.rfind(line.substr(0, line.size() - 1), 0) == 0);
    }, seconds);
  }
  // A position of at least `from` seconds into a song of `duration`: polls
  // twice a second may skip any one second on a loaded machine.
  bool HeardPositionFrom(int from, int duration, int seconds) {
    return HeardWhere([&](const std::string& l) {
      int p = -1, d = -1;
      return std::sscanf(l.c_str(), "position %d/%d", &p, &d) == 2 && p >= from && d == duration;
    }, seconds);
  }
  bool HeardWhere(const std::function<bool(const std::string&)>& match, int seconds) {
    return platform::RunLoop::main().runUntil([&] {
      for (auto& l : rec_->take()) pending_.push_back(l);
      while (!pending_.empty()) {
        std::string l = pending_.front();
        pending_.erase(pending_.begin());
        heard_.push_back(l);
        if (match(l)) return true;
      }
      return false;
    }, std::chrono::seconds(seconds));
  }

  platform::AppContext::Scope context_;
  std::string dir_, dmrId_;
  Peer rygel_, http_;
  std::shared_ptr<DeviceManager> registry_;
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  std::shared_ptr<RemoteMediaPlayer> player_;
  std::vector<std::string> heard_, pending_;
};

TEST_F(RygelPush, FollowedToPlayingAndPreemptedByAnotherControlPoint) {
  const std::string uri = "http://127.0.0.1:48321/tone.wav";
  ASSERT_EQ(player_->play(0, uri, std::string()), 0);
  ASSERT_TRUE(Heard("state 2", 60)) << testing::PrintToString(heard_);
  ASSERT_TRUE(Heard("position *", 60)) << testing::PrintToString(heard_);
  EXPECT_EQ(player_->getDuration(), 60);
  EXPECT_EQ(player_->getPlayingUrl(), uri);

  // Past the tenth second, where a position read by fixed offsets went wrong.
  ASSERT_TRUE(HeardPositionFrom(12, 60, 25)) << testing::PrintToString(heard_);

  std::string out;
  ASSERT_EQ(enginetest::Shell("cp '" + dir_ + "/tone.wav' '" + dir_ + "/other.wav'"), 0);
  ASSERT_EQ(enginetest::Shell("/usr/bin/python3 " + std::string(CASTORA_TEST_DATA) +
                                  "/peers/gupnp_take_over.py http://127.0.0.1:48321/other.wav",
                              &out), 0) << out;
  ASSERT_TRUE(Heard("preempted", 20)) << testing::PrintToString(heard_);
  ASSERT_TRUE(Heard("state 0", 60)) << testing::PrintToString(heard_);
  EXPECT_FALSE(player_->isFollowing());
}

}  // namespace
