/*
 * Turns one element's cascaded declaration texts into a ComputedStyle. ComputeStyle makes a style
 * holding initial values and runs a Computer over it, which first copies the parent's inherited
 * values and then reads each property through Apply. A missing value keeps the field, "inherit"
 * copies from the parent (or the initial style at the root), text that parses replaces the field,
 * and text that does not is ignored. The parsers here turn text into lengths, keywords, weights,
 * families and positions, resolving em and ex against a font size. Font size and colour are
 * settled first because lengths and border colours depend on them, and the display fix-ups come
 * last.
 */
#include "platform/html/style/computed_style.h"

#include <cmath>
#include <initializer_list>
#include <tuple>
#include <utility>

#include "platform/html/css/text.h"

namespace platform::html {

namespace {

using css::PropertyId;
using P = css::PropertyId;

// Keyword tables are written inline at each call as braced lists of text and value pairs.
template <typename E>
using KeywordTable = std::initializer_list<std::pair<std::u16string_view, E>>;

template <typename E>
std::optional<E> Keyword(std::u16string_view text, KeywordTable<E> table) {
  // A linear scan with ASCII case folding; the first matching name wins, so "LEFT" and "left" give
  // the same value.
  for (const auto& [name, value] : table) {
    if (css::EqualsIgnoringAsciiCase(text, name)) return value;
  }
  return std::nullopt;
}

// Bit flags, combined with |, saying which non-length values and signs ParseLength accepts; 0
// accepts only non-negative lengths.
enum LengthFlags : unsigned {
  kAllowAuto = 1,
  kAllowNone = 2,
  kAllowPercent = 4,
  kAllowNegative = 8,
};

// A length for one element: em and ex in its font size, absolute units in
// pixels, percentages kept. A bare number counts as pixels, as quirks-mode
// pages write them ("left: 10").
std::optional<Length> ParseLength(std::u16string_view text, float fontSize, unsigned flags) {
  if ((flags & kAllowAuto) && css::EqualsIgnoringAsciiCase(text, u"auto")) return Length::Auto();
  if ((flags & kAllowNone) && css::EqualsIgnoringAsciiCase(text, u"none")) return Length::None();
  auto d = css::ParseDimension(text);
  if (!d) return std::nullopt;
  // The sign is checked before the unit, so "-5%" is refused even where percentages are allowed,
  // unless negatives are allowed too.
  if (d->value < 0 && !(flags & kAllowNegative)) return std::nullopt;
  switch (d->unit) {
    case css::Unit::kPercent:
      if (!(flags & kAllowPercent)) return std::nullopt;
      return Length::Percent(static_cast<float>(d->value));
    case css::Unit::kEm:
      return Length::Px(static_cast<float>(d->value * fontSize));
    case css::Unit::kEx:
      // An ex is taken as half the font size: 2ex at 16px gives 16px.
      return Length::Px(static_cast<float>(d->value * fontSize / 2));
    default:
      return Length::Px(static_cast<float>(*css::AbsolutePixels(*d)));
  }
}

// Absolute keywords map to fixed pixel sizes; larger and smaller scale the parent's size by 1.2,
// so 16px becomes 19.2px or about 13.3px.
std::optional<float> ParseFontSize(std::u16string_view text, float parentSize) {
  static constexpr std::pair<std::u16string_view, float> kSizes[] = {
      {u"xx-small", 9}, {u"x-small", 10}, {u"small", 13},    {u"medium", 16},
      {u"large", 18},   {u"x-large", 24}, {u"xx-large", 32},
  };
  for (const auto& [name, px] : kSizes) {
    if (css::EqualsIgnoringAsciiCase(text, name)) return px;
  }
  if (css::EqualsIgnoringAsciiCase(text, u"larger")) return parentSize * 1.2f;
  if (css::EqualsIgnoringAsciiCase(text, u"smaller")) return parentSize / 1.2f;
  // Lengths here resolve em and percent against the parent's size, since the element's own size is
  // what is being found: 2em under a 16px parent gives 32px, and 150% under 20px gives 30px.
  auto len = ParseLength(text, parentSize, kAllowPercent);
  if (!len) return std::nullopt;
  return len->kind == Length::Kind::kPercent ? parentSize * len->value / 100 : len->value;
}

std::optional<int> ParseFontWeight(std::u16string_view text, int parentWeight) {
  if (css::EqualsIgnoringAsciiCase(text, u"normal")) return 400;
  if (css::EqualsIgnoringAsciiCase(text, u"bold")) return 700;
  // bolder steps the parent's weight up by ranges: 300 gives 400, 500 gives 700, and 600 or more
  // gives 900.
  if (css::EqualsIgnoringAsciiCase(text, u"bolder"))
    return parentWeight < 400 ? 400 : parentWeight < 600 ? 700 : 900;
  // lighter steps down: 500 gives 100, 700 gives 400, and 800 or more gives 700.
  if (css::EqualsIgnoringAsciiCase(text, u"lighter"))
    return parentWeight < 600 ? 100 : parentWeight < 800 ? 400 : 700;
  auto d = css::ParseDimension(text);
  if (!d || d->unit != css::Unit::kNumber) return std::nullopt;
  const int w = static_cast<int>(d->value);
  // Only whole hundreds from 100 to 900 are weights; 450, 950 and 400.5 are refused.
  if (w != d->value || w < 100 || w > 900 || w % 100 != 0) return std::nullopt;
  return w;
}

// The characters of families a computed style keeps. Only the first family
// chooses the font; the others are kept as far as real lists go. Every
// element below the one that sets the value inherits the list, and each
// style made from it held a copy: a value of 5 MB on a page of a hundred
// styles held 1.16 GB and took seconds to copy. Cut here, the value is held
// whole only in its declaration.
constexpr size_t kFamilyCharacters = 1024;

// Keeps families in order while their total length stays within kFamilyCharacters; from the first
// one that would pass it, the rest are dropped. With a first family of 1000 characters, a
// 30-character second one would make 1030, so the result is the first family alone.
std::optional<std::vector<std::u16string>> ParseFontFamilies(std::u16string_view text) {
  std::vector<std::u16string> families;
  size_t kept = 0;
  bool cut = false;
  for (std::u16string_view part : css::SplitTopLevel(text, u',')) {
    // Every family is read, kept or not: a blank one makes the value invalid.
    std::u16string name = css::Unquote(part);
    if (css::TrimCss(name).empty()) return std::nullopt;
    if (cut) continue;
    if (kept + name.size() > kFamilyCharacters) {
      cut = true;
      // A family after the first that does not fit is dropped whole, never shortened.
      if (!families.empty()) continue;
      // A first family longer than all the rest may be is cut to it (whole
      // characters: not between the halves of a surrogate pair).
      size_t size = kFamilyCharacters;
      // If the last kept unit is a high surrogate, cutting at 1024 would split a pair, so 1023
      // units are kept.
      if (name[size - 1] >= 0xD800 && name[size - 1] <= 0xDBFF) --size;
      name.resize(size);
    }
    kept += name.size();
    families.push_back(std::move(name));
  }
  return families;
}

std::optional<LineHeight> ParseLineHeight(std::u16string_view text, float fontSize) {
  if (css::EqualsIgnoringAsciiCase(text, u"normal")) return LineHeight{};
  auto d = css::ParseDimension(text);
  if (!d || d->value < 0) return std::nullopt;
  // A bare number is kept as a multiplier rather than turned into pixels; lengths and percentages
  // resolve now, so 150% at 16px gives 24px.
  if (d->unit == css::Unit::kNumber)
    return LineHeight{LineHeight::Kind::kNumber, static_cast<float>(d->value)};
  auto len = ParseLength(text, fontSize, kAllowPercent);
  if (!len) return std::nullopt;
  const float px = len->kind == Length::Kind::kPercent ? fontSize * len->value / 100 : len->value;
  return LineHeight{LineHeight::Kind::kPx, px};
}

std::optional<TextDecoration> ParseTextDecoration(std::u16string_view text) {
  TextDecoration t;
  // none gives a decoration with every line off. Otherwise words are read one by one: blink is
  // accepted and ignored, and any other unknown word makes the whole value invalid, as in
  // "underline wavy".
  if (css::EqualsIgnoringAsciiCase(text, u"none")) return t;
  for (auto part : css::SplitComponents(text)) {
    if (css::EqualsIgnoringAsciiCase(part, u"underline")) {
      t.underline = true;
    } else if (css::EqualsIgnoringAsciiCase(part, u"overline")) {
      t.overline = true;
    } else if (css::EqualsIgnoringAsciiCase(part, u"line-through")) {
      t.lineThrough = true;
    } else if (!css::EqualsIgnoringAsciiCase(part, u"blink")) {
      return std::nullopt;
    }
  }
  return t;
}

std::optional<float> ParseBorderWidth(std::u16string_view text, float fontSize) {
  if (auto k = Keyword<float>(text, {{u"thin", 1.f}, {u"medium", 3.f}, {u"thick", 5.f}})) return k;
  // With flags 0, percentages, auto and negative widths are refused, which leaves the field
  // unchanged.
  auto len = ParseLength(text, fontSize, 0);
  if (!len) return std::nullopt;
  return len->value;
}

std::optional<BorderStyle> ParseBorderStyle(std::u16string_view text) {
  return Keyword<BorderStyle>(text, {{u"none", BorderStyle::kNone},
                                     {u"hidden", BorderStyle::kHidden},
                                     {u"dotted", BorderStyle::kDotted},
                                     {u"dashed", BorderStyle::kDashed},
                                     {u"solid", BorderStyle::kSolid},
                                     {u"double", BorderStyle::kDouble},
                                     {u"groove", BorderStyle::kGroove},
                                     {u"ridge", BorderStyle::kRidge},
                                     {u"inset", BorderStyle::kInset},
                                     {u"outset", BorderStyle::kOutset}});
}

// One or two parts; keywords may come in either order ("top left").
std::optional<std::pair<Length, Length>> ParseBackgroundPosition(std::u16string_view text, float fontSize) {
  auto parts = css::SplitComponents(text);
  // No parts, or three or more, is not a position this reader accepts.
  if (parts.empty() || parts.size() > 2) return std::nullopt;
  enum Axis { kEither, kX, kY };
  struct Part {
    Length length;
    Axis axis;
  };
  auto read = [&](std::u16string_view p) -> std::optional<Part> {
    // Keywords carry the axis they belong to; center and lengths fit either axis.
    if (css::EqualsIgnoringAsciiCase(p, u"left")) return Part{Length::Percent(0), kX};
    if (css::EqualsIgnoringAsciiCase(p, u"right")) return Part{Length::Percent(100), kX};
    if (css::EqualsIgnoringAsciiCase(p, u"top")) return Part{Length::Percent(0), kY};
    if (css::EqualsIgnoringAsciiCase(p, u"bottom")) return Part{Length::Percent(100), kY};
    if (css::EqualsIgnoringAsciiCase(p, u"center")) return Part{Length::Percent(50), kEither};
    auto len = ParseLength(p, fontSize, kAllowPercent | kAllowNegative);
    if (!len) return std::nullopt;
    return Part{*len, kEither};
  };
  // Each part is read on its own; if either fails, the whole value is invalid.
  auto first = read(parts[0]);
  if (!first) return std::nullopt;
  if (parts.size() == 1) {
    // With one part the other axis is centred, so "top" gives (50%, 0%) and "10px" gives (10px,
    // 50%).
    if (first->axis == kY) return std::make_pair(Length::Percent(50), first->length);
    return std::make_pair(first->length, Length::Percent(50));
  }
  auto second = read(parts[1]);
  if (!second) return std::nullopt;
  // The pair is swapped when the first part belongs to y or the second to x: "top left" gives (0%,
  // 0%) with left as x, and "center left" gives (0%, 50%).
  if (first->axis == kY || second->axis == kX) {
    if (first->axis == kX || second->axis == kY) return std::nullopt;  // "left right", "top bottom"
    // Only keywords may be swapped: "top 10px" is no position.
    if (first->axis == kEither || second->axis == kEither) {
      const bool keywords = css::EqualsIgnoringAsciiCase(parts[0], u"center") ||
                            css::EqualsIgnoringAsciiCase(parts[1], u"center");
      if (!keywords) return std::nullopt;
    }
    return std::make_pair(second->length, first->length);
  }
  // Otherwise the parts stand in the order written, x then y, as in "10px top" or "left 20%".
  return std::make_pair(first->length, second->length);
}

// Fills one ComputedStyle in place from the cascaded values, with the parent's style (null at the
// root) as the source of inheritance.
class Computer {
 public:
  Computer(const CascadedValues& cascaded, const ComputedStyle* parent, ComputedStyle& style)
      : c_(cascaded), parent_(parent), s_(style) {}

