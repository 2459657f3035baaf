/*
 * Slides a shared top view away while the finger pans registered lists, giving a list the whole
 * height. Lists are keyed by address and held weakly, bottom views strongly. A pan on any list
 * moves the top view by the finger's travel, clamped to between fully hidden and fully shown,
 * moves the list's bottom view the opposite way and resizes the list to fill what is left. On
 * release everything snaps fully hidden or fully shown, and notifyViewState tells the delegate
 * about the change. alive_ lets the snap's completion see whether the control still exists.
 */
#include "Castora/DLNA/UI/MainView/FixTopFullTableControl.h"

#include <algorithm>
#include <cmath>

using namespace ui;

FixTopFullTableControl::FixTopFullTableControl(std::shared_ptr<View> baseView, std::shared_ptr<View> topView)
    : mBaseView(std::move(baseView)), mTopView(std::move(topView)) {}

FixTopFullTableControl::~FixTopFullTableControl() {
  *alive_ = false;
  removeAllTableView();
}

void FixTopFullTableControl::addTopView(const std::shared_ptr<View>&, const std::shared_ptr<ScrollView>& table,
                                        const std::shared_ptr<View>&, const std::shared_ptr<View>& bottomView) {
  if (!table) return;
  auto k = key(table.get());
  // The pan target is added only at first registration, so one list never calls twice;
  // re-registering replaces the list and bottom entries.
  if (!mTableViewDic.count(k)) {
    table->panGestureRecognizer()->addTarget(this, [this](GestureRecognizer& g) {
      handleTabGestureRecognizer(static_cast<PanGestureRecognizer&>(g));
    });
  }
  mTableViewDic[k] = table;
  if (bottomView) mBottomViewDic[k] = bottomView;
  else mBottomViewDic.erase(k);
}

void FixTopFullTableControl::removeTableView(const std::shared_ptr<ScrollView>& table) {
  if (!table) return;
  // The target is removed before the entries go.
  table->panGestureRecognizer()->removeTarget(this);
  auto k = key(table.get());
  mTableViewDic.erase(k);
  mBottomViewDic.erase(k);
  mContainerViewDic.erase(k);
}

void FixTopFullTableControl::removeAllTableView() {
  for (auto& [k, weak] : mTableViewDic) {
    if (auto t = weak.lock()) t->panGestureRecognizer()->removeTarget(this);
  }
  mTableViewDic.clear();
  mBottomViewDic.clear();
  mContainerViewDic.clear();
  mCurTableView.reset();
}

void FixTopFullTableControl::setTopView(std::shared_ptr<View> top, std::shared_ptr<View> base) {
  mTopView = std::move(top);
  mBaseView = std::move(base);
}

void FixTopFullTableControl::handleTabGestureRecognizer(PanGestureRecognizer& g) {
  if (!enableFull || g.numberOfTouches() > 1 || !mTopView) return;
  auto table = std::dynamic_pointer_cast<ScrollView>(g.view() ? g.view()->shared_from_this() : nullptr);
  if (!table) return;
  // locationInView(nullptr) gives window coordinates, steady while the list itself moves.
  mCurTouchY = g.locationInView(nullptr).y;
  mCurTableView = table;
  double topH = mTopView->frame().height();
  switch (g.state()) {
    case GestureState::Began:
      mBeganMoveTopViewY = mTopView->frame().y();
      mLastTouchY = mCurTouchY;
      mBeganContentOffsetY = table->contentOffset().y;
      mViewMoveBeganState = mViewState;
      break;
    case GestureState::Changed: {
      double delta = mCurTouchY - mLastTouchY;
      mLastTouchY = mCurTouchY;
      // Moves only while the top area is partly hidden or the list is not pulled below its top.
      if (mTopView->frame().y() != 0 || table->contentOffset().y >= 0) {
        adjuestViewFrameWithOffset(delta, *table);
        double y = mTopView->frame().y();
        // While the top area moves the list under the finger stays put.
        if (y < 0 && y > -topH) table->setContentOffset({table->contentOffset().x, mBeganContentOffsetY});
        notifyViewState(delta);
        // Re-based, so the next step pins the list to where this one left it.
        mBeganContentOffsetY = table->contentOffset().y;
      }
      break;
    }
    case GestureState::Ended:
    case GestureState::Cancelled:
    case GestureState::Failed: {
      double d = std::fabs(mTopView->frame().y() - mBeganMoveTopViewY);
      // Example: started shown and dragged 6 points up, d is 6 < 10, so it snaps back to shown;
      // started hidden and moved 4, it stays hidden.
      bool hide = (mViewMoveBeganState == kHidden && d <= 10) || (mViewMoveBeganState == kShown && d >= 10);
      // A whole height of travel; the clamp turns it into exactly -topH or 0.
      double snap = hide ? -topH : topH;
      std::weak_ptr<bool> alive = alive_;
      auto cur = mCurTableView;
      View::animate(
          kSnapSeconds,
          [this, snap, cur] {
            adjuestViewFrameWithOffset(snap, *cur);
            for (auto& [k, weak] : mTableViewDic) {
              auto t = weak.lock();
              // The other registered lists are resized too, so every page agrees with the top
              // area.
              if (t && t != cur) adjuestViewFrameWithOffset(snap, *t);
            }
          },
          [this, alive, snap](bool) {
            // Runs only if the control still exists.
            if (alive.lock() && *alive.lock()) notifyViewState(snap);
          });
      break;
    }
    default:
      break;
  }
}

void FixTopFullTableControl::adjuestViewFrameWithOffset(double offset, ScrollView& table) {
  if (!mTopView) return;
  auto it = mBottomViewDic.find(key(&table));
  View* bottom = it != mBottomViewDic.end() ? it->second.get() : nullptr;
  Rect t = mTopView->frame();
  double topH = t.height();
  // Example: topH 96, y -30 and offset -80 give -96.
  double newY = std::clamp(t.y() + offset, -topH, 0.0);
  if (newY != t.y()) mTopView->setFrame({t.x(), newY, t.width(), topH});
  double dTop = newY - t.y();
  double baseH = mBaseView ? mBaseView->frame().height() : 0;
  if (bottom) {
    Rect b = bottom->frame();
    // Example: baseH 568 and bottom height 49 keep y within 519 (shown) to 568 (below the base).
    double by = std::clamp(b.y() - offset, baseH - b.height(), baseH);
    if (by != b.y()) bottom->setFrame({b.x(), by, b.width(), b.height()});
  }
  Rect f = table.frame();
  // Hidden: the list fills the base from 0. Shown: it starts under the top area. Between the two,
  // it shifts by the top's own move.
  if (newY == -topH) {
    table.setFrame({f.x(), 0, f.width(), baseH});
  } else if (newY == 0) {
    table.setFrame({f.x(), topH, f.width(), baseH - topH});
  } else {
    double y = f.y() + dTop;
    table.setFrame({f.x(), y, f.width(), baseH - y});
  }
}

void FixTopFullTableControl::notifyViewState(double move) {
  auto d = delegate.lock();
  // Shown fires on any downward move; hidden fires only once the top area is fully out of sight.
  if (move > 0 && mViewState == kHidden) {
    mViewState = kShown;
    if (d) d->onUIHideStateChanged(false);
  } else if (move <= 0 && mTopView && mTopView->frame().y() == -mTopView->frame().height() && mViewState == kShown) {
    mViewState = kHidden;
    if (d) d->onUIHideStateChanged(true);
  }
}
