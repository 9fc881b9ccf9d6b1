/*
 * Splits a shorthand's value into one value for each longhand it stands for. ExpandShorthand trims
 * the value, splits it into words, and handles a lone "inherit" itself. Otherwise it hands the
 * words to the expander for that shorthand's family: sides, border parts, background, font or
 * list-style. Background, font and list-style record each word in a Result, which rejects a second
 * word for the same longhand and fills unset longhands with their initial values. Output is
 * gathered in a scratch vector and appended only when the whole value is valid.
 */
#include "platform/html/css/shorthands.h"

#include <array>
#include <optional>

#include "platform/html/css/text.h"
#include "platform/html/css/values.h"

namespace platform::html::css {

namespace {

using P = PropertyId;
using Parts = std::vector<std::u16string_view>;

bool IsOneOf(std::u16string_view word, std::initializer_list<std::u16string_view> keywords) {
  for (auto k : keywords) {
    if (EqualsIgnoringAsciiCase(word, k)) return true;
  }
  return false;
}

bool IsBorderStyle(std::u16string_view w) {
  return IsOneOf(w, {u"none", u"hidden", u"dotted", u"dashed", u"solid", u"double", u"groove", u"ridge",
                     u"inset", u"outset"});
}

// A width is one of the three keywords or any dimension ParseDimension accepts, except a
// percentage.
bool IsBorderWidth(std::u16string_view w) {
  if (IsOneOf(w, {u"thin", u"medium", u"thick"})) return true;
  auto d = ParseDimension(w);
  return d && d->unit != Unit::kPercent;
}

// "none" counts as an image, so "background: none" sets background-image to none.
bool IsImage(std::u16string_view w) {
  std::u16string url;
  return EqualsIgnoringAsciiCase(w, u"none") || ParseUrl(w, &url);
}

bool IsLengthOrPercent(std::u16string_view w) { return ParseDimension(w).has_value(); }

std::u16string Join(const Parts& parts) {
  std::u16string out;
  for (auto p : parts) {
    if (!out.empty()) out += u' ';
    out.append(p);
  }
  return out;
}

// The value of each longhand, unset ones empty until the initial values are
// put in.
struct Result {
  // values is sized from ids.size(), so ids must stay declared before values: members are
  // initialized in declaration order, and swapping them would read an unbound reference.
  explicit Result(PropertyId shorthand) : ids(Longhands(shorthand)), values(ids.size()) {}
  const std::vector<PropertyId>& ids;
  std::vector<std::optional<std::u16string>> values;

  std::optional<std::u16string>& at(PropertyId id) {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id) return values[i];
    }
    return values.front();  // not reached: callers name only their own longhands
  }
  // Sets a longhand once; a second value for it makes the shorthand invalid.
  bool SetOnce(PropertyId id, std::u16string_view v) {
    auto& slot = at(id);
    if (slot) return false;
    slot = std::u16string(v);
    return true;
  }
  // Emits every longhand in Longhands order, giving each unset one the initial text that Info
  // holds for it.
  void Emit(std::vector<Longhand>* out) {
    for (size_t i = 0; i < ids.size(); ++i) {
      out->emplace_back(ids[i], values[i] ? *values[i] : std::u16string(Info(ids[i]).initial));
    }
  }
};

// margin, padding, border-width, -style, -color: one to four values for the
// top, right, bottom and left sides.
bool ExpandSides(PropertyId shorthand, const Parts& parts, std::vector<Longhand>* out) {
  if (parts.empty() || parts.size() > 4) return false;
  // Only the three border shorthands test their words; margin and padding words are passed through
  // as written.
  for (auto p : parts) {
    if (shorthand == P::kBorderStyle && !IsBorderStyle(p)) return false;
    if (shorthand == P::kBorderWidth && !IsBorderWidth(p)) return false;
    if (shorthand == P::kBorderColor && !ParseColor(p)) return false;
  }
  // kPick[n-1][side] gives which of the n values each side takes, in top, right, bottom, left
  // order. For "1px 2px 3px", row 2 gives top 1px, right 2px, bottom 3px and left 2px. This relies
  // on Longhands listing the sides in that same order.
  static constexpr std::array<std::array<size_t, 4>, 4> kPick = {{
      {0, 0, 0, 0},  // one value: all sides
      {0, 1, 0, 1},  // vertical, horizontal
      {0, 1, 2, 1},  // top, horizontal, bottom
      {0, 1, 2, 3},
  }};
  const auto& ids = Longhands(shorthand);
  for (size_t side = 0; side < 4; ++side) {
    out->emplace_back(ids[side], std::u16string(parts[kPick[parts.size() - 1][side]]));
  }
  return true;
}

