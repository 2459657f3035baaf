/*
 * Declares the leaf widgets that sit on View: a text label, an image view with a timer-driven
 * frame animation, a Control base that handles target-action and touch tracking, and its Button,
 * Slider, Switch and TextField subclasses, plus a multi-line TextView and an activity indicator.
 * Control keeps a list of entries, each holding a key, an event mask and an action. Its touch
 * overrides lead to the protected begin/continue/endTracking hooks, which subclasses override to
 * read the point and report events as ORed ControlEvent bits. The inline appearance setters call
 * setNeedsDisplay, so a change shows on the next draw pass.
 */
#pragma once

// Labels, image views, controls with target-action (buttons, sliders,
// switches), text inputs with the keyboard, and the activity indicator.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Timer.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

namespace ui {

class Label : public View {
 public:
  using View::View;
  const char* className() const override { return "Label"; }
  const std::string& text() const { return text_; }
  void setText(std::string t);
  Font font() const { return font_; }
  void setFont(Font f);
  Color textColor() const { return color_; }
  void setTextColor(Color c);
  Color highlightedTextColor() const { return highlightedColor_; }
  // The highlighted colour starts as Color{}, which is all zeros and so equal to Color::clear().
  void setHighlightedTextColor(Color c) { highlightedColor_ = c; setNeedsDisplay(); }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; setNeedsDisplay(); }
  TextAlignment textAlignment() const { return align_; }
  void setTextAlignment(TextAlignment a) { align_ = a; setNeedsDisplay(); }
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int n) { lines_ = n; setNeedsDisplay(); }
  LineBreak lineBreakMode() const { return mode_; }
  void setLineBreakMode(LineBreak m) { mode_ = m; setNeedsDisplay(); }
  void setShadow(Color c, Point offset) { shadow_ = c, shadowOffset_ = offset; setNeedsDisplay(); }
  // These two are plain fields, so writing them does not call setNeedsDisplay; after the label is
  // on screen, request a redraw separately.
  double minimumFontSize = 0;
  bool adjustsFontSizeToFitWidth = false;

  Size sizeThatFits(Size size) const override;
  void draw(DrawContext& ctx, Rect rect) override;
  std::string accessibilityText() const override { return text_; }
  // Multi-line text: keeps x, y and width, sets the height to the wrapped
  // text's height (at most maxHeight when above 0), then sets the text.
  void setAutoBreakLineText(const std::string& t, double maxHeight = 0);

 private:
  std::string text_;
  Font font_ = Font::system(17);
  Color color_ = Color::black();
  Color highlightedColor_;
  Color shadow_;
  Point shadowOffset_;
  bool highlighted_ = false;
  TextAlignment align_ = TextAlignment::Left;
  // The label starts as a single line that truncates at the tail.
  int lines_ = 1;
  LineBreak mode_ = LineBreak::TruncateTail;
};

class ImageView : public View {
 public:
  ImageView();
  explicit ImageView(Rect frame);
  explicit ImageView(std::shared_ptr<Image> image);
  ~ImageView() override;
  const char* className() const override { return "ImageView"; }
  std::shared_ptr<Image> image() const { return image_; }
  void setImage(std::shared_ptr<Image> i);
  void setImageNamed(const std::string& name) { setImage(Image::named(name)); }
  std::shared_ptr<Image> highlightedImage() const { return highlighted_image_; }
  void setHighlightedImage(std::shared_ptr<Image> i) { highlighted_image_ = std::move(i); setNeedsDisplay(); }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; setNeedsDisplay(); }
  // A short frame animation, on the main loop's clock.
  void setAnimationImages(std::vector<std::shared_ptr<Image>> images) { frames_ = std::move(images); }
  double animationDuration = 0;
  void startAnimating();
  void stopAnimating();
  // The animation state is read from whether timer_ is held, not from a separate flag, so stopping
  // must release timer_ for this to answer false.
  bool isAnimating() const { return timer_ != nullptr; }
  std::size_t currentFrame() const { return frame_; }

  Size sizeThatFits(Size) const override;
  void draw(DrawContext& ctx, Rect rect) override;
  // With no image the label is empty; otherwise it is the image's name.
  std::string accessibilityText() const override { return image_ ? image_->name() : std::string(); }

 private:
  std::shared_ptr<Image> image_, highlighted_image_;
  bool highlighted_ = false;
  std::vector<std::shared_ptr<Image>> frames_;
  std::size_t frame_ = 0;
  std::shared_ptr<platform::Timer> timer_;
};

// These are bit flags meant to be ORed into one mask: touch phases use bits 0–8, ValueChanged uses
// bit 12 and editing uses bits 16–19. AllEvents sets all 32 bits, so as the default of
// removeTarget it matches any registration.
enum ControlEvent : unsigned {
  TouchDown = 1u << 0,
  TouchDownRepeat = 1u << 1,
  TouchDragInside = 1u << 2,
  TouchDragOutside = 1u << 3,
  TouchDragEnter = 1u << 4,
  TouchDragExit = 1u << 5,
  TouchUpInside = 1u << 6,
  TouchUpOutside = 1u << 7,
  TouchCancel = 1u << 8,
  ValueChanged = 1u << 12,
  EditingDidBegin = 1u << 16,
  EditingChanged = 1u << 17,
  EditingDidEnd = 1u << 18,
  EditingDidEndOnExit = 1u << 19,
  AllEvents = 0xFFFFFFFFu,
};

