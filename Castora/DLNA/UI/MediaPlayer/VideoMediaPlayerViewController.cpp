/*
 * Builds and drives the video player screen. loadView lays out the movie container, the remote
 * panel, a gesture layer, the top and bottom bars, the volume panel and the push tip, and the base
 * controller's update hooks refresh them from its state fields. In phone mode the screen embeds a
 * MovieView fed by the play manager's local player, and that player's picture observer asks the
 * view to redraw. Also in phone mode, the bars fade out on a main run-loop perform tagged kHideOp,
 * which taps, the volume panel and info updates arm, re-arm or cancel. Control, gesture and timer
 * callbacks lock a weak pointer, so a callback that arrives after the controller is gone does
 * nothing.
 */
#include "Castora/DLNA/UI/MediaPlayer/VideoMediaPlayerViewController.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>

#include "Castora/DLNA/PlayManager/MediaPlayManager/MediaPlayManager.h"
#include "Castora/DLNA/UI/MediaPlayer/PlayerLook.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "Castora/DLNA/Util/Util.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/media/MoviePlayer.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"

using namespace ui;
using platform::localized;

namespace {

// Tag for the delayed hide. cancelHides cancels only performs with this tag, while the destructor
// and viewDidDisappear drop every perform for this controller.
constexpr const char* kHideOp = "hideControlPanle";

// These names are observed and forgotten together by add/removePlayerNotificationHandler, after
// the base class handles its own.
const char* const kVideoNotifications[] = {
    "LocalVideoPlayStateChangeNotification",    "remoteVideoPlayStateChangeNotification",
    "LocalVideoPlayCompleteNotification",       "remoteVideoPlayCompleteNotification",
    "LocalVideoPlayErrorNotification",          "remoteVideoPlayErrorNotification",
    "LocalVideoPlayItemChangeNotification",     "remoteVideoPlayItemChangeNotification",
    "LocalVideoPlayPositionUpdateNotification", "remoteVideoPlayPositionUpdateNotification",
    "localPlayerChangedNotification",           "remoteVideoVolumeUpdateNotification",
    "remoteVideoPreemptedNotification",
};

}  // namespace

// Draws the background first and then the player's latest picture. If the player is already gone,
// only the background is drawn.
void MovieView::draw(DrawContext& ctx, Rect rect) {
  View::draw(ctx, rect);
  auto p = player.lock();
  if (!p) return;
  auto picture = p->picture();
  if (!picture || picture->width <= 0 || picture->height <= 0) {
    // No picture yet (or none to be had): a dim mark where the movie plays.
    double side = std::min(bounds().width(), bounds().height()) * 0.3;
    drawIcon(ctx.cr, "movie", {bounds().midX() - side / 2, bounds().midY() - side / 2, side, side},
             Color::white(0.18));
    return;
  }
  // The whole picture, as large as the view allows, centred.
  double scale = std::min(bounds().width() / picture->width, bounds().height() / picture->height);
  // The scale is the smaller of the two ratios. A 1280×720 picture in a 320×568 view scales by
  // 0.25 to 320×180, and its top sits 284 - 90 = 194 down.
  double w = picture->width * scale, h = picture->height * scale;
  // The surface wraps the picture's pixel buffer with its stride rather than copying it, so the
  // buffer must stay as it is until the surface is destroyed at the end of this method.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(picture->pixels.data()), CAIRO_FORMAT_RGB24, picture->width, picture->height,
      static_cast<int>(picture->stride));
  // save/restore keep the translate and scale confined to this paint, so later drawing into ctx is
  // not shifted or scaled.
  cairo_save(ctx.cr);
  cairo_translate(ctx.cr, bounds().midX() - w / 2, bounds().midY() - h / 2);
  cairo_scale(ctx.cr, scale, scale);
  cairo_set_source_surface(ctx.cr, surface, 0, 0);
  // GOOD filtering smooths the picture when it is scaled.
  cairo_pattern_set_filter(cairo_get_source(ctx.cr), CAIRO_FILTER_GOOD);
  cairo_paint(ctx.cr);
  cairo_restore(ctx.cr);
  cairo_surface_destroy(surface);
}

VideoMediaPlayerViewController::~VideoMediaPlayerViewController() {
  // Drops every pending main run-loop perform registered for this controller, the hide timers
  // included.
  platform::RunLoop::main().cancelPerforms(this);
}

