#pragma once

// The circular D-pad: taps click a direction or OK, holds repeat key-downs,
// swipes click a direction with a flying arrow. Reports to its opeDelegate.

#include <memory>

#include "Castora/RemoteControl/ViewControllers/ZVRemoteOpeDelegate.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ViewController.h"

class ZVRemoteKeyViewController : public ui::ViewController {
 public:
  ZVRemoteKeyViewController();
  ~ZVRemoteKeyViewController() override;
  const char* className() const override { return "ZVRemoteKeyViewController"; }
  static void registerNib();

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidUnload() override;

  void setDirectionState(int direction, bool focus);
  int getTouchPointBtnTagWithPoint(ui::Point p) const;
  void sendActionDownEvent();
  void showDirectioinAnim(int direction, int x, int y);

  void touchesBegan(const ui::Touches& t);
  void touchesMoved(const ui::Touches& t);
  void touchesEnded(const ui::Touches& t);
  void touchesCancelled(const ui::Touches& t);
  void handleSwipGesture(ui::SwipeGestureRecognizer& g);
  // Ends a hold: no more repeats, and a key that was sent down is sent up
  // unless `releaseKey` is false (the box it went to is gone).
  void cancelHold(bool releaseKey = true);
  bool isRepeating() const { return repeatPending_; }

  std::weak_ptr<ZVRemoteOpeDelegate> opeDelegate;
  std::weak_ptr<ui::ImageView> maskImage, keyBgImage;
  std::weak_ptr<ui::View> keybaordPanel;

  ui::Point touchDownPoint, curTouchPoint, circleBtnPoint;
  int okCircleR = 50;
  double okCircleRPow = 2500.0;
  int touchDownTag = -1;

  static constexpr double kHoldDelay = 0.5;
  static constexpr double kRepeatInterval = 0.1;

 private:
  void cancelRepeat();
  void releaseHeldKey();
  ui::Point pointOf(const ui::Touches& t);
  bool repeatPending_ = false;
  // Key-downs went out for touchDownTag and no key-up yet.
  bool keyHeldDown_ = false;
};
