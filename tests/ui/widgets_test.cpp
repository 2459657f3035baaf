/*
 * Drives the custom widgets through the UiTest fixture: the drop-down action sheet, the tab strip
 * with its focus bar, the paging content scroller, the recycling cycle scroller, the toast window
 * presenter, the placeholder text view and the custom action sheet. Each test adds views under the
 * fixture's root and moves time and touches only through driver, so an animation ends only once
 * advance or settle passes its length. Small listener structs implement the widgets' delegate
 * interfaces and record each callback in order, and the assertions compare those records against
 * exact vectors.
 */
#include "Castora/DLNA/UI/Controls/ToastWindowPresenter.h"
#include "Castora/DLNA/UI/Controls/ZVCycleScrollerView.h"
#include "Castora/RemoteControl/CustomView/CPTextViewPlaceholder.h"
#include "Castora/RemoteControl/CustomView/UICustomActionSheet.h"
#include "Castora/RemoteControl/CustomView/ZVCustomTabScrollView.h"
#include "Castora/RemoteControl/CustomView/ZVDropActionSheetView.h"
#include <set>

#include "tests/ui/UiFixture.h"

using namespace ui;

namespace {
// Records every index the sheet reports and counts dismissals, so a test can tell a silent tap
// from a reported one.
struct SheetListener : ZVDropActionSheetViewDelegate {
  std::vector<int> picked;
  int dismissed = 0;
  void dropActionSheetClickedButtonAtIndex(ZVDropActionSheetView&, int i) override { picked.push_back(i); }
  void dropActionSheetDismiss(ZVDropActionSheetView&) override { dismissed++; }
};
}  // namespace

TEST_F(UiTest, DropSheetFitsItsListSlidesInAndReportsPicks) {
  // The 100-point starting frame is not kept: showInView places the sheet with its top at the
  // given y, 64 below.
  auto sheet = make<ZVDropActionSheetView>(Rect{0, 0, 320, 100});
  auto listener = std::make_shared<SheetListener>();
  sheet->delegate = listener;
  // Five rows at the default sizes: 210 high, three rows visible, the rest scroll.
  sheet->updateItemTitles({"A", "B", "C", "D", "E"});
  sheet->showInView(root.get(), 64);
  EXPECT_TRUE(sheet->isShowing());
  EXPECT_EQ(sheet->frame(), (Rect{0, 64, 320, 568}));
  EXPECT_EQ(sheet->contentView()->frame().y(), 0);  // model value at once
  // 210 is three rows of 70: the 350-point content over five rows gives 70 per row, and the
  // visible height stops at three rows.
  EXPECT_EQ(sheet->contentView()->frame().height(), 210);
  EXPECT_EQ(sheet->scrollView()->contentSize().height, 350);
  sheet->showInView(root.get(), 0);  // ignored while showing
  EXPECT_EQ(sheet->frame().y(), 64);
  driver.advance(0.3);

  // Pick "B": index 1, then the sheet slides out; isShowing stays YES until then.
  ASSERT_TRUE(driver.tap(sheet->scrollView()->viewWithTag(102)));
  EXPECT_EQ(listener->picked, std::vector<int>{1});
  EXPECT_TRUE(sheet->isShowing());
  // The titles are cleared as soon as a row is picked, before the slide-out ends.
  EXPECT_TRUE(sheet->titles().empty());
  // The advance runs just past the slide-out, and only then is isShowing cleared, the dismiss
  // callback sent and the sheet removed from its superview.
  driver.advance(0.31);
  EXPECT_FALSE(sheet->isShowing());
  EXPECT_EQ(listener->dismissed, 1);
  EXPECT_EQ(sheet->superview(), nullptr);

  // Two rows: 140 high. The cancel row and the selected row report nothing.
  sheet->updateItemTitles({"本机", "取消"});
  // Rows are tagged index plus one, so the indicator for selection 0 sits in the row tagged 1 and
  // the cancel row is tagged 2.
  sheet->setSelectButtonIndex(0);
  sheet->setCancelButtonIndex(1);
  sheet->showInView(root.get(), 64);
  driver.advance(0.3);
  EXPECT_EQ(sheet->contentView()->frame().height(), 140);
  EXPECT_EQ(sheet->indicatorView()->superview(), sheet->scrollView()->viewWithTag(1));
  // The cancel row's second subview is its label, drawn gray.
  auto* cancelLabel = dynamic_cast<Label*>(sheet->scrollView()->viewWithTag(2)->subviews()[1].get());
  ASSERT_NE(cancelLabel, nullptr);
  EXPECT_EQ(cancelLabel->textColor(), Color::gray());
  // Tapping the cancel row (tag 102, index 1) still dismisses, so dismissed reaches 2, but nothing
  // is added to picked.
  driver.tap(sheet->scrollView()->viewWithTag(102));
  driver.advance(0.31);
  EXPECT_EQ(listener->picked, std::vector<int>{1});
  EXPECT_EQ(listener->dismissed, 2);

  // A touch on the dimmed area dismisses; a hidden view shows nothing.
  sheet->updateItemTitles({"A", "B"});
  sheet->showInView(root.get(), 64);
  driver.advance(0.3);
  // The sheet's top is at 64 and its content is 140 high, so content ends at 204 and this point
  // falls on the dimmed area below it.
  driver.tap({160, 500});
  driver.advance(0.31);
  EXPECT_FALSE(sheet->isShowing());
  // With the root hidden, the next showInView does nothing.
  root->setHidden(true);
  sheet->showInView(root.get(), 64);
  EXPECT_FALSE(sheet->isShowing());
}

