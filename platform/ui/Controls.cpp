/*
 * Draws and drives the toolkit's basic controls with cairo: text and image views, the Control base
 * class that turns touches into control events for registered targets, and the Button, Slider,
 * Switch, text input and activity indicator built on it. Control tracks one touch at a time
 * through touchesBegan, touchesMoved and touchesEnded. It calls the subclass hooks beginTracking,
 * continueTracking and endTracking, then fires the target actions; Slider and Switch change their
 * values inside those hooks. Setters mark the view for redisplay or layout rather than drawing
 * directly. Text lengths and cursor positions are counted in UTF-8 characters through utf8Length
 * and utf8Prefix.
 */
#include "platform/ui/Controls.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Window.h"

namespace ui {

std::size_t utf8Length(const std::string& s) {
  std::size_t n = 0;
  // Counts code points by counting every byte that is not a continuation byte (10xxxxxx); for
  // example, "é" is two bytes but one character.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Returns the bytes before the character numbered chars + 1, and the whole string if the count
// runs past the end. Example: chars 1 on "aé" stops at é's lead byte and returns "a".
std::string utf8Prefix(const std::string& s, std::size_t chars) {
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Breaking only at a lead byte keeps the prefix from ever ending inside a multi-byte
      // character.
      if (n == chars) break;
      ++n;
    }
    ++i;
  }
  return s.substr(0, i);
}

// Label

void Label::setText(std::string t) {
  text_ = std::move(t);
  setNeedsDisplay();
}
void Label::setFont(Font f) {
  font_ = f;
  setNeedsDisplay();
}
void Label::setTextColor(Color c) {
  color_ = c;
  setNeedsDisplay();
}

Size Label::sizeThatFits(Size size) const {
  // A single-line label measures at unconstrained width (maxW 0) and clips; a multi-line one wraps
  // within the proposed width.
  double maxW = lines_ == 1 ? 0 : size.width;
  Size s = text::measure(text_, font_, maxW, lines_, lines_ == 1 ? LineBreak::Clip : mode_);
  return s;
}

void Label::draw(DrawContext& ctx, Rect) {
  Font f = font_;
  // Shrinks the font one point at a time until the single line fits the bounds width or the
  // minimum is reached. For example, 17 pt with a minimum of 12 tries 16, 15, 14, 13 and 12 at
  // most.
  if (adjustsFontSizeToFitWidth && lines_ == 1 && minimumFontSize > 0) {
    while (f.size > minimumFontSize && text::measure(text_, f, 0, 1).width > bounds().width()) f.size -= 1;
  }
  // The highlighted colour applies only when it is set with a non-zero alpha.
  Color c = highlighted_ && highlightedColor_.a > 0 ? highlightedColor_ : color_;
  Rect r{0, 0, bounds().width(), bounds().height()};
  // The shadow is drawn first, offset, so the text lands on top of it.
  if (shadow_.a > 0) {
    text::draw(ctx.cr, text_, f, shadow_, {r.x() + shadowOffset_.x, r.y() + shadowOffset_.y, r.width(), r.height()},
               align_, lines_, mode_);
  }
  text::draw(ctx.cr, text_, f, c, r, align_, lines_, mode_);
}

void Label::setAutoBreakLineText(const std::string& t, double maxHeight) {
  // lines_ 0 means unlimited. The frame height becomes the wrapped height at the current width,
  // capped by maxHeight when maxHeight is positive.
  lines_ = 0;
  mode_ = LineBreak::WordWrap;
  Rect f = frame();
  double h = text::measure(t, font_, f.width(), 0).height;
  if (maxHeight > 0) h = std::min(h, maxHeight);
  setFrame({f.x(), f.y(), f.width(), h});
  setText(t);
}

// ImageView

ImageView::ImageView() { setUserInteractionEnabled(false); }
ImageView::ImageView(Rect frame) : View(frame) { setUserInteractionEnabled(false); }
ImageView::ImageView(std::shared_ptr<Image> image) : image_(std::move(image)) {
  setUserInteractionEnabled(false);
  // An image view made from an image takes the image's size.
  if (image_) setFrame({0, 0, image_->size().width, image_->size().height});
}
ImageView::~ImageView() {
  if (timer_) timer_->invalidate();
}

void ImageView::setImage(std::shared_ptr<Image> i) {
  image_ = std::move(i);
  setNeedsDisplay();
}

