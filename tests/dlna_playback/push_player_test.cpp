// The push player against a scripted renderer: each test step moves the
// virtual clock by one polling period and lets each polling worker make one
// reading, so the listener sequences below are exact.

#include <gtest/gtest.h>

#include "Castora/DLNA/DLNAUniSwitch/ApplicationQueue.h"
#include "Castora/DLNA/PlayManager/Player/RemotePlayer/RemoteMediaPlayer.h"
#include "Castora/DLNA/PlayManager/RemoteSync/SyncManager.h"
#include "scripted_playback.h"

namespace {

using namespace playtest;

const std::string kShare = "ipod-library://item/7.mp3";
const std::string kPush = "/Push/" + kShare;
const std::string kSeen = "http://10.0.0.2:49152" + kPush;  // how a renderer reports the pushed file

class PushPlayer : public ScriptedPlayback {
 protected:
  void SetUp() override {
    ScriptedPlayback::SetUp();
    addRenderer(5, "tv", "uuid:tv");
    player = RemoteMediaPlayer::create();
    player->setMediaPlayerListener(rec);
    player->setDMRPreemptedListener(rec);
    player->setDMRVolumeUpdateListener(rec);
    player->setPlayingDeviceId("5");
  }
  void TearDown() override {
    player.reset();
    ScriptedPlayback::TearDown();
  }