  void Run() {
    // Built once from ComputedStyle's defaults and shared by every run; inherit reads it when
    // there is no parent.
    static const ComputedStyle kInitial;
    initial_ = &kInitial;
    // The inherited values are copied first, so that every later Apply starts from the parent's
    // value where no declaration applies.
    InheritFromParent();
    // Font size goes first: it is resolved against the parent's size, and em below is the
    // element's own result.
    const float parentFontSize = parent_ ? parent_->fontSize : kInitial.fontSize;
    Apply(
        P::kFontSize, [](auto& x) -> auto& { return x.fontSize; },
        [&](std::u16string_view t) { return ParseFontSize(t, parentFontSize); });
    // Colour goes before Borders, where it is the default border colour and the value of
    // currentColor.
    Apply(
        P::kColor, [](auto& x) -> auto& { return x.color; }, css::ParseColor);
    // Every length after this resolves em against the element's own font size: 2em at 12px gives
    // 24px.
    const float em = s_.fontSize;

    Apply(
        P::kDisplay, [](auto& x) -> auto& { return x.display; }, ParseDisplay);
    Apply(
        P::kPosition, [](auto& x) -> auto& { return x.position; },
        [](std::u16string_view t) {
          return Keyword<Position>(t, {{u"static", Position::kStatic},
                                       {u"relative", Position::kRelative},
                                       {u"absolute", Position::kAbsolute},
                                       {u"fixed", Position::kFixed}});
        });
    Apply(
        P::kFloat, [](auto& x) -> auto& { return x.floating; },
        [](std::u16string_view t) {
          return Keyword<Float>(
              t, {{u"none", Float::kNone}, {u"left", Float::kLeft}, {u"right", Float::kRight}});
        });
    Apply(
        P::kClear, [](auto& x) -> auto& { return x.clear; },
        [](std::u16string_view t) {
          return Keyword<Clear>(t, {{u"none", Clear::kNone},
                                    {u"left", Clear::kLeft},
                                    {u"right", Clear::kRight},
                                    {u"both", Clear::kBoth}});
        });

    // Makes a parser for the given LengthFlags, so each property states which of auto, none,
    // percent and negative values it allows.
    auto length = [em](unsigned flags) {
      return [em, flags](std::u16string_view t) { return ParseLength(t, em, flags); };
    };
    // Offsets and margins may be auto, percentages or negative. Widths and heights refuse
    // negatives, min sizes refuse auto, max sizes take none instead of auto, and padding refuses
    // both auto and negatives.
    const unsigned offset = kAllowAuto | kAllowPercent | kAllowNegative;
    Apply(
        P::kLeft, [](auto& x) -> auto& { return x.left; }, length(offset));
    Apply(
        P::kTop, [](auto& x) -> auto& { return x.top; }, length(offset));
    Apply(
        P::kRight, [](auto& x) -> auto& { return x.right; }, length(offset));
    Apply(
        P::kBottom, [](auto& x) -> auto& { return x.bottom; }, length(offset));
    Apply(
        P::kWidth, [](auto& x) -> auto& { return x.width; }, length(kAllowAuto | kAllowPercent));
    Apply(
        P::kHeight, [](auto& x) -> auto& { return x.height; }, length(kAllowAuto | kAllowPercent));
    Apply(
        P::kMinWidth, [](auto& x) -> auto& { return x.minWidth; }, length(kAllowPercent));
    Apply(
        P::kMinHeight, [](auto& x) -> auto& { return x.minHeight; }, length(kAllowPercent));
    Apply(
        P::kMaxWidth, [](auto& x) -> auto& { return x.maxWidth; }, length(kAllowNone | kAllowPercent));
    Apply(
        P::kMaxHeight, [](auto& x) -> auto& { return x.maxHeight; }, length(kAllowNone | kAllowPercent));

    const unsigned margin = kAllowAuto | kAllowPercent | kAllowNegative;
    Apply(
        P::kMarginTop, [](auto& x) -> auto& { return x.margin.top; }, length(margin));
    Apply(
        P::kMarginRight, [](auto& x) -> auto& { return x.margin.right; }, length(margin));
    Apply(
        P::kMarginBottom, [](auto& x) -> auto& { return x.margin.bottom; }, length(margin));
    Apply(
        P::kMarginLeft, [](auto& x) -> auto& { return x.margin.left; }, length(margin));
    Apply(
        P::kPaddingTop, [](auto& x) -> auto& { return x.padding.top; }, length(kAllowPercent));
    Apply(
        P::kPaddingRight, [](auto& x) -> auto& { return x.padding.right; }, length(kAllowPercent));
    Apply(
        P::kPaddingBottom, [](auto& x) -> auto& { return x.padding.bottom; }, length(kAllowPercent));
    Apply(
        P::kPaddingLeft, [](auto& x) -> auto& { return x.padding.left; }, length(kAllowPercent));

    // Borders, background and filter each set several fields and are read by their own methods.
    Borders(em);
    Background(em);
    Filter();

    Apply(
        P::kFontFamily, [](auto& x) -> auto& { return x.fontFamilies; }, ParseFontFamilies);
    // bolder and lighter step from the parent's weight, or from the initial weight at the root.
    const int parentWeight = parent_ ? parent_->fontWeight : kInitial.fontWeight;
    Apply(
        P::kFontWeight, [](auto& x) -> auto& { return x.fontWeight; },
        [&](std::u16string_view t) { return ParseFontWeight(t, parentWeight); });
    Apply(
        P::kFontStyle, [](auto& x) -> auto& { return x.fontStyle; },
        [](std::u16string_view t) {
          return Keyword<FontStyle>(t, {{u"normal", FontStyle::kNormal},
                                        {u"italic", FontStyle::kItalic},
                                        {u"oblique", FontStyle::kOblique}});
        });
    Apply(
        P::kTextDecoration, [](auto& x) -> auto& { return x.textDecoration; }, ParseTextDecoration);
    Apply(
        P::kTextAlign, [](auto& x) -> auto& { return x.textAlign; },
        [](std::u16string_view t) {
          return Keyword<TextAlign>(t, {{u"left", TextAlign::kLeft},
                                        {u"right", TextAlign::kRight},
                                        {u"center", TextAlign::kCenter},
                                        {u"justify", TextAlign::kJustify}});
        });
    Apply(
        P::kVerticalAlign, [](auto& x) -> auto& { return x.verticalAlign; }, ParseVerticalAlign);
    Apply(
        P::kLineHeight, [](auto& x) -> auto& { return x.lineHeight; },
        [em](std::u16string_view t) { return ParseLineHeight(t, em); });
    Apply(
        P::kWhiteSpace, [](auto& x) -> auto& { return x.whiteSpace; },
        [](std::u16string_view t) {
          return Keyword<WhiteSpace>(t, {{u"normal", WhiteSpace::kNormal},
                                         {u"pre", WhiteSpace::kPre},
                                         {u"nowrap", WhiteSpace::kNowrap},
                                         {u"pre-wrap", WhiteSpace::kPreWrap},
                                         {u"pre-line", WhiteSpace::kPreLine}});
        });
    Apply(
        P::kVisibility, [](auto& x) -> auto& { return x.visibility; },
        [](std::u16string_view t) {
          // collapse is read as hidden.
          return Keyword<Visibility>(t, {{u"visible", Visibility::kVisible},
                                         {u"hidden", Visibility::kHidden},
                                         {u"collapse", Visibility::kHidden}});
        });
    Apply(
        P::kOverflow, [](auto& x) -> auto& { return x.overflow; },
        [](std::u16string_view t) {
          return Keyword<Overflow>(t, {{u"visible", Overflow::kVisible},
                                       {u"hidden", Overflow::kHidden},
                                       {u"auto", Overflow::kAuto},
                                       {u"scroll", Overflow::kScroll}});
        });
    ZIndex();
    // Any cursor text is accepted and stored in lower case; it is never refused.
    Apply(
        P::kCursor, [](auto& x) -> auto& { return x.cursor; },
        [](std::u16string_view t) -> std::optional<std::u16string> { return css::ToAsciiLower(t); });

    // Runs last, once display, position and float all hold their final values.
    BoxFixups();
  }

