#pragma once

// The market row's action button with four looks: install, progress (a stop
// picture), uninstall and busy (a turning spinner). Every look keeps the
// button's right edge where it was at construction.

#include <memory>
#include <string>

#include "platform/ui/Controls.h"

enum ProcessButtonState {
  ProcessButtonInstall = 1,
  ProcessButtonProgress = 2,
  ProcessButtonUninstall = 3,
  ProcessButtonBusy = 4,
};

class ZVProcessStateButton : public ui::Button {
 public:
  static constexpr double kMoveSeconds = 0.1;
  static constexpr double kTurnSeconds = 3.0;

  explicit ZVProcessStateButton(ui::Rect frame);
  const char* className() const override { return "ZVProcessStateButton"; }

  void awakeFromNib();
  void updateState(int look);
  // The look (named apart from the control state of the toolkit).
  int processState() const { return state_; }
  double rightX() const { return mRightX; }

  std::string startStateTitle;
  std::string endStateTitle;

 private:
  void turn();

  int state_ = ProcessButtonInstall;
  std::shared_ptr<ui::Image> mNormalImage, mRunningImage, mLoadingImage;
  double mRightX = 0;
};
