// The standard properties that the page engine knows: their CSS names,
// whether they inherit, their initial values as text, and the shorthands
// that stand for several of them.
//
// Pages name properties in two forms, the CSS form ("background-image") in
// style text and the script form ("backgroundImage") from page script and
// the element behaviours; both name the same property, without regard to
// ASCII case. Any other name ("sl-handleSize", "dont_layout",
// "PresetNumber") is a property of its own that the engine keeps but does
// not interpret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::html::css {

enum class PropertyId : uint8_t {
  kUnknown,
  // Longhands.
  kBackgroundAttachment,
  kBackgroundColor,
  kBackgroundImage,
  kBackgroundPosition,
  kBackgroundRepeat,
  kBorderTopColor,
  kBorderRightColor,
  kBorderBottomColor,
  kBorderLeftColor,
  kBorderTopStyle,
  kBorderRightStyle,
  kBorderBottomStyle,
  kBorderLeftStyle,
  kBorderTopWidth,
  kBorderRightWidth,
  kBorderBottomWidth,
  kBorderLeftWidth,
  kBorderCollapse,
  kBorderSpacing,
  kBottom,
  kCaptionSide,
  kClear,
  kClip,
  kColor,
  kCursor,
  kDirection,
  kDisplay,
  kEmptyCells,
  kFilter,
  kFloat,
  kFontFamily,
  kFontSize,
  kFontStyle,
  kFontVariant,
  kFontWeight,
  kHeight,
  kLeft,
  kLetterSpacing,
  kLineHeight,
  kListStyleImage,
  kListStylePosition,
  kListStyleType,
  kMarginTop,
  kMarginRight,
  kMarginBottom,
  kMarginLeft,
  kMaxHeight,
  kMaxWidth,
  kMinHeight,
  kMinWidth,
  kOverflow,
  kPaddingTop,
  kPaddingRight,
  kPaddingBottom,
  kPaddingLeft,
  kPosition,
  kRight,
  kTableLayout,
  kTextAlign,
  kTextDecoration,
  kTextIndent,
  kTextTransform,
  kTop,
  kUnicodeBidi,
  kVerticalAlign,
  kVisibility,
  kWhiteSpace,
  kWidth,
  kWordSpacing,
  kZIndex,
  // Shorthands.
  kBackground,
  kBorder,
  kBorderTop,
  kBorderRight,
  kBorderBottom,
  kBorderLeft,
  kBorderColor,
  kBorderStyle,
  kBorderWidth,
  kFont,
  kListStyle,
  kMargin,
  kPadding,
  kCount,
};

constexpr size_t kPropertyCount = static_cast<size_t>(PropertyId::kCount);

struct PropertyInfo {
  const char16_t* name;     // CSS form
  bool inherited;           // an element without a value takes its parent's
  const char16_t* initial;  // the value of an element that nothing sets (empty for shorthands and filter)
};

const PropertyInfo& Info(PropertyId id);
inline std::u16string_view CssName(PropertyId id) { return Info(id).name; }
inline bool IsShorthand(PropertyId id) { return id >= PropertyId::kBackground && id < PropertyId::kCount; }
inline bool IsKnown(PropertyId id) { return id != PropertyId::kUnknown && id != PropertyId::kCount; }

// The property that `name` names in either form, ignoring ASCII case;
// kUnknown for any other name. "cssFloat" and "styleFloat" name float.
PropertyId LookupProperty(std::u16string_view name);

// The key under which a property is stored and found: the CSS name of a
// standard property, the name in ASCII lower case for any other.
std::u16string PropertyKey(std::u16string_view name);

// Every longhand that a shorthand sets, in a fixed order (border gives all
// twelve side properties); empty for a longhand.
const std::vector<PropertyId>& Longhands(PropertyId shorthand);

// Whether `shorthand` sets `longhand` (directly or through a shorthand of
// its own, as border sets border-top-width).
bool Covers(PropertyId shorthand, PropertyId longhand);

}  // namespace platform::html::css
