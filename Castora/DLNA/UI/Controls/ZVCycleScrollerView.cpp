/*
 * Pages over a horizontal scroll view one bounds width apart. Each scroll goes through
 * handleScrollview, which works out the current page index, wraps it when the view is pulled past
 * either end in cycle mode, and, when it changes, calls configPages. configPages keeps the pages
 * within peloadCount of the visible range in visiblePages_, moves the rest to recycledPages_, and
 * fills any gaps from the recycle set or from the delegate. With no delegate set, no page is made
 * and nothing is reported.
 */
#include "Castora/DLNA/UI/Controls/ZVCycleScrollerView.h"

#include <cmath>

using namespace ui;

ZVCycleScrollerView::ZVCycleScrollerView(Rect frame) : ScrollView(frame) { initView(); }
ZVCycleScrollerView::~ZVCycleScrollerView() { preDestory(); }

void ZVCycleScrollerView::initView() {
  delegate = this;
  pagingEnabled = true;
  setUserInteractionEnabled(true);
  bounces = true;
  alwaysBounceHorizontal = true;
  setBackgroundColor(Color::clear());
  showsHorizontalScrollIndicator = showsVerticalScrollIndicator = false;
  pagePading = 10;
  selectIndex_ = -1;
  // viewSize is the page width used by the index arithmetic; it is taken once, here, from the
  // bounds.
  viewSize = bounds().size;
}

void ZVCycleScrollerView::setContentSizeWithPageSize(int n) {
  visiblePages_.clear();
  recycledPages_.clear();
  // Content is n bounds widths wide; clearing both sets releases their held pages.
  setContentSize({bounds().width() * n, bounds().height()});
  pageSize = n;
}

bool ZVCycleScrollerView::preLoadNext() const {
  double x = contentOffset().x, w = viewSize.width;
  // Offsets under 1 always count.
  if (x < 1) return true;
  double k = std::floor((x - w / 2) / w);
  // Example, w 320: x 300 gives k 0 and 300 > 256, true; x 200 gives 200 > 256, false.
  return x - k * w > 0.8 * w;
}

bool ZVCycleScrollerView::isScrollToNext() const {
  double x = contentOffset().x, w = viewSize.width;
  double k = std::floor((x - w / 2) / w);
  // True only when resting on a page start: x 320 gives k 0 and |320 - 320| = 0; x 0 gives k -1
  // and 0.
  return std::fabs(x - (k + 1) * w) <= 0.001;
}

void ZVCycleScrollerView::handleScrollview(ScrollView& s) {
  double x = s.contentOffset().x;
  direction = 0;
  // 1 while dragging toward earlier pages, 2 toward later ones, 0 when not dragging.
  if (s.isDragging()) direction = oldOffetX > x ? 1 : 2;
  oldOffetX = x;
  auto d = pageScrollDelegate.lock();
  int c;
  double limit = s.contentSize().width - s.bounds().width();
  if (!cycleEnable) {
    // Without cycling, a pull more than 5 past either end is reported as -2 or -1 and nothing else
    // happens.
    if (x < -5 || x > limit + 5) {
      if (d) d->onPageItemSelected(x < 0 ? -2 : -1, direction);
      return;
    }
    c = static_cast<int>(x / viewSize.width);
  } else if (x > limit + 20) {
    setSelectPage(0);
    c = 0;
  } else if (x < -20) {
    c = pageSize - 1;
    setSelectPage(c);
  } else {
    c = static_cast<int>(x / viewSize.width);
  }
  if (!d) return;
  // The first scroll always sets the page; after that, a change waits until preLoadNext is true.
  if (selectIndex_ == -1 || (preLoadNext() && c != selectIndex_)) {
    selectIndex_ = c;
    configPages();
  }
  if (isScrollToNext()) d->onPageItemSelected(selectIndex_, direction);
}

