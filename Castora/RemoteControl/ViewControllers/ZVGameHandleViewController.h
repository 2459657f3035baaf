#pragma once

// The game pad: a direction cross read from a 3 x 3 grid of 68-point cells,
// with key repeat while a direction is held, and the A, B, X, Y, Start,
// Select and Back buttons.

#include <memory>

#include "RemoteClient/Client/ZVRemoteClient.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

class ZVGameHandleViewController : public ui::ViewController {
 public:
  ZVGameHandleViewController();
  ~ZVGameHandleViewController() override;
  const char* className() const override { return "ZVGameHandleViewController"; }
  static void registerNib();

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidUnload() override;

  void touchesBegan(const ui::Touches& t);
  void touchesMoved(const ui::Touches& t);
  void touchesEnded(const ui::Touches& t);
  void touchesCancelled(const ui::Touches& t);

  void setDirectionState(int tag, bool focus);
  static int getKeyCodeByTag(int tag);
  int getTouchPointBtnTagWithPoint(ui::Point p) const;
  void sendKeyEvent(int keyCode);
  void sendKeyEvent(int keyCode, int action);
  void sendKeyDownEvent();
  void vibrate();
  // Lets a held direction go (key up) and stops its repeat.
  void releaseDirection();

  void onA_BtnClick(ui::Control&);
  void onB_BtnClick(ui::Control&);
  void onX_BtnClick(ui::Control&);
  void onY_BtnClick(ui::Control&);
  void onStartBtnClick(ui::Control&);
  void onSelectBtnClick(ui::Control&);
  void onStbGameBackBtnClick(ui::Control&);

  std::shared_ptr<ZVRemoteClient> mRemoteClient;
  ui::Point mCurTouchPoint;
  int mTouchDownTag = -1;
  int mCurDownKeyCode = -1;
  bool isLongPress = false;
  std::weak_ptr<ui::View> touchAreaView;
  std::weak_ptr<ui::ImageView> directionImageVIew;

  static constexpr double kCell = 68;
  static constexpr double kRepeat = 0.6;
  static constexpr double kLongPressRepeat = 0.1;

 private:
  void button(int keyCode);
  void cancelRepeat();
};