void ImageView::startAnimating() {
  // Needs frames, and does nothing while already running.
  if (frames_.empty() || timer_) return;
  // Without a duration the frames play at 30 per second; for example, 15 frames give a 0.5 s cycle
  // with one frame every 1/30 s.
  double d = animationDuration > 0 ? animationDuration : frames_.size() / 30.0;
  // The repeating timer holds only a weak pointer, so it does not keep the view alive; once the
  // view is gone, the timer invalidates itself.
  std::weak_ptr<View> weak = weak_from_this();
  frame_ = 0;
  timer_ = platform::Timer::schedule(platform::seconds(d / frames_.size()), true, [weak](platform::Timer& t) {
    auto v = std::static_pointer_cast<ImageView>(weak.lock());
    if (!v) {
      t.invalidate();
      return;
    }
    v->frame_ = (v->frame_ + 1) % v->frames_.size();
    v->setNeedsDisplay();
  });
}

void ImageView::stopAnimating() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  frame_ = 0;
  setNeedsDisplay();
}

Size ImageView::sizeThatFits(Size s) const { return image_ ? image_->size() : s; }

void ImageView::draw(DrawContext& ctx, Rect) {
  std::shared_ptr<Image> img = image_;
  // While animating, the current frame replaces the image; otherwise the highlighted image is used
  // when the view is highlighted and that image is set.
  if (timer_ && !frames_.empty()) img = frames_[frame_ % frames_.size()];
  else if (highlighted_ && highlighted_image_) img = highlighted_image_;
  if (!img) return;
  Rect b{0, 0, bounds().width(), bounds().height()};
  Rect r = b;
  Size is = img->size();
  // Icons, AspectFit and Center scale the image inside the bounds while keeping its proportions;
  // images with cap insets, and all other modes, fill the bounds.
  bool fit = img->kind() == Image::Kind::Icon || contentMode() == ContentMode::AspectFit ||
             contentMode() == ContentMode::Center;
  if (fit && is.width > 0 && is.height > 0 && img->capInsets() == EdgeInsets{}) {
    double k = std::min(b.width() / is.width, b.height() / is.height);
    // Center never enlarges. A 20×20 image in 40×40 bounds gets k = 2 under AspectFit, but k = 1
    // under Center, where it is drawn 20×20 in the middle.
    if (contentMode() == ContentMode::Center) k = std::min(k, 1.0);
    r = {b.midX() - is.width * k / 2, b.midY() - is.height * k / 2, is.width * k, is.height * k};
  }
  img->draw(ctx.cr, r);
}

// Control

void Control::addTarget(const void* target, unsigned events, Action action) {
  // A target may be added several times, and each entry fires on its own.
  targets_.push_back({target, events, std::move(action)});
}

void Control::removeTarget(const void* target, unsigned events) {
  for (auto& t : targets_) {
    // A null target strips the events from every entry; entries left with no events are dropped.
    if (!target || t.key == target) t.events &= ~events;
  }
  std::erase_if(targets_, [](const Target& t) { return t.events == 0; });
}

void Control::sendActionsForControlEvents(unsigned events) {
  // Keeping the control alive and iterating a copy lets an action remove targets or release the
  // control in the middle of dispatch.
  auto keep = shared_from_this();
  auto copy = targets_;
  for (auto& t : copy) {
    if (t.events & events) t.action(*this);
  }
}

void Control::setEnabled(bool e) {
  enabled_ = e;
  stateChanged();
  setNeedsDisplay();
}
void Control::setSelected(bool s) {
  selected_ = s;
  stateChanged();
  setNeedsDisplay();
}
void Control::setHighlighted(bool h) {
  highlighted_ = h;
  stateChanged();
  setNeedsDisplay();
}

// The bits combine; for example, highlighted and selected together give
// StateHighlighted|StateSelected, which Button's lookup resolves.
unsigned Control::state() const {
  unsigned s = StateNormal;
  if (highlighted_) s |= StateHighlighted;
  if (!enabled_) s |= StateDisabled;
  if (selected_) s |= StateSelected;
  return s;
}

View* Control::hitTest(Point p) {
  // A disabled, visible control containing the point returns no view, so neither it nor its
  // subviews get the touch.
  if (!enabled_ && pointInside(p) && !isHidden()) return nullptr;
  return View::hitTest(p);
}

