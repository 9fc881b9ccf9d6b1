/*
 * Checks the rectangle helpers (x, y, width, height, with the right and bottom edges outside) for
 * intersection, union and containment, and checks how colors and rectangles print as text.
 */
#include "platform/html/paint/geometry.h"

#include <gtest/gtest.h>

namespace platform::html {
namespace {

TEST(RectTest, IntersectAndUnion) {
  struct Case {
    const char* name;
    Rect a, b, intersection, unionOf;
  };
  const Case cases[] = {
      {"overlap", {0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}, {0, 0, 15, 15}},
      {"inside", {0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}, {0, 0, 10, 10}},
      // Touching edges share no pixel: the right edge is outside.
      {"touching", {0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}, {0, 0, 15, 10}},
      {"apart", {0, 0, 2, 2}, {-8, -8, 2, 2}, {0, 0, 0, 0}, {-8, -8, 10, 10}},
      // An empty rectangle adds nothing and meets nothing.
      {"empty", {0, 0, 10, 10}, {3, 3, 0, 4}, {0, 0, 0, 0}, {0, 0, 10, 10}},
      {"negative size", {0, 0, 10, 10}, {3, 3, -4, 4}, {0, 0, 0, 0}, {0, 0, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only emptiness is compared here, because an empty intersection's position is not pinned
    // down. Exact equality is checked, both ways round, only when it is non-empty.
    EXPECT_TRUE(c.a.Intersect(c.b).IsEmpty() == c.intersection.IsEmpty());
    if (!c.intersection.IsEmpty()) {
      EXPECT_EQ(c.a.Intersect(c.b), c.intersection);
      EXPECT_EQ(c.b.Intersect(c.a), c.intersection);
    }
    EXPECT_EQ(c.a.Intersects(c.b), !c.intersection.IsEmpty());
    // The union is the smallest rectangle around both. For "apart", x runs from -8 to 2, so the
    // width is 10.
    EXPECT_EQ(c.a.Union(c.b), c.unionOf);
  }
  // A default Rect is empty, so the union is the other rectangle unchanged.
  EXPECT_EQ(Rect{}.Union(Rect{1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
}

TEST(RectTest, ContainsPointsAndRectangles) {
  const Rect r{10, 20, 30, 40};
  EXPECT_TRUE(r.Contains(Point{10, 20}));
  // Point 39,59 is the last pixel inside: 10 + 30 - 1 across and 20 + 40 - 1 down.
  EXPECT_TRUE(r.Contains(Point{39, 59}));
  EXPECT_FALSE(r.Contains(Point{40, 59})) << "right edge is outside";
  EXPECT_FALSE(r.Contains(Point{39, 60})) << "bottom edge is outside";
  EXPECT_FALSE(r.Contains(Point{9, 30}));
  EXPECT_TRUE(r.Contains(Rect{10, 20, 30, 40}));
  EXPECT_FALSE(r.Contains(Rect{10, 20, 31, 40}));
  EXPECT_FALSE(r.Contains(Rect{15, 25, 0, 0})) << "an empty rectangle is contained nowhere";
  EXPECT_FALSE(Rect{}.Contains(Point{0, 0}));
}

TEST(ColorTest, PrintsAsHex) {
  // Colors print as #rrggbbaa, with alpha last; Rgb gives full alpha, ff. Rectangles print as "x,y
  // wxh".
  EXPECT_EQ(ToString(Color{0x12, 0xab, 0x00, 0x80}), "#12ab0080");
  EXPECT_EQ(ToString(Color::Rgb(255, 0, 1)), "#ff0001ff");
  EXPECT_TRUE(Color::Transparent().IsTransparent());
  EXPECT_EQ(ToString(Rect{-1, 2, 3, 4}), "-1,2 3x4");
}

}  // namespace
}  // namespace platform::html
