#include "platform/ui/WindowHost.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/runtime/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Render.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowInput.h"

namespace ui {

namespace {

// An event with the fields every kind has (g++ wants designated initialisers
// to name every member).
InputEvent inputEvent(InputEvent::Kind kind, Point at, double time) {
  InputEvent e;
  e.kind = kind;
  e.at = at;
  e.time = time;
  return e;
}

std::atomic<bool> gClose{false};
std::function<void()> gBack;

double nowSeconds() { return std::chrono::duration<double>(platform::now().time_since_epoch()).count(); }

// When an input event happened, on the process clock. The X server stamps
// each event with its own millisecond time; SDL stamps it only when it reads
// it, which a busy loop does late. Server time maps onto the process clock by
// the least lag seen between an event's time and its reading.
class EventTimes {
 public:
  EventTimes() : sdlBase_(nowSeconds() - SDL_GetTicks() / 1000.0) {}

  // The server's time of the X event SDL is about to hand on (its window
  // manager message comes first).
  void serverEvent(const SDL_SysWMmsg& m) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (m.subsystem != SDL_SYSWM_X11) return;
    const XEvent& x = m.msg.x11.event;
    unsigned long t = 0;
    if (x.type == ButtonPress || x.type == ButtonRelease) t = x.xbutton.time;
    else if (x.type == MotionNotify) t = x.xmotion.time;
    else if (x.type == KeyPress || x.type == KeyRelease) t = x.xkey.time;
    else return;
    pendingType_ = x.type == MotionNotify    ? SDL_MOUSEMOTION
                   : x.type == ButtonPress   ? SDL_MOUSEBUTTONDOWN
                   : x.type == ButtonRelease ? SDL_MOUSEBUTTONUP
                   : x.type == KeyPress      ? SDL_KEYDOWN
                                             : SDL_KEYUP;
    pending_ = map(static_cast<std::uint32_t>(t));
#else
    (void)m;
#endif
  }

  double of(const SDL_Event& e) {
    double t = sdlBase_ + e.common.timestamp / 1000.0;
    if (pendingType_ == e.type || (pendingType_ == SDL_KEYDOWN && e.type == SDL_TEXTINPUT)) t = pending_;
    if (e.type != SDL_KEYDOWN) pendingType_ = 0;  // typed text follows its key
    return std::min(t, nowSeconds());
  }

 private:
  double map(std::uint32_t ms) {
    // 32-bit milliseconds wrap after 49 days: follow the differences.
    if (haveServer_) serverMs_ += static_cast<std::int32_t>(ms - lastRaw_);
    else serverMs_ = ms;
    lastRaw_ = ms;
    double server = static_cast<double>(serverMs_) / 1000.0, lag = nowSeconds() - server;
    if (!haveServer_ || lag < offset_) offset_ = lag;
    haveServer_ = true;
    return server + offset_;
  }
  double sdlBase_;
  bool haveServer_ = false;
  std::int64_t serverMs_ = 0;
  std::uint32_t lastRaw_ = 0;
  double offset_ = 0;
  std::uint32_t pendingType_ = 0;
  double pending_ = 0;
};

// Minimised or hidden is the background; shown or restored the foreground.
// Followed from the window's first exposure on: while it is being mapped at
// the start, X reports it hidden for a moment.
void followWindowState(const SDL_WindowEvent& e) {
  static bool exposed = false;
  if (e.event == SDL_WINDOWEVENT_EXPOSED) exposed = true;
  if (!exposed) return;
  auto& app = Application::shared();
  switch (e.event) {
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_HIDDEN:
      app.enterBackground();
      break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
      app.enterForeground();
      break;
    default:
      break;
  }
}
}  // namespace

void WindowHost::requestClose() { gClose = true; }
void WindowHost::setBackAction(std::function<void()> back) { gBack = std::move(back); }

