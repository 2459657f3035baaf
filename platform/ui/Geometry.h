/*
 * Defines plain value types for layout: points, sizes and rectangles, edge insets, RGBA colours
 * with components from 0 to 1, and 2D affine transforms. Rect stores an origin and a size that may
 * be negative, and its min/max accessors normalise the corners, so the containment, intersection
 * and transform code works on either sign. Affine keeps the six coefficients of the stated
 * mapping, builds rotations, scales and translations, and chains them with then(). It also maps
 * points, inverts, and maps rectangles to an axis-aligned bounding box.
 */
#pragma once

// Points, sizes, rectangles, insets, colours and the affine transforms of views.
// All lengths are in points; the renderer multiplies by the screen scale.

#include <algorithm>
#include <cmath>

namespace ui {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
  Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  Point operator-(Point o) const { return {x - o.x, y - o.y}; }
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The size may be negative: Rect(10,0,-4,5) has minX 6 and maxX 10.
struct Rect {
  Point origin;
  Size size;
  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  Rect(Point o, Size s) : origin(o), size(s) {}
  bool operator==(const Rect&) const = default;
  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  double minX() const { return std::min(origin.x, origin.x + size.width); }
  double minY() const { return std::min(origin.y, origin.y + size.height); }
  double maxX() const { return std::max(origin.x, origin.x + size.width); }
  double maxY() const { return std::max(origin.y, origin.y + size.height); }
  // The midpoint works on the raw origin, so it is sign-neutral; for origin x 10 and width -4 it
  // gives 8.
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  // A negative width or height counts as empty, even though minX and maxX normalise such a rect.
  bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
  // The test is half-open: Rect(0,0,10,10) contains (0,0) but not (10,5).
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  // Empty rects never intersect, and rects that only share an edge, such as (0,0,5,5) and
  // (5,0,5,5), do not either.
  bool intersects(const Rect& o) const {
    return !isEmpty() && !o.isEmpty() && minX() < o.maxX() && o.minX() < maxX() && minY() < o.maxY() &&
           o.minY() < maxY();
  }
  Rect intersection(const Rect& o) const {
    double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    // Without overlap the result is the all-zero Rect: for (0,0,5,5) and (5,0,5,5), x1 = x0 = 5.
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
  }
  // A positive inset shrinks both sides: (0,0,10,10).insetBy(2,1) gives (2,1,6,8). An inset past
  // half the size leaves a negative size, which isEmpty reports as empty.
  Rect insetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy}; }
};

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;
  // Integer channels are divided by 255, so rgb(255,128,0) gives r 1 and g about 0.502, while
  // alpha stays on the 0–1 scale.
  static Color rgb(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
  static Color white(double w, double a = 1) { return {w, w, w, a}; }
  static Color clear() { return {0, 0, 0, 0}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color whiteColor() { return {1, 1, 1, 1}; }
  static Color gray() { return {0.5, 0.5, 0.5, 1}; }
  static Color lightGray() { return {2 / 3.0, 2 / 3.0, 2 / 3.0, 1}; }
  static Color darkGray() { return {1 / 3.0, 1 / 3.0, 1 / 3.0, 1}; }
  static Color red() { return {1, 0, 0, 1}; }
  Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
};

// x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const Affine&) const = default;
  // The comparison is exact, so even 1e-16 of noise in a coefficient makes this false.
  bool isIdentity() const { return *this == Affine{}; }
  // For rotation(pi/2), the cosine is about 6e-17 and snaps to 0, and the sine snaps to 1, giving
  // {0,1,-1,0}.
  static Affine rotation(double radians) {
    double s = std::sin(radians), co = std::cos(radians);
    // Quarter turns come out exact, so frames stay whole.
    auto snap = [](double v) { return std::fabs(v) < 1e-12 ? 0.0 : (std::fabs(std::fabs(v) - 1) < 1e-12 ? std::round(v) : v); };
    return {snap(co), snap(s), snap(-s), snap(co), 0, 0};
  }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  // this, then o.
  Affine then(const Affine& o) const {
    // This is the product of the two matrices in row-vector order:
    // translation(5,0).then(scale(2,2)) gets tx = 5*2 = 10, so the origin maps to (10,0).
    return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d, tx * o.a + ty * o.c + o.tx,
            tx * o.b + ty * o.d + o.ty};
  }
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  Affine inverted() const {
    double det = a * d - b * c;
    // A singular matrix returns the identity rather than failing.
    if (det == 0) return {};
    // For translation(3,4), det is 1, tx = (0*4 - 1*3) = -3 and ty = -4, which undoes the shift.
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
  }
  Rect applyRect(const Rect& r) const {
    // All four corners are mapped and their bounding box is returned, so a 10×10 square rotated
    // 45° comes back about 14.14 wide.
    Point p[4] = {apply(r.origin), apply({r.maxX(), r.minY()}), apply({r.minX(), r.maxY()}), apply({r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (auto& q : p) x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    return {x0, y0, x1 - x0, y1 - y0};
  }
};

}  // namespace ui