void Control::touchesBegan(const Touches& t) {
  // Only the first touch of a began event is tracked, and touches arriving while one is already
  // tracked are ignored.
  if (!enabled_ || tracking_ || t.empty()) return;
  touchId_ = t[0]->id;
  tracking_ = true;
  inside_ = true;
  setHighlighted(true);
  Point p = t[0]->locationInView(this);
  beginTracking(p);
  sendActionsForControlEvents(TouchDown);
}

void Control::touchesMoved(const Touches& t) {
  if (!tracking_) return;
  for (auto* x : t) {
    // Touches other than the tracked one are skipped.
    if (x->id != touchId_) continue;
    Point p = x->locationInView(this);
    // A finger may stray a little outside before it counts as outside.
    bool in = bounds().insetBy(-70, -70).contains(p);
    // Enter and exit fire only when the boundary is crossed; drag-inside and drag-outside fire on
    // every move.
    if (in != inside_) sendActionsForControlEvents(in ? TouchDragEnter : TouchDragExit);
    inside_ = in;
    if (isHighlighted() != in) setHighlighted(in);
    continueTracking(p);
    sendActionsForControlEvents(in ? TouchDragInside : TouchDragOutside);
  }
}

void Control::touchesEnded(const Touches& t) {
  if (!tracking_) return;
  for (auto* x : t) {
    if (x->id != touchId_) continue;
    Point p = x->locationInView(this);
    bool in = bounds().insetBy(-70, -70).contains(p);
    // Tracking state is cleared before the hooks run, so the control is idle by the time its
    // actions fire.
    tracking_ = false;
    touchId_ = -1;
    setHighlighted(false);
    // endTracking or a TouchUpInside action may remove the control from its superview; this
    // reference keeps it alive until the loop ends.
    auto keep = shared_from_this();
    endTracking(p);
    sendActionsForControlEvents(in ? TouchUpInside : TouchUpOutside);
  }
}

void Control::touchesCancelled(const Touches& t) {
  if (!tracking_) return;
  for (auto* x : t) {
    if (x->id != touchId_) continue;
    tracking_ = false;
    touchId_ = -1;
    setHighlighted(false);
    // A cancellation runs no endTracking hook and reports neither inside nor outside.
    sendActionsForControlEvents(TouchCancel);
  }
}

// Button

Button::Button() : Button(Rect{}) {}
Button::Button(Rect frame) : Control(frame) {
  title_ = std::make_shared<Label>();
  title_->setUserInteractionEnabled(false);
  title_->setTextAlignment(TextAlignment::Center);
  title_->setFont(Font::system(15));
  image_ = std::make_shared<ImageView>();
  image_->setUserInteractionEnabled(false);
  addSubview(image_);
  addSubview(title_);
  // The normal title colour defaults to white, and other states fall back to it through lookup.
  colors_[StateNormal] = Color::white(1);
}

// Tries the exact state first, then selected, then highlighted, then normal, and finally a
// default-constructed value. For highlighted|selected with only selected and normal set, the
// selected entry wins.
template <typename T>
T Button::lookup(const std::map<unsigned, T>& m, unsigned state) const {
  auto it = m.find(state);
  if (it != m.end()) return it->second;
  // Selected and highlighted together fall back to selected, then to normal.
  if (state & StateSelected) {
    it = m.find(StateSelected);
    if (it != m.end()) return it->second;
  }
  if (state & StateHighlighted) {
    it = m.find(StateHighlighted);
    if (it != m.end()) return it->second;
  }
  it = m.find(StateNormal);
  return it != m.end() ? it->second : T{};
}

void Button::setTitle(const std::string& t, unsigned state) {
  titles_[state] = t;
  stateChanged();
}
std::string Button::titleForState(unsigned state) const { return lookup(titles_, state); }
void Button::setTitleColor(Color c, unsigned state) {
  colors_[state] = c;
  stateChanged();
}
Color Button::titleColorForState(unsigned state) const { return lookup(colors_, state); }
void Button::setImage(std::shared_ptr<Image> i, unsigned state) {
  images_[state] = std::move(i);
  stateChanged();
}
std::shared_ptr<Image> Button::imageForState(unsigned state) const { return lookup(images_, state); }
void Button::setBackgroundImage(std::shared_ptr<Image> i, unsigned state) {
  backgrounds_[state] = std::move(i);
  setNeedsDisplay();
}
std::shared_ptr<Image> Button::backgroundImageForState(unsigned state) const { return lookup(backgrounds_, state); }