bool WindowHost::run(double scale, const std::string& title) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "window: %s\n", SDL_GetError());
    return false;
  }
  auto& app = Application::shared();
  Rect s = app.screenBounds();
  app.setScreenScale(scale);
  int w = static_cast<int>(s.width() * scale), h = static_cast<int>(s.height() * scale);
  SDL_Window* win = SDL_CreateWindow(title.c_str(), 0, 0, w, h, SDL_WINDOW_SHOWN);
  if (!win) {
    std::fprintf(stderr, "window: %s\n", SDL_GetError());
    SDL_Quit();
    return false;
  }
  // The screen is drawn by cairo and only copied to the window. Left to itself
  // SDL backs the window with a GLX context made current on this thread, and
  // that thread then cannot take the EGL context the mirror's picture is drawn
  // with (EGL_BAD_ACCESS): a plain X11 image carries the copy instead.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Renderer* ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
  SDL_Texture* tex = SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  SDL_StartTextInput();
  std::printf("{\"event\":\"window\",\"width\":%d,\"height\":%d}\n", w, h);
  std::fflush(stdout);

  EventTimes times;
  WindowInput input;
  input.onBack = [] {
    if (gBack) gBack();
    else WindowInput::goBack();
  };
  unsigned long long drawn = 0;
  double lastFrame = 0;
  auto& loop = platform::RunLoop::main();
  while (!gClose) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_SYSWMEVENT) {
        times.serverEvent(*e.syswm.msg);
        continue;
      }
      double t = times.of(e);
      if (e.type == SDL_QUIT) gClose = true;
      if (e.type == SDL_WINDOWEVENT) {
        followWindowState(e.window);
        // Shown again after hiding, the window's contents are gone: show the last frame.
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
          SDL_RenderClear(ren);
          SDL_RenderCopy(ren, tex, nullptr, nullptr);
          SDL_RenderPresent(ren);
        }
      }
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        // Text input began before the window had the keyboard: begin it
        // again now that keys come here, or typed text never arrives. Only
        // begin: stopping first would flush the text of keys already queued
        // behind this event (the first letter typed after a click).
        SDL_StartTextInput();
      }
      if (e.type == SDL_KEYDOWN) {
        InputEvent k = inputEvent(InputEvent::Kind::Key, {}, t);
        switch (e.key.keysym.sym) {
          case SDLK_ESCAPE: k.key = InputEvent::Key::Escape; break;
          case SDLK_BACKSPACE: k.key = InputEvent::Key::Backspace; break;
          case SDLK_RETURN:
          case SDLK_KP_ENTER: k.key = InputEvent::Key::Return; break;
          default: break;
        }
        if (k.key != InputEvent::Key::Other) input.handle(k);
      }
      if (e.type == SDL_TEXTINPUT) {
        InputEvent typed = inputEvent(InputEvent::Kind::Text, {}, t);
        typed.text = e.text.text;
        input.handle(typed);
      }
      if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
        // A click gives the window the keyboard, as a window manager would
        // (a bare X server leaves it with the window under the pointer).
        if (!(SDL_GetWindowFlags(win) & SDL_WINDOW_INPUT_FOCUS)) SDL_SetWindowInputFocus(win);
        InputEvent press = inputEvent(InputEvent::Kind::Press, {e.button.x / scale, e.button.y / scale}, t);
        press.hold = (SDL_GetModState() & KMOD_CTRL) != 0;
        input.handle(press);
      }
      if (e.type == SDL_MOUSEMOTION && input.isTouching()) {
        input.handle(inputEvent(InputEvent::Kind::Move, {e.motion.x / scale, e.motion.y / scale}, t));
      }
      if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) {
        input.handle(inputEvent(InputEvent::Kind::Release, {e.button.x / scale, e.button.y / scale}, t));
      }
    }
    input.tick(nowSeconds());
    loop.runUntilIdle();
    layoutAllWindows();
    // Draw what changed at once; a running animation at most at 60 frames a second.
    bool animating = Animator::shared().activeCount() > 0;
    double now = nowSeconds();
    if ((displayGeneration() != drawn || animating) && (!animating || now - lastFrame >= 1.0 / 60)) {
      drawn = displayGeneration();
      lastFrame = now;
      cairo_surface_t* surf = renderScreen();
      SDL_UpdateTexture(tex, nullptr, cairo_image_surface_get_data(surf), cairo_image_surface_get_stride(surf));
      cairo_surface_destroy(surf);
      SDL_RenderClear(ren);
      SDL_RenderCopy(ren, tex, nullptr, nullptr);
      SDL_RenderPresent(ren);
    }
    // Wait for work on the loop a short while: input is read again within a
    // few milliseconds, and work posted meanwhile runs as it comes.
    loop.runFor(platform::seconds(0.004));
  }
  SDL_DestroyTexture(tex);
  SDL_DestroyRenderer(ren);
  SDL_DestroyWindow(win);
  SDL_Quit();
  return true;
}

}  // namespace ui
