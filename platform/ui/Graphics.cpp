/*
 * Draws text, rounded shapes, icon glyphs and images with cairo and pango, and turns image names
 * into drawable specs. text::measure and text::draw both build their layout through makeLayout, so
 * a measured size matches what is drawn at the same width. Image::named looks in a per-name cache
 * first. It then tries a PNG under the resource path, then the name table, and finally keyword
 * rules that yield icon, panel or line specs. Factory functions build file-kind images from PNGs,
 * RGBA bytes or cairo surfaces, sized in points by a scale. Image::draw renders each kind,
 * nine-slicing file images that carry caps.
 */
#include "platform/ui/Graphics.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/ui/Application.h"

namespace ui {

namespace {

constexpr const char* kFamily = "Noto Sans CJK SC";
// Icons are drawn as text in this family, with the icon name such as "check_circle" as the text.
constexpr const char* kIconFamily = "Material Icons";

// One measuring context for the main thread (pango layouts are not shared).
cairo_t* measureContext() {
  // Each thread creates its own 1×1 surface and context once and never destroys them. They serve
  // only to build layouts for measuring.
  static thread_local cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  static thread_local cairo_t* cr = cairo_create(s);
  return cr;
}

PangoFontDescription* describe(Font f, const char* family = kFamily) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family);
  pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // An absolute size in Pango units makes f.size equal to cairo user units. PANGO_SCALE is the
  // units-per-point factor.
  pango_font_description_set_absolute_size(d, f.size * PANGO_SCALE);
  return d;
}

PangoLayout* makeLayout(cairo_t* cr, const std::string& s, Font f, double maxWidth, int maxLines, LineBreak mode) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // Points map to cairo user units one to one whatever the device scale.
  PangoContext* ctx = pango_layout_get_context(layout);
  pango_cairo_context_set_resolution(ctx, 72);
  cairo_font_options_t* fo = cairo_font_options_create();
  // With metric hinting off, glyph advances are not rounded to device pixels. Measured widths then
  // stay the same on every surface.
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(ctx, fo);
  cairo_font_options_destroy(fo);
  // Required after changing the context's resolution or font options so the layout picks them up.
  pango_layout_context_changed(layout);
  PangoFontDescription* d = describe(f);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  // Passing the byte length means the string need not stop at its first null.
  pango_layout_set_text(layout, s.c_str(), static_cast<int>(s.size()));
  // Without a positive maxWidth, no wrapping or ellipsizing is set, and each paragraph stays one
  // line.
  if (maxWidth > 0) {
    pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
    bool oneLine = maxLines == 1;
    if (mode == LineBreak::CharWrap) pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
    else pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    PangoEllipsizeMode e = PANGO_ELLIPSIZE_NONE;
    if (mode == LineBreak::TruncateTail) e = PANGO_ELLIPSIZE_END;
    if (mode == LineBreak::TruncateHead) e = PANGO_ELLIPSIZE_START;
    if (mode == LineBreak::TruncateMiddle) e = PANGO_ELLIPSIZE_MIDDLE;
    // For example, maxLines 1 with WordWrap ellipsizes at the end. Clip is left without an
    // ellipsis here.
    if (oneLine && e == PANGO_ELLIPSIZE_NONE && mode != LineBreak::Clip) e = PANGO_ELLIPSIZE_END;
    if (maxLines > 0) {
      // A negative height is read by pango as a maximum line count. Ellipsizing is forced on so
      // the limit takes effect.
      pango_layout_set_ellipsize(layout, e == PANGO_ELLIPSIZE_NONE ? PANGO_ELLIPSIZE_END : e);
      pango_layout_set_height(layout, -maxLines);
    }
    if (oneLine && mode == LineBreak::Clip) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
  }
  return layout;
}

}  // namespace