bool ExpandBorderSide(PropertyId shorthand, const Parts& parts, std::vector<Longhand>* out) {
  if (parts.empty()) return false;
  std::optional<std::u16string_view> width, style, color;
  for (auto p : parts) {
    std::optional<std::u16string_view>* slot = nullptr;
    // Style is tried first, then width, then color. A word that fits none, or a second word of the
    // same kind ("1px 2px"), makes the value invalid.
    if (IsBorderStyle(p)) {
      slot = &style;
    } else if (IsBorderWidth(p)) {
      slot = &width;
    } else if (ParseColor(p)) {
      slot = &color;
    }
    if (!slot || *slot) return false;
    *slot = p;
  }
  // An omitted part takes the initial value of the exact longhand it sets: "border: solid" sets
  // every side's style to solid and leaves width and color at their own initial values.
  auto valueOf = [](const std::optional<std::u16string_view>& v, PropertyId id) {
    return v ? std::u16string(*v) : std::u16string(Info(id).initial);
  };
  // border sets the three parts of all four sides; a side shorthand, its own.
  const auto& ids = Longhands(shorthand);
  // Steps in threes and relies on Longhands giving each side's width, style and color next to each
  // other in that order; for border the loop covers four sides.
  for (size_t i = 0; i < ids.size(); i += 3) {
    out->emplace_back(ids[i], valueOf(width, ids[i]));
    out->emplace_back(ids[i + 1], valueOf(style, ids[i + 1]));
    out->emplace_back(ids[i + 2], valueOf(color, ids[i + 2]));
  }
  return true;
}

