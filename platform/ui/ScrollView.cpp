/*
 * Scrolls content by moving the bounds origin, which is the content offset, under the control of a
 * pan recognizer and a 60 Hz timer. Dragging moves the offset with a rubber band beyond the
 * limits. On release, a target is chosen by paging or by projecting the momentum, the delegate may
 * adjust it, and the timer eases toward it. TableView stores the y boundaries of its rows for each
 * section, builds cells only for rows that intersect the bounds, and returns cells that leave the
 * bounds or are reloaded to a pool keyed by reuse identifier. Touches in the table highlight the
 * row under the finger and select it when the touch ends on that same row.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
// Seconds as a double since the clock's epoch; only differences are used.
double scrollNowSeconds() { return std::chrono::duration<double>(platform::now().time_since_epoch()).count(); }
}  // namespace

ScrollView::ScrollView() : ScrollView(Rect{}) {}

ScrollView::ScrollView(Rect frame) : View(frame) {
  setClipsToBounds(true);
  pan_ = std::make_shared<PanGestureRecognizer>();
  pan_->name = "scroll";
  // The target is registered under this pointer and removed in the destructor, so the recognizer
  // stops calling into a view that is gone.
  pan_->addTarget(this, [this](GestureRecognizer& g) { handlePan(static_cast<PanGestureRecognizer&>(g)); });
  addGestureRecognizer(pan_);
}

ScrollView::~ScrollView() {
  // Stops the motion timer; its callback holds only a weak pointer in any case.
  if (motion_) motion_->invalidate();
  pan_->removeTarget(this);
}

void ScrollView::setContentSize(Size s) {
  // Requests layout so subclasses such as TableView can update their rows.
  contentSize_ = s;
  setNeedsLayout();
}

// An axis scrolls when the content is larger than the bounds or bouncing is forced; for example,
// content of 320×1000 in bounds of 320×480 scrolls only on Y.
bool ScrollView::canScrollX() const { return contentSize_.width > bounds().width() || alwaysBounceHorizontal; }
bool ScrollView::canScrollY() const { return contentSize_.height > bounds().height() || alwaysBounceVertical; }

// The minimum offset is the negated leading insets, so the inset area before the content can be
// shown.
Point ScrollView::minContentOffset() const { return {-contentInset.left, -contentInset.top}; }

// The content plus its trailing inset, minus the viewport, and never below the minimum; for
// example, a height of 1000 in 480 gives 520, while 300 in 480 gives 0.
Point ScrollView::maxContentOffset() const {
  Point m = minContentOffset();
  return {std::max(m.x, contentSize_.width + contentInset.right - bounds().width()),
          std::max(m.y, contentSize_.height + contentInset.bottom - bounds().height())};
}

Point ScrollView::clampOffset(Point p) const {
  Point lo = minContentOffset(), hi = maxContentOffset();
  return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

void ScrollView::notifyDidScroll() {
  contentOffsetChanged();
  if (delegate) delegate->scrollViewDidScroll(*this);
}

// The animated path stops any motion and, if already at the target, reports the animation ended at
// once. The plain path does not clamp, which the rubber-band drag relies on.
void ScrollView::setContentOffset(Point p, bool animated) {
  if (animated) {
    stopMotion();
    if (p == contentOffset()) {
      if (delegate) delegate->scrollViewDidEndScrollingAnimation(*this);
      return;
    }
    // A programmatic scroll eases over 0.3 seconds.
    startMotion(p, 0.3, false);
    return;
  }
  if (p == contentOffset()) return;
  Rect b = bounds();
  b.origin = p;
  setBounds(b);
  notifyDidScroll();
}

void ScrollView::scrollRectToVisible(Rect r, bool animated) {
  Point o = contentOffset();
  Rect b = bounds();
  // Scrolls as little as needed: a rectangle before the view aligns its leading edge, one past the
  // view aligns its trailing edge. For example, bounds y 0 to 480 and a row at 600 to 644 give an
  // offset of 164.
  if (r.minX() < b.minX()) o.x = r.minX();
  else if (r.maxX() > b.maxX()) o.x = r.maxX() - b.width();
  if (r.minY() < b.minY()) o.y = r.minY();
  else if (r.maxY() > b.maxY()) o.y = r.maxY() - b.height();
  setContentOffset(clampOffset(o), animated);
}

void ScrollView::startMotion(Point target, double duration, bool decelerating) {
  motionFrom_ = contentOffset();
  motionTo_ = target;
  motionStart_ = scrollNowSeconds();
  // The duration is at least one frame, which keeps the divisor in the timer from being zero.
  motionDuration_ = std::max(duration, 1.0 / 60);
  decelerating_ = decelerating;
  // The two flags tell a fling from a programmatic scroll, which picks the delegate callback at
  // the end.
  animating_ = !decelerating;
  // The timer holds only a weak pointer, so it never keeps the view alive; once the view is gone,
  // the timer stops itself.
  std::weak_ptr<View> weak = weak_from_this();
  motion_ = platform::Timer::schedule(platform::seconds(1.0 / 60), true, [weak](platform::Timer& t) {
    auto v = std::static_pointer_cast<ScrollView>(weak.lock());
    if (!v) {
      t.invalidate();
      return;
    }
    // k is the progress from 0 to 1, based on the time since the start.
    double k = std::clamp((scrollNowSeconds() - v->motionStart_) / v->motionDuration_, 0.0, 1.0);
    // A fling uses a quadratic ease-out, fast and then slowing; a programmatic scroll uses
    // smoothstep. At k = 0.5 they give 0.75 and 0.5.
    double e = v->decelerating_ ? 1 - (1 - k) * (1 - k) : k * k * (3 - 2 * k);
    // The last tick lands exactly on the target instead of a value computed from the curve.
    Point p = k >= 1 ? v->motionTo_
                     : Point{v->motionFrom_.x + (v->motionTo_.x - v->motionFrom_.x) * e,
                             v->motionFrom_.y + (v->motionTo_.y - v->motionFrom_.y) * e};
    // Each tick goes through the plain path, so the delegate hears scrollViewDidScroll on every
    // frame.
    v->setContentOffset(p, false);
    if (k >= 1) {
      t.invalidate();
      v->motion_.reset();
      bool wasDecelerating = v->decelerating_;
      // The flags are cleared before the delegate is called, so the delegate sees an idle view and
      // can start a new scroll.
      v->decelerating_ = v->animating_ = false;
      if (v->delegate) {
        if (wasDecelerating) v->delegate->scrollViewDidEndDecelerating(*v);
        else v->delegate->scrollViewDidEndScrollingAnimation(*v);
      }
    }
  });
}

// Stops without telling the delegate that anything ended.
void ScrollView::stopMotion() {
  if (motion_) motion_->invalidate();
  motion_.reset();
  decelerating_ = animating_ = false;
}

void ScrollView::touchesBegan(const Touches&) {
  tracking_ = true;
  // A finger on a moving list stops it.
  if (decelerating_ || animating_) stopMotion();
}
void ScrollView::touchesEnded(const Touches&) { tracking_ = false; }
void ScrollView::touchesCancelled(const Touches&) { tracking_ = false; }

void ScrollView::handlePan(PanGestureRecognizer& g) {
  if (!scrollEnabled) return;
  // Holds a strong reference so delegate callbacks cannot destroy the view in the middle of this
  // handler.
  auto keep = shared_from_this();
  switch (g.state()) {
    case GestureState::Began: {
      stopMotion();
      tracking_ = true;
      dragging_ = true;
      // The pan began after the hysteresis: start from where the finger is now.
      g.setTranslation({0, 0}, this);
      dragStart_ = contentOffset();
      if (delegate) delegate->scrollViewWillBeginDragging(*this);
      break;
    }
    case GestureState::Changed: {
      // Measured in the superview, whose coordinates do not move when this view's offset changes
      // during the drag.
      Point t = g.translationInView(superview() ? superview() : this);
      // Translation in the superview undoes this view's own transform.
      if (superview()) {
        // Mapping both zero and t through the inverse and subtracting leaves only the linear part,
        // as for a vector; for example, a 2× scale turns (10,0) into (5,0).
        Affine a = transform().inverted();
        Point o = a.apply({0, 0});
        Point q = a.apply(t);
        t = {q.x - o.x, q.y - o.y};
      }
      // The finger's movement is subtracted from the offset at the start of the drag: a drag down
      // by 40 from y 100 gives 60.
      Point p = dragStart_;
      if (canScrollX()) p.x -= t.x;
      if (canScrollY()) p.y -= t.y;
      Point c = clampOffset(p);
      if (bounces) {
        // A rubber band: only half of the overshoot is kept. With a minimum of 0 and p.y of −40,
        // the result is −20.
        p = {c.x + (p.x - c.x) / 2, c.y + (p.y - c.y) / 2};
      } else {
        p = c;
      }
      setContentOffset(p, false);
      break;
    }
    case GestureState::Ended:
    case GestureState::Cancelled: {
      tracking_ = false;
      Point v = g.velocityInView(superview() ? superview() : this);
      if (superview()) {
        Affine a = transform().inverted();
        Point o = a.apply({0, 0});
        Point q = a.apply(v);
        v = {q.x - o.x, q.y - o.y};
      }
      // Content moves opposite to the finger; an axis that cannot scroll gets zero.
      v = {canScrollX() ? -v.x : 0, canScrollY() ? -v.y : 0};  // content velocity, points per second
      Point o = contentOffset();
      Point target;
      if (pagingEnabled) {
        // Page sizes are at least 1, which prevents division by zero.
        double pw = std::max(1.0, bounds().width()), ph = std::max(1.0, bounds().height());
        // A flick faster than 300 points a second goes one page past the current fraction,
        // otherwise the nearest page is used; the result stays within one page of the drag start.
        // With 320-point pages, an offset of 400 and a velocity of 500 give page 2 (640), while a
        // slow release gives page 1.
        auto page = [](double off, double size, double vel, double start, double maxOff) {
          double startPage = std::round(start / size);
          double proposed = off / size;
          double p;
          if (vel > 300) p = std::floor(proposed) + 1;
          else if (vel < -300) p = std::ceil(proposed) - 1;
          else p = std::round(proposed);
          p = std::clamp(p, startPage - 1, startPage + 1);
          return std::clamp(p * size, 0.0, std::max(0.0, maxOff));
        };
        Point hi = maxContentOffset();
        target = {canScrollX() ? page(o.x, pw, v.x, dragStart_.x, hi.x) : o.y * 0 + o.x,
                  canScrollY() ? page(o.y, ph, v.y, dragStart_.y, hi.y) : o.y};
      } else {
        // Momentum projects 0.325 seconds of the current velocity and clamps the result; 1000
        // points a second adds 325.
        target = clampOffset({o.x + v.x * 0.325, o.y + v.y * 0.325});
      }
      // The delegate gets the velocity in points a millisecond and may rewrite the target.
      Point velocityMs{v.x / 1000, v.y / 1000};
      if (delegate) delegate->scrollViewWillEndDragging(*this, velocityMs, &target);
      dragging_ = false;
      // The view decelerates only if the target is at least half a point away on some axis.
      bool decelerate = std::fabs(target.x - o.x) >= 0.5 || std::fabs(target.y - o.y) >= 0.5;
      if (delegate) delegate->scrollViewDidEndDragging(*this, decelerate);
      if (decelerate) {
        if (delegate) delegate->scrollViewWillBeginDecelerating(*this);
        double dist = std::hypot(target.x - o.x, target.y - o.y);
        double speed = std::hypot(v.x, v.y);
        // 2·distance/speed is the time to slow from that speed to rest evenly over that distance,
        // clamped to 0.25–2 seconds; 325 points at 1000 gives 0.65. Paging always takes 0.3.
        double d = pagingEnabled ? 0.3 : std::clamp(speed > 1 ? 2 * dist / speed : 0.3, 0.25, 2.0);
        startMotion(target, d, true);
      } else if (!(target == o)) {
        // A gap under half a point is jumped straight to.
        setContentOffset(target, false);
      }
      break;
    }
    default:
      break;
  }
}

void ScrollView::draw(DrawContext& ctx, Rect rect) {
  View::draw(ctx, rect);
}

// TableViewCell

TableViewCell::TableViewCell(std::string reuseIdentifier, int style) : reuseId_(std::move(reuseIdentifier)), style_(style) {
  // The cell starts at 320×44; its content view resizes with it.
  setFrame({0, 0, 320, 44});
  setBackgroundColor(Color::white(1));
  content_ = std::make_shared<View>(Rect{0, 0, 320, 44});
  content_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
  addSubview(content_);
}

Label* TableViewCell::textLabel() {
  // Each subview is made on first access; adding it requests layout.
  if (!text_) {
    text_ = std::make_shared<Label>();
    text_->setFont(Font::boldSystem(18));
    content_->addSubview(text_);
    setNeedsLayout();
  }
  return text_.get();
}

Label* TableViewCell::detailTextLabel() {
  if (!detail_) {
    detail_ = std::make_shared<Label>();
    detail_->setFont(Font::system(14));
    detail_->setTextColor(Color::gray());
    content_->addSubview(detail_);
    setNeedsLayout();
  }
  return detail_.get();
}

ImageView* TableViewCell::imageView() {
  if (!image_) {
    image_ = std::make_shared<ImageView>();
    content_->addSubview(image_);
    setNeedsLayout();
  }
  return image_.get();
}

void TableViewCell::setSelected(bool s, bool) {
  // The animated flag is ignored; a redraw shows or hides the fill.
  selected_ = s;
  setNeedsDisplay();
}

void TableViewCell::setHighlighted(bool h) {
  highlighted_ = h;
  setNeedsDisplay();
}

void TableViewCell::layoutSubviews() {
  Rect b = bounds();
  content_->setFrame({0, 0, b.width(), b.height()});
  if (backgroundView) {
    // The background view is inserted once at index 0, behind the content view.
    if (backgroundView->superview() != this) insertSubview(backgroundView, 0);
    backgroundView->setFrame({0, 0, b.width(), b.height()});
  }
  // 10-point margins. The image is fitted to the height minus 4, keeping its aspect ratio; a 40×40
  // image in a 44-point cell becomes 40×40, and the text starts at 60.
  double x = 10;
  if (image_ && image_->image()) {
    Size s = image_->image()->size();
    double h = std::min(s.height, b.height() - 4);
    // An image with zero height gets a square of side h.
    double w = s.height > 0 ? s.width * h / s.height : h;
    image_->setFrame({x, (b.height() - h) / 2, w, h});
    x += w + 10;
  }
  double w = b.width() - x - 10;
  // Style 3 with a detail text stacks the two labels in the top 55% and the next 40%. Otherwise
  // both labels fill the cell, and style 1 aligns the detail to the right so they share one line.
  bool subtitle = style_ == 3 && detail_ && !detail_->text().empty();
  if (text_) text_->setFrame(subtitle ? Rect{x, 2, w, b.height() * 0.55} : Rect{x, 0, w, b.height()});
  if (detail_) detail_->setFrame(subtitle ? Rect{x, b.height() * 0.55, w, b.height() * 0.4} : Rect{x, 0, w, b.height()});
  if (detail_ && style_ == 1) detail_->setTextAlignment(TextAlignment::Right);
}

void TableViewCell::draw(DrawContext& ctx, Rect) {
  // The fill sits behind the subviews, because renderView draws a view before its children.
  if ((selected_ || highlighted_) && selectionStyle != CellSelectionStyle::None) {
    fillRect(ctx.cr, {0, 0, bounds().width(), bounds().height()},
             selectionStyle == CellSelectionStyle::Blue ? Color::rgb(217, 217, 217) : Color::white(0.85));
  }
}

// TableView

TableView::TableView(Rect frame, int) : ScrollView(frame) {
  // Bounces vertically even when the rows fit.
  alwaysBounceVertical = true;
  setBackgroundColor(Color::white(1));
}

void TableView::setTableHeaderView(std::shared_ptr<View> v) {
  // Row positions depend on the header, so they are rebuilt, but only after the first load.
  if (header_) header_->removeFromSuperview();
  header_ = std::move(v);
  if (header_) addSubview(header_);
  if (loaded_) reloadData();
}

void TableView::setTableFooterView(std::shared_ptr<View> v) {
  if (footer_) footer_->removeFromSuperview();
  footer_ = std::move(v);
  if (footer_) addSubview(footer_);
  if (loaded_) reloadData();
}

int TableView::numberOfRowsInSection(int s) const {
  if (s < 0 || s >= static_cast<int>(rows_.size())) return 0;
  // Each section stores one more boundary than it has rows; a section out of range has none.
  return static_cast<int>(rows_[s].size()) - 1;
}

// Each section holds the top of every row followed by the end of its last row. The header comes
// first, then the sections with no gaps, then the footer. For example, a 50-point header and two
// 44-point rows give {50, 94, 138}.
void TableView::computeRows() {
  rows_.clear();
  double y = header_ ? header_->frame().height() : 0;
  if (header_) header_->setFrame({0, 0, bounds().width(), header_->frame().height()});
  int sections = dataSource ? dataSource->numberOfSectionsInTableView(*this) : 0;
  for (int s = 0; s < sections; ++s) {
    std::vector<double> ys;
    int n = dataSource->numberOfRowsInSection(*this, s);
    for (int r = 0; r < n; ++r) {
      ys.push_back(y);
      double h = tableDelegate_ ? tableDelegate_->heightForRowAtIndexPath(*this, {s, r}) : -1;
      // A negative height from the delegate, or no delegate, falls back to rowHeight.
      y += h < 0 ? rowHeight : h;
    }
    ys.push_back(y);
    rows_.push_back(std::move(ys));
  }
  if (footer_) {
    footer_->setFrame({0, y, bounds().width(), footer_->frame().height()});
    y += footer_->frame().height();
  }
  // The content is as wide as the bounds, so only bouncing allows horizontal movement.
  setContentSize({bounds().width(), y});
}

void TableView::reloadData() {
  loaded_ = true;
  // Every visible cell goes back to the pool, or is dropped if it has no reuse identifier. The
  // selection is then cleared, and the visible rows are requested again.
  for (auto& [ip, cell] : visible_) {
    cell->removeFromSuperview();
    cell->setSelected(false);
    if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
  }
  visible_.clear();
  selected_.reset();
  computeRows();
  layoutCells();
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& id) {
  auto it = pool_.find(id);
  // Returns null when the pool is empty, so the data source must create a cell; otherwise the cell
  // added last is used.
  if (it == pool_.end() || it->second.empty()) return nullptr;
  auto c = it->second.back();
  it->second.pop_back();
  c->prepareForReuse();
  return c;
}

std::size_t TableView::reusePoolSize() const {
  std::size_t n = 0;
  for (auto& [_, v] : pool_) n += v.size();
  return n;
}

Rect TableView::rectForRowAtIndexPath(IndexPath ip) const {
  if (ip.section < 0 || ip.section >= static_cast<int>(rows_.size())) return {};
  auto& ys = rows_[ip.section];
  // The row needs a following boundary to mark its end.
  if (ip.row < 0 || ip.row + 1 >= static_cast<int>(ys.size())) return {};
  return {0, ys[ip.row], bounds().width(), ys[ip.row + 1] - ys[ip.row]};
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath ip) const {
  auto it = visible_.find(ip);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
  std::vector<std::shared_ptr<TableViewCell>> out;
  for (auto& [_, c] : visible_) out.push_back(c);
  return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> out;
  for (auto& [ip, _] : visible_) out.push_back(ip);
  return out;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
  for (int s = 0; s < static_cast<int>(rows_.size()); ++s) {
    auto& ys = rows_[s];
    if (ys.size() < 2 || p.y < ys.front() || p.y >= ys.back()) continue;
    // The first boundary after y, minus one, is the row; with {50, 94, 138} and y = 100, this
    // gives row 1.
    auto it = std::upper_bound(ys.begin(), ys.end(), p.y);
    return IndexPath{s, static_cast<int>(it - ys.begin()) - 1};
  }
  return std::nullopt;
}

void TableView::layoutCells() {
  if (!loaded_ || !dataSource) return;
  Rect b = bounds();
  double top = b.y(), bottom = b.maxY();
  // Rows leaving the visible range go to the reuse pool.
  for (auto it = visible_.begin(); it != visible_.end();) {
    Rect r = rectForRowAtIndexPath(it->first);
    // A row whose rectangle is empty no longer exists; other rows go back to the pool once they
    // lie entirely outside the bounds.
    if (r.isEmpty() || r.maxY() <= top || r.y() >= bottom) {
      it->second->removeFromSuperview();
      it->second->setSelected(false);
      if (!it->second->reuseIdentifier().empty()) pool_[it->second->reuseIdentifier()].push_back(it->second);
      it = visible_.erase(it);
    } else {
      it->second->setFrame(r);
      ++it;
    }
  }
  for (int s = 0; s < static_cast<int>(rows_.size()); ++s) {
    auto& ys = rows_[s];
    if (ys.size() < 2) continue;
    auto first = std::upper_bound(ys.begin(), ys.end(), top);
    // Gives the first row that reaches past the top, or row 0 if the top is above the section.
    int r0 = std::max(0, static_cast<int>(first - ys.begin()) - 1);
    // Continues while a row starts before the bottom edge.
    for (int r = r0; r + 1 < static_cast<int>(ys.size()) && ys[r] < bottom; ++r) {
      IndexPath ip{s, r};
      if (visible_.count(ip)) continue;
      Rect rr = rectForRowAtIndexPath(ip);
      if (rr.isEmpty()) continue;
      auto cell = dataSource->cellForRowAtIndexPath(*this, ip);
      if (!cell) continue;
      // Counts each cell obtained from the data source.
      ++made_;
      cell->setFrame(rr);
      // Cells from the pool come back deselected, so the selection is applied again here.
      cell->setSelected(selected_ && *selected_ == ip);
      if (tableDelegate_) tableDelegate_->willDisplayCell(*this, *cell, ip);
      // Index 0 keeps cells below the header, footer and other subviews.
      insertSubview(cell, 0);
      visible_[ip] = cell;
    }
  }
}

void TableView::setFrame(Rect f) {
  Size old = bounds().size;
  ScrollView::setFrame(f);
  // Only a change of size matters: row widths follow the bounds, and the set of visible rows can
  // change.
  if (loaded_ && !(old == bounds().size)) {
    computeRows();
    for (auto& [ip, c] : visible_) c->setFrame(rectForRowAtIndexPath(ip));
    layoutCells();
  }
}

void TableView::layoutSubviews() {
  // The first layout with a data source performs the initial load.
  if (!loaded_ && dataSource) {
    reloadData();
    return;
  }
  layoutCells();
}

void TableView::scrollToRowAtIndexPath(IndexPath ip, TableScrollPosition pos, bool animated) {
  Rect r = rectForRowAtIndexPath(ip);
  if (r.isEmpty()) return;
  double h = bounds().height();
  double y = contentOffset().y;
  switch (pos) {
    case TableScrollPosition::Top:
      y = r.y();
      break;
    case TableScrollPosition::Middle:
      // For example, a row centred at 500 in a 400-point view gives 300.
      y = r.midY() - h / 2;
      break;
    case TableScrollPosition::Bottom:
      y = r.maxY() - h;
      break;
    case TableScrollPosition::None:
      // None scrolls only when the row lies partly outside the view, as little as needed.
      if (r.y() < y) y = r.y();
      else if (r.maxY() > y + h) y = r.maxY() - h;
      break;
  }
  Point lo = minContentOffset(), hi = maxContentOffset();
  // The result is clamped, so rows near either end cannot scroll past the limits.
  y = std::clamp(y, lo.y, hi.y);
  setContentOffset({contentOffset().x, y}, animated);
}

void TableView::selectRowAtIndexPath(IndexPath ip, bool) {
  // Only one row is selected; the previous cell is cleared if it is visible.
  if (selected_) {
    if (auto c = cellForRowAtIndexPath(*selected_)) c->setSelected(false);
  }
  selected_ = ip;
  // If the row is not visible, the selection is kept and applied when its cell is laid out.
  if (auto c = cellForRowAtIndexPath(ip)) c->setSelected(true);
}

void TableView::deselectRowAtIndexPath(IndexPath ip, bool) {
  if (auto c = cellForRowAtIndexPath(ip)) c->setSelected(false);
  if (selected_ && *selected_ == ip) selected_.reset();
}

void TableView::touchesBegan(const Touches& t) {
  ScrollView::touchesBegan(t);
  if (!allowsSelection || t.empty()) return;
  // Records the row under the first touch and highlights it.
  pressed_ = indexPathForRowAtPoint(t[0]->locationInView(this));
  if (pressed_) {
    if (auto c = cellForRowAtIndexPath(*pressed_)) c->setHighlighted(true);
  }
}

void TableView::touchesEnded(const Touches& t) {
  ScrollView::touchesEnded(t);
  if (!pressed_) return;
  IndexPath ip = *pressed_;
  pressed_.reset();
  if (auto c = cellForRowAtIndexPath(ip)) c->setHighlighted(false);
  auto now = t.empty() ? std::nullopt : indexPathForRowAtPoint(t[0]->locationInView(this));
  // The row is selected only if the touch ends on the row where it began.
  if (!now || *now != ip) return;
  selectRowAtIndexPath(ip, false);
  if (tableDelegate_) tableDelegate_->didSelectRowAtIndexPath(*this, ip);
}

void TableView::touchesCancelled(const Touches& t) {
  ScrollView::touchesCancelled(t);
  // Cancelling removes the highlight without selecting.
  if (pressed_) {
    if (auto c = cellForRowAtIndexPath(*pressed_)) c->setHighlighted(false);
  }
  pressed_.reset();
}

void TableView::draw(DrawContext& ctx, Rect rect) {
  ScrollView::draw(ctx, rect);
  if (!separatorLines) return;
  for (auto& [ip, c] : visible_) {
    Rect r = c->frame();
    // A half-point line along each visible cell's bottom, starting 15 points from the left.
    fillRect(ctx.cr, {15, r.maxY() - 0.5, r.width() - 15, 0.5}, separatorColor);
  }
}

}  // namespace ui
