/*
 * Declares the audio player's view controller, built on MediaPlayerViewController, which also acts
 * as a scroll view delegate and a lyric delegate. The base's view lifecycle, update and
 * notification hooks are overridden here, and nib actions handle the sliders and buttons. Views
 * are held as shared outlets, and a private flag pair tracks the first entry and whether the view
 * has been built.
 */
#pragma once

// The music player: name and artist, the turning disc over the blurred album
// art, lyrics on a second page, position and volume, and the play mode. On a
// renderer the page turns into a remote control naming the renderer.

#include <memory>

#include "Castora/DLNA/UI/MediaPlayer/AudioPosterView.h"
#include "Castora/DLNA/UI/MediaPlayer/MediaPlayerViewController.h"
#include "Castora/DLNA/UI/MediaPlayer/ZVLyricView.h"
#include "platform/ui/ScrollView.h"

class AudioMediaPlayerViewController : public MediaPlayerViewController,
                                       public ui::ScrollViewDelegate,
                                       public ZVLyricDelegate {
 public:
  // Constructs the controller only; the outlets stay empty until the view is loaded.
  AudioMediaPlayerViewController();
  ~AudioMediaPlayerViewController() override;
  const char* className() const override { return "AudioMediaPlayerViewController"; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidUnload() override;

  // Overrides of the base controller's setup and update hooks; the two init helpers below them are
  // this class's own additions.
  void initView() override;
  void initLyricView();
  void initVolumeAndPositionSlider();
  void initGesture() override;
  void addPlayerNotificationHandler() override;
  void removePlayerNotificationHandler() override;
  void updateLocalInfoView() override;
  void updateRemoteInfoView() override;
  void updatePlayerType() override;
  void updateVolume(bool show) override;
  void updatePlayMode() override;
  void updatePlayState() override;
  void updatePlayPosition() override;
  void updateMediaDuration() override;
  void showMediaPushTip() override;
  void handleTapGesture(ui::GestureRecognizer& g) override;
  void handleSwipeGesture(ui::GestureRecognizer& g) override;
  void handleLocalPlayerNotification(const platform::Notification& n) override;
  void handleRemotePlayerNotification(const platform::Notification& n) override;
  // Panel show and hide pairs; only hideVolumePanel is a base-class hook.
  void showLyricPanel();
  void hideLyricPanel();
  void showVolumePanel();
  void hideVolumePanel() override;

  // Nib actions.
  void onReturnBtnClick();
  // Touch down, value changed and release arrive in that order during one drag of the position
  // slider.
  void onPositionSliderTouchDown();
  void onPositionSliderValueChanged();
  void onSeekMusicSliderUp();
  void onPushBtnClick();
  void onPrevBtnClick();
  void onPlayBtnClick();
  void onNextBtnClick();
  void onPlayModeBtnClick();
  void onVolumeBtnClick();
  // The volume slider gets the same three-step sequence as the position slider: touch down,
  // change, drag end.
  void onVolumeSliderTouchDown();
  void onVolumeSliderValueChanged();
  void onVolumeSliderDragEnd();
  void onDmrChangeBtnClick();
  void pushTipTap(ui::Point inTip);
  // The tip's own push button: the tip closes and the item is pushed.
  void pushFromTip();

  // Callbacks from the two delegate bases; the lyric queries are keyed by music name.
  void scrollViewDidScroll(ui::ScrollView& s) override;
  double getCurrentPlayPosition(const std::string& musicName) override;
  void onLyricLoadComplete(const std::string& musicName, bool hasLyric) override;

  // Outlets.
  std::shared_ptr<ui::View> localPlayerViewContainer;
  std::shared_ptr<ui::Label> curMusicNameLabel, curMusicArtistLabel;
  std::shared_ptr<ui::ImageView> lyricBgImg;
  std::shared_ptr<ui::ScrollView> lyricScrollView;
  std::shared_ptr<ui::View> remotePlayerViewContainer;
  std::shared_ptr<ui::Label> remotePlayerInfoLabel;
  std::shared_ptr<ui::Slider> musicPositionSlider;
  std::shared_ptr<ui::Label> musicPositionLabel, musicDurationLabel;
  std::shared_ptr<ui::Button> pushBtn, prevBtn, playBtn, nextBtn, playModeBtn, volumeBtn;
  std::shared_ptr<ui::View> volumeSeekContainer;
  std::shared_ptr<ui::Slider> volumeSeekSlider;
  std::shared_ptr<ui::View> musicContentView;
  std::shared_ptr<AudioPosterView> posterView;
  std::shared_ptr<ui::View> lyricPanel;
  std::shared_ptr<ui::Button> dmrChangeBtn;

  // Returns a non-owning pointer; mLyricView keeps ownership.
  ZVLyricView* lyricView() const { return mLyricView.get(); }
  bool firstEnter() const { return mFirstEnter; }

 private:
  std::shared_ptr<ZVLyricView> mLyricView;
  // Starts true for a new controller; only the getter above exposes it.
  bool mFirstEnter = true;
  bool viewBuilt_ = false;
};
