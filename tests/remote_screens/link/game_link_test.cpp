// The game screen against the box simulator: the quarter-turned layout, the
// pad's repeats and releases, and the motion panel's samples and touches.

#include <cmath>
#include <cstdio>

#include "Castora/RemoteControl/ViewControllers/ZVGameModelViewController.h"
#include "tests/remote_screens/link/RemoteLinkFixture.h"

using boxnet::Key;
using namespace ui;

// Reads what the test last set: the samples of one stretch are told from
// those sent before it, which may still be on their way to the box.
class SettableAccelerometer : public platform::AccelerometerSource {
 public:
  explicit SettableAccelerometer(platform::Acceleration a) : a_(a) {}
  void set(platform::Acceleration a) {
    std::lock_guard l(m_);
    a_ = a;
  }
  std::optional<platform::Acceleration> readingAt(platform::TimePoint) override {
    std::lock_guard l(m_);
    return a_;
  }

 private:
  std::mutex m_;
  platform::Acceleration a_;
};

namespace {
// The contrast ratio of two opaque colours by their relative luminance (sRGB).
double contrast(Color a, Color b) {
  auto lum = [](Color c) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  };
  double x = lum(a), y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}
}  // namespace

class GameLinkTest : public RemoteLinkTest {
 protected:
  void SetUp() override {
    platform::MotionManager::setDefaultSource(accelerometer);
    RemoteLinkTest::SetUp();
  }
  void TearDown() override {
    RemoteLinkTest::TearDown();
    platform::MotionManager::setDefaultSource(nullptr);
  }
  void openGame() {
    connect();
    driver.tap(find("modeSwitchBtn"));
    driver.advance(0.5);
    driver.tap(find("mode.game"));
    driver.advance(1.0);
    game = std::dynamic_pointer_cast<ZVGameModelViewController>(nav->topViewController());
    ASSERT_TRUE(game);
  }
  // A point of the landscape screen, on the portrait screen.
  Point screen(double x, double y) { return find("gameLandscape")->convertPointTo({x, y}, nullptr); }
  std::shared_ptr<ZVGameModelViewController> game;
  std::shared_ptr<SettableAccelerometer> accelerometer =
      std::make_shared<SettableAccelerometer>(platform::Acceleration{0.5, -0.25, -1});
};

TEST_F(GameLinkTest, OpensQuarterTurnedWithThePadInView) {
  openGame();
  EXPECT_EQ(remote->operateMode(), RemoteOperateModeKeyboard) << "the game mode is never stored";
  auto* land = find("gameLandscape");
  Rect onScreen = land->convertRectTo(land->bounds(), nullptr);
  EXPECT_EQ(onScreen, (Rect{0, 0, 320, 568}));
  EXPECT_EQ(game->gameSenesorPanel.lock()->frame().x(), 568) << "motion panel parked to the right";
  EXPECT_TRUE(game->switchButton.lock()->isHidden());
  EXPECT_TRUE(game->gameModeBtn.lock()->isSelected());
  EXPECT_TRUE(Application::shared().isStatusBarHidden());
  EXPECT_TRUE(Application::shared().isIdleTimerDisabled());
  // Landscape's top-left is the portrait screen's top-right.
  Point p = screen(10, 10);
  EXPECT_NEAR(p.x, 310, 1e-9);
  EXPECT_NEAR(p.y, 10, 1e-9);

  // The chosen side's label reads on the knob under it, on either side.
  auto sw = game->gameOptModeSwitch.lock();
  ASSERT_TRUE(sw);
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "motion panel" : "game pad");
    if (on) {
      driver.tap(sw.get());
      driver.advance(0.5);
    }
    Label* chosen = on ? sw->onLabel() : sw->offLabel();
    Label* other = on ? sw->offLabel() : sw->onLabel();
    EXPECT_TRUE(sw->knob()->frame().intersects(chosen->frame())) << "the knob lies under the chosen label";
    ASSERT_TRUE(sw->knob()->image());
    Color knob = sw->knob()->image()->spec().color;
    EXPECT_GE(contrast(chosen->textColor(), knob), 3.0);
    EXPECT_NE(chosen->textColor(), other->textColor());
  }
}

