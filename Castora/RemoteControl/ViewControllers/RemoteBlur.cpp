/*
 * Produces a blurred picture of a view. The view is rendered to a cairo surface, drawn at one
 * pixel per point onto an opaque black RGB24 surface of the requested size, and then blurred in
 * place by three rounds of box blur. Each round does a horizontal pass over rows, then a vertical
 * pass over columns. Both passes use a running sum through one scratch line sized for the longer
 * side.
 */
#include "Castora/RemoteControl/ViewControllers/RemoteBlur.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/ui/Render.h"

namespace remote_blur {

namespace {

// One horizontal then one vertical running-sum pass over premultiplied ARGB.
void boxBlur(std::uint8_t* data, int w, int h, int stride, int r) {
  // A zero or negative radius, or an empty image, leaves the pixels untouched.
  if (r <= 0 || w <= 0 || h <= 0) return;
  std::vector<std::uint8_t> line(std::max(w, h) * 4);
  auto pass = [&](int count, int length, auto at) {
    for (int i = 0; i < count; ++i) {
      for (int j = 0; j < length; ++j) std::copy_n(at(i, j), 4, &line[j * 4]);
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        // Seeds the window for position 0. Indices outside the line clamp to its end pixels, so
        // edges repeat: for r = 2 the seed is line[0]*3 + line[1] + line[2].
        for (int k = -r; k <= r; ++k) sum += line[std::clamp(k, 0, length - 1) * 4 + c];
        for (int j = 0; j < length; ++j) {
          at(i, j)[c] = static_cast<std::uint8_t>(sum / (2 * r + 1));
          // Slides the window by adding the pixel entering on the right and dropping the one
          // leaving on the left, both clamped, so each step costs two lookups whatever r is. Sums
          // read the copied line, so writing into the image does not disturb later sums.
          sum += line[std::clamp(j + r + 1, 0, length - 1) * 4 + c] - line[std::clamp(j - r, 0, length - 1) * 4 + c];
        }
      }
    }
  };
  pass(h, w, [&](int y, int x) { return data + y * stride + x * 4; });
  pass(w, h, [&](int x, int y) { return data + y * stride + x * 4; });
}

}  // namespace

std::shared_ptr<ui::Image> blurredSnapshot(ui::View& view, ui::Size size, double radius) {
  cairo_surface_t* full = ui::renderViewToSurface(view);
  if (!full) return nullptr;
  int fw = cairo_image_surface_get_width(full);
  // Pixel width of the render over point width. For example, 640 pixels for a 320-point view gives
  // scale 2, and scaling by 1/2 below draws the view at one pixel per point.
  double scale = view.bounds().width() > 0 ? fw / view.bounds().width() : 1;
  int w = std::max(1, static_cast<int>(size.width)), h = std::max(1, static_cast<int>(size.height));
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(out);
  // Paints black first, so any part of the output the render does not reach comes out black.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_scale(cr, 1 / scale, 1 / scale);
  cairo_set_source_surface(cr, full, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(full);
  // Flushes before reading and writing the pixel data directly; mark_dirty afterwards tells cairo
  // the data changed.
  cairo_surface_flush(out);
  // Three box passes come close to a gaussian of the radius.
  int r = std::max(1, static_cast<int>(std::lround(radius)));
  for (int i = 0; i < 3; ++i) {
    boxBlur(cairo_image_surface_get_data(out), w, h, cairo_image_surface_get_stride(out), r);
  }
  cairo_surface_mark_dirty(out);
  // The returned image holds the surface and destroys it when the last reference goes.
  return ui::Image::fromSurface(std::shared_ptr<cairo_surface_t>(out, cairo_surface_destroy), 1.0);
}

}  // namespace remote_blur
