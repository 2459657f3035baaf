// A renderer's play-list player over the real push player and a scripted
// renderer on the virtual clock: a list of two phone items plays in order,
// the first item's end starts the second, and preemption is passed on.

#include <gtest/gtest.h>

#include "../dlna_playback/scripted_playback.h"
#include "../support/wait.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/RemotePlayListPlayer.h"
#include "Castora/DLNA/PlayManager/Player/RemotePlayer/RemoteMediaPlayer.h"

namespace {

using namespace playtest;

const std::string kItem0 = "ipod-library://item/7.mp3";
const std::string kItem1 = "ipod-library://item/8.mp3";
std::string seen(const std::string& share) { return "http://10.0.0.2:49152/Push/" + share; }

class ListRecorder : public Recorder, public MediaPlayerListListenerProtocol {
 public:
  void onPlayListComplete(IMediaPlayerProtocol*) override { onPlayStateChanged(-100, nullptr); }
  void onPlayItemChange(int index, IMediaPlayerProtocol*) override { onPlayStateChanged(1000 + index, nullptr); }
};

class RendererList : public ScriptedPlayback {
 protected:
  void SetUp() override {
    ScriptedPlayback::SetUp();
    addRenderer(5, "tv", "uuid:tv");
    list = RemotePlayListPlayer::create(makeRemoteMediaPlayer, [] { return true; });
    list->setBackgroundRunner([](std::function<void()>) {});
    list->setMediaPlayerListener(rec);
    list->setMediaPlayerListListener(rec);
    list->setDMRPreemptedListener(rec);
    list->setPlayingDeviceId(std::string("5"));
    auto items = std::make_shared<PlayListItems>();
    for (const auto& url : {kItem0, kItem1}) {
      auto info = std::make_shared<DLNAAudioInfo>();
      info->setUrl(url);
      info->setShareUrl(url);
      info->setIsLocal(true);
      items->push_back(std::make_shared<PlayListItemInfo>(info));
    }
    list->setPlayList(items, 0);
  }
  void TearDown() override {
    list.reset();
    ScriptedPlayback::TearDown();
  }

  void Playing(const std::string& share, int pos, int state = 1, int dur = 120) {
    renderer->set([&](ScriptedRenderer::State& s) {
      s.transportState = state;
      s.trackURI = seen(share);
      char t[32];
      std::snprintf(t, sizeof t, "0:%02d:%02d", pos / 60, pos % 60);
      s.relTime = t;
      s.trackDur = dur;
    });
  }
  // The message thread pushes; the new workers make their first readings.
  void Pushed() {
    ASSERT_TRUE(renderer->waitForCommand("Seek 2 0 0"));
    ASSERT_TRUE(rec->waitFor("error 0"));  // the play request is announced
    pacer.firstReadings(vt);
  }
  void Pass(int n = 1) { pacer.periods(vt, n); }

  std::shared_ptr<ListRecorder> rec = std::make_shared<ListRecorder>();
  std::shared_ptr<RemotePlayListPlayer> list;
};

TEST_F(RendererList, ItemsPlayInOrderAndPreemptionIsPassedOn) {
  Playing(kItem0, 117);
  ASSERT_EQ(list->play(0, 0), 0);
  Pushed();
  EXPECT_EQ(renderer->takeCommands(), (Lines{"SetPrivateURI /Push/" + kItem0, "Play 1", "Seek 2 0 0"}));
  EXPECT_EQ(rec->take(), (Lines{"state 1000", "error 0", "state 2", "position 117/120"}));
  EXPECT_EQ(list->getPlayState(), MediaPlayStatePlaying);

  // The first item ends near its end: finish, then the second item is pushed.
  Playing(kItem0, 118);
  Pass();
  rec->take();
  Playing(kItem0, 118, 0);
  Pass();
  ASSERT_TRUE(renderer->waitForCommand("SetPrivateURI /Push/" + kItem1));
  Playing(kItem1, 0);
  Pushed();
  EXPECT_EQ(rec->take(), (Lines{"finish 0", "state 1001", "error 0", "state 2"}));
  EXPECT_EQ(list->getPlayingIndex(), 1);

  // Another controller's track for more than 3 s: preempted, passed on.
  renderer->set([](ScriptedRenderer::State& s) { s.trackURI = "http://elsewhere/other.mp4"; });
  Pass(8);
  ASSERT_TRUE(rec->waitFor("preempted"));
}

// A renderer that stops answering in the middle of a push: the request's
// time-out comes 15 s after the request, even with a seek fallback falling due
// on the main loop meanwhile (a fallback that waited for the unanswered push
// used to hold every main-loop timer back until the push itself gave up).
TEST_F(RendererList, FrozenRendererTimesOutAfterFifteenSecondsWhileAFallbackFallsDue) {
  Playing(kItem0, 10);
  ASSERT_EQ(list->play(0, 0), 0);
  Pushed();
  ASSERT_EQ(list->seekTo(60), 0);  // never reached: its fallback is armed for 5 s
  auto loop = list->messageHandler();
  testsupport::WaitUntil([&] { return loop->handledCount() >= 2; }, testsupport::kWaitLimit,
                         std::chrono::milliseconds(2));
  ASSERT_EQ(loop->handledCount(), 2);
  rec->take();

  renderer->hold("SetPrivateURI");
  ASSERT_EQ(list->play(1, 0), 0);
  ASSERT_TRUE(renderer->waitForCommand("SetPrivateURI /Push/" + kItem1));
  EXPECT_EQ(list->getDuration(), 120);  // getters do not wait for the push either
  vt.advanceSeconds(5);
  vt.advanceSeconds(9.9);
  EXPECT_EQ(rec->take(), (Lines{"state 1001"}));
  vt.advanceSeconds(0.1);
  EXPECT_EQ(rec->take(), (Lines{"error -7 PUSH_TIMEOUT,CHECK_NETWORK"}));
  EXPECT_TRUE(renderer->holding());
  renderer->release();
  // The released push goes on to its end while this test's renderer is still
  // the one it talks to (after the test it would reach the real stack).
  EXPECT_TRUE(testsupport::WaitUntil([&] { return loop->handledCount() >= 3; }));
}

}  // namespace
