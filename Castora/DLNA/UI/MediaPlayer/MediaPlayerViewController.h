#pragma once

// The common base of the video and music player screens. It plays one play
// list on the phone or on a renderer, follows the playback through the
// facade's player notifications, and hands playback over between the phone
// and a renderer in both directions, keeping item and position. Drawing is
// left to the hooks the subclasses fill.
//
// Threads: the screen runs on the main thread only. Player notifications
// arrive on the facade's reporting threads and are handed to the main loop
// (platform::postToMain) before the handlers read any state.

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "Castora/DLNA/Model/BusinessModel/DLNADeviceInfo.h"
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "Castora/DLNA/PlayManager/Player/PlayList/PlayList.h"
#include "Castora/DLNA/UI/MediaPlayer/DMRListPopupWindow.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ViewController.h"

class MediaPlayManager;

// The system music volume change, observed by the player screens.
inline constexpr const char* kSystemVolumeDidChangeNotification = "AVSystemController_SystemVolumeDidChangeNotification";

class MediaPlayerViewController : public ui::ViewController,
                                  public DMRListPopupWindowDelegate,
                                  public ToastHost {
 public:
  MediaPlayerViewController() = default;
  explicit MediaPlayerViewController(std::string nibName) : ViewController(std::move(nibName)) {}
  ~MediaPlayerViewController() override;
  const char* className() const override { return "MediaPlayerViewController"; }

  // initMediaPlayerWithIndex:deviceID: — -1 attaches to what plays there.
  void initMediaPlayerWithIndex(int index, const std::string& deviceID);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(int o) const override { return o == 1; }
  unsigned supportedInterfaceOrientations() const override { return 2; }
  int interfaceOrientation() const override { return 1; }

  bool initPlayer();
  virtual void initGesture();
  virtual void addPlayerNotificationHandler();
  virtual void removePlayerNotificationHandler();

  // Hand-over.
  void pushCurMedia(bool force);
  void pullCurMedia();
  void pushMediaToDevice(const std::string& deviceID);
  void pullMediaToDevice(const std::string& deviceID);
  void pullMediaToLocal(bool syncOnly);
  void changePlayerDevice(const std::string& deviceID);
  void playPrevMedia();
  void playNextMedia();

  virtual void handleSwipeGesture(ui::GestureRecognizer& g);
  void dmrSelected(const std::shared_ptr<DLNADeviceInfo>& device) override;

  // Player notifications (main thread, handed over from the reporting threads).
  void handlePlayerStateChangedNotification(const platform::Notification& n);
  void handlePlayerPlayCompleteNotification(const platform::Notification& n);
  void handlePlayerPlayErrorNotification(const platform::Notification& n);
  void handlePlayerItemChangedNotification(const platform::Notification& n);
  void handlePlayerPositionUpdateNotification(const platform::Notification& n);
  void handlePlayerVolumeUpdateNotification(const platform::Notification& n);
  void handlePlayerPreemptedNotification(const platform::Notification& n);
  // Volume, background and foreground (main thread).
  void handleVolumeChangedNotification(const platform::Notification& n);
  void handleAppDidEnterBackground(const platform::Notification& n);
  void handleAppWillEnterForeground(const platform::Notification& n);

  // Hooks for the subclasses, in the base's calling order.
  virtual void initView() {}
  virtual void updateLocalInfoView() {}
  virtual void updateRemoteInfoView() {}
  virtual void updatePlayerType() {}
  virtual void updateVolume(bool /*fromOutside*/) {}
  virtual void updatePlayMode() {}
  virtual void updatePlayState() {}
  virtual void updatePlayPosition() {}
  virtual void updateMediaDuration() {}
  virtual void showMediaPushTip() {}
  virtual void handleTapGesture(ui::GestureRecognizer&) {}
  virtual void handleLocalPlayerNotification(const platform::Notification&) {}
  virtual void handleRemotePlayerNotification(const platform::Notification&) {}

  // The notification's integer value (bools as 0 / 1), or `fallback`.
  static int notificationValue(const platform::Notification& n, int fallback = 0);

  // State, readable by tests and subclasses.
  int curMediaIndex() const { return mCurMediaIndex; }
  std::string curPlayerDeviceID() const;
  bool isLocal() const { return isLocalPlay; }
  int playState() const { return mPlayState; }
  int mediaPosition() const { return mCurMediaPosition; }
  int mediaDuration() const { return mMediaDuration; }
  int remoteVolume() const { return mRemoteVolume; }
  int localFailCount() const { return localFailPlayCnt; }
  bool playAfterPull() const { return needPlayAfterPull; }
  DMRListPopupWindow* chooser() const { return dmrListPopWindow.get(); }
  std::shared_ptr<ToastHost> toastHost();

  // The volume panel's hide, due 3 s after scheduleVolumeHide().
  virtual void hideVolumePanel() {}

  // The push tip, built by buildPushTip(): its icon, its text and its push button.
  std::shared_ptr<ui::View> pushTipView;
  std::shared_ptr<ui::ImageView> chinesePushTip;
  std::shared_ptr<ui::Label> otherLanPushTip;
  std::shared_ptr<ui::Button> pushTipButton;

 protected:
  // The subclass's share of `this`, for observers and blocks.
  std::shared_ptr<MediaPlayerViewController> selfShared();
  // Stop and pull: shared by the error codes of the table.
  void returnToPhoneAfterList();
  void stopAndPull(const std::string& text);
  std::shared_ptr<DLNADeviceInfo> rendererRecord(const std::string& id) const;

  // What the video and music screens share of their controls.
  std::shared_ptr<MediaPlayManager> playManager() const;
  // Observes the facade's notifications `names` for this screen: a name that
  // starts with "L" or "l" goes to handleLocalPlayerNotification, any other
  // to handleRemotePlayerNotification.
  void observePlayerNotifications(std::span<const char* const> names);
  void forgetPlayerNotifications(std::span<const char* const> names);
  // Routes a player notification of one side as both screens do: ignored with
  // a warning while the other side plays; the side's reports to the handlers;
  // an item change past the last or the first item to the toast of `lastKey`
  // or `firstKey`. False for a name it does not route.
  bool routeSideNotification(const platform::Notification& n, bool local, const char* lastKey, const char* firstKey);
  // The renderer text: "PUSH_STATE_SYNC_PLAY_MSG" while the renderer plays,
  // else "PUSH_STATE_SYNC_LOAD_MSG", with the renderer's name.
  std::string rendererStateText() const;
  mutable std::string lastRendererText_;
  // The information toast of localization key `key`.
  void toast(const std::string& key);
  // The play button: pause while playing, resume while stopped or paused,
  // nothing while buffering. Answers the new state, or -1.
  int togglePlayState();
  // The position slider let go at `seconds`.
  void seekFromSlider(int seconds);
  // The push button: push from the phone, pull back from a renderer.
  void pushOrPull();
  void scheduleVolumeHide();
  void cancelVolumeHide();
  // The push tip's card at `frame`, hidden, in `parent`: an icon, the text and
  // a push button that calls `push`.
  void buildPushTip(ui::View& parent, ui::Rect frame, std::function<void()> push);
  // Shows the push tip with the localized text of `key`, in every language.
  void showPushTipText(const char* key);

  std::shared_ptr<PlayListItems> mMediaList;
  int mCurMediaIndex = 0;
  std::shared_ptr<DLNAMediaInfo> mCurMediaInfo;
  int mPlayState = 0;
  int mPlayMode = 0;
  std::string mCurPlayerDeviceID;
  std::shared_ptr<DLNADeviceInfo> mCurPlayerDevice;
  bool isLocalPlay = true;
  int mCurMediaPosition = 0;
  int mMediaDuration = 0;
  int mLocalVolume = 0;
  int mRemoteVolume = 0;
  std::shared_ptr<MediaPlayManager> mPlayerManager;
  std::shared_ptr<ui::SwipeGestureRecognizer> mUpGesture, mDownGesture;
  std::shared_ptr<ui::TapGestureRecognizer> mTapGesture;
  bool isSeekMediaPosition = false;
  bool isSeekMediaVolume = false;
  bool isAppEnterBackground = false;
  bool needPlayAfterPull = false;
  std::shared_ptr<DMRListPopupWindow> dmrListPopWindow;
  int localFailPlayCnt = 0;
  bool hasDeviceID_ = false;
  bool observing_ = false;
  std::shared_ptr<int> playerObserverToken_ = std::make_shared<int>(0);
};
