/*
 * Draws view trees into cairo surfaces and saves them as PNG files. renderView recurses through a
 * view tree: it moves to the view's presentation frame, applies its transform about the centre,
 * then draws the background, the clip, the view's own drawing, its subviews and finally the
 * border. Views that are partly transparent are drawn into a group and painted once with their
 * alpha. renderScreen and renderViewToSurface each lay out every window first, then scale a new
 * ARGB surface by the screen scale. The snapshot and PNG helpers wrap those two and manage the
 * lifetime of the surfaces they return.
 */
#include "platform/ui/Render.h"

#include <cairo.h>

#include <ctime>

#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Window.h"

namespace ui {

void renderView(View& v, DrawContext& ctx) {
  if (v.isHidden()) return;
  double alpha = v.presentationAlpha();
  // A view that is almost fully transparent is skipped together with its whole subtree.
  if (alpha <= 0.005) return;
  cairo_t* cr = ctx.cr;
  // Paired with the restore at the end, so this view's translation, transform and clip never reach
  // its siblings.
  cairo_save(cr);
  Rect pf = v.presentationFrame();
  Rect b = v.bounds();
  Point origin = v.presentationBoundsOrigin();
  // Superview -> centred local -> bounds.
  cairo_translate(cr, pf.midX(), pf.midY());
  // The transform is applied after moving to the frame's midpoint, so it rotates or scales about
  // the view's centre.
  Affine t = v.transform();
  if (!t.isIdentity()) {
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(cr, &m);
  }
  // The presentation size may differ from the model bounds while in flight.
  Size ps = b.size;
  // The presentation frame's size is used only when there is no transform; under a transform the
  // model bounds size is used.
  if (t.isIdentity()) ps = pf.size;
  cairo_translate(cr, -ps.width / 2, -ps.height / 2);
  Rect local{0, 0, ps.width, ps.height};
  bool group = alpha < 0.999;
  // Drawing into a group and painting it once with alpha keeps overlapping children from showing
  // through one another.
  if (group) cairo_push_group(cr);
  // A rounded fill is used only with a positive radius and either clipping on or a visible
  // background; otherwise a plain rectangle is filled.
  if (v.cornerRadius() > 0 && (v.clipsToBounds() || v.backgroundColor().a > 0)) {
    fillRoundedRect(cr, local, v.cornerRadius(), v.backgroundColor());
  } else {
    fillRect(cr, local, v.backgroundColor());
  }
  if (v.clipsToBounds()) {
    // The clip lasts until the final restore, so it covers the view's own drawing, its subviews
    // and the border.
    roundedRectPath(cr, local, v.cornerRadius());
    cairo_clip(cr);
  }
  // Shifting by the bounds origin places content and subviews in bounds coordinates, so a scrolled
  // offset moves them.
  cairo_translate(cr, -origin.x, -origin.y);
  cairo_save(cr);
  v.draw(ctx, {origin.x, origin.y, ps.width, ps.height});
  cairo_restore(cr);
  Rect visible{origin.x, origin.y, ps.width, ps.height};
  // The list of subviews is copied, so a child that changes its parent's subviews while drawing
  // does not break this loop.
  for (auto& s : std::vector<std::shared_ptr<View>>(v.subviews())) {
    // Children far outside a clipping parent are skipped.
    if (v.clipsToBounds() && s->transform().isIdentity() && !s->presentationFrame().intersects(visible)) continue;
    renderView(*s, ctx);
  }
  // The shift is undone so the border is stroked around the local rectangle, on top of the
  // children.
  cairo_translate(cr, origin.x, origin.y);
  strokeRoundedRect(cr, local, v.cornerRadius(), v.borderWidth(), v.borderColor());
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_restore(cr);
}

static void drawStatusBar(cairo_t* cr, double width) {
  fillRect(cr, {0, 0, width, 20}, Color::white(0, 0.85));
  text::draw(cr, "Castora", Font::system(12), Color::white(1), {6, 0, 100, 20}, TextAlignment::Left, 1,
             LineBreak::Clip);
  text::draw(cr, "9:41", Font::boldSystem(12), Color::white(1), {0, 0, width, 20}, TextAlignment::Center, 1,
             LineBreak::Clip);
  drawIcon(cr, "wifi", {width - 56, 3, 14, 14}, Color::white(1));
  drawIcon(cr, "battery_full", {width - 36, 2, 16, 16}, Color::white(1));
}

cairo_surface_t* renderScreen() {
  auto& app = Application::shared();
  layoutAllWindows();
  Rect s = app.screenBounds();
  double k = app.screenScale();
  // Points are converted to pixels and truncated; for example, a 320×480 screen at scale 2 gives a
  // 640×960 surface.
  cairo_surface_t* surf =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(s.width() * k), static_cast<int>(s.height() * k));
  cairo_t* cr = cairo_create(surf);
  cairo_scale(cr, k, k);
  fillRect(cr, s, Color::black());
  DrawContext ctx{cr, k};
  // The status bar sits between the normal windows and those above its level.
  bool bar = !app.isStatusBarHidden();
  for (auto& w : app.windows()) {
    // The bar is drawn once, just before the first window above the status bar level, or after all
    // windows if there is none.
    if (bar && w->windowLevel() > WindowLevelStatusBar) {
      drawStatusBar(cr, s.width());
      bar = false;
    }
    renderView(*w, ctx);
  }
  if (bar) drawStatusBar(cr, s.width());
  cairo_destroy(cr);
  cairo_surface_flush(surf);
  return surf;
}

cairo_surface_t* renderViewToSurface(View& v) {
  layoutAllWindows();
  v.layoutIfNeeded();
  double k = Application::shared().screenScale();
  Rect f = v.frame();
  // Each side is at least one pixel, so a view of zero size still gets a valid surface.
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, static_cast<int>(f.width() * k)),
                                                     std::max(1, static_cast<int>(f.height() * k)));
  cairo_t* cr = cairo_create(surf);
  cairo_scale(cr, k, k);
  // Moving by minus the frame origin puts the view, which draws in its superview's coordinates, at
  // the surface's corner.
  cairo_translate(cr, -f.x(), -f.y());
  DrawContext ctx{cr, k};
  renderView(v, ctx);
  cairo_destroy(cr);
  cairo_surface_flush(surf);
  return surf;
}

std::shared_ptr<Image> snapshotView(View& v) {
  // The shared pointer takes ownership of the new surface and frees it with cairo_surface_destroy.
  return Image::fromSurface(std::shared_ptr<cairo_surface_t>(renderViewToSurface(v), cairo_surface_destroy),
                            Application::shared().screenScale());
}

bool writeScreenPNG(const std::string& path) {
  cairo_surface_t* s = renderScreen();
  // The surface is freed whether or not the write succeeded.
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

bool writeViewPNG(View& v, const std::string& path) {
  cairo_surface_t* s = renderViewToSurface(v);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace ui

// Font and shaping libraries keep process-wide caches that are never freed;
// leak checks of programs that draw text leave them out.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libpango\nleak:libharfbuzz\nleak:libcairo\nleak:libglib\nleak:libgobject\n"
         "leak:libpixman\nleak:libfreetype\nleak:libSDL2\nleak:libX11\n";
}
