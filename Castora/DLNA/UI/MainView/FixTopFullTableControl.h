#pragma once

// The media home's full-table mode: one-finger pans on any registered list
// slide the home's top area up out of the way (the list takes the whole
// height) and back down, snapping when the finger lifts; the delegate hears
// when the top area has become hidden and when it starts to show.

#include <map>
#include <memory>

#include "Castora/DLNA/UI/BaseView/UITopBottomHideControl.h"
#include "platform/ui/ScrollView.h"

class FixTopFullTableControl {
 public:
  static constexpr double kSnapSeconds = 0.3;
  static constexpr int kShown = 2, kHidden = 1;

  FixTopFullTableControl(std::shared_ptr<ui::View> baseView, std::shared_ptr<ui::View> topView);  // initWithBaseView:TopView:
  ~FixTopFullTableControl();

  void addTopView(const std::shared_ptr<ui::View>& top, const std::shared_ptr<ui::ScrollView>& table,
                  const std::shared_ptr<ui::View>& container, const std::shared_ptr<ui::View>& bottomView);
  void removeTableView(const std::shared_ptr<ui::ScrollView>& table);
  void removeAllTableView();
  void enableFullTable(bool enable) { enableFull = enable; }
  bool isFullTableEnabled() const { return enableFull; }
  void setTopView(std::shared_ptr<ui::View> top, std::shared_ptr<ui::View> base);

  void handleTabGestureRecognizer(ui::PanGestureRecognizer& g);
  void adjuestViewFrameWithOffset(double offset, ui::ScrollView& table);
  void notifyViewState(double move);

  int viewState() const { return mViewState; }
  std::size_t tableCount() const { return mTableViewDic.size(); }
  std::weak_ptr<UIHideControlDelegate> delegate;

 private:
  static std::uintptr_t key(const ui::View* table) { return reinterpret_cast<std::uintptr_t>(table); }

  std::shared_ptr<ui::View> mBaseView, mTopView;
  std::map<std::uintptr_t, std::weak_ptr<ui::ScrollView>> mTableViewDic;
  std::map<std::uintptr_t, std::shared_ptr<ui::View>> mBottomViewDic, mContainerViewDic;
  std::shared_ptr<ui::ScrollView> mCurTableView;
  double mCurTouchY = 0, mLastTouchY = 0, mBeganMoveTopViewY = 0, mBeganContentOffsetY = 0;
  int mViewState = kShown, mViewMoveBeganState = kShown;
  bool enableFull = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
