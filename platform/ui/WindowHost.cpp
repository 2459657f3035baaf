#include "platform/ui/WindowHost.h"

#include <SDL2/SDL.h>
#include <cairo.h>

#include <atomic>
#include <cstdio>

#include "platform/runtime/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Render.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {
std::atomic<bool> gClose{false};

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

bool WindowHost::run(double scale) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "window: %s\n", SDL_GetError());
    return false;
  }
  auto& app = Application::shared();
  Rect s = app.screenBounds();
  app.setScreenScale(scale);
  int w = static_cast<int>(s.width() * scale), h = static_cast<int>(s.height() * scale);
  SDL_Window* win = SDL_CreateWindow("uishot", 0, 0, w, h, SDL_WINDOW_SHOWN);
  if (!win) {
    std::fprintf(stderr, "window: %s\n", SDL_GetError());
    SDL_Quit();
    return false;
  }
  SDL_Renderer* ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
  SDL_Texture* tex = SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  SDL_StartTextInput();
  std::printf("{\"event\":\"window\",\"width\":%d,\"height\":%d}\n", w, h);
  std::fflush(stdout);

  Window* touchWindow = nullptr;
  bool down = false, longPress = false;
  platform::TimePoint pressedAt;
  Point last;
  unsigned long long drawn = 0;
  auto toWindow = [&](Window* win2, Point p) {
    return win2->convertPointFrom(Point{p.x - win2->frame().x(), p.y - win2->frame().y()}, nullptr);
  };
  auto release = [&](Point p) {
    if (touchWindow) touchWindow->sendTouch(0, TouchPhase::Ended, toWindow(touchWindow, p));
    touchWindow = nullptr;
    down = false;
  };
  while (!gClose) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) gClose = true;
      if (e.type == SDL_WINDOWEVENT) followWindowState(e.window);
      if (e.type == SDL_KEYDOWN) {
        View* r = app.firstResponder();
        if (e.key.keysym.sym == SDLK_ESCAPE) gClose = true;
        else if (r && e.key.keysym.sym == SDLK_BACKSPACE) r->deleteBackward();
        else if (r && e.key.keysym.sym == SDLK_RETURN) r->insertText("\n");
      }
      if (e.type == SDL_TEXTINPUT) {
        if (View* r = app.firstResponder()) r->insertText(e.text.text);
      }
      if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
        Point p{e.button.x / scale, e.button.y / scale};
        touchWindow = app.windowAt(p.x, p.y);
        if (touchWindow) {
          touchWindow->sendTouch(0, TouchPhase::Began, toWindow(touchWindow, p));
          down = true;
          longPress = (SDL_GetModState() & KMOD_CTRL) != 0;
          pressedAt = platform::now();
          last = p;
        }
      }
      if (e.type == SDL_MOUSEMOTION && down && touchWindow) {
        last = {e.motion.x / scale, e.motion.y / scale};
        touchWindow->sendTouch(0, TouchPhase::Moved, toWindow(touchWindow, last));
      }
      if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT && down) {
        last = {e.button.x / scale, e.button.y / scale};
        if (longPress && platform::now() - pressedAt < platform::seconds(0.6)) {
          // Held on by the modifier: released when 0.6 s have passed.
          continue;
        }
        release(last);
      }
    }
    if (down && longPress && !(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) &&
        platform::now() - pressedAt >= platform::seconds(0.6)) {
      release(last);
    }
    platform::RunLoop::main().runFor(platform::seconds(1.0 / 60));
    layoutAllWindows();
    if (displayGeneration() != drawn || Animator::shared().activeCount() > 0) {
      drawn = displayGeneration();
      cairo_surface_t* surf = renderScreen();
      SDL_UpdateTexture(tex, nullptr, cairo_image_surface_get_data(surf), cairo_image_surface_get_stride(surf));
      cairo_surface_destroy(surf);
      SDL_RenderClear(ren);
      SDL_RenderCopy(ren, tex, nullptr, nullptr);
      SDL_RenderPresent(ren);
    }
  }
  SDL_DestroyTexture(tex);
  SDL_DestroyRenderer(ren);
  SDL_DestroyWindow(win);
  SDL_Quit();
  return true;
}

}  // namespace ui
