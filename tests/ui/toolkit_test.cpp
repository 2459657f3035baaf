/*
 * Tests of the ui toolkit the app's screens run on: points and hit testing under transforms, block
 * and layer animations on the virtual clock, control events, gesture recognizers, paged scrolling,
 * table cell reuse, the navigation lifecycle, alerts, text input, the GlobalVariable navigation
 * helpers, and the rule that views change only on the main thread. Most tests use UiTest's window,
 * root view and driver; the driver feeds touches and moves the clock, so every time here is
 * virtual. Tests that set a data source, delegate, nib, global controller or root controller clear
 * it before they end.
 */
#include <cmath>
#include <functional>
#include <thread>

#include "Castora/DLNA/Util/GlobalVariable.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ScrollView.h"
#include "tests/ui/UiFixture.h"

using namespace ui;

TEST_F(UiTest, QuarterTurnedViewsConvertPointsAndHitTheRightSubview) {
  // A 200 x 100 strip turned a quarter turn stands 100 wide and 200 high.
  auto strip = make<View>(Rect{0, 0, 200, 100});
  strip->setCenter({160, 300});
  strip->setTransform(Affine::rotation(M_PI / 2));
  auto cell = make<View>(Rect{0, 0, 50, 100});  // the first 50 points of the strip
  cell->setTag(7);
  strip->addSubview(cell);
  root->addSubview(strip);
  // A quarter turn about the centre (160, 300) swaps width and height: x 160 - 50 = 110, y 300 -
  // 100 = 200.
  EXPECT_EQ(strip->frame(), (Rect{110, 200, 100, 200}));
  // The strip's x axis runs down the screen.
  Point top = cell->convertPointTo({25, 50}, nullptr);
  // (25, 50) is 75 points left of the strip's centre (100, 50). The quarter turn sends that offset
  // to 75 points up, giving (160, 300 - 75) = (160, 225).
  EXPECT_NEAR(top.x, 160, 1e-9);
  EXPECT_NEAR(top.y, 225, 1e-9);
  EXPECT_EQ(window->hitTest({160, 225}), cell.get());
  // 80 points below the centre is strip x 180, past the cell's 0..50, so the strip itself is hit.
  EXPECT_EQ(window->hitTest({160, 380}), strip.get());
  Point back = cell->convertPointFrom({160, 225}, nullptr);
  EXPECT_NEAR(back.x, 25, 1e-9);
  EXPECT_NEAR(back.y, 50, 1e-9);
  // The tag search goes through the whole tree: the cell sits in the strip, which sits in root.
  EXPECT_EQ(root->viewWithTag(7), cell.get());

  // Hidden, transparent and non-interactive views are not hit; clipping cuts.
  struct Case {
    const char* what;
    std::function<void(View&)> change;
    bool hit;
  } cases[] = {
      {"plain", [](View&) {}, true},
      {"hidden", [](View& v) { v.setHidden(true); }, false},
      {"transparent", [](View& v) { v.setAlpha(0); }, false},
      {"no interaction", [](View& v) { v.setUserInteractionEnabled(false); }, false},
  };
  // Each case adds a fresh 40-point view over (30, 30), applies its change and removes the view,
  // so cases do not stack.
  for (auto& c : cases) {
    auto v = make<View>(Rect{10, 10, 40, 40});
    root->addSubview(v);
    c.change(*v);
    EXPECT_EQ(window->hitTest({30, 30}) == v.get(), c.hit) << c.what;
    v->removeFromSuperview();
  }
  auto clip = make<View>(Rect{0, 0, 20, 20});
  auto outside = make<View>(Rect{30, 0, 20, 20});
  clip->addSubview(outside);
  root->addSubview(clip);
  // Without clipping, a subview outside its parent's 20-point bounds can still be hit.
  EXPECT_EQ(window->hitTest({40, 10}), outside.get());
  clip->setClipsToBounds(true);
  EXPECT_NE(window->hitTest({40, 10}), outside.get());
}

