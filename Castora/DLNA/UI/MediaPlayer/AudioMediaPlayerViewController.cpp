/*
 * Builds and runs the music player screen. loadView lays out a two-page area in code: a poster
 * page and a lyrics page. It also adds a panel for a remote renderer, a title bar, transport
 * controls, and a volume panel that starts hidden. The base MediaPlayerViewController calls the
 * update hooks here to show state, position, duration, mode and volume, and isLocalPlay switches
 * the layout between local and remote play. Each control callback holds only a weak pointer to the
 * screen. Lyrics are set up again on every viewWillAppear, and viewDidUnload drops all views and
 * clears viewBuilt_ so that initView runs again on the next build.
 */
#include "Castora/DLNA/UI/MediaPlayer/AudioMediaPlayerViewController.h"

#include <cmath>

#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/UI/MediaPlayer/PlayerLook.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/Util/Util.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/media/MoviePlayer.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"

using namespace ui;
using platform::localized;

namespace {

constexpr const char* kTag = "AudioMediaPlayerViewController";
// scrollViewDidScroll checks this tag so that it reacts only to the lyrics pager. initLyricView
// sets the tag on that view.
constexpr int kLyricScrollTag = 1000;

// addPlayerNotificationHandler and removePlayerNotificationHandler both read this one array. A
// name added here is therefore both observed and forgotten.
const char* const kAudioNotifications[] = {
    "LocalAudioPlayStateChangeNotification",     "LocalAudioPlayCompleteNotification",
    "LocalAudioPlayErrorNotification",           "LocalAudioPlayItemChangeNotification",
    "LocalAudioPlayPositionUpdateNotification",  "remoteAudioPlayStateChangeNotification",
    "remoteAudioPlayCompleteNotification",       "remoteAudioPlayErrorNotification",
    "remoteAudioPlayItemChangeNotification",     "remoteAudioPlayPositionUpdateNotification",
    "remoteAudioVolumeUpdateNotification",       "remoteAudioPreemptedNotification",
};

// kModes is indexed by mPlayMode, from 0 to 3. Its order must match the mode numbers passed to
// setLocalPlayMode and setRemotePlayMode.
struct ModeLook {
  const char* image;
  const char* key;
};
const ModeLook kModes[] = {
    {"player_mode_sequence.png", "PLAY_MODE_SEQUENCE"},
    {"player_mode_single_loop.png", "PLAY_MODE_REPEATONE"},
    {"player_mode_all_loop", "PLAY_MODE_REPEATALL"},
    {"player_mode_shuffle.png", "PLAY_MODE_RANDOM"},
};

}  // namespace

AudioMediaPlayerViewController::AudioMediaPlayerViewController()
    : MediaPlayerViewController(GlobalVariable::isIphone5Device() ? "AudioMediaPlayerViewController"
                                                                  : "AudioMediaPlayerViewController_iphon4") {}

// Any delayed performs still queued for this object on the main run loop are cancelled. The raw
// delegate pointer that initLyricView set is cleared so the shared scroll view cannot call into a
// destroyed controller.
AudioMediaPlayerViewController::~AudioMediaPlayerViewController() {
  platform::RunLoop::main().cancelPerforms(this);
  if (lyricScrollView) lyricScrollView->delegate = nullptr;
}