TEST_F(UiTest, DropSheetSelectionRules) {
  auto sheet = make<ZVDropActionSheetView>(Rect{0, 0, 320, 100});
  sheet->updateItemTitles({"A", "B", "C"});
  // Index 2 puts the indicator in the third row, tag 3.
  sheet->setSelectButtonIndex(2);
  sheet->showInView(root.get(), 0);
  driver.advance(0.3);
  View* row3 = sheet->scrollView()->viewWithTag(3);
  EXPECT_EQ(sheet->indicatorView()->superview(), row3);
  // -1 clears the selection but the picture stays until the next rebuild.
  sheet->setSelectButtonIndex(-1);
  // The getter reports the stored index plus one, so -1 reads 0 and 7 reads 8; 0 means no
  // selection.
  EXPECT_EQ(sheet->selectButtonIndex(), 0);
  EXPECT_EQ(sheet->indicatorView()->superview(), row3);
  sheet->updateItemTitles({"A", "B", "C"});
  // The rebuild applies the cleared selection by hiding the indicator.
  EXPECT_TRUE(sheet->indicatorView()->isHidden());
  // Beyond the titles: stored, then dropped at the rebuild.
  sheet->setSelectButtonIndex(7);
  EXPECT_EQ(sheet->selectButtonIndex(), 8);
  // With one title, index 7 is out of range and the rebuild drops it.
  sheet->updateItemTitles({"A"});
  EXPECT_EQ(sheet->selectButtonIndex(), 0);
  // A dismissal asked again while hiding runs the slide-out again.
  sheet->dismiss();
  driver.advance(0.2);
  // The second dismiss restarts the slide-out, so the sheet still shows 0.4 s after the first call
  // and is gone only 0.31 s after the second.
  sheet->dismiss();
  driver.advance(0.2);
  EXPECT_TRUE(sheet->isShowing());
  driver.advance(0.11);
  EXPECT_FALSE(sheet->isShowing());
}

namespace {
// One listener serves both the tab strip and the pager: tabs records index and selected flag of
// each tab report, pages each page the pager settles on.
struct TabListener : ZVCustomTableScrollViewDelegate, ZVContentScrollerViewDelegate {
  std::vector<std::pair<int, bool>> tabs;
  std::vector<int> pages;
  void onCustomTableItemViewSelected(int index, bool selected, int) override { tabs.push_back({index, selected}); }
  void onPageItemSelected(int index) override { pages.push_back(index); }
};

// Adds n tabs of the given width and height 41, each titled with its index, and returns them so
// tests can check frames and tap them.
std::vector<std::shared_ptr<Button>> addTabs(ZVCustomTabScrollView& strip, int n, double width) {
  std::vector<std::shared_ptr<Button>> out;
  for (int i = 0; i < n; ++i) {
    auto b = make<Button>(Rect{0, 0, width, 41});
    b->setTitle("tab" + std::to_string(i));
    strip.addSubButton(b);
    out.push_back(b);
  }
  return out;
}
}  // namespace

