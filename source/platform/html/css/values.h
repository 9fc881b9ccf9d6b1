// Parsed values of style text: colours, numbers with their units, and the
// keywords of a few properties. These are what the text says; turning them
// into pixels for one element (em of its font, percent of its box) is the
// cascade's work.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::html::css {

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;  // a = 0 is transparent
  bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const Color& o) const { return !(*this == o); }
  bool transparent() const { return a == 0; }
  static constexpr Color Rgb(uint32_t rgb) {
    return Color{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb),
                 255};
  }
  static constexpr Color Transparent() { return Color{0, 0, 0, 0}; }
};

// A CSS colour: a name (the CSS 2.1 set and the extended names), #rgb,
// #rrggbb, rgb(r, g, b) with numbers or percentages, or "transparent".
// Case is ignored.
std::optional<Color> ParseColor(std::u16string_view text);

// A colour as HTML attributes (bgcolor, color, text) give it: any CSS
// colour, and also six hex digits without the "#".
std::optional<Color> ParseAttributeColor(std::u16string_view text);

enum class Unit : uint8_t { kNumber, kPercent, kPx, kPt, kPc, kEm, kEx, kIn, kCm, kMm };

struct Dimension {
  double value = 0;
  Unit unit = Unit::kNumber;
  bool operator==(const Dimension& o) const { return value == o.value && unit == o.unit; }
};

// A number with an optional unit or percent sign ("12px", "-1.5em", "50%",
// "0", ".5"); units ignore case. Nothing for anything else.
std::optional<Dimension> ParseDimension(std::u16string_view text);

// The pixels of an absolute length (px, pt, pc, in, cm, mm; a bare number
// counts as pixels, as pages written for quirks mode expect); nothing for
// em, ex and percent.
std::optional<double> AbsolutePixels(const Dimension& d);

}  // namespace platform::html::css