void VideoMediaPlayerViewController::loadView() {
  // Image::named below needs the names registered; after the first call this does nothing.
  playerlook::registerImages();
  // Views added later sit above earlier ones, so the order below sets the stacking: the movie
  // container, then the remote panel, the gesture layer, the bars, the volume panel and finally
  // the push tip.
  Rect screen = Application::shared().screenBounds();
  double w = screen.width(), h = screen.height();
  auto root = std::make_shared<View>(screen);
  root->setBackgroundColor(Color::black());
  // shared_from_this requires the controller to be owned by a shared_ptr when loadView runs, as
  // the registry factories arrange.
  std::weak_ptr<VideoMediaPlayerViewController> weak =
      std::static_pointer_cast<VideoMediaPlayerViewController>(shared_from_this());
  // act wraps a member function as a button action that locks the weak pointer first, so a
  // button's action never keeps the controller alive.
  auto act = [weak](void (VideoMediaPlayerViewController::*m)()) {
    return [weak, m] {
      if (auto s = weak.lock()) ((*s).*m)();
    };
  };

  videoPlayerContainer = std::make_shared<View>(Rect{0, 0, w, h});
  videoPlayerContainer->setBackgroundColor(Color::black());
  videoPlayerContainer->setAccessibilityIdentifier("videoPlayerContainer");
  root->addSubview(videoPlayerContainer);
  // The spinner is a child of the movie container, so it is hidden together with it in television
  // mode. embedMovieView inserts the movie below the spinner.
  videoLoadProgress = std::make_shared<ActivityIndicatorView>(0);
  videoLoadProgress->setFrame({w / 2 - 18, h / 2 - 18, 36, 36});
  videoLoadProgress->setHidden(true);
  videoPlayerContainer->addSubview(videoLoadProgress);

  remotePlayerViewContainer = std::make_shared<View>(Rect{0, 0, w, h});
  remotePlayerViewContainer->setBackgroundColor(Color::rgb(24, 28, 38));
  remotePlayerViewContainer->setAccessibilityIdentifier("remotePlayerViewContainer");
  auto tv = std::make_shared<ImageView>(Image::named("remote_tv_big"));
  tv->setFrame({w / 2 - 60, h / 2 - 130, 120, 120});
  remotePlayerViewContainer->addSubview(tv);
  remoteInfoLebel = playerlook::label({60, h / 2 + 4, w - 120, 48}, 15, Color::white(0.9));
  remoteInfoLebel->setNumberOfLines(2);
  remoteInfoLebel->setAccessibilityIdentifier("remoteInfo");
  remotePlayerViewContainer->addSubview(remoteInfoLebel);
  remotePlayerViewContainer->setHidden(true);
  root->addSubview(remotePlayerViewContainer);

  // Covers the whole screen between the containers and the bars. initGesture attaches every tap
  // and swipe recognizer here.
  gestureView = std::make_shared<View>(Rect{0, 0, w, h});
  gestureView->setAccessibilityIdentifier("gestureView");
  root->addSubview(gestureView);

  navigationPanel = playerlook::panel({0, 0, w, 64}, 0.6);
  navigationPanel->addSubview(playerlook::button({6, 26, 32, 32}, "player_icon_return", "return",
                                                 act(&VideoMediaPlayerViewController::onReturnBtnClick)));
  videoNameLabel = playerlook::label({46, 20, w - 92, 44}, 16, Color::whiteColor());
  videoNameLabel->setAccessibilityIdentifier("videoName");
  navigationPanel->addSubview(videoNameLabel);
  root->addSubview(navigationPanel);

  // The bottom bar is 100 high. Its slider row sits at y 8, and the push, renderer, play and
  // volume buttons sit at y 40 to 44.
  controPanel = playerlook::panel({0, h - 100, w, 100}, 0.6);
  scheduleLabel = playerlook::label({4, 8, 62, 24}, 11, Color::white(0.9));
  videoDurationLabel = playerlook::label({w - 66, 8, 62, 24}, 11, Color::white(0.9));
  scheduleLabel->setAccessibilityIdentifier("position");
  videoDurationLabel->setAccessibilityIdentifier("duration");
  // The slider fills the space between the two 62-wide labels, 68 in from each side.
  videoPositionSlider = std::make_shared<Slider>(Rect{68, 8, w - 136, 24});
  videoPositionSlider->setAccessibilityIdentifier("positionSlider");
  // TouchDown marks a seek in progress and ValueChanged only updates the shown position. A
  // release, whether inside, outside or cancelled, performs the seek, so dragging does not seek at
  // every step.
  videoPositionSlider->addTarget(this, TouchDown, [weak](Control&) {
    if (auto s = weak.lock()) s->onPositionSliderTouchDown();
  });
  videoPositionSlider->addTarget(this, ValueChanged, [weak](Control&) {
    if (auto s = weak.lock()) s->onVideoPositionSliderValueChanged();
  });
  videoPositionSlider->addTarget(this, TouchUpInside | TouchUpOutside | TouchCancel, [weak](Control&) {
    if (auto s = weak.lock()) s->onVideoPositionSliderDragUp();
  });
  controPanel->addSubview(scheduleLabel);
  controPanel->addSubview(videoPositionSlider);
  controPanel->addSubview(videoDurationLabel);
  pushBtn = playerlook::button({16, 44, 48, 48}, "video_push", "push", act(&VideoMediaPlayerViewController::onPushBtnClick));
  dmrChangeBtn = playerlook::button({72, 44, 48, 48}, "player_icon_dmr", "dmrChange",
                                    act(&VideoMediaPlayerViewController::onDmrChangeBtnClick));
  // The button starts with the pause picture, and updatePlayState swaps it according to the state.
  playBtn = playerlook::button({w / 2 - 26, 40, 52, 52}, "video_pause", "play",
                               act(&VideoMediaPlayerViewController::onPlayBtnClick));
  volumeBtn = playerlook::button({w - 64, 44, 48, 48}, "player_icon_volume", "volume",
                                 act(&VideoMediaPlayerViewController::onVolumeBtnClick));
  for (auto& b : {pushBtn, dmrChangeBtn, playBtn, volumeBtn}) controPanel->addSubview(b);
  root->addSubview(controPanel);

  // The panel sits at the right edge above the bottom bar: with y = h - 276 and a height of 168,
  // it ends 8 above the bar's top at h - 100.
  volumeChangePanel = playerlook::panel({w - 56, h - 100 - 176, 32, 168}, 0.7, 6);
  volumeChangePanel->setAccessibilityIdentifier("volumePanel");
  // The slider is built horizontal at 148×32. initVolumeAndPositionSlider turns it upright so it
  // fits the 32-wide panel.
  volumeSlider = std::make_shared<Slider>(Rect{0, 0, 148, 32});
  // The volume runs in whole steps from 0 to 100. In phone mode, onVolumeSliderValueChanged
  // divides the value by 100.
  volumeSlider->minimumValue = 0;
  volumeSlider->maximumValue = 100;
  volumeSlider->setAccessibilityIdentifier("volumeSlider");
  volumeSlider->addTarget(this, TouchDown, [weak](Control&) {
    if (auto s = weak.lock()) s->onVolumeSliderTouchDown();
  });
  volumeSlider->addTarget(this, ValueChanged, [weak](Control&) {
    if (auto s = weak.lock()) s->onVolumeSliderValueChanged();
  });
  volumeSlider->addTarget(this, TouchUpInside | TouchUpOutside | TouchCancel, [weak](Control&) {
    if (auto s = weak.lock()) s->onVolumeSliderDragUp();
  });
  volumeChangePanel->addSubview(volumeSlider);
  volumeChangePanel->setHidden(true);
  root->addSubview(volumeChangePanel);

  // pushTipView must exist by the next lines. The action given here runs push, and a tap on the
  // tip instead hides it and brings the bars back.
  buildPushTip(*root, {30, h / 2 - 90, w - 60, 180}, act(&VideoMediaPlayerViewController::push));
  auto tipTap = std::make_shared<TapGestureRecognizer>();
  tipTap->addTarget(this, [weak](GestureRecognizer&) {
    if (auto s = weak.lock()) s->tapPushTip();
  });
  pushTipView->addGestureRecognizer(tipTap);
  setView(root);
}