 private:
  // inherit is matched ignoring ASCII case, as keywords are.
  static bool IsInherit(std::u16string_view text) { return css::EqualsIgnoringAsciiCase(text, u"inherit"); }

  // The field already holds the fallback (the parent's value for inherited
  // properties, the initial one otherwise); a value that reads replaces it.
  template <typename Field, typename Parse>
  void Apply(PropertyId id, Field field, Parse parse) {
    const std::u16string* text = c_.Value(id);
    if (!text) return;
    if (IsInherit(*text)) {
      // field is called on both styles, so for tied fields such as the background position both
      // parts are copied together.
      field(s_) = field(parent_ ? *parent_ : *initial_);
      return;
    }
    // Text that does not parse changes nothing: "width: wide" leaves the width as it was.
    if (auto v = parse(*text)) field(s_) = std::move(*v);
  }

  void InheritFromParent() {
    if (!parent_) return;
    InheritedValues(s_) = InheritedValues(*parent_);
  }

  // Anything outside both lists, such as flex, is invalid and leaves display unchanged.
  static std::optional<Display> ParseDisplay(std::u16string_view t) {
    if (auto d = Keyword<Display>(t, {{u"none", Display::kNone},
                                      {u"inline", Display::kInline},
                                      {u"block", Display::kBlock},
                                      {u"inline-block", Display::kInlineBlock},
                                      {u"list-item", Display::kListItem}})) {
      return d;
    }
    // Table display kinds and run-in are accepted and laid out as plain blocks.
    if (Keyword<bool>(t, {{u"table", true},
                          {u"inline-table", true},
                          {u"table-row-group", true},
                          {u"table-header-group", true},
                          {u"table-footer-group", true},
                          {u"table-row", true},
                          {u"table-column-group", true},
                          {u"table-column", true},
                          {u"table-cell", true},
                          {u"table-caption", true},
                          {u"run-in", true}})) {
      return Display::kBlock;
    }
    return std::nullopt;
  }