bool ExpandBackground(const Parts& parts, std::vector<Longhand>* out) {
  if (parts.empty()) return false;
  Result r(P::kBackground);
  Parts position;
  bool positionDone = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto p = parts[i];
    // Position words are tried first, so a word that ParseDimension accepts is never read as a
    // color.
    const bool isPosition =
        IsOneOf(p, {u"left", u"right", u"top", u"bottom", u"center"}) || IsLengthOrPercent(p);
    if (isPosition) {
      // Position words must stand together, at most two: "left top red" works, but "left red top"
      // fails at top because the first run already closed at red.
      if (positionDone || position.size() == 2) return false;
      position.push_back(p);
      // The position's values stand together.
      if (i + 1 == parts.size() ||
          !(IsOneOf(parts[i + 1], {u"left", u"right", u"top", u"bottom", u"center"}) ||
            IsLengthOrPercent(parts[i + 1]))) {
        positionDone = true;
      }
      continue;
    }
    bool ok;
    if (IsImage(p)) {
      ok = r.SetOnce(P::kBackgroundImage, p);
    } else if (IsOneOf(p, {u"repeat", u"repeat-x", u"repeat-y", u"no-repeat"})) {
      ok = r.SetOnce(P::kBackgroundRepeat, p);
    } else if (IsOneOf(p, {u"scroll", u"fixed"})) {
      ok = r.SetOnce(P::kBackgroundAttachment, p);
    } else if (ParseColor(p)) {
      ok = r.SetOnce(P::kBackgroundColor, p);
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  // The position is rejoined with single spaces; without one, Emit gives background-position its
  // initial value.
  if (!position.empty()) r.at(P::kBackgroundPosition) = Join(position);
  r.Emit(out);
  return true;
}

// A negative dimension is rejected; a percentage passes.
bool IsFontSize(std::u16string_view w) {
  if (IsOneOf(w, {u"xx-small", u"x-small", u"small", u"medium", u"large", u"x-large", u"xx-large", u"larger",
                  u"smaller"})) {
    return true;
  }
  auto d = ParseDimension(w);
  return d && d->value >= 0;
}

bool ExpandFont(std::u16string_view value, const Parts& parts, std::vector<Longhand>* out) {
  Result r(P::kFont);
  size_t i = 0;
  // Style, variant and weight in any order ("normal" leaves one unset).
  for (; i < parts.size() && i < 3; ++i) {
    auto p = parts[i];
    if (EqualsIgnoringAsciiCase(p, u"normal")) continue;
    bool ok = true;
    if (IsOneOf(p, {u"italic", u"oblique"})) {
      ok = r.SetOnce(P::kFontStyle, p);
    } else if (EqualsIgnoringAsciiCase(p, u"small-caps")) {
      ok = r.SetOnce(P::kFontVariant, p);
    } else if (IsOneOf(p, {u"bold", u"bolder", u"lighter", u"100", u"200", u"300", u"400", u"500", u"600",
                           u"700", u"800", u"900"})) {
      ok = r.SetOnce(P::kFontWeight, p);
    } else {
      break;
    }
    if (!ok) return false;
  }
  // The size, with the line height after a slash ("12px/14px",
  // "12px / 14px", "12px /14px").
  if (i >= parts.size()) return false;
  std::u16string_view size = parts[i++];
  std::u16string_view lineHeight;
  // A slash inside the size word splits it. Only when that gives no line height is the next word
  // checked for a leading '/', and a bare "/" takes the word after it.
  if (size_t slash = size.find(u'/'); slash != std::u16string_view::npos) {
    lineHeight = size.substr(slash + 1);
    size = size.substr(0, slash);
  }
  if (lineHeight.empty() && i < parts.size() && parts[i].front() == u'/') {
    lineHeight = parts[i++].substr(1);
    if (lineHeight.empty()) {
      if (i >= parts.size()) return false;
      lineHeight = parts[i++];
    }
  }
  // The size is checked after the slash is split off, so "12px/14px" is tested as "12px".
  if (!IsFontSize(size)) return false;
  r.at(P::kFontSize) = std::u16string(size);
  if (!lineHeight.empty()) {
    if (!EqualsIgnoringAsciiCase(lineHeight, u"normal") && !ParseDimension(lineHeight)) return false;
    r.at(P::kLineHeight) = std::u16string(lineHeight);
  }
  // The family list: the rest of the text as written.
  if (i >= parts.size()) return false;
  // The family is cut from the trimmed value starting at the address where parts[i] begins. This
  // relies on SplitComponents returning views into that same value, and it keeps commas, quotes
  // and spacing as written. With no family left, the whole value fails.
  r.at(P::kFontFamily) = std::u16string(TrimCss(value.substr(parts[i].data() - value.data())));
  r.Emit(out);
  return true;
}

bool ExpandListStyle(const Parts& parts, std::vector<Longhand>* out) {
  if (parts.empty()) return false;
  Result r(P::kListStyle);
  // A "none" can stand for the type, the image or both, so up to two are counted here and placed
  // only once the other words are known.
  int nones = 0;
  for (auto p : parts) {
    bool ok;
    if (EqualsIgnoringAsciiCase(p, u"none")) {
      ok = ++nones <= 2;
    } else if (IsOneOf(p, {u"inside", u"outside"})) {
      ok = r.SetOnce(P::kListStylePosition, p);
    } else if (IsImage(p)) {
      ok = r.SetOnce(P::kListStyleImage, p);
    } else if (IsOneOf(p, {u"disc", u"circle", u"square", u"decimal", u"decimal-leading-zero", u"lower-roman",
                           u"upper-roman", u"lower-greek", u"lower-alpha", u"lower-latin", u"upper-alpha",
                           u"upper-latin"})) {
      ok = r.SetOnce(P::kListStyleType, p);
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  // "none" stands for whichever of type and image the value leaves out.
  for (PropertyId id : {P::kListStyleType, P::kListStyleImage}) {
    if (nones > 0 && !r.at(id)) {
      r.at(id) = u"none";
      --nones;
    }
  }
  if (nones > 0) return false;
  r.Emit(out);
  return true;
}

}  // namespace

bool ExpandShorthand(PropertyId shorthand, std::u16string_view value, std::vector<Longhand>* out) {
  // Anything that is not a shorthand is refused before its value is looked at.
  if (!IsShorthand(shorthand)) return false;
  value = TrimCss(value);
  const Parts parts = SplitComponents(value);
  // A lone "inherit", in any ASCII case, sets every longhand to "inherit"; mixed with other words,
  // it goes to the expander like any other word.
  if (parts.size() == 1 && EqualsIgnoringAsciiCase(parts[0], u"inherit")) {
    for (PropertyId id : Longhands(shorthand)) out->emplace_back(id, u"inherit");
    return true;
  }
  std::vector<Longhand> expanded;
  bool ok = false;
  switch (shorthand) {
    case P::kMargin:
    case P::kPadding:
    case P::kBorderWidth:
    case P::kBorderStyle:
    case P::kBorderColor:
      ok = ExpandSides(shorthand, parts, &expanded);
      break;
    case P::kBorder:
    case P::kBorderTop:
    case P::kBorderRight:
    case P::kBorderBottom:
    case P::kBorderLeft:
      ok = ExpandBorderSide(shorthand, parts, &expanded);
      break;
    case P::kBackground:
      ok = ExpandBackground(parts, &expanded);
      break;
    case P::kFont:
      ok = ExpandFont(value, parts, &expanded);
      break;
    case P::kListStyle:
      ok = ExpandListStyle(parts, &expanded);
      break;
    default:
      break;
  }
  if (!ok) return false;
  out->insert(out->end(), expanded.begin(), expanded.end());
  return true;
}

}  // namespace platform::html::css