// The view tree is built in code. A screen taller than 480 points gives a 350-point page area, and
// any other screen gets 270. For a 568-point screen the controls start at y = 64 + 350 + 6 = 420
// and are 148 points tall. For a 480-point screen they start at 340 and are 140 points tall.
void AudioMediaPlayerViewController::loadView() {
  playerlook::registerImages();
  Rect screen = Application::shared().screenBounds();
  double w = screen.width(), h = screen.height();
  bool tall = h > 480;
  // shared_from_this requires that a shared_ptr already owns this controller when loadView runs.
  std::weak_ptr<AudioMediaPlayerViewController> weak =
      std::static_pointer_cast<AudioMediaPlayerViewController>(shared_from_this());
  // act turns a member function into a button action. The action locks the weak pointer first, so
  // a tap after the screen is destroyed does nothing.
  auto act = [weak](void (AudioMediaPlayerViewController::*m)()) {
    return [weak, m] {
      if (auto s = weak.lock()) ((*s).*m)();
    };
  };
  auto root = std::make_shared<View>(screen);
  root->setBackgroundColor(Color::rgb(28, 30, 40));

  // Page area: the poster (page 1) and the lyrics (page 2).
  double pageTop = 64, pageHeight = tall ? 350 : 270;
  // This image covers the full screen, is added first so it sits behind everything, and starts
  // transparent. scrollViewDidScroll fades it in as the lyrics page scrolls into view.
  lyricBgImg = std::make_shared<ImageView>(Image::named("music_player_default_bg.png"));
  lyricBgImg->setFrame({0, 0, w, h});
  lyricBgImg->setAlpha(0);
  root->addSubview(lyricBgImg);
  musicContentView = std::make_shared<View>(Rect{0, pageTop, w, pageHeight});
  musicContentView->setAccessibilityIdentifier("musicContent");
  root->addSubview(musicContentView);
  // The pager holds the poster container at x = 0 and lyricPanel at x = w, which makes two pages.
  // initLyricView sets the content size, not this method.
  lyricScrollView = std::make_shared<ScrollView>(Rect{0, 0, w, pageHeight});
  lyricScrollView->pagingEnabled = true;
  lyricScrollView->showsHorizontalScrollIndicator = false;
  lyricScrollView->setAccessibilityIdentifier("lyricScroll");
  musicContentView->addSubview(lyricScrollView);
  localPlayerViewContainer = std::make_shared<View>(Rect{0, 0, w, pageHeight});
  localPlayerViewContainer->setAccessibilityIdentifier("localPlayer");
  posterView = std::make_shared<AudioPosterView>(Rect{0, 0, w, pageHeight});
  localPlayerViewContainer->addSubview(posterView);
  lyricScrollView->addSubview(localPlayerViewContainer);
  lyricPanel = std::make_shared<View>(Rect{w, 0, w, pageHeight});
  lyricPanel->setAccessibilityIdentifier("lyricPanel");
  lyricScrollView->addSubview(lyricPanel);
  // The remote panel has the same frame as musicContentView and lies above it. updatePlayerType
  // shows it only for remote play.
  remotePlayerViewContainer = std::make_shared<View>(Rect{0, pageTop, w, pageHeight});
  remotePlayerViewContainer->setBackgroundColor(Color::rgb(24, 28, 38));
  remotePlayerViewContainer->setAccessibilityIdentifier("remotePlayer");
  auto tv = std::make_shared<ImageView>(Image::named("remote_tv_big"));
  tv->setFrame({w / 2 - 60, pageHeight / 2 - 100, 120, 120});
  remotePlayerViewContainer->addSubview(tv);
  remotePlayerInfoLabel = playerlook::label({20, pageHeight / 2 + 30, w - 40, 48}, 15, Color::white(0.9));
  remotePlayerInfoLabel->setNumberOfLines(2);
  remotePlayerInfoLabel->setAccessibilityIdentifier("remoteInfo");
  remotePlayerViewContainer->addSubview(remotePlayerInfoLabel);
  remotePlayerViewContainer->setHidden(true);
  root->addSubview(remotePlayerViewContainer);

  // Title bar.
  auto bar = playerlook::panel({0, 0, w, 64}, 0.35);
  bar->addSubview(playerlook::button({6, 26, 32, 32}, "player_icon_return", "return",
                                     act(&AudioMediaPlayerViewController::onReturnBtnClick)));
  curMusicNameLabel = playerlook::label({46, 22, w - 92, 22}, 16, Color::whiteColor());
  curMusicNameLabel->setAccessibilityIdentifier("musicName");
  curMusicArtistLabel = playerlook::label({46, 44, w - 92, 16}, 12, Color::white(0.75));
  curMusicArtistLabel->setAccessibilityIdentifier("musicArtist");
  bar->addSubview(curMusicNameLabel);
  bar->addSubview(curMusicArtistLabel);
  root->addSubview(bar);

  // Controls.
  double y = pageTop + pageHeight + 6;
  auto controls = std::make_shared<View>(Rect{0, y, w, h - y});
  musicPositionLabel = playerlook::label({4, 4, 52, 24}, 11, Color::white(0.85));
  musicDurationLabel = playerlook::label({w - 56, 4, 52, 24}, 11, Color::white(0.85));
  musicPositionLabel->setAccessibilityIdentifier("position");
  musicDurationLabel->setAccessibilityIdentifier("duration");
  musicPositionSlider = std::make_shared<Slider>(Rect{58, 4, w - 116, 24});
  musicPositionSlider->setAccessibilityIdentifier("positionSlider");
  // All three ways a touch can end route to one seek, so a drag released off the slider or
  // cancelled still seeks exactly once.
  musicPositionSlider->addTarget(this, TouchDown, [weak](Control&) {
    if (auto s = weak.lock()) s->onPositionSliderTouchDown();
  });
  musicPositionSlider->addTarget(this, ValueChanged, [weak](Control&) {
    if (auto s = weak.lock()) s->onPositionSliderValueChanged();
  });
  musicPositionSlider->addTarget(this, TouchUpInside | TouchUpOutside | TouchCancel, [weak](Control&) {
    if (auto s = weak.lock()) s->onSeekMusicSliderUp();
  });
  controls->addSubview(musicPositionLabel);
  controls->addSubview(musicPositionSlider);
  controls->addSubview(musicDurationLabel);
  double row = 36;
  playModeBtn = playerlook::button({14, row + 8, 44, 44}, "player_mode_sequence.png", "playMode",
                                   act(&AudioMediaPlayerViewController::onPlayModeBtnClick));
  prevBtn = playerlook::button({74, row + 6, 48, 48}, "player_icon_prev", "prev",
                               act(&AudioMediaPlayerViewController::onPrevBtnClick));
  // The play button starts with the pause icon. updatePlayState sets the real icon once a state
  // arrives.
  playBtn = playerlook::button({w / 2 - 30, row, 60, 60}, "player_icon_pause", "play",
                               act(&AudioMediaPlayerViewController::onPlayBtnClick));
  nextBtn = playerlook::button({w - 122, row + 6, 48, 48}, "player_icon_next", "next",
                               act(&AudioMediaPlayerViewController::onNextBtnClick));
  volumeBtn = playerlook::button({w - 58, row + 8, 44, 44}, "player_icon_volume", "volume",
                                 act(&AudioMediaPlayerViewController::onVolumeBtnClick));
  // This frame puts the push button's center at w/2 - 48, the spot that updatePlayerType uses for
  // remote play next to dmrChangeBtn. For local play it is centered.
  pushBtn = playerlook::button({w / 2 - 70, row + 70, 44, 44}, "player_icon_push", "push",
                               act(&AudioMediaPlayerViewController::onPushBtnClick));
  dmrChangeBtn = playerlook::button({w / 2 + 26, row + 70, 44, 44}, "player_icon_dmr", "dmrChange",
                                    act(&AudioMediaPlayerViewController::onDmrChangeBtnClick));
  for (auto& b : {playModeBtn, prevBtn, playBtn, nextBtn, volumeBtn, pushBtn, dmrChangeBtn}) controls->addSubview(b);
  root->addSubview(controls);

  // The slider is 140 by 32 here. initVolumeAndPositionSlider turns it -90 degrees and centers it
  // at (16, 77), so it runs upright inside the 32 by 160 panel. Its range of 0 to 100 is the
  // system volume, 0 to 1, times 100.
  volumeSeekContainer = playerlook::panel({w - 50, y - 150, 32, 160}, 0.7, 3);
  volumeSeekContainer->setAccessibilityIdentifier("volumePanel");
  volumeSeekSlider = std::make_shared<Slider>(Rect{0, 0, 140, 32});
  volumeSeekSlider->minimumValue = 0;
  volumeSeekSlider->maximumValue = 100;
  volumeSeekSlider->setAccessibilityIdentifier("volumeSlider");
  volumeSeekSlider->addTarget(this, TouchDown, [weak](Control&) {
    if (auto s = weak.lock()) s->onVolumeSliderTouchDown();
  });
  volumeSeekSlider->addTarget(this, ValueChanged, [weak](Control&) {
    if (auto s = weak.lock()) s->onVolumeSliderValueChanged();
  });
  volumeSeekSlider->addTarget(this, TouchUpInside | TouchUpOutside | TouchCancel, [weak](Control&) {
    if (auto s = weak.lock()) s->onVolumeSliderDragEnd();
  });
  volumeSeekContainer->addSubview(volumeSeekSlider);
  // The panel must start both hidden and transparent. showVolumePanel acts only on a hidden panel
  // and then fades it from 0 to 1.
  volumeSeekContainer->setHidden(true);
  volumeSeekContainer->setAlpha(0);
  root->addSubview(volumeSeekContainer);

  // The gesture setup below uses pushTipView, which must be set by the time buildPushTip returns.
  buildPushTip(*root, {30, pageTop + 60, w - 60, 180}, act(&AudioMediaPlayerViewController::pushFromTip));
  auto tipTap = std::make_shared<TapGestureRecognizer>();
  tipTap->addTarget(this, [weak](GestureRecognizer& g) {
    // The tap point is given in pushTipView coordinates, which is the space that pushTipTap
    // compares against.
    if (auto s = weak.lock()) s->pushTipTap(g.locationInView(s->pushTipView.get()));
  });
  pushTipView->addGestureRecognizer(tipTap);
  setView(root);
}

