/*
 * Simulates user input for tests. Each action pushes touches or text into the application and then
 * drains the main run loop with idle(), so layout and posted work settle before the next step.
 * Time moves on the given VirtualTime or, without one, on the real clock. touchWindows_ remembers,
 * per finger, the window that took the touch down, so later moves and the lift go to that window.
 * The lookups walk every window's view tree.
 */
#include "platform/ui/TestDriver.h"

#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Render.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowInput.h"

namespace ui {

Driver::Driver(platform::VirtualTime* time) : time_(time) {}
Driver::~Driver() = default;

void Driver::idle() {
  // Runs four rounds, so work posted or layout marked by one round is done in the next. Longer
  // chains wait for a later idle.
  for (int i = 0; i < 4; ++i) {
    platform::RunLoop::main().runUntilIdle();
    layoutAllWindows();
  }
}

void Driver::advance(double seconds) {
  idle();
  // Virtual time jumps at once; otherwise the loop really runs for that long.
  if (time_) {
    time_->advanceSeconds(seconds);
  } else {
    platform::RunLoop::main().runFor(platform::seconds(seconds));
  }
  idle();
}

// Turns a screen point into a window point by removing the window's origin. For example, (150,
// 300) in a window at (100, 200) becomes (50, 100).
static Point toWindow(Window* w, Point p) { return w->convertPointFrom(Point{p.x - w->frame().x(), p.y - w->frame().y()}, nullptr); }

void Driver::touchDown(Point p, int finger) {
  idle();
  // Timestamp in seconds since the clock's epoch.
  double now = std::chrono::duration<double>(platform::now().time_since_epoch()).count();
  auto w = WindowInput::beginTouch(finger, p, now);
  // When no window takes the touch, the finger is not recorded, so its moves and lift are ignored.
  if (!w) return;
  touchWindows_[finger] = w;
  idle();
}

void Driver::touchMove(Point p, int finger) {
  auto it = touchWindows_.find(finger);
  if (it == touchWindows_.end()) return;
  if (auto w = it->second.lock()) w->sendTouch(finger, TouchPhase::Moved, toWindow(w.get(), p));
}

void Driver::touchUp(Point p, int finger) {
  auto it = touchWindows_.find(finger);
  if (it == touchWindows_.end()) return;
  auto w = it->second.lock();
  // The finger is forgotten before sending, so it is freed even when its window is gone.
  touchWindows_.erase(it);
  if (w) w->sendTouch(finger, TouchPhase::Ended, toWindow(w.get(), p));
  idle();
}

void Driver::touchCancel(int finger) {
  auto it = touchWindows_.find(finger);
  if (it == touchWindows_.end()) return;
  auto w = it->second.lock();
  touchWindows_.erase(it);
  if (w) w->sendTouch(finger, TouchPhase::Cancelled, {});
  idle();
}

void Driver::tap(Point p) {
  touchDown(p);
  // Holds the finger down for 0.05 seconds between down and up.
  advance(0.05);
  touchUp(p);
}

bool Driver::tap(View* v) {
  if (!isOnScreen(v)) return false;
  tap(centerOf(v));
  return true;
}

void Driver::longPress(Point p, double seconds) {
  touchDown(p);
  advance(seconds);
  touchUp(p);
}

void Driver::pan(Point from, Point to, int steps, double seconds, int fingers, bool lift) {
  // At least one step, which also keeps the divisions below from dividing by zero.
  steps = std::max(1, steps);
  for (int f = 0; f < fingers; ++f) touchDown({from.x + 20 * f, from.y}, f);
  for (int i = 1; i <= steps; ++i) {
    advance(seconds / steps);
    // Even linear steps. From (0, 0) to (100, 0) in 10 steps, step 3 is at (30, 0).
    Point p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    for (int f = 0; f < fingers; ++f) touchMove({p.x + 20 * f, p.y}, f);
    idle();
  }
  // With lift false the fingers stay in touchWindows_ for later touchMove or touchUp calls.
  if (!lift) return;
  for (int f = 0; f < fingers; ++f) touchUp({to.x + 20 * f, to.y}, f);
}

void Driver::dragScroll(ScrollView* v, Point delta, double seconds, bool settleAfter) {
  Point c = centerOf(v);
  // Content follows the finger: move the finger against the wanted offset.
  Point from = c;
  // Start away from the edge the finger heads to, so it stays on the view.
  Point to{from.x - delta.x, from.y - delta.y};
  Rect f = v->convertRectTo(v->bounds(), nullptr);
  Window* w = v->window();
  Point wo = w ? w->frame().origin : Point{};
  (void)f;
  (void)wo;
  // Add the pan's hysteresis so the content moves by the full delta.
  double len = std::hypot(delta.x, delta.y);
  // Ten points along the finger's direction. A delta of (0, 100) gives extra (0, -10), so the
  // finger ends 110 points above the centre.
  Point extra = len > 0 ? Point{-delta.x / len * 10, -delta.y / len * 10} : Point{};
  touchDown(from);
  // The first move covers only the hysteresis; the ten timed moves after it carry the content.
  advance(0.02);
  touchMove({from.x + extra.x, from.y + extra.y});
  int steps = 10;
  for (int i = 1; i <= steps; ++i) {
    advance(seconds / steps);
    touchMove({from.x + extra.x + (to.x - from.x) * i / steps, from.y + extra.y + (to.y - from.y) * i / steps});
  }
  touchUp({to.x + extra.x, to.y + extra.y});
  if (settleAfter) settle();
}

void Driver::settle(double maxSeconds) {
  double waited = 0;
  // True while any scroll view in any window is decelerating or running an offset animation.
  auto busy = [&] {
    bool any = false;
    for (auto& w : Application::shared().windows()) {
      std::function<void(View&)> walk = [&](View& v) {
        if (auto* s = dynamic_cast<ScrollView*>(&v)) any = any || s->isDecelerating() || s->isScrollAnimating();
        for (auto& c : v.subviews()) walk(*c);
      };
      walk(*w);
    }
    return any;
  };
  // Steps of a sixtieth of a second until motion stops or maxSeconds passes. The default of 5
  // allows about 300 steps.
  while (busy() && waited < maxSeconds) {
    advance(1.0 / 60);
    waited += 1.0 / 60;
  }
  idle();
}

void Driver::type(const std::string& text) {
  View* r = Application::shared().firstResponder();
  if (!r) return;
  // One character at a time, as keys would arrive.
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = 1;
    unsigned char c = text[i];
    // UTF-8 lead bytes give the sequence length: 0xF0 and up is 4 bytes, 0xE0 and up is 3, 0xC0
    // and up is 2, and anything lower is 1.
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    r->insertText(text.substr(i, n));
    i += n;
    idle();
    // The inserted text may change or clear the responder, so it is read again before each
    // character.
    r = Application::shared().firstResponder();
    if (!r) return;
  }
}

