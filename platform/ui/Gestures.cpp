/*
 * Turns raw touch events into gesture states and calls registered actions. The base recognizer
 * keeps the tracked touches and the current state. Each subclass overrides the touch handlers and
 * moves the state through setState, which applies the shouldBegin hook, tells the window when a
 * gesture is recognized and calls the targets. Tap and long press run one-shot timers that hold
 * only weak references. Pan keeps timestamped centroid samples for translation and velocity, and
 * swipe checks distance, direction and elapsed time. reset returns a recognizer to Possible with
 * no touches.
 */
#include "platform/ui/Gestures.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Window.h"

namespace ui {

namespace {
// Seconds on the platform clock as a double, the same scale that touch timestamps are compared
// against.
double gestureNowSeconds() { return std::chrono::duration<double>(platform::now().time_since_epoch()).count(); }
// When the touches' latest event happened; a touch made without a time (0)
// counts as now.
double touchTime(const Touches& t) {
  // Only the first touch's timestamp is read, so a batch is dated by its first entry.
  return !t.empty() && t.front()->timestamp > 0 ? t.front()->timestamp : gestureNowSeconds();
}
double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

// Keys are not deduplicated: adding the same key twice keeps both actions, and both run.
void GestureRecognizer::addTarget(const void* target, Action action) { targets_.push_back({target, std::move(action)}); }

// A null key clears every target. Otherwise each entry with that key is removed in one call.
void GestureRecognizer::removeTarget(const void* target) {
  if (!target) {
    targets_.clear();
    return;
  }
  std::erase_if(targets_, [&](const Target& t) { return t.key == target; });
}

void GestureRecognizer::setEnabled(bool e) {
  if (enabled_ == e) return;
  enabled_ = e;
  // Only an active gesture is cancelled. Enabling, or disabling in any other state, changes
  // nothing else. The Cancelled call still reaches targets, because setState lets Cancelled
  // through while disabled.
  if (!e && (state_ == GestureState::Began || state_ == GestureState::Changed)) setState(GestureState::Cancelled);
}

Point GestureRecognizer::locationInView(const View* v) const {
  if (touches_.empty()) return {};
  Point sum;
  for (auto* t : touches_) sum = sum + t->location;
  // The touches are averaged as window points and then converted into v. For example, touches at
  // (0,0) and (10,20) give (5,10). With no touches the result is the origin.
  Point c{sum.x / touches_.size(), sum.y / touches_.size()};
  return v ? v->convertPointFrom(c, nullptr) : c;
}

Point GestureRecognizer::locationOfTouch(std::size_t i, const View* v) const {
  // An out-of-range index yields the origin rather than failing.
  if (i >= touches_.size()) return {};
  return touches_[i]->locationInView(v);
}

bool GestureRecognizer::tracks(const Touch* t) const {
  return std::find(touches_.begin(), touches_.end(), t) != touches_.end();
}

void GestureRecognizer::touchesBegan(const Touches& t) {
  for (auto* x : t) {
    // A touch already tracked is not added a second time.
    if (!tracks(x)) touches_.push_back(x);
  }
}
void GestureRecognizer::touchesMoved(const Touches&) {}
void GestureRecognizer::touchesEnded(const Touches& t) {
  // Touches that are not tracked are ignored. The state is left for subclasses to decide.
  for (auto* x : t) std::erase(touches_, x);
}
void GestureRecognizer::touchesCancelled(const Touches& t) {
  for (auto* x : t) std::erase(touches_, x);
  // An active gesture becomes Cancelled and a pending one Failed. Ended, Failed and Cancelled stay
  // as they are.
  if (state_ == GestureState::Began || state_ == GestureState::Changed) {
    setState(GestureState::Cancelled);
  } else if (state_ == GestureState::Possible) {
    setState(GestureState::Failed);
  }
}

void GestureRecognizer::reset() {
  state_ = GestureState::Possible;
  touches_.clear();
}

void GestureRecognizer::setState(GestureState s) {
  // shouldBegin can veto the start. A discrete gesture is recognized at Ended, so the veto applies
  // there as well.
  if (s == GestureState::Began && shouldBegin && !shouldBegin(*this)) s = GestureState::Failed;
  if (s == GestureState::Ended && !isContinuous() && shouldBegin && !shouldBegin(*this)) s = GestureState::Failed;
  state_ = s;
  // A continuous gesture is recognized at Began and a discrete one at Ended. That is the point at
  // which the window is told.
  bool recognized = s == GestureState::Began || (s == GestureState::Ended && !isContinuous());
  if (recognized && view_) {
    if (Window* w = view_->window()) w->gestureDidRecognize(this);
  }
  // Failed and Possible are never reported to targets. While disabled, only Cancelled gets
  // through.
  if (s == GestureState::Failed || s == GestureState::Possible) return;
  if (!enabled_ && s != GestureState::Cancelled) return;
  // self keeps the recognizer alive if an action drops its last owner, which requires that it be
  // owned by a std::shared_ptr. Iterating a copy lets actions add or remove targets safely.
  auto self = shared_from_this();
  auto copy = targets_;
  for (auto& t : copy) t.action(*this);
}

// Tap

void TapGestureRecognizer::touchesBegan(const Touches& t) {
  GestureRecognizer::touchesBegan(t);
  // Once a tap has failed or ended, further touches are ignored until reset.
  if (state_ != GestureState::Possible) return;
  // A new finger arriving within the multi-tap wait stops the pending timeout.
  if (timer_) timer_->invalidate();
  // The start is recorded only at the first tap, so every tap of a multi-tap must stay near the
  // first one.
  if (taps_ == 0) start_ = locationInView(nullptr);
  // Holds the peak number of fingers down at once. It is cleared only by reset.
  maxTouches_ = std::max(maxTouches_, touches_.size());
}

void TapGestureRecognizer::touchesMoved(const Touches&) {
  // For example, a start of (100,100) and a centroid of (108,107) are about 10.6 points apart,
  // which fails the tap.
  if (state_ == GestureState::Possible && distance(locationInView(nullptr), start_) > 10) setState(GestureState::Failed);
}

void TapGestureRecognizer::touchesEnded(const Touches& t) {
  GestureRecognizer::touchesEnded(t);
  // A tap is judged only when the last finger lifts.
  if (state_ != GestureState::Possible || !touches_.empty()) return;
  // For example, if two touches are required but only one was ever down, the tap fails.
  if (maxTouches_ != static_cast<std::size_t>(numberOfTouchesRequired)) {
    setState(GestureState::Failed);
    return;
  }
  // For a double tap, the first lift gives taps_ 1, which is below 2, so the recognizer waits. The
  // second lift ends it.
  if (++taps_ >= numberOfTapsRequired) {
    setState(GestureState::Ended);
    return;
  }
  // Wait for the next tap of a multi-tap.
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  // If no finger comes down within 0.35 s, the callback returns the recognizer to a fresh start.
  // It bypasses setState, so neither targets nor the window hear of it.
  timer_ = platform::Timer::schedule(platform::seconds(0.35), false, [weak](platform::Timer&) {
    if (auto g = weak.lock(); g && g->state() == GestureState::Possible) {
      static_cast<TapGestureRecognizer*>(g.get())->state_ = GestureState::Failed;
      g->reset();
    }
  });
}

void TapGestureRecognizer::reset() {
  // Stopping the timer keeps a stale timeout from firing against the next sequence.
  if (timer_) timer_->invalidate();
  timer_.reset();
  taps_ = 0;
  maxTouches_ = 0;
  GestureRecognizer::reset();
}

// Long press

void LongPressGestureRecognizer::touchesBegan(const Touches& t) {
  GestureRecognizer::touchesBegan(t);
  // Only the first finger of a press starts the timer. Later fingers just join the tracked
  // touches.
  if (state_ != GestureState::Possible || timer_) return;
  start_ = locationInView(nullptr);
  startTime_ = touchTime(t);
  // The wait is shortened by the age of the touch event. For example, with a 0.5 s minimum and a
  // touch stamped 0.2 s ago, the timer runs for 0.3 s. It is never below zero.
  double left = std::max(0.0, minimumPressDuration - (gestureNowSeconds() - startTime_));
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  timer_ = platform::Timer::schedule(platform::seconds(left), false, [weak](platform::Timer&) {
    auto g = weak.lock();
    // Begins only if nothing else has decided the gesture and a finger is still down.
    if (g && g->state() == GestureState::Possible && g->numberOfTouches() > 0) {
      static_cast<LongPressGestureRecognizer*>(g.get())->setState(GestureState::Began);
    }
  });
}

void LongPressGestureRecognizer::touchTimeReached(double time) {
  // An event time can meet the deadline before the timer fires. Stopping the timer then prevents a
  // second Began.
  if (state_ == GestureState::Possible && !touches_.empty() && time - startTime_ >= minimumPressDuration) {
    if (timer_) timer_->invalidate();
    setState(GestureState::Began);
  }
}

void LongPressGestureRecognizer::touchesMoved(const Touches&) {
  if (state_ == GestureState::Possible) {
    // Movement is limited only before the press begins. Afterwards every move is a Changed.
    if (distance(locationInView(nullptr), start_) > allowableMovement) setState(GestureState::Failed);
  } else if (state_ == GestureState::Began || state_ == GestureState::Changed) {
    setState(GestureState::Changed);
  }
}

void LongPressGestureRecognizer::touchesEnded(const Touches& t) {
  bool active = state_ == GestureState::Began || state_ == GestureState::Changed;
  // The gesture ends only when the lifted touches cover all tracked ones. For example, with two
  // fingers down, lifting one continues the gesture.
  if (active && touches_.size() <= t.size()) {
    setState(GestureState::Ended);  // location still known during the call
  }
  GestureRecognizer::touchesEnded(t);
  // Lifting every finger before the duration passes fails the press.
  if (touches_.empty() && state_ == GestureState::Possible) setState(GestureState::Failed);
}

// Same as the base. The timer stays until reset, and its callback then finds the state no longer
// Possible.
void LongPressGestureRecognizer::touchesCancelled(const Touches& t) { GestureRecognizer::touchesCancelled(t); }

void LongPressGestureRecognizer::reset() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  GestureRecognizer::reset();
}

// Pan

Point PanGestureRecognizer::centroid() const { return locationInView(nullptr); }

Point PanGestureRecognizer::translationInView(const View* v) const {
  if (touches_.empty() && samples_.empty()) return {};
  // After every finger has lifted, the last sample stands in for the centroid. With a view, both
  // ends are converted, so the result is in that view's coordinates.
  Point now = touches_.empty() ? samples_.back().p : centroid();
  if (!v) return now - start_;
  Point a = v->convertPointFrom(start_, nullptr), b = v->convertPointFrom(now, nullptr);
  return b - a;
}

void PanGestureRecognizer::setTranslation(Point t, const View* v) {
  // Moves start_ so that the translation now reads t. For example, a centroid of (200,150) and t
  // of (0,0) set start_ to (200,150). With a view, the subtraction is done in view space and
  // converted back to window space.
  Point now = touches_.empty() && !samples_.empty() ? samples_.back().p : centroid();
  if (v) {
    Point local = v->convertPointFrom(now, nullptr);
    start_ = v->convertPointTo(local - t, nullptr);
  } else {
    start_ = now - t;
  }
}

Point PanGestureRecognizer::velocityInView(const View* v) const {
  if (samples_.size() < 2) return {};
  // Over the last 0.1 s of samples.
  const Sample& last = samples_.back();
  // Walks back to the oldest sample within 0.1 s of the newest. For example, with samples at 1.00,
  // 1.05, 1.12 and 1.20, it stops at 1.12, giving dt 0.08.
  std::size_t i = samples_.size() - 1;
  while (i > 0 && last.t - samples_[i - 1].t <= 0.1) --i;
  // If even the previous sample is older than 0.1 s, it is used anyway, so two samples always give
  // a result.
  if (i == samples_.size() - 1) i--;
  const Sample& first = samples_[i];
  double dt = last.t - first.t;
  // Equal timestamps give zero velocity rather than a division by zero.
  if (dt <= 0) return {};
  Point a = first.p, b = last.p;
  if (v) a = v->convertPointFrom(a, nullptr), b = v->convertPointFrom(b, nullptr);
  return {(b.x - a.x) / dt, (b.y - a.y) / dt};
}

void PanGestureRecognizer::touchesBegan(const Touches& t) {
  // Taken before the new finger is added, so the jump it causes can be measured.
  Point before = touches_.empty() ? Point{} : centroid();
  GestureRecognizer::touchesBegan(t);
  // Before the pan begins, start_ snaps to the new centroid, which restarts the hysteresis. After
  // that, start_ shifts by the jump. For example, with start_ at (70,100) and one finger at
  // (100,100), a second finger at (200,100) moves the centroid to (150,100) and start_ to
  // (120,100), keeping the translation at (30,0).
  if (state_ == GestureState::Possible) {
    start_ = centroid();
  } else {
    // Another finger: keep the translation continuous.
    start_ = start_ + (centroid() - before);
  }
  // Too many fingers fails the pan only before it begins.
  if (touches_.size() > maximumNumberOfTouches && state_ == GestureState::Possible) setState(GestureState::Failed);
  samples_.push_back({centroid(), touchTime(t)});
}

void PanGestureRecognizer::touchesMoved(const Touches& t) {
  samples_.push_back({centroid(), touchTime(t)});
  // Past 64 samples, the oldest 32 are dropped. Velocity needs only the last 0.1 s.
  if (samples_.size() > 64) samples_.erase(samples_.begin(), samples_.begin() + 32);
  if (state_ == GestureState::Possible) {
    // A wrong finger count makes the pan wait rather than fail. Samples are still recorded.
    if (touches_.size() < minimumNumberOfTouches || touches_.size() > maximumNumberOfTouches) return;
    if (distance(centroid(), start_) >= hysteresis) setState(GestureState::Began);
  } else if (state_ == GestureState::Began || state_ == GestureState::Changed) {
    setState(GestureState::Changed);
  }
}

void PanGestureRecognizer::touchesEnded(const Touches& t) {
  Point before = centroid();
  bool active = state_ == GestureState::Began || state_ == GestureState::Changed;
  // The final sample is the centroid before the lift, dated at the lift, so velocity includes the
  // end of the motion. Ended is sent while the touches are still tracked.
  if (active && touches_.size() <= t.size()) {
    samples_.push_back({before, touchTime(t)});
    setState(GestureState::Ended);
    GestureRecognizer::touchesEnded(t);
    return;
  }
  GestureRecognizer::touchesEnded(t);
  if (!touches_.empty()) {
    // A finger lifts while others remain, so start_ shifts to keep the translation from jumping.
    start_ = start_ + (centroid() - before);
  } else if (state_ == GestureState::Possible) {
    setState(GestureState::Failed);
  }
}

// Samples survive until reset, so translation and velocity can still be read after a cancel.
void PanGestureRecognizer::touchesCancelled(const Touches& t) { GestureRecognizer::touchesCancelled(t); }

void PanGestureRecognizer::reset() {
  samples_.clear();
  GestureRecognizer::reset();
}

// Swipe

void SwipeGestureRecognizer::touchesBegan(const Touches& t) {
  // The start point and time are taken only from the first finger of a sequence.
  bool first = touches_.empty();
  GestureRecognizer::touchesBegan(t);
  if (first) {
    start_ = locationInView(nullptr);
    startTime_ = touchTime(t);
  }
}

void SwipeGestureRecognizer::touchesMoved(const Touches& t) {
  if (state_ != GestureState::Possible) return;
  // Time is checked only when a move arrives. A swipe slower than maximumDuration fails.
  if (touchTime(t) - startTime_ > maximumDuration) {
    setState(GestureState::Failed);
    return;
  }
  Point d = locationInView(nullptr) - start_;
  bool ok = false;
  // An allowed direction matches when the displacement along it is at least minimumDistance and
  // larger than across it. For example, rightward with d (60,20) matches. With d (60,70), the
  // vertical part dominates, so it does not.
  if ((direction & SwipeRight) && d.x >= minimumDistance && std::fabs(d.y) < std::fabs(d.x)) ok = true;
  if ((direction & SwipeLeft) && -d.x >= minimumDistance && std::fabs(d.y) < std::fabs(d.x)) ok = true;
  if ((direction & SwipeDown) && d.y >= minimumDistance && std::fabs(d.x) < std::fabs(d.y)) ok = true;
  if ((direction & SwipeUp) && -d.y >= minimumDistance && std::fabs(d.x) < std::fabs(d.y)) ok = true;
  // A matching move with the wrong finger count keeps waiting. The swipe ends directly, as a
  // discrete gesture.
  if (ok && touches_.size() == numberOfTouchesRequired) setState(GestureState::Ended);
}

void SwipeGestureRecognizer::touchesEnded(const Touches& t) {
  GestureRecognizer::touchesEnded(t);
  // Lifting every finger without a match fails the swipe.
  if (touches_.empty() && state_ == GestureState::Possible) setState(GestureState::Failed);
}

void SwipeGestureRecognizer::reset() { GestureRecognizer::reset(); }

}  // namespace ui