// Every view reference is released. The lyrics pager's delegate is cleared before that reference
// goes. mLyricView is kept, and initLyricView moves it into the new lyricPanel.
void AudioMediaPlayerViewController::viewDidUnload() {
  localPlayerViewContainer.reset();
  curMusicNameLabel.reset();
  curMusicArtistLabel.reset();
  lyricBgImg.reset();
  if (lyricScrollView) lyricScrollView->delegate = nullptr;
  lyricScrollView.reset();
  remotePlayerViewContainer.reset();
  remotePlayerInfoLabel.reset();
  musicPositionSlider.reset();
  musicPositionLabel.reset();
  musicDurationLabel.reset();
  pushBtn.reset();
  prevBtn.reset();
  playBtn.reset();
  nextBtn.reset();
  playModeBtn.reset();
  volumeBtn.reset();
  volumeSeekContainer.reset();
  volumeSeekSlider.reset();
  musicContentView.reset();
  posterView.reset();
  pushTipView.reset();
  chinesePushTip.reset();
  otherLanPushTip.reset();
  pushTipButton.reset();
  lyricPanel.reset();
  dmrChangeBtn.reset();
  viewBuilt_ = false;
}

void AudioMediaPlayerViewController::initView() {
  // Slider and gesture setup run once for each built view. viewDidUnload resets the flag so a
  // rebuilt view gets them again.
  if (viewBuilt_) return;
  viewBuilt_ = true;
  initVolumeAndPositionSlider();
  initGesture();
}

