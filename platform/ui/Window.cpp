/*
 * Windows hold a view tree, report level, key status and responder changes to the shared
 * Application, and route each finger's touches. A Began touch hit-tests a view, collects the
 * enabled, unfailed gesture recognizers of that view and its ancestors, and stores them with the
 * touch in an Active record keyed by finger id. Later phases go to the same recognizers first,
 * then to the view while the touch is still delivered to it. finishTouch drops the record and
 * resets recognizers that no other touch uses. gestureDidRecognize lets a recognizing recognizer
 * reset its rivals and take the touch from the view.
 */
#include "platform/ui/Window.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ViewController.h"

namespace ui {

namespace {
double nowSeconds() { return std::chrono::duration<double>(platform::now().time_since_epoch()).count(); }
}  // namespace

Window::Window() : Window(Application::shared().screenBounds()) {}
// A new window starts hidden; makeKeyAndVisible shows it.
Window::Window(Rect frame) : View(frame) { setHidden(true); }
Window::~Window() {
  if (Application::shared().keyWindow() == this) Application::shared().keyWindowResigned(this);
}

void Window::setWindowLevel(double l) {
  level_ = l;
  Application::shared().windowOrderChanged();
}

void Window::makeKeyAndVisible() {
  // The window must already be owned by a shared_ptr for shared_from_this to work; the application
  // takes it before it is shown and made key.
  Application::shared().addWindow(std::static_pointer_cast<Window>(shared_from_this()));
  setHidden(false);
  makeKeyWindow();
  layoutIfNeeded();
}

void Window::makeKeyWindow() { Application::shared().setKeyWindow(this); }
void Window::resignKeyWindow() {
  if (isKeyWindow()) Application::shared().keyWindowResigned(this);
}
bool Window::isKeyWindow() const { return Application::shared().keyWindow() == this; }

void Window::setHidden(bool h) {
  // Hiding also cancels every active touch, so views and recognizers get a Cancelled phase rather
  // than a touch that never ends.
  View::setHidden(h);
  if (h) cancelAllTouches();
}

void Window::setRootViewController(const std::shared_ptr<ViewController>& vc) {
  // Setting the same controller again does nothing, so its appearance calls are not repeated.
  if (root_ == vc) return;
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
  root_ = vc;
  if (vc) {
    auto v = vc->viewShared();
    v->setFrame(bounds());
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    addSubview(v);
    // The root appears at once, unanimated, as one balanced begin/end pair.
    vc->beginAppearance(true, false);
    vc->endAppearance();
  }
}

void Window::layoutSubviews() {}

bool Window::setFirstResponder(View* v) {
  // Keys go to the key window: the window that takes the keyboard becomes it.
  if (v && !isKeyWindow()) makeKeyWindow();
  // Setting the current responder again returns true without any resign or become calls; otherwise
  // the old one resigns before the new one becomes.
  if (v == firstResponder_) return true;
  View* old = firstResponder_;
  firstResponder_ = v;
  if (old) old->didResignFirstResponder();
  if (v) v->didBecomeFirstResponder();
  Application::shared().firstResponderChanged(this);
  markDisplayDirty();
  return true;
}

void Window::sendTouch(int id, TouchPhase phase, Point location) { sendTouch(id, phase, location, nowSeconds()); }

void Window::sendTouch(int id, TouchPhase phase, Point location, double timestamp) {
  // Without this reference a callback could destroy the window while this method is still running.
  auto keep = shared_from_this();  // an action may let go of this window
  if (phase == TouchPhase::Began) {
    // A Began for a finger id that is still active first ends the old touch.
    if (touches_.count(id)) finishTouch(id);
    View* hit = hitTest(location);
    // A miss keeps no record, so later phases for this id are ignored.
    if (!hit) return;
    auto a = std::make_unique<Active>();
    a->touch.id = id;
    a->touch.phase = phase;
    a->touch.location = a->touch.previousLocation = location;
    a->touch.timestamp = timestamp;
    a->touch.window = this;
    a->view = hit->shared_from_this();
    a->touch.view = a->view;
    // Recognisers of the hit view and its ancestors. A tap recogniser of an
    // ancestor leaves a control's own taps alone.
    bool underControl = false;
    // Example: a label inside a button inside a view with a tap recognizer. The label's
    // recognizers are taken, the button marks underControl, and the outer view's tap recognizer is
    // skipped while its other recognizers are kept.
    for (View* v = hit; v; v = v->superview()) {
      for (auto& g : v->gestureRecognizers()) {
        if (!g->isEnabled()) continue;
        if (underControl && v != hit && dynamic_cast<TapGestureRecognizer*>(g.get())) continue;
        if (g->state() == GestureState::Failed) continue;
        a->recognizers.push_back(g);
      }
      if (dynamic_cast<Control*>(v)) underControl = true;
    }
    Touch* t = &a->touch;
    // Copies are kept because a recognizer's callback may end the touch and destroy the Active
    // record that t points into; the check below confirms the record still exists before t is
    // used.
    auto recognizers = a->recognizers;
    auto view = a->view;
    touches_[id] = std::move(a);
    for (auto& g : recognizers) {
      if (g->state() != GestureState::Failed && g->state() != GestureState::Ended) g->touchesBegan({t});
    }
    if (touches_.count(id) && t->deliveredToView) view->touchesBegan({t});
    return;
  }
  auto it = touches_.find(id);
  if (it == touches_.end()) return;
  Active* a = it->second.get();
  Touch* t = &a->touch;
  t->previousLocation = t->location;
  t->location = location;
  t->phase = phase;
  t->timestamp = timestamp;
  auto view = a->view;
  auto recognizers = a->recognizers;
  // Recognisers whose time came before this event (a long press read late)
  // act on it first, as they would have had the event been read in time.
  for (auto& g : recognizers) {
    // Time-based recognizers fire first, so a long press whose time has passed is recognized
    // before a late Ended arrives.
    if (g->tracks(t)) g->touchTimeReached(timestamp);
  }
  for (auto& g : recognizers) {
    if (!g->tracks(t)) continue;
    if (phase == TouchPhase::Moved) {
      // Moved skips failed recognizers; Ended and Cancelled go to every recognizer still tracking
      // the touch.
      if (g->state() != GestureState::Failed) g->touchesMoved({t});
    } else if (phase == TouchPhase::Ended) {
      g->touchesEnded({t});
    } else if (phase == TouchPhase::Cancelled) {
      g->touchesCancelled({t});
    }
  }
  if (t->deliveredToView) {
    if (phase == TouchPhase::Moved) view->touchesMoved({t});
    if (phase == TouchPhase::Ended) view->touchesEnded({t});
    if (phase == TouchPhase::Cancelled) view->touchesCancelled({t});
  }
  // Ending or cancelling a touch removes its record.
  if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) finishTouch(id);
}