  // The renderer plays the pushed item at `pos` of `dur` seconds.
  void Playing(int pos, int dur = 120, int state = 1) {
    renderer->set([&](ScriptedRenderer::State& s) {
      s.transportState = state;
      s.trackURI = kSeen;
      char t[32];
      std::snprintf(t, sizeof t, "0:%02d:%02d", pos / 60, pos % 60);
      s.relTime = t;
      s.trackDur = dur;
    });
  }
  // The new workers' first readings come right after the push, transport first.
  void Push(int start = 0) {
    ASSERT_EQ(player->play(start, kShare, std::nullopt), 0);
    Settle();
  }
  void Settle() {
    pacer.firstReadings(vt);
  }
  void Pass(int n = 1) { pacer.periods(vt, n); }
  // A renderer's volume event, as the stack hands it on.
  static void VolumeEvent(int device, int volume) {
    auto v = std::make_shared<DLNAVolumeInfo>();
    v->setDeviceID(device);
    v->setReturnValue(true);
    v->setCurrentVolume(volume);
    DLNACallBackPlayControl::dlnaDmcSyncVolume(v);
    ApplicationQueue::drain();
    platform::RunLoop::main().runUntilIdle();
  }

  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::shared_ptr<RemoteMediaPlayer> player;
};

TEST_F(PushPlayer, PushSendsUriPlayAndSeekThenReportsStateAndPosition) {
  Playing(0);
  Push(0);
  // A start at 0 still seeks; a phone item goes out as its push URL.
  EXPECT_EQ(renderer->takeCommands(), (Lines{"SetPrivateURI " + kPush, "Play 1", "Seek 2 0 0"}));
  EXPECT_EQ(player->getVolume(), 20);
  EXPECT_EQ(player->getPlayingUrl(), kPush);
  // First readings: state at once, position unchanged at 0 is not reported.
  EXPECT_EQ(rec->take(), (Lines{"state 2"}));
  Playing(1);
  Pass();  // unchanged transport every second pass only
  Playing(2);
  Pass();
  EXPECT_EQ(rec->take(), (Lines{"position 1/120", "state 2", "position 2/120"}));
  EXPECT_EQ(player->getPlayPosition(), 2);
  EXPECT_EQ(player->getDuration(), 120);

  // A server item goes out with its own URL and metadata.
  ASSERT_EQ(player->play(0, std::string("http://10.0.0.9/a.mp4"), std::string("<DIDL-Lite/>")), 0);
  Settle();
  EXPECT_EQ(renderer->takeCommands(),
            (Lines{"SetURI http://10.0.0.9/a.mp4 <DIDL-Lite/>", "Play 1", "Seek 2 0 0"}));
  EXPECT_EQ(player->getPlayingUrl(), "http://10.0.0.9/a.mp4");

  // Full stop: state 0 to the listener, Stop to the renderer, nothing followed.
  rec->take();
  EXPECT_EQ(player->stop(false), 0);
  EXPECT_EQ(rec->take(), (Lines{"state 0"}));
  EXPECT_EQ(renderer->takeCommands(), (Lines{"Stop"}));
  EXPECT_FALSE(player->isFollowing());
  EXPECT_EQ(player->getPlayState(), 0);
  EXPECT_EQ(player->getPlayPosition(), -1);
}

TEST_F(PushPlayer, BadPushesAndRefusedCommands) {
  EXPECT_EQ(player->play(0, std::nullopt, std::nullopt), -1);
  EXPECT_EQ(player->play(-1, kShare, std::nullopt), -1);
  // Nothing pushed: commands are not sent and answer 0.
  EXPECT_EQ(player->pause(), 0);
  EXPECT_EQ(player->seekTo(10), 0);
  EXPECT_EQ(player->stop(false), 0);
  EXPECT_TRUE(renderer->takeCommands().empty());

  renderer->refuse("SetPrivateURI");
  EXPECT_EQ(player->play(0, kShare, std::nullopt), -1);
  EXPECT_FALSE(player->isFollowing());
  EXPECT_EQ(renderer->takeCommands(), (Lines{"SetPrivateURI " + kPush}));
  // A Play refused while the renderer loads the item is sent again once the
  // renderer shows it loaded; a Seek to 0 refused is not needed.
  renderer->refuse("SetPrivateURI", 0);
  renderer->refuse("Play", 1);
  renderer->refuse("Seek", 1);
  renderer->set([](ScriptedRenderer::State& s) { s.transportState = 0; });
  EXPECT_EQ(player->play(0, kShare, std::nullopt), 0);
  EXPECT_EQ(renderer->takeCommands(), (Lines{"SetPrivateURI " + kPush, "Play 1", "Play 1", "Seek 2 0 0"}));
  player->stop(false);
  // A renderer given a new item while it plays goes on by itself and refuses
  // Play meanwhile: the push stands.
  renderer->refuse("Play");
  renderer->set([](ScriptedRenderer::State& s) { s.transportState = 1; });
  EXPECT_EQ(player->play(0, kShare, std::nullopt), 0);
  EXPECT_EQ(renderer->takeCommands(), (Lines{"Stop", "SetPrivateURI " + kPush, "Play 1", "Play 1", "Seek 2 0 0"}));
  player->stop(false);

  auto fresh = std::make_shared<ScriptedRenderer>();
  useRenderer(fresh);
  Playing(0);
  Push();
  fresh->refuse("Pause");
  fresh->refuse("Stop");
  EXPECT_EQ(player->pause(), -1);
  // A refused Stop is reported to the caller, not swallowed.
  EXPECT_EQ(player->stop(false), -1);
  EXPECT_EQ(player->getPlayState(), 0);
}

TEST_F(PushPlayer, FinishNearTheEndStopsFollowingAndIgnoresLaterReadings) {
  Playing(117);
  Push();
  Playing(118);
  Pass();
  rec->take();
  // A renderer that unloads the item at its end reads 0 of 0 before it
  // reports STOPPED: the last real reading decides.
  Playing(0, 0, 1);
  Pass();
  EXPECT_EQ(rec->take(), (Lines{"state 2"}));  // and no position 0
  Playing(0, 0, 0);
  Pass();
  EXPECT_EQ(rec->take(), (Lines{"finish 0"}));
  EXPECT_FALSE(player->isFollowing());
  // Pushed, not followed: commands still reach the renderer.
  EXPECT_EQ(player->pause(), 0);
  EXPECT_EQ(renderer->takeCommands().back(), "Pause");
  Pass(4);
  EXPECT_TRUE(rec->take().empty());
}

TEST_F(PushPlayer, StopAwayFromTheEndIsAbnormalAfterSevenSeconds) {
  Playing(100);
  Push();
  Playing(110, 120, 0);  // STOPPED 10 s before the end: the clock starts
  Pass();
  // A PLAYING reading within the 7 s clears it.
  Pass(4);
  Playing(110, 120, 1);
  Pass(2);
  rec->take();
  Playing(110, 120, 0);
  Pass();  // first STOPPED reading passed on: clock starts again
  EXPECT_EQ(player->getPlayState(), 0);
  // Unchanged readings are passed on every second; 7 s is not yet more than 7.
  Pass(14);
  EXPECT_TRUE(rec->take().empty());
  Pass(2);
  EXPECT_EQ(rec->take(), (Lines{"error -5 REMOTE_PLAYER_STOP_ABNORMAL", "state 0"}));
  EXPECT_FALSE(player->isFollowing());
}

TEST_F(PushPlayer, StoppedBeforeAnyPositionCountsAsAwayFromTheEnd) {
  renderer->set([](ScriptedRenderer::State& s) { s.transportState = 0; s.trackURI = kSeen; });
  Push();
  Pass(15);
  EXPECT_TRUE(rec->take().empty());
  Pass(2);
  EXPECT_EQ(rec->take(), (Lines{"error -5 REMOTE_PLAYER_STOP_ABNORMAL", "state 0"}));
}

TEST_F(PushPlayer, AnotherControllersTrackIsPreemption) {
  // The first reading of the process shows another URI: preempted at once.
  renderer->set([](ScriptedRenderer::State& s) { s.transportState = 1; s.trackURI = "http://x/other.mp4"; });
  ASSERT_EQ(player->play(0, kShare, std::nullopt), 0);
  Settle();
  EXPECT_EQ(rec->take(), (Lines{"state 2", "preempted", "state 0"}));
  EXPECT_FALSE(player->isFollowing());

  // After a match, a mismatch is tolerated for 3 s and preempts after that.
  Playing(5);
  Push();
  Pass();
  rec->take();
  renderer->set([](ScriptedRenderer::State& s) { s.trackURI = kSeen + "?x"; });  // the push URL with a tail
  Pass(6);  // 3 s after the last match: not yet more than 3
  EXPECT_EQ(rec->take(), (Lines{"state 2", "state 2", "state 2"}));
  Pass();
  EXPECT_EQ(rec->take(), (Lines{"state 2", "preempted", "state 0"}));
  EXPECT_FALSE(player->isFollowing());
}

TEST_F(PushPlayer, ReadFailuresWhilePlayingAndWhileStopped) {
  // Transport: one failure is reported at once; while playing it is -15.
  Playing(3);
  Push();
  rec->take();
  renderer->set([](ScriptedRenderer::State& s) { s.transportOk = false; });
  Pass();
  EXPECT_EQ(rec->take(), (Lines{"error -15 SYNC_STATE_FAILED", "state 0"}));
  EXPECT_FALSE(player->isFollowing());

  // While stopped the same failure is an abnormal stop.
  renderer->set([](ScriptedRenderer::State& s) { s.transportOk = true; s.transportState = 0; s.trackURI = kSeen; });
  Push();
  rec->take();
  renderer->set([](ScriptedRenderer::State& s) { s.transportOk = false; });
  Pass();
  EXPECT_EQ(rec->take(), (Lines{"error -5 REMOTE_PLAYER_STOP_ABNORMAL", "state 0"}));
}

TEST_F(PushPlayer, PositionFailsOnlyOnTheThirdMissInARow) {
  Playing(3);
  Push();
  Pass();
  rec->take();
  renderer->set([](ScriptedRenderer::State& s) { s.positionOk = false; });
  Pass(2);
  renderer->set([](ScriptedRenderer::State& s) { s.positionOk = true; });
  Pass();  // a good reading resets the count
  renderer->set([](ScriptedRenderer::State& s) { s.positionOk = false; });
  Pass(2);
  EXPECT_EQ(rec->take(), (Lines{"state 2", "state 2", "state 2"}));
  Pass();
  EXPECT_EQ(rec->take(), (Lines{"error -14 SYNC_POSITION_FAILED", "state 0"}));
  EXPECT_FALSE(player->isFollowing());
}

TEST_F(PushPlayer, SeekCompletesByReadingOrFallbackAndNeverTwice) {
  Playing(10);
  Push();
  rec->take();
  renderer->takeCommands();
  // Reached: 59 is within 1 s of 60; the 5 s fallback then completes nothing.
  ASSERT_EQ(player->seekTo(60), 0);
  EXPECT_EQ(renderer->takeCommands(), (Lines{"Seek 2 0 60"}));
  Playing(59);
  Pass();
  EXPECT_EQ(rec->take(), (Lines{"position 59/120", "seek-complete"}));
  Playing(60);
  Pass(10);
  for (auto& l : rec->take()) EXPECT_NE(l, "seek-complete");

  // Never reached: exactly 5 s later. A second seek in between restarts the
  // wait, and the first seek's fallback does not complete it early.
  ASSERT_EQ(player->seekTo(90), 0);
  vt.advanceSeconds(3);
  ASSERT_EQ(player->seekTo(100), 0);
  vt.advanceSeconds(4.9);
  EXPECT_TRUE(rec->take().empty());
  vt.advanceSeconds(0.1);
  EXPECT_EQ(rec->take(), (Lines{"seek-complete"}));
  vt.advanceSeconds(10);
  EXPECT_TRUE(rec->take().empty());

  // Refused: complete at once, -1.
  renderer->refuse("Seek");
  EXPECT_EQ(player->seekTo(30), -1);
  EXPECT_EQ(rec->take(), (Lines{"seek-complete"}));
  vt.advanceSeconds(6);
  EXPECT_TRUE(rec->take().empty());
  EXPECT_EQ(player->seekTo(-1), -1);
}

TEST_F(PushPlayer, VolumeFollowsOwnRendererAndCompletes) {
  Playing(10);
  Push();
  rec->take();
  ASSERT_EQ(player->setVolume(40), 0);
  auto event = VolumeEvent;
  event(9, 40);  // another renderer: nothing
  EXPECT_TRUE(rec->take().empty());
  event(5, 39);  // within 1 of the request
  EXPECT_EQ(rec->take(), (Lines{"volume 39", "volume-complete"}));
  EXPECT_EQ(player->getVolume(), 39);
  event(5, 39);  // a repeated volume is dropped by the worker
  vt.advanceSeconds(6);
  EXPECT_TRUE(rec->take().empty());

  // The renderer never gets there: the fallback after 5 s, once.
  ASSERT_EQ(player->setVolume(80), 0);
  event(5, 50);
  vt.advanceSeconds(5);
  EXPECT_EQ(rec->take(), (Lines{"volume 50", "volume-complete"}));
  event(5, 80);
  EXPECT_EQ(rec->take(), (Lines{"volume 80"}));

  renderer->refuse("SetVolume");
  EXPECT_EQ(player->setVolume(10), -1);
  EXPECT_EQ(rec->take(), (Lines{"volume-complete"}));
}

TEST_F(PushPlayer, WifiLossReportsAndStopsFully) {
  Playing(10);
  Push();
  rec->take();
  renderer->takeCommands();
  platform::NotificationCenter::defaultCenter().post(kLinkWatchWifiNotification);
  // The full stop runs on a background queue: state 0 once more, then Stop.
  ASSERT_TRUE(renderer->waitForCommand("Stop"));
  EXPECT_EQ(rec->take(), (Lines{"error -17 LOST_CONNECTION_WITH_DMR", "state 0", "state 0"}));
  EXPECT_FALSE(player->isFollowing());
  EXPECT_EQ(player->getPlayingUrl(), std::nullopt);

  // A player with nothing pushed reports the loss too.
  platform::NotificationCenter::defaultCenter().post(kLinkWatchWifiNotification);
  EXPECT_EQ(rec->take(), (Lines{"error -17 LOST_CONNECTION_WITH_DMR", "state 0"}));
}

TEST_F(PushPlayer, OnePollerPerPush) {
  Playing(10);
  for (int i = 0; i < 5; i++) {
    Push(i);
    EXPECT_EQ(player->reSyncWithDMR(), 0);
    Settle();
  }
  // Replaced workers leave at their next check.
  pacer.release(SyncWorkerTypeTransport);
  pacer.release(SyncWorkerTypePosition);
  EXPECT_EQ(SyncWorkerBase::livePollingThreads(SyncWorkerTypeTransport), 1);
  EXPECT_EQ(SyncWorkerBase::livePollingThreads(SyncWorkerTypePosition), 1);
  // One volume listener is left: a renderer's event is told once.
  rec->take();
  VolumeEvent(5, 44);
  EXPECT_EQ(rec->take(), (Lines{"volume 44"}));
}

}  // namespace

