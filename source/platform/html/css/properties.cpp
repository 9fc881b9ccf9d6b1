/*
 * Maps property names to ids, and ids to their CSS names, a flag and the initial value, and lists
 * the longhands each shorthand sets. A constant table indexed by PropertyId holds each property's
 * info; entry 0, with an empty name and value, answers for kUnknown and for any id out of range.
 * Name lookup lowers the name in ASCII and searches a hash map, built once, that holds both the
 * hyphenated form and the form without hyphens. The longhand table is also built on first use, and
 * Covers reads it to tell whether one shorthand sets a longhand or every longhand of another
 * shorthand.
 */
#include "platform/html/css/properties.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/html/css/text.h"

namespace platform::html::css {

namespace {

using P = PropertyId;

// In the order of PropertyId. Initial values are given as the page's script
// reads them from an element that nothing styles: visibility reads
// "inherit" and border colours "currentColor" (the element's colour).
constexpr std::array<PropertyInfo, kPropertyCount> kProperties = {{
    {u"", false, u""},
    {u"background-attachment", false, u"scroll"},
    {u"background-color", false, u"transparent"},
    {u"background-image", false, u"none"},
    {u"background-position", false, u"0% 0%"},
    {u"background-repeat", false, u"repeat"},
    {u"border-top-color", false, u"currentColor"},
    {u"border-right-color", false, u"currentColor"},
    {u"border-bottom-color", false, u"currentColor"},
    {u"border-left-color", false, u"currentColor"},
    {u"border-top-style", false, u"none"},
    {u"border-right-style", false, u"none"},
    {u"border-bottom-style", false, u"none"},
    {u"border-left-style", false, u"none"},
    {u"border-top-width", false, u"medium"},
    {u"border-right-width", false, u"medium"},
    {u"border-bottom-width", false, u"medium"},
    {u"border-left-width", false, u"medium"},
    {u"border-collapse", true, u"separate"},
    {u"border-spacing", true, u"0px"},
    {u"bottom", false, u"auto"},
    {u"caption-side", true, u"top"},
    {u"clear", false, u"none"},
    {u"clip", false, u"auto"},
    {u"color", true, u"#000000"},
    {u"cursor", true, u"auto"},
    {u"direction", true, u"ltr"},
    {u"display", false, u"inline"},
    {u"empty-cells", true, u"show"},
    {u"filter", false, u""},
    {u"float", false, u"none"},
    {u"font-family", true, u"Times New Roman"},
    {u"font-size", true, u"medium"},
    {u"font-style", true, u"normal"},
    {u"font-variant", true, u"normal"},
    {u"font-weight", true, u"400"},
    {u"height", false, u"auto"},
    {u"left", false, u"auto"},
    {u"letter-spacing", true, u"normal"},
    {u"line-height", true, u"normal"},
    {u"list-style-image", true, u"none"},
    {u"list-style-position", true, u"outside"},
    {u"list-style-type", true, u"disc"},
    {u"margin-top", false, u"0px"},
    {u"margin-right", false, u"0px"},
    {u"margin-bottom", false, u"0px"},
    {u"margin-left", false, u"0px"},
    {u"max-height", false, u"none"},
    {u"max-width", false, u"none"},
    {u"min-height", false, u"0px"},
    {u"min-width", false, u"0px"},
    {u"overflow", false, u"visible"},
    {u"padding-top", false, u"0px"},
    {u"padding-right", false, u"0px"},
    {u"padding-bottom", false, u"0px"},
    {u"padding-left", false, u"0px"},
    {u"position", false, u"static"},
    {u"right", false, u"auto"},
    {u"table-layout", false, u"auto"},
    {u"text-align", true, u"left"},
    {u"text-decoration", false, u"none"},
    {u"text-indent", true, u"0px"},
    {u"text-transform", true, u"none"},
    {u"top", false, u"auto"},
    {u"unicode-bidi", false, u"normal"},
    {u"vertical-align", false, u"baseline"},
    {u"visibility", true, u"inherit"},
    {u"white-space", true, u"normal"},
    {u"width", false, u"auto"},
    {u"word-spacing", true, u"normal"},
    {u"z-index", false, u"auto"},
    {u"background", false, u""},
    {u"border", false, u""},
    {u"border-top", false, u""},
    {u"border-right", false, u""},
    {u"border-bottom", false, u""},
    {u"border-left", false, u""},
    {u"border-color", false, u""},
    {u"border-style", false, u""},
    {u"border-width", false, u""},
    {u"font", false, u""},
    {u"list-style", false, u""},
    {u"margin", false, u""},
    {u"padding", false, u""},
}};

// Both forms of every name, in lower case: "background-image" and
// "backgroundimage" (the script form "backgroundImage" lowered). The keys
// look into the names kept beside the table, which never move.
struct Names {
  // Each name sits behind its own pointer, so growing the vector never moves the characters that
  // the map's string_view keys point into.
  std::vector<std::unique_ptr<const std::u16string>> kept;
  std::unordered_map<std::u16string_view, PropertyId> byName;
};

// Built on the first call and never freed, so the table stays valid even while statics are being
// destroyed; the language makes the first build happen only once across threads.
const std::unordered_map<std::u16string_view, PropertyId>& NameTable() {
  static const auto* names = [] {
    auto* t = new Names;
    auto add = [t](std::u16string name, PropertyId id) {
      t->kept.push_back(std::make_unique<const std::u16string>(std::move(name)));
      t->byName[*t->kept.back()] = id;
    };
    // Starts at 1 so the unknown entry's empty name never enters the map. A name without hyphens,
    // such as "color", is added twice under the same key; the second add writes the same id again.
    for (size_t i = 1; i < kPropertyCount; ++i) {
      std::u16string name = kProperties[i].name;
      add(name, static_cast<PropertyId>(i));
      name.erase(std::remove(name.begin(), name.end(), u'-'), name.end());
      add(std::move(name), static_cast<PropertyId>(i));
    }
    // Extra lowered names that resolve to float as well as "float" itself.
    add(u"cssfloat", P::kFloat);
    add(u"stylefloat", P::kFloat);
    return t;
  }();
  return names->byName;
}

// Lists the four sides in the order top, right, bottom, left.
std::vector<PropertyId> Sides(P top, P right, P bottom, P left) { return {top, right, bottom, left}; }

// Only shorthands get a list; every other entry stays empty, which is what Longhands returns for a
// longhand or kUnknown.
const std::array<std::vector<PropertyId>, kPropertyCount>& LonghandTable() {
  static const auto* table = [] {
    auto* t = new std::array<std::vector<PropertyId>, kPropertyCount>;
    auto& l = *t;
    auto at = [&](P p) -> std::vector<PropertyId>& { return l[static_cast<size_t>(p)]; };
    at(P::kBackground) = {P::kBackgroundColor, P::kBackgroundImage, P::kBackgroundRepeat,
                          P::kBackgroundAttachment, P::kBackgroundPosition};
    at(P::kBorderTop) = {P::kBorderTopWidth, P::kBorderTopStyle, P::kBorderTopColor};
    at(P::kBorderRight) = {P::kBorderRightWidth, P::kBorderRightStyle, P::kBorderRightColor};
    at(P::kBorderBottom) = {P::kBorderBottomWidth, P::kBorderBottomStyle, P::kBorderBottomColor};
    at(P::kBorderLeft) = {P::kBorderLeftWidth, P::kBorderLeftStyle, P::kBorderLeftColor};
    at(P::kBorderWidth) =
        Sides(P::kBorderTopWidth, P::kBorderRightWidth, P::kBorderBottomWidth, P::kBorderLeftWidth);
    at(P::kBorderStyle) =
        Sides(P::kBorderTopStyle, P::kBorderRightStyle, P::kBorderBottomStyle, P::kBorderLeftStyle);
    at(P::kBorderColor) =
        Sides(P::kBorderTopColor, P::kBorderRightColor, P::kBorderBottomColor, P::kBorderLeftColor);
    // The four side shorthands must already be filled here: border's twelve longhands are copied
    // from them, side by side, each as width, style, colour.
    for (P side : {P::kBorderTop, P::kBorderRight, P::kBorderBottom, P::kBorderLeft}) {
      for (P p : at(side)) at(P::kBorder).push_back(p);
    }
    at(P::kFont) = {P::kFontStyle, P::kFontVariant, P::kFontWeight,
                    P::kFontSize,  P::kLineHeight,  P::kFontFamily};
    at(P::kListStyle) = {P::kListStyleType, P::kListStylePosition, P::kListStyleImage};
    at(P::kMargin) = Sides(P::kMarginTop, P::kMarginRight, P::kMarginBottom, P::kMarginLeft);
    at(P::kPadding) = Sides(P::kPaddingTop, P::kPaddingRight, P::kPaddingBottom, P::kPaddingLeft);
    return t;
  }();
  return *table;
}

}  // namespace

// An id past the table gives entry 0 rather than reading out of bounds.
const PropertyInfo& Info(PropertyId id) {
  const size_t i = static_cast<size_t>(id);
  return kProperties[i < kPropertyCount ? i : 0];
}

// An empty name, or one longer than the buffer, is unknown without a lookup. For example,
// "backgroundImage" lowers to "backgroundimage" and finds background-image; only ASCII letters
// change case.
PropertyId LookupProperty(std::u16string_view name) {
  // Lowered on the stack: names are looked up on every style read and
  // write. No known name is as long as the buffer.
  char16_t lowered[48];
  if (name.empty() || name.size() > std::size(lowered)) return P::kUnknown;
  for (size_t i = 0; i < name.size(); ++i) lowered[i] = AsciiLowerChar(name[i]);
  const auto& table = NameTable();
  auto it = table.find(std::u16string_view(lowered, name.size()));
  return it == table.end() ? P::kUnknown : it->second;
}

// The key that declarations are matched by: "BackgroundImage" gives "background-image", and an
// unknown "PresetNumber" gives "presetnumber".
std::u16string PropertyKey(std::u16string_view name) {
  const PropertyId id = LookupProperty(name);
  return id == P::kUnknown ? ToAsciiLower(name) : std::u16string(CssName(id));
}

// Out-of-range ids fall back to entry 0, whose list is empty.
const std::vector<PropertyId>& Longhands(PropertyId shorthand) {
  const size_t i = static_cast<size_t>(shorthand);
  return LonghandTable()[i < kPropertyCount ? i : 0];
}

// False for a property against itself and whenever the first id is no shorthand. For a longhand it
// is a plain membership test: border covers border-top-color. For a shorthand, every one of its
// longhands must be in the first one's list: border covers border-top, but border-width does not,
// since border-top-style is not in border-width's list.
bool Covers(PropertyId shorthand, PropertyId other) {
  if (shorthand == other || !IsShorthand(shorthand)) return false;
  const auto& mine = Longhands(shorthand);
  auto has = [&](PropertyId p) { return std::find(mine.begin(), mine.end(), p) != mine.end(); };
  if (!IsShorthand(other)) return has(other);
  const auto& theirs = Longhands(other);
  return std::all_of(theirs.begin(), theirs.end(), has);
}

}  // namespace platform::html::css
