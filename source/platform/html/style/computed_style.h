// Computed values: what layout and painting use of an element's style,
// typed, with lengths in pixels (percentages stay percentages: they depend
// on the containing box, which only layout knows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/html/css/filters.h"
#include "platform/html/css/values.h"
#include "platform/html/style/cascaded_values.h"

namespace platform::html {

struct Length {
  enum class Kind : uint8_t { kAuto, kPx, kPercent, kNone };
  Kind kind = Kind::kAuto;
  float value = 0;

  static Length Auto() { return {}; }
  static Length None() { return {Kind::kNone, 0}; }
  static Length Px(float v) { return {Kind::kPx, v}; }
  static Length Percent(float v) { return {Kind::kPercent, v}; }
  bool IsAuto() const { return kind == Kind::kAuto; }
  bool operator==(const Length& o) const { return kind == o.kind && value == o.value; }
  bool operator!=(const Length& o) const { return !(*this == o); }
};

template <typename T>
struct Sides {
  T top{}, right{}, bottom{}, left{};
  bool operator==(const Sides& o) const {
    return top == o.top && right == o.right && bottom == o.bottom && left == o.left;
  }
};

// Table parts count as blocks; an absolutely positioned or floated box is
// always block-level.
enum class Display : uint8_t { kNone, kInline, kBlock, kInlineBlock, kListItem };
enum class Position : uint8_t { kStatic, kRelative, kAbsolute, kFixed };
enum class Float : uint8_t { kNone, kLeft, kRight };
enum class Clear : uint8_t { kNone, kLeft, kRight, kBoth };
enum class BorderStyle : uint8_t {
  kNone,
  kHidden,
  kDotted,
  kDashed,
  kSolid,
  kDouble,
  kGroove,
  kRidge,
  kInset,
  kOutset
};
enum class BackgroundRepeat : uint8_t { kRepeat, kRepeatX, kRepeatY, kNoRepeat };
enum class FontStyle : uint8_t { kNormal, kItalic, kOblique };
enum class TextAlign : uint8_t { kLeft, kRight, kCenter, kJustify };
enum class VerticalAlign : uint8_t { kBaseline, kSub, kSuper, kTop, kTextTop, kMiddle, kBottom, kTextBottom };
enum class WhiteSpace : uint8_t { kNormal, kPre, kNowrap, kPreWrap, kPreLine };
enum class Visibility : uint8_t { kVisible, kHidden };
enum class Overflow : uint8_t { kVisible, kHidden, kAuto, kScroll };

struct LineHeight {
  enum class Kind : uint8_t { kNormal, kNumber, kPx };
  Kind kind = Kind::kNormal;
  float value = 0;  // the factor of the font size, or pixels
  bool operator==(const LineHeight& o) const { return kind == o.kind && value == o.value; }
};

struct TextDecoration {
  bool underline = false;
  bool overline = false;
  bool lineThrough = false;
  bool operator==(const TextDecoration& o) const {
    return underline == o.underline && overline == o.overline && lineThrough == o.lineThrough;
  }
};

struct ComputedStyle {
  Display display = Display::kInline;
  Position position = Position::kStatic;
  Float floating = Float::kNone;
  Clear clear = Clear::kNone;
  Length left, top, right, bottom;
  Length width, height;
  Length minWidth = Length::Px(0), minHeight = Length::Px(0);
  Length maxWidth = Length::None(), maxHeight = Length::None();
  Sides<Length> margin{Length::Px(0), Length::Px(0), Length::Px(0), Length::Px(0)};
  Sides<Length> padding{Length::Px(0), Length::Px(0), Length::Px(0), Length::Px(0)};
  Sides<float> borderWidth;  // 0 where the style is none or hidden
  Sides<BorderStyle> borderStyle;
  Sides<css::Color> borderColor;
  Overflow overflow = Overflow::kVisible;
  std::optional<int> zIndex;  // nothing for auto
  Visibility visibility = Visibility::kVisible;

  css::Color color = css::Color::Rgb(0x000000);
  css::Color backgroundColor = css::Color::Transparent();
  std::u16string backgroundImage;      // the address, unquoted; empty for none
  std::u16string backgroundImageBase;  // what it is relative to (CascadedEntry::base)
  BackgroundRepeat backgroundRepeat = BackgroundRepeat::kRepeat;
  Length backgroundPositionX = Length::Percent(0), backgroundPositionY = Length::Percent(0);
  // The image that an AlphaImageLoader filter draws over the background:
  // its address as written (relative to the document, as an <img src> is),
  // empty for none, and how it fits the box.
  std::u16string filterImage;
  css::AlphaSizing filterSizing = css::AlphaSizing::kImage;

  std::vector<std::u16string> fontFamilies{u"Times New Roman"};  // unquoted, in order
  float fontSize = 16;                                           // pixels
  int fontWeight = 400;                                          // 100 to 900
  FontStyle fontStyle = FontStyle::kNormal;
  TextDecoration textDecoration;
  TextAlign textAlign = TextAlign::kLeft;
  VerticalAlign verticalAlign = VerticalAlign::kBaseline;
  LineHeight lineHeight;
  WhiteSpace whiteSpace = WhiteSpace::kNormal;
  std::u16string cursor = u"auto";  // the keyword in lower case
};

// The values an element passes down to its children: those of the
// inherited properties. A child's computed style depends on its parent's
// only through these, unless one of its own values says "inherit" (and on
// whether it has a parent at all).
template <typename Style>
auto InheritedValues(Style& s) {
  return std::tie(s.color, s.fontFamilies, s.fontSize, s.fontWeight, s.fontStyle, s.textAlign, s.lineHeight,
                  s.whiteSpace, s.visibility, s.cursor);
}

// The computed style of an element from its cascaded values and its
// parent's computed style (null for the root). A value that does not read
// falls back to what the element would have without it: the parent's value
// for an inherited property, the initial value for any other.
ComputedStyle ComputeStyle(const CascadedValues& cascaded, const ComputedStyle* parent);

}  // namespace platform::html
