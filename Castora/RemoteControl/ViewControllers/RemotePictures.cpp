/*
 * Registers the remote screens' named pictures with the toolkit as icon or panel specs, and draws
 * the two pads' faces with cairo. Both face views find the key to light by searching their image's
 * name for "_up", "_left", "_down", "_right" or an OK marker, so changing the image is enough to
 * show a pressed key. The D-pad face draws either the whole idle face or, with highlightOnly set,
 * just the lit key. The game cross redraws all five cells each time and fills the matching one
 * orange.
 */
#include "Castora/RemoteControl/ViewControllers/RemotePictures.h"

#include <cairo.h>

#include <cmath>
#include <string>

#include "platform/ui/Graphics.h"

using namespace ui;

namespace remote_pictures {

void registerAll() {
  static bool done = false;
  if (done) return;
  // The static flag turns later calls into no-ops, so each nib registration can call this.
  done = true;
  Color white = Color::white(0.92), gray = Color::white(0.55), accent = Color::rgb(255, 140, 0);
  // Icon spec: a font glyph in one colour at a fixed size, with no border or corner radius.
  auto icon = [](const char* name, const char* lig, Color c, Size s) {
    Image::registerName(name, Image::Spec{Image::Kind::Icon, lig, c, {}, 0, s});
  };
  // Panel spec: a filled rounded rectangle with an optional border and no glyph.
  auto panel = [](const char* name, Color fill, Color border, double radius, Size s) {
    Image::registerName(name, Image::Spec{Image::Kind::Panel, "", fill, border, radius, s});
  };
  icon("new_remote_stb", "tv", white, {21, 23});
  icon("new_remote_stb_gray", "tv", gray, {21, 23});
  // Shown from the bundle's picture (resources/images): the font's glyph
  // fills only the middle of its square and reads as a dot at 6 points.
  icon("new_remote_header_arrow", "arrow_drop_down", white, {6, 6});
  icon("new_remote_keymode", "gamepad", white, {30, 30});
  icon("remote_icon_light_mouse", "mouse", white, {30, 30});
  icon("new_remote_arrow_up", "keyboard_arrow_up", accent, {150, 150});
  icon("new_remote_arrow_down", "keyboard_arrow_down", accent, {150, 150});
  icon("new_remote_arrow_left", "keyboard_arrow_left", accent, {150, 150});
  icon("new_remote_arrow_right", "keyboard_arrow_right", accent, {150, 150});
  panel("new_remote_botton_mode_change", Color::white(0.2), Color::white(0.35), 16, {200, 32});
  // A deeper orange than the accent: the white label over the knob needs the contrast.
  panel("new_remote_botton_mode_change_foucs", Color::rgb(215, 100, 0), Color::rgb(190, 85, 0), 16, {100, 32});
  panel("remote_key_bg", Color::white(0.18), Color::white(0.3), 8, {60, 36});
  panel("remote_key_bg_pressed", Color::rgb(120, 70, 10), accent, 8, {60, 36});
  panel("remote_panel_bg", Color::white(0.12, 0.96), Color::white(0.3), 10, {300, 120});
  panel("remote_cursor_bg", Color::white(0.16), Color::white(0.3), 14, {284, 284});
  panel("remote_toast_light", Color::rgb(0, 170, 45, 0.85), {}, 0, {320, 15});
  panel("sensor_default_bg", Color::white(0.16), Color::white(0.3), 10, {280, 200});
}

}  // namespace remote_pictures

