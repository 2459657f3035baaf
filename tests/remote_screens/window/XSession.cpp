/*
 * Drives an X server from outside the program under test, as a window manager or a viewer would.
 * Each free function opens its own connection through Connection, which closes it when the call
 * returns, and reports false or an empty value when the display cannot be opened. The top-level
 * windows are the root's direct children that carry a name, and the title lookups and the close
 * request work on those. Screen instead keeps one connection open for repeated pixel reads.
 */
#include "tests/remote_screens/window/XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace xsession {

namespace {

struct Connection {
  explicit Connection(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {}
  ~Connection() {
    if (dpy) XCloseDisplay(dpy);
  }
  Display* dpy;
};

// Pairs each named direct child of the root with its name. Unnamed children are skipped, and a
// failed query gives an empty list.
std::vector<std::pair<Window, std::string>> topLevel(Display* dpy) {
  std::vector<std::pair<Window, std::string>> out;
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned n = 0;
  // The query writes the root it found back into `root`.
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name) {
      out.emplace_back(children[i], name);
      XFree(name);
    }
  }
  if (children) XFree(children);
  return out;
}

}  // namespace

bool dropFocus(const std::string& display) {
  Connection c(display);
  if (!c.dpy) return false;
  // With no window and no revert target, typed keys go nowhere. The sync makes the server act
  // before the connection closes.
  XSetInputFocus(c.dpy, None, RevertToNone, CurrentTime);
  XSync(c.dpy, False);
  return true;
}

bool closeWindow(const std::string& display, const std::string& title) {
  Connection c(display);
  if (!c.dpy) return false;
  // Only the first window with the title is asked to close; the result is false when the display
  // or the title is missing.
  for (auto& [w, name] : topLevel(c.dpy)) {
    if (name != title) continue;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    // This is the standard close request: a 32-bit WM_PROTOCOLS message whose first word is the
    // WM_DELETE_WINDOW atom.
    e.xclient.message_type = XInternAtom(c.dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(c.dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(c.dpy, w, False, NoEventMask, &e);
    XSync(c.dpy, False);
    return true;
  }
  return false;
}

std::string focusedTitle(const std::string& display) {
  Connection c(display);
  if (!c.dpy) return "";
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(c.dpy, &focus, &revert);
  // None and PointerRoot name no window.
  if (focus == None || focus == PointerRoot) return "";
  for (auto& [w, name] : topLevel(c.dpy)) {
    // The focus may rest on a child of the top-level window.
    for (Window at = focus; at && at != DefaultRootWindow(c.dpy);) {
      // Climbs from the focused window through each parent until it meets this top-level window or
      // the root.
      if (at == w) return name;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(c.dpy, at, &root, &parent, &children, &n)) break;
      if (children) XFree(children);
      at = parent;
    }
  }
  return "";
}

std::vector<std::string> windowTitles(const std::string& display) {
  std::vector<std::string> out;
  Connection c(display);
  if (!c.dpy) return out;
  for (auto& [w, name] : topLevel(c.dpy)) out.push_back(name);
  return out;
}

Screen::Screen(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}

Screen::~Screen() {
  if (dpy_) XCloseDisplay(static_cast<Display*>(dpy_));
}

// Reads the rectangle once and converts each pixel with XGetPixel, row by row. Nothing is returned
// when there is no display or the read fails.
std::vector<std::uint32_t> Screen::grab(int x, int y, int width, int height) {
  std::vector<std::uint32_t> out;
  auto* dpy = static_cast<Display*>(dpy_);
  if (!dpy) return out;
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint32_t>(XGetPixel(img, i, j)));
  }
  XDestroyImage(img);
  return out;
}

}  // namespace xsession
