// The playback facade: the notification table, modes, renderer re-selection,
// and a play list pushed through the renderer's play-list player and the push
// player to a scripted renderer on the virtual clock.

#include <gtest/gtest.h>

#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/RemotePlayListPlayer.h"
#include "Castora/DLNA/PlayManager/Player/RemotePlayer/RemoteMediaPlayer.h"
#include "scripted_playback.h"

namespace {

using namespace playtest;

// Every player notification as "name value [detail]", from any thread.
class Notes {
 public:
  // The observer keeps only names that contain "Notification", minus those starting with "Sync" or
  // "kLinkWatch". Each value or detail found is appended to the name, so an error with value -5
  // and an Error detail "gone" is recorded as "remoteAudioPlayErrorNotification -5 gone". The
  // callback can run on any thread, so it appends under the mutex and wakes waitFor.
  Notes() {
    platform::NotificationCenter::defaultCenter().addObserver(token_, "", [this](const platform::Notification& n) {
      if (n.name.find("Notification") == std::string::npos || n.name.rfind("Sync", 0) == 0 ||
          n.name.rfind("kLinkWatch", 0) == 0)
        return;
      std::string line = n.name;
      if (auto v = n.info<int>(kNotificationValueKey)) line += " " + std::to_string(*v);
      if (auto v = n.info<bool>(kNotificationValueKey)) line += *v ? " YES" : " NO";
      if (auto d = n.info<int>(kNotificationValueDetailKey)) line += " " + std::to_string(*d);
      if (auto e = n.info<platform::Error>(kNotificationValueDetailKey)) line += " " + e->description;
      std::lock_guard<std::mutex> g(m_);
      lines_.push_back(line);
      cv_.notify_all();
    });
  }
  // The token pointer given to removeObserver is the one the observer was added with.
  ~Notes() { platform::NotificationCenter::defaultCenter().removeObserver(token_.get()); }
  // Swaps the lines out, so each call returns only what arrived since the previous take.
  Lines take() {
    std::lock_guard<std::mutex> g(m_);
    return std::exchange(lines_, {});
  }
  // Waits up to kWaitLimit for an exact line among the lines not yet taken. It leaves that line in
  // place for take and returns false on timeout.
  bool waitFor(const std::string& line) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, testsupport::kWaitLimit, [&] {
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }

 private:
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
  std::mutex m_;
  std::condition_variable cv_;
  Lines lines_;
};

// The URLs are the stem plus the index, so Items(DLNAMediaTypeVideo, 3) gives item0 to item2 with
// metadata "<DIDL-Lite/>". That is the form Pushed waits for in the SetURI command. Any type other
// than audio or video makes images.
std::shared_ptr<PlayListItems> Items(int type, int count, const std::string& stem = "http://10.0.0.9/item") {
  auto list = std::make_shared<PlayListItems>();
  for (int i = 0; i < count; i++) {
    std::shared_ptr<DLNAMediaInfo> m;
    if (type == DLNAMediaTypeAudio) m = std::make_shared<DLNAAudioInfo>();
    else if (type == DLNAMediaTypeVideo) m = std::make_shared<DLNAVideoInfo>();
    else m = std::make_shared<DLNAImageInfo>();
    m->setUrl(stem + std::to_string(i));
    m->setTitle("item " + std::to_string(i));
    m->setMetaData(std::string("<DIDL-Lite/>"));
    list->push_back(std::make_shared<PlayListItemInfo>(m));
  }
  return list;
}

class Facade : public ScriptedPlayback {
 protected:
  // Renderers 5 and 6 are both added. The same maker builds the local and the remote play-list
  // players, and each player it builds is kept in made so that TearDown can reach its message
  // loop.
  void SetUp() override {
    ScriptedPlayback::SetUp();
    for (int id : {5, 6}) addRenderer(id, "", "uuid:tv" + std::to_string(id));
    auto maker = [this] {
      auto p = RemotePlayListPlayer::create(makeRemoteMediaPlayer, [] { return true; });
      made.push_back(p);
      return std::shared_ptr<AbstractPlayListPlayer>(p);
    };
    context->put(MediaPlayManager::create(maker, maker));
    facade = MediaPlayManager::getInstance();
  }
  // The loops must be collected while the players still exist. The facade, the context entry and
  // made are then dropped, so the players can go and their loops end. Only after that can each
  // loop be awaited.
  void TearDown() override {
    // Message loops end on their own once their players are gone: wait.
    std::vector<std::shared_ptr<MessageHandler>> loops;
    for (auto& p : made) {
      if (auto l = p->messageHandler()) loops.push_back(l);
    }
    facade.reset();
    context->put<MediaPlayManager>(nullptr);
    made.clear();
    for (auto& l : loops) EXPECT_TRUE(l->waitUntilFinished(testsupport::kWaitLimit)) << "a message loop did not end";
    ScriptedPlayback::TearDown();
  }
  // Moves the virtual clock on by n polling periods, with one reading per worker in each.
  void Pass(int n = 1) { pacer.periods(vt, n); }
  // After the push of `url`: the new workers make their first readings.
  void Pushed(const std::string& url, const std::string& kind = "Video") {
    // The push is done once the renderer has the URI with metadata and the error notification with
    // value 0 has come. Only then do the new workers exist to make their first readings.
    ASSERT_TRUE(renderer->waitForCommand("SetURI " + url + " <DIDL-Lite/>"));
    ASSERT_TRUE(notes.waitFor("remote" + kind + "PlayErrorNotification 0"));
    pacer.firstReadings(vt);
  }
  // relTime is built for positions under a minute, so pos 7 gives "0:00:07" and 19 gives
  // "0:00:19". State 1 is the playing state used throughout.
  void Playing(const std::string& uri, int pos, int dur, int state = 1) {
    renderer->set([&](ScriptedRenderer::State& s) {
      s.transportState = state;
      s.trackURI = uri;
      s.relTime = "0:00:" + std::string(pos < 10 ? "0" : "") + std::to_string(pos);
      s.trackDur = dur;
    });
  }

