#pragma once

// Shows the screen in a real SDL2 window and feeds it input: the mouse is the
// finger (press, drag, release; a press with Ctrl held is kept down 0.6 s, a
// long press), the keyboard types into the first responder, Escape goes back
// (the back action), closing the window ends the run. Input keeps the time it
// happened at (WindowInput.h). Runs the main loop on the real clock until the
// window closes. The window minimised or hidden sends the application to the
// background; shown again, it returns to the foreground.

#include <functional>
#include <string>

namespace ui {

class WindowHost {
 public:
  // False at once when no display can be opened. Prints one JSON line
  // {"event":"window","width":W,"height":H} on standard output when shown.
  static bool run(double scale = 1, const std::string& title = "castora");
  static void requestClose();
  // What Escape does; WindowInput::goBack() when none is set.
  static void setBackAction(std::function<void()> back);
};

}  // namespace ui