void AudioMediaPlayerViewController::initVolumeAndPositionSlider() {
  volumeSeekSlider->setTransform(Affine::rotation(-M_PI / 2));
  volumeSeekSlider->setCenter({16, 77});
  volumeSeekSlider->setCornerRadius(2);
  volumeSeekContainer->setCornerRadius(3);
  // The system volume is truncated to a whole percent: 0.437 gives 43. The same value seeds
  // mLocalVolume, so updateVolume starts out matching the slider.
  int v = static_cast<int>(platform::media::MusicVolume::volume() * 100);
  volumeSeekSlider->setValue(v);
  mLocalVolume = v;
}

void AudioMediaPlayerViewController::initGesture() {
  MediaPlayerViewController::initGesture();
  // The base creates these recognizers. Each one is removed before it is added, so calling this
  // again leaves one attachment per recognizer on musicContentView.
  for (auto g : std::initializer_list<std::shared_ptr<GestureRecognizer>>{mUpGesture, mDownGesture, mTapGesture}) {
    musicContentView->removeGestureRecognizer(g.get());
    musicContentView->addGestureRecognizer(g);
  }
}

// This makes the pager two pages wide and returns it to the poster page, with the background fully
// transparent. The lyric view is created only once and is then moved from wherever it sat into
// lyricPanel, filling it.
void AudioMediaPlayerViewController::initLyricView() {
  double w = lyricScrollView->bounds().width(), h = lyricScrollView->bounds().height();
  lyricScrollView->setTag(kLyricScrollTag);
  lyricScrollView->delegate = this;
  lyricScrollView->setContentSize({w * 2, h});
  lyricScrollView->setContentOffset({0, 0});
  lyricBgImg->setAlpha(0);
  if (!mLyricView) mLyricView = std::make_shared<ZVLyricView>(Rect{w, 0, w, h + 10});
  mLyricView->removeFromSuperview();
  mLyricView->setFrame({0, 0, w, h});
  lyricPanel->addSubview(mLyricView);
  mLyricView->delegate = std::static_pointer_cast<AudioMediaPlayerViewController>(shared_from_this());
}