// Pushes the current state's title, colour and image into the subviews, then re-lays them out
// because their sizes may change.
void Button::stateChanged() {
  unsigned s = state();
  title_->setText(titleForState(s));
  title_->setTextColor(titleColorForState(s));
  image_->setImage(imageForState(s));
  setNeedsLayout();
  setNeedsDisplay();
}

// Places the one-line title width and the image width side by side and adds the content insets;
// the proposed size is ignored.
Size Button::sizeThatFits(Size) const {
  Size t = text::measure(title_->text(), title_->font(), 0, 1);
  Size i = image_->image() ? image_->image()->size() : Size{};
  return {t.width + i.width + contentEdgeInsets.left + contentEdgeInsets.right,
          std::max(t.height, i.height) + contentEdgeInsets.top + contentEdgeInsets.bottom};
}

void Button::layoutSubviews() {
  Rect b = bounds();
  Rect content{contentEdgeInsets.left, contentEdgeInsets.top,
               b.width() - contentEdgeInsets.left - contentEdgeInsets.right,
               b.height() - contentEdgeInsets.top - contentEdgeInsets.bottom};
  Size is = image_->image() ? image_->image()->size() : Size{};
  is.width = std::min(is.width, content.width());
  is.height = std::min(is.height, content.height());
  bool hasTitle = !title_->text().empty();
  Size ts = hasTitle ? text::measure(title_->text(), title_->font(), 0, 1) : Size{};
  // The title is clipped so that image and title together never exceed the content width; for
  // example, content 100 with image 30 cuts a 90-wide title to 70.
  ts.width = std::min(ts.width, std::max(0.0, content.width() - is.width));
  double total = is.width + ts.width;
  double x = content.x();
  // Example: content width 100, image 20 and title 50 give a total of 70, so the centred pair
  // starts 15 points in.
  if (contentHorizontalAlignment == ContentHorizontalAlignment::Center) x += (content.width() - total) / 2;
  if (contentHorizontalAlignment == ContentHorizontalAlignment::Right) x += content.width() - total;
  image_->setFrame({x + imageEdgeInsets.left - imageEdgeInsets.right, content.midY() - is.height / 2 + imageEdgeInsets.top - imageEdgeInsets.bottom,
                    is.width, is.height});
  // Fill gives the title everything to the right of the image; the other modes use the measured
  // width.
  double tw = contentHorizontalAlignment == ContentHorizontalAlignment::Fill ? content.width() - is.width : ts.width;
  title_->setFrame({x + is.width + titleEdgeInsets.left - titleEdgeInsets.right,
                    content.y() + titleEdgeInsets.top - titleEdgeInsets.bottom, tw, content.height()});
  // The label's alignment follows the horizontal alignment, with Fill counted as centred.
  title_->setTextAlignment(contentHorizontalAlignment == ContentHorizontalAlignment::Left    ? TextAlignment::Left
                           : contentHorizontalAlignment == ContentHorizontalAlignment::Right ? TextAlignment::Right
                                                                                           : TextAlignment::Center);
}

void Button::draw(DrawContext& ctx, Rect) {
  if (auto bg = backgroundImageForState(state())) bg->draw(ctx.cr, {0, 0, bounds().width(), bounds().height()});
  else if (isHighlighted() && backgroundColor().a == 0 && !backgrounds_.empty()) {
  }
  // When highlighted, a translucent overlay darkens the button, unless a dedicated highlighted
  // background exists; this applies only to buttons with an image or some background image.
  if (isHighlighted() && adjustsImageWhenHighlighted && !backgrounds_.count(StateHighlighted) &&
      (image_->image() || !backgrounds_.empty())) {
    fillRoundedRect(ctx.cr, {0, 0, bounds().width(), bounds().height()}, 4, Color::white(0, 0.15));
  }
}

// Slider

void Slider::setValue(double v, bool) {
  // The value is clamped into [minimumValue, maximumValue]; the animated flag is ignored.
  value_ = std::clamp(v, minimumValue, maximumValue);
  setNeedsDisplay();
}

double Slider::valueAt(Point p) const {
  // The track is inset 10 points on each side, and the width floor of 1 avoids dividing by zero.
  // Example: width 220, range 0 to 1 and x 110 give (110 − 10) / 200 = 0.5.
  double w = std::max(1.0, bounds().width() - 20);
  double f = std::clamp((p.x - 10) / w, 0.0, 1.0);
  return minimumValue + f * (maximumValue - minimumValue);
}

