#pragma once

// The window host's input as plain events, apart from SDL: the mouse as one
// finger, keys and typed text, each with the time it happened. A busy loop
// reads them late and several at once; what they mean follows their own
// times, not the time they were read. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Geometry.h"

namespace ui {

class Window;

struct InputEvent {
  enum class Kind { Press, Move, Release, Key, Text };
  enum class Key { Other, Escape, Backspace, Return };
  Kind kind = Kind::Press;
  Point at;           // Press, Move, Release: screen points
  double time = 0;    // when it happened, seconds on the process clock
  bool hold = false;  // Press: kept down for kHoldSeconds at least (a long press by click)
  Key key = Key::Other;
  std::string text;   // Text: what was typed (UTF-8)
};

class WindowInput {
 public:
  static constexpr double kHoldSeconds = 0.6;

  // Escape: `onBack` when set, else goBack().
  std::function<void()> onBack;

  void handle(const InputEvent& e);
  // Lets go of a held press whose button came up early, once its time is up.
  void tick(double now);
  bool isTouching() const { return down_; }

  // Back, as a phone's back key: ends the text edit when one is open, else
  // leaves the top screen of the key window's navigation. False when there
  // was nowhere to go back to.
  static bool goBack();

  // Starts a touch at a screen point in the topmost window there. A window
  // that goes away under the touch-down (a toast dismissed by it) hands the
  // touch to the window now beneath the finger. The window holding the touch.
  static std::shared_ptr<Window> beginTouch(int finger, Point at, double time);

 private:
  void release(Point at, double time);
  std::weak_ptr<Window> window_;
  bool down_ = false;
  bool hold_ = false;
  bool releaseDue_ = false;  // a held press whose button is already up
  double pressedAt_ = 0;
  Point last_;
};

}  // namespace ui