namespace text {

Size measure(const std::string& s, Font f, double maxWidth, int maxLines, LineBreak mode) {
  // Empty text measures zero without building a layout.
  if (s.empty()) return {0, 0};
  PangoLayout* layout = makeLayout(measureContext(), s, f, maxWidth, maxLines, mode);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  // Logical extents are in Pango units and are rounded up. For example, 52301 units ÷ 1024 ≈
  // 51.07, giving 52.
  double w = std::ceil(logical.width / double(PANGO_SCALE));
  double h = std::ceil(logical.height / double(PANGO_SCALE));
  // The reported width never exceeds maxWidth rounded up.
  if (maxWidth > 0) w = std::min(w, std::ceil(maxWidth));
  return {w, h};
}

void draw(cairo_t* cr, const std::string& s, Font f, Color c, Rect r, TextAlignment align, int maxLines, LineBreak mode,
          bool centerVertically) {
  // Nothing is drawn for empty text or a rectangle with no width.
  if (s.empty() || r.width() <= 0) return;
  cairo_save(cr);
  // The layout's width is the rectangle's width, so wrapping matches a measure called with
  // maxWidth equal to r.width().
  PangoLayout* layout = makeLayout(cr, s, f, r.width(), maxLines, mode);
  pango_layout_set_alignment(layout, align == TextAlignment::Center  ? PANGO_ALIGN_CENTER
                                     : align == TextAlignment::Right ? PANGO_ALIGN_RIGHT
                                                                     : PANGO_ALIGN_LEFT);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  double h = logical.height / double(PANGO_SCALE);
  double y = r.y();
  // Centering uses the layout height. A layout taller than r starts above r.y().
  if (centerVertically) y += (r.height() - h) / 2;
  // Clipped at the sides only, with room above and below for ascenders and
  // descenders: a one-line label a little lower than its font's line height
  // must still show the tail of a "y" or a "g".
  double slack = f.size * 0.4;
  cairo_rectangle(cr, r.x(), r.y() - slack, r.width(), r.height() + 2 * slack);
  cairo_clip(cr);
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_move_to(cr, r.x(), y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
}

}  // namespace text

void fillRect(cairo_t* cr, Rect r, Color c) {
  // Fully transparent colors draw nothing.
  if (c.a <= 0) return;
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
  cairo_fill(cr);
}

void roundedRectPath(cairo_t* cr, Rect r, double radius) {
  // The radius is capped at half the shorter side. For example, a 100×30 rectangle with radius 20
  // gets 15, and its ends become semicircles.
  radius = std::min({radius, r.width() / 2, r.height() / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
    return;
  }
  double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
  // A new sub-path keeps the first arc from joining any point already on the path. The four
  // corners run from top-right round to top-left.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void fillRoundedRect(cairo_t* cr, Rect r, double radius, Color c) {
  if (c.a <= 0) return;
  roundedRectPath(cr, r, radius);
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_fill(cr);
}

void strokeRoundedRect(cairo_t* cr, Rect r, double radius, double width, Color c) {
  if (c.a <= 0 || width <= 0) return;
  // Insetting by half the line width keeps the whole stroke inside r. For example, a width of 2
  // puts the path 1 point in.
  roundedRectPath(cr, r.insetBy(width / 2, width / 2), radius);
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

void drawIcon(cairo_t* cr, const std::string& icon, Rect r, Color c) {
  // The glyph's font size is the shorter side of r. An empty rectangle draws nothing.
  double side = std::min(r.width(), r.height());
  if (side <= 0) return;
  cairo_save(cr);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
  pango_layout_context_changed(layout);
  PangoFontDescription* d = describe(Font{side, false}, kIconFamily);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_text(layout, icon.c_str(), -1);
  PangoRectangle ink;
  // Ink extents give the glyph's drawn box. Subtracting its offset centers the visible shape in r,
  // whatever the font's bearings.
  pango_layout_get_extents(layout, &ink, nullptr);
  double iw = ink.width / double(PANGO_SCALE), ih = ink.height / double(PANGO_SCALE);
  double ix = ink.x / double(PANGO_SCALE), iy = ink.y / double(PANGO_SCALE);
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_move_to(cr, r.midX() - iw / 2 - ix, r.midY() - ih / 2 - iy);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
}

// Pictures by name.

namespace {

std::map<std::string, Image::Spec>& table() {
  // Built once on first call and never deleted.
  static std::map<std::string, Image::Spec>* t = [] {
    auto* m = new std::map<std::string, Image::Spec>;
    Color green = Color::rgb(0, 170, 45), dark = Color::white(0.25), accent = Color::rgb(255, 140, 0);
    // Each helper overwrites any entry with the same name.
    auto icon = [&](const char* name, const char* lig, Color c, Size s) {
      (*m)[name] = Image::Spec{Image::Kind::Icon, lig, c, {}, 0, s};
    };
    auto panel = [&](const char* name, Color fill, Color border, double radius, Size s) {
      (*m)[name] = Image::Spec{Image::Kind::Panel, "", fill, border, radius, s};
    };
    auto line = [&](const char* name, Color c, Size s) { (*m)[name] = Image::Spec{Image::Kind::Line, "", c, {}, 0, s}; };
    icon("new_remote_checked", "check_circle", green, {32, 32});
    icon("new_main_checked", "check_circle", green, {30, 30});
    icon("play_mode_random", "shuffle", dark, {24, 24});
    panel("deivice_dropmenu_bg", Color::white(0.98), Color::white(0.85), 0, {320, 210});
    panel("dropmenu_bg", Color::white(0.98), Color::white(0.8), 4, {320, 230});
    panel("main_background", Color::white(0.94), {}, 0, {320, 568});
    panel("main_item_background_off", Color::white(1), Color::white(0.85), 6, {139, 100});
    panel("actionsheet_cus_bg", Color::white(0.12, 0.92), {}, 0, {320, 568});
    panel("actionsheet_cus_btn_bg_normal", Color::white(0.97), Color::white(0.8), 6, {268, 46});
    panel("actionsheet_cus_btn_bg_pressed", Color::rgb(255, 214, 160), Color::rgb(230, 160, 80), 6, {268, 46});
    panel("actionsheet_cus_delbtn_bg_normal", Color::rgb(220, 60, 50), Color::rgb(180, 40, 30), 6, {268, 46});
    panel("actionsheet_cus_delbtn_bg_pressed", Color::rgb(170, 40, 30), Color::rgb(140, 30, 20), 6, {268, 46});
    line("new_remote_droplist_split_line", Color::white(0.86), {320, 1});
    line("new_main_list_line", Color::white(0.86), {270, 1});
    panel("edit_botton", accent, Color::rgb(230, 120, 0), 5, {53, 30});
    panel("edit_botton_foucs", Color::rgb(230, 110, 0), Color::rgb(200, 95, 0), 5, {53, 30});
    panel("cancel_botton", Color::white(0.55), Color::white(0.45), 5, {53, 30});
    panel("cancel_botton_foucs", Color::white(0.4), Color::white(0.3), 5, {53, 30});
    return m;
  }();
  return *t;
}

std::string baseName(std::string n) {
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0) n.resize(n.size() - 4);
  if (n.size() > 3 && n.compare(n.size() - 3, 3, "@2x") == 0) n.resize(n.size() - 3);
  return n;
}

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Names not in the table are read by their words.
Image::Spec byRule(const std::string& raw) {
  std::string n = raw;
  // Lowercased so word matching ignores case.
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::tolower(ch); });
  // Marker substrings anywhere in the name pick the highlighted color over gray.
  bool active = has(n, "_sel") || has(n, "press") || has(n, "_h") || has(n, "highlight") || has(n, "_on") ||
                has(n, "checked") || has(n, "focus");
  Color ic = active ? Color::rgb(255, 140, 0) : Color::white(0.3);
  // Lines are checked before backgrounds, so a name containing both "bg" and "line" becomes a
  // line.
  if (has(n, "line") || has(n, "split") || has(n, "divide") || has(n, "separator")) {
    return {Image::Kind::Line, "", Color::white(0.85), {}, 0, {320, 1}};
  }
  if (has(n, "bg") || has(n, "background") || has(n, "_back_") || has(n, "bar_") || has(n, "panel")) {
    Color fill = active ? Color::rgb(255, 220, 170) : Color::white(0.97);
    return {Image::Kind::Panel, "", fill, Color::white(0.82), 6, {320, 44}};
  }
  // The first matching word wins, so longer words come before words they contain. For example,
  // "btn_vol_add_pressed" hits "vol_add" before "add" and becomes an orange volume-up icon.
  static const std::pair<const char*, const char*> words[] = {
      {"check", "check_circle"}, {"back", "arrow_back"}, {"home", "home"}, {"menu", "menu"},
      {"pause", "pause"}, {"play", "play_arrow"}, {"stop", "stop"}, {"next", "skip_next"},
      {"prev", "skip_previous"}, {"pre_", "skip_previous"}, {"mute", "volume_off"}, {"volume_add", "volume_up"},
      {"vol_add", "volume_up"}, {"volume_sub", "volume_down"}, {"vol_sub", "volume_down"}, {"volume", "volume_up"},
      {"power", "power_settings_new"}, {"setting", "settings"}, {"refresh", "refresh"}, {"search", "search"},
      {"music", "music_note"}, {"audio", "music_note"}, {"song", "music_note"}, {"video", "movie"},
      {"movie", "movie"}, {"photo", "photo"}, {"image", "image"}, {"pic", "photo"}, {"folder", "folder"},
      {"stb", "tv"}, {"tv", "tv"}, {"phone", "smartphone"}, {"device", "devices"}, {"share", "share"},
      {"close", "close"}, {"cancel", "close"}, {"delete", "delete"}, {"game", "videogame_asset"},
      {"mouse", "mouse"}, {"keyboard", "keyboard"}, {"help", "help_outline"}, {"about", "info_outline"},
      {"info", "info_outline"}, {"update", "system_update"}, {"shuffle", "shuffle"}, {"random", "shuffle"},
      {"single", "repeat_one"}, {"repeat", "repeat"}, {"loop", "repeat"}, {"cycle", "repeat"}, {"list", "list"},
      {"grid", "grid_on"}, {"push", "cast"}, {"mirror", "screen_share"}, {"app", "apps"}, {"market", "shop"},
      {"up", "keyboard_arrow_up"}, {"down", "keyboard_arrow_down"}, {"left", "keyboard_arrow_left"},
      {"right", "keyboard_arrow_right"}, {"ok", "radio_button_checked"}, {"logo", "cast_connected"},
      {"wifi", "wifi"}, {"add", "add"}, {"loading", "hourglass_empty"}, {"default", "image"},
  };
  for (auto& [word, lig] : words) {
    if (has(n, word)) return {Image::Kind::Icon, lig, ic, {}, 0, {32, 32}};
  }
  // Names that match no word get a generic icon.
  return {Image::Kind::Icon, "widgets", ic, {}, 0, {32, 32}};
}

}  // namespace

