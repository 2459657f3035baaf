/*
 * A view that one finger drags about its superview while keeping the grabbed point under the
 * finger. On release it animates to the nearest edge, pading_ points in from it.
 */
#include "Castora/DLNA/UI/Controls/UIDragView.h"

#include "Castora/Log/ZVLog.h"

using namespace ui;

UIDragView::UIDragView(Rect frame) : View(frame) {
  panGesture_ = std::make_shared<PanGestureRecognizer>();
  panGesture_->addTarget(this, [this](GestureRecognizer& g) { onViewDrag(static_cast<PanGestureRecognizer&>(g)); });
  addGestureRecognizer(panGesture_);
}

// Unhooks this view from the recogniser it owns.
UIDragView::~UIDragView() { panGesture_->removeTarget(this); }

void UIDragView::onViewDrag(PanGestureRecognizer& g) {
  View* container = superview();
  if (!container) return;
  // Drags with more than one finger are logged and ignored.
  if (g.numberOfTouches() > 1) {
    ZVLog::debug("UIDragView", true, __func__, __LINE__, "numberOfTouches>1  === %d", static_cast<int>(g.state()));
    return;
  }
  Point finger = g.locationInView(container);
  switch (g.state()) {
    case GestureState::Began:
      // Example: centre (100, 100) and finger (90, 110) give an offset of (10, -10), kept for each
      // Changed step.
      offset_ = center() - finger;
      break;
    case GestureState::Changed:
      setCenter(finger + offset_);
      break;
    case GestureState::Ended:
    case GestureState::Cancelled:
    case GestureState::Failed:
      moveToEdge();
      break;
    default:
      break;
  }
}

void UIDragView::moveToEdge() {
  View* container = superview();
  if (!container) return;
  Rect c = container->frame();
  double W = c.width(), H = c.height();
  // With adjustHorizontal set, the container's width and height trade places.
  if (adjustHorizontal_) std::swap(W, H);
  Rect f = frame();
  double x = f.x(), y = f.y(), w = f.width(), h = f.height();
  // Example: container 320 x 480, view at (250, 200) sized 50 x 50 gives gaps 200, 230, 250, 20;
  // right is smallest, so x becomes 320 - 10 - 50 = 260.
  double gaps[4] = {y, H - y - h, x, W - x - w};  // top, bottom, left, right
  int edge = 0;
  for (int i = 1; i < 4; ++i) {
    if (gaps[i] <= gaps[edge]) edge = i;  // a tie goes to the later edge
  }
  double p = pading_;
  Rect to = f;
  if (edge == 0) to = {x, p, w, h};
  if (edge == 1) to = {x, H - p - h, w, h};
  if (edge == 2) to = {p, y, w, h};
  if (edge == 3) to = {W - p - w, y, w, h};
  View::animate(0.5, [this, to] { setFrame(to); });
}
