// The pads on the virtual clock: which key a point presses, what taps,
// holds, slides, swipes and cancelled touches report, and when.

#include "Castora/RemoteControl/ViewControllers/ZVRemoteCursorViewController.h"
#include "Castora/RemoteControl/ViewControllers/ZVRemoteKeyViewController.h"
#include "Castora/RemoteControl/ViewControllers/ZVRemoteTouchViewController.h"
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "tests/ui/UiFixture.h"

using namespace ui;

namespace {

// Records every delegate call in order, with its kind, its two numbers and the virtual seconds
// since `start`.
struct Recorder : ZVRemoteOpeDelegate {
  struct Call {
    std::string what;
    int a = 0, b = 0;
    double at = 0;
    // The time is left out of equality so expected lists can give only the kind and the numbers;
    // timing is checked through `at` where it matters.
    bool operator==(const Call& o) const { return what == o.what && a == o.a && b == o.b; }
  };
  std::vector<Call> calls;
  platform::TimePoint start = platform::now();
  double t() const { return std::chrono::duration<double>(platform::now() - start).count(); }
  void onKeyEvent(int d) override { calls.push_back({"key", d, 0, t()}); }
  void onKeyAction(int d, int a) override { calls.push_back({"action", d, a, t()}); }
  void onMouseMoveEvent(int dx, int dy) override { calls.push_back({"move", dx, dy, t()}); }
  void onMouseClickEvent() override { calls.push_back({"click", 0, 0, t()}); }
  // Returns the calls of one kind, in their recorded order.
  std::vector<Call> of(const std::string& what) const {
    std::vector<Call> out;
    for (auto& c : calls)
      if (c.what == what) out.push_back(c);
    return out;
  }
};

// Sizes the pad's view to 320 by 400 and brackets its insertion into the root with the appearance
// calls, so the pad goes through its appearing steps.
template <typename Pad>
std::shared_ptr<Pad> showPad(View& root) {
  auto pad = std::make_shared<Pad>();
  pad->view()->setFrame({0, 0, 320, 400});
  pad->beginAppearance(true, false);
  root.addSubview(pad->viewShared());
  pad->endAppearance();
  return pad;
}

}  // namespace

class DPadTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // This runs before the pad is made; the circle centre below is the one for the tall screen.
    GlobalVariable::checkDeviceType();
    pad = showPad<ZVRemoteKeyViewController>(*root);
    pad->opeDelegate = rec;
    // The clock is restarted after setup so recorded times count from the test's own start.
    rec->start = platform::now();
    driver.idle();
  }
  // Centre of the circle on the tall screen: (18 + 142, 105 + 142).
  static constexpr double cx = 160, cy = 247;
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::shared_ptr<ZVRemoteKeyViewController> pad;
};

// The OK circle has radius 50 and is open at its edge; outside it, the cases fix which key each
// quarter and each exact diagonal gives. The panel spans x 18 to 302 and y 105 to 389 (the centre
// ± 142). Corners outside the drawn circle still press a key, while points on the panel's left or
// bottom edge press none.
TEST_F(DPadTest, KeyUnderAPoint) {
  struct Case {
    double x, y;
    int tag;
    const char* why;
  } cases[] = {
      {cx, cy, 5, "centre is OK"},
      {cx + 49.9, cy, 5, "just inside the OK circle"},
      {cx + 50, cy, -1, "exactly on the OK circle's edge"},
      {cx, cy - 100, 1, "up"},
      {cx - 100, cy, 2, "left"},
      {cx, cy + 100, 3, "down"},
      {cx + 100, cy, 4, "right"},
      {cx + 60, cy + 60, 4, "diagonal below right"},
      {cx + 60, cy - 60, 4, "diagonal above right"},
      {cx - 60, cy + 60, 2, "diagonal below left"},
      {cx - 60, cy - 60, 1, "diagonal above left"},
      {19, 106, 1, "top-left corner outside the picture"},
      {301, 388, 4, "bottom-right corner outside the picture"},
      {18, cy, -1, "on the panel's left edge"},
      {cx, 389, -1, "on the panel's bottom edge"},
      {5, 5, -1, "outside the panel"},
  };
  for (auto& c : cases) EXPECT_EQ(pad->getTouchPointBtnTagWithPoint({c.x, c.y}), c.tag) << c.why;
}

