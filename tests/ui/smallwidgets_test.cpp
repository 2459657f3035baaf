#include "Castora/DLNA/UI/Controls/UIDragView.h"
#include "tests/ui/UiFixture.h"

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
  for (auto& c : cases) {
    handle->setAdjustHorizontal(c.horizontal);
    handle->setFrame(c.start);
    handle->moveToEdge();
    driver.advance(0.5);
    EXPECT_EQ(handle->frame(), c.end) << c.what;
  }
  // A one-finger drag moves it with the finger, past the edge, then it snaps.
  handle->setAdjustHorizontal(false);
  handle->setFrame({140, 200, 40, 40});
  driver.pan({160, 220}, {60, 230}, 10, 0.3, 1, false);
  EXPECT_NEAR(handle->center().x, 70, 2);  // the offset taken when the pan began
  driver.touchUp({60, 230});
  driver.advance(0.5);
  EXPECT_EQ(handle->frame().x(), 10);
  // Two fingers move nothing.
  Rect before = handle->frame();
  driver.pan({15, 225}, {200, 300}, 10, 0.3, 2);
  driver.advance(0.5);
  EXPECT_EQ(handle->frame(), before);
}