void ZVCycleScrollerView::setSelectPage(int p) {
  if (cycleEnable) {
    // Only out-of-range indices wrap; with pageSize 0 the check below still rejects page 0.
    if (p >= pageSize) p = 0;
    else if (p < 0) p = pageSize - 1;
  } else if (p < 0) {
    return;
  }
  if (p < 0 || p >= pageSize) return;
  double t = std::trunc(p * viewSize.width);
  // Already there, so the content offset does not move; the position is handled directly instead.
  if (std::fabs(t - contentOffset().x) < 1) handleScrollview(*this);
  setContentOffset({t, 0}, false);
}

View* ZVCycleScrollerView::getSelectedPageView() const {
  View* found = nullptr;
  for (auto& v : visiblePages_) {
    // Tags are page indices; with duplicate tags the last match wins.
    if (v->tag() == selectIndex_) found = v.get();
  }
  return found;
}

Rect ZVCycleScrollerView::frameForPageAtIndex(int index) const {
  Rect b = bounds();
  // Example: index 1, width 320, padding 10 gives x 330 and width 300.
  return {b.width() * index + pagePading, b.y(), b.width() - 2 * pagePading, b.height()};
}

bool ZVCycleScrollerView::configurePage(View& page, int index) {
  page.setTag(index);
  page.setFrame(frameForPageAtIndex(index));
  auto d = pageScrollDelegate.lock();
  return d ? d->onConfigPageItemViewForIndex(page, index) : false;
}

std::shared_ptr<View> ZVCycleScrollerView::dequeueRecycledPage() {
  if (recycledPages_.empty()) return nullptr;
  // std::set orders by pointer, so this is any recycled page.
  auto p = *recycledPages_.begin();
  recycledPages_.erase(recycledPages_.begin());
  return p;
}

bool ZVCycleScrollerView::isDisplayingPageForIndex(int index) const {
  for (auto& v : visiblePages_) {
    if (v->tag() == index) return true;
  }
  return false;
}

void ZVCycleScrollerView::configPages() {
  Rect b = bounds();
  if (b.width() <= 0) return;
  int first = static_cast<int>(std::floor(b.minX() / b.width())) - peloadCount;
  // Example: minX 640, width 320, peloadCount 1 gives pages 1..3, then clamped to 0..pageSize - 1.
  int last = static_cast<int>(std::floor((b.maxX() - 1) / b.width())) + peloadCount;
  first = std::max(first, 0);
  last = std::min(last, pageSize - 1);
  auto d = pageScrollDelegate.lock();
  for (auto it = visiblePages_.begin(); it != visiblePages_.end();) {
    auto page = *it;
    if (page->tag() < first || page->tag() > last) {
      recycledPages_.insert(page);
      page->removeFromSuperview();
      if (d) d->onPageItemViewDidDisappear(*page);
      it = visiblePages_.erase(it);
    } else {
      ++it;
    }
  }
  // pageSize 0 makes last -1, so nothing is added.
  if (last < first) return;
  for (int i = first; i <= last; ++i) {
    if (isDisplayingPageForIndex(i)) continue;
    auto page = dequeueRecycledPage();
    if (!page && d) page = d->onCreatePageItemView();
    if (!page) continue;
    // A page the delegate does not accept is neither shown nor recycled.
    if (configurePage(*page, i)) {
      addSubview(page);
      visiblePages_.insert(page);
    }
  }
}

void ZVCycleScrollerView::preDestory() {
  // The delegate goes first, so no callbacks follow.
  pageScrollDelegate.reset();
  visiblePages_.clear();
  recycledPages_.clear();
}

void ZVCycleScrollerView::scrollViewWillBeginDragging(ScrollView& s) {
  if (auto d = pageScrollDelegate.lock()) d->scrollViewWillBeginDragging(s);
}
void ZVCycleScrollerView::scrollViewWillEndDragging(ScrollView& s, Point v, Point* target) {
  if (auto d = pageScrollDelegate.lock()) d->scrollViewWillEndDragging(s, v, target);
}
void ZVCycleScrollerView::scrollViewDidEndDragging(ScrollView& s, bool decelerate) {
  if (auto d = pageScrollDelegate.lock()) d->scrollViewDidEndDragging(s, decelerate);
}