  static std::optional<VerticalAlign> ParseVerticalAlign(std::u16string_view t) {
    if (auto v = Keyword<VerticalAlign>(t, {{u"baseline", VerticalAlign::kBaseline},
                                            {u"sub", VerticalAlign::kSub},
                                            {u"super", VerticalAlign::kSuper},
                                            {u"top", VerticalAlign::kTop},
                                            {u"text-top", VerticalAlign::kTextTop},
                                            {u"middle", VerticalAlign::kMiddle},
                                            {u"bottom", VerticalAlign::kBottom},
                                            {u"text-bottom", VerticalAlign::kTextBottom}})) {
      return v;
    }
    // A length or percentage is valid CSS; the engine places it on the baseline.
    if (css::ParseDimension(t)) return VerticalAlign::kBaseline;
    return std::nullopt;
  }

  void ZIndex() {
    const std::u16string* t = c_.Value(P::kZIndex);
    if (!t) return;
    if (IsInherit(*t)) {
      // inherit at the root gives auto.
      s_.zIndex = parent_ ? parent_->zIndex : std::nullopt;
      return;
    }
    if (css::EqualsIgnoringAsciiCase(*t, u"auto")) {
      s_.zIndex.reset();
      return;
    }
    auto d = css::ParseDimension(*t);
    // Only whole numbers within int range are taken: "3.5", "5px" or a number beyond int range
    // leave the z-index as it was.
    if (d && d->unit == css::Unit::kNumber && d->value == std::floor(d->value) &&
        std::fabs(d->value) <= 2147483647.0) {
      s_.zIndex = static_cast<int>(d->value);
    }
  }