void VideoMediaPlayerViewController::viewDidLoad() {
  MediaPlayerViewController::viewDidLoad();
  initView();  // again, as the screen always did; a second run changes nothing
}

void VideoMediaPlayerViewController::initView() {
  // viewBuilt_ makes this run once, so a later call returns at once and the slider turn and
  // gesture setup are not repeated.
  if (viewBuilt_) return;
  viewBuilt_ = true;
  initVolumeAndPositionSlider();
  initGesture();
}

void VideoMediaPlayerViewController::initVolumeAndPositionSlider() {
  // After a quarter turn the slider's frame is 32 wide and 148 high. The centre (16, 74 + 10 = 84)
  // places it inside the 32×168 panel with 10 free above and below.
  volumeSlider->setTransform(Affine::rotation(-M_PI / 2));
  Rect turned = volumeSlider->frame();
  volumeSlider->setCenter({16, turned.height() / 2 + 10});
}

void VideoMediaPlayerViewController::initGesture() {
  // The base class supplies the up, down and tap recognizers. The two swipes are made only once
  // and share onSwipe.
  MediaPlayerViewController::initGesture();
  std::weak_ptr<VideoMediaPlayerViewController> weak =
      std::static_pointer_cast<VideoMediaPlayerViewController>(shared_from_this());
  auto onSwipe = [weak](GestureRecognizer& g) {
    if (auto s = weak.lock()) s->handleSwipeGesture(g);
  };
  if (!mLeftSwipGesture) {
    mLeftSwipGesture = std::make_shared<SwipeGestureRecognizer>();
    mLeftSwipGesture->direction = SwipeLeft;
    mLeftSwipGesture->addTarget(this, onSwipe);
  }
  if (!mRightSwipGesture) {
    mRightSwipGesture = std::make_shared<SwipeGestureRecognizer>();
    mRightSwipGesture->direction = SwipeRight;
    mRightSwipGesture->addTarget(this, onSwipe);
  }
  for (auto g : std::initializer_list<std::shared_ptr<GestureRecognizer>>{mUpGesture, mDownGesture, mTapGesture,
                                                                           mLeftSwipGesture, mRightSwipGesture}) {
    // Each recognizer is removed before it is added, so repeated runs leave only one copy of each
    // on gestureView.
    gestureView->removeGestureRecognizer(g.get());
    gestureView->addGestureRecognizer(g);
  }
}

