#pragma once

// The pointer pad: drags move the box's pointer (five box units a point),
// a tap without movement clicks.

#include <memory>

#include "Castora/RemoteControl/ViewControllers/ZVRemoteOpeDelegate.h"
#include "platform/ui/ViewController.h"

class ZVRemoteCursorViewController : public ui::ViewController {
 public:
  ZVRemoteCursorViewController();
  const char* className() const override { return "ZVRemoteCursorViewController"; }
  static void registerNib();
  void viewDidLoad() override;

  void touchesBegan(const ui::Touches& t);
  void touchesMoved(const ui::Touches& t);
  void touchesEnded(const ui::Touches& t);

  std::weak_ptr<ZVRemoteOpeDelegate> delegate;
  ui::Point mCurTouchPoint, mOldTouchPoint;
  bool mIsMove = false;

  static constexpr float kMoveScale = 5.0f;
};