TEST_F(UiTest, TabStripPlacesTabsMovesTheFocusBarAndReportsTaps) {
  auto strip = make<ZVCustomTabScrollView>(Rect{0, 64, 320, 44});
  auto listener = std::make_shared<TabListener>();
  strip->setCustomDelegate(listener);
  // With a 12-point gap and 92-point tabs, tabs start at 0, 104 and 208, and the content width of
  // 300 ends at the last tab's right edge.
  strip->setButtonGap(12);
  root->addSubview(strip);
  auto tabs = addTabs(*strip, 3, 92);
  EXPECT_EQ(tabs[0]->frame().x(), 0);
  EXPECT_EQ(tabs[1]->frame().x(), 104);
  EXPECT_EQ(tabs[2]->frame().x(), 208);
  EXPECT_EQ(strip->contentSize().width, 300);
  EXPECT_TRUE(tabs[0]->isSelected());
  // The focus bar sits under the selected tab: at y 41, the tab height, 3 high and as wide as the
  // tab.
  EXPECT_EQ(strip->focusImageView()->frame(), (Rect{0, 41, 92, 3}));

  // Programmatic selections that change nothing.
  for (int i : {0, 3, -1}) {
    strip->setButtonSelect(i);
    EXPECT_EQ(strip->selectIndex, 0) << i;
  }
  // Tapping the tab that is already selected reports nothing either.
  driver.tap(tabs[0].get());
  driver.advance(0.3);
  EXPECT_TRUE(listener->tabs.empty());

  // The index changes at the tap, but the report waits until the focus bar's move has finished.
  driver.tap(tabs[2].get());
  EXPECT_EQ(strip->selectIndex, 2);
  driver.advance(0.25);
  EXPECT_EQ(listener->tabs, (std::vector<std::pair<int, bool>>{{2, true}}));
  EXPECT_EQ(strip->focusImageView()->frame().x(), 208);
  EXPECT_FALSE(tabs[0]->isSelected());

  // An interrupted focus-bar move: the index is set, no report follows.
  listener->tabs.clear();
  driver.tap(tabs[1].get());
  EXPECT_EQ(strip->selectIndex, 1);
  // A programmatic select during the move drops the tap's pending report and takes over the
  // selection.
  strip->setButtonSelect(0);
  driver.advance(0.3);
  EXPECT_TRUE(listener->tabs.empty());
  EXPECT_EQ(strip->selectIndex, 0);
  EXPECT_TRUE(tabs[0]->isSelected());
}

TEST_F(UiTest, TabStripScrollsAPartlyHiddenTabIntoView) {
  auto strip = make<ZVCustomTabScrollView>(Rect{0, 64, 320, 44});
  root->addSubview(strip);
  auto tabs = addTabs(*strip, 6, 100);  // x 0, 105, 210, 315, ...
  driver.tap(Point{300, 85});           // the third tab, fully shown: no scroll
  driver.settle();
  EXPECT_EQ(strip->contentOffset().x, 0);
  driver.tap(Point{318, 85});  // the fourth, its right part hidden
  driver.settle();
  // The fourth tab spans 315 to 415, so the strip scrolls just far enough to bring its right edge
  // to the 320-wide view's edge: 95.
  EXPECT_EQ(strip->contentOffset().x, 315 + 100 - 320);
  strip->setContentOffset({250, 0});
  // With the offset at 250, point 20 is content x 270, inside the third tab (210 to 310), so the
  // strip scrolls back to that tab's left edge.
  driver.tap(Point{20, 85});  // the third, partly hidden at the left
  driver.settle();
  EXPECT_EQ(strip->contentOffset().x, 210);
}

