// The play launcher: the decision over what plays now, the recording of a
// request, and the tap and drag-up roads to the player screens.

#include "Castora/DLNA/UI/MediaPlayer/AudioMediaPlayerViewController.h"
#include "Castora/DLNA/UI/MediaPlayer/ImageMediaPlayViewController.h"
#include "Castora/DLNA/UI/MediaPlayer/VideoMediaPlayerViewController.h"
#include "Castora/DLNA/UI/MediaPlayer/MediaPlayUtilLauncher.h"
#include "PlayersFixture.h"

using namespace players;

namespace {

// Builds one now-playing entry in the form decide reads: the media wrapped as a play-list item,
// the device it plays on ("0" is the phone) and its play mode, which defaults to 0.
std::shared_ptr<PlayingInfo> playing(const std::shared_ptr<DLNAMediaInfo>& item, const std::string& device,
                                     int mode = 0) {
  auto p = std::make_shared<PlayingInfo>();
  p->mediaInfo = std::make_shared<PlayListItemInfo>(item);
  p->deviceId = device;
  p->playMode = mode;
  return p;
}

}  // namespace

TEST(LauncherDecision, PicksIndexDeviceAndModeFromWhatPlaysNow) {
  auto songA = media(DLNAMediaTypeAudio, 0), songB = media(DLNAMediaTypeAudio, 1);
  auto songA2 = media(DLNAMediaTypeAudio, 0);  // another record of the same URL
  auto video = media(DLNAMediaTypeVideo, 7);
  using Opt = std::optional<std::string>;
  // Each case gives decide's inputs (the now-playing entries, the tapped item and its index, an
  // optional chosen renderer, a requested mode) and the five fields expected back. An index of -1
  // means attach to what already plays without starting anything, and a mode of -1 means no mode
  // is set.
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<PlayingInfo>> now;
    std::shared_ptr<DLNAMediaInfo> tapped;
    int index;
    Opt device;
    int mode;
    int wantIndex;
    std::string wantDevice;
    int wantMode;
    bool wantNeedSet;
    bool wantStopLocal;
  };
  // Two traced cases. In "same URL, other record", songA2 matches the renderer's song by URL, so
  // the index is -1 (attach), but it is a different record, so needSetPlayerInfo is true. In "push
  // another song", renderer "6" plays in mode 1 and the request asks for 3; the result is device
  // "5" with mode 1, stopLocal is true, and the requested 3 is dropped.
  const Case cases[] = {
      {"nothing plays: phone", {}, songA, 2, {}, -1, 2, "0", -1, false, false},
      {"nothing plays: chosen renderer", {}, songA, 2, Opt("5"), 3, 2, "5", 3, false, false},
      {"tap the song the renderer plays: attach", {playing(songA, "5", 2)}, songA, 0, {}, -1, -1, "5", -1, false, false},
      {"same URL, other record: attach and replace the list",
       {playing(songA, "5", 2)}, songA2, 0, {}, -1, -1, "5", -1, true, false},
      {"another song while songs play on the renderer: there",
       {playing(songA, "5", 1)}, songB, 1, {}, -1, 1, "5", -1, false, false},
      {"a song while only a video plays: phone", {playing(video, "5")}, songA, 0, {}, -1, 0, "0", -1, false, false},
      {"push the phone's song: restart on the renderer with the phone's mode",
       {playing(songA, "0", 2)}, songA, 0, Opt("5"), -1, 0, "5", 2, false, true},
      {"push to the renderer already playing it: attach", {playing(songA, "5")}, songA, 0, Opt("5"), -1, -1, "5", -1,
       false, false},
      {"push another song: chosen renderer, its mode", {playing(songA, "6", 1)}, songB, 1, Opt("5"), 3, 1, "5", 1, false,
       true},
      {"both play, renderer's entry of the type decides",
       {playing(songB, "0"), playing(songA, "5")}, songA, 0, {}, -1, -1, "5", -1, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // decide takes everything as arguments, so these cases need no fixture, players or screens.
    auto d = MediaPlayUtil::decide(c.now, c.tapped, c.index, c.device, c.mode);
    EXPECT_EQ(d.readyToPlayIndex, c.wantIndex);
    EXPECT_EQ(d.readyToPlayDeviceId, c.wantDevice);
    EXPECT_EQ(d.playMode, c.wantMode);
    EXPECT_EQ(d.needSetPlayerInfo, c.wantNeedSet);
    EXPECT_EQ(d.stopLocal, c.wantStopLocal);
  }
}

