#pragma once

// Fonts, text measurement and drawing (pango), pictures by name (files, icons
// from the icon font, drawn panels and lines), and a few cairo helpers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/Geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace ui {

struct Font {
  double size = 17;
  bool bold = false;
  static Font system(double s) { return {s, false}; }
  static Font boldSystem(double s) { return {s, true}; }
  bool operator==(const Font&) const = default;
};

enum class TextAlignment { Left, Center, Right };
enum class LineBreak { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

namespace text {
// Size of the text laid out at most `maxWidth` wide (<= 0: one unbounded line
// per paragraph) in at most `maxLines` lines (0: any number).
Size measure(const std::string& s, Font f, double maxWidth, int maxLines, LineBreak mode = LineBreak::WordWrap);
void draw(cairo_t* cr, const std::string& s, Font f, Color c, Rect r, TextAlignment align, int maxLines,
          LineBreak mode, bool centerVertically = true);
}  // namespace text

void fillRect(cairo_t* cr, Rect r, Color c);
void roundedRectPath(cairo_t* cr, Rect r, double radius);
void fillRoundedRect(cairo_t* cr, Rect r, double radius, Color c);
void strokeRoundedRect(cairo_t* cr, Rect r, double radius, double width, Color c);
// Draws an icon of the icon font by its ligature name, fitted into r.
void drawIcon(cairo_t* cr, const std::string& icon, Rect r, Color c);

class Image {
 public:
  enum class Kind { File, Icon, Panel, Line, Solid };
  struct Spec {
    Kind kind = Kind::Icon;
    std::string icon;     // Icon: ligature name in the icon font
    Color color;          // icon, line or fill colour
    Color border;         // Panel: border colour
    double radius = 0;    // Panel: corner radius
    Size size{32, 32};
    double borderWidth = 1;  // Panel: width of the border, drawn inside the edge
  };

  // The picture of the bundle name (".png" optional); null for an empty name.
  // A file in the resources' images folder wins; else the name is mapped to
  // an icon, a panel or a line by the table and rules of the toolkit.
  static std::shared_ptr<Image> named(const std::string& name);
  static std::shared_ptr<Image> fromFile(const std::string& path);
  // A decoded picture: RGBA rows, top first, 8 bits a channel; drawn at
  // scale 2 like files. Null for an empty or short buffer.
  static std::shared_ptr<Image> fromPixels(int width, int height, const std::uint8_t* rgba, std::size_t length);
  // An image surface drawn `scale` pixels a point (the image keeps it).
  static std::shared_ptr<Image> fromSurface(std::shared_ptr<cairo_surface_t> surface, double scale);
  static std::shared_ptr<Image> solid(Color c, Size s);
  // A decoded picture (straight RGBA bytes, row by row), drawn at `scale`
  // pixels a point; null for a size that does not match the bytes.
  static std::shared_ptr<Image> fromRGBA(int width, int height, const std::uint8_t* rgba, std::size_t bytes,
                                         double scale = 2);
  static std::shared_ptr<Image> icon(const std::string& ligature, Color c, Size s);
  // Adds or replaces a name's mapping.
  static void registerName(const std::string& name, Spec spec);
  static Spec specFor(const std::string& name);

  ~Image();
  const std::string& name() const { return name_; }
  Size size() const { return spec_.size; }
  Kind kind() const { return spec_.kind; }
  const Spec& spec() const { return spec_; }
  EdgeInsets capInsets() const { return caps_; }
  // Stretchable copies: the caps keep their size, the middle stretches.
  std::shared_ptr<Image> stretchable(double leftCap, double topCap) const;
  std::shared_ptr<Image> resizable(EdgeInsets caps) const;
  void draw(cairo_t* cr, Rect r, double alpha = 1) const;

 private:
  Image() = default;
  std::string name_;
  Spec spec_;
  EdgeInsets caps_;
  std::shared_ptr<cairo_surface_t> surface_;
};

}  // namespace ui