TEST_F(UiTest, BlockAnimationsAreFinalAtOnceAndCompleteOnTheClock) {
  auto v = make<View>(Rect{0, 0, 10, 10});
  root->addSubview(v);
  std::vector<std::pair<std::string, bool>> done;
  View::animate(0.3, [&] { v->setFrame({100, 0, 10, 10}); }, [&](bool f) { done.push_back({"first", f}); });
  EXPECT_EQ(v->frame().x(), 100);  // the model value
  EXPECT_LT(v->presentationFrame().x(), 100);
  driver.advance(0.1);
  EXPECT_TRUE(done.empty());
  // A newer animation of the same property ends the older one, unfinished.
  View::animate(0.3, [&] { v->setFrame({200, 0, 10, 10}); }, [&](bool f) { done.push_back({"second", f}); });
  // The second animation started at 0.1 s. Within 0.01 s of it, the first has completed with
  // false.
  driver.advance(0.01);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], (std::pair<std::string, bool>{"first", false}));
  driver.advance(0.25);
  // At 0.36 s the second, due at 0.4 s, is still running; at 0.41 s it has completed with true.
  EXPECT_EQ(done.size(), 1u);
  driver.advance(0.05);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1], (std::pair<std::string, bool>{"second", true}));
  EXPECT_EQ(v->presentationFrame().x(), 200);

  // An animation that keeps one of its properties still finishes on time,
  // though marked unfinished; one that changes nothing completes at once.
  done.clear();
  View::animate(0.5, [&] {
    v->setAlpha(0.5);
    v->setCenter({0, 0});
  }, [&](bool f) { done.push_back({"both", f}); });
  // This animation takes over the alpha of "both", so "both" cannot finish cleanly, yet it still
  // completes at its own 0.5 s mark.
  View::animate(0.1, [&] { v->setAlpha(1); });
  driver.advance(0.2);
  EXPECT_TRUE(done.empty());
  driver.advance(0.31);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0].second);
  bool empty = false;
  // An empty block completes with true on the next idle and does not wait its second.
  View::animate(1, [] {}, [&](bool f) { empty = f; });
  driver.idle();
  EXPECT_TRUE(empty);

  // Layer animations by key: the newer replaces the older.
  std::vector<bool> layer;
  v->addAnimation("spin", 1, [&](bool f) { layer.push_back(f); });
  v->addAnimation("spin", 1, [&](bool f) { layer.push_back(f); });
  driver.idle();
  // Adding under an existing key ends the older animation at once with false.
  EXPECT_EQ(layer, std::vector<bool>{false});
  EXPECT_TRUE(v->hasAnimation("spin"));
  driver.advance(1);
  EXPECT_EQ(layer, (std::vector<bool>{false, true}));
  EXPECT_FALSE(v->hasAnimation("spin"));
}

TEST_F(UiTest, ButtonsSendTouchDownUpInsideUpOutsideAndCancelWhenAScrollTakesOver) {
  auto scroll = make<ScrollView>(Rect{0, 100, 320, 300});
  scroll->setContentSize({320, 1000});
  auto b = make<Button>(Rect{60, 50, 200, 60});
  b->setTitle("确定");
  scroll->addSubview(b);
  root->addSubview(scroll);
  std::vector<std::string> events;
  auto record = [&](const char* what) { return [&events, what](Control&) { events.push_back(what); }; };
  b->addTarget(this, TouchDown, record("down"));
  b->addTarget(this, TouchUpInside, record("inside"));
  b->addTarget(this, TouchUpOutside, record("outside"));
  b->addTarget(this, TouchCancel, record("cancel"));

  driver.tap(Driver::centerOf(b.get()));
  // A tap gives down then inside, and the highlight is gone afterwards.
  EXPECT_EQ(events, (std::vector<std::string>{"down", "inside"}));
  EXPECT_FALSE(b->isHighlighted());

  // Scrolling disabled: dragging far away lifts the finger outside.
  events.clear();
  // Both the flag and the recognizer are turned off, so the button keeps the touch.
  scroll->scrollEnabled = false;
  scroll->panGestureRecognizer()->setEnabled(false);
  // y 560 is below the scroll view's 100..400, so the finger lifts outside.
  driver.pan(Driver::centerOf(b.get()), {160, 560});
  EXPECT_EQ(events, (std::vector<std::string>{"down", "outside"}));

  // With scrolling on, the pan takes the touch from the button.
  events.clear();
  scroll->panGestureRecognizer()->setEnabled(true);
  scroll->scrollEnabled = true;
  // From the button's centre at (160, 180), 30 points up is enough for the pan to claim the touch.
  driver.pan(Driver::centerOf(b.get()), {160, 150});
  EXPECT_EQ(events, (std::vector<std::string>{"down", "cancel"}));
  EXPECT_GT(scroll->contentOffset().y, 0);

  // A disabled button takes no touch; removing the target silences it.
  events.clear();
  // Lets the scroll settle before the next tap.
  driver.settle();
  b->setEnabled(false);
  driver.tap(Driver::centerOf(b.get()));
  b->setEnabled(true);
  // All four actions were added with this as target, so one call removes all of them.
  b->removeTarget(this);
  driver.tap(Driver::centerOf(b.get()));
  EXPECT_TRUE(events.empty());
}