  Notes notes;
  std::vector<std::shared_ptr<RemotePlayListPlayer>> made;
  std::shared_ptr<MediaPlayManager> facade;
};

// Each row sets a fresh one-item list of its type on the phone or renderer side, raises one event
// on that side's player and expects exactly one line, or none. The expected names pair type 1 with
// Audio, 2 with Video and 0 with Image.
TEST_F(Facade, EveryEventBecomesOneNotificationOfTheTable) {
  auto local = facade->localPlayer().get();
  auto remote = facade->remotePlayer().get();
  struct Row {
    bool phone;
    int type;
    std::function<void(IMediaPlayerProtocol*)> raise;
    const char* expected;  // "" for none
  } rows[] = {
      {true, 1, [&](auto p) { facade->onPlayStateChanged(2, p); }, "LocalAudioPlayStateChangeNotification 2"},
      {true, 2, [&](auto p) { facade->onPlayPositionChanged(7, 90, p); }, "LocalVideoPlayPositionUpdateNotification 7 90"},
      {true, 0, [&](auto p) { facade->onPlayStateChanged(2, p); }, ""},  // phone images: nothing at all
      {true, 1, [&](auto p) { facade->onPlayerChanged(p); }, "localPlayerChangedNotification"},
      {true, 1, [&](auto p) { facade->onPlayFinish(3, p); }, "LocalAudioPlayCompleteNotification NO"},
      {false, 2, [&](auto p) { facade->onPlayListComplete(p); }, "remoteVideoPlayCompleteNotification YES"},
      {false, 2, [&](auto p) { facade->onPlayError(0, std::nullopt, p); }, "remoteVideoPlayErrorNotification 0"},
      {false, 1, [&](auto p) { facade->onPlayError(-5, MediaPlayErrorMake(-5, std::string("gone")), p); },
       "remoteAudioPlayErrorNotification -5 gone"},
      {false, 1, [&](auto p) { facade->onPlayItemChange(-3, p); }, "remoteAudioPlayItemChangeNotification -3"},
      {false, 0, [&](auto p) { facade->onDMRPreempted(p); }, "remoteImagePreemptedNotification"},
      {false, 0, [&](auto p) { facade->onPlayPositionChanged(1, 2, p); }, ""},  // images: no position
      {false, 0, [&](auto p) { facade->onDMRVolumeUpdate(30, p); }, ""},        // nor volume
      {false, 1, [&](auto p) { facade->onDMRVolumeUpdate(30, p); }, "remoteAudioVolumeUpdateNotification 30"},
      {false, 2, [&](auto p) { facade->onPlayerChanged(p); }, ""},
  };
  for (auto& r : rows) {
    if (r.phone) facade->setLocalPlayList(Items(r.type, 1), 0);
    else facade->setRemotePlayList(Items(r.type, 1), 0);
    // The cast gives both branches of the conditional one pointer type.
    r.raise(r.phone ? static_cast<IMediaPlayerProtocol*>(local) : remote);
    Lines want;
    // An empty expected string leaves want empty, so the row passes only if nothing was posted.
    if (*r.expected) want.push_back(r.expected);
    EXPECT_EQ(notes.take(), want) << r.expected;
  }
}

// Mode 3 is dropped while the list is video and kept once it is audio. The later -1 is ignored,
// and an empty list is refused with -1 and leaves the list alone.
TEST_F(Facade, ModesKeepOnlyAnAudioChoiceAndANewRendererGetsWhatTheOldHad) {
  facade->setRemotePlayList(Items(DLNAMediaTypeVideo, 3), 1);
  facade->setRemotePlayMode(3);
  EXPECT_EQ(facade->remotePlayer()->getPlayMode(), 0);
  facade->setRemotePlayList(Items(DLNAMediaTypeAudio, 4), 2);
  facade->setRemotePlayMode(3);
  facade->setRemotePlayMode(-1);
  EXPECT_EQ(facade->remotePlayer()->getPlayMode(), 3);
  EXPECT_EQ(facade->getRemotePlayMode(), 3);
  facade->setRemoteAutoPlayNext(false);
  EXPECT_EQ(facade->setRemotePlayList(std::make_shared<PlayListItems>(), 0), -1);  // empty: nothing changes

  // Choosing the same device again keeps the player. Another device gets a new player that carries
  // over the list, index, mode and auto-play setting.
  facade->setRemotePlayDeviceId(std::string("5"));
  auto first = facade->remotePlayer();
  facade->setRemotePlayDeviceId(std::string("5"));
  EXPECT_EQ(facade->remotePlayer(), first);
  facade->setRemotePlayDeviceId(std::string("6"));
  auto second = facade->remotePlayer();
  ASSERT_NE(second, first);
  EXPECT_EQ(second->getPlayList()->size(), 4u);
  EXPECT_EQ(second->getPlayingIndex(), 2);
  EXPECT_EQ(second->getPlayMode(), 3);
  EXPECT_FALSE(second->getAutoPlayNext());
  // The replaced player is quiet: its events reach nobody.
  notes.take();
  // The old player's events no longer reach the facade's observers, so take comes back empty.
  first->onPlayStateChanged(2, nullptr);
  EXPECT_TRUE(notes.take().empty());
}

TEST_F(Facade, ListPlaysInOrderWithItsNotificationsOnAScriptedRenderer) {
  // Videos: no play history is written (it is kept for audio only).
  renderer->set([](ScriptedRenderer::State& s) { s.transportState = 1; });
  facade->setRemotePlayDeviceId(std::string("5"));
  facade->setRemotePlayList(Items(DLNAMediaTypeVideo, 3), 0);
  // The renderer already shows item0 before the push, so the first readings match the pushed URI.
  Playing("http://10.0.0.9/item0", 0, 20);
  ASSERT_EQ(facade->remotePlay(0, 0), 0);
  Pushed("http://10.0.0.9/item0");
  Playing("http://10.0.0.9/item0", 1, 20);
  Pass();
  EXPECT_EQ(notes.take(), (Lines{"remoteVideoPlayItemChangeNotification 0", "remoteVideoPlayErrorNotification 0",
                                 "remoteVideoPlayStateChangeNotification 2",
                                 "remoteVideoPlayPositionUpdateNotification 1 20"}));
  EXPECT_TRUE(facade->isPlaying());
  ASSERT_TRUE(facade->getCurrentPlayingVideoInfo());

  // The item ends: finish, then the next item by itself.
  Playing("http://10.0.0.9/item0", 19, 20);
  Pass();
  EXPECT_EQ(notes.take(), (Lines{"remoteVideoPlayStateChangeNotification 2", "remoteVideoPlayPositionUpdateNotification 19 20"}));
  // Stopped at 19 of 20 s counts as a finish near the end. It brings "PlayComplete NO" and, with
  // auto-play on, the push of item1.
  Playing("http://10.0.0.9/item0", 19, 20, 0);
  Pass();
  Playing("http://10.0.0.9/item1", 0, 20);
  Pushed("http://10.0.0.9/item1");
  EXPECT_EQ(notes.take(), (Lines{"remoteVideoPlayCompleteNotification NO", "remoteVideoPlayItemChangeNotification 1",
                                 "remoteVideoPlayErrorNotification 0", "remoteVideoPlayStateChangeNotification 2"}));
  EXPECT_EQ(facade->getRemoteCurrentPlayIndex(), 1);

  // Another controller takes the renderer over.
  vt.advanceSeconds(1);
  Playing("http://elsewhere/x", 3, 50);
  Pass(8);
  // Only the last two lines are checked, because the number of readings before the preemption can
  // vary.
  auto lines = notes.take();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
            (Lines{"remoteVideoPreemptedNotification", "remoteVideoPlayStateChangeNotification 0"}));
}

