#pragma once

// Draws windows (or any view tree) with cairo at the screen scale, and writes
// PNG files.

#include <memory>
#include <string>

#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

// Draws `v` and its subtree into `ctx` (in the view's superview coordinates).
void renderView(View& v, DrawContext& ctx);
// A new ARGB surface of the whole screen: every visible window by level, and
// the status bar unless hidden. Caller destroys it.
cairo_surface_t* renderScreen();
// Only `v` (its bounds), at the screen scale.
cairo_surface_t* renderViewToSurface(View& v);
// The view's picture as an image (a snapshot), at the screen scale.
std::shared_ptr<Image> snapshotView(View& v);
bool writeScreenPNG(const std::string& path);
bool writeViewPNG(View& v, const std::string& path);

}  // namespace ui