void AudioMediaPlayerViewController::viewWillAppear(bool animated) {
  // Calling view() forces loadView to run first, so the outlets that initLyricView uses exist
  // before it runs.
  view();
  initLyricView();
  MediaPlayerViewController::viewWillAppear(animated);
}

void AudioMediaPlayerViewController::viewDidDisappear(bool animated) {
  if (mLyricView) mLyricView->destroy();
  platform::RunLoop::main().cancelPerforms(this);
  MediaPlayerViewController::viewDidDisappear(animated);
}

void AudioMediaPlayerViewController::scrollViewDidScroll(ScrollView& s) {
  if (s.tag() != kLyricScrollTag || s.bounds().width() <= 0) return;
  // The alpha follows how far the lyrics page has come in. An offset of 0 gives 0, an offset of
  // 160 on a 320-point page gives 0.5, and a full page gives 1. The width guard prevents division
  // by zero.
  lyricBgImg->setAlpha(s.contentOffset().x / s.bounds().width());
}

void AudioMediaPlayerViewController::showLyricPanel() {
  lyricScrollView->setContentOffset({lyricScrollView->bounds().width(), 0}, true);
}

void AudioMediaPlayerViewController::hideLyricPanel() { lyricScrollView->setContentOffset({0, 0}, true); }

// The lyric view gets the last position the player reported, or the slider value during a drag,
// whatever the name passed in.
double AudioMediaPlayerViewController::getCurrentPlayPosition(const std::string&) { return mCurMediaPosition; }

// If lyrics load, they start and the pager slides to the lyrics page. If not, it slides back to
// the poster.
void AudioMediaPlayerViewController::onLyricLoadComplete(const std::string&, bool hasLyric) {
  if (hasLyric) {
    if (mLyricView) mLyricView->startPlayLyric();
    showLyricPanel();
  } else {
    hideLyricPanel();
  }
}

// Hooks.

void AudioMediaPlayerViewController::updateLocalInfoView() {
  if (!isViewLoaded()) return;
  // The artist comes only from DLNAAVInfo items. Other items and a null item give empty text.
  auto av = std::dynamic_pointer_cast<DLNAAVInfo>(mCurMediaInfo);
  std::string name = mCurMediaInfo ? mCurMediaInfo->name() : "";
  std::string artist = av ? av->artist() : "";
  curMusicNameLabel->setText(name);
  curMusicArtistLabel->setText(artist);
  if (mLyricView) {
    // Lyrics for the previous song stop before the new song's lyrics are loaded by name and
    // artist. A failed load is only logged.
    mLyricView->stopPlayLyric();
    if (!mLyricView->initLyricViewWithMusicName(name, artist)) {
      ZVLog::warning(kTag, true, __func__, __LINE__, std::string("updateLocalInfoView lyric load failure!"));
    }
  }
  posterView->setAudioInfo(mCurMediaInfo);
}