void Window::finishTouch(int id) {
  auto it = touches_.find(id);
  if (it == touches_.end()) return;
  // The record is erased before the loop so that stillTracking counts only the other touches.
  auto a = std::move(it->second);
  touches_.erase(it);
  for (auto& g : a->recognizers) {
    if (g->tracks(&a->touch)) {
      // A touch dropped without an end: take it out of the recogniser.
      g->touchesCancelled({&a->touch});
    }
    bool stillTracking = false;
    for (auto& [_, other] : touches_) {
      if (g->tracks(&other->touch)) stillTracking = true;
    }
    // A recognizer that tracks no other touch is reset unless it is Possible. A Possible one is
    // reset only if it has no touches left and is not a tap recognizer.
    if (!stillTracking && g->state() != GestureState::Possible) g->reset();
    else if (!stillTracking && g->numberOfTouches() == 0 && g->state() == GestureState::Possible &&
             !dynamic_cast<TapGestureRecognizer*>(g.get())) g->reset();
  }
}

void Window::cancelAllTouches() {
  // Ids are copied first because each Cancelled send erases from touches_; the lookup is repeated
  // because one cancellation may already have ended another touch.
  std::vector<int> ids;
  for (auto& [id, _] : touches_) ids.push_back(id);
  for (int id : ids) {
    auto it = touches_.find(id);
    if (it != touches_.end()) sendTouch(id, TouchPhase::Cancelled, it->second->touch.location);
  }
}

void Window::gestureDidRecognize(GestureRecognizer* g) {
  for (auto& [id, a] : touches_) {
    Touch* t = &a->touch;
    if (!g->tracks(t)) continue;
    for (auto& other : a->recognizers) {
      // Rivals still Possible on the same touch are reset unless either side's
      // shouldRecognizeSimultaneously allows both.
      if (other.get() == g || other->state() != GestureState::Possible || !other->tracks(t)) continue;
      bool together = (g->shouldRecognizeSimultaneously && g->shouldRecognizeSimultaneously(*g, *other)) ||
                      (other->shouldRecognizeSimultaneously && other->shouldRecognizeSimultaneously(*other, *g));
      if (!together) other->reset();
    }
    // The view gets touchesCancelled once. Clearing deliveredToView stops all later phases from
    // reaching it.
    if (g->cancelsTouchesInView() && t->deliveredToView) {
      t->deliveredToView = false;
      a->view->touchesCancelled({t});
    }
  }
}

}  // namespace ui
