/*
 * Slides a top view, and optionally a bottom view, with a table's one-finger pans, and resizes the
 * table into the freed space. setTopView binds the views and hooks the table's pan recognizer.
 * handleTabGestureRecognizer moves the bars by each pan delta while dragging, then animates them
 * fully open or closed on release. notifyViewState turns the motion into state changes and reports
 * them to the weak delegate: mViewState 1 means the top bar is off-screen and 2 means it is
 * showing. removeTableView must run before rebinding or destruction so the recognizer stops
 * calling this object.
 */
#include "Castora/DLNA/UI/BaseView/UITopBottomHideControl.h"

#include <cmath>

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

using namespace ui;

namespace {
double keyWindowHeight() {
  Window* w = Application::shared().keyWindow();
  // Falls back to the screen bounds when there is no key window.
  return w ? w->frame().height() : Application::shared().screenBounds().height();
}
}  // namespace

// maxY is provisional until setTopView measures the base view.
UITopBottomHideControl::UITopBottomHideControl() { maxY = keyWindowHeight(); }

UITopBottomHideControl::~UITopBottomHideControl() {
  *alive_ = false;
  removeTableView();
}

void UITopBottomHideControl::setTopView(const std::shared_ptr<View>& top, const std::shared_ptr<ScrollView>& table,
                                        const std::shared_ptr<View>& bottom, const std::shared_ptr<View>& base) {
  // A null table leaves the previous binding untouched.
  if (!table) return;
  removeTableView();
  mTopView = top;
  mCurTableView = table;
  mBottomView = bottom;
  mBaseView = base;
  // Example: a 44-point bar at y -44 starts in state 1; a bar at y 0, or no top view at all,
  // starts in state 2.
  mViewState = top && top->frame().y() == -top->frame().height() ? 1 : 2;
  // The recognizer target captures a raw this; removeTableView removes it.
  table->panGestureRecognizer()->addTarget(this, [this](GestureRecognizer& g) {
    handleTabGestureRecognizer(static_cast<PanGestureRecognizer&>(g));
  });
  minY = 0;
  maxY = base ? base->frame().height() : keyWindowHeight();
}

void UITopBottomHideControl::removeTableView() {
  if (!mCurTableView) return;
  mCurTableView->panGestureRecognizer()->removeTarget(this);
  mCurTableView.reset();
  mTopView.reset();
  mBottomView.reset();
  mBaseView.reset();
}

void UITopBottomHideControl::handleTabGestureRecognizer(PanGestureRecognizer& g) {
  // Pans are ignored while isHide is off and whenever two or more fingers touch.
  if (!isHide_ || g.numberOfTouches() > 1) return;
  auto table = std::dynamic_pointer_cast<ScrollView>(g.view() ? g.view()->shared_from_this() : nullptr);
  if (!table) return;
  mCurTouchY = g.locationInView(nullptr).y;
  mCurTableView = table;
  double topY = mTopView ? mTopView->frame().y() : 0;
  double topH = mTopView ? mTopView->frame().height() : 0;
  switch (g.state()) {
    case GestureState::Began:
      mBeganTouchTableY = table->frame().y();
      mBeganTouchTopY = topY;
      mBeganTouchBottom = mBottomView ? mBottomView->frame().y() : 0;
      mLastTouchY = mCurTouchY;
      mBeganContentOffsetY = table->contentOffset().y;
      mViewBeganState = mViewState;
      break;
    case GestureState::Changed: {
      double d = mCurTouchY - mLastTouchY;
      mLastTouchY = mCurTouchY;
      // The bars move unless the top bar sits at 0 and the list is pulled past its top (negative
      // offset).
      if (topY != 0 || !(table->contentOffset().y < 0)) {
        adjuestViewFrameWithOffset(d, *table);
        double y = mTopView ? mTopView->frame().y() : 0;
        // While the bar is partly shown the finger moves the bar, not the list.
        if (-topH < y && y < 0) table->setContentOffset({table->contentOffset().x, mBeganContentOffsetY});
      }
      notifyViewState(d);
      mBeganContentOffsetY = table->contentOffset().y;
      break;
    }
    case GestureState::Ended:
    case GestureState::Cancelled:
    case GestureState::Failed: {
      // u is one full travel of both bars. Released in state 1 within 5 points of the start, or in
      // state 2 after moving 5 or more points, the bars close (negative u); otherwise they open.
      // Example: a 44-point bar that began hidden and was dragged 20 points gives u = +44, which
      // the clamp turns into fully shown.
      double u = topH + (mBottomView ? mBottomView->frame().height() : 0);
      bool barely = std::fabs(topY - mBeganTouchTopY) < 5;
      if ((mViewBeganState == 1 && barely) || (mViewBeganState == 2 && !barely)) u = -u;
      mBeganContentOffsetY = table->contentOffset().y;
      std::weak_ptr<bool> alive = alive_;
      // The completion checks the alive flag because the control may have been destroyed during
      // the 0.3 s animation.
      View::animate(0.3, [this, u, table] { adjuestViewFrameWithOffset(u, *table); }, [this, alive, u](bool) {
        if (alive.lock()) notifyViewState(u);
      });
      break;
    }
    default:
      break;
  }
}

void UITopBottomHideControl::adjuestViewFrameWithOffset(double d, ScrollView& table) {
  double dTop = 0, dBottom = 0;
  if (mTopView) {
    Rect f = mTopView->frame();
    // Example: a 44-point bar at y -10 with d -50 clamps to -44, so dTop is -34.
    double y = std::clamp(f.y() + d, -f.height(), 0.0);
    dTop = y - f.y();
    if (dTop != 0) mTopView->setFrame({f.x(), y, f.width(), f.height()});
  }
  if (mBottomView) {
    Rect f = mBottomView->frame();
    // The bottom view snaps instead of following: to maxY if moving it by d would pass maxY,
    // otherwise to maxY minus its height.
    double y = f.y() - d > maxY ? maxY : maxY - f.height();
    dBottom = y - f.y();
    if (dBottom != 0) mBottomView->setFrame({f.x(), y, f.width(), f.height()});
  }
  if (dTop != 0 || dBottom != 0) {
    Rect t = table.frame();
    // The table moves with the bar's actual shift, never above minY, and its height is capped at
    // maxY. A bar rising 34 points lifts the table 34 and makes it 34 taller.
    double y = std::max(t.y() + dTop, minY);
    double h = std::min(t.height() - dTop + dBottom, maxY);
    table.setFrame({t.x(), y, t.width(), h});
  }
}

void UITopBottomHideControl::notifyViewState(double d) {
  auto del = delegate.lock();
  // A downward delta while hidden reports showing. The hidden report comes only once the table's
  // top has reached minY.
  if (d > 0 && mViewState == 1) {
    mViewState = 2;
    if (del) del->onUIHideStateChanged(false);
  } else if (d <= 0 && mCurTableView && mCurTableView->frame().y() == minY && mViewState == 2) {
    mViewState = 1;
    if (del) del->onUIHideStateChanged(true);
  }
}