TEST_F(UiTest, RecognisersTapLongPressPanSwipeAndCountTouches) {
  auto pad = make<View>(Rect{0, 0, 320, 568});
  root->addSubview(pad);
  std::vector<std::string> seen;
  auto tap = std::make_shared<TapGestureRecognizer>();
  tap->addTarget(this, [&](GestureRecognizer&) { seen.push_back("tap"); });
  auto longPress = std::make_shared<LongPressGestureRecognizer>();
  longPress->addTarget(this, [&](GestureRecognizer& g) {
    if (g.state() == GestureState::Began) seen.push_back("long");
  });
  auto pan = std::make_shared<PanGestureRecognizer>();
  Point lastTranslation;
  std::size_t touches = 0;
  // The pan's action goes to another object than its view.
  struct Other {
    std::vector<GestureState> states;
  } other;
  pan->addTarget(&other, [&](GestureRecognizer& g) {
    other.states.push_back(g.state());
    lastTranslation = static_cast<PanGestureRecognizer&>(g).translationInView(pad.get());
    touches = std::max(touches, g.numberOfTouches());
  });
  pad->addGestureRecognizer(tap);
  pad->addGestureRecognizer(longPress);
  pad->addGestureRecognizer(pan);

  driver.tap({100, 100});
  // A short tap fires only the tap recognizer, not the long press or the pan.
  EXPECT_EQ(seen, std::vector<std::string>{"tap"});
  seen.clear();
  driver.touchDown({100, 100});
  driver.advance(0.4);
  EXPECT_TRUE(seen.empty());
  // The long press begins somewhere between 0.4 s and 0.6 s of holding.
  driver.advance(0.2);
  EXPECT_EQ(seen, std::vector<std::string>{"long"});
  driver.touchUp({100, 100});
  seen.clear();

  driver.pan({100, 300}, {100, 200});
  EXPECT_TRUE(seen.empty());
  ASSERT_GE(other.states.size(), 3u);
  EXPECT_EQ(other.states.front(), GestureState::Began);
  EXPECT_EQ(other.states.back(), GestureState::Ended);
  // The finger moved from y 300 to y 200, so the translation is -100.
  EXPECT_NEAR(lastTranslation.y, -100, 0.5);
  EXPECT_EQ(touches, 1u);
  other.states.clear();
  driver.pan({100, 300}, {100, 200}, 10, 0.3, 2);
  EXPECT_EQ(touches, 2u);

  auto swipe = std::make_shared<SwipeGestureRecognizer>();
  swipe->direction = SwipeLeft;
  int swipes = 0;
  swipe->addTarget(this, [&](GestureRecognizer&) { swipes++; });
  // The pan is removed so that it cannot claim the swipes.
  pad->removeGestureRecognizer(pan.get());
  pad->addGestureRecognizer(swipe);
  driver.swipe({250, 300}, {100, 300});
  driver.swipe({100, 300}, {250, 300});
  // Only the right-to-left swipe matches SwipeLeft.
  EXPECT_EQ(swipes, 1);
}

namespace {
// Merges runs of didScroll into one entry, so the order of calls can be compared without counting
// frames.
struct Recorder : ScrollViewDelegate {
  std::vector<std::string> calls;
  Point target;
  void scrollViewDidScroll(ScrollView&) override {
    if (calls.empty() || calls.back() != "didScroll") calls.push_back("didScroll");
  }
  void scrollViewWillBeginDragging(ScrollView&) override { calls.push_back("willBeginDragging"); }
  // Keeps the proposed resting offset so the test can check the page it chose.
  void scrollViewWillEndDragging(ScrollView&, Point, Point* t) override {
    calls.push_back("willEndDragging");
    target = *t;
  }
  void scrollViewDidEndDragging(ScrollView&, bool d) override {
    calls.push_back(d ? "didEndDragging(decelerate)" : "didEndDragging");
  }
  void scrollViewWillBeginDecelerating(ScrollView&) override { calls.push_back("willBeginDecelerating"); }
  void scrollViewDidEndDecelerating(ScrollView&) override { calls.push_back("didEndDecelerating"); }
  void scrollViewDidEndScrollingAnimation(ScrollView&) override { calls.push_back("didEndScrollingAnimation"); }
};
}  // namespace