void VideoMediaPlayerViewController::viewWillAppear(bool animated) {
  MediaPlayerViewController::viewWillAppear(animated);
  // The movie view is rebuilt each time the screen appears, using whatever local player the play
  // manager holds at that moment.
  embedMovieView();
}

void VideoMediaPlayerViewController::viewDidDisappear(bool animated) {
  // The movie view is released first, which stops a phone-mode player. Next a local video is
  // stopped through the play manager, then pending performs are dropped, and the base class runs
  // last.
  if (mVideoPlayer) releaseMovieView();
  // Only phone-mode video is stopped here; nothing is sent to a renderer.
  if (isLocalPlay && mCurMediaInfo && mCurMediaInfo->getType() == DLNAMediaTypeVideo) {
    auto pm = playManager();
    pm->localStop();
  }
  platform::RunLoop::main().cancelPerforms(this);
  MediaPlayerViewController::viewDidDisappear(animated);
}

void VideoMediaPlayerViewController::releaseMovieView() {
  // The player is stopped only in phone mode. Its picture observer is always unhooked so no more
  // redraw requests arrive, and both the view and this controller's reference to the player are
  // dropped.
  if (mVideoPlayer && isLocalPlay) mVideoPlayer->stop();
  if (mVideoPlayer) mVideoPlayer->setPictureObserver(nullptr);
  if (movieView_) movieView_->removeFromSuperview();
  movieView_.reset();
  mVideoPlayer.reset();
}

void VideoMediaPlayerViewController::embedMovieView() {
  // Any earlier movie view is replaced. If the play manager has no local player, no view is made
  // and the container shows only black and the spinner.
  if (mVideoPlayer) releaseMovieView();
  auto pm = playManager();
  mVideoPlayer = pm->getLocalPlayer();
  if (!mVideoPlayer) return;
  Size s = videoPlayerContainer->bounds().size;
  movieView_ = std::make_shared<MovieView>(Rect{0, 0, s.width, s.height});
  // MovieView holds the player weakly, and mVideoPlayer is what keeps it alive.
  movieView_->player = mVideoPlayer;
  std::weak_ptr<MovieView> weakView = movieView_;
  // The observer holds the view weakly and only asks for a redraw; draw fetches the picture
  // itself.
  mVideoPlayer->setPictureObserver([weakView] {
    if (auto v = weakView.lock()) v->setNeedsDisplay();
  });
  movieView_->setBackgroundColor(Color::black());
  movieView_->setAutoresizingMask(0x12);  // flexible width and height
  // The movie goes below the spinner so the load indicator stays visible over the picture.
  videoPlayerContainer->insertSubviewBelow(movieView_, videoLoadProgress.get());
}

