#pragma once

// Gesture recognisers: tap, long press, pan and swipe. A recogniser watches
// the touches that begin on its view or inside it; once it begins (or, for
// discrete gestures, is recognised) the touches are taken from the views.
// Actions go to targets, each a key (for removal) and a function; a target
// may belong to any object, not only the recogniser's view.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Timer.h"
#include "platform/ui/View.h"

namespace ui {

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using Action = std::function<void(GestureRecognizer&)>;
  virtual ~GestureRecognizer() = default;
  virtual const char* className() const { return "GestureRecognizer"; }

  void addTarget(const void* target, Action action);
  void removeTarget(const void* target);  // null: every target
  std::size_t targetCount() const { return targets_.size(); }

  View* view() const { return view_; }
  GestureState state() const { return state_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e);
  bool cancelsTouchesInView() const { return cancelsTouches_; }
  void setCancelsTouchesInView(bool c) { cancelsTouches_ = c; }
  std::string name;

  // Optional hooks standing in for a delegate.
  std::function<bool(GestureRecognizer&)> shouldBegin;
  std::function<bool(GestureRecognizer&, GestureRecognizer&)> shouldRecognizeSimultaneously;

  std::size_t numberOfTouches() const { return touches_.size(); }
  Point locationInView(const View* v) const;  // centroid of the touches
  Point locationOfTouch(std::size_t i, const View* v) const;

  // Window dispatch.
  virtual void touchesBegan(const Touches& t);
  virtual void touchesMoved(const Touches& t);
  virtual void touchesEnded(const Touches& t);
  virtual void touchesCancelled(const Touches& t);
  // An event of a tracked touch happened at `time` (seconds on the process
  // clock), told before the event itself: what was due by then happens now.
  virtual void touchTimeReached(double) {}
  bool tracks(const Touch* t) const;
  virtual void reset();
  void setView(View* v) { view_ = v; }

 protected:
  void setState(GestureState s);
  virtual bool isContinuous() const { return false; }
  std::vector<Touch*> touches_;
  GestureState state_ = GestureState::Possible;

 private:
  struct Target {
    const void* key;
    Action action;
  };
  View* view_ = nullptr;
  bool enabled_ = true;
  bool cancelsTouches_ = true;
  std::vector<Target> targets_;
};

class TapGestureRecognizer : public GestureRecognizer {
 public:
  const char* className() const override { return "TapGestureRecognizer"; }
  int numberOfTapsRequired = 1;
  int numberOfTouchesRequired = 1;
  void touchesBegan(const Touches& t) override;
  void touchesMoved(const Touches& t) override;
  void touchesEnded(const Touches& t) override;
  void reset() override;

 private:
  Point start_;
  int taps_ = 0;
  std::size_t maxTouches_ = 0;
  std::shared_ptr<platform::Timer> timer_;
};

class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  const char* className() const override { return "LongPressGestureRecognizer"; }
  double minimumPressDuration = 0.5;
  double allowableMovement = 10;
  void touchesBegan(const Touches& t) override;
  void touchesMoved(const Touches& t) override;
  void touchesEnded(const Touches& t) override;
  void touchesCancelled(const Touches& t) override;
  void touchTimeReached(double time) override;
  void reset() override;

 protected:
  bool isContinuous() const override { return true; }

 private:
  // The press counts from when the finger came down, not from when the
  // application read it.
  Point start_;
  double startTime_ = 0;
  std::shared_ptr<platform::Timer> timer_;
};

class PanGestureRecognizer : public GestureRecognizer {
 public:
  const char* className() const override { return "PanGestureRecognizer"; }
  std::size_t minimumNumberOfTouches = 1;
  std::size_t maximumNumberOfTouches = 100;
  double hysteresis = 10;  // points before a pan begins
  Point translationInView(const View* v) const;
  void setTranslation(Point t, const View* v);
  Point velocityInView(const View* v) const;  // points per second
  void touchesBegan(const Touches& t) override;
  void touchesMoved(const Touches& t) override;
  void touchesEnded(const Touches& t) override;
  void touchesCancelled(const Touches& t) override;
  void reset() override;

 protected:
  bool isContinuous() const override { return true; }

 private:
  Point centroid() const;  // window coordinates
  Point start_;            // window coordinates, where the translation is 0
  struct Sample {
    Point p;
    double t;
  };
  std::vector<Sample> samples_;
};

enum SwipeDirection : unsigned { SwipeRight = 1, SwipeLeft = 2, SwipeUp = 4, SwipeDown = 8 };

class SwipeGestureRecognizer : public GestureRecognizer {
 public:
  const char* className() const override { return "SwipeGestureRecognizer"; }
  unsigned direction = SwipeRight;
  std::size_t numberOfTouchesRequired = 1;
  double minimumDistance = 50;
  double maximumDuration = 0.5;
  void touchesBegan(const Touches& t) override;
  void touchesMoved(const Touches& t) override;
  void touchesEnded(const Touches& t) override;
  void reset() override;

 private:
  Point start_;
  double startTime_ = 0;
};

}  // namespace ui
