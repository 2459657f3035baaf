// The player screens' shared base through the video and music players: the
// error table, hand-over in both directions at the last position, swipes,
// position and duration, background pulls; and each screen's own rules.

#include <fstream>

#include "Castora/DLNA/UI/MediaPlayer/AudioMediaPlayerViewController.h"
#include "Castora/DLNA/UI/MediaPlayer/VideoMediaPlayerViewController.h"
#include "../support/temp_dir.h"
#include "Castora/DLNA/PlayManager/Player/LocalPlayer/LocalMediaPlayer.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/LocalPlayListPlayer.h"
#include "PlayersFixture.h"
#include "platform/media/MoviePlayer.h"
#include "platform/foundation/Error.h"
#include "platform/ui/Gestures.h"

using namespace players;

class Player : public PlayersTest {
 protected:
  // Opens a player of `type` on `device` ("0" the phone) at item 1 of 3.
  template <typename Screen>
  std::shared_ptr<Screen> open(int type, const std::string& device) {
    auto list = MediaPlayUtil::makePlayItemList(mediaList(type, 3));
    auto pm = MediaPlayManager::getInstance();
    if (device == "0") pm->setLocalPlayList(list, 1);
    else pm->setRemotePlayList(list, 1);
    auto screen = std::make_shared<Screen>();
    screen->initMediaPlayerWithIndex(1, device);
    GlobalVariable::pushViewController(screen, false);
    driver.idle();
    return screen;
  }
  static platform::Error error(const std::string& text) { return platform::Error{"test", -1, text}; }
};