  // Border colours, styles and widths are read in that order, widths last so that the styles can
  // zero them.
  void Borders(float em) {
    // An unset border colour is the element's colour.
    s_.borderColor = {s_.color, s_.color, s_.color, s_.color};
    auto colour = [this](std::u16string_view t) -> std::optional<css::Color> {
      // currentColor means the element's colour, which is already computed because Run applies
      // color first.
      if (css::EqualsIgnoringAsciiCase(t, u"currentColor")) return s_.color;
      return css::ParseColor(t);
    };
    auto width = [em](std::u16string_view t) { return ParseBorderWidth(t, em); };
    Apply(
        P::kBorderTopColor, [](auto& x) -> auto& { return x.borderColor.top; }, colour);
    Apply(
        P::kBorderRightColor, [](auto& x) -> auto& { return x.borderColor.right; }, colour);
    Apply(
        P::kBorderBottomColor, [](auto& x) -> auto& { return x.borderColor.bottom; }, colour);
    Apply(
        P::kBorderLeftColor, [](auto& x) -> auto& { return x.borderColor.left; }, colour);
    Apply(
        P::kBorderTopStyle, [](auto& x) -> auto& { return x.borderStyle.top; }, ParseBorderStyle);
    Apply(
        P::kBorderRightStyle, [](auto& x) -> auto& { return x.borderStyle.right; }, ParseBorderStyle);
    Apply(
        P::kBorderBottomStyle, [](auto& x) -> auto& { return x.borderStyle.bottom; }, ParseBorderStyle);
    Apply(
        P::kBorderLeftStyle, [](auto& x) -> auto& { return x.borderStyle.left; }, ParseBorderStyle);
    // Widths reset to medium (3px) here, so a parent's width reaches the element only through an
    // explicit inherit.
    s_.borderWidth = {3, 3, 3, 3};  // medium
    Apply(
        P::kBorderTopWidth, [](auto& x) -> auto& { return x.borderWidth.top; }, width);
    Apply(
        P::kBorderRightWidth, [](auto& x) -> auto& { return x.borderWidth.right; }, width);
    Apply(
        P::kBorderBottomWidth, [](auto& x) -> auto& { return x.borderWidth.bottom; }, width);
    Apply(
        P::kBorderLeftWidth, [](auto& x) -> auto& { return x.borderWidth.left; }, width);
    // A style of none or hidden removes the border's width whatever was set: border-top-width 5px
    // with border-top-style none gives 0.
    auto none = [](BorderStyle b) { return b == BorderStyle::kNone || b == BorderStyle::kHidden; };
    if (none(s_.borderStyle.top)) s_.borderWidth.top = 0;
    if (none(s_.borderStyle.right)) s_.borderWidth.right = 0;
    if (none(s_.borderStyle.bottom)) s_.borderWidth.bottom = 0;
    if (none(s_.borderStyle.left)) s_.borderWidth.left = 0;
  }

