/*
 * Tests of UIDragView's snapping to the nearest edge of its superview and of its dragging, and of
 * the static CastoraMainViewController operations. Those statics reach only the screen registered
 * with setMainViewInstance and do nothing before one is registered. Root overrides the hooks the
 * statics call: it counts home returns and drags, and it exposes the tag, the open flag and the
 * pan recognizer for the cases to set.
 */
#include "Castora/DLNA/UI/Controls/UIDragView.h"
#include "Castora/Main/Registry/CastoraMainViewController.h"
#include "tests/ui/UiFixture.h"
#include "platform/runtime/AppContext.h"

using namespace ui;

TEST_F(UiTest, DragHandleFollowsOneFingerAndSnapsToTheNearestEdge) {
  auto container = make<View>(Rect{0, 0, 320, 480});
  root->addSubview(container);
  auto handle = make<UIDragView>(Rect{0, 0, 40, 40});
  container->addSubview(handle);
  struct Case {
    const char* what;
    Rect start;
    bool horizontal;
    Rect end;
  } cases[] = {
      {"equal left and right gaps: right", {140, 200, 40, 40}, false, {270, 200, 40, 40}},
      {"equally near top and left: left", {60, 60, 40, 40}, false, {10, 60, 40, 40}},
      {"top above the container, x 100", {100, -30, 40, 40}, false, {100, 10, 40, 40}},
      {"near the bottom", {150, 420, 40, 40}, false, {150, 430, 40, 40}},
      {"landscape: 480 x 320", {400, 150, 40, 40}, true, {430, 150, 40, 40}},
  };
  // The container is 320 by 480, the handle 40 by 40, and edges keep a 10-point margin. At x 140
  // both side gaps are 140 (320 - 180), and a tie goes right: x = 320 - 40 - 10 = 270. At y 420
  // the handle ends at 480 - 40 - 10 = 430. In horizontal mode the sides are 480 apart, so x 400
  // goes to 430.
  for (auto& c : cases) {
    handle->setAdjustHorizontal(c.horizontal);
    handle->setFrame(c.start);
    handle->moveToEdge();
    // 0.5 s lets the snap animation finish.
    driver.advance(0.5);
    EXPECT_EQ(handle->frame(), c.end) << c.what;
  }
  // A one-finger drag moves it with the finger, past the edge, then it snaps.
  handle->setAdjustHorizontal(false);
  handle->setFrame({140, 200, 40, 40});
  // The last argument keeps the finger down, so the handle can be checked in mid-drag before
  // touchUp.
  driver.pan({160, 220}, {60, 230}, 10, 0.3, 1, false);
  EXPECT_NEAR(handle->center().x, 70, 2);  // the offset taken when the pan began
  driver.touchUp({60, 230});
  driver.advance(0.5);
  // Released near the left edge, it snaps to the 10-point margin.
  EXPECT_EQ(handle->frame().x(), 10);
  // Two fingers move nothing.
  Rect before = handle->frame();
  driver.pan({15, 225}, {200, 300}, 10, 0.3, 2);
  driver.advance(0.5);
  EXPECT_EQ(handle->frame(), before);
}

namespace {
// The hooks record every call, and the test sets the state they report directly.
struct Root : CastoraMainViewController {
  bool open = true;
  int tag = 101;
  int homes = 0, drags = 0;
  std::shared_ptr<PanGestureRecognizer> pan = std::make_shared<PanGestureRecognizer>();
  void backToMainView() override {
    homes++;
    open = false;
    pan->setEnabled(true);
  }
  void handlePanelDrag(PanGestureRecognizer&) override { drags++; }
  bool panelCoversMenu() const override { return open; }
  int currentTag() const override { return tag; }
  PanGestureRecognizer* panelPanGesture() const override { return pan.get(); }
};
}  // namespace

TEST(ContentPanel, ClassOperationsReachTheRegisteredRootScreenOnly) {
  // A fresh app context, so no root screen from another test is registered.
  platform::AppContext::Scope context;
  PanGestureRecognizer other;
  // Before the root screen registered: nothing happens.
  CastoraMainViewController::backHome();
  CastoraMainViewController::onViewDraging(other);
  CastoraMainViewController::setDragingEnable(false);
  EXPECT_FALSE(CastoraMainViewController::isSubviewShowing());

  auto root = std::make_shared<Root>();
  CastoraMainViewController::setMainViewInstance(root);
  // isSubviewShowing reports the registered screen's panelCoversMenu, which is open here.
  EXPECT_TRUE(CastoraMainViewController::isSubviewShowing());
  CastoraMainViewController::onViewDraging(other);
  EXPECT_EQ(root->drags, 1);

  struct Case {
    const char* what;
    int tag;
    bool open;
    bool enable;
    bool enabledAfter;
  } cases[] = {
      {"media home open: NO leaves the pan on", 101, true, false, true},
      {"remote screen open: NO switches it off", 103, true, false, false},
      {"remote screen, panel at the side: NO leaves it", 103, false, false, true},
      {"YES switches it on whatever the screen", 101, true, true, true},
  };
  for (auto& c : cases) {
    // Each case starts with the pan in the opposite state to the one the call must produce, so a
    // call that changed nothing would fail: the YES case starts disabled, the NO cases start
    // enabled.
    root->pan->setEnabled(c.tag == 101 && c.enable ? false : true);
    root->tag = c.tag;
    root->open = c.open;
    CastoraMainViewController::setDragingEnable(c.enable);
    EXPECT_EQ(root->pan->isEnabled(), c.enabledAfter) << c.what;
  }
  root->pan->setEnabled(false);
  root->open = false;
  CastoraMainViewController::backHome();  // already at the side: still settles and re-enables
  EXPECT_EQ(root->homes, 1);
  // backHome reaches the root's backToMainView, which enables the pan again.
  EXPECT_TRUE(root->pan->isEnabled());
}
