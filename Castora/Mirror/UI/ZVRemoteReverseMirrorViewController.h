#pragma once

// The box's screen on the phone, in landscape: the stream from port 9020 in
// the middle, touches sent back as absolute mouse events in box pixels,
// direction keys and a small key menu, and the accelerometer streamed to the
// box while it asks for it. Connects to a box first when none is connected.
//
// Everything runs on the main thread. Touch moves go out at most every
// 0.05 s (the latest point wins); key clicks go through a serial sender, so
// nothing here sleeps the main thread.

#include <memory>
#include <optional>
#include <vector>

#include "Castora/DLNA/UI/Controls/UIDragView.h"
#include "Castora/Mirror/UI/ZVMirrorDirectionKeyView.h"
#include "Castora/Mirror/UI/ZVMirrorKeySender.h"
#include "Castora/Mirror/UI/ZVReverseMirrorServerlet.h"
#include "Castora/Mirror/ZVReverseMirror.h"
#include "Client/ZVRemoteClient.h"
#include "platform/device/MotionManager.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

class ZVRemoteReverseMirrorViewController : public ui::ViewController,
                                            public RemoteClientDelegate,
                                            public ZVReverseMirrorProtocol,
                                            public ZVReverseMirrorListenerProtocol,
                                            public ZVMirrorDirectionKeyViewDelegate {
 public:
  static constexpr double kMoveGapSeconds = 0.05;
  static constexpr double kSensorInterval = 1.0 / 60;
  static constexpr double kNoDeviceTipSeconds = 1.0;
  // Connected, a stream that has given no picture after this long is taken
  // for one that cannot be decoded: the screen says so instead of staying black.
  static constexpr double kFirstPictureSeconds = 8.0;

  ZVRemoteReverseMirrorViewController();
  ~ZVRemoteReverseMirrorViewController() override;
  const char* className() const override { return "ZVRemoteReverseMirrorViewController"; }
  static void registerNib();

  // The stream's port (9020); tests move it.
  void setMirrorPort(int port) { mirrorPort_ = port; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  void readyToStartReverMirror();
  void connectReverMirror();
  void connectToDevice(const ZVDevicePtr& device);
  void showDeviceListSheet();
  void showTips(const std::string& firstKey, bool alone = false);
  void setSpinnerShown(bool shown, bool withText = true);
  void startSensor(bool on);
  void stopMirrorRun();

  // Touches on the picture (points in the screen's landscape view).
  void touchBegan(ui::Point p);
  void touchMoved(ui::Point p);
  void touchEnded();

  // Nib actions.
  void onStbHomeBtnClick();
  void onStbMenuBtnClick();
  void onStbBackBtnClick();
  void onVolumeBtnClick();
  void onBackBtnClick();
  void onMoreBtnClick();
  void onRetryTap();

  // Listeners.
  void onDeviceConnectSuccess() override;
  void onDeviceConnectFailed() override;
  void onDeviceDisConnected() override;
  int onConnectFailed(ZVReverseMirror* client) override;
  int onConnected(ZVReverseMirror* client, std::shared_ptr<ZVGLView> glView) override;
  int onFrameStartOutput(ZVReverseMirror* client, std::shared_ptr<ZVGLView> glView) override;
  int onDisConnected(ZVReverseMirror* client) override;
  void STBStateChanged(int type, int value) override;
  void onLeftBtnClick() override;
  void onUpBtnClick() override;
  void onRightBtnClick() override;
  void onDownBtnClick() override;
  void onOkBtnClick() override;

  // Outlets (held weakly, as from the nib) and state for tests.
  std::weak_ptr<ui::View> menu, noReverseMirrorView, mirrorViewContainer;
  std::weak_ptr<ui::ImageView> reverseMirrorFailIcon;
  std::weak_ptr<ui::Label> reverseMirrorFailTitle, reverseMirrorFailTips, loadTipsLabel;
  std::weak_ptr<ui::ActivityIndicatorView> reloadingView;
  std::weak_ptr<ZVMirrorDirectionKeyView> directionKeyView;
  std::weak_ptr<UIDragView> menuDrawView;
  std::weak_ptr<ui::Button> homeButton, menuButton, backKeyButton, volumeButton, backButton, moreButton;
  std::shared_ptr<ZVReverseMirror> reverseMirror() const { return mReverseMirror; }
  bool isSensorRunning() const { return mUpdateTimerRunning; }
  float widthScale() const { return mStbViewWidthScaleRate; }
  float heightScale() const { return mStbViewHeightScaleRate; }
  std::shared_ptr<ui::ActionSheet> devicesSheet() const { return mDevicesSheet; }

 private:
  std::shared_ptr<ZVRemoteReverseMirrorViewController> self();
  void takeScale(const ZVDevicePtr& device);
  void sendInputMode(bool open);
  void sendMove();
  void clickKey(int code);
  void layoutLabels();

  std::shared_ptr<ZVRemoteClient> mRemoteControl;
  std::shared_ptr<ZVReverseMirror> mReverseMirror;
  std::shared_ptr<ZVReverseMirrorServerlet> mServerlet;
  std::vector<ZVDevicePtr> mDeviceList;
  std::shared_ptr<ui::ActionSheet> mDevicesSheet;
  float mViewWidth = 568, mViewHeight = 320;
  float mStbViewWidthScaleRate = 1, mStbViewHeightScaleRate = 1;
  ui::Point mCurTouchPoint;
  std::unique_ptr<platform::MotionManager> mMotionManager;
  std::shared_ptr<platform::Timer> mUpdateTimer;
  bool mUpdateTimerRunning = false;
  bool mVisible = false;
  std::optional<ui::Rect> menuDragViewInitFrame;
  bool initLabel = false;
  bool subscribed_ = false;
  bool pictureShown_ = false;
  void awaitFirstPicture();
  int mirrorPort_ = ZVReverseMirror::kMirrorPort;
  ZVMirrorKeySender keySender_;
  // Touch moves: when the last went out, and a newer point waiting for its turn.
  platform::TimePoint lastMoveAt_{};
  bool movePending_ = false;
};

// Registers the mirror screen's nib and class.
void registerMirrorScreens();