void AudioMediaPlayerViewController::updateRemoteInfoView() {
  if (!isViewLoaded()) return;
  auto av = std::dynamic_pointer_cast<DLNAAVInfo>(mCurMediaInfo);
  curMusicNameLabel->setText(mCurMediaInfo ? mCurMediaInfo->name() : "");
  curMusicArtistLabel->setText(av ? av->artist() : "");
  remotePlayerInfoLabel->setText(rendererStateText());
}

// Local play centers the push button and shows the poster and lyrics. Remote play moves the button
// 48 points left so dmrChangeBtn fits beside it, stops the lyrics, and snaps back to the first
// page without animation.
void AudioMediaPlayerViewController::updatePlayerType() {
  if (!isViewLoaded()) return;
  if (isLocalPlay) {
    pushBtn->setImage(Image::named("player_icon_push"));
    pushBtn->setCenter({view()->bounds().midX(), pushBtn->center().y});
    localPlayerViewContainer->setHidden(false);
    lyricPanel->setHidden(false);
    remotePlayerViewContainer->setHidden(true);
    dmrChangeBtn->setHidden(true);
    return;
  }
  pushBtn->setImage(Image::named("player_icon_pull"));
  pushBtn->setCenter({view()->bounds().midX() - 48, pushBtn->center().y});
  if (mLyricView) mLyricView->stopPlayLyric();
  lyricScrollView->setContentOffset({0, 0});
  localPlayerViewContainer->setHidden(true);
  lyricPanel->setHidden(true);
  remotePlayerViewContainer->setHidden(false);
  dmrChangeBtn->setHidden(false);
}

void AudioMediaPlayerViewController::updatePlayState() {
  if (!isViewLoaded()) return;
  // State 2 shows the pause icon and runs the lyrics and the poster. Any other value shows the
  // play icon and pauses both.
  if (mPlayState == 2) {
    playBtn->setImage(Image::named("player_icon_pause"));
    if (mLyricView) mLyricView->startPlayLyric();
    posterView->start();
  } else {
    playBtn->setImage(Image::named("player_icon_play"));
    if (mLyricView) mLyricView->pausePlayLyric();
    posterView->pause();
  }
}

void AudioMediaPlayerViewController::updatePlayPosition() {
  if (!isViewLoaded()) return;
  // A negative position is clamped to 0 before the unsigned cast. Without the clamp, -1 would wrap
  // to a very large time.
  int p = std::max(0, mCurMediaPosition);
  musicPositionSlider->setValue(p);
  musicPositionLabel->setText(Util::secondsToShortTimeString(static_cast<std::uint32_t>(p)));
}

void AudioMediaPlayerViewController::updateMediaDuration() {
  if (!isViewLoaded()) return;
  int d = std::max(0, mMediaDuration);
  // The reported duration becomes the slider's maximum, so the slider's range follows each new
  // track.
  musicPositionSlider->maximumValue = d;
  musicDurationLabel->setText(Util::secondsToShortTimeString(static_cast<std::uint32_t>(d)));
}

void AudioMediaPlayerViewController::updatePlayMode() {
  if (!isViewLoaded()) return;
  int mode = mPlayMode;
  // A mode outside 0 to 3 clears the image. The toast appears only while mFirstEnter is set, and
  // every call clears it.
  if (mode >= 0 && mode <= 3) {
    playModeBtn->setImage(Image::named(kModes[mode].image));
    if (mFirstEnter) toast(kModes[mode].key);
  } else {
    playModeBtn->setImage(nullptr);
  }
  mFirstEnter = false;
}

void AudioMediaPlayerViewController::showVolumePanel() {
  if (!volumeSeekContainer->isHidden()) return;
  volumeSeekContainer->setHidden(false);
  View::animate(0.2, [this] { volumeSeekContainer->setAlpha(1); });
}

