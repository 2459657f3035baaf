// The window host's input as the loop reads it: late, several events at once,
// each with the time it happened. Long presses follow those times, a touch
// outlives the window it began in, and keys find the edit whatever window
// was key last.
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/WindowInput.h"
#include "tests/ui/UiFixture.h"

using namespace ui;

namespace {

double nowSeconds() { return std::chrono::duration<double>(platform::now().time_since_epoch()).count(); }

InputEvent press(Point p, double t, bool hold = false) {
  return {.kind = InputEvent::Kind::Press, .at = p, .time = t, .hold = hold, .key = InputEvent::Key::Other, .text = {}};
}
// Every member named: g++ asks it of designated initialisers.
InputEvent event(InputEvent::Kind kind, Point p, double t) {
  return {.kind = kind, .at = p, .time = t, .hold = false, .key = InputEvent::Key::Other, .text = {}};
}
InputEvent move(Point p, double t) { return event(InputEvent::Kind::Move, p, t); }
InputEvent release(Point p, double t) { return event(InputEvent::Kind::Release, p, t); }

}  // namespace

TEST_F(UiTest, ALongPressCountsFromWhenTheFingerCameDownNotFromWhenTheLoopReadIt) {
  auto pad = make<View>(Rect{40, 40, 200, 200});
  root->addSubview(pad);
  int began = 0, ended = 0, taps = 0;
  auto hold = std::make_shared<LongPressGestureRecognizer>();
  hold->addTarget(this, [&](GestureRecognizer& g) {
    if (g.state() == GestureState::Began) ++began;
    if (g.state() == GestureState::Ended) ++ended;
  });
  pad->addGestureRecognizer(hold);
  auto tap = std::make_shared<TapGestureRecognizer>();
  tap->addTarget(this, [&](GestureRecognizer&) { ++taps; });
  pad->addGestureRecognizer(tap);

  struct Case {
    const char* what;
    // The loop is busy this long before it reads the press, and again
    // between reading the press and the release.
    double busyBeforePress, busyBeforeRelease;
    double heldFor;  // release time - press time, by the events' own times
    bool ctrlHold;
    bool longPress;
  } cases[] = {
      {"press and release read together after a long hold", 0.8, 0, 0.7, false, true},
      {"press and release read together after a short touch", 0.3, 0, 0.2, false, false},
      {"press read late, release read on time", 0.4, 0.2, 0.6, false, true},
      {"everything read on time, short", 0, 0.1, 0.1, false, false},
      {"everything read on time, long", 0, 0.6, 0.6, false, true},
      {"a click held on by the modifier", 0, 0.1, 0.1, true, true},
  };
  Point at{140, 140};
  for (auto& c : cases) {
    began = ended = taps = 0;
    WindowInput input;
    double t0 = nowSeconds();
    time.advanceSeconds(c.busyBeforePress);
    input.handle(press(at, t0, c.ctrlHold));
    time.advanceSeconds(c.busyBeforeRelease);
    double now = nowSeconds();
    input.handle(release(at, std::min(now, t0 + c.heldFor)));
    // A held click lets go once its time is up, as the host's loop ticks.
    for (int i = 0; i < 50 && input.isTouching(); ++i) {
      time.advanceSeconds(0.02);
      input.tick(nowSeconds());
    }
    EXPECT_FALSE(input.isTouching()) << c.what;
    driver.advance(0.5);  // a tap's wait for a second tap runs out
    EXPECT_EQ(began, c.longPress ? 1 : 0) << c.what;
    EXPECT_EQ(ended, c.longPress ? 1 : 0) << c.what;
    EXPECT_EQ(taps, c.longPress ? 0 : 1) << c.what;
  }
}