// A null tapped item with index -1 is the now-playing button. When the phone and a renderer both
// play, the renderer's entry supplies the item and the device, and the index stays -1 so that
// nothing restarts.
TEST(LauncherDecision, NowPlayingButtonTakesTheRenderersItemWhenBothPlay) {
  auto song = media(DLNAMediaTypeAudio, 0), video = media(DLNAMediaTypeVideo, 1);
  auto d = MediaPlayUtil::decide({playing(song, "0"), playing(video, "5")}, nullptr, -1, {}, -1);
  EXPECT_EQ(d.item, video);
  EXPECT_EQ(d.readyToPlayIndex, -1);
  EXPECT_EQ(d.readyToPlayDeviceId, "5");
  // Nothing playing: no item, so no screen.
  EXPECT_EQ(MediaPlayUtil::decide({}, nullptr, -1, {}, -1).item, nullptr);
}

class Launcher : public PlayersTest {};

// getCurrentClickInfo stores the list, index and mode on the shared instance, and the current*
// getters read them back.
TEST_F(Launcher, RecordsTheRequestWithModeAndIndexKeptInRange) {
  auto util = MediaPlayUtil::getInstance();
  auto songs = mediaList(DLNAMediaTypeAudio, 3);
  struct Case {
    int index, mode, wantIndex, wantMode;
  };
  // Traced cases with three songs: (1,-1) is kept as it is; index 3 is past the end and becomes 0;
  // (-4,7) becomes (0,0); mode -2 becomes 0. Of the negative modes shown, only -1 survives.
  for (auto c : {Case{1, -1, 1, -1}, Case{3, 3, 0, 3}, Case{-4, 7, 0, 0}, Case{2, -2, 2, 0}}) {
    util->getCurrentClickInfo(songs, c.index, c.mode);
    EXPECT_EQ(util->currentIndex(), c.wantIndex);
    EXPECT_EQ(util->currentPlayMode(), c.wantMode);
    EXPECT_EQ(util->currentMediaInfo(), songs[static_cast<std::size_t>(c.wantIndex)]);
    // The whole list is recorded, not just the tapped item, and in the same order: entry 2 wraps
    // songs[2].
    ASSERT_EQ(util->currentPlayItemList()->size(), 3u);
    EXPECT_EQ((*util->currentPlayItemList())[2]->mediaInfo, songs[2]);
  }
  // An empty request clears the record: index -1, and no item or list.
  util->getCurrentClickInfo(std::nullopt, 0, 0);
  EXPECT_EQ(util->currentIndex(), -1);
  EXPECT_EQ(util->currentMediaInfo(), nullptr);
  EXPECT_EQ(util->currentPlayItemList(), nullptr);
  // getInstance clears the menu-push flag.
  util->setIsMenuPushButton(true);
  EXPECT_FALSE(MediaPlayUtil::getInstance()->isMenuPushButton());
}

// Nothing plays and no renderer is given, so decide picks the phone. The local video screen opens
// at index 1, and the phone plays item1 from position 0 (the part after "@" is the start
// position).
TEST_F(Launcher, TapPlaysOnThePhoneAndOpensTheMatchingPlayer) {
  auto videos = mediaList(DLNAMediaTypeVideo, 3);
  MediaPlayUtil::getInstance()->runMediaPlayer(videos, 1, -1);
  // The screen is pushed on the virtual clock, so the clock must move before top() shows it.
  driver.advance(1);
  auto screen = std::dynamic_pointer_cast<VideoMediaPlayerViewController>(top());
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->isLocal());
  EXPECT_EQ(screen->curMediaIndex(), 1);
  ASSERT_EQ(phones.size(), 1u);
  ASSERT_TRUE(phones[0]->waitPlays(1));
  EXPECT_EQ(phones[0]->plays().front(), "http://127.0.0.1:9/item1@0");

  // Leaving the video player on the phone stops the phone's video.
  nav->popToRootViewController(false);
  driver.idle();
  // The stop reaches the phone's player asynchronously, so the test polls for it.
  EXPECT_TRUE(until([&] { return phones[0]->stops > 0; }));
}