TEST_F(Player, ErrorsOnARendererPullBackToThePhoneOrOnlyShowTheirText) {
  addRenderer(5, "Living room");
  struct Case {
    int code;
    bool pulls;
    bool toast;
  };
  const Case cases[] = {{-5, true, true},  {-6, true, true},   {-7, true, true},  {-13, true, true},
                        {-14, true, true}, {-15, true, true},  {-17, true, true}, {-12, false, true},
                        {-1, false, true}, {0, false, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto screen = open<VideoMediaPlayerViewController>(DLNAMediaTypeVideo, "5");
    ASSERT_FALSE(screen->isLocal());
    std::string text = "failure " + std::to_string(c.code);
    post("remoteVideoPlayErrorNotification", c.code, error(text));
    driver.idle();
    EXPECT_EQ(screen->isLocal(), c.pulls);
    EXPECT_EQ(screen->curPlayerDeviceID(), c.pulls ? "0" : "5");
    EXPECT_EQ(toasted(text), c.toast);
    if (c.pulls) {
      EXPECT_EQ(screen->playState(), 0);
    }
    nav->popToRootViewController(false);
    driver.idle();
    freshToasts();
  }
}

namespace {
// A renderer that refuses the push at once: the error arrives while the
// screen is still starting it, before it has returned from its start.
class RefusedAtOnce : public AudioMediaPlayerViewController {
 protected:
  void updatePlayerType() override {
    AudioMediaPlayerViewController::updatePlayerType();
    if (isLocal() || posted_) return;
    posted_ = true;
    platform::UserInfo info;
    info[kNotificationValueKey] = -7;
    info[kNotificationValueDetailKey] = platform::Error{"test", -1, "PUSH_FAILED"};
    platform::NotificationCenter::defaultCenter().post("remoteAudioPlayErrorNotification", nullptr, info);
  }

 private:
  bool posted_ = false;
};
}  // namespace

TEST_F(Player, PushRefusedWhileTheScreenStartsItStillToastsAndPullsBack) {
  addRenderer(5, "Living room");
  auto screen = open<RefusedAtOnce>(DLNAMediaTypeAudio, "5");
  driver.idle();
  EXPECT_TRUE(toasted("PUSH_FAILED"));
  EXPECT_TRUE(screen->isLocal());
}

TEST_F(Player, HandOverToTheRendererAndBackResumesAtTheLastPosition) {
  addRenderer(5, "Living room");
  auto screen = open<AudioMediaPlayerViewController>(DLNAMediaTypeAudio, "0");
  ASSERT_TRUE(screen->isLocal());
  ASSERT_TRUE(phones.size() == 1 && phones[0]->waitPlays(1));
  post("LocalAudioPlayPositionUpdateNotification", 0, 200);  // brings the duration
  post("LocalAudioPlayPositionUpdateNotification", 42, 200);
  driver.idle();
  EXPECT_EQ(screen->mediaPosition(), 42);

  // Swipe up on the phone: the only renderer takes over at 42 s.
  screen->pushCurMedia(false);
  driver.idle();
  EXPECT_FALSE(screen->isLocal());
  ASSERT_EQ(renderers.size(), 1u);
  ASSERT_TRUE(renderers[0]->waitPlays(1));
  EXPECT_EQ(renderers[0]->plays().back(), "http://127.0.0.1:9/item1@42");
  EXPECT_FALSE(screen->dmrChangeBtn->isHidden());

  // The renderer moves on; the pull starts the phone where it was.
  post("remoteAudioPlayPositionUpdateNotification", 57, 200);
  driver.idle();
  screen->pullCurMedia();
  driver.idle();
  EXPECT_TRUE(screen->isLocal());
  ASSERT_TRUE(phones[0]->waitPlays(2));
  EXPECT_EQ(phones[0]->plays().back(), "http://127.0.0.1:9/item1@57");
  EXPECT_TRUE(until([&] { return renderers[0]->stops > 0; }));
}

TEST_F(Player, SwipesPushOnlyFromThePhoneAndPullOnlyFromTheRenderer) {
  addRenderer(5, "Living room");
  auto screen = open<VideoMediaPlayerViewController>(DLNAMediaTypeVideo, "0");
  ui::SwipeGestureRecognizer down;
  down.direction = ui::SwipeDown;
  screen->handleSwipeGesture(down);
  EXPECT_TRUE(screen->isLocal());
  ui::SwipeGestureRecognizer up;
  up.direction = ui::SwipeUp;
  screen->handleSwipeGesture(up);
  driver.idle();
  EXPECT_FALSE(screen->isLocal());
  screen->handleSwipeGesture(up);  // up on the renderer: nothing
  EXPECT_FALSE(screen->isLocal());
  // Choosing the renderer that already plays does nothing.
  screen->dmrSelected(DeviceManager::getInstance()->deviceWithId(5));
  EXPECT_EQ(screen->curPlayerDeviceID(), "5");
  screen->handleSwipeGesture(down);
  driver.idle();
  EXPECT_TRUE(screen->isLocal());
}

TEST_F(Player, ANewDurationDoesNotMoveThePositionTheNextUpdateDoes) {
  auto screen = open<VideoMediaPlayerViewController>(DLNAMediaTypeVideo, "0");
  post("LocalVideoPlayPositionUpdateNotification", 30, 3725);
  driver.idle();
  EXPECT_EQ(screen->mediaDuration(), 3725);
  EXPECT_EQ(screen->mediaPosition(), 0);
  EXPECT_EQ(screen->videoDurationLabel->text(), "01:02:05");
  post("LocalVideoPlayPositionUpdateNotification", 31, 3725);
  driver.idle();
  EXPECT_EQ(screen->mediaPosition(), 31);
  EXPECT_EQ(screen->scheduleLabel->text(), "00:00:31");
  shot("VideoMediaPlayerViewController-phone");
}

TEST_F(Player, CompleteListOnTheRendererAnnouncesAndComesBackToThePhoneWithoutPlaying) {
  addRenderer(5, "Living room");
  auto screen = open<AudioMediaPlayerViewController>(DLNAMediaTypeAudio, "5");
  post("remoteAudioPlayPositionUpdateNotification", 0, 180);
  post("remoteAudioPlayPositionUpdateNotification", 177, 180);
  post("remoteAudioPlayCompleteNotification", 0);  // one item: only the state
  driver.idle();
  EXPECT_EQ(screen->playState(), 0);
  EXPECT_FALSE(screen->isLocal());
  ASSERT_FALSE(renderers.empty());
  int rendererStops = renderers[0]->stops;
  platform::UserInfo done{{kNotificationValueKey, true}};
  platform::NotificationCenter::defaultCenter().post("remoteAudioPlayCompleteNotification", nullptr, done);
  driver.idle();
  EXPECT_TRUE(toasted("MEDIA_PLAY_COMPLETE"));
  // The screen shows the phone side at the same item, stopped at its start.
  EXPECT_TRUE(screen->isLocal());
  EXPECT_EQ(screen->playState(), 0);
  EXPECT_EQ(screen->mediaPosition(), 0);
  EXPECT_FALSE(screen->localPlayerViewContainer->isHidden());
  EXPECT_TRUE(screen->remotePlayerViewContainer->isHidden());
  auto pm = MediaPlayManager::getInstance();
  EXPECT_EQ(pm->getLocalCurrentPlayIndex(), 1);
  // Nothing plays the rest of the list on the phone, and the renderer, stopped
  // by itself, is not sent another Stop.
  for (auto& phone : phones) EXPECT_TRUE(phone->plays().empty()) << phone->plays().front();
  EXPECT_EQ(pm->localGetPlayState(), 0);
  EXPECT_EQ(renderers[0]->stops, rendererStops);
  // Later reports of the renderer's following no longer reach the screen.
  post("remoteAudioPlayStateChangeNotification", 0);
  driver.idle();
  EXPECT_TRUE(screen->isLocal());
}

// The text under the renderer's name says loading until the renderer plays,
// and follows it when it stops playing: for both screens.
TEST_F(Player, RendererTextFollowsTheRenderersState) {
  platform::LocalizedStrings::set("PUSH_STATE_SYNC_LOAD_MSG", "Loading on %@");
  platform::LocalizedStrings::set("PUSH_STATE_SYNC_PLAY_MSG", "Playing on %@");
  addRenderer(5, "Living room");
  struct Case {
    int type;
    const char* stateNote;
  };
  std::size_t played = 0;
  for (const Case& c : {Case{DLNAMediaTypeAudio, "remoteAudioPlayStateChangeNotification"},
                        Case{DLNAMediaTypeVideo, "remoteVideoPlayStateChangeNotification"}}) {
    SCOPED_TRACE(c.stateNote);
    std::shared_ptr<MediaPlayerViewController> screen;
    std::function<std::string()> text;
    if (c.type == DLNAMediaTypeAudio) {
      auto audio = open<AudioMediaPlayerViewController>(c.type, "5");
      text = [audio] { return audio->remotePlayerInfoLabel->text(); };
      screen = audio;
    } else {
      auto video = open<VideoMediaPlayerViewController>(c.type, "5");
      text = [video] { return video->remoteInfoLebel->text(); };
      screen = video;
    }
    auto remote = MediaPlayManager::getInstance()->remotePlayer();
    ASSERT_TRUE(remote);
    // The push has reached the renderer (its player answers states from then on).
    ASSERT_TRUE(until([&] { return !renderers.empty() && renderers.back()->plays().size() > played; }));
    played = renderers.back()->plays().size();
    // Before the renderer has said anything the push is loading, not playing.
    EXPECT_EQ(screen->playState(), 3);
    EXPECT_EQ(text(), "Loading on Living room");
    // The renderer's own reports, as its following hands them on.
    for (int state : {2, 3, 2, 1, 2, 0}) {
      remote->onPlayStateChanged(state, nullptr);
      ASSERT_TRUE(until([&] { return screen->playState() == state; })) << state;
      driver.idle();
      EXPECT_EQ(text(), state == 2 ? "Playing on Living room" : "Loading on Living room") << state;
    }
    nav->popToRootViewController(false);
    driver.idle();
  }
}

// A push from the phone shows the play mark and "loading" until the renderer
// itself says it plays, whatever the renderer's player last knew (playing,
// from the push before); a push the renderer then refuses ends on the play
// mark with the failure, back on the phone. For both screens.
TEST_F(Player, PushShowsPlayingOnlyOnceTheRendererSaysSo) {
  platform::LocalizedStrings::set("PUSH_STATE_SYNC_LOAD_MSG", "Loading on %@");
  platform::LocalizedStrings::set("PUSH_STATE_SYNC_PLAY_MSG", "Playing on %@");
  addRenderer(5, "Living room");
  struct Case {
    int type;
    const char* prefix;  // of the screen's notifications
    const char* play;    // the play button's two marks
    const char* pause;
  };
  for (const Case& c : {Case{DLNAMediaTypeAudio, "remoteAudio", "player_icon_play", "player_icon_pause"},
                        Case{DLNAMediaTypeVideo, "remoteVideo", "video_play", "video_pause"}}) {
    SCOPED_TRACE(c.prefix);
    std::shared_ptr<MediaPlayerViewController> screen;
    std::function<std::string()> text, mark;
    std::function<void()> press;
    if (c.type == DLNAMediaTypeAudio) {
      auto audio = open<AudioMediaPlayerViewController>(c.type, "0");
      text = [audio] { return audio->remotePlayerInfoLabel->text(); };
      mark = [audio] { return audio->playBtn->imageForState(0)->name(); };
      press = [audio] { audio->onPlayBtnClick(); };
      screen = audio;
    } else {
      auto video = open<VideoMediaPlayerViewController>(c.type, "0");
      text = [video] { return video->remoteInfoLebel->text(); };
      mark = [video] { return video->playBtn->imageForState(0)->name(); };
      press = [video] { video->onPlayBtnClick(); };
      screen = video;
    }
    auto pm = MediaPlayManager::getInstance();
    // First a push that plays, left to play on when the screen comes back
    // to the phone; then one the renderer refuses.
    for (bool refused : {false, true}) {
      SCOPED_TRACE(refused ? "refused" : "plays");
      ASSERT_TRUE(screen->isLocal());
      freshToasts();
      if (refused) {
        ASSERT_EQ(pm->remoteGetPlayState(), 2) << "what the push before left";
      }
      std::size_t before = renderers.empty() ? 0 : renderers.back()->plays().size();
      screen->pushMediaToDevice("5");
      ASSERT_TRUE(until([&] { return !renderers.empty() && renderers.back()->plays().size() > before; }));
      driver.idle();
      ASSERT_FALSE(screen->isLocal());
      EXPECT_EQ(screen->playState(), 3);
      EXPECT_EQ(pm->remoteGetPlayState(), 3);
      EXPECT_EQ(mark(), c.play);
      EXPECT_EQ(text(), "Loading on Living room");
      press();
      EXPECT_EQ(screen->playState(), 3) << "the play button starts nothing while the push loads";
      driver.idle();
      EXPECT_EQ(renderers.back()->plays().size(), before + 1);
      if (refused) {
        post(std::string(c.prefix) + "PlayErrorNotification", -7, error("PUSH_FAILED"));
        driver.idle();
        EXPECT_TRUE(toasted("PUSH_FAILED"));
        EXPECT_TRUE(screen->isLocal());
        EXPECT_EQ(screen->playState(), 0);
        EXPECT_EQ(mark(), c.play);
      } else {
        pm->remotePlayer()->onPlayStateChanged(2, nullptr);
        ASSERT_TRUE(until([&] { return screen->playState() == 2; }));
        driver.idle();
        EXPECT_EQ(mark(), c.pause);
        EXPECT_EQ(text(), "Playing on Living room");
        screen->pullMediaToLocal(true);
        driver.idle();
      }
    }
    nav->popToRootViewController(false);
    driver.idle();
  }
}

TEST_F(Player, PreemptionShowsTheToastAndLeavesTheRendererAlone) {
  addRenderer(5, "Living room");
  auto screen = open<VideoMediaPlayerViewController>(DLNAMediaTypeVideo, "5");
  ASSERT_TRUE(!renderers.empty() && renderers[0]->waitPlays(1));
  post("remoteVideoPreemptedNotification");
  driver.idle();
  EXPECT_TRUE(toasted("DMR_LOOT_MESSAGE"));
  EXPECT_TRUE(screen->isLocal());
  driver.advance(1);
  EXPECT_EQ(renderers[0]->stops, 0);  // followed no more, not stopped
}

TEST_F(Player, UnsupportedFormatShowsThePushTipOncePerItem) {
  auto screen = open<VideoMediaPlayerViewController>(DLNAMediaTypeVideo, "0");
  for (int i = 0; i < 3; i++) post("LocalVideoPlayErrorNotification", -16, error("format"));
  driver.idle();
  EXPECT_FALSE(screen->pushTipView->isHidden());
  EXPECT_EQ(screen->localFailCount(), 3);
  screen->tapPushTip();
  EXPECT_TRUE(screen->pushTipView->isHidden());
  post("LocalVideoPlayErrorNotification", -16, error("format"));
  driver.idle();
  EXPECT_TRUE(screen->pushTipView->isHidden());
  post("LocalVideoPlayItemChangeNotification", 2);
  driver.idle();
  EXPECT_EQ(screen->curMediaIndex(), 2);
  post("LocalVideoPlayErrorNotification", -16, error("format"));
  driver.idle();
  EXPECT_FALSE(screen->pushTipView->isHidden());
}

// The push tip in Chinese as in English, on both screens: an opaque card with
// the kind's own text and a push button of the tip's own, clear of each other
// and of the icon; the button pushes to the renderer.
TEST_F(Player, PushTipShowsItsTextAndAPushButtonInEveryLanguage) {
  addRenderer(5, "Living room");
  struct Case {
    const char* lang;
    int type;
    const char* error;
    const char* key;
  };
  const Case cases[] = {
      {"zh-Hans", DLNAMediaTypeAudio, "LocalAudioPlayErrorNotification", "AUDIO_PUSH_TIP"},
      {"zh-Hans", DLNAMediaTypeVideo, "LocalVideoPlayErrorNotification", "VIDEO_PUSH_TIP"},
      {"en", DLNAMediaTypeAudio, "LocalAudioPlayErrorNotification", "AUDIO_PUSH_TIP"},
      {"en", DLNAMediaTypeVideo, "LocalVideoPlayErrorNotification", "VIDEO_PUSH_TIP"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.key);
    ui::Application::shared().setPreferredLanguages({c.lang});
    platform::LocalizedStrings::clear();
    ui::Application::shared().loadLocalizedStrings();
    std::string text = platform::localized(c.key), push = platform::localized("PUSH_TO_TV");
    ASSERT_NE(text, c.key) << "no text for the key";
    std::shared_ptr<MediaPlayerViewController> screen;
    if (c.type == DLNAMediaTypeAudio) screen = open<AudioMediaPlayerViewController>(c.type, "0");
    else screen = open<VideoMediaPlayerViewController>(c.type, "0");
    post(c.error, -16, error("format"));
    driver.idle();
    auto* tip = screen->pushTipView.get();
    ASSERT_TRUE(tip && ui::Driver::isOnScreen(tip));
    shot(std::string("push-tip-") + c.lang + (c.type == DLNAMediaTypeAudio ? "-audio" : "-video"));

    // An opaque card: what lies beneath (the movie area's mark) does not show through.
    EXPECT_EQ(tip->backgroundColor().a, 1);
    EXPECT_EQ(tip->alpha(), 1);
    const ui::Rect card = tip->bounds();
    auto visibleIn = [&](ui::View* v) {
      if (!v || v->isHidden() || v->alpha() <= 0) return ui::Rect{};
      return tip->convertRectFrom(v->frame(), v->superview());
    };
    auto inside = [&](ui::Rect r) {
      return r.width() > 0 && r.minX() >= card.minX() && r.maxX() <= card.maxX() && r.minY() >= card.minY() &&
             r.maxY() <= card.maxY();
    };
    auto apart = [](ui::Rect a, ui::Rect b) {
      return a.width() <= 0 || b.width() <= 0 || a.maxX() <= b.minX() || b.maxX() <= a.minX() ||
             a.maxY() <= b.minY() || b.maxY() <= a.minY();
    };
    // The text.
    auto* label = screen->otherLanPushTip.get();
    ASSERT_TRUE(label);
    ui::Rect textAt = visibleIn(label);
    EXPECT_TRUE(inside(textAt)) << "the tip shows no text";
    EXPECT_EQ(label->text(), text);
    // The push button: the tip's own, titled, inside the card.
    std::vector<ui::View*> buttons = driver.findAll([&](ui::View& v) {
      auto* b = dynamic_cast<ui::Button*>(&v);
      return b && b->currentTitle() == push && v.isDescendantOf(tip);
    });
    ASSERT_EQ(buttons.size(), 1u) << "the tip has no push button";
    ui::Rect buttonAt = visibleIn(buttons[0]);
    EXPECT_TRUE(inside(buttonAt));
    // Nothing on the card overlaps anything else on it.
    ui::Rect iconAt = visibleIn(screen->chinesePushTip.get());
    EXPECT_TRUE(apart(textAt, buttonAt));
    EXPECT_TRUE(apart(iconAt, buttonAt));
    EXPECT_TRUE(apart(iconAt, textAt));
    const auto& parts = tip->subviews();
    for (std::size_t i = 0; i < parts.size(); ++i)
      for (std::size_t j = i + 1; j < parts.size(); ++j)
        EXPECT_TRUE(apart(visibleIn(parts[i].get()), visibleIn(parts[j].get())))
            << parts[i]->accessibilityIdentifier() << " over " << parts[j]->accessibilityIdentifier();

    // A tap on it pushes the item to the one renderer and closes the tip.
    ASSERT_TRUE(driver.tap(buttons[0]));
    driver.idle();
    EXPECT_FALSE(screen->isLocal());
    EXPECT_EQ(screen->curPlayerDeviceID(), "5");
    EXPECT_TRUE(tip->isHidden());
    nav->popToRootViewController(false);
    driver.idle();
    freshToasts();
  }
}

// The phone's own player (libmpv, no outputs) under both screens, on files it
// cannot play: once the failure is in, the play button says play, not pause;
// pressing it tries again, and after that failure it says play again.
TEST_F(Player, PlayButtonDoesNotShowPauseAfterThePhoneCannotPlayTheItem) {
  testsupport::TempDir dir{"castora-players-broken"};
  const std::string stem = (dir.path() / "broken").string();
  for (int i = 0; i < 3; i++) {
    std::ofstream out(stem + std::to_string(i), std::ios::binary);
    for (int b = 0; b < 20000; ++b) out.put(static_cast<char>((b * 7919 + i) % 251));
  }
  platform::media::MoviePlayer::setOutputs("null", "null");
  auto renderers = [this] {
    auto p = RemotePlayListPlayer::create([] { return RemotePlayerParts{std::make_shared<ScriptedPlayer>(), nullptr}; },
                                          [] { return true; });
    made.push_back(p);
    return std::shared_ptr<AbstractPlayListPlayer>(p);
  };
  struct Case {
    int type;
    const char* play;
    const char* pause;
  };
  const Case cases[] = {{DLNAMediaTypeAudio, "player_icon_play", "player_icon_pause"},
                        {DLNAMediaTypeVideo, "video_play", "video_pause"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.play);
    auto phone = LocalPlayListPlayer::create(LocalMediaPlayer::create());
    context->put(MediaPlayManager::create([phone] { return phone; }, renderers));
    auto pm = MediaPlayManager::getInstance();
    pm->setLocalPlayList(MediaPlayUtil::makePlayItemList(mediaList(c.type, 3, stem)), 1);
    std::shared_ptr<MediaPlayerViewController> screen;
    ui::Button* play = nullptr;
    if (c.type == DLNAMediaTypeAudio) {
      auto audio = std::make_shared<AudioMediaPlayerViewController>();
      screen = audio;
      audio->initMediaPlayerWithIndex(1, "0");
      GlobalVariable::pushViewController(audio, false);
      driver.idle();
      play = audio->playBtn.get();
    } else {
      auto video = std::make_shared<VideoMediaPlayerViewController>();
      screen = video;
      video->initMediaPlayerWithIndex(1, "0");
      GlobalVariable::pushViewController(video, false);
      driver.idle();
      play = video->playBtn.get();
    }
    ASSERT_TRUE(play);
    auto shows = [&] {
      auto image = play->imageForState(0);
      return image ? image->name() : std::string();
    };
    // The phone hands its play to the main loop and holds the message
    // thread for 2 s of the virtual clock: the clock moves while waiting.
    auto failed = [&](int times) {
      return testsupport::WaitUntil([&] { return screen->localFailCount() >= times && screen->playState() == 0; },
                                    testsupport::kWaitLimit, std::chrono::milliseconds(2),
                                    [&] { driver.advance(0.05); });
    };
    ASSERT_TRUE(failed(1)) << "state " << screen->playState() << ", failures " << screen->localFailCount();
    EXPECT_EQ(shows(), c.play);
    EXPECT_FALSE(screen->pushTipView->isHidden());

    // The press tries the item again: pause at once, play once it has failed.
    ASSERT_TRUE(driver.tap(play));
    EXPECT_EQ(shows(), c.pause);
    ASSERT_TRUE(failed(2)) << "state " << screen->playState() << ", failures " << screen->localFailCount();
    EXPECT_EQ(shows(), c.play);
    EXPECT_EQ(phone->getPlayState(), 0);

    driver.advance(3);  // the last hand-over's hold ends
    nav->popToRootViewController(false);
    driver.idle();
    freshToasts();
  }
}

TEST_F(Player, APullInTheBackgroundStartsThePhoneOnlyInTheForeground) {
  addRenderer(5, "Living room");
  auto screen = open<VideoMediaPlayerViewController>(DLNAMediaTypeVideo, "5");
  post("remoteVideoPlayPositionUpdateNotification", 0, 300);
  post("remoteVideoPlayPositionUpdateNotification", 95, 300);
  driver.idle();
  ui::Application::shared().setApplicationState(ui::ApplicationState::Background);
  post("remoteVideoPlayErrorNotification", -17, error("LOST_CONNECTION_WITH_DMR"));
  driver.idle();
  EXPECT_TRUE(screen->isLocal());
  EXPECT_TRUE(screen->playAfterPull());
  driver.advance(1);
  EXPECT_TRUE(phones.empty() || phones[0]->plays().empty());
  ui::Application::shared().setApplicationState(ui::ApplicationState::Active);
  driver.idle();
  EXPECT_FALSE(screen->playAfterPull());
  ASSERT_TRUE(!phones.empty() && phones[0]->waitPlays(1));
  EXPECT_EQ(phones[0]->plays().back(), "http://127.0.0.1:9/item1@95");
}

TEST_F(Player, AttachingToADeviceThatPlaysNothingFailsAndLeaves) {
  auto screen = std::make_shared<AudioMediaPlayerViewController>();
  screen->initMediaPlayerWithIndex(-1, "5");
  GlobalVariable::pushViewController(screen, false);
  driver.advance(1);
  EXPECT_EQ(top(), home);
}

TEST_F(Player, VideoRoutesItsSidesAndTurnsEndsIntoToasts) {
  auto screen = open<VideoMediaPlayerViewController>(DLNAMediaTypeVideo, "0");
  post("LocalVideoPlayItemChangeNotification", -3);
  driver.idle();
  EXPECT_TRUE(toasted("LAST_VIDEO_MSG"));
  EXPECT_EQ(screen->curMediaIndex(), 1);
  post("LocalVideoPlayItemChangeNotification", -2);
  EXPECT_TRUE(toasted("FIRST_VIDEO_MSG"));
  // A renderer's report while the phone plays changes nothing.
  post("remoteVideoPlayStateChangeNotification", 1);
  post("remoteVideoPlayItemChangeNotification", 0);
  driver.idle();
  EXPECT_EQ(screen->curMediaIndex(), 1);
  EXPECT_EQ(screen->playState(), 2);
  post("LocalVideoPlayStateChangeNotification", 3);
  driver.idle();
  EXPECT_FALSE(screen->videoLoadProgress->isHidden());
  screen->onPlayBtnClick();  // buffering: nothing
  EXPECT_EQ(screen->playState(), 3);
}

// The play button of a stopped player: a paused player is resumed; an item
// that has ended starts again from its start, so the button's "playing" is true.
TEST_F(Player, PlayButtonResumesAPausedItemAndStartsAnEndedOneAgain) {
  struct Case {
    const char* what;
    int playerState;  // what the phone's player last reported
    bool startsAgain;
  };
  for (const Case& c : {Case{"ended", 0, true}, Case{"paused", 1, false}}) {
    SCOPED_TRACE(c.what);
    auto local = MediaPlayManager::getInstance()->localPlayer();
    ASSERT_FALSE(phones.empty());
    auto phone = phones.back();
    std::size_t before = phone->plays().size() + 1;  // with the screen's own start
    auto screen = open<VideoMediaPlayerViewController>(DLNAMediaTypeVideo, "0");
    ASSERT_TRUE(phone->waitPlays(before));
    local->onPlayStateChanged(c.playerState, nullptr);
    if (c.playerState == 0) {
      platform::UserInfo done{{kNotificationValueKey, true}};
      platform::NotificationCenter::defaultCenter().post("LocalVideoPlayCompleteNotification", nullptr, done);
    }
    ASSERT_TRUE(until([&] { return screen->playState() == c.playerState; }));
    screen->onPlayBtnClick();
    EXPECT_EQ(screen->playState(), 2);
    if (c.startsAgain) {
      ASSERT_TRUE(phone->waitPlays(before + 1));
      EXPECT_EQ(phone->plays().back(), "http://127.0.0.1:9/item1@0");
    } else {
      driver.idle();
      EXPECT_EQ(phone->plays().size(), before);
    }
    nav->popToRootViewController(false);
    driver.idle();
  }
}

TEST_F(Player, VideoBarsHideAfterSixSecondsAndATapBringsThemBack) {
  auto screen = open<VideoMediaPlayerViewController>(DLNAMediaTypeVideo, "0");
  driver.advance(5.5);
  EXPECT_FALSE(screen->barsHidden());
  driver.advance(1.5);
  EXPECT_TRUE(screen->barsHidden());
  ui::TapGestureRecognizer tap;
  screen->handleTapGesture(tap);
  driver.advance(1);
  EXPECT_FALSE(screen->barsHidden());
  // A new item shortens the rest to 2 s.
  post("LocalVideoPlayItemChangeNotification", 2);
  driver.advance(2.6);
  EXPECT_TRUE(screen->barsHidden());
}

TEST_F(Player, VideoRendererVolumeReportPopsThePanelAndDragsSendEveryValue) {
  addRenderer(5, "Living room");
  auto screen = open<VideoMediaPlayerViewController>(DLNAMediaTypeVideo, "5");
  // The accepted push brings the renderer's volume first, quietly.
  ASSERT_TRUE(until([&] { return screen->remoteVolume() == 30; }));
  EXPECT_TRUE(screen->volumeChangePanel->isHidden());
  post("remoteVideoVolumeUpdateNotification", 40);
  driver.idle();
  EXPECT_FALSE(screen->volumeChangePanel->isHidden());
  EXPECT_EQ(static_cast<int>(screen->volumeSlider->value()), 40);
  shot("VideoMediaPlayerViewController-tv");
  driver.advance(3.2);
  EXPECT_TRUE(screen->volumeChangePanel->isHidden());
  // While the slider is held renderer reports do not move it.
  screen->onVolumeSliderTouchDown();
  post("remoteVideoVolumeUpdateNotification", 10);
  driver.idle();
  EXPECT_EQ(screen->remoteVolume(), 40);
}

TEST_F(Player, MusicModeButtonCyclesAndOnlyTheFirstShowAnnouncesTheMode) {
  auto screen = open<AudioMediaPlayerViewController>(DLNAMediaTypeAudio, "0");
  driver.idle();
  EXPECT_FALSE(screen->firstEnter());
  EXPECT_TRUE(toasted("PLAY_MODE_SEQUENCE"));
  std::vector<int> modes;
  for (int i = 0; i < 4; i++) {
    screen->onPlayModeBtnClick();
    modes.push_back(MediaPlayManager::getInstance()->getLocalPlayMode());
  }
  EXPECT_EQ(modes, (std::vector<int>{1, 2, 3, 0}));
  shot("AudioMediaPlayerViewController-phone");
  driver.idle();
  EXPECT_FALSE(toasted("PLAY_MODE_REPEATONE"));
  post("LocalAudioPlayItemChangeNotification", -3);
  EXPECT_TRUE(toasted("LAST_SONG_MSG"));
}

TEST_F(Player, MusicRendererTextNamesTheRendererAndPausingKeepsTheDiscAngle) {
  platform::LocalizedStrings::set("PUSH_STATE_SYNC_LOAD_MSG", "Loading on %@");
  platform::LocalizedStrings::set("PUSH_STATE_SYNC_PLAY_MSG", "Playing on %@");
  addRenderer(5, "Living room");
  auto screen = open<AudioMediaPlayerViewController>(DLNAMediaTypeAudio, "5");
  EXPECT_FALSE(screen->remotePlayerViewContainer->isHidden());
  EXPECT_TRUE(screen->localPlayerViewContainer->isHidden());
  EXPECT_NE(screen->remotePlayerInfoLabel->text().find("Living room"), std::string::npos);
  shot("AudioMediaPlayerViewController-tv");
  auto* disc = screen->posterView->disc();
  driver.advance(2);
  post("remoteAudioPlayStateChangeNotification", 1);
  driver.idle();
  EXPECT_FALSE(disc->isTurning());
  double angle = disc->angle();
  driver.advance(3);
  EXPECT_DOUBLE_EQ(disc->angle(), angle);
  post("remoteAudioPlayStateChangeNotification", 2);
  driver.idle();
  EXPECT_TRUE(disc->isTurning());
}