TEST_F(UiTest, PagedScrollViewsCallTheirDelegateInOrderAndSettleOnAPage) {
  auto scroll = make<ScrollView>(Rect{0, 0, 320, 400});
  scroll->pagingEnabled = true;
  // Four pages, each one view width of 320.
  scroll->setContentSize({320 * 4, 400});
  Recorder rec;
  scroll->delegate = &rec;
  root->addSubview(scroll);
  driver.dragScroll(scroll.get(), {200, 0});
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"willBeginDragging", "didScroll", "willEndDragging",
                                                 "didEndDragging(decelerate)", "willBeginDecelerating", "didScroll",
                                                 "didEndDecelerating"}));
  // A 200-point drag, more than half a page, sends the view on to page 1 at x 320.
  EXPECT_EQ(rec.target, (Point{320, 0}));
  EXPECT_EQ(scroll->contentOffset(), (Point{320, 0}));
  // A short slow drag goes back to where it was.
  driver.dragScroll(scroll.get(), {60, 0}, 1.0);
  EXPECT_EQ(scroll->contentOffset(), (Point{320, 0}));
  rec.calls.clear();
  // A scroll made by code sends only didScroll and didEndScrollingAnimation, with no dragging
  // calls.
  scroll->setContentOffset({640, 0}, true);
  driver.settle();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"didScroll", "didEndScrollingAnimation"}));
  EXPECT_EQ(scroll->contentOffset(), (Point{640, 0}));
  // rec is local, so it is detached before it goes out of scope.
  scroll->delegate = nullptr;
}

namespace {
// created counts only the cells the data source had to make because none could be dequeued. Each
// cell's label names its row.
struct Rows : TableViewDataSource, TableViewDelegate {
  int count = 200;
  int created = 0;
  std::vector<IndexPath> selected;
  int numberOfRowsInSection(TableView&, int) override { return count; }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
    auto c = t.dequeueReusableCellWithIdentifier("row");
    if (!c) {
      c = std::make_shared<TableViewCell>("row");
      created++;
    }
    c->textLabel()->setText("第 " + std::to_string(ip.row) + " 行");
    return c;
  }
  void didSelectRowAtIndexPath(TableView&, IndexPath ip) override { selected.push_back(ip); }
};
}  // namespace

TEST_F(UiTest, TablesReuseCellsKeepTheVisibleRangeAndSelectByTap) {
  auto table = make<TableView>(Rect{0, 0, 320, 440});
  Rows rows;
  table->dataSource = &rows;
  table->setTableDelegate(&rows);
  root->addSubview(table);
  table->reloadData();
  EXPECT_EQ(table->indexPathsForVisibleRows().size(), 10u);  // 440 / 44
  for (int i = 0; i < 6; ++i) driver.dragScroll(table.get(), {0, 400}, 0.5);
  auto visible = table->indexPathsForVisibleRows();
  ASSERT_FALSE(visible.empty());
  EXPECT_GT(visible.front().row, 20);
  // Up to 11 rows, when rows are cut at both the top and the bottom.
  EXPECT_LE(visible.size(), 11u);
  // Cells are recycled: far fewer made than rows passed.
  EXPECT_GT(table->cellsMade(), 20u);
  EXPECT_LE(rows.created, 13);
  // Every visible cell shows the row found at its own midpoint, so recycled cells were relabelled.
  for (auto& c : table->visibleCells()) {
    auto ip = table->indexPathForRowAtPoint({10, c->frame().midY()});
    ASSERT_TRUE(ip);
    EXPECT_EQ(c->textLabel()->text(), "第 " + std::to_string(ip->row) + " 行");
  }
  IndexPath first = visible.front();
  Rect r = table->rectForRowAtIndexPath({0, first.row + 2});
  driver.tap(table->convertPointTo({100, r.midY()}, nullptr));
  EXPECT_EQ(rows.selected, (std::vector<IndexPath>{IndexPath{0, first.row + 2}}));
  table->scrollToRowAtIndexPath({0, 150}, TableScrollPosition::Middle, false);
  // Row 150 starts at 150 × 44 = 6600 and its middle is at 6622; centring it in a 440-point view
  // gives 6622 - 220 = 6402.
  EXPECT_NEAR(table->contentOffset().y, 150 * 44 + 22 - 220, 1e-9);
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 150}));
  table->dataSource = nullptr;
  table->setTableDelegate(nullptr);
}