TEST_F(UiTest, PagerReportsOnlyPagesTheUserSettledOn) {
  auto pager = make<ZVContentScrollerView>(Rect{0, 108, 320, 400});
  auto listener = std::make_shared<TabListener>();
  pager->setPageScrollDelegate(listener);
  root->addSubview(pager);
  // Each page is laid out one pager width apart at the pager's full size, whatever its own frame,
  // and is tagged 100 plus its index.
  for (int i = 0; i < 4; ++i) pager->addPageView(make<View>(Rect{0, 0, 10, 10}));
  EXPECT_EQ(pager->contentSize().width, 1280);
  EXPECT_EQ(pager->pageViews()[3]->tag(), 103);
  EXPECT_EQ(pager->pageViews()[2]->frame(), (Rect{640, 0, 320, 400}));
  // Each 200-point drag passes more than half of a 320 page, so the pager settles one page on and
  // reports it.
  driver.dragScroll(pager.get(), {200, 0});
  driver.dragScroll(pager.get(), {200, 0});
  EXPECT_EQ(listener->pages, (std::vector<int>{1, 2}));
  // A drag that comes back to the same page, and programmatic moves, report nothing.
  driver.dragScroll(pager.get(), {40, 0}, 1.0);
  pager->setSelectPage(0);
  driver.settle();
  EXPECT_EQ(pager->contentOffset().x, 0);
  pager->setSelectPage(4);
  driver.settle();
  EXPECT_EQ(pager->contentOffset().x, 0);
  EXPECT_EQ(listener->pages, (std::vector<int>{1, 2}));
  EXPECT_EQ(pager->selectIndex, 2);
  // Removing all pages resets both the content width and selectIndex.
  pager->remoAllPageViews();
  EXPECT_EQ(pager->contentSize().width, 0);
  EXPECT_EQ(pager->selectIndex, 0);
}

namespace {
// Counts page views created and hidden, refuses configuration for any index in refuse, and records
// each selection report with its direction value.
struct PageSource : ZVCycleScrollerViewDelegate {
  int created = 0;
  std::set<int> refuse;
  std::vector<std::pair<int, int>> selected;
  int disappeared = 0;
  std::shared_ptr<View> onCreatePageItemView() override {
    created++;
    return make<View>();
  }
  bool onConfigPageItemViewForIndex(View&, int index) override { return !refuse.count(index); }
  void onPageItemSelected(int index, int direction) override { selected.push_back({index, direction}); }
  void onPageItemViewDidDisappear(View&) override { disappeared++; }
};

// Collects subview tags; the scroller tags each live page with its page index, so the set shows
// which pages are loaded.
std::set<int> tagsOf(ZVCycleScrollerView& s) {
  std::set<int> out;
  for (auto& v : s.subviews()) out.insert(v->tag());
  return out;
}
}  // namespace

TEST_F(UiTest, CycleScrollerKeepsPagesNearTheVisibleOneAndRecyclesTheRest) {
  // 340 is 320 plus 10 on each side; page 0 appears at x 10 in the scroller, 320 wide.
  auto scroller = make<ZVCycleScrollerView>(Rect{-10, 0, 340, 500});
  auto source = std::make_shared<PageSource>();
  scroller->pageScrollDelegate = source;
  // With a preload count of 1, only the selected page and one neighbour on each side stay loaded:
  // {0,1} at page 0, {3,4,5} at page 4.
  scroller->peloadCount = 1;
  scroller->setContentSizeWithPageSize(8);
  root->addSubview(scroller);
  scroller->setSelectPage(0);
  EXPECT_EQ(scroller->selectIndex(), 0);
  EXPECT_EQ(tagsOf(*scroller), (std::set<int>{0, 1}));
  EXPECT_EQ(scroller->getSelectedPageView()->frame(), (Rect{10, 0, 320, 500}));
  for (int i = 0; i < 4; ++i) driver.dragScroll(scroller.get(), {200, 0});
  EXPECT_EQ(scroller->selectIndex(), 4);
  EXPECT_EQ(tagsOf(*scroller), (std::set<int>{3, 4, 5}));
  // Across four drags at most four views are created, since pages leaving the range are reported
  // as disappeared and their views reused.
  EXPECT_LE(source->created, 4);  // the others were recycled
  EXPECT_GT(source->disappeared, 0);
  ASSERT_FALSE(source->selected.empty());
  EXPECT_EQ(source->selected.back(), (std::pair<int, int>{4, 0}));
  // Selecting the page already shown reports it again.
  source->selected.clear();
  scroller->setSelectPage(4);
  EXPECT_EQ(source->selected, (std::vector<std::pair<int, int>>{{4, 0}}));
  // A refused page stays empty until a later change of page asks again.
  source->refuse = {6};
  // Page 6 is refused, so at page 5 only 4 and 5 are loaded; it is asked again only when the page
  // changes to 6.
  scroller->setSelectPage(5);
  EXPECT_EQ(tagsOf(*scroller), (std::set<int>{4, 5}));
  source->refuse.clear();
  scroller->setSelectPage(6);
  EXPECT_EQ(tagsOf(*scroller), (std::set<int>{5, 6, 7}));
}

