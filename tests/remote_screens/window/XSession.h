#pragma once

// What a window manager and a person's eyes would do on a virtual X server,
// for window tests and benchmarks: take the keyboard focus from every window,
// ask a window to close as its close button would, read its title, and read
// the pixels on the screen. Kept apart: the X headers' macros stay here.

#include <cstdint>
#include <string>
#include <vector>

namespace xsession {

// The keyboard focus goes to no window at all.
bool dropFocus(const std::string& display);
// The top-level window titled `title` is asked to close (WM_DELETE_WINDOW).
bool closeWindow(const std::string& display, const std::string& title);
// The title of the top-level window that has the keyboard focus ("" for none).
std::string focusedTitle(const std::string& display);
// Titles of the top-level windows.
std::vector<std::string> windowTitles(const std::string& display);

// Pixels of a screen rectangle, one 32-bit value each, row by row; empty when
// the display cannot be read. An open connection serves many reads.
class Screen {
 public:
  explicit Screen(const std::string& display);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool ok() const { return dpy_ != nullptr; }
  std::vector<std::uint32_t> grab(int x, int y, int width, int height);

 private:
  void* dpy_ = nullptr;
};

}  // namespace xsession