// Normal is zero, and the other states are single bits that combine; for example, a highlighted
// and selected control has state 1|4 = 5. Button's per-state maps are keyed on such masks.
enum ControlState : unsigned { StateNormal = 0, StateHighlighted = 1, StateDisabled = 2, StateSelected = 4 };

class Control : public View {
 public:
  using View::View;
  using Action = std::function<void(Control&)>;
  const char* className() const override { return "Control"; }

  // The target pointer is only a key for later removal and is never called; events is a
  // ControlEvent mask.
  void addTarget(const void* target, unsigned events, Action action);
  void removeTarget(const void* target, unsigned events = AllEvents);  // null target: all
  // This counts registered entries, not distinct targets, so one target added for two masks counts
  // twice.
  std::size_t targetCount() const { return targets_.size(); }
  void sendActionsForControlEvents(unsigned events);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool e);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h);
  unsigned state() const;
  bool isTracking() const { return tracking_; }
  bool isTouchInside() const { return inside_; }

  View* hitTest(Point p) override;
  void touchesBegan(const Touches& t) override;
  void touchesMoved(const Touches& t) override;
  void touchesEnded(const Touches& t) override;
  void touchesCancelled(const Touches& t) override;

 protected:
  // The empty defaults let a subclass override only the phases it needs: Slider takes all three,
  // while Switch and TextField take only endTracking.
  virtual void beginTracking(Point) {}
  virtual void continueTracking(Point) {}
  virtual void endTracking(Point) {}
  virtual void stateChanged() {}

 private:
  struct Target {
    const void* key;
    unsigned events;
    Action action;
  };
  std::vector<Target> targets_;
  bool enabled_ = true, selected_ = false, highlighted_ = false;
  bool tracking_ = false, inside_ = false;
  int touchId_ = -1;
};

enum class ContentHorizontalAlignment { Center, Left, Right, Fill };

class Button : public Control {
 public:
  Button();
  explicit Button(Rect frame);
  const char* className() const override { return "Button"; }

  void setTitle(const std::string& t, unsigned state = StateNormal);
  std::string titleForState(unsigned state) const;
  // The title follows the live state mask, so a disabled, selected button looks up key 2|4 = 6.
  std::string currentTitle() const { return titleForState(state()); }
  void setTitleColor(Color c, unsigned state = StateNormal);
  Color titleColorForState(unsigned state) const;
  void setImage(std::shared_ptr<Image> i, unsigned state = StateNormal);
  std::shared_ptr<Image> imageForState(unsigned state) const;
  void setBackgroundImage(std::shared_ptr<Image> i, unsigned state = StateNormal);
  std::shared_ptr<Image> backgroundImageForState(unsigned state) const;
  // These are raw pointers into shared_ptrs that the button owns; they stay valid only while the
  // button keeps those subviews.
  Label* titleLabel() const { return title_.get(); }
  ImageView* imageView() const { return image_.get(); }
  // The insets and flags are plain fields with no redraw or relayout on write.
  EdgeInsets contentEdgeInsets, titleEdgeInsets, imageEdgeInsets;
  ContentHorizontalAlignment contentHorizontalAlignment = ContentHorizontalAlignment::Center;
  bool adjustsImageWhenHighlighted = true;
  bool showsTouchWhenHighlighted = false;

  Size sizeThatFits(Size) const override;
  void layoutSubviews() override;
  void draw(DrawContext& ctx, Rect rect) override;
  std::string accessibilityText() const override { return currentTitle(); }

 protected:
  void stateChanged() override;

 private:
  // It is templated over the value type so that one lookup serves the string, Color and image
  // maps, which are all keyed by ControlState masks.
  template <typename T>
  T lookup(const std::map<unsigned, T>& m, unsigned state) const;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> colors_;
  std::map<unsigned, std::shared_ptr<Image>> images_, backgrounds_;
  std::shared_ptr<Label> title_;
  std::shared_ptr<ImageView> image_;
};

class Slider : public Control {
 public:
  using Control::Control;
  const char* className() const override { return "Slider"; }
  double value() const { return value_; }
  void setValue(double v, bool animated = false);
  // The range and the continuous flag are plain fields; changing the range does not move value_
  // into it.
  double minimumValue = 0, maximumValue = 1;
  bool continuous = true;
  void draw(DrawContext& ctx, Rect rect) override;

 protected:
  void beginTracking(Point p) override;
  void continueTracking(Point p) override;
  void endTracking(Point p) override;

 private:
  double valueAt(Point p) const;
  double value_ = 0;
};