namespace {
// Logs each lifecycle call with the screen's name into the shared log.
struct Screen : ViewController {
  std::string name;
  std::vector<std::string>* log;
  Screen(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
  void viewDidLoad() override { log->push_back(name + ".didLoad"); }
  void viewWillAppear(bool) override { log->push_back(name + ".willAppear"); }
  void viewDidAppear(bool) override { log->push_back(name + ".didAppear"); }
  void viewWillDisappear(bool) override { log->push_back(name + ".willDisappear"); }
  void viewDidDisappear(bool) override { log->push_back(name + ".didDisappear"); }
};
}  // namespace

TEST_F(UiTest, NavigationCallsLifecycleInOrderOnPushAndPop) {
  std::vector<std::string> log;
  auto a = std::make_shared<Screen>("A", &log);
  auto nav = std::make_shared<NavigationController>(a);
  // B's view comes from this builder; the tag 42 shows it was used.
  NibRegistry::add("B", [](ViewController&) {
    auto v = make<View>(Rect{0, 0, 320, 568});
    v->setTag(42);
    return v;
  });
  auto b = std::make_shared<Screen>("B", &log);
  b->setNibName("B");
  window->setRootViewController(nav);
  EXPECT_EQ(log, (std::vector<std::string>{"A.didLoad", "A.willAppear", "A.didAppear"}));
  log.clear();
  nav->pushViewController(b, true);
  // An animated push runs the will-calls and B's load at once; the did-calls wait for the
  // transition.
  EXPECT_EQ(log, (std::vector<std::string>{"A.willDisappear", "B.didLoad", "B.willAppear"}));
  EXPECT_EQ(b->view()->tag(), 42);  // made by its nib
  driver.advance(NavigationController::kPushSeconds);
  EXPECT_EQ(log, (std::vector<std::string>{"A.willDisappear", "B.didLoad", "B.willAppear", "A.didDisappear",
                                           "B.didAppear"}));
  EXPECT_EQ(b->navigationController(), nav.get());
  log.clear();
  std::weak_ptr<ViewController> weakB = b;
  // The test drops its own reference, so after the pop only popped still holds B.
  b.reset();
  auto popped = nav->popViewController(true);
  EXPECT_EQ(log, (std::vector<std::string>{"B.willDisappear", "A.willAppear"}));
  popped.reset();
  driver.advance(NavigationController::kPushSeconds);
  EXPECT_EQ(log, (std::vector<std::string>{"B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear"}));
  // Once popped is reset and the transition ends, nothing keeps B alive.
  EXPECT_TRUE(weakB.expired());  // released once popped
  NibRegistry::remove("B");
  window->setRootViewController(nullptr);
}

TEST_F(UiTest, AlertsAreRecordedAndAnsweredByButtonTitle) {
  int clicked = -1;
  auto alert = std::make_shared<AlertView>("提示", "确定要删除吗？", "取消", std::vector<std::string>{"删除"});
  alert->onClick = [&](AlertView&, int i) { clicked = i; };
  alert->show();
  ASSERT_EQ(Application::shared().alertHistory().size(), 1u);
  // The cancel title comes first as index 0, so "删除" is index 1.
  EXPECT_EQ(Application::shared().alertHistory()[0].buttons, (std::vector<std::string>{"取消", "删除"}));
  // The alert takes its own window while it is shown.
  EXPECT_EQ(Application::shared().windowCount(), 2u);
  EXPECT_TRUE(driver.pressAlertButton("删除"));
  EXPECT_EQ(clicked, 1);
  EXPECT_FALSE(alert->isVisible());
  // The alert has gone, so there is no button left to press.
  EXPECT_FALSE(driver.pressAlertButton("删除"));
}

TEST_F(UiTest, TextInputsTakeTheKeyboardAndReportTyping) {
  auto field = make<TextField>(Rect{10, 100, 300, 40});
  auto view = make<TextView>(Rect{10, 200, 300, 100});
  root->addSubview(field);
  root->addSubview(view);
  std::string changes;
  field->addTarget(this, EditingChanged, [&](Control&) { changes += "c"; });
  driver.tap(field.get());
  EXPECT_TRUE(field->isFirstResponder());
  EXPECT_TRUE(Application::shared().isKeyboardVisible());
  driver.type("电视ok");
  driver.backspace();
  EXPECT_EQ(field->text(), "电视o");
  // Four characters typed and one backspace give five EditingChanged events.
  EXPECT_EQ(changes, "ccccc");
}

TEST_F(UiTest, TextViewsPostTheirNoticesAndKeepTheSelection) {
  auto view = make<TextView>(Rect{10, 200, 300, 100});
  root->addSubview(view);
  std::vector<std::string> notices;
  auto observer = std::make_shared<int>();
  auto& nc = platform::NotificationCenter::defaultCenter();
  for (auto* name : {kTextViewDidBeginEditingNotification, kTextViewDidChangeNotification,
                     kTextViewDidEndEditingNotification}) {
    // All three observers share one token, so a single removeObserver call drops them all.
    nc.addObserver(observer, name, [&, name](const platform::Notification&) { notices.push_back(name); }, view.get());
  }
  driver.tap(view.get());
  driver.type("好的");
  EXPECT_EQ(view->text(), "好的");
  // The caret sits after two characters, not six bytes, so ranges count characters.
  EXPECT_EQ(view->selectedRange(), (TextRange{2, 0}));
  view->setSelectedRange({0, 0});
  driver.type("很");
  EXPECT_EQ(view->text(), "很好的");
  view->setText("code");  // no notice for code changes
  view->resignFirstResponder();
  // One change notice for each typed character (好, 的, 很); setText adds none.
  EXPECT_EQ(notices, (std::vector<std::string>{kTextViewDidBeginEditingNotification, kTextViewDidChangeNotification,
                                               kTextViewDidChangeNotification, kTextViewDidChangeNotification,
                                               kTextViewDidEndEditingNotification}));
  EXPECT_FALSE(Application::shared().isKeyboardVisible());
  nc.removeObserver(observer.get());
}

TEST_F(UiTest, GlobalNavigationPushesWithABackButtonAndPopsWithAFlip) {
  std::vector<std::string> log;
  auto home = std::make_shared<Screen>("Home", &log);
  auto nav = std::make_shared<NavigationController>(home);
  window->setRootViewController(nav);
  GlobalVariable::setNavigationController(nav);
  EXPECT_EQ(GlobalVariable::topViewController(), home);
  auto detail = std::make_shared<Screen>("Detail", &log);
  GlobalVariable::pushViewController(detail, true);
  driver.advance(NavigationController::kPushSeconds);
  EXPECT_EQ(GlobalVariable::topViewController(), detail);
  ASSERT_TRUE(detail->navigationItem().leftBarButtonItem);
  EXPECT_EQ(detail->navigationItem().leftBarButtonItem->customView->frame().size, (Size{32, 32}));
  // The Screen objects match the base name "ViewController" and home, first in the stack, is
  // returned; nothing in the stack is a NavigationController.
  EXPECT_EQ(GlobalVariable::viewControllerOfClass("ViewController", nav->viewControllers()), home);
  EXPECT_EQ(GlobalVariable::viewControllerOfClass("NavigationController", nav->viewControllers()), nullptr);
  ASSERT_TRUE(driver.tap(driver.find("back")));
  driver.advance(NavigationController::kPushSeconds);
  EXPECT_EQ(GlobalVariable::topViewController(), home);
  // A push without animation, then an animated pop: the top controller changes at once while the
  // flip runs on the navigation view.
  GlobalVariable::pushViewController(detail, false);
  GlobalVariable::popViewControllerAnimated(true);
  EXPECT_EQ(GlobalVariable::topViewController(), home);
  EXPECT_TRUE(nav->view()->hasAnimation("transition"));  // the flip plays for 0.5 s
  driver.advance(0.5);
  EXPECT_FALSE(nav->view()->hasAnimation("transition"));
  // GlobalVariable holds the controller globally, so it is cleared for the tests that follow.
  GlobalVariable::setNavigationController(nullptr);
  window->setRootViewController(nullptr);
}

// Views live on the main thread: a debug build stops at the first change made
// from another thread instead of leaving its layout undone.
TEST(ViewThreadRule, AChangeFromAnotherThreadStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked in debug builds only";
#else
  // The threadsafe style runs each death test in a fresh copy of the test binary, which suits a
  // child that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void(View&)> change;
  } cases[] = {
      {"layout", [](View& v) { v.setNeedsLayout(); }},
      {"frame", [](View& v) { v.setFrame({0, 0, 10, 10}); }},
      {"subview", [](View& v) { v.addSubview(make<View>()); }},
      {"redraw", [](View& v) { v.setNeedsDisplay(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto view = make<View>(Rect{0, 0, 50, 50});
    // The same call made on the main thread passes, so only the thread decides the outcome.
    view->setNeedsLayout();  // on the main thread: fine
    EXPECT_DEATH(
        {
          std::thread t([&] { c.change(*view); });
          t.join();
        },
        "off the main thread");
  }
#endif
}