void Image::registerName(const std::string& name, Spec spec) { table()[baseName(name)] = spec; }

Image::Spec Image::specFor(const std::string& name) {
  auto n = baseName(name);
  auto it = table().find(n);
  // The table takes precedence over the word rules.
  return it != table().end() ? it->second : byRule(n);
}

Image::~Image() = default;

std::shared_ptr<Image> Image::named(const std::string& name) {
  // An empty name yields null and is not cached.
  if (name.empty()) return nullptr;
  // Entries are never evicted, so each base name resolves once for the life of the process.
  static std::map<std::string, std::shared_ptr<Image>> cache;
  auto n = baseName(name);
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  std::shared_ptr<Image> img;
  namespace fs = std::filesystem;
  fs::path file = fs::path(Application::shared().resourcePath()) / "images" / (n + ".png");
  // A PNG is looked for only when a resource path is set.
  if (!Application::shared().resourcePath().empty() && fs::exists(file)) img = fromFile(file.string());
  // When no file is found or it fails to load, the name's spec is drawn instead.
  if (!img) {
    img = std::shared_ptr<Image>(new Image);
    img->spec_ = specFor(n);
  }
  // Overwrites the path fromFile stored, so cached images carry the base name.
  img->name_ = n;
  cache[n] = img;
  return img;
}