// A renderer says nothing of its state when an item ends: the renderer's
// player must not go on counting as playing after the last item (or after an
// item that nothing follows), or a tap would attach to a stopped renderer.
TEST_F(Launcher, AnItemThatEndsWithNothingAfterItLeavesTheRendererStopped) {
  addRenderer(5, "Living room");
  auto pm = MediaPlayManager::getInstance();
  struct Case {
    const char* what;
    int count;
    bool autoNext;
    int wantState;
    std::size_t wantPlays;
  };
  // A final state of 0 (stopped) must go with an empty now-playing list. wantPlays counts the
  // plays the renderer receives in the case: 1 means nothing followed the finished item, and 2
  // means the next item was sent.
  const Case cases[] = {
      {"last item of the list", 1, true, 0, 1},
      {"auto-next off", 3, false, 0, 1},
      // Loading (3) until the renderer says the next item plays: still "playing".
      {"the next item follows", 3, true, 3, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = MediaPlayUtil::makePlayItemList(mediaList(DLNAMediaTypeVideo, c.count));
    pm->setRemotePlayDeviceId("5");
    pm->setRemotePlayList(list, 0);
    pm->setRemoteAutoPlayNext(c.autoNext);
    auto remote = pm->remotePlayer();
    ASSERT_TRUE(remote);
    // The fake renderer can stay from an earlier case, so plays are counted from what it already
    // had.
    std::size_t before = renderers.empty() ? 0 : renderers.back()->plays().size();
    pm->remotePlay(0, 0);
    ASSERT_TRUE(until([&] { return !renderers.empty() && renderers.back()->plays().size() > before; }));
    // The renderer first reports playing (2), so that the finish below ends a running item rather
    // than a load.
    remote->onPlayStateChanged(2, nullptr);
    ASSERT_TRUE(pm->isPlaying());
    remote->onPlayFinish(0, nullptr);
    EXPECT_TRUE(until([&] { return renderers.back()->plays().size() >= before + c.wantPlays; }));
    EXPECT_EQ(pm->remoteGetPlayState(), c.wantState);
    // getPlayingInfo is the list that decide reads, so an entry left here would make a later tap
    // attach to the stopped renderer.
    EXPECT_EQ(pm->getPlayingInfo().empty(), c.wantState == 0);
  }
}

// A video whose list ended on the renderer, tapped again, plays on the phone
// as any video does when nothing plays; the stopped renderer is not attached to.
TEST_F(Launcher, VideoTappedAfterItsListEndedOnTheRendererStartsOnThePhone) {
  addRenderer(5, "Living room");
  auto videos = mediaList(DLNAMediaTypeVideo, 1);
  // A null animation block together with the one renderer pushes the video to it straight away.
  MediaPlayUtil::getInstance()->runMediaPlayerWithPushAnimate(videos, 0, -1, false, nullptr);
  driver.advance(1);
  auto pushed = std::dynamic_pointer_cast<VideoMediaPlayerViewController>(top());
  ASSERT_TRUE(pushed);
  ASSERT_FALSE(pushed->isLocal());
  ASSERT_EQ(renderers.size(), 1u);
  ASSERT_TRUE(renderers[0]->waitPlays(1));
  auto pm = MediaPlayManager::getInstance();
  auto remote = pm->remotePlayer();
  remote->onPlayStateChanged(2, nullptr);
  ASSERT_TRUE(until([&] { return pushed->playState() == 2; }));
  // The end of the only item brings the open screen back to the phone, stopped.
  remote->onPlayFinish(0, nullptr);
  ASSERT_TRUE(until([&] { return pushed->isLocal(); }));
  EXPECT_EQ(pushed->playState(), 0);
  EXPECT_EQ(pm->remoteGetPlayState(), 0);
  nav->popToRootViewController(false);
  driver.idle();

  // Same list and index as the push. Because the ended renderer no longer counts as playing, the
  // decision falls to the phone, and the renderer still has its single play (checked at the end).
  MediaPlayUtil::getInstance()->runMediaPlayer(videos, 0, -1);
  driver.advance(1);
  auto tapped = std::dynamic_pointer_cast<VideoMediaPlayerViewController>(top());
  ASSERT_TRUE(tapped);
  EXPECT_TRUE(tapped->isLocal());
  EXPECT_EQ(tapped->playState(), 2);
  ASSERT_EQ(phones.size(), 1u);
  ASSERT_TRUE(phones[0]->waitPlays(1));
  EXPECT_EQ(phones[0]->plays().front(), "http://127.0.0.1:9/item0@0");
  EXPECT_EQ(renderers[0]->plays().size(), 1u);
}

// A null list with nothing playing gives decide no item, so no screen is pushed and home stays on
// top.
TEST_F(Launcher, NowPlayingWithNothingPlayingOpensNothing) {
  MediaPlayUtil::getInstance()->runMediaPlayer(std::nullopt, 0, -1);
  driver.advance(1);
  EXPECT_EQ(top(), home);
}

TEST_F(Launcher, DragUpPushRunsTheAnimationOnceAndPushesThePlayerAfterItsDelay) {
  addRenderer(5, "Living room");
  auto songs = mediaList(DLNAMediaTypeAudio, 4);
  int animations = 0;
  // The block is called synchronously, once, and its return value (0.8 s) is the delay before the
  // player is pushed.
  MediaPlayUtil::getInstance()->runMediaPlayerWithPushAnimate(songs, 2, -1, false, [&] {
    animations++;
    return 0.8;
  });
  EXPECT_EQ(animations, 1);
  // The screen is checked at 0.7 s (before the delay ends) and at 0.9 s (after it).
  driver.advance(0.7);
  EXPECT_EQ(top(), home);  // still flying
  driver.advance(0.2);
  auto screen = std::dynamic_pointer_cast<AudioMediaPlayerViewController>(top());
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->isLocal());
  EXPECT_EQ(screen->curPlayerDeviceID(), "5");
  ASSERT_EQ(renderers.size(), 1u);
  ASSERT_TRUE(renderers[0]->waitPlays(1));
  EXPECT_EQ(renderers[0]->plays().front(), "http://127.0.0.1:9/item2@0");
  // The push carries the chosen renderer's id down to the fake device.
  EXPECT_EQ(renderers[0]->deviceId, std::optional<std::string>("5"));

  // The block is spent: a second answer of the chooser animates nothing.
  EXPECT_FALSE(MediaPlayUtil::getInstance()->hasPendingPushAnimateBlock());
  // Simulates the device chooser answering again after the push has happened.
  MediaPlayUtil::getInstance()->dmrSelected(DeviceManager::getInstance()->deviceWithId(5));
  EXPECT_EQ(animations, 1);
}