TEST_F(GameLinkTest, PadRepeatsEverySixTenthsAndAlwaysLetsGo) {
  openGame();
  // The cross's top-left corner sits at (36, 80) of the landscape screen.
  Point up = screen(36 + 102, 80 + 30), right = screen(36 + 170, 80 + 102), corner = screen(36 + 30, 80 + 30);
  auto mark = box->mark();
  driver.touchDown(up);
  driver.advance(1.3);
  driver.touchUp(up);
  EXPECT_EQ(keys(4, mark), (std::vector<Key>{{"19", 0}, {"19", 0}, {"19", 0}, {"19", 1}}));

  // Sliding from up to right: repeats stop, right is not pressed, up goes up at the lift.
  mark = box->mark();
  driver.touchDown(up);
  driver.advance(0.1);
  driver.touchMove(right);
  driver.advance(1.0);
  driver.touchUp(right);
  EXPECT_EQ(keys(2, mark), (std::vector<Key>{{"19", 0}, {"19", 1}}));

  // A touch the system cancels lets the key go too.
  mark = box->mark();
  driver.touchDown(right);
  driver.advance(0.2);
  driver.touchCancel();
  driver.advance(1.0);
  EXPECT_EQ(keys(2, mark), (std::vector<Key>{{"22", 0}, {"22", 1}}));

  // A corner cell presses nothing; A clicks 96.
  mark = box->mark();
  driver.tap(corner);
  driver.tap(find("game.A"));
  EXPECT_EQ(keys(2, mark), (std::vector<Key>{{"96", 0}, {"96", 1}}));
}

TEST_F(GameLinkTest, MotionPanelSendsSixtySamplesASecondAndTouchesInBoxPixels) {
  openGame();
  driver.tap(screen(284 - 50, 22));
  driver.advance(0.3);
  ASSERT_TRUE(game->currentViewIsSensor);
  EXPECT_TRUE(game->gameSensorViewController->isSensorRunning());
  EXPECT_FALSE(game->switchButton.lock()->isHidden()) << "the box reports capability 6";

  auto isAbs = [](const nlohmann::json& e) {
    return e.value("ev", "") == "request" && e.value("cmd", "") == "abs_mouse_event";
  };
  auto mark = box->mark();
  Point mid = screen(284, 44 + 138);
  driver.touchDown(mid);
  driver.touchUp(mid);
  auto abs = box->waitFor(isAbs, 2, 60, [&] { step(); }, mark);
  ASSERT_EQ(abs.size(), 2u);
  for (auto& e : abs) {
    std::string text = e.value("text", "");
    EXPECT_NE(text.find("X-Abs-Axis: 960"), std::string::npos) << text;
    EXPECT_NE(text.find("Y-Abs-Axis: 540"), std::string::npos) << text;
  }

  // One second of samples. The reading changes as the second starts: samples
  // sent before it may reach the box late, and carry the old one.
  // 122, type 0, then x = -a.y, y = a.x, z = a.z, each times 720.
  const std::string second = "0000007a00000000000000b40000021cfffffd30";
  auto isMotion = [](const std::string& hex) {
    return [hex](const nlohmann::json& e) { return e.value("ev", "") == "motion" && e.value("hex", "") == hex; };
  };
  auto settled = [&] {
    for (std::size_t before = SIZE_MAX, now = box->mark(); before != now; before = now, now = box->mark()) {
      box->waitFor([](const nlohmann::json&) { return false; }, 1, 0.2, [&] { driver.idle(); });
    }
    return box->mark();
  };
  mark = settled();
  accelerometer->set({0.75, -0.25, -1});
  driver.advance(0.95);
  driver.tap(screen(284 - 50, 22));  // the tap's own 0.05 s makes the second
  EXPECT_FALSE(game->gameSensorViewController->isSensorRunning()) << "back to the pad: the sensor stops at once";
  accelerometer->set({0.25, -0.25, -1});
  box->waitFor(isMotion(second), 60, 60, [&] { driver.idle(); }, mark);
  settled();
  auto samples = box->events(isMotion(second), mark);
  EXPECT_GE(samples.size(), 59u);
  EXPECT_LE(samples.size(), 61u);
  // Stopped: nothing read after the stop goes out.
  mark = box->mark();
  driver.advance(0.5);
  settled();
  EXPECT_TRUE(box->events(isMotion("0000007a00000000000000b4000000b4fffffd30"), mark).empty());
}