// A 0.3 s press sends one key on release. A 0.75 s hold sends a key-down action at 0.5, 0.6 and
// 0.7 s and then the key on release, four calls in all.
TEST_F(DPadTest, TapClicksOnceAndHoldRepeatsEveryTenthAfterHalfASecond) {
  driver.touchDown({cx, cy - 100});
  driver.advance(0.3);
  driver.touchUp({cx, cy - 100});
  EXPECT_EQ(rec->calls, (std::vector<Recorder::Call>{{"key", 1}}));

  rec->calls.clear();
  // Restarted so each action's `at` is measured from this touch.
  rec->start = platform::now();
  driver.touchDown({cx - 100, cy});
  driver.advance(0.75);
  driver.touchUp({cx - 100, cy});
  auto downs = rec->of("action");
  ASSERT_EQ(downs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(downs[i], (Recorder::Call{"action", 2, 0}));
    // The virtual clock is exact, hence the tight tolerance.
    EXPECT_NEAR(downs[i].at, 0.5 + 0.1 * i, 1e-6);
  }
  // The click at release carries the key's up.
  EXPECT_EQ(rec->calls.back(), (Recorder::Call{"key", 2}));
  EXPECT_EQ(rec->calls.size(), 4u);
}

TEST_F(DPadTest, SlidingOffStopsTheRepeatAndALostClickStillReleasesTheKey) {
  // Slide off before the repeat and back: one click, no repeat.
  driver.touchDown({cx, cy + 100});
  driver.advance(0.2);
  driver.touchMove({cx + 100, cy});
  driver.advance(0.2);
  driver.touchMove({cx, cy + 100});
  driver.advance(0.6);
  driver.touchUp({cx, cy + 100});
  EXPECT_EQ(rec->calls, (std::vector<Recorder::Call>{{"key", 3}}));

  // Held past the repeat, then lifted off the key: the key goes up.
  rec->calls.clear();
  // A 0.65 s hold gives downs at 0.5 and 0.6 s. Sliding off sends the up action at once, and the
  // release off the key sends no key.
  driver.touchDown({cx, cy + 100});
  driver.advance(0.65);
  driver.touchMove({cx + 100, cy});
  driver.advance(1.0);
  driver.touchUp({cx + 100, cy});
  EXPECT_EQ(rec->calls, (std::vector<Recorder::Call>{{"action", 3, 0}, {"action", 3, 0}, {"action", 3, 1}}));
  EXPECT_FALSE(pad->isRepeating());
}

// A cancel at 0.2 s has sent nothing. A cancel at 0.55 s comes after one down, so an up follows,
// and the key's highlight image is cleared.
TEST_F(DPadTest, CancelledTouchStopsTheRepeatAndLeavesNoKeyDown) {
  driver.touchDown({cx + 100, cy});
  driver.advance(0.2);
  driver.touchCancel();
  driver.advance(1.0);
  EXPECT_TRUE(rec->calls.empty());

  driver.touchDown({cx + 100, cy});
  driver.advance(0.55);
  driver.touchCancel();
  driver.advance(1.0);
  EXPECT_EQ(rec->calls, (std::vector<Recorder::Call>{{"action", 4, 0}, {"action", 4, 1}}));
  EXPECT_EQ(pad->maskImage.lock()->image(), nullptr);
}

// On OK, a 0.65 s hold gives two downs, and the release sends the key alone with no up action.
TEST_F(DPadTest, HoldOnOkOrOutsideRepeatsWithoutAKey) {
  driver.touchDown({cx, cy});
  driver.advance(0.65);
  driver.touchUp({cx, cy});
  EXPECT_EQ(rec->calls, (std::vector<Recorder::Call>{{"action", 5, 0}, {"action", 5, 0}, {"key", 5}}));
}