TEST_F(UiTest, CycleScrollerReportsPullsPastEitherEndAndWrapsInCycleMode) {
  auto scroller = make<ZVCycleScrollerView>(Rect{0, 0, 320, 500});
  auto source = std::make_shared<PageSource>();
  scroller->pageScrollDelegate = source;
  scroller->setContentSizeWithPageSize(1);
  root->addSubview(scroller);
  scroller->setSelectPage(0);
  source->selected.clear();
  // With a single page, pulling left past it reports -1 with direction 2 on each report and
  // pulling right ends with -2 and direction 1; touchUp then ends each touch before settling.
  driver.pan({200, 250}, {100, 250}, 5, 0.3, 1, false);  // pull left past the only page
  ASSERT_FALSE(source->selected.empty());
  for (auto& s : source->selected) EXPECT_EQ(s, (std::pair<int, int>{-1, 2}));
  driver.touchUp({100, 250});
  driver.settle();
  source->selected.clear();
  driver.pan({100, 250}, {200, 250}, 5, 0.3, 1, false);
  ASSERT_FALSE(source->selected.empty());
  EXPECT_EQ(source->selected.back(), (std::pair<int, int>{-2, 1}));
  driver.touchUp({200, 250});
  driver.settle();

  auto cyc = make<ZVCycleScrollerView>(Rect{0, 0, 320, 500});
  cyc->pageScrollDelegate = source;
  // In cycle mode indexes wrap: 5 of five pages lands on page 0 at offset 0, and -1 lands on page
  // 4 at offset 4 × 320 = 1280.
  cyc->cycleEnable = true;
  cyc->setContentSizeWithPageSize(5);
  root->addSubview(cyc);
  cyc->setSelectPage(5);
  EXPECT_EQ(cyc->contentOffset().x, 0);
  cyc->setSelectPage(-1);
  EXPECT_EQ(cyc->contentOffset().x, 4 * 320);
  EXPECT_EQ(cyc->selectIndex(), 4);
}

TEST_F(UiTest, ToastsAreDrawnInTheirOwnWindowAndATapClearsThem) {
  auto presenter = std::make_shared<ToastWindowPresenter>();
  platform::AppContext::Hold<ToastQueue> held;
  auto& queue = ToastQueue::shared();
  queue.setPresenter(presenter);
  // Both messages are queued, and the presenter draws them in a window of its own one level above
  // the status bar.
  queue.showMessageInfo(nullptr, "已推送");
  queue.showFaildMessageInfo(nullptr, "推送失败");
  ASSERT_NE(presenter->window(), nullptr);
  EXPECT_EQ(presenter->window()->windowLevel(), WindowLevelStatusBar + 1);
  // After 0.5 s the first toast has slid to y 0; 2.1 s later the failure toast is shown, with its
  // icon at tag 101.
  driver.advance(0.5);
  EXPECT_EQ(presenter->toastView()->frame().y(), 0);
  EXPECT_NE(driver.findText("已推送"), nullptr);
  driver.advance(2.1);
  EXPECT_NE(driver.findText("推送失败"), nullptr);
  EXPECT_NE(presenter->toastView()->viewWithTag(101), nullptr);  // the failure icon
  // A tap on the toast closes the presenter's window at once; the queue then holds no message or
  // one.
  driver.tap({160, 20});
  EXPECT_EQ(presenter->window(), nullptr);
  EXPECT_TRUE(queue.messageQueue().empty() || queue.messageQueue().size() == 1);
  // Three seconds later no extra window is left, only one.
  driver.advance(3);
  EXPECT_EQ(Application::shared().windowCount(), 1u);
}