TEST_F(Launcher, MenuPushRightAfterADragPushRunsNoAnimationAndPushesAtOnce) {
  addRenderer(5, "Living room");
  auto photos = mediaList(DLNAMediaTypeImage, 3);
  int animations = 0;
  MediaPlayUtil::getInstance()->runMediaPlayerWithPushAnimate(photos, 0, -1, false, [&] {
    animations++;
    return 0.8;
  });
  // Lets the first push finish after its 0.8 s delay before returning home.
  driver.advance(1);
  nav->popToRootViewController(false);
  driver.idle();
  auto util = MediaPlayUtil::getInstance();
  util->setIsMenuPushButton(true);
  // With the menu flag set and a null block, the viewer is pushed to renderer 5 within one idle,
  // with no clock advance and no second animation.
  util->runMediaPlayerWithPushAnimate(photos, 1, -1, false, nullptr);
  driver.idle();
  EXPECT_EQ(animations, 1);
  auto viewer = std::dynamic_pointer_cast<ImageMediaPlayViewController>(top());
  ASSERT_TRUE(viewer);
  EXPECT_FALSE(viewer->playInLocal());
  EXPECT_EQ(viewer->deviceID(), "5");
}

TEST_F(Launcher, PushWithoutRendererEndsWithTheToastAndNoScreen) {
  int animations = 0;
  // With no renderer, the block is never called.
  MediaPlayUtil::getInstance()->runMediaPlayerWithPushAnimate(mediaList(DLNAMediaTypeVideo, 1), 0, -1, false, [&] {
    animations++;
    return 0.8;
  });
  driver.advance(1);
  EXPECT_EQ(animations, 0);
  EXPECT_EQ(top(), home);
  EXPECT_TRUE(toasted("MSG_NO_WIFI"));
}

// The lists reach the launcher through their seam with rows of any kind.
TEST_F(Launcher, ListSeamDropsFolderRowsAndKeepsTheMenuPushFlag) {
  // Routes the MediaPlayLauncher seam to MediaPlayUtil; setInstance(nullptr) at the end removes it
  // again.
  installMediaPlayUtilLauncher();
  addRenderer(5, "Living room");
  auto seam = MediaPlayLauncher::getInstance();
  // Row 0 is a folder and rows 1 to 3 are photos, so row 2 is the second photo, at index 1 once
  // folders are dropped.
  MediaPlayLauncher::Items rows{std::make_shared<DLNAFolderInfo>()};
  for (auto& p : mediaList(DLNAMediaTypeImage, 3)) rows.push_back(p);

  // Only folders: nothing to play, no chooser, no screen.
  seam->runMediaPlayerWithPushAnimate({rows[0]}, 0, -1, false, nullptr);
  seam->runMediaPlayer({rows[0]}, 0, -1);
  driver.advance(1);
  EXPECT_EQ(top(), home);
  // Unlike a push with no renderer, an all-folder request shows no toast.
  EXPECT_TRUE(toastTexts().empty());

  // The menu's push: row 2 is the second photo once the folder is dropped,
  // and the flag set just before starts the slide show on the renderer.
  seam->setIsMenuPushButton(true);
  seam->runMediaPlayerWithPushAnimate(rows, 2, -1, false, nullptr);
  driver.advance(1);
  auto viewer = std::dynamic_pointer_cast<ImageMediaPlayViewController>(top());
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->deviceID(), "5");
  EXPECT_EQ(viewer->index(), 1);
  EXPECT_TRUE(viewer->autoScroll());
  MediaPlayLauncher::setInstance(nullptr);
}