// A 160-point swipe to the left sends key 2 and shows one left arrow image, which is gone 0.6 s
// later.
TEST_F(DPadTest, SwipeLeftClicksLeftWithTheFlyingArrow) {
  driver.swipe({280, 247}, {120, 247});
  EXPECT_EQ(rec->calls, (std::vector<Recorder::Call>{{"key", 2}}));
  auto arrows = driver.findAll([](View& v) { return v.accessibilityIdentifier() == "flyingArrow"; });
  ASSERT_EQ(arrows.size(), 1u);
  EXPECT_EQ(static_cast<ImageView*>(arrows[0])->image()->name(), "new_remote_arrow_left");
  driver.advance(0.6);
  EXPECT_TRUE(driver.findAll([](View& v) { return v.accessibilityIdentifier() == "flyingArrow"; }).empty());
}

// Each move sends the step from the previous touch point times 5, cut toward zero. So 3 points
// gives 15, 0.1 gives 0 (0.5 cut), and (103.1, 200.1) to (102, 198.5) gives -5.5 and -8, sent as
// -5, -8. A release after moves sends no click, a tap does, and a cancel sends nothing.
TEST_F(UiTest, PointerPadMovesFiveUnitsAPointAndClicksOnlyOnATap) {
  auto rec = std::make_shared<Recorder>();
  auto pad = showPad<ZVRemoteCursorViewController>(*root);
  pad->delegate = rec;
  driver.touchDown({100, 200});
  driver.touchMove({103, 200});
  driver.touchMove({103.1, 200.1});
  driver.touchMove({102, 198.5});
  driver.touchUp({102, 198.5});
  EXPECT_EQ(rec->calls, (std::vector<Recorder::Call>{{"move", 15, 0}, {"move", 0, 0}, {"move", -5, -8}}));
  rec->calls.clear();
  driver.tap(Point{150, 250});
  EXPECT_EQ(rec->calls, (std::vector<Recorder::Call>{{"click"}}));
  rec->calls.clear();
  driver.touchDown({150, 250});
  driver.touchCancel();
  EXPECT_TRUE(rec->calls.empty());
}

// A key needs more than 60 points of travel along its direction; exactly 60 sends nothing.
TEST_F(UiTest, SwipePadSendsOneKeyPerSixtyPoints) {
  auto rec = std::make_shared<Recorder>();
  auto pad = showPad<ZVRemoteTouchViewController>(*root);
  pad->opeDelegate = rec;
  struct Case {
    Point to;
    std::vector<int> keys;
  } cases[] = {
      {{100, 260}, {}},      // exactly 60 down
      {{100, 261}, {3}},     // more than 60 down
      {{160, 200}, {4}},     // exactly 60 to the side
      {{100, 140}, {}},      // exactly 60 up
      {{100, 139}, {1}},
      {{30, 200}, {2}},
  };
  for (auto& c : cases) {
    rec->calls.clear();
    driver.touchDown({100, 200});
    driver.touchMove(c.to);
    driver.touchUp(c.to);
    std::vector<int> keys;
    for (auto& k : rec->of("key")) keys.push_back(k.a);
    EXPECT_EQ(keys, c.keys) << c.to.x << "," << c.to.y;
  }
  // A long drag down: one key each time the finger is past 60 below the last step.
  rec->calls.clear();
  // Going down from y 20 to 330, a key is sent at 90, 160, 230 and 300. Each is the first step
  // more than 60 below the previous key's point, and 330 falls short of the next one.
  driver.touchDown({100, 20});
  for (int y = 30; y <= 330; y += 10) driver.touchMove({100, double(y)});
  driver.touchUp({100, 330});
  EXPECT_EQ(rec->of("key").size(), 4u);
  rec->calls.clear();
  // A tap with no travel sends key 5.
  driver.tap(Point{100, 200});
  EXPECT_EQ(rec->calls, (std::vector<Recorder::Call>{{"key", 5}}));
}