void Slider::beginTracking(Point) {}
void Slider::continueTracking(Point p) {
  setValue(valueAt(p));
  // With continuous off, ValueChanged is sent only on release.
  if (continuous) sendActionsForControlEvents(ValueChanged);
}
void Slider::endTracking(Point p) {
  setValue(valueAt(p));
  sendActionsForControlEvents(ValueChanged);
}

void Slider::draw(DrawContext& ctx, Rect) {
  double w = bounds().width(), h = bounds().height();
  // An empty or reversed range draws the thumb at the start.
  double f = maximumValue > minimumValue ? (value_ - minimumValue) / (maximumValue - minimumValue) : 0;
  double x = 10 + f * (w - 20);
  fillRoundedRect(ctx.cr, {10, h / 2 - 2, w - 20, 4}, 2, Color::white(0.8));
  fillRoundedRect(ctx.cr, {10, h / 2 - 2, x - 10, 4}, 2, Color::rgb(0, 122, 255));
  fillRoundedRect(ctx.cr, {x - 10, h / 2 - 10, 20, 20}, 10, Color::white(1));
  strokeRoundedRect(ctx.cr, {x - 10, h / 2 - 10, 20, 20}, 10, 1, Color::white(0.7));
}

// Switch

Switch::Switch() : Switch(Rect{0, 0, 51, 31}) {}
Switch::Switch(Rect frame) : Control(frame) {}

void Switch::setOn(bool on, bool) {
  on_ = on;
  setNeedsDisplay();
}

void Switch::endTracking(Point p) {
  // The switch toggles only when released within the slop; a release further out leaves it
  // unchanged.
  if (!bounds().insetBy(-70, -70).contains(p)) return;
  setOn(!on_, true);
  sendActionsForControlEvents(ValueChanged);
}

void Switch::draw(DrawContext& ctx, Rect) {
  double w = bounds().width(), h = bounds().height();
  fillRoundedRect(ctx.cr, {0, 0, w, h}, h / 2, on_ ? Color::rgb(76, 217, 100) : Color::white(0.88));
  // The knob sits at the left or the right end, 2 points in from the edge.
  double x = on_ ? w - h + 2 : 2;
  fillRoundedRect(ctx.cr, {x, 2, h - 4, h - 4}, (h - 4) / 2, Color::white(1));
}

// TextField

void TextField::setText(std::string t) {
  text_ = std::move(t);
  setNeedsDisplay();
}

void TextField::insertText(const std::string& t) {
  // A newline is never inserted: it asks shouldReturn (a missing handler means yes) and then sends
  // EditingDidEndOnExit.
  if (t == "\n") {
    if (!shouldReturn || shouldReturn(*this)) sendActionsForControlEvents(EditingDidEndOnExit);
    return;
  }
  // shouldChange can veto a change; it receives the inserted text, or an empty string for a
  // deletion.
  if (shouldChange && !shouldChange(*this, t)) return;
  text_ += t;
  setNeedsDisplay();
  sendActionsForControlEvents(EditingChanged);
}

void TextField::deleteBackward() {
  if (text_.empty()) return;
  if (shouldChange && !shouldChange(*this, "")) return;
  // Removes one whole character, so a multi-byte character goes in one step.
  text_ = utf8Prefix(text_, utf8Length(text_) - 1);
  setNeedsDisplay();
  sendActionsForControlEvents(EditingChanged);
}

void TextField::didBecomeFirstResponder() { sendActionsForControlEvents(EditingDidBegin); }
void TextField::didResignFirstResponder() { sendActionsForControlEvents(EditingDidEnd); }
void TextField::endTracking(Point p) {
  // Only a tap inside the strict bounds, without the tracking slop, starts editing.
  if (bounds().contains(p)) becomeFirstResponder();
}

