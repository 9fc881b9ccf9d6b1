/*
 * Implements the rectangle set operations and the text forms that dumps print. Edges are
 * half-open, so rectangles that only touch do not intersect.
 */
#include "platform/html/paint/geometry.h"

#include <algorithm>
#include <cstdio>

namespace platform::html {

bool Rect::Contains(const Rect& r) const {
  if (r.IsEmpty() || IsEmpty()) return false;
  return r.x >= x && r.y >= y && r.right() <= right() && r.bottom() <= bottom();
}

// Example: 0,0 10x10 with 5,5 10x10 gives edges 5..10 both ways, so 5,5 5x5. With 10,0 5x5 the
// right edge 10 is not past the left edge 10, so the result is 0,0 0x0.
Rect Rect::Intersect(const Rect& r) const {
  const int left = std::max(x, r.x);
  const int top = std::max(y, r.y);
  const int rightEdge = std::min(right(), r.right());
  const int bottomEdge = std::min(bottom(), r.bottom());
  if (IsEmpty() || r.IsEmpty() || rightEdge <= left || bottomEdge <= top) return Rect{x, y, 0, 0};
  return Rect{left, top, rightEdge - left, bottomEdge - top};
}

Rect Rect::Union(const Rect& r) const {
  if (r.IsEmpty()) return *this;
  if (IsEmpty()) return r;
  const int left = std::min(x, r.x);
  const int top = std::min(y, r.y);
  // Example: 0,0 10x10 and 20,5 5x5 give 0,0 25x10.
  return Rect{left, top, std::max(right(), r.right()) - left, std::max(bottom(), r.bottom()) - top};
}

std::string ToString(const Rect& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d %dx%d", r.x, r.y, r.width, r.height);
  return text;
}

std::string ToString(Point p) {
  char text[32];
  std::snprintf(text, sizeof text, "%d,%d", p.x, p.y);
  return text;
}

std::string ToString(Color c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
  return text;
}

}  // namespace platform::html