// Bars.

void VideoMediaPlayerViewController::armHide(double seconds) {
  // Queues hideControlPanle after the given seconds under the kHideOp tag. More than one can be
  // pending at a time, which is why rearmHide cancels first.
  std::weak_ptr<VideoMediaPlayerViewController> weak =
      std::static_pointer_cast<VideoMediaPlayerViewController>(shared_from_this());
  platform::RunLoop::main().performAfter(platform::seconds(seconds), this, kHideOp, [weak] {
    if (auto s = weak.lock()) s->hideControlPanle();
  });
}

void VideoMediaPlayerViewController::rearmHide(double seconds) {
  cancelHides();
  armHide(seconds);
}

void VideoMediaPlayerViewController::cancelHides() { platform::RunLoop::main().cancelPerforms(this, kHideOp); }

void VideoMediaPlayerViewController::hideControlPanle() {
  // Closes the volume panel and fades both bars to 0 over 0.4 s. The completion marks them hidden
  // only if the alpha is still 0, so a showControlPanel during the fade leaves them visible.
  if (!volumeChangePanel->isHidden()) setVolumePanelShown(false);
  std::weak_ptr<VideoMediaPlayerViewController> weak =
      std::static_pointer_cast<VideoMediaPlayerViewController>(shared_from_this());
  View::animate(0.4, [this] {
    navigationPanel->setAlpha(0);
    controPanel->setAlpha(0);
  }, [weak](bool) {
    if (auto s = weak.lock()) {
      if (s->navigationPanel->alpha() == 0) {
        s->navigationPanel->setHidden(true);
        s->controPanel->setHidden(true);
        s->barsHidden_ = true;
      }
    }
  });
}

void VideoMediaPlayerViewController::showControlPanel() {
  // Returns early when the bars are already fully shown. Otherwise it marks them as brought back
  // by the user, which lets updateLocalInfoView shorten the next hide to 2 s.
  if (!barsHidden_ && !controPanel->isHidden() && controPanel->alpha() > 0) return;
  barsHidden_ = false;
  barsShownByUser_ = true;
  navigationPanel->setHidden(false);
  controPanel->setHidden(false);
  View::animate(0.4, [this] {
    navigationPanel->setAlpha(1);
    controPanel->setAlpha(1);
  });
}

void VideoMediaPlayerViewController::setVolumePanelShown(bool shown) { volumeChangePanel->setHidden(!shown); }

void VideoMediaPlayerViewController::hideVolumePanel() {
  // In phone mode the bars hide 1 s after the volume panel closes.
  cancelVolumeHide();
  setVolumePanelShown(false);
  if (isLocalPlay) armHide(1);
}

void VideoMediaPlayerViewController::handleTapGesture(GestureRecognizer&) {
  // In television mode the bars are forced up and no hide is queued. In phone mode an open volume
  // panel takes the tap and only closes; otherwise the tap shows hidden bars for 6 s or hides
  // visible bars at once.
  if (!isLocalPlay) {
    cancelHides();
    barsHidden_ = false;
    for (auto& v : {navigationPanel, controPanel}) {
      v->setHidden(false);
      v->setAlpha(1);
    }
    return;
  }
  if (!volumeChangePanel->isHidden()) {
    cancelVolumeHide();
    setVolumePanelShown(false);
    return;
  }
  if (barsHidden_ || controPanel->isHidden()) {
    showControlPanel();
    rearmHide(6);
  } else {
    hideControlPanle();
  }
}

// Hooks.

void VideoMediaPlayerViewController::updatePlayerType() {
  // Hooks can arrive before the view exists, and each update hook returns until it does. Phone
  // mode shows the movie and push picture and arms the 6 s hide. Television mode shows the remote
  // panel and renderer switch and keeps both bars fully shown with no timer.
  if (!isViewLoaded()) return;
  if (isLocalPlay) {
    pushBtn->setImage(Image::named("video_push"));
    videoPlayerContainer->setHidden(false);
    remotePlayerViewContainer->setHidden(true);
    dmrChangeBtn->setHidden(true);
    armHide(6);
    return;
  }
  pushBtn->setImage(Image::named("pull_button"));
  videoPlayerContainer->setHidden(true);
  remotePlayerViewContainer->setHidden(false);
  dmrChangeBtn->setHidden(false);
  cancelHides();
  barsHidden_ = false;
  for (auto& v : {navigationPanel, controPanel}) {
    v->setHidden(false);
    v->setAlpha(1);
  }
}