std::shared_ptr<Image> Image::fromFile(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  // A failed load still returns an error surface, which must be destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  auto img = std::shared_ptr<Image>(new Image);
  img->spec_.kind = Kind::File;
  // Files are drawn at scale 2: their points are half their pixels.
  img->spec_.size = {cairo_image_surface_get_width(s) / 2.0, cairo_image_surface_get_height(s) / 2.0};
  // The deleter frees the surface when the last owner goes.
  img->surface_ = std::shared_ptr<cairo_surface_t>(s, cairo_surface_destroy);
  img->name_ = path;
  return img;
}

std::shared_ptr<Image> Image::fromPixels(int width, int height, const std::uint8_t* rgba, std::size_t length) {
  // Rows are read as tightly packed width×4 bytes. Bytes beyond that are ignored.
  if (width <= 0 || height <= 0 || !rgba || length < static_cast<std::size_t>(width) * height * 4) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // cairo requires a flush before its pixels are written directly, and mark_dirty afterwards.
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; y++) {
    // Rows are addressed by cairo's stride, which may exceed width×4.
    auto* row = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * stride);
    const std::uint8_t* src = rgba + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; x++, src += 4) {
      // Cairo wants premultiplied native-endian ARGB.
      std::uint32_t a = src[3];
      // Premultiplied by alpha. For example, RGBA (255,128,0,128) stores red 128, green 64 and
      // blue 0.
      std::uint32_t r = src[0] * a / 255, g = src[1] * a / 255, b = src[2] * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s);
  auto img = std::shared_ptr<Image>(new Image);
  img->spec_.kind = Kind::File;
  // Always scale 2, like files.
  img->spec_.size = {width / 2.0, height / 2.0};
  img->surface_ = std::shared_ptr<cairo_surface_t>(s, cairo_surface_destroy);
  return img;
}

