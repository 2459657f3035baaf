#pragma once

// Drives the toolkit as a finger and a keyboard would, on the virtual clock:
// taps, touch sequences, pans, swipes, long presses, scroll drags that settle,
// typing, alert buttons by title, finding views, and pictures of the screen.
// Points are in screen coordinates unless a view is given.

#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/VirtualTime.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

namespace ui {

class Driver {
 public:
  // With a VirtualTime the driver moves it; without, it runs the loop on the
  // real clock (the window host).
  explicit Driver(platform::VirtualTime* time = nullptr);
  ~Driver();

  // Time.
  void advance(double seconds);
  void idle();  // runs what is ready and lays out every window

  // Touch input.
  void touchDown(Point p, int finger = 0);
  void touchMove(Point p, int finger = 0);
  void touchUp(Point p, int finger = 0);
  void touchCancel(int finger = 0);
  void tap(Point p);
  bool tap(View* v);  // at the view's centre; false when the view is not on screen
  void longPress(Point p, double seconds = 0.8);
  // From `from` to `to` in `steps` moves spread over `seconds`, then lifted
  // (unless `lift` is false). `fingers` move together, 20 points apart.
  void pan(Point from, Point to, int steps = 10, double seconds = 0.3, int fingers = 1, bool lift = true);
  void swipe(Point from, Point to) { pan(from, to, 5, 0.1); }
  // Drags a scroll view's content by `delta` (content moves with the finger)
  // and lets it settle (deceleration and paging run out on the clock).
  void dragScroll(ScrollView* v, Point delta, double seconds = 0.5, bool settleAfter = true);
  void settle(double maxSeconds = 5);

  // Keyboard (into the first responder).
  void type(const std::string& text);
  void backspace(int times = 1);

  // The window minimised (the background) and restored (the foreground).
  void minimize();
  void restore();

  // Alerts and sheets.
  bool pressAlertButton(const std::string& title);

  // Finding views in every window, topmost window first.
  View* find(const std::string& accessibilityId) const;
  View* findText(const std::string& text) const;
  View* findTag(int tag) const;
  std::vector<View*> findAll(const std::function<bool(View&)>& match) const;
  // Centre of a view on the screen.
  static Point centerOf(const View* v);
  static bool isOnScreen(const View* v);

  bool savePNG(const std::string& path) const;

 private:
  platform::VirtualTime* time_;
  std::map<int, std::weak_ptr<Window>> touchWindows_;
};

}  // namespace ui