void VideoMediaPlayerViewController::updateLocalInfoView() {
  if (!isViewLoaded()) return;
  videoNameLabel->setText(mCurMediaInfo ? mCurMediaInfo->name() : std::string());
  // Only bars brought back by the user are cut short; the first show keeps its 6 s.
  if (barsShownByUser_ && !controPanel->isHidden() && !barsHidden_) rearmHide(2);
}

void VideoMediaPlayerViewController::updateRemoteInfoView() {
  if (!isViewLoaded()) return;
  videoNameLabel->setText(mCurMediaInfo ? mCurMediaInfo->name() : std::string());
  // In television mode the remote panel shows rendererStateText under the television picture.
  remoteInfoLebel->setText(rendererStateText());
}

void VideoMediaPlayerViewController::updateVolume(bool show) {
  if (!isViewLoaded()) return;
  // The slider moves to the mode's stored volume only when its whole-step value differs; a slider
  // at 37.6 counts as 37. In television mode a show request also opens the panel, and while the
  // panel is open its auto-close is restarted.
  cancelVolumeHide();
  int v = static_cast<int>(volumeSlider->value());
  if (isLocalPlay) {
    if (v != mLocalVolume) volumeSlider->setValue(mLocalVolume);
  } else {
    if (volumeChangePanel->isHidden() && show) setVolumePanelShown(true);
    if (v != mRemoteVolume) volumeSlider->setValue(mRemoteVolume);
  }
  if (!volumeChangePanel->isHidden()) scheduleVolumeHide();
}

void VideoMediaPlayerViewController::updatePlayState() {
  if (!isViewLoaded()) return;
  // State 2 shows the pause picture and every other state the play picture. Only state 3 shows and
  // spins the load indicator.
  int state = mPlayState;
  playBtn->setImage(Image::named(state == 2 ? "video_pause" : "video_play"));
  if (state == 3) {
    videoLoadProgress->setHidden(false);
    videoLoadProgress->startAnimating();
  } else {
    videoLoadProgress->stopAnimating();
    videoLoadProgress->setHidden(true);
  }
}

void VideoMediaPlayerViewController::updatePlayPosition() {
  if (!isViewLoaded()) return;
  videoPositionSlider->setValue(mCurMediaPosition);
  // A negative position shows as 0, because the value is clamped before the unsigned cast.
  scheduleLabel->setText(Util::secondsToLongTimeString(static_cast<std::uint32_t>(std::max(0, mCurMediaPosition))));
}

void VideoMediaPlayerViewController::updateMediaDuration() {
  if (!isViewLoaded()) return;
  // A negative duration is clamped to 0, so the slider's maximum never goes below 0.
  videoPositionSlider->maximumValue = std::max(0, mMediaDuration);
  videoDurationLabel->setText(Util::secondsToLongTimeString(static_cast<std::uint32_t>(std::max(0, mMediaDuration))));
}

void VideoMediaPlayerViewController::showMediaPushTip() {
  if (!isViewLoaded()) return;
  pushTipView->setHidden(false);
  // Pending hides are cancelled before the bars are shown, so the bars are not faded out under the
  // tip.
  cancelHides();
  showControlPanel();
  showPushTipText("VIDEO_PUSH_TIP");
}

// Gestures.

void VideoMediaPlayerViewController::handleSwipeGesture(GestureRecognizer& g) {
  // A right swipe plays the previous item and a left swipe the next. Other directions go to the
  // base handler unless the volume panel is open and the touch is at or beyond 10 to the left of
  // and above the panel's top-left corner.
  auto* swipe = dynamic_cast<SwipeGestureRecognizer*>(&g);
  if (!swipe) return;
  if (swipe->direction == SwipeRight) {
    playPrevMedia();
    return;
  }
  if (swipe->direction == SwipeLeft) {
    playNextMedia();
    return;
  }
  if (!volumeChangePanel->isHidden()) {
    // A drag on or near the volume slider is not a push or a pull.
    Point p = g.locationOfTouch(0, controPanel.get());
    Rect f = volumeChangePanel->frame();
    // On a 320-wide screen the corner converts to (264, -176) in the bar's coordinates. A touch at
    // (270, -100) is dropped, while one at (200, -100) goes on to the base handler.
    Point corner = controPanel->convertPointFrom(f.origin, volumeChangePanel->superview());
    if (!(p.x < corner.x - 10 || p.y < corner.y - 10)) return;
  }
  MediaPlayerViewController::handleSwipeGesture(g);
}