TEST_F(UiTest, PlaceholderTextViewSwapsThePlaceholderForTyping) {
  auto view = CPTextViewPlaceholder::initWithCoder(Rect{10, 100, 300, 120});
  view->setTextColor(Color::black());
  root->addSubview(view);
  // The placeholder is shown as the view's text in light gray, and isUsingPlaceholder tells it
  // apart from typed text.
  view->setPlaceholder("输入要发送到电视的文字");
  EXPECT_TRUE(view->isUsingPlaceholder());
  EXPECT_EQ(view->text(), "输入要发送到电视的文字");
  EXPECT_EQ(view->textColor(), Color::lightGray());
  // While the placeholder shows: only paste is offered, the cursor stays in front.
  for (auto* action : {"copy", "cut", "select", "selectAll"}) EXPECT_FALSE(view->canPerformAction(action)) << action;
  EXPECT_TRUE(view->canPerformAction("paste"));
  // While the placeholder shows, any selection is pinned to {0,0}.
  view->setSelectedRange({3, 2});
  EXPECT_EQ(view->selectedRange(), (TextRange{0, 0}));

  driver.tap(view.get());
  driver.advance(0.02);
  // The first keystroke replaces the placeholder and restores the black set earlier.
  driver.type("a");
  EXPECT_FALSE(view->isUsingPlaceholder());
  EXPECT_EQ(view->text(), "a");
  EXPECT_EQ(view->textColor(), Color::black());
  driver.type("好");
  EXPECT_EQ(view->text(), "a好");
  // lastText follows the typed text.
  EXPECT_EQ(view->lastText(), "a好");
  // Deleting both characters brings the placeholder and its light gray back; the cursor is checked
  // at 0 after a further 0.02 s advance.
  driver.backspace(2);
  EXPECT_TRUE(view->isUsingPlaceholder());
  EXPECT_EQ(view->text(), "输入要发送到电视的文字");
  driver.advance(0.02);
  EXPECT_EQ(view->selectedRange(), (TextRange{0, 0}));
  EXPECT_EQ(view->textColor(), Color::lightGray());
}

TEST_F(UiTest, CustomActionSheetFillsThePlatformTableWithButtonCells) {
  auto sheet = make<UICustomActionSheet>(Rect{0, 0, 320, 300});
  std::vector<int> clicked;
  sheet->setTitle("never shown");
  // The title setter is ignored, so the title stays empty.
  EXPECT_EQ(sheet->title(), "");
  for (auto* t : {"A", "B", "C", "D", "E", "F", "G", "取消"}) sheet->addButtonWithTitle(t);
  sheet->showInView(root.get());
  driver.idle();
  ASSERT_TRUE(sheet->isTableShow());
  // Eight titles give seven rows: the last title gets none.
  EXPECT_EQ(sheet->table()->numberOfRowsInSection(0), 7);  // the last title gets no row
  EXPECT_EQ(sheet->table()->rectForRowAtIndexPath({0, 1}).height(), 60);
  auto cell = std::dynamic_pointer_cast<PopDeviceListViewCell1>(sheet->table()->cellForRowAtIndexPath({0, 1}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->getItemBtn()->currentTitle(), "B");
  // Each row is 60 high, and its button is inset 5 and is 268 wide and 46 high.
  EXPECT_EQ(cell->getItemBtn()->frame(), (Rect{5, 0, 268, 46}));
  // Without a listener a tap does nothing; with one it reports and dismisses.
  driver.tap(cell->getItemBtn());
  EXPECT_TRUE(sheet->isVisible());
  sheet->onClick = [&](ActionSheet&, int i) { clicked.push_back(i); };
  driver.tap(cell->getItemBtn());
  EXPECT_EQ(clicked, std::vector<int>{1});
  EXPECT_FALSE(sheet->isVisible());

  // Few choices: the platform's own buttons, restyled and widened.
  auto small = make<UICustomActionSheet>(Rect{0, 0, 320, 300});
  small->addButtonWithTitle("删除");
  small->addButtonWithTitle("取消");
  small->destructiveButtonIndex = 0;
  small->cancelButtonIndex = 1;
  small->showInView(root.get());
  driver.idle();
  auto* del = dynamic_cast<Button*>(small->viewWithTag(1));
  ASSERT_NE(del, nullptr);
  // The 268-wide button is centred in 320, leaving 26 on each side.
  EXPECT_EQ(del->frame().x(), 26);
  EXPECT_EQ(del->frame().width(), 268);
  EXPECT_EQ(del->backgroundImageForState(StateNormal)->name(), "actionsheet_cus_delbtn_bg_normal");
  // The first subview is a 568 by 568 background, below all the others.
  EXPECT_EQ(small->subviews().front()->frame().size, (Size{568, 568}));  // the background, below all
  // Closes the second sheet without animation so it does not outlive the test.
  small->dismissWithClickedButtonIndex(1, false);
}
