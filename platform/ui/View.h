#pragma once

// The view tree: frames, bounds, transforms, alpha, hiding, clipping, tags,
// hit testing, point conversion, layout, touches and gesture recognisers.
// Views live on the main thread and are owned by std::shared_ptr (a parent
// holds its subviews strongly, a subview its parent weakly). A debug build
// stops with a message at a view changed from another thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

typedef struct _cairo cairo_t;

namespace ui {

class View;
class Window;
class GestureRecognizer;
class ViewController;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

struct Touch {
  int id = 0;
  TouchPhase phase = TouchPhase::Began;
  Point location;          // in the window
  Point previousLocation;  // in the window
  double timestamp = 0;    // seconds on the process clock
  int tapCount = 1;
  std::weak_ptr<View> view;
  Window* window = nullptr;
  bool deliveredToView = true;  // false once a recogniser took it away

  Point locationInView(const View* v) const;
  Point previousLocationInView(const View* v) const;
};
using Touches = std::vector<Touch*>;

enum AutoresizingMask : unsigned {
  AutoresizingNone = 0,
  FlexibleLeftMargin = 1,
  FlexibleWidth = 2,
  FlexibleRightMargin = 4,
  FlexibleTopMargin = 8,
  FlexibleHeight = 16,
  FlexibleBottomMargin = 32,
};

enum class ContentMode { ScaleToFill, AspectFit, AspectFill, Center };

// Where a view draws: cairo in points (the renderer has applied the scale).
struct DrawContext {
  cairo_t* cr = nullptr;
  double scale = 2;
};

class View : public std::enable_shared_from_this<View> {
 public:
  View();
  explicit View(Rect frame);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  virtual const char* className() const { return "View"; }

  // Geometry. frame is the bounds, transformed about the centre, in the
  // superview's coordinates; bounds.origin is the scroll offset of the content.
  Rect frame() const;
  virtual void setFrame(Rect frame);
  Rect bounds() const { return bounds_; }
  virtual void setBounds(Rect bounds);
  Point center() const { return center_; }
  void setCenter(Point c);
  Affine transform() const { return transform_; }
  void setTransform(Affine t);

