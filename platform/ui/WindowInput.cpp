/*
 * Turns mouse-like input events into touches on finger 0 of the window under the pointer, and keys
 * into edits of the first responder or a back action. A held press (Ctrl) stays down for at least
 * kHoldSeconds: an early release only sets releaseDue_, and tick later ends the touch, stamped
 * with the press time plus kHoldSeconds. The touched window is held weakly, so input does not keep
 * it alive.
 */
#include "platform/ui/WindowInput.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

Point inWindow(const Window& w, Point p) {
  // Subtracts the window's frame origin, then converts from screen space into the window's own
  // coordinates.
  return w.convertPointFrom(Point{p.x - w.frame().x(), p.y - w.frame().y()}, nullptr);
}

bool stillShown(const std::shared_ptr<Window>& w) {
  // A window counts as shown only if it is not hidden and the application still lists it.
  if (w->isHidden()) return false;
  auto ws = Application::shared().windows();
  return std::find(ws.begin(), ws.end(), w) != ws.end();
}

std::shared_ptr<Window> shared(Window* w) {
  return w ? std::static_pointer_cast<Window>(w->shared_from_this()) : nullptr;
}

}  // namespace

std::shared_ptr<Window> WindowInput::beginTouch(int finger, Point at, double time) {
  auto w = shared(Application::shared().windowAt(at.x, at.y));
  if (!w) return nullptr;
  w->sendTouch(finger, TouchPhase::Began, inWindow(*w, at), time);
  // If the Began touch hid or removed the window, the press is retried once on the window now at
  // that point; none, or the same window, gives null.
  if (stillShown(w)) return w;
  auto next = shared(Application::shared().windowAt(at.x, at.y));
  if (!next || next == w) return nullptr;
  next->sendTouch(finger, TouchPhase::Began, inWindow(*next, at), time);
  return next;
}

void WindowInput::handle(const InputEvent& e) {
  switch (e.kind) {
    case InputEvent::Kind::Press: {
      // A press while one is still down ends the old touch at its last point, but no earlier than
      // its hold allows. Example: a held press at 1.0 and a new press at 1.2 end the old touch at
      // 1.0 + kHoldSeconds.
      if (down_) release(last_, std::max(e.time, pressedAt_ + (hold_ ? kHoldSeconds : 0)));
      window_ = beginTouch(0, e.at, e.time);
      // With no window hit, down_ stays false, so moves and releases are ignored.
      if (window_.expired()) return;
      down_ = true;
      hold_ = e.hold;
      releaseDue_ = false;
      pressedAt_ = e.time;
      last_ = e.at;
      return;
    }
    case InputEvent::Kind::Move:
      // Once a release is due, moves are dropped, so the touch ends where the button was let go.
      if (!down_ || releaseDue_) return;
      last_ = e.at;
      if (auto w = window_.lock()) w->sendTouch(0, TouchPhase::Moved, inWindow(*w, e.at), e.time);
      return;
    case InputEvent::Kind::Release:
      if (!down_ || releaseDue_) return;
      last_ = e.at;
      // Example: a held press at 2.0 released at 2.1 stays down; tick ends it at 2.0 +
      // kHoldSeconds.
      if (hold_ && e.time - pressedAt_ < kHoldSeconds) {
        releaseDue_ = true;  // held on by the modifier until its time is up
        return;
      }
      release(e.at, e.time);
      return;
    case InputEvent::Kind::Key: {
      if (e.key == InputEvent::Key::Escape) {
        if (onBack) onBack();
        else goBack();
        return;
      }
      View* r = Application::shared().firstResponder();
      if (!r) return;
      if (e.key == InputEvent::Key::Backspace) r->deleteBackward();
      else if (e.key == InputEvent::Key::Return) r->insertText("\n");
      return;
    }
    case InputEvent::Kind::Text:
      if (View* r = Application::shared().firstResponder(); r && !e.text.empty()) r->insertText(e.text);
      return;
  }
}

void WindowInput::tick(double now) {
  // The touch is stamped with its due time rather than now, so a late tick still reports when the
  // hold ran out.
  if (down_ && releaseDue_ && now - pressedAt_ >= kHoldSeconds) release(last_, pressedAt_ + kHoldSeconds);
}

void WindowInput::release(Point at, double time) {
  // The flags are cleared before sending, so a re-entrant call sees no touch down.
  down_ = releaseDue_ = false;
  if (auto w = window_.lock()) w->sendTouch(0, TouchPhase::Ended, inWindow(*w, at), time);
  window_.reset();
}

bool WindowInput::goBack() {
  auto& app = Application::shared();
  // Back first dismisses the keyboard; otherwise it pops the key window's navigation stack if it
  // holds more than its root. It returns false when neither applies.
  if (View* r = app.firstResponder()) {
    r->resignFirstResponder();
    return true;
  }
  Window* key = app.keyWindow();
  auto nav = key ? std::dynamic_pointer_cast<NavigationController>(key->rootViewController()) : nullptr;
  if (nav && nav->viewControllers().size() > 1) {
    nav->popViewController(true);
    return true;
  }
  return false;
}

}  // namespace ui