  void Background(float em) {
    Apply(
        P::kBackgroundColor, [](auto& x) -> auto& { return x.backgroundColor; }, css::ParseColor);
    // The image is read from the entry itself rather than through Apply, because its url base
    // comes with the entry.
    if (const CascadedEntry* image = c_.Find(P::kBackgroundImage)) {
      std::u16string address;
      if (IsInherit(image->value)) {
        const ComputedStyle& from = parent_ ? *parent_ : *initial_;
        // inherit copies the base along with the address, so a url from a linked sheet still
        // resolves against that sheet.
        s_.backgroundImage = from.backgroundImage;
        s_.backgroundImageBase = from.backgroundImageBase;
      } else if (css::EqualsIgnoringAsciiCase(image->value, u"none")) {
        s_.backgroundImage.clear();
      } else if (css::ParseUrl(image->value, &address)) {
        s_.backgroundImage = std::move(address);
        s_.backgroundImageBase = c_.BaseOf(*image);
      }
    }
    Apply(
        P::kBackgroundRepeat, [](auto& x) -> auto& { return x.backgroundRepeat; },
        [](std::u16string_view t) {
          return Keyword<BackgroundRepeat>(t, {{u"repeat", BackgroundRepeat::kRepeat},
                                               {u"repeat-x", BackgroundRepeat::kRepeatX},
                                               {u"repeat-y", BackgroundRepeat::kRepeatY},
                                               {u"no-repeat", BackgroundRepeat::kNoRepeat}});
        });
    // std::tie makes the two position fields one target, so one parse sets both and inherit copies
    // both.
    Apply(
        P::kBackgroundPosition,
        [](auto& x) { return std::tie(x.backgroundPositionX, x.backgroundPositionY); },
        [em](std::u16string_view t) { return ParseBackgroundPosition(t, em); });
  }