namespace {

void setColor(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Sector of direction (1 up, 2 left, 3 down, 4 right) between radii r0 and r1.
void sectorPath(cairo_t* cr, double cx, double cy, double r0, double r1, int dir) {
  // Centre angle of the wedge in cairo's y-down space: up is -π/2, left π, down π/2. Any other dir
  // falls to 0, which is right.
  double mid = dir == 1 ? -M_PI / 2 : dir == 2 ? M_PI : dir == 3 ? M_PI / 2 : 0;
  cairo_new_path(cr);
  // Outer arc clockwise across ±45° of the centre angle, then the inner arc back the other way.
  // Closing the path gives an annular wedge.
  cairo_arc(cr, cx, cy, r1, mid - M_PI / 4, mid + M_PI / 4);
  cairo_arc_negative(cr, cx, cy, r0, mid + M_PI / 4, mid - M_PI / 4);
  cairo_close_path(cr);
}

int keyOfName(const std::string& n) {
  if (n.find("_up") != std::string::npos) return 1;
  if (n.find("_left") != std::string::npos) return 2;
  if (n.find("_down") != std::string::npos) return 3;
  if (n.find("_right") != std::string::npos) return 4;
  // Returns 1-4 for directions and 5 for the centre key, testing in this order. A name containing
  // both "_up" and "_down" therefore reads as up.
  if (n.find("ok_foucs") != std::string::npos || n.find("direction_pressed") != std::string::npos) return 5;
  return 0;
}

}  // namespace

void RemoteDPadFaceView::draw(DrawContext& ctx, Rect) {
  cairo_t* cr = ctx.cr;
  double w = bounds().width(), h = bounds().height();
  // r stays 1 point inside the bounds so the 2-point outer stroke is not cut. The OK circle's
  // radius is a fixed 50 points whatever the view's size.
  double cx = w / 2, cy = h / 2, r = std::min(w, h) / 2 - 1, ok = 50;
  Color accent = Color::rgb(255, 140, 0);
  if (highlightOnly) {
    int key = image() ? keyOfName(image()->name()) : 0;
    // With no image, or a name holding no key, nothing is drawn in this mode.
    if (key == 0) return;
    cairo_new_path(cr);
    if (key == 5) {
      // OK lights as a disc 2 points inside the OK ring.
      cairo_arc(cr, cx, cy, ok - 2, 0, 2 * M_PI);
    } else {
      // A direction lights as a wedge running from 4 points outside the OK ring to 4 points inside
      // the outer ring.
      sectorPath(cr, cx, cy, ok + 4, r - 4, key);
    }
    setColor(cr, Color{accent.r, accent.g, accent.b, 0.55});
    cairo_fill(cr);
    return;
  }
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  setColor(cr, Color::white(0.17));
  // fill_preserve keeps the circle path so the stroke follows the same outline.
  cairo_fill_preserve(cr);
  setColor(cr, Color::white(0.32));
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  // The diagonals between the keys.
  setColor(cr, Color::white(0.26));
  cairo_set_line_width(cr, 1.5);
  for (int i = 0; i < 4; ++i) {
    // Angles of 45°, 135°, 225° and 315° put the lines between the four arrows.
    double a = M_PI / 4 + i * M_PI / 2;
    cairo_move_to(cr, cx + std::cos(a) * (ok + 4), cy + std::sin(a) * (ok + 4));
    cairo_line_to(cr, cx + std::cos(a) * (r - 6), cy + std::sin(a) * (r - 6));
    cairo_stroke(cr);
  }
  const char* arrows[] = {"keyboard_arrow_up", "keyboard_arrow_left", "keyboard_arrow_down", "keyboard_arrow_right"};
  // Arrows are centred halfway between the OK ring and the outer edge. For example, a 300-point
  // face gives r = 149 and d = 99.5.
  double d = (ok + r) / 2;
  Point at[] = {{cx, cy - d}, {cx - d, cy}, {cx, cy + d}, {cx + d, cy}};
  for (int i = 0; i < 4; ++i) drawIcon(cr, arrows[i], {at[i].x - 22, at[i].y - 22, 44, 44}, Color::white(0.85));
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, ok, 0, 2 * M_PI);
  setColor(cr, Color::white(0.24));
  cairo_fill_preserve(cr);
  setColor(cr, Color::white(0.4));
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  // The label is drawn last so it sits on top of the OK disc.
  text::draw(cr, "OK", Font::boldSystem(22), Color::white(0.92), {cx - ok, cy - ok, 2 * ok, 2 * ok},
             TextAlignment::Center, 1, LineBreak::Clip);
}

void RemoteGameCrossView::draw(DrawContext& ctx, Rect) {
  cairo_t* cr = ctx.cr;
  // Cell pitch. Each cell is inset 2 points per side, leaving 4-point gutters between cells.
  const double c = 68;
  int key = image() ? keyOfName(image()->name()) : 0;
  struct Cell {
    int col, row, key;
    const char* icon;
  } cells[] = {{1, 0, 1, "keyboard_arrow_up"}, {0, 1, 2, "keyboard_arrow_left"}, {1, 2, 3, "keyboard_arrow_down"},
               {2, 1, 4, "keyboard_arrow_right"}, {1, 1, 5, ""}};
  for (auto& cell : cells) {
    Rect r{cell.col * c + 2, cell.row * c + 2, c - 4, c - 4};
    bool lit = key == cell.key;
    fillRoundedRect(cr, r, 10, lit ? Color::rgb(255, 140, 0) : Color::white(0.22));
    strokeRoundedRect(cr, r, 10, 1.5, Color::white(0.38));
    // An empty icon string skips the glyph.
    if (*cell.icon) drawIcon(cr, cell.icon, {r.x() + 12, r.y() + 12, r.width() - 24, r.height() - 24}, Color::white(0.9));
  }
}