TEST_F(UiTest, ATouchOnAToastThatClosesItselfGoesOnToTheScreenAndItsMovesNeverReachTheClosedWindow) {
  // The screen's back arrow under the band of a toast.
  int backs = 0;
  auto back = make<Button>(Rect{0, 20, 44, 44});
  back->addTarget(this, TouchUpInside, [&](Control&) { ++backs; });
  root->addSubview(back);
  auto showToast = [&] {
    // As the toast does: a window over the status bar, a button over all of
    // it that drops the window on touch-down.
    auto toast = std::make_shared<Window>(Rect{0, 0, 320, 50});
    toast->setWindowLevel(WindowLevelStatusBar + 1);
    auto dismiss = make<Button>(Rect{0, 0, 320, 50});
    std::weak_ptr<Window> weak = toast;
    dismiss->addTarget(this, TouchDown, [weak](Control&) {
      if (auto w = weak.lock()) {
        w->removeAllSubviews();
        w->setHidden(true);
        Application::shared().removeWindow(w.get());
      }
    });
    toast->addSubview(dismiss);
    toast->makeKeyAndVisible();
    return toast;
  };

  struct Case {
    const char* what;
    std::vector<Point> path;  // pressed at the first point, released at the last
    int backs;
  } cases[] = {
      {"a tap", {{22, 42}, {22, 42}}, 1},
      {"a small drag", {{22, 42}, {24, 44}, {25, 45}}, 1},
      {"a drag away", {{22, 42}, {60, 140}, {120, 300}}, 0},
  };
  for (auto& c : cases) {
    backs = 0;
    auto toast = showToast();
    std::weak_ptr<Window> gone = toast;
    WindowInput input;
    double t = nowSeconds();
    input.handle(press(c.path.front(), t));
    toast.reset();  // the toast queue lets go of its window
    EXPECT_TRUE(gone.expired()) << c.what;
    for (std::size_t i = 1; i < c.path.size(); ++i) input.handle(move(c.path[i], t + 0.01 * i));
    input.handle(release(c.path.back(), t + 0.1));
    driver.idle();
    EXPECT_EQ(backs, c.backs) << c.what;
    EXPECT_EQ(window->activeTouchCount(), 0u) << c.what;
  }
}

TEST_F(UiTest, TypedTextFindsTheEditAfterOtherWindowsWereKeyAndEscapeEndsTheEditThenGoesBack) {
  auto field = make<TextField>(Rect{20, 100, 200, 40});
  root->addSubview(field);
  auto type = [](WindowInput& in, const std::string& s) {
    for (char ch : s) {
      InputEvent typed = event(InputEvent::Kind::Text, {}, nowSeconds());
      typed.text = std::string(1, ch);
      in.handle(typed);
    }
  };
  WindowInput input;
  // The field takes the keyboard while a toast window is key, and keeps it
  // when that window has gone.
  auto toast = std::make_shared<Window>(Rect{0, 0, 320, 50});
  toast->setWindowLevel(WindowLevelStatusBar + 1);
  toast->makeKeyAndVisible();
  driver.tap(Driver::centerOf(field.get()));
  ASSERT_TRUE(field->isFirstResponder());
  type(input, "he");
  auto other = std::make_shared<Window>(Rect{0, 0, 320, 50});
  other->setWindowLevel(WindowLevelStatusBar + 1);
  other->makeKeyAndVisible();
  type(input, "l");
  other->setHidden(true);
  Application::shared().removeWindow(other.get());
  Application::shared().removeWindow(toast.get());
  other.reset();
  toast.reset();
  type(input, "lo");
  EXPECT_EQ(field->text(), "hello");
  EXPECT_TRUE(window->isKeyWindow());

  // Escape ends the edit first; with no edit it leaves the top screen.
  auto nav = std::make_shared<NavigationController>(std::make_shared<ViewController>());
  window->setRootViewController(nav);
  nav->pushViewController(std::make_shared<ViewController>(), false);
  driver.idle();
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  root->removeFromSuperview();
  nav->topViewController()->view()->addSubview(field);
  field->becomeFirstResponder();
  InputEvent escape = event(InputEvent::Kind::Key, {}, nowSeconds());
  escape.key = InputEvent::Key::Escape;
  input.handle(escape);
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  input.handle(escape);
  driver.advance(1);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  input.handle(escape);  // nowhere further back: nothing happens
  driver.advance(1);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}