void AudioMediaPlayerViewController::hideVolumePanel() {
  if (volumeSeekContainer->isHidden()) return;
  std::weak_ptr<AudioMediaPlayerViewController> weak =
      std::static_pointer_cast<AudioMediaPlayerViewController>(shared_from_this());
  // The panel is hidden only if the fade finished and its alpha is still 0. A show that began
  // during the fade raises the alpha again and keeps the panel visible.
  View::animate(0.2, [this] { volumeSeekContainer->setAlpha(0); }, [weak](bool finished) {
    auto s = weak.lock();
    if (s && finished && s->volumeSeekContainer && s->volumeSeekContainer->alpha() == 0) {
      s->volumeSeekContainer->setHidden(true);
    }
  });
}

void AudioMediaPlayerViewController::updateVolume(bool show) {
  if (!isViewLoaded()) return;
  // Any pending auto-hide is cancelled and then scheduled again, so the delay restarts from this
  // update. Only remote play opens the panel on request. Both modes move the slider to the stored
  // volume when it differs.
  cancelVolumeHide();
  int v = static_cast<int>(volumeSeekSlider->value());
  if (isLocalPlay) {
    if (v != mLocalVolume) volumeSeekSlider->setValue(mLocalVolume);
  } else {
    if (volumeSeekContainer->isHidden() && show) showVolumePanel();
    if (v != mRemoteVolume) volumeSeekSlider->setValue(mRemoteVolume);
  }
  scheduleVolumeHide();
}

void AudioMediaPlayerViewController::showMediaPushTip() {
  if (!isViewLoaded()) return;
  showPushTipText("AUDIO_PUSH_TIP");
}

void AudioMediaPlayerViewController::pushFromTip() {
  pushTipView->setHidden(true);
  onPushBtnClick();
}

// The push button's frame is converted into the tip's coordinates. A tap inside it pushes, and the
// tip closes either way.
void AudioMediaPlayerViewController::pushTipTap(Point p) {
  Rect f = pushTipView->convertRectFrom(pushBtn->frame(), pushBtn->superview());
  if (p.x >= f.minX() && p.x <= f.maxX() && p.y >= f.minY() && p.y <= f.maxY()) onPushBtnClick();
  pushTipView->setHidden(true);
}

void AudioMediaPlayerViewController::handleTapGesture(GestureRecognizer&) {
  if (!volumeSeekContainer->isHidden()) hideVolumePanel();
}

void AudioMediaPlayerViewController::handleSwipeGesture(GestureRecognizer& g) {
  if (!volumeSeekContainer->isHidden()) {
    Point p = g.locationOfTouch(0, volumeSeekContainer->superview());
    Rect f = volumeSeekContainer->frame();
    // While the panel is open, a swipe that starts no more than 10 points left of it and no more
    // than 10 points below it counts as a volume drag and is not passed on. For example, x = w -
    // 55 against a left edge of w - 50 is kept.
    if (!(p.x < f.minX() - 10 || p.y > f.maxY() + 10)) return;  // a volume drag
  }
  MediaPlayerViewController::handleSwipeGesture(g);
}

// Notifications.

void AudioMediaPlayerViewController::addPlayerNotificationHandler() {
  MediaPlayerViewController::addPlayerNotificationHandler();
  observePlayerNotifications(kAudioNotifications);
}

void AudioMediaPlayerViewController::removePlayerNotificationHandler() {
  MediaPlayerViewController::removePlayerNotificationHandler();
  forgetPlayerNotifications(kAudioNotifications);
}

// A true result from routeSideNotification means it handled the note, so only the others reach the
// base handler. The flag marks the local side.
void AudioMediaPlayerViewController::handleLocalPlayerNotification(const platform::Notification& n) {
  if (!routeSideNotification(n, true, "LAST_SONG_MSG", "SHOW_FIRST_MEDIA_MSG")) {
    MediaPlayerViewController::handleLocalPlayerNotification(n);
  }
}

