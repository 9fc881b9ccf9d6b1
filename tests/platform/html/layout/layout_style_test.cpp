// What the layout engine is told of a style, written whole or as its shape
// and its offsets: elements alike but for their place share the shape, so
// the two parts must say exactly what the whole text says.
#include "platform/html/layout/layout_style.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace platform::html {
namespace {

// The whole text with its offset declarations cut out, and those alone.
std::pair<std::string, std::string> Split(const std::string& text) {
  // Cuts a style text into its shape and its offsets, taking each declaration with its trailing
  // ';'. Joining the two parts back in order would rebuild every declaration.
  std::string shape, offsets;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find(';', at) + 1;
    const std::string declaration = text.substr(at, end - at);
    // rfind(prefix, 0) == 0 is a starts-with test. Only declarations that begin with an offset
    // name count as offsets, so "margin-left:" stays in the shape.
    const bool offset = declaration.rfind("left:", 0) == 0 || declaration.rfind("top:", 0) == 0 ||
                        declaration.rfind("bottom:", 0) == 0 || declaration.rfind("right:", 0) == 0;
    (offset ? offsets : shape) += declaration;
    at = end;
  }
  return {shape, offsets};
}

// An absolutely placed 70x40 block at left 12 and top 7. Because it sets offsets, both halves of
// the split are non-empty from the start.
ComputedStyle Placed() {
  ComputedStyle s;
  s.display = Display::kBlock;
  s.position = Position::kAbsolute;
  s.left = Length::Px(12);
  s.top = Length::Px(7);
  s.width = Length::Px(70);
  s.height = Length::Px(40);
  return s;
}

// A named edit that each test applies to a fresh copy of its base style.
struct Variant {
  const char* name;
  std::function<void(ComputedStyle&)> change;
};

// Every variant is checked in all three roles. The shape text must equal the whole text with the
// offsets removed, and LayoutOffsetsText, which takes no role, must match the offsets cut out in
// every role.
TEST(LayoutStyle, ShapeAndOffsetsSayWhatTheWholeTextSays) {
  const std::vector<Variant> variants = {
      {"plain", [](ComputedStyle&) {}},
      {"relative with a percent top",
       [](ComputedStyle& s) {
         s.position = Position::kRelative;
         s.top = Length::Percent(-50);
       }},
      {"right and bottom",
       [](ComputedStyle& s) {
         s.right = Length::Percent(10);
         s.bottom = Length::Px(-3.5f);
       }},
      {"inline", [](ComputedStyle& s) { s.display = Display::kInline; }},
      {"not shown", [](ComputedStyle& s) { s.display = Display::kNone; }},
      {"underlined, two families",
       [](ComputedStyle& s) {
         s.textDecoration.underline = true;
         s.fontFamilies = {u"Arial", u"Sans"};
       }},
  };
  for (const Variant& v : variants) {
    ComputedStyle s = Placed();
    v.change(s);
    for (LayoutRole role : {LayoutRole::kElement, LayoutRole::kImage, LayoutRole::kBody}) {
      // The role is an enum, so the trace prints its integer value.
      SCOPED_TRACE(std::string(v.name) + " in role " + std::to_string(static_cast<int>(role)));
      const auto [shape, offsets] = Split(LayoutStyleText(s, role));
      EXPECT_EQ(LayoutShapeText(s, role), shape);
      EXPECT_EQ(LayoutOffsetsText(s), offsets);
    }
  }
}

// Styles that differ in their place only are found as one shape; a
// difference in anything else the engine is told keeps them apart.
TEST(LayoutStyle, SameShapeExactlyWhenTheShapeTextsAgree) {
  // The first three variants touch only offsets. Colour is labelled as not told to the engine, and
  // the rest change the shape. The test does not hard-code which variant lands where; it takes the
  // expected answer from comparing the shape texts.
  const std::vector<Variant> variants = {
      {"left", [](ComputedStyle& s) { s.left = Length::Px(400); }},
      {"top", [](ComputedStyle& s) { s.top = Length::Percent(50); }},
      {"right and bottom",
       [](ComputedStyle& s) {
         s.right = Length::Px(1);
         s.bottom = Length::Px(2);
       }},
      {"negative zero", [](ComputedStyle& s) { s.margin.left = Length::Px(-0.0f); }},
      {"colour (not told)", [](ComputedStyle& s) { s.color = css::Color::Rgb(0xff0000); }},
      {"width", [](ComputedStyle& s) { s.width = Length::Px(71); }},
      {"height in percent", [](ComputedStyle& s) { s.height = Length::Percent(40); }},
      {"position", [](ComputedStyle& s) { s.position = Position::kRelative; }},
      {"padding", [](ComputedStyle& s) { s.padding.bottom = Length::Px(1); }},
      {"border", [](ComputedStyle& s) { s.borderWidth.top = 1; }},
      {"font size", [](ComputedStyle& s) { s.fontSize = 17; }},
      {"bold", [](ComputedStyle& s) { s.fontWeight = 700; }},
      {"family", [](ComputedStyle& s) { s.fontFamilies = {u"Arial"}; }},
      {"line height",
       [](ComputedStyle& s) {
         s.lineHeight = {LineHeight::Kind::kPx, 20};
       }},
      {"white space", [](ComputedStyle& s) { s.whiteSpace = WhiteSpace::kNowrap; }},
      {"overflow", [](ComputedStyle& s) { s.overflow = Overflow::kHidden; }},
      {"decoration", [](ComputedStyle& s) { s.textDecoration.lineThrough = true; }},
  };
  const ComputedStyle base = Placed();
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    ComputedStyle s = base;
    v.change(s);
    // Only the kElement role is compared here, since SameLayoutShape and LayoutShapeHash take no
    // role.
    const bool sameText =
        LayoutShapeText(s, LayoutRole::kElement) == LayoutShapeText(base, LayoutRole::kElement);
    // The check runs both ways: equal shape texts must count as the same shape, and differing
    // texts must count as different.
    EXPECT_EQ(SameLayoutShape(s, base), sameText);
    // Equal shapes must hash alike. Different shapes may still share a hash, so there is no check
    // when the texts differ.
    if (sameText) {
      EXPECT_EQ(LayoutShapeHash(s), LayoutShapeHash(base));
    }
  }
}

}  // namespace
}  // namespace platform::html