class Switch : public Control {
 public:
  Switch();
  explicit Switch(Rect frame);
  const char* className() const override { return "Switch"; }
  bool isOn() const { return on_; }
  virtual void setOn(bool on, bool animated = false);
  void draw(DrawContext& ctx, Rect rect) override;

 protected:
  void endTracking(Point p) override;

 private:
  bool on_ = false;
};

// Text inputs take the keyboard while first responder; typing arrives as
// insertText / deleteBackward.
class TextField : public Control {
 public:
  using Control::Control;
  const char* className() const override { return "TextField"; }
  const std::string& text() const { return text_; }
  void setText(std::string t);
  std::string placeholder;
  Font font = Font::system(17);
  Color textColor = Color::black();
  bool secureTextEntry = false;
  std::function<bool(TextField&)> shouldReturn;
  std::function<bool(TextField&, const std::string&)> shouldChange;  // the text to insert ("" deletes)

  // A disabled field cannot become first responder, so it never takes the keyboard.
  bool canBecomeFirstResponder() const override { return isEnabled(); }
  void insertText(const std::string& t) override;
  void deleteBackward() override;
  void didBecomeFirstResponder() override;
  void didResignFirstResponder() override;
  void draw(DrawContext& ctx, Rect rect) override;
  // An empty field reports its placeholder instead.
  std::string accessibilityText() const override { return text_.empty() ? placeholder : text_; }

 protected:
  void endTracking(Point p) override;

 private:
  std::string text_;
};

// The defaulted equality compares both location and length; the default range is empty at position
// zero.
struct TextRange {
  std::size_t location = 0, length = 0;
  bool operator==(const TextRange&) const = default;
};

// These are the string keys posted with notifications as editing begins, changes and ends.
inline constexpr const char* kTextViewDidBeginEditingNotification = "UITextViewTextDidBeginEditingNotification";
inline constexpr const char* kTextViewDidChangeNotification = "UITextViewTextDidChangeNotification";
inline constexpr const char* kTextViewDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";

class TextView : public View {
 public:
  using View::View;
  const char* className() const override { return "TextView"; }
  virtual std::string text() const { return text_; }
  // Code changes post no notice.
  virtual void setText(std::string t);
  Color textColor() const { return color_; }
  virtual void setTextColor(Color c) { color_ = c; setNeedsDisplay(); }
  int autocorrectionType() const { return autocorrection_; }
  // This stores the value only; no redraw is requested.
  virtual void setAutocorrectionType(int t) { autocorrection_ = t; }
  TextRange selectedRange() const { return selection_; }
  virtual void setSelectedRange(TextRange r);
  bool isEditable() const { return editable_; }
  // The editable flag also decides canBecomeFirstResponder below, so a non-editable view never
  // takes the keyboard.
  void setEditable(bool e) { editable_ = e; }
  Font font = Font::system(15);
  // Space above the text (a bar lying over the view's top).
  double contentInsetTop = 0;
  // Actions: "copy", "cut", "paste", "select", "selectAll".
  virtual bool canPerformAction(const std::string& action) const;
  // The text scrolled so the given range shows (records the request).
  void scrollRangeToVisible(TextRange r);
  // This starts at zero and is read back from offsetY_.
  double contentOffsetY() const { return offsetY_; }

  bool canBecomeFirstResponder() const override { return editable_; }
  void insertText(const std::string& t) override;
  void deleteBackward() override;
  void didBecomeFirstResponder() override;
  void didResignFirstResponder() override;
  void touchesEnded(const Touches& t) override;
  // The body is empty, so a touch start does nothing here and only touchesEnded reacts.
  void touchesBegan(const Touches&) override {}
  void draw(DrawContext& ctx, Rect rect) override;
  std::string accessibilityText() const override { return text(); }

 protected:
  // The stored text, whatever text() answers.
  const std::string& storedText() const { return text_; }
  void postChange();

 private:
  std::string text_;
  Color color_ = Color::black();
  int autocorrection_ = 0;
  bool editable_ = true;
  TextRange selection_;
  double offsetY_ = 0;
};

class ActivityIndicatorView : public View {
 public:
  explicit ActivityIndicatorView(int style = 0);  // 0 large white, 1 white, 2 gray
  ~ActivityIndicatorView() override;
  const char* className() const override { return "ActivityIndicatorView"; }
  void startAnimating();
  void stopAnimating();
  // Unlike ImageView, this reads a separate flag and not whether timer_ is held.
  bool isAnimating() const { return animating_; }
  // This is a plain field, read by the indicator's own code; writing it does not request a redraw.
  bool hidesWhenStopped = true;
  int style() const { return style_; }
  void draw(DrawContext& ctx, Rect rect) override;

 private:
  int style_;
  bool animating_ = false;
  int step_ = 0;
  std::shared_ptr<platform::Timer> timer_;
};

// UTF-8 helpers of the text inputs.
std::size_t utf8Length(const std::string& s);
std::string utf8Prefix(const std::string& s, std::size_t chars);

}  // namespace ui