// Notifications.

void VideoMediaPlayerViewController::addPlayerNotificationHandler() {
  MediaPlayerViewController::addPlayerNotificationHandler();
  observePlayerNotifications(kVideoNotifications);
}

void VideoMediaPlayerViewController::removePlayerNotificationHandler() {
  MediaPlayerViewController::removePlayerNotificationHandler();
  forgetPlayerNotifications(kVideoNotifications);
}

void VideoMediaPlayerViewController::handleLocalPlayerNotification(const platform::Notification& n) {
  // routeSideNotification is tried first with the video message keys, and if it handles the
  // notification nothing else runs. A change of local player re-embeds the movie view only in
  // phone mode with a loaded view.
  if (routeSideNotification(n, true, "LAST_VIDEO_MSG", "FIRST_VIDEO_MSG")) return;
  if (n.name == "localPlayerChangedNotification") {
    if (isLocalPlay && isViewLoaded()) embedMovieView();
  } else {
    MediaPlayerViewController::handleLocalPlayerNotification(n);
  }
}

void VideoMediaPlayerViewController::handleRemotePlayerNotification(const platform::Notification& n) {
  if (!routeSideNotification(n, false, "LAST_VIDEO_MSG", "FIRST_VIDEO_MSG")) {
    MediaPlayerViewController::handleRemotePlayerNotification(n);
  }
}

// Actions.

void VideoMediaPlayerViewController::onReturnBtnClick() { GlobalVariable::back(); }

// Marks a drag in progress; the release handler performs the seek through seekFromSlider.
void VideoMediaPlayerViewController::onPositionSliderTouchDown() { isSeekMediaPosition = true; }

void VideoMediaPlayerViewController::onVideoPositionSliderValueChanged() {
  // While dragging, only the shown position and time follow the thumb; no seek is sent until
  // release.
  mCurMediaPosition = static_cast<int>(videoPositionSlider->value());
  updatePlayPosition();
}

void VideoMediaPlayerViewController::onVideoPositionSliderDragUp() {
  seekFromSlider(static_cast<int>(videoPositionSlider->value()));
}

void VideoMediaPlayerViewController::onPlayBtnClick() { togglePlayState(); }

void VideoMediaPlayerViewController::onVolumeBtnClick() {
  // Toggles the panel. Opening it cancels the bar hide, so the bars stay up under the panel, and
  // starts the panel's own auto-close.
  cancelVolumeHide();
  bool show = volumeChangePanel->isHidden();
  setVolumePanelShown(show);
  if (show) {
    cancelHides();
    scheduleVolumeHide();
  }
}

void VideoMediaPlayerViewController::onPushBtnClick() { pushOrPull(); }

void VideoMediaPlayerViewController::onVolumeSliderTouchDown() {
  isSeekMediaVolume = true;
  cancelVolumeHide();
}

void VideoMediaPlayerViewController::onVolumeSliderValueChanged() {
  // Phone mode sets the device music volume as a fraction, for example 40 → 0.4. Television mode
  // sends the whole step to the renderer through the play manager.
  int v = static_cast<int>(volumeSlider->value());
  if (isLocalPlay) {
    mLocalVolume = v;
    platform::media::MusicVolume::setVolume(v / 100.0);
  } else {
    mRemoteVolume = v;
    auto pm = playManager();
    pm->remoteSetVolume(v);
  }
}

void VideoMediaPlayerViewController::onVolumeSliderDragUp() {
  // Applies the released value once more, then clears the drag flag and restarts the panel's
  // auto-close.
  onVolumeSliderValueChanged();
  isSeekMediaVolume = false;
  scheduleVolumeHide();
}

void VideoMediaPlayerViewController::onDmrChangeBtnClick() { pushCurMedia(true); }

void VideoMediaPlayerViewController::push() {
  // The tip is hidden first, and then the same path as the push button runs.
  pushTipView->setHidden(true);
  onPushBtnClick();
}

void VideoMediaPlayerViewController::tapPushTip() {
  pushTipView->setHidden(true);
  showControlPanel();
}
