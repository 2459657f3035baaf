/*
 * Declares a paged horizontal scroller and the delegate that makes, fills and hears about its
 * pages. The delegate is held weakly and must live elsewhere.
 */
#pragma once

// A horizontally paged scroller over a list of any length that keeps only the
// pages near the visible one alive and recycles the others. Page index -2
// reports a pull before the first page, -1 a pull past the last.

#include <memory>
#include <set>

#include "platform/ui/ScrollView.h"

// Only the first three methods must be implemented; the rest default to doing nothing.
class ZVCycleScrollerViewDelegate {
 public:
  virtual ~ZVCycleScrollerViewDelegate() = default;
  // Called when no recycled page is left; a null return skips that index.
  virtual std::shared_ptr<ui::View> onCreatePageItemView() = 0;
  // Returning false keeps the page off screen.
  virtual bool onConfigPageItemViewForIndex(ui::View& page, int index) = 0;
  // direction is 0, 1 (toward earlier pages) or 2 (toward later ones).
  virtual void onPageItemSelected(int index, int direction) = 0;
  virtual void onPageItemViewDidDisappear(ui::View&) {}
  virtual void scrollViewWillBeginDragging(ui::ScrollView&) {}
  virtual void scrollViewWillEndDragging(ui::ScrollView&, ui::Point, ui::Point*) {}
  virtual void scrollViewDidEndDragging(ui::ScrollView&, bool) {}
};

class ZVCycleScrollerView : public ui::ScrollView, public ui::ScrollViewDelegate {
 public:
  explicit ZVCycleScrollerView(ui::Rect frame = {});
  ~ZVCycleScrollerView() override;
  const char* className() const override { return "ZVCycleScrollerView"; }

  // Page count; set through setContentSizeWithPageSize so the content width matches.
  int pageSize = 0;
  int selectIndex() const { return selectIndex_; }
  // When set, pulls past either end wrap to the other end.
  bool cycleEnable = false;
  std::weak_ptr<ZVCycleScrollerViewDelegate> pageScrollDelegate;
  // Extra pages kept alive on each side of the visible range.
  int peloadCount = 0;
  // Inset on each side of a page within its slot.
  int pagePading = 10;
  ui::Size viewSize;
  // Last seen offset, used to derive direction.
  double oldOffetX = 0;
  int direction = 0;

  void initView();
  void setContentSizeWithPageSize(int n);
  // Stepping past either end wraps only when cycleEnable is set.
  void toNextPage() { setSelectPage(selectIndex_ + 1); }
  void toPreviousPage() { setSelectPage(selectIndex_ - 1); }
  void setSelectPage(int p);
  ui::View* getSelectedPageView() const;
  void configPages();
  bool configurePage(ui::View& page, int index);
  ui::Rect frameForPageAtIndex(int index) const;
  std::shared_ptr<ui::View> dequeueRecycledPage();
  bool isDisplayingPageForIndex(int index) const;
  void preDestory();
  bool preLoadNext() const;
  bool isScrollToNext() const;
  void handleScrollview(ui::ScrollView& s);
  std::size_t visibleCount() const { return visiblePages_.size(); }
  std::size_t recycledCount() const { return recycledPages_.size(); }

  void scrollViewDidScroll(ui::ScrollView& s) override { handleScrollview(s); }
  void scrollViewWillBeginDragging(ui::ScrollView& s) override;
  void scrollViewWillEndDragging(ui::ScrollView& s, ui::Point v, ui::Point* target) override;
  void scrollViewDidEndDragging(ui::ScrollView& s, bool decelerate) override;

 private:
  // -1 until the first scroll picks a page.
  int selectIndex_ = -1;
  // Each page is held either in the visible set or in the recycle set.
  std::set<std::shared_ptr<ui::View>> visiblePages_, recycledPages_;
};