std::shared_ptr<Image> Image::fromSurface(std::shared_ptr<cairo_surface_t> s, double scale) {
  // The surface must be an image surface, since its size is read with the image-surface getters.
  // Its pixels are not copied.
  if (!s || cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS || scale <= 0) return nullptr;
  auto img = std::shared_ptr<Image>(new Image);
  img->spec_.kind = Kind::File;
  img->spec_.size = {cairo_image_surface_get_width(s.get()) / scale, cairo_image_surface_get_height(s.get()) / scale};
  img->surface_ = std::move(s);
  return img;
}

std::shared_ptr<Image> Image::fromRGBA(int width, int height, const std::uint8_t* rgba, std::size_t bytes,
                                       double scale) {
  // The byte count must match width×height×4 exactly.
  if (width <= 0 || height <= 0 || !rgba || bytes != static_cast<std::size_t>(width) * height * 4 || scale <= 0) {
    return nullptr;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    const std::uint8_t* in = rgba + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, in += 4) {
      // cairo wants premultiplied native-endian ARGB.
      std::uint32_t a = in[3];
      std::uint32_t r = in[0] * a / 255, g = in[1] * a / 255, b = in[2] * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s);
  auto img = std::shared_ptr<Image>(new Image);
  img->spec_.kind = Kind::File;
  // For example, 90 pixels at scale 3 are 30 points.
  img->spec_.size = {width / scale, height / scale};
  img->surface_ = std::shared_ptr<cairo_surface_t>(s, cairo_surface_destroy);
  return img;
}

std::shared_ptr<Image> Image::solid(Color c, Size s) {
  auto img = std::shared_ptr<Image>(new Image);
  img->spec_ = {Kind::Solid, "", c, {}, 0, s};
  return img;
}

std::shared_ptr<Image> Image::icon(const std::string& ligature, Color c, Size s) {
  auto img = std::shared_ptr<Image>(new Image);
  img->spec_ = {Kind::Icon, ligature, c, {}, 0, s};
  img->name_ = ligature;
  return img;
}

