#pragma once

// Hide-on-scroll: follows one-finger pans of a table and slides a top view
// (the menu's bar) up out of the screen and back, giving the table the freed
// space, and tells its delegate when the bars are hidden or start to show.

#include <memory>

#include "platform/ui/ScrollView.h"

class UIHideControlDelegate {
 public:
  virtual ~UIHideControlDelegate() = default;
  virtual void onUIHideStateChanged(bool hidden) = 0;
};

class UITopBottomHideControl {
 public:
  UITopBottomHideControl();
  ~UITopBottomHideControl();

  void setTopView(const std::shared_ptr<ui::View>& top, const std::shared_ptr<ui::ScrollView>& table,
                  const std::shared_ptr<ui::View>& bottom, const std::shared_ptr<ui::View>& base);
  void removeTableView();
  void handleTabGestureRecognizer(ui::PanGestureRecognizer& g);
  void notifyViewState(double offset);
  void adjuestViewFrameWithOffset(double offset, ui::ScrollView& table);

  bool isHide() const { return isHide_; }
  void setIsHide(bool h) { isHide_ = h; }
  std::weak_ptr<UIHideControlDelegate> delegate;
  int viewState() const { return mViewState; }

 private:
  std::shared_ptr<ui::ScrollView> mCurTableView;
  std::shared_ptr<ui::View> mTopView, mBaseView, mBottomView;
  double mBeganContentOffsetY = 0, mBeganTouchTableY = 0, mBeganTouchTopY = 0, mBeganTouchBottom = 0;
  double mLastTouchY = 0, mCurTouchY = 0;
  int mViewState = 2, mViewBeganState = 2;
  double minY = 0, maxY = 0;
  bool isHide_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
