// Geometry and colour of painting, in whole CSS pixels.
#pragma once

#include <cstdint>
#include <string>

namespace platform::html {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
  bool operator!=(const Point& o) const { return !(*this == o); }
};

// A rectangle with its left-top corner and its size; the right and bottom
// edges are outside it (x + width is the first column not covered).
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool Contains(Point p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
  bool Contains(const Rect& r) const;  // an empty rectangle is contained nowhere
  bool Intersects(const Rect& r) const { return !Intersect(r).IsEmpty(); }
  // The common part; empty rectangles give an empty result (size 0 at this
  // rectangle's corner).
  Rect Intersect(const Rect& r) const;
  // The smallest rectangle holding both; an empty one adds nothing.
  Rect Union(const Rect& r) const;
  Rect Translated(int dx, int dy) const { return Rect{x + dx, y + dy, width, height}; }

  bool operator==(const Rect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const Rect& o) const { return !(*this == o); }
};

struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;

  static constexpr Color Rgb(uint8_t r, uint8_t g, uint8_t b) { return Color{r, g, b, 255}; }
  static constexpr Color Transparent() { return Color{0, 0, 0, 0}; }
  bool IsTransparent() const { return a == 0; }
  bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const Color& o) const { return !(*this == o); }
};

// "10,20 30x40", "#rrggbbaa": the forms the recording dump and test
// messages use.
std::string ToString(const Rect& r);
std::string ToString(Point p);
std::string ToString(Color c);

}  // namespace platform::html