  double alpha() const { return alpha_; }
  void setAlpha(double a);
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool h);
  bool clipsToBounds() const { return clips_; }
  void setClipsToBounds(bool c) { clips_ = c; setNeedsDisplay(); }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  const std::string& accessibilityIdentifier() const { return accessibilityId_; }
  void setAccessibilityIdentifier(std::string id) { accessibilityId_ = std::move(id); }
  Color backgroundColor() const { return background_; }
  void setBackgroundColor(Color c);
  bool isUserInteractionEnabled() const { return interaction_; }
  void setUserInteractionEnabled(bool e) { interaction_ = e; }
  bool isMultipleTouchEnabled() const { return multiTouch_; }
  void setMultipleTouchEnabled(bool e) { multiTouch_ = e; }
  unsigned autoresizingMask() const { return autoresizing_; }
  void setAutoresizingMask(unsigned m) { autoresizing_ = m; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode m) { contentMode_ = m; setNeedsDisplay(); }
  // Layer look: rounded corners and a border.
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r) { cornerRadius_ = r; setNeedsDisplay(); }
  void setBorder(double width, Color color) { borderWidth_ = width, borderColor_ = color; setNeedsDisplay(); }
  double borderWidth() const { return borderWidth_; }
  Color borderColor() const { return borderColor_; }

  // Tree.
  View* superview() const { return superview_; }
  std::shared_ptr<View> superviewShared() const { return superview_ ? superview_->weak_from_this().lock() : nullptr; }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  void addSubview(const std::shared_ptr<View>& v);
  void insertSubview(const std::shared_ptr<View>& v, std::size_t index);
  void insertSubviewBelow(const std::shared_ptr<View>& v, const View* sibling);
  void insertSubviewAbove(const std::shared_ptr<View>& v, const View* sibling);
  void bringSubviewToFront(const View* v);
  void sendSubviewToBack(const View* v);
  void removeFromSuperview();
  void removeAllSubviews();
  // This view or the first descendant (depth first, in order) with the tag.
  View* viewWithTag(int tag);
  bool isDescendantOf(const View* v) const;
  virtual Window* window() const;
  // The controller whose view this is, if any.
  ViewController* viewController() const { return controller_; }
  void setViewController(ViewController* c) { controller_ = c; }

  // Layout.
  virtual void layoutSubviews() {}
  void setNeedsLayout();
  void layoutIfNeeded();  // this view and its subtree
  bool needsLayout() const { return needsLayout_; }
  virtual Size sizeThatFits(Size size) const { return bounds_.size.width ? bounds_.size : size; }
  void sizeToFit();

  // Drawing.
  virtual void draw(DrawContext& ctx, Rect rect);
  void setNeedsDisplay();

  // Hit testing and conversion (points in this view's bounds coordinates).
  virtual View* hitTest(Point p);
  virtual bool pointInside(Point p) const { return bounds_.contains(p); }
  // Local bounds coordinates -> superview coordinates.
  Affine toSuperview() const;
  // Local -> window (or the top of the tree).
  Affine toWindow() const;
  Point convertPointTo(Point p, const View* to) const;    // to null: the window
  Point convertPointFrom(Point p, const View* from) const;
  Rect convertRectTo(Rect r, const View* to) const;
  Rect convertRectFrom(Rect r, const View* from) const;

  // Gestures and touches.
  void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g);
  void removeGestureRecognizer(const GestureRecognizer* g);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
  // By default a view hands its touches on to its superview, as a responder chain would.
  virtual void touchesBegan(const Touches& t);
  virtual void touchesMoved(const Touches& t);
  virtual void touchesEnded(const Touches& t);
  virtual void touchesCancelled(const Touches& t);

  // First responder (text input).
  virtual bool canBecomeFirstResponder() const { return false; }
  bool becomeFirstResponder();
  bool resignFirstResponder();
  bool isFirstResponder() const;
  virtual void insertText(const std::string&) {}
  virtual void deleteBackward() {}
  virtual void didBecomeFirstResponder() {}
  virtual void didResignFirstResponder() {}

  // The text a person reads on this view (labels, buttons, text inputs).
  virtual std::string accessibilityText() const { return {}; }

  // Block animations: changes made inside `changes` are final at once; the
  // completion runs on the main loop's clock after delay + duration with
  // finished = true, or earlier with false when a newer animation takes over
  // every property it animated.
  static void animate(double duration, const std::function<void()>& changes,
                      std::function<void(bool)> completion = {}, double delay = 0);
  static void performWithoutAnimation(const std::function<void()>& changes);
  static void setAnimationsEnabled(bool enabled);
  static bool areAnimationsEnabled();
  // A whole-view transition (kind 1 flip from the left, 2 from the right, 3 curl
  // up, 4 curl down, 5 cross dissolve) over `duration`.
  static void transition(View* view, int kind, double duration, const std::function<void()>& changes,
                         std::function<void(bool)> completion = {});
  // Layer animations by key: a newer one with the same key ends the older.
  void addAnimation(const std::string& key, double duration, std::function<void(bool)> completion = {});
  void removeAnimation(const std::string& key);
  bool hasAnimation(const std::string& key) const;
  void removeAllAnimations();
  // Model values while in flight are final; these answer what is on screen now.
  Rect presentationFrame() const;
  double presentationAlpha() const;
  Point presentationBoundsOrigin() const;

 protected:
  // Called before the bounds size changes (autoresizing of the subviews).
  virtual void boundsSizeChanged(Size from, Size to);
  virtual void didMoveToSuperview() {}
  virtual void didMoveToWindow() {}
  void notifyMovedToWindow();

 private:
  friend class Window;
  Point center_;
  Rect bounds_;
  Affine transform_;
  double alpha_ = 1;
  bool hidden_ = false;
  bool clips_ = false;
  bool interaction_ = true;
  bool multiTouch_ = false;
  bool autoresizesSubviews_ = true;
  bool needsLayout_ = true;
  int tag_ = 0;
  unsigned autoresizing_ = 0;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  double cornerRadius_ = 0;
  double borderWidth_ = 0;
  Color borderColor_;
  Color background_;
  std::string accessibilityId_;
  // Plain pointer: a parent owns its subviews and clears this when it goes,
  // and subviews can be added while the parent is still being constructed.
  View* superview_ = nullptr;
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
  ViewController* controller_ = nullptr;
};

// Makes a view of type T with a frame.
template <typename T = View, typename... A>
std::shared_ptr<T> make(A&&... args) {
  return std::make_shared<T>(std::forward<A>(args)...);
}

// Schedules one layout pass of every window on the main loop (coalesced).
void scheduleLayoutPass();
// Lays out every window now.
void layoutAllWindows();
// Bumped on every visible change; the window host redraws when it moves.
unsigned long long displayGeneration();
void markDisplayDirty();

}  // namespace ui
