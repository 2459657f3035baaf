// The game pad's cross, the slide switch and the scripted accelerometer.

#include "Castora/RemoteControl/ViewControllers/ZVCustomSwitcherView.h"
#include "Castora/RemoteControl/ViewControllers/ZVGameHandleViewController.h"
#include "platform/device/MotionManager.h"
#include "platform/device/SystemSound.h"
#include "tests/ui/UiFixture.h"

using namespace ui;

// Checks the pad cross's hit test and each cell's key code. In these cases the middle column
// starts at x 68 and the panel ends at 204. Points on x = 0 or y = 0, at 204 or beyond, or in a
// corner cell give -1. For example, (100, 30) is the middle column's top cell, tag 1, while (67.9,
// 100) is the left column's middle cell, tag 2.
TEST_F(UiTest, GameCrossCellsAndKeyCodes) {
  auto pad = std::make_shared<ZVGameHandleViewController>();
  pad->view();
  struct Case {
    double x, y;
    int tag;
  } cases[] = {
      {100, 30, 1}, {30, 100, 2}, {100, 170, 3}, {170, 100, 4}, {100, 100, 5},
      {30, 30, -1},   // corner cell
      {0, 100, -1},   // on x = 0
      {100, 0, -1},   // on y = 0
      {68, 100, 5},   // x = 68 is already column 1
      {67.9, 100, 2}, {204, 100, -1}, {250, 100, -1}, {-3, 100, -1},
  };
  // The coordinates streamed after the check name the case that failed.
  for (auto& c : cases) EXPECT_EQ(pad->getTouchPointBtnTagWithPoint({c.x, c.y}), c.tag) << c.x << "," << c.y;
  // The table is indexed by tag + 1, so tag 3 reads codes[4], which is 20. The entries for tags -1
  // and 0 go unused, because the check below expects -1 for any tag up to 0.
  int codes[] = {-1, 0, 19, 21, 20, 22, 23};
  for (int tag = -1; tag <= 5; ++tag) EXPECT_EQ(ZVGameHandleViewController::getKeyCodeByTag(tag), tag <= 0 ? -1 : codes[tag + 1]);
  // Tags past either end of the table also give -1.
  EXPECT_EQ(ZVGameHandleViewController::getKeyCodeByTag(6), -1);
  EXPECT_EQ(ZVGameHandleViewController::getKeyCodeByTag(-2), -1);
}

namespace {
// Keeps every state the switch reports, in order, so a test can check both how many changes came
// and which ones.
struct Changes : ZVCustomeSwitcherDeleagte {
  std::vector<bool> seen;
  void onStateChange(bool s) override { seen.push_back(s); }
};
}  // namespace

TEST_F(UiTest, SwitchFlipsOncePerRealChange) {
  // The switch sits at x 60, y 100, and the y 116 used below is halfway down its 32-point height.
  auto sw = ZVCustomSwitcherView::create(Rect{60, 100, 200, 32});
  auto changes = std::make_shared<Changes>();
  sw->delegate = changes;
  root->addSubview(sw);
  driver.idle();
  // Setting the state the switch already has reports nothing.
  sw->setState(false);
  EXPECT_TRUE(changes->seen.empty());
  driver.tap(Point{100, 116});
  // 0.3 s of virtual time lets the knob's slide finish before its frame is read. The knob's x is
  // in the switch's own coordinates: 100 for on and 0 for off.
  driver.advance(0.3);
  EXPECT_EQ(changes->seen, std::vector<bool>{true});
  EXPECT_EQ(sw->knob()->frame().x(), 100);
  driver.tap(Point{100, 116});
  driver.advance(0.3);
  EXPECT_EQ(changes->seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(sw->knob()->frame().x(), 0);

  // Dragged past its end: the knob stops, the state changed once, mid-drag.
  changes->seen.clear();
  // The finger starts 50 points into the switch. Moving it 50 further puts the knob's centre on
  // the middle, which does not flip the state yet; 10 more does.
  driver.touchDown({110, 116});
  driver.touchMove({160, 116});
  EXPECT_TRUE(changes->seen.empty()) << "the knob's centre on the middle is not past it";
  driver.touchMove({170, 116});
  EXPECT_EQ(changes->seen, std::vector<bool>{true});
  // Mid-drag the knob stops at 60, not at its resting 100. Moving back 5 points moves it back 5 at
  // once, and the release animates it to 100 without a second report.
  driver.touchMove({300, 116});
  EXPECT_EQ(sw->knob()->frame().x(), 60);
  driver.touchMove({295, 116});
  EXPECT_EQ(sw->knob()->frame().x(), 55) << "the drag reference follows the finger past the end";
  driver.touchUp({295, 116});
  driver.advance(0.2);
  EXPECT_EQ(sw->knob()->frame().x(), 100);
  EXPECT_EQ(changes->seen, std::vector<bool>{true});
}

TEST(Motion, ScriptReadsTimedSamplesAndRefusesBadLines) {
  // Each line holds a time in seconds followed by x, y and z; lines starting with # are skipped.
  auto script = platform::ScriptedAccelerometer::fromText("# flat, then tilted\n0 0 0 -1\n0.5 0.25 -0.5 -0.75\n");
  ASSERT_TRUE(script);
  auto t0 = platform::TimePoint{} + std::chrono::seconds(100);
  script->start(t0);
  EXPECT_EQ(script->readingAt(t0), (platform::Acceleration{0, 0, -1}));
  // A sample holds until the next one's time, with no blending, and the last sample holds forever
  // when the script does not loop.
  EXPECT_EQ(script->readingAt(t0 + platform::seconds(0.49)), (platform::Acceleration{0, 0, -1}));
  EXPECT_EQ(script->readingAt(t0 + platform::seconds(7)), (platform::Acceleration{0.25, -0.5, -0.75}));
  // Refused inputs: no text, comments only, three or five fields, a field that is not a number,
  // and a negative time.
  for (const char* bad : {"", "# nothing\n", "0 1 2\n", "x 1 2 3\n", "0 1 2 3 4\n", "-1 0 0 0\n"}) {
    EXPECT_EQ(platform::ScriptedAccelerometer::fromText(bad), nullptr) << bad;
  }
  // With looping on, the expectations fit a one-second cycle: 1.2 s reads as 0.2 (the first
  // sample, x 1) and 1.6 s reads as 0.6 (the second, x 2).
  auto loop = platform::ScriptedAccelerometer::fromText("0 1 0 0\n0.5 2 0 0\n", true);
  loop->start(t0);
  EXPECT_EQ(loop->readingAt(t0 + platform::seconds(1.2))->x, 1);
  EXPECT_EQ(loop->readingAt(t0 + platform::seconds(1.6))->x, 2);

  // The source is set for the whole process before the manager is made, and it is cleared at the
  // end so later tests do not read it.
  platform::MotionManager::setDefaultSource(script);
  platform::MotionManager m;
  EXPECT_FALSE(m.accelerometerData()) << "no reading before the updates start";
  m.startAccelerometerUpdates();
  EXPECT_TRUE(m.accelerometerData());
  m.stopAccelerometerUpdates();
  EXPECT_FALSE(m.accelerometerData());
  platform::MotionManager::setDefaultSource(nullptr);
}
