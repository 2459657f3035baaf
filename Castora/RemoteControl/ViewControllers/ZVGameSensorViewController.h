/*
 * Declares the motion panel and the delegate it reports picture-stream outcomes to. The delegate's
 * methods have empty defaults, so a listener overrides only the ones it needs, and the panel holds
 * it weakly. The panel also implements the stream's protocol. Its public fields hold the sensor
 * timer, the scale rates and the weak layer pointers filled in by the nib builder, and the .cpp
 * methods share them.
 */
#pragma once

// The motion panel: sends the phone's accelerometer to the box 60 times a
// second while its sensor is on, turns touches into absolute touches in the
// box's screen pixels, has a Back button, and can show the box's own picture
// behind the touch area from the box-screen stream (port 9020).

#include <memory>

#include "Castora/Mirror/ZVReverseMirror.h"
#include "RemoteClient/Client/ZVRemoteClient.h"
#include "platform/device/MotionManager.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

class ZVGameSensorDelegate {
 public:
  virtual ~ZVGameSensorDelegate() = default;
  virtual void changeToSTBSuccess() {}
  virtual void changeToSTBFailed() {}
  virtual void onDisConnectedToSTB() {}
};

class ZVGameSensorViewController : public ui::ViewController, public ZVReverseMirrorProtocol {
 public:
  ZVGameSensorViewController();
  ~ZVGameSensorViewController() override;
  const char* className() const override { return "ZVGameSensorViewController"; }
  static void registerNib();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  void setScreenScale(const ZVDevicePtr& device);
  void startSensor(bool on);
  void updateSensorData();
  void vibrate();
  void onStbReturnBtnClick(ui::Control&);
  void touchesBegan(const ui::Touches& t);
  void touchesMoved(const ui::Touches& t);
  void touchesEnded(const ui::Touches& t);
  void touchesCancelled(const ui::Touches& t);

  void connectReverMirror();
  void stopReverseMirror();
  void changeToDefaultGameSensorView();
  void sendSTBInfoListenMsg();

  int onConnectFailed(ZVReverseMirror* client) override;
  int onConnected(ZVReverseMirror* client, std::shared_ptr<ZVGLView> glView) override;
  int onFrameStartOutput(ZVReverseMirror* client, std::shared_ptr<ZVGLView> glView) override;
  int onDisConnected(ZVReverseMirror* client) override;

  bool isDefaultSensorView() const { return isDefaultSensorView_; }
  void setIsDefaultSensorView(bool v) { isDefaultSensorView_ = v; }
  // Held weakly, so the panel never keeps its listener alive; once the listener expires it simply
  // misses the reports.
  void setSensorDelegate(std::weak_ptr<ZVGameSensorDelegate> d) { sensorDelegate = std::move(d); }
  // True between startSensor(true) and startSensor(false).
  bool isSensorRunning() const { return mUpdateTimerRunning; }
  std::shared_ptr<ZVReverseMirror> reverseMirror() const { return mReverseMirror; }

  // Made in viewDidLoad, or in startSensor if it is still missing.
  std::unique_ptr<platform::MotionManager> mMotionManager;
  std::shared_ptr<platform::Timer> mUpdateTimer;
  bool mUpdateTimerRunning = false;
  std::shared_ptr<ZVRemoteClient> mRemoteClient;
  std::shared_ptr<ZVReverseMirror> mReverseMirror;
  // Measured in viewWillAppear; while a value is 0, setScreenScale keeps the current rate.
  float mViewWidth = 0, mViewHeight = 0;
  // Box pixels per view point; at 1, a touch is sent in the view's own points.
  float mStbViewWidthScaleRate = 1, mStbViewHeightScaleRate = 1;
  // The last touch location, reused when a touch set arrives empty.
  ui::Point mCurTouchPoint;
  // Filled by the nib builder only when this panel owns the view; empty otherwise.
  std::weak_ptr<ui::View> sensorImageView, mirrorView;
  std::weak_ptr<ZVGameSensorDelegate> sensorDelegate;

  // About 16.7 ms between samples, used both as the accelerometer interval and as the timer
  // period.
  static constexpr double kSampleInterval = 1.0 / 60;
  static constexpr double kMovePause = 0.05;

 private:
  void sendTouch(const ui::Touches& t, int action);
  // True while the placeholder is shown; onConnected clears it.
  bool isDefaultSensorView_ = true;
};
