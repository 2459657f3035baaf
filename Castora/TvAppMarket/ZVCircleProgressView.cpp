/*
 * Draws a download ring over an icon: the whole bounds are dimmed, a faint full ring is stroked,
 * and a brighter arc covers the done share. Progress changes only trigger a redraw, and the fades
 * last the seconds given at construction.
 */
#include "Castora/TvAppMarket/ZVCircleProgressView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

using namespace ui;

ZVCircleProgressView::ZVCircleProgressView(Rect frame, double innerRatio, double outerRatio, double seconds)
    : View(frame), inner_(innerRatio), outer_(outerRatio), seconds_(seconds) {
  setUserInteractionEnabled(false);
}

void ZVCircleProgressView::setProgress(double p) {
  // Clamped so the arc never passes one full turn: 1.3 becomes 1 and -0.2 becomes 0.
  progress_ = std::clamp(p, 0.0, 1.0);
  setNeedsDisplay();
}

void ZVCircleProgressView::playOpenAnimation() {
  setAlpha(0);
  View::animate(seconds_, [this] { setAlpha(1); });
}

void ZVCircleProgressView::playCloseAnimation() {
  View::animate(seconds_, [this] { setAlpha(0); });
}

void ZVCircleProgressView::draw(DrawContext& ctx, Rect) {
  cairo_t* cr = ctx.cr;
  Rect b = bounds();
  double side = std::min(b.width(), b.height());
  double cx = b.midX(), cy = b.midY();
  double outer = side * outer_, inner = side * inner_;
  // The icon dims outside the ring; the ring fills clockwise from the top.
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
  cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
  cairo_fill(cr);
  cairo_set_line_width(cr, outer - inner);
  // The stroke is centred on the mean radius with the radius gap as its width: side 100 with
  // ratios 0.3 and 0.4 gives radius 35 and width 10, covering 30 to 40.
  double r = (outer + inner) / 2;
  cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_stroke(cr);
  if (progress_ > 0) {
    cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
    // Starts at -π/2, the top. Cairo angles grow clockwise with y pointing down, so progress 0.25
    // ends at angle 0, the right side.
    cairo_arc(cr, cx, cy, r, -M_PI / 2, -M_PI / 2 + 2 * M_PI * progress_);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}
