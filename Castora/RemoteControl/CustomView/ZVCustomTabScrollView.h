/*
 * Declares the two views and their listener interfaces. Neither class refers to the other; each
 * reports selections through its own delegate interface. Both keep their listener only as a weak
 * pointer, so the listener must stay owned elsewhere to keep receiving calls.
 */
#pragma once

// The tab strip (a horizontally scrolling row of tab buttons with a focus bar
// under the selected one) and the page scroller paired with it (one paged,
// full-width page per tab). Tabs and pages carry view tags 100 + index.

#include <memory>
#include <vector>

#include "platform/ui/ScrollView.h"

class ZVCustomTableScrollViewDelegate {
 public:
  virtual ~ZVCustomTableScrollViewDelegate() = default;
  // selected is the tapped button's state after the tap. tag is the strip's own view tag, so one
  // listener can tell several strips apart.
  virtual void onCustomTableItemViewSelected(int index, bool selected, int tag) = 0;
};

class ZVCustomTabScrollView : public ui::ScrollView, public ui::ScrollViewDelegate {
 public:
  explicit ZVCustomTabScrollView(ui::Rect frame = {});
  const char* className() const override { return "ZVCustomTabScrollView"; }

  void addSubButton(const std::shared_ptr<ui::Button>& b);
  void addSubButtons(const std::vector<std::shared_ptr<ui::Button>>& buttons);
  void removeAllButtons();
  void setButtonSelect(int index);
  void setButtonUnSelect(int index);
  int getCurSelectIndex() const { return selectIndex; }
  // buttonGap is read when each button is added, so changing it moves only later buttons. The
  // focus bar's starting x used the gap in force at construction.
  void setButtonGap(int gap) { buttonGap = gap; }
  void setAnimDuration(double d) { animDuration = d; }
  // Only buttons added after this call get dividers.
  void setDivideView(const std::shared_ptr<ui::ImageView>& v);
  ui::ImageView* focusImageView() const { return focusImageView_.get(); }
  // With no focus bar, tapping the selected tab toggles it instead of doing nothing.
  void setFocusImageView(std::shared_ptr<ui::ImageView> v);
  void setCustomDelegate(std::weak_ptr<ZVCustomTableScrollViewDelegate> d) { customDelegate = std::move(d); }
  const std::vector<std::shared_ptr<ui::Button>>& buttonArray() const { return buttons_; }
  std::size_t dividerCount() const { return divideViewArray_.size(); }

  std::weak_ptr<ZVCustomTableScrollViewDelegate> customDelegate;
  int selectIndex = 0;
  // The x where the next button goes; addSubButton advances it and removeAllButtons resets it.
  int nextViewX = 0;
  int buttonGap = 5;
  double animDuration = 0.25;
  int divideViewWidth = 0;

 private:
  void onBtnClick(ui::Button& b);
  void initFocusView(ui::View* b);
  void adjustScrollViewContentX(ui::View* b);
  ui::Button* tabWithTag(int tag);

  std::vector<std::shared_ptr<ui::Button>> buttons_;
  std::vector<std::shared_ptr<ui::ImageView>> divideViewArray_;
  std::shared_ptr<ui::ImageView> focusImageView_;
  std::shared_ptr<ui::ImageView> divideView_;
};

class ZVContentScrollerViewDelegate {
 public:
  virtual ~ZVContentScrollerViewDelegate() = default;
  // Called only after a user drag comes to rest at an offset different from where it began.
  virtual void onPageItemSelected(int index) = 0;
};

class ZVContentScrollerView : public ui::ScrollView, public ui::ScrollViewDelegate {
 public:
  explicit ZVContentScrollerView(ui::Rect frame = {});
  const char* className() const override { return "ZVContentScrollerView"; }

  void addPageView(const std::shared_ptr<ui::View>& v);
  void addPageViewArray(const std::vector<std::shared_ptr<ui::View>>& views);
  void remoAllPageViews();
  void setSelectPage(int page);
  void setPageScrollDelegate(std::weak_ptr<ZVContentScrollerViewDelegate> d) { pageScrollDelegate = std::move(d); }
  const std::vector<std::shared_ptr<ui::View>>& pageViews() const { return pages_; }

  void scrollViewWillBeginDragging(ui::ScrollView&) override;
  void scrollViewDidEndDragging(ui::ScrollView&, bool decelerate) override;
  void scrollViewDidEndDecelerating(ui::ScrollView&) override;

  std::weak_ptr<ZVContentScrollerViewDelegate> pageScrollDelegate;
  // Copied from the construction frame; every page is this wide, and the paging step matches.
  ui::Size viewSize;
  int nextViewX = 0;
  // The content offset when the current drag began.
  double userContentOffsetX = 0;
  int selectIndex = 0;

 private:
  void settled();
  std::vector<std::shared_ptr<ui::View>> pages_;
};