void TextField::draw(DrawContext& ctx, Rect) {
  Rect r{6, 0, bounds().width() - 12, bounds().height()};
  std::string shown = text_;
  if (secureTextEntry) {
    shown.clear();
    // Draws one bullet per character, not per byte.
    for (std::size_t i = 0; i < utf8Length(text_); ++i) shown += "\u2022";
  }
  bool editing = isFirstResponder();
  Color cursor = Color::rgb(0, 122, 255);
  double cursorTop = bounds().height() / 2 - font.size / 2 - 2, cursorHeight = font.size + 4;
  if (shown.empty()) {
    // The cursor stands in front of the placeholder, not over its first letter.
    Rect p = editing ? Rect{r.x() + 4, r.y(), r.width() - 4, r.height()} : r;
    text::draw(ctx.cr, placeholder, font, Color::white(0.7), p, TextAlignment::Left, 1, LineBreak::TruncateTail);
    if (editing) fillRect(ctx.cr, {r.x(), cursorTop, 2, cursorHeight}, cursor);
    return;
  }
  // Long text is truncated at the head so the end, where typing happens, stays visible.
  text::draw(ctx.cr, shown, font, textColor, r, TextAlignment::Left, 1, LineBreak::TruncateHead);
  if (editing) {
    // The cursor follows the end of the text but stays at least 4 points inside the right edge.
    double x = 6 + text::measure(shown, font, 0, 1).width + 1;
    fillRect(ctx.cr, {std::min(x, bounds().width() - 4), cursorTop, 2, cursorHeight}, cursor);
  }
}

// TextView

void TextView::setText(std::string t) {
  text_ = std::move(t);
  std::size_t n = utf8Length(text_);
  // When the text shrinks, a selection that lay past the end moves to the new end.
  if (selection_.location > n) selection_ = {n, 0};
  setNeedsDisplay();
}

void TextView::setSelectedRange(TextRange r) {
  std::size_t n = utf8Length(text_);
  r.location = std::min(r.location, n);
  // Clamps the start first, then the length to what remains; for example, in 5 characters the
  // range {3,10} becomes {3,2}.
  r.length = std::min(r.length, n - r.location);
  selection_ = r;
  setNeedsDisplay();
}

bool TextView::canPerformAction(const std::string& action) const {
  if (action == "paste") return editable_;
  // copy needs a selection, and cut also needs the view to be editable.
  if (action == "copy" || action == "cut") return selection_.length > 0 && (action == "copy" || editable_);
  if (action == "select" || action == "selectAll") return !text_.empty();
  return false;
}

void TextView::scrollRangeToVisible(TextRange r) {
  if (text_.empty()) return;
  // Scrolls so the end of the range sits at the bottom, measuring the text up to there wrapped at
  // the inner width; it never scrolls above the top.
  double h = text::measure(utf8Prefix(text_, std::min(r.location + r.length, utf8Length(text_))), font,
                           bounds().width() - 16, 0).height;
  offsetY_ = std::max(0.0, h + 16 + contentInsetTop - bounds().height());
  setNeedsDisplay();
}

void TextView::postChange() {
  platform::NotificationCenter::defaultCenter().post(kTextViewDidChangeNotification,
                                                     std::static_pointer_cast<void>(shared_from_this()));
}

void TextView::insertText(const std::string& t) {
  // Replaces the selection with t and leaves a collapsed cursor after it; character offsets become
  // byte offsets through utf8Prefix.
  std::string before = utf8Prefix(text_, selection_.location);
  std::string rest = text_.substr(utf8Prefix(text_, selection_.location + selection_.length).size());
  text_ = before + t + rest;
  selection_ = {selection_.location + utf8Length(t), 0};
  setNeedsDisplay();
  postChange();
}

void TextView::deleteBackward() {
  // At the very start with no selection there is nothing to delete.
  if (selection_.length == 0 && selection_.location == 0) return;
  // Without a selection, deletes the one character before the cursor; otherwise deletes the
  // selection.
  TextRange r = selection_.length ? selection_ : TextRange{selection_.location - 1, 1};
  std::string before = utf8Prefix(text_, r.location);
  std::string rest = text_.substr(utf8Prefix(text_, r.location + r.length).size());
  text_ = before + rest;
  selection_ = {r.location, 0};
  setNeedsDisplay();
  postChange();
}

void TextView::didBecomeFirstResponder() {
  platform::NotificationCenter::defaultCenter().post(kTextViewDidBeginEditingNotification,
                                                     std::static_pointer_cast<void>(shared_from_this()));
}
void TextView::didResignFirstResponder() {
  platform::NotificationCenter::defaultCenter().post(kTextViewDidEndEditingNotification,
                                                     std::static_pointer_cast<void>(shared_from_this()));
}

void TextView::touchesEnded(const Touches&) {
  // Any touch that ends on an editable text view not yet editing starts editing; the touch
  // position is not used.
  if (editable_ && !isFirstResponder()) {
    becomeFirstResponder();
  }
}

