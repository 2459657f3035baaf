#pragma once

// The swipe pad: one direction key per 60 points of finger travel, OK for a
// tap. Complete, though no screen shows it.

#include <memory>

#include "Castora/RemoteControl/ViewControllers/ZVRemoteOpeDelegate.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

class ZVRemoteTouchViewController : public ui::ViewController {
 public:
  ZVRemoteTouchViewController();
  ~ZVRemoteTouchViewController() override;
  const char* className() const override { return "ZVRemoteTouchViewController"; }
  static void registerNib();
  void viewDidLoad() override;

  void touchesBegan(const ui::Touches& t);
  void touchesMoved(const ui::Touches& t);
  void touchesEnded(const ui::Touches& t);
  void hideHelpInfo();
  void showDirectioinAnim(int direction, int x, int y);

  std::weak_ptr<ZVRemoteOpeDelegate> opeDelegate;
  std::weak_ptr<ui::Label> touchHelpInfo;
  ui::Point mTouchDownPoint, mCurTouchPoint;
  bool mIsMove = false, mIsAnim = false;
  bool mLeftAnim = false, mRightAnim = false, mUpAnim = false, mDownAnim = false;

  static constexpr double kStep = 60;

 private:
  bool& flagOf(int direction);
};
