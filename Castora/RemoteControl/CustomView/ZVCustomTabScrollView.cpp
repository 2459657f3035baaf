/*
 * Implements the tab strip and the page scroller, each acting as its own scroll delegate. The
 * strip places each added button at nextViewX, advancing by the button width, buttonGap and an
 * optional divider copy. A tap or setButtonSelect scrolls the tab into view, moves the selection
 * flags and animates the focus bar under it. A tap also tells customDelegate once the animation
 * finishes. The pager lays pages side by side at viewSize.width each; when a user drag comes to
 * rest on a new offset, it reports offset divided by width as the page to pageScrollDelegate.
 */
#include "Castora/RemoteControl/CustomView/ZVCustomTabScrollView.h"

#include <cmath>

using namespace ui;

ZVCustomTabScrollView::ZVCustomTabScrollView(Rect frame) : ScrollView(frame) {
  delegate = this;
  pagingEnabled = false;
  showsHorizontalScrollIndicator = showsVerticalScrollIndicator = false;
  bounces = false;
  alwaysBounceHorizontal = false;
  setContentSize({0, frame.height()});
  // The focus bar starts with zero width, 3 points high along the bottom edge; addSubButton sizes
  // it under the selected tab.
  focusImageView_ = std::make_shared<ImageView>(Rect{double(buttonGap), frame.height() - 3, 0, 3});
  focusImageView_->setBackgroundColor(Color::rgb(0, 170, 45));
  addSubview(focusImageView_);
}

Button* ZVCustomTabScrollView::tabWithTag(int tag) { return dynamic_cast<Button*>(viewWithTag(tag)); }

void ZVCustomTabScrollView::setDivideView(const std::shared_ptr<ImageView>& v) {
  divideView_ = v;
  // The template's width sets the room a divider takes; its image, y and height are copied for
  // each divider.
  divideViewWidth = v ? static_cast<int>(v->frame().width()) : 0;
}

void ZVCustomTabScrollView::setFocusImageView(std::shared_ptr<ImageView> v) {
  if (focusImageView_) focusImageView_->removeFromSuperview();
  focusImageView_ = std::move(v);
  if (focusImageView_) addSubview(focusImageView_);
}

void ZVCustomTabScrollView::addSubButton(const std::shared_ptr<Button>& b) {
  if (!b) return;
  int index = static_cast<int>(buttons_.size());
  b->setTag(index + 100);
  Size cs = contentSize();
  // Content width ends at the new button's right edge, without the gap after it. With gap 5 and no
  // divider, buttons 60 and 80 wide land at x 0 and 65, with content width 145 and next x 150.
  // With a 2-wide divider, the divider sits at 65 and the second button at 72.
  cs.width = nextViewX + b->frame().width();
  Rect f = b->frame();
  b->setFrame({double(nextViewX), f.y(), f.width(), f.height()});
  // selectIndex is 0 by default, so the first tab added gets the focus bar and the selected state.
  if (index == selectIndex) {
    initFocusView(b.get());
    b->setSelected(true);
  }
  buttons_.push_back(b);
  b->setUserInteractionEnabled(true);
  b->addTarget(this, TouchUpInside, [this](Control& c) { onBtnClick(static_cast<Button&>(c)); });
  setContentSize(cs);
  addSubview(b);
  // Keeps the focus bar drawn above buttons added later.
  if (focusImageView_) bringSubviewToFront(focusImageView_.get());
  if (divideView_) {
    auto d = std::make_shared<ImageView>(Rect{cs.width + buttonGap, divideView_->frame().y(), double(divideViewWidth),
                                               divideView_->frame().height()});
    d->setImage(divideView_->image());
    divideViewArray_.push_back(d);
    addSubview(d);
    nextViewX = static_cast<int>(cs.width + buttonGap + divideViewWidth + buttonGap);
  } else {
    nextViewX = static_cast<int>(cs.width + buttonGap);
  }
}

void ZVCustomTabScrollView::addSubButtons(const std::vector<std::shared_ptr<Button>>& buttons) {
  for (auto& b : buttons) addSubButton(b);
}

void ZVCustomTabScrollView::removeAllButtons() {
  for (auto& b : buttons_) b->removeFromSuperview();
  for (auto& d : divideViewArray_) d->removeFromSuperview();
  buttons_.clear();
  divideViewArray_.clear();
  nextViewX = 0;
  // The next button added becomes tab 0 and takes the focus again; the content size is left as it
  // is until that add.
  selectIndex = 0;
}

void ZVCustomTabScrollView::initFocusView(View* b) {
  if (!focusImageView_) return;
  Rect f = focusImageView_->frame();
  // A null view collapses the bar to zero width where it stands.
  if (b) focusImageView_->setFrame({b->frame().x(), f.y(), b->frame().width(), f.height()});
  else focusImageView_->setFrame({f.x(), f.y(), 0, f.height()});
}

void ZVCustomTabScrollView::adjustScrollViewContentX(View* b) {
  double off = contentOffset().x, W = bounds().width();
  Rect f = b->frame();
  // With a 320-wide view at offset 0, a tab at x 300 and 60 wide needs 365 > 320, so the offset
  // becomes 40 and the tab's right edge meets the view's. A tab at or left of the visible left
  // edge is scrolled so its left edge meets the view's.
  if (f.x() - off + f.width() + buttonGap > W) {
    setContentOffset({f.x() + f.width() - W, 0}, true);
  } else if (f.x() - off <= 0) {
    setContentOffset({f.x(), 0}, true);
  }
}