void TextView::draw(DrawContext& ctx, Rect) {
  cairo_save(ctx.cr);
  cairo_rectangle(ctx.cr, 0, 0, bounds().width(), bounds().height());
  cairo_clip(ctx.cr);
  double w = bounds().width() - 16;
  double h = text::measure(text(), font, w, 0).height;
  // Scrolling subtracts offsetY_ from the 8-point padding plus the content inset.
  double top = 8 + contentInsetTop - offsetY_;
  text::draw(ctx.cr, text(), font, color_, {8, top, w, std::max(h, 1.0)}, TextAlignment::Left, 0,
             LineBreak::WordWrap, false);
  if (isFirstResponder()) {
    std::string upto = utf8Prefix(text(), selection_.location);
    auto nl = upto.rfind('\n');
    std::string lastLine = nl == std::string::npos ? upto : upto.substr(nl + 1);
    // Measuring the text before the cursor, plus a space so a trailing newline still counts as a
    // line, gives the bottom of the cursor's line.
    double lines = std::max(1.0, text::measure(upto.empty() ? " " : upto + " ", font, w, 0).height);
    // x is the width of the last line wrapped by fmod into the inner width, an estimate of the
    // column on a wrapped line.
    double x = 8 + std::fmod(text::measure(lastLine, font, 0, 1).width, std::max(w, 1.0));
    fillRect(ctx.cr, {x, top + lines - font.size * 1.3, 2, font.size * 1.3}, Color::rgb(0, 122, 255));
  }
  cairo_restore(ctx.cr);
}

// ActivityIndicatorView

ActivityIndicatorView::ActivityIndicatorView(int style) : style_(style) {
  // Style 0 is 37 points square and other styles are 20; the view starts hidden until it animates.
  setFrame({0, 0, style == 0 ? 37.0 : 20.0, style == 0 ? 37.0 : 20.0});
  setHidden(true);
  setUserInteractionEnabled(false);
}

ActivityIndicatorView::~ActivityIndicatorView() {
  if (timer_) timer_->invalidate();
}

void ActivityIndicatorView::startAnimating() {
  if (animating_) return;
  animating_ = true;
  setHidden(false);
  std::weak_ptr<View> weak = weak_from_this();
  // Twelve steps a second, one spoke per step, so a full turn takes one second.
  timer_ = platform::Timer::schedule(platform::seconds(1.0 / 12), true, [weak](platform::Timer& t) {
    auto v = std::static_pointer_cast<ActivityIndicatorView>(weak.lock());
    if (!v) {
      t.invalidate();
      return;
    }
    v->step_ = (v->step_ + 1) % 12;
    v->setNeedsDisplay();
  });
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (timer_) timer_->invalidate();
  timer_.reset();
  // Stopping hides the view only when hidesWhenStopped is set.
  if (hidesWhenStopped) setHidden(true);
}

void ActivityIndicatorView::draw(DrawContext& ctx, Rect) {
  // Twelve spokes around the centre, the current one darkest.
  double side = std::min({bounds().width(), bounds().height(), style_ == 0 ? 37.0 : 20.0});
  double cx = bounds().width() / 2, cy = bounds().height() / 2;
  double inner = side * 0.25, outer = side * 0.48;
  cairo_set_line_cap(ctx.cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(ctx.cr, side * 0.09);
  for (int i = 0; i < 12; ++i) {
    // Each step rotates the pattern by one spoke (30°); the spoke with i equal to step_ points
    // straight up.
    double a = (i - step_) * M_PI / 6;
    // Opacity depends on i alone: full at i = 1, then falling by 0.75/11 per spoke to 0.25 at i =
    // 0.
    double alpha = 0.25 + 0.75 * ((12 - i) % 12) / 11.0;
    // Style 2 draws grey spokes; the other styles draw white ones.
    Color c = style_ == 2 ? Color::white(0.35, alpha) : Color::white(1, alpha);
    cairo_set_source_rgba(ctx.cr, c.r, c.g, c.b, c.a);
    cairo_move_to(ctx.cr, cx + inner * std::sin(a), cy - inner * std::cos(a));
    cairo_line_to(ctx.cr, cx + outer * std::sin(a), cy - outer * std::cos(a));
    cairo_stroke(ctx.cr);
  }
}

}  // namespace ui