namespace {

// A listener that takes a lock of its own and calls back into the player,
// while another thread holds that lock and calls the player: with the
// player's lock held across listener calls this would deadlock.
class LockingListener : public Recorder {
 public:
  std::mutex own;
  std::shared_ptr<RemoteMediaPlayer> player;
  void onPlayStateChanged(int state, IMediaPlayerProtocol* p) override {
    std::lock_guard<std::mutex> g(own);
    player->getPlayPosition();
    Recorder::onPlayStateChanged(state, p);
  }
};

TEST_F(PushPlayer, ListenersAreCalledWithoutThePlayersLock) {
  auto locking = std::make_shared<LockingListener>();
  locking->player = player;
  player->setMediaPlayerListener(locking);
  Playing(10);
  Push();
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) {
      std::lock_guard<std::mutex> g(locking->own);
      player->getPlayState();
    }
  });
  // Failures are reported on the polling thread, values on this one.
  renderer->set([](ScriptedRenderer::State& s) { s.transportOk = false; });
  Pass();
  stop = true;
  other.join();
  EXPECT_EQ(locking->take(), (Lines{"state 2", "position 10/120", "error -15 SYNC_STATE_FAILED", "state 0"}));
  player->setMediaPlayerListener(rec);
  locking->player.reset();
}

}  // namespace
