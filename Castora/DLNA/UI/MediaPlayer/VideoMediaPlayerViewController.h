/*
 * Declares MovieView, which draws the picture of a MoviePlayer it holds weakly, and the video
 * controller, which overrides the MediaPlayerViewController hooks for building, refreshing,
 * gestures and notifications. The outlet fields are public and filled by loadView. The movie view,
 * the player and the swipe recognizers are private: embedMovieView and releaseMovieView manage the
 * first two, and initGesture the swipes. Three flags track bar visibility, bars shown by the user,
 * and one-time view setup.
 */
#pragma once

// The video player: the phone's movie picture with its controls (phone mode),
// or a remote control naming the renderer and its state (television mode).
// The bars hide by themselves in phone mode; side swipes step through the
// list; the push tip offers a renderer when the phone cannot play a format.

#include <memory>

#include "Castora/DLNA/UI/MediaPlayer/MediaPlayerViewController.h"

namespace platform::media {
class MoviePlayer;
}

// Where the phone player's movie is drawn.
class MovieView : public ui::View {
 public:
  using View::View;
  const char* className() const override { return "MovieView"; }
  // Held weakly, so a view left in the tree never keeps the player alive; once the player is gone,
  // draw shows only the background.
  std::weak_ptr<platform::media::MoviePlayer> player;
  void draw(ui::DrawContext& ctx, ui::Rect rect) override;
};

class VideoMediaPlayerViewController : public MediaPlayerViewController {
 public:
  // Passes the same name that className returns and that the screen registry uses as its key.
  VideoMediaPlayerViewController() : MediaPlayerViewController("VideoMediaPlayerViewController") {}
  ~VideoMediaPlayerViewController() override;
  const char* className() const override { return "VideoMediaPlayerViewController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  void initView() override;
  void initVolumeAndPositionSlider();
  void initGesture() override;
  void addPlayerNotificationHandler() override;
  void removePlayerNotificationHandler() override;
  void updatePlayerType() override;
  void updateLocalInfoView() override;
  void updateRemoteInfoView() override;
  void updateVolume(bool show) override;
  void updatePlayState() override;
  void updatePlayPosition() override;
  void updateMediaDuration() override;
  void handleSwipeGesture(ui::GestureRecognizer& g) override;
  void handleTapGesture(ui::GestureRecognizer& g) override;
  // Fades both bars out and closes the volume panel; this is also the target of the timed hide.
  void hideControlPanle();
  void showControlPanel();
  void hideVolumePanel() override;
  void handleLocalPlayerNotification(const platform::Notification& n) override;
  void handleRemotePlayerNotification(const platform::Notification& n) override;
  void showMediaPushTip() override;

  // Nib actions.
  void onReturnBtnClick();
  void onPositionSliderTouchDown();
  void onVideoPositionSliderValueChanged();
  void onVideoPositionSliderDragUp();
  void onPlayBtnClick();
  void onVolumeBtnClick();
  void onPushBtnClick();
  void onVolumeSliderTouchDown();
  void onVolumeSliderValueChanged();
  void onVolumeSliderDragUp();
  void onDmrChangeBtnClick();
  void push();
  void tapPushTip();

  // Outlets.
  std::shared_ptr<ui::View> navigationPanel;
  std::shared_ptr<ui::Label> videoNameLabel;
  std::shared_ptr<ui::View> controPanel;
  std::shared_ptr<ui::Slider> videoPositionSlider;
  std::shared_ptr<ui::Label> scheduleLabel, videoDurationLabel;
  std::shared_ptr<ui::Button> playBtn, pushBtn, dmrChangeBtn, volumeBtn;
  std::shared_ptr<ui::View> volumeChangePanel;
  std::shared_ptr<ui::Slider> volumeSlider;
  std::shared_ptr<ui::View> videoPlayerContainer, remotePlayerViewContainer;
  std::shared_ptr<ui::Label> remoteInfoLebel;
  std::shared_ptr<ui::View> gestureView;
  // The spinner inside the movie container, shown only while the play state is 3.
  std::shared_ptr<ui::ActivityIndicatorView> videoLoadProgress;

  // True only after a fade-out has completed; a fade cut short by showing the bars leaves it
  // false.
  bool barsHidden() const { return barsHidden_; }
  MovieView* movieView() const { return movieView_.get(); }

 private:
  void embedMovieView();
  void releaseMovieView();
  void armHide(double seconds);
  void rearmHide(double seconds);
  void cancelHides();
  void setVolumePanelShown(bool shown);

  // The local player while a movie view is embedded, and null after releaseMovieView.
  std::shared_ptr<platform::media::MoviePlayer> mVideoPlayer;
  std::shared_ptr<MovieView> movieView_;
  std::shared_ptr<ui::SwipeGestureRecognizer> mLeftSwipGesture, mRightSwipGesture;
  // Set when a fade-out completes, and cleared whenever the bars are shown.
  bool barsHidden_ = false;
  // Set by showControlPanel and never cleared in this class; once set, info updates shorten the
  // hide to 2 s.
  bool barsShownByUser_ = false;
  // Keeps initView to a single run.
  bool viewBuilt_ = false;
};