void ZVCustomTabScrollView::onBtnClick(Button& b) {
  adjustScrollViewContentX(&b);
  if (b.tag() != selectIndex + 100) {
    if (Button* old = tabWithTag(selectIndex + 100)) old->setSelected(false);
    selectIndex = b.tag() - 100;
    b.setSelected(true);
    std::weak_ptr<View> weakSelf = weak_from_this();
    std::weak_ptr<View> weakB = b.weak_from_this();
    View* bp = &b;
    // The completion holds only weak pointers. It reports nothing when the animation is cut short
    // or either view is gone, and it reads the index again from the button's tag.
    View::animate(animDuration, [this, bp] { initFocusView(bp); }, [weakSelf, weakB](bool finished) {
      auto self = std::static_pointer_cast<ZVCustomTabScrollView>(weakSelf.lock());
      auto button = std::static_pointer_cast<Button>(weakB.lock());
      if (!finished || !self || !button) return;
      self->selectIndex = button->tag() - 100;
      if (auto d = self->customDelegate.lock()) {
        d->onCustomTableItemViewSelected(self->selectIndex, button->isSelected(), self->tag());
      }
    });
    return;
  }
  // Tapping the selected tab toggles it and reports at once, but only when there is no focus bar.
  if (!focusImageView_) {
    b.setSelected(!b.isSelected());
    if (auto d = customDelegate.lock()) d->onCustomTableItemViewSelected(selectIndex, b.isSelected(), tag());
  }
}

void ZVCustomTabScrollView::setButtonSelect(int i) {
  // For programmatic selection, selectIndex changes at once, but the button is marked selected
  // only when the animation finishes, and customDelegate is not told.
  if (i < 0 || i >= static_cast<int>(buttons_.size()) || i == selectIndex) return;
  if (Button* old = tabWithTag(selectIndex + 100)) old->setSelected(false);
  selectIndex = i;
  auto b = buttons_[i];
  adjustScrollViewContentX(b.get());
  std::weak_ptr<View> weakSelf = weak_from_this();
  std::weak_ptr<Button> weakB = b;
  View::animate(animDuration, [this, b] { initFocusView(b.get()); }, [weakSelf, weakB](bool finished) {
    auto self = std::static_pointer_cast<ZVCustomTabScrollView>(weakSelf.lock());
    auto button = weakB.lock();
    if (!finished || !self || !button || button->isSelected()) return;
    button->setSelected(true);
    self->selectIndex = button->tag() - 100;
  });
}

void ZVCustomTabScrollView::setButtonUnSelect(int i) {
  // Clears the currently selected tab and collapses the bar, leaving selectIndex as it is.
  if (i >= static_cast<int>(buttons_.size())) return;
  if (Button* old = tabWithTag(selectIndex + 100)) old->setSelected(false);
  initFocusView(nullptr);
}

// Pager

ZVContentScrollerView::ZVContentScrollerView(Rect frame) : ScrollView(frame) {
  delegate = this;
  pagingEnabled = true;
  setUserInteractionEnabled(true);
  bounces = false;
  setBackgroundColor(Color::clear());
  showsHorizontalScrollIndicator = showsVerticalScrollIndicator = false;
  // The page width and paging step come from the frame given here and do not follow later resizes.
  viewSize = frame.size;
  setContentSize({0, frame.height()});
}

void ZVContentScrollerView::addPageView(const std::shared_ptr<View>& v) {
  if (!v) return;
  v->setTag(static_cast<int>(pages_.size()) + 100);
  // Pages take the current bounds height. With width 320 they sit at x 0, 320 and 640, and content
  // width grows to 960.
  v->setFrame({double(nextViewX), v->frame().y(), viewSize.width, bounds().height()});
  pages_.push_back(v);
  addSubview(v);
  double w = nextViewX + viewSize.width;
  setContentSize({w, contentSize().height});
  nextViewX = static_cast<int>(w);
}

void ZVContentScrollerView::addPageViewArray(const std::vector<std::shared_ptr<View>>& views) {
  for (auto& v : views) addPageView(v);
}

void ZVContentScrollerView::remoAllPageViews() {
  for (auto& p : pages_) p->removeFromSuperview();
  pages_.clear();
  selectIndex = 0;
  nextViewX = 0;
  setContentSize({0, bounds().height()});
}

void ZVContentScrollerView::setSelectPage(int page) {
  if (page < 0 || page >= static_cast<int>(pages_.size())) return;
  // Only moves the offset; selectIndex and the delegate are updated from the dragging callbacks,
  // not here.
  setContentOffset({page * viewSize.width, 0}, true);
}

// The start offset lets settled ignore a drag that comes back to the same page.
void ZVContentScrollerView::scrollViewWillBeginDragging(ScrollView&) { userContentOffsetX = contentOffset().x; }

void ZVContentScrollerView::scrollViewDidEndDragging(ScrollView&, bool decelerate) {
  // When the scroll will decelerate, settled waits for scrollViewDidEndDecelerating instead.
  if (!decelerate) settled();
}

void ZVContentScrollerView::scrollViewDidEndDecelerating(ScrollView&) { settled(); }

void ZVContentScrollerView::settled() {
  double x = contentOffset().x;
  if (x == userContentOffsetX || viewSize.width <= 0) return;
  // Truncates: offset 640 with width 320 gives page 2. The width check above prevents division by
  // zero.
  selectIndex = static_cast<int>(x / viewSize.width);
  if (auto d = pageScrollDelegate.lock()) d->onPageItemSelected(selectIndex);
}