std::shared_ptr<Image> Image::stretchable(double leftCap, double topCap) const {
  double w = spec_.size.width, h = spec_.size.height;
  // Caps leave a one-point middle. For example, a 40-point-wide image with leftCap 10 gets a right
  // cap of 29. A cap of 0 leaves that axis unstretched.
  double right = leftCap > 0 ? std::max(0.0, w - leftCap - 1) : 0;
  double bottom = topCap > 0 ? std::max(0.0, h - topCap - 1) : 0;
  // EdgeInsets are given in the order top, left, bottom, right.
  return resizable({topCap, leftCap, bottom, right});
}

std::shared_ptr<Image> Image::resizable(EdgeInsets caps) const {
  // The original image is not changed.
  auto img = std::shared_ptr<Image>(new Image(*this));
  img->caps_ = caps;
  return img;
}

void Image::draw(cairo_t* cr, Rect r, double alpha) const {
  // Nothing is drawn into an empty rectangle.
  if (r.isEmpty()) return;
  const Spec& s = spec_;
  switch (s.kind) {
    case Kind::Solid:
      fillRect(cr, r, s.color.withAlpha(s.color.a * alpha));
      break;
    case Kind::Line:
      // A line is at most one point thick and centered vertically in r.
      fillRect(cr, {r.x(), r.midY() - std::min(r.height(), 1.0) / 2, r.width(), std::min(r.height(), 1.0)},
               s.color.withAlpha(s.color.a * alpha));
      break;
    case Kind::Panel:
      fillRoundedRect(cr, r, s.radius, s.color.withAlpha(s.color.a * alpha));
      strokeRoundedRect(cr, r, s.radius, s.borderWidth, s.border.withAlpha(s.border.a * alpha));
      break;
    case Kind::Icon: {
      // An icon whose color has zero alpha is drawn opaque.
      Color c = s.color.withAlpha((s.color.a > 0 ? s.color.a : 1) * alpha);
      drawIcon(cr, s.icon, r, c);
      break;
    }
    case Kind::File: {
      cairo_surface_t* surf = surface_.get();
      double pw = cairo_image_surface_get_width(surf), ph = cairo_image_surface_get_height(surf);
      cairo_save(cr);
      // Without caps, the whole surface is scaled to fill r.
      if (caps_ == EdgeInsets{}) {
        cairo_translate(cr, r.x(), r.y());
        cairo_scale(cr, r.width() / pw, r.height() / ph);
        cairo_set_source_surface(cr, surf, 0, 0);
        cairo_paint_with_alpha(cr, alpha);
      } else {
        // Nine slices: caps in points (two pixels each), the middle stretched.
        double sx[4] = {0, caps_.left * 2, pw - caps_.right * 2, pw};
        double sy[4] = {0, caps_.top * 2, ph - caps_.bottom * 2, ph};
        double dx[4] = {r.x(), r.x() + caps_.left, r.maxX() - caps_.right, r.maxX()};
        double dy[4] = {r.y(), r.y() + caps_.top, r.maxY() - caps_.bottom, r.maxY()};
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) {
            double sw = sx[i + 1] - sx[i], sh = sy[j + 1] - sy[j];
            double dw = dx[i + 1] - dx[i], dh = dy[j + 1] - dy[j];
            // Empty slices, such as those from zero caps, are skipped.
            if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) continue;
            cairo_save(cr);
            cairo_rectangle(cr, dx[i], dy[j], dw, dh);
            cairo_clip(cr);
            cairo_translate(cr, dx[i], dy[j]);
            cairo_scale(cr, dw / sw, dh / sh);
            // Each slice is clipped to its destination cell and scaled from its own source region,
            // offset so that region lands at the cell's corner.
            cairo_set_source_surface(cr, surf, -sx[i], -sy[j]);
            cairo_paint_with_alpha(cr, alpha);
            cairo_restore(cr);
          }
        }
      }
      cairo_restore(cr);
      break;
    }
  }
}

}  // namespace ui
