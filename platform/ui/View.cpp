/*
 * Implements the base view. Its geometry is stored as center, bounds and transform, and frame is
 * derived from them. It keeps a subview tree with superview back-pointers, converts coordinates
 * through affine transforms, hit-tests, and forwards touches up the superview chain. Each geometry
 * setter hands the old state to the shared Animator before changing it, so an open animation block
 * can interpolate from it, and the presentation getters read those interpolations back. Layout is
 * deferred: setNeedsLayout marks the view and posts at most one layoutAllWindows pass to the main
 * run loop, and that pass walks every window depth-first. Every change also bumps a global counter
 * read through displayGeneration().
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cairo.h>
#include <cstdio>
#include <cstdlib>

#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {
// Starts at 1 and rises on each markDisplayDirty.
unsigned long long gGeneration = 1;
// Set while a pass is posted but not yet run, so further requests post nothing more.
bool gLayoutScheduled = false;
bool gInLayout = false;

// Views live on the main thread. A debug build stops at the first change made
// elsewhere, naming the thread; a release build goes on, and the change's
// layout waits for the next pass the main thread schedules.
bool OnMainThread([[maybe_unused]] const char* change) {
  if (platform::RunLoop::isMainThread()) return true;
#ifndef NDEBUG
  std::fprintf(stderr, "ui: %s off the main thread (on \"%s\"); views live on the main thread\n", change,
               platform::Thread::currentName().c_str());
  std::fflush(stderr);
  std::abort();
#endif
  // In a release build the caller gets false and skips scheduling.
  return false;
}
}  // namespace

unsigned long long displayGeneration() { return gGeneration; }
void markDisplayDirty() {
  OnMainThread("a view changed");
  ++gGeneration;
}

void layoutAllWindows() {
  // Cleared first, so requests made after this pass can post a new one.
  gLayoutScheduled = false;
  // Views marked while a pass runs wait for the next pass.
  gInLayout = true;
  for (auto& w : Application::shared().windows()) w->layoutIfNeeded();
  gInLayout = false;
}

void scheduleLayoutPass() {
  // The display is marked dirty even when no new pass is posted.
  markDisplayDirty();
  if (gLayoutScheduled || gInLayout || !OnMainThread("a layout asked for")) return;
  gLayoutScheduled = true;
  platform::RunLoop::main().post([] { layoutAllWindows(); });
}

Point Touch::locationInView(const View* v) const { return v ? v->convertPointFrom(location, nullptr) : location; }
Point Touch::previousLocationInView(const View* v) const {
  return v ? v->convertPointFrom(previousLocation, nullptr) : previousLocation;
}

View::View() = default;
View::View(Rect frame) { setFrame(frame); }

View::~View() {
  Animator::shared().forget(this);
  for (auto& s : subviews_) s->superview_ = nullptr;
}

Rect View::frame() const {
  // For example, bounds of 100x50 with center (200, 100) and no transform give a frame of (150,
  // 75, 100, 50).
  Rect local{-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width, bounds_.size.height};
  Rect r = transform_.isIdentity() ? local : transform_.applyRect(local);
  r.origin.x += center_.x;
  r.origin.y += center_.y;
  return r;
}

static AnimatedValue snapshot(const View& v) { return {v.center(), v.bounds(), v.alpha()}; }

void View::setFrame(Rect f) {
  Size size = f.size;
  if (!transform_.isIdentity()) {
    // Undo the transform's effect on the size (exact for quarter turns and scales).
    Affine inv = transform_.inverted();
    Rect r = inv.applyRect({0, 0, f.size.width, f.size.height});
    size = r.size;
  }
  // Only the midpoint is stored; the frame's origin is rebuilt from it and the size.
  Point c{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
  if (!(c == center_)) {
    // The snapshot is taken before the change, giving the animator its from-value.
    Animator::shared().willChange(this, "position", snapshot(*this));
    center_ = c;
  }
  if (!(size == bounds_.size)) {
    Animator::shared().willChange(this, "bounds", snapshot(*this));
    Size old = bounds_.size;
    bounds_.size = size;
    boundsSizeChanged(old, size);
  } else if (Animator::shared().inBlock()) {
    Animator::shared().willChange(this, "position", snapshot(*this));
  }
  setNeedsDisplay();
}

void View::setBounds(Rect b) {
  // An origin-only change, such as scrolling, skips boundsSizeChanged, so it neither autoresizes
  // nor re-lays the subviews.
  if (b == bounds_) return;
  Animator::shared().willChange(this, "bounds", snapshot(*this));
  Size old = bounds_.size;
  bounds_ = b;
  if (!(old == b.size)) boundsSizeChanged(old, b.size);
  setNeedsDisplay();
}

void View::setCenter(Point c) {
  Animator::shared().willChange(this, "position", snapshot(*this));
  center_ = c;
  setNeedsDisplay();
}

void View::setTransform(Affine t) {
  Animator::shared().willChange(this, "transform", snapshot(*this));
  transform_ = t;
  setNeedsDisplay();
}

void View::setAlpha(double a) {
  // Clamped into [0, 1], so 1.5 becomes 1.
  a = std::clamp(a, 0.0, 1.0);
  Animator::shared().willChange(this, "opacity", snapshot(*this));
  alpha_ = a;
  setNeedsDisplay();
}

void View::setHidden(bool h) {
  if (h == hidden_) return;
  hidden_ = h;
  if (h) {
    // Hiding a view makes the first responder resign if it lies inside this subtree; showing a
    // view does nothing here.
    if (auto* w = window(); w && w->firstResponder() && w->firstResponder()->isDescendantOf(this)) {
      w->firstResponder()->resignFirstResponder();
    }
  }
  setNeedsDisplay();
}

void View::setBackgroundColor(Color c) {
  Animator::shared().willChange(this, "backgroundColor", snapshot(*this));
  background_ = c;
  setNeedsDisplay();
}

void View::boundsSizeChanged(Size from, Size to) {
  // Layout is always requested; autoresizing is optional.
  setNeedsLayout();
  if (!autoresizesSubviews_) return;
  double dw = to.width - from.width, dh = to.height - from.height;
  for (auto& s : subviews_) {
    unsigned m = s->autoresizing_;
    if (!m) continue;
    Rect f = s->frame();
    // The size change is split equally among the flexible parts; a flexible trailing margin only
    // takes a share. For example, +30 of width with a flexible left margin and width moves x by 15
    // and widens by 15. A flexible right margin alone leaves the frame unchanged.
    auto adjust = [](double& pos, double& len, double d, bool flexLead, bool flexLen, bool flexTrail) {
      int parts = flexLead + flexLen + flexTrail;
      if (!parts) return;
      double share = d / parts;
      if (flexLead) pos += share;
      if (flexLen) len += share;
    };
    adjust(f.origin.x, f.size.width, dw, m & FlexibleLeftMargin, m & FlexibleWidth, m & FlexibleRightMargin);
    adjust(f.origin.y, f.size.height, dh, m & FlexibleTopMargin, m & FlexibleHeight, m & FlexibleBottomMargin);
    s->setFrame(f);
  }
}

void View::addSubview(const std::shared_ptr<View>& v) { insertSubview(v, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& v, std::size_t index) {
  // A null view, or the view itself, is ignored.
  if (!v || v.get() == this) return;
  // Keeps an owning reference, so the view survives being erased from its old parent's list.
  auto keep = v;
  Window* oldWindow = v->window();
  if (View* p = v->superview_) {
    auto& sv = p->subviews_;
    auto it = std::find(sv.begin(), sv.end(), v);
    if (it != sv.end()) {
      std::size_t at = it - sv.begin();
      sv.erase(it);
      // A move within the same parent past the view's old slot shifts the index down by one. For
      // example, moving A to 3 in [A, B, C] gives [B, C, A].
      if (p == this && at < index) index--;
    }
  }
  // Indexes past the end append.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + index, v);
  v->superview_ = this;
  v->didMoveToSuperview();
  // Window notifications go out only when the view's window actually changes, and they reach all
  // of its descendants.
  if (oldWindow != v->window()) v->notifyMovedToWindow();
  setNeedsLayout();
}

void View::insertSubviewBelow(const std::shared_ptr<View>& v, const View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == sibling; });
  // An unknown sibling sends the view to the back.
  insertSubview(v, it == subviews_.end() ? 0 : it - subviews_.begin());
}

void View::insertSubviewAbove(const std::shared_ptr<View>& v, const View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == sibling; });
  // An unknown sibling puts the view in front.
  insertSubview(v, it == subviews_.end() ? subviews_.size() : it - subviews_.begin() + 1);
}

void View::bringSubviewToFront(const View* v) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == v; });
  if (it == subviews_.end()) return;
  auto keep = *it;
  subviews_.erase(it);
  subviews_.push_back(keep);
  setNeedsDisplay();
}

void View::sendSubviewToBack(const View* v) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == v; });
  if (it == subviews_.end()) return;
  auto keep = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), keep);
  setNeedsDisplay();
}

void View::removeFromSuperview() {
  View* p = superview_;
  if (!p) return;
  // Both the view and its parent are held alive through the callbacks below. shared_from_this
  // needs the view to be owned by a shared_ptr.
  auto keep = shared_from_this();
  auto keepParent = p->weak_from_this().lock();
  Window* oldWindow = window();
  // The first responder resigns while the window is still reachable from the view.
  if (oldWindow && oldWindow->firstResponder() && oldWindow->firstResponder()->isDescendantOf(this)) {
    oldWindow->firstResponder()->resignFirstResponder();
  }
  auto& sv = p->subviews_;
  sv.erase(std::remove(sv.begin(), sv.end(), keep), sv.end());
  superview_ = nullptr;
  didMoveToSuperview();
  if (oldWindow) notifyMovedToWindow();
  p->setNeedsLayout();
}

void View::removeAllSubviews() {
  // Iterates a copy because each removal edits subviews_.
  auto copy = subviews_;
  for (auto& s : copy) s->removeFromSuperview();
}

void View::notifyMovedToWindow() {
  didMoveToWindow();
  // A copy, so callbacks that edit the subviews don't disturb the loop.
  for (auto& s : std::vector<std::shared_ptr<View>>(subviews_)) s->notifyMovedToWindow();
}

View* View::viewWithTag(int tag) {
  // Depth-first search: the view itself, then its subviews in order.
  if (tag_ == tag) return this;
  for (auto& s : subviews_) {
    if (View* v = s->viewWithTag(tag)) return v;
  }
  return nullptr;
}

bool View::isDescendantOf(const View* v) const {
  for (const View* p = this; p; p = p->superview()) {
    if (p == v) return true;
  }
  return false;
}

Window* View::window() const {
  const View* p = this;
  while (auto s = p->superview()) p = s;
  // Null when the root of the chain is not a Window.
  return const_cast<Window*>(dynamic_cast<const Window*>(p));
}

void View::setNeedsLayout() {
  needsLayout_ = true;
  scheduleLayoutPass();
}

void View::layoutIfNeeded() {
  // The flag is cleared before layoutSubviews, so that code may mark the view again. Subviews are
  // visited whether or not this view needed layout.
  if (needsLayout_) {
    needsLayout_ = false;
    layoutSubviews();
  }
  for (auto& s : std::vector<std::shared_ptr<View>>(subviews_)) s->layoutIfNeeded();
}

void View::sizeToFit() {
  // The origin is kept and the current size is offered as the proposal.
  Size s = sizeThatFits(bounds_.size);
  Rect f = frame();
  setFrame({f.origin, s});
}

void View::draw(DrawContext&, Rect) {}

void View::setNeedsDisplay() { markDisplayDirty(); }

View* View::hitTest(Point p) {
  // Hidden, non-interactive or almost transparent views hide their whole subtree from hits.
  if (hidden_ || !interaction_ || alpha_ < 0.01) return nullptr;
  bool inside = pointInside(p);
  // Views that don't clip still pass points outside their bounds to their subviews.
  if (clips_ && !inside) return nullptr;
  // The last subview is topmost, so it is tried first. The point is mapped into the subview's
  // bounds coordinates.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    auto& s = *it;
    Point q = s->toSuperview().inverted().apply(p);
    if (View* hit = s->hitTest(q)) return hit;
  }
  return inside ? this : nullptr;
}

Affine View::toSuperview() const {
  // bounds -> centred local -> transform -> the superview's bounds coordinates.
  Affine a = Affine::translation(-bounds_.origin.x - bounds_.size.width / 2, -bounds_.origin.y - bounds_.size.height / 2);
  a = a.then(transform_);
  return a.then(Affine::translation(center_.x, center_.y));
}

Affine View::toWindow() const {
  // A view with no superview is its own window space.
  if (!superview()) return {};
  Affine a = toSuperview();
  // Stops below the root, so the root's own transform and center are not applied.
  for (const View* p = superview(); p && p->superview(); p = p->superview()) a = a.then(p->toSuperview());
  return a;
}

Point View::convertPointTo(Point p, const View* to) const {
  Point w = toWindow().apply(p);
  // A null target means window coordinates.
  return to ? to->toWindow().inverted().apply(w) : w;
}

Point View::convertPointFrom(Point p, const View* from) const {
  Point w = from ? from->toWindow().apply(p) : p;
  return toWindow().inverted().apply(w);
}

Rect View::convertRectTo(Rect r, const View* to) const {
  Affine a = toWindow();
  if (to) a = a.then(to->toWindow().inverted());
  return a.applyRect(r);
}

Rect View::convertRectFrom(Rect r, const View* from) const {
  Affine a = from ? from->toWindow() : Affine{};
  a = a.then(toWindow().inverted());
  return a.applyRect(r);
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g) {
  if (!g) return;
  // A recognizer attached elsewhere is first detached from that view.
  if (auto* old = g->view()) old->removeGestureRecognizer(g.get());
  recognizers_.push_back(g);
  g->setView(this);
}

void View::removeGestureRecognizer(const GestureRecognizer* g) {
  auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](auto& r) { return r.get() == g; });
  if (it == recognizers_.end()) return;
  (*it)->setView(nullptr);
  recognizers_.erase(it);
}

void View::touchesBegan(const Touches& t) {
  // By default touches are passed up the superview chain until some view overrides them.
  if (auto s = superview()) s->touchesBegan(t);
}
void View::touchesMoved(const Touches& t) {
  if (auto s = superview()) s->touchesMoved(t);
}
void View::touchesEnded(const Touches& t) {
  if (auto s = superview()) s->touchesEnded(t);
}
void View::touchesCancelled(const Touches& t) {
  if (auto s = superview()) s->touchesCancelled(t);
}

bool View::becomeFirstResponder() {
  if (!canBecomeFirstResponder()) return false;
  Window* w = window();
  if (!w) return false;
  // False when the view cannot respond, has no window, or the window refuses.
  return w->setFirstResponder(this);
}

bool View::resignFirstResponder() {
  Window* w = window();
  // A view that is not the first responder has nothing to resign and reports success.
  if (w && w->firstResponder() == this) return w->setFirstResponder(nullptr);
  return true;
}

bool View::isFirstResponder() const {
  Window* w = window();
  return w && w->firstResponder() == this;
}

void View::animate(double duration, const std::function<void()>& changes, std::function<void(bool)> completion,
                   double delay) {
  auto& a = Animator::shared();
  a.begin(duration, delay, std::move(completion));
  // The changes run between begin and end, so every setter's willChange joins this block. A layout
  // pass is posted after the block closes.
  if (changes) changes();
  a.end();
  scheduleLayoutPass();
}

void View::performWithoutAnimation(const std::function<void()>& changes) {
  auto& a = Animator::shared();
  // The previous setting is restored afterwards, so nested calls keep the outer state.
  bool was = a.enabled();
  a.setEnabled(false);
  changes();
  a.setEnabled(was);
}

void View::setAnimationsEnabled(bool enabled) { Animator::shared().setEnabled(enabled); }
bool View::areAnimationsEnabled() { return Animator::shared().enabled(); }

void View::transition(View* view, int kind, double duration, const std::function<void()>& changes,
                      std::function<void(bool)> completion) {
  (void)kind;
  if (changes) changes();
  if (view) {
    // With a view, the completion rides on a keyed animation. Without one, it is posted with true,
    // so it never runs synchronously.
    view->addAnimation("transition", duration, std::move(completion));
  } else if (completion) {
    platform::RunLoop::main().post([completion] { completion(true); });
  }
}

void View::addAnimation(const std::string& key, double duration, std::function<void(bool)> completion) {
  Animator::shared().addKeyed(this, key, duration, std::move(completion));
  markDisplayDirty();
}
void View::removeAnimation(const std::string& key) { Animator::shared().removeKeyed(this, key); }
bool View::hasAnimation(const std::string& key) const { return Animator::shared().hasKeyed(this, key); }
void View::removeAllAnimations() { Animator::shared().forget(this); }

Rect View::presentationFrame() const {
  AnimatedValue from;
  double p = 1;
  Point c = center_;
  Size s = bounds_.size;
  // p is the animation's progress. A center animating from (0, 0) to (100, 0) at p = 0.25 reads
  // (25, 0). With no animation, the model value is returned.
  if (Animator::shared().presentation(this, "position", from, p)) {
    c = {from.center.x + (center_.x - from.center.x) * p, from.center.y + (center_.y - from.center.y) * p};
  }
  if (Animator::shared().presentation(this, "bounds", from, p)) {
    s = {from.bounds.size.width + (bounds_.size.width - from.bounds.size.width) * p,
         from.bounds.size.height + (bounds_.size.height - from.bounds.size.height) * p};
  }
  Rect local{-s.width / 2, -s.height / 2, s.width, s.height};
  Rect r = transform_.isIdentity() ? local : transform_.applyRect(local);
  r.origin.x += c.x;
  r.origin.y += c.y;
  return r;
}

double View::presentationAlpha() const {
  AnimatedValue from;
  double p = 1;
  // The same interpolation applies to alpha: from 0 to 1 at p = 0.5 reads 0.5.
  if (Animator::shared().presentation(this, "opacity", from, p)) return from.alpha + (alpha_ - from.alpha) * p;
  return alpha_;
}

Point View::presentationBoundsOrigin() const {
  AnimatedValue from;
  double p = 1;
  if (Animator::shared().presentation(this, "bounds", from, p)) {
    // Interpolates the bounds origin, so scrolling animated through the bounds reads its
    // in-between offset.
    return {from.bounds.origin.x + (bounds_.origin.x - from.bounds.origin.x) * p,
            from.bounds.origin.y + (bounds_.origin.y - from.bounds.origin.y) * p};
  }
  return bounds_.origin;
}

}  // namespace ui