  // A filter that is no image loader (or one that does not read) draws
  // nothing: the element keeps the initial "no image".
  void Filter() {
    Apply(
        P::kFilter, [](auto& x) { return std::tie(x.filterImage, x.filterSizing); },
        [](std::u16string_view t) -> std::optional<std::pair<std::u16string, css::AlphaSizing>> {
          std::optional<css::AlphaImageLoader> loader = css::ParseAlphaImageLoader(t);
          // Returning an empty pair instead of nullopt makes Apply store it, so any earlier filter
          // image is cleared.
          if (!loader) return std::pair<std::u16string, css::AlphaSizing>{};
          return std::pair{std::move(loader->src), loader->sizing};
        });
  }

  // CSS 2.1 section 9.7: floated and absolutely positioned boxes are blocks,
  // and an absolutely positioned box does not float.
  void BoxFixups() {
    // An element with display none keeps that display.
    if (s_.display == Display::kNone) return;
    // Absolute and fixed boxes drop their float before the test below, which makes them blocks
    // anyway.
    if (s_.position == Position::kAbsolute || s_.position == Position::kFixed) s_.floating = Float::kNone;
    if (s_.floating != Float::kNone || s_.position == Position::kAbsolute ||
        s_.position == Position::kFixed || !parent_) {
      // Only inline and inline-block change: a floated span becomes a block, and so does an inline
      // root, while list-item stays as it is.
      if (s_.display == Display::kInline || s_.display == Display::kInlineBlock) s_.display = Display::kBlock;
    }
  }

  const CascadedValues& c_;
  const ComputedStyle* parent_;
  ComputedStyle& s_;
  // Set by Run to the shared initial style before any Apply reads it.
  const ComputedStyle* initial_ = nullptr;
};

}  // namespace

// A default ComputedStyle holds the initial values that Run starts from.
ComputedStyle ComputeStyle(const CascadedValues& cascaded, const ComputedStyle* parent) {
  ComputedStyle style;
  Computer(cascaded, parent, style).Run();
  return style;
}

}  // namespace platform::html