void AudioMediaPlayerViewController::handleRemotePlayerNotification(const platform::Notification& n) {
  if (!routeSideNotification(n, false, "LAST_SONG_MSG", "SHOW_FIRST_MEDIA_MSG")) {
    MediaPlayerViewController::handleRemotePlayerNotification(n);
  }
}

// Actions.

void AudioMediaPlayerViewController::onReturnBtnClick() { GlobalVariable::back(); }
// The flag marks a drag in progress. onSeekMusicSliderUp hands the final value to seekFromSlider.
void AudioMediaPlayerViewController::onPositionSliderTouchDown() { isSeekMediaPosition = true; }

void AudioMediaPlayerViewController::onPositionSliderValueChanged() {
  // During a drag the position label follows the slider before any seek is sent.
  mCurMediaPosition = static_cast<int>(musicPositionSlider->value());
  updatePlayPosition();
}

void AudioMediaPlayerViewController::onSeekMusicSliderUp() {
  seekFromSlider(static_cast<int>(musicPositionSlider->value()));
}

void AudioMediaPlayerViewController::onPushBtnClick() { pushOrPull(); }

void AudioMediaPlayerViewController::onPrevBtnClick() { playPrevMedia(); }
void AudioMediaPlayerViewController::onNextBtnClick() { playNextMedia(); }

void AudioMediaPlayerViewController::onPlayBtnClick() {
  // isLocalPlay is read before togglePlayState runs. A result of 2 starts the lyrics, 1 pauses
  // them, and any other result leaves them alone.
  bool local = isLocalPlay;
  int state = togglePlayState();
  // The lyrics follow the phone's song.
  if (!local || !mLyricView) return;
  if (state == 2) mLyricView->startPlayLyric();
  else if (state == 1) mLyricView->pausePlayLyric();
}

void AudioMediaPlayerViewController::onPlayModeBtnClick() {
  // The mode cycles through 0 to 3 and wraps: from 3 the next mode is 0. The button updates first,
  // then the mode is sent to the player that is active now.
  int mode = mPlayMode + 1;
  if (mode > 3) mode = 0;
  mPlayMode = mode;
  updatePlayMode();
  auto pm = playManager();
  if (isLocalPlay) pm->setLocalPlayMode(mode);
  else pm->setRemotePlayMode(mode);
}

void AudioMediaPlayerViewController::onVolumeBtnClick() {
  cancelVolumeHide();
  bool hidden = volumeSeekContainer->isHidden();
  if (hidden) showVolumePanel();
  else hideVolumePanel();
  // The auto-hide is scheduled only when this tap opens the panel.
  if (hidden) scheduleVolumeHide();
}

void AudioMediaPlayerViewController::onVolumeSliderTouchDown() {
  // Remote volume is sent on a value change only while this flag is set, which is from touch down
  // until onVolumeSliderDragEnd.
  isSeekMediaVolume = true;
  cancelVolumeHide();
}

void AudioMediaPlayerViewController::onVolumeSliderValueChanged() {
  int v = static_cast<int>(volumeSeekSlider->value());
  if (isLocalPlay) {
    mLocalVolume = v;
    // Local volume is applied on every change, as the slider value divided by 100. Remote volume
    // is stored every time but sent only during a user drag.
    platform::media::MusicVolume::setVolume(volumeSeekSlider->value() / 100.0);
  } else {
    mRemoteVolume = v;
    if (isSeekMediaVolume) {
      auto pm = playManager();
      pm->remoteSetVolume(v);
    }
  }
}

void AudioMediaPlayerViewController::onVolumeSliderDragEnd() {
  // The final value is sent once more when the drag ends. Then the drag flag is cleared and the
  // auto-hide restarts.
  int v = static_cast<int>(volumeSeekSlider->value());
  if (isLocalPlay) {
    platform::media::MusicVolume::setVolume(v / 100.0);
  } else {
    auto pm = playManager();
    pm->remoteSetVolume(v);
  }
  isSeekMediaVolume = false;
  scheduleVolumeHide();
}

void AudioMediaPlayerViewController::onDmrChangeBtnClick() { pushCurMedia(true); }