TEST_F(Facade, WifiLossOnARendererListIsReportedOnceAndTheListStops) {
  renderer->set([](ScriptedRenderer::State& s) { s.transportState = 1; });
  facade->setRemotePlayDeviceId(std::string("5"));
  facade->setRemotePlayList(Items(DLNAMediaTypeAudio, 2), 0);
  facade->setRemotePlayMode(MediaPlayModeLoop);
  Playing("http://10.0.0.9/item0", 0, 20);
  ASSERT_EQ(facade->remotePlay(0, 0), 0);
  Pushed("http://10.0.0.9/item0", "Audio");
  Playing("http://10.0.0.9/item0", 1, 20);
  Pass();
  notes.take();
  renderer->takeCommands();

  // The link watch says the Wi-Fi is gone: the loss and the stop are reported
  // on the main thread, the full stop goes out from a background queue, and
  // the list does not move on by itself.
  platform::NotificationCenter::defaultCenter().post(kLinkWatchWifiNotification);
  // The Stop goes out from a background queue, so the test waits for it before counting lines and
  // commands.
  ASSERT_TRUE(renderer->waitForCommand("Stop"));
  Pass(3);
  EXPECT_EQ(notes.take(), (Lines{"remoteAudioPlayErrorNotification -17 LOST_CONNECTION_WITH_DMR",
                                 "remoteAudioPlayStateChangeNotification 0", "remoteAudioPlayStateChangeNotification 0"}));
  EXPECT_EQ(renderer->takeCommands(), (Lines{"Stop"}));
  EXPECT_FALSE(facade->isPlaying());
  // Loop mode is on, yet the index stays at 0: the list does not move on after the loss.
  EXPECT_EQ(facade->getRemoteCurrentPlayIndex(), 0);
}

}  // namespace
