/*
 * Draws a row of tappable segments, with each title held in a label subview that keeps the order
 * of labels_. All segment geometry comes from widths(), which is recomputed on every call from the
 * bounds and, when asked, from the label text. segmentFrame, layout, drawing and endTracking
 * therefore all use the same slices. layoutSubviews centres each label in its segment and whitens
 * the selected one, and draw fills that segment with tintColor behind it. endTracking turns a lift
 * inside a new segment into a selection plus a ValueChanged action.
 */
#include "platform/ui/SegmentedControl.h"

#include <cairo.h>

#include <algorithm>
#include <numeric>

namespace ui {

SegmentedControl::SegmentedControl(std::vector<std::string> titles) : Control(Rect{0, 0, 200, 30}) {
  // Each title is appended at the current end, so segments keep the order given.
  for (auto& t : titles) insertSegment(t, numberOfSegments());
}

void SegmentedControl::insertSegment(const std::string& title, int index) {
  auto l = std::make_shared<Label>();
  l->setText(title);
  l->setFont(Font::boldSystem(13));
  l->setTextAlignment(TextAlignment::Center);
  l->setUserInteractionEnabled(false);
  // Out-of-range positions go to either end. With 3 segments, index 9 becomes 3 (append) and -2
  // becomes 0.
  index = std::clamp(index, 0, numberOfSegments());
  labels_.insert(labels_.begin() + index, l);
  addSubview(l);
  setNeedsLayout();
  setNeedsDisplay();
}

void SegmentedControl::setTitle(const std::string& title, int segment) {
  if (auto* l = labelForSegment(segment)) {
    l->setText(title);
    setNeedsLayout();
  }
}

std::string SegmentedControl::titleForSegment(int segment) const {
  auto* l = labelForSegment(segment);
  return l ? l->text() : std::string();
}

Label* SegmentedControl::labelForSegment(int segment) const {
  return segment >= 0 && segment < numberOfSegments() ? labels_[segment].get() : nullptr;
}

void SegmentedControl::setSelectedSegmentIndex(int i) {
  // Any out-of-range value clears the selection. With 3 segments, 5 gives kNoSegment.
  selected_ = i >= 0 && i < numberOfSegments() ? i : kNoSegment;
  setNeedsLayout();
  setNeedsDisplay();
}

std::vector<double> SegmentedControl::widths() const {
  int n = numberOfSegments();
  // Equal slices by default, so 200 points over 4 segments gives 50 each. The n == 0 guard avoids
  // dividing by zero.
  std::vector<double> w(n, n ? bounds().width() / n : 0);
  if (!apportionsSegmentWidthsByContent || n == 0) return w;
  double total = 0;
  for (int i = 0; i < n; ++i) {
    // Each segment's measured title width plus 20 points of padding.
    w[i] = text::measure(labels_[i]->text(), labels_[i]->font(), 0, 1).width + 20;
    total += w[i];
  }
  // The spare width (or the shortfall) is shared in proportion.
  double k = total > 0 ? bounds().width() / total : 1;
  for (auto& x : w) x *= k;
  return w;
}

Rect SegmentedControl::segmentFrame(int segment) const {
  auto w = widths();
  if (segment < 0 || segment >= static_cast<int>(w.size())) return {};
  // A segment's x is the sum of the widths before it.
  double x = std::accumulate(w.begin(), w.begin() + segment, 0.0);
  return {x, 0, w[segment], bounds().height()};
}

void SegmentedControl::layoutSubviews() {
  for (int i = 0; i < numberOfSegments(); ++i) {
    Rect f = segmentFrame(i);
    auto& l = labels_[i];
    Size s = l->sizeThatFits({f.width(), f.height()});
    l->setFrame({f.midX() - s.width / 2, f.midY() - s.height / 2, s.width, s.height});
    // The selected title is white so it reads on the tint fill drawn in draw.
    l->setTextColor(i == selected_ ? Color::white(1) : tintColor);
  }
}

void SegmentedControl::draw(DrawContext& ctx, Rect) {
  Rect b = bounds();
  double r = 5;
  fillRoundedRect(ctx.cr, b.insetBy(0.5, 0.5), r, Color::white(1));
  if (selected_ != kNoSegment) {
    // The selected segment, clipped to the control's rounded outline.
    cairo_save(ctx.cr);
    roundedRectPath(ctx.cr, b.insetBy(0.5, 0.5), r);
    cairo_clip(ctx.cr);
    fillRect(ctx.cr, segmentFrame(selected_), tintColor);
    cairo_restore(ctx.cr);
  }
  // Dividers start at the second segment, so none is drawn on the left edge. Each divider is a
  // 1-point line centred on the boundary.
  for (int i = 1; i < numberOfSegments(); ++i) {
    Rect f = segmentFrame(i);
    fillRect(ctx.cr, {f.x() - 0.5, 0, 1, b.height()}, tintColor);
  }
  strokeRoundedRect(ctx.cr, b.insetBy(0.5, 0.5), r, 1, tintColor);
}

std::string SegmentedControl::accessibilityText() const {
  std::string s;
  // Titles joined with "|", for example "A|B|C".
  for (auto& l : labels_) s += (s.empty() ? "" : "|") + l->text();
  return s;
}

void SegmentedControl::endTracking(Point p) {
  // A lift outside the control does nothing, and a lift on the segment already selected sends no
  // event.
  if (!bounds().contains(p)) return;
  for (int i = 0; i < numberOfSegments(); ++i) {
    if (segmentFrame(i).contains(p)) {
      if (i == selected_) return;
      setSelectedSegmentIndex(i);
      sendActionsForControlEvents(ValueChanged);
      return;
    }
  }
}

}  // namespace ui