void Driver::backspace(int times) {
  for (int i = 0; i < times; ++i) {
    // Each press reads the current responder. idle still runs when there is none.
    if (View* r = Application::shared().firstResponder()) r->deleteBackward();
    idle();
  }
}

void Driver::minimize() {
  Application::shared().enterBackground();
  idle();
}

void Driver::restore() {
  Application::shared().enterForeground();
  idle();
}

bool Driver::pressAlertButton(const std::string& title) {
  auto ws = Application::shared().windows();
  for (auto it = ws.rbegin(); it != ws.rend(); ++it) {
    // Only visible windows at alert level or above are searched, from the last window back.
    if ((*it)->isHidden() || (*it)->windowLevel() < WindowLevelAlert) continue;
    std::vector<View*> found;
    std::function<void(View&)> walk = [&](View& v) {
      if (auto* b = dynamic_cast<Button*>(&v); b && b->currentTitle() == title && isOnScreen(b)) found.push_back(b);
      for (auto& c : v.subviews()) walk(*c);
    };
    walk(**it);
    // Taps the first matching on-screen button in tree order; tap then returns true.
    if (!found.empty()) return tap(found.front());
  }
  return false;
}

std::vector<View*> Driver::findAll(const std::function<bool(View&)>& match) const {
  std::vector<View*> out;
  auto ws = Application::shared().windows();
  std::function<void(View&)> walk = [&](View& v) {
    if (match(v)) out.push_back(&v);
    for (auto& c : v.subviews()) walk(*c);
  };
  for (auto it = ws.rbegin(); it != ws.rend(); ++it) walk(**it);
  return out;
}

View* Driver::find(const std::string& id) const {
  auto all = findAll([&](View& v) { return v.accessibilityIdentifier() == id; });
  return all.empty() ? nullptr : all.front();
}

View* Driver::findText(const std::string& text) const {
  // Only the view's own hidden flag is checked here, not those of its ancestors.
  auto all = findAll([&](View& v) { return !v.isHidden() && v.accessibilityText() == text; });
  return all.empty() ? nullptr : all.front();
}

View* Driver::findTag(int tag) const {
  auto all = findAll([&](View& v) { return v.tag() == tag; });
  return all.empty() ? nullptr : all.front();
}

Point Driver::centerOf(const View* v) {
  Rect b = v->bounds();
  Point p = v->convertPointTo({b.midX(), b.midY()}, nullptr);
  // Adding the window origin turns the window point into a screen point, the inverse of toWindow
  // above.
  if (Window* w = v->window()) p = p + w->frame().origin;
  return p;
}

bool Driver::isOnScreen(const View* v) {
  if (!v || !v->window() || v->window()->isHidden()) return false;
  for (const View* p = v; p; p = p->superview()) {
    // A hidden or almost transparent view anywhere up the chain makes the view count as off
    // screen.
    if (p->isHidden() || p->alpha() <= 0.01) return false;
  }
  return true;
}

bool Driver::savePNG(const std::string& path) const { return writeScreenPNG(path); }

}  // namespace ui
