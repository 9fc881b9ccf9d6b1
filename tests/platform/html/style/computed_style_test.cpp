/*
 * Checks how ComputeStyle turns cascaded declarations into a ComputedStyle: Compute parses
 * declaration text into a CascadedValues, computes a parent style first, and then computes the
 * child against it so that inheritance and relative units can be observed. The tests cover
 * lengths, fonts and text, colours and backgrounds, box kinds and z-index, and the bound on
 * font-family lists. The last test fills CascadedValues by hand to control which sheet each value
 * came from.
 */
#include "platform/html/style/computed_style.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/css/declarations.h"

namespace platform::html {
namespace {

// The computed style of an element whose cascade gives `declarations`,
// under a parent whose cascade gives `parentDeclarations`.
ComputedStyle Compute(std::u16string_view declarations, std::u16string_view parentDeclarations = u"") {
  // Expanded() turns shorthands into longhands, so "margin: 1px 2px" arrives as four margin
  // values. The empty last argument to Set is the base, which makes every value here count as
  // written by the page itself.
  auto cascade = [](std::u16string_view text) {
    CascadedValues values;
    const css::DeclarationBlock block = css::DeclarationBlock::Parse(text);
    // Set is called in declaration order, and a later Set of the same property replaces the
    // earlier one, as the base test below shows. So the last declaration of a longhand wins.
    for (const auto& d : block.Expanded()) values.Set(d.id, d.key, d.value, {});
    return values;
  };
  // The parent is computed with no parent of its own, so whatever its text leaves unset takes the
  // initial value. It stays alive until the child's ComputeStyle call returns.
  const ComputedStyle parent = ComputeStyle(cascade(parentDeclarations), nullptr);
  return ComputeStyle(cascade(declarations), &parent);
}

// Unit conversions assume 96px to the inch. For example, 12pt is 12 × 96 / 72 = 16px, 2.54cm is
// 1in = 96px, and 10mm is 96 / 2.54 ≈ 37.8px. An ex counts as half an em, so 2ex at a 10px font is
// 10px.
TEST(ComputedStyleTest, Lengths) {
  struct Case {
    std::u16string_view declarations;
    Length width;
  };
  const Case cases[] = {
      {u"width: 120px", Length::Px(120)},
      {u"width: 50%", Length::Percent(50)},
      {u"width: auto", Length::Auto()},
      {u"width: 12pt", Length::Px(16)},
      {u"width: 1in", Length::Px(96)},
      {u"width: 2.54cm", Length::Px(96)},
      {u"width: 10mm", Length::Px(96 / 2.54f)},
      {u"width: 2em; font-size: 10px", Length::Px(20)},  // em of the element's own font
      {u"width: 2ex; font-size: 10px", Length::Px(10)},
      {u"width: 40", Length::Px(40)},  // a bare number is pixels
      {u"width: 0", Length::Px(0)},
      {u"width: -5px", Length::Auto()},  // negative: invalid, initial
      {u"width: wide", Length::Auto()},
      {u"width: inherit", Length::Px(300)},
  };
  for (const auto& c : cases) {
    // The parent's 300px width is what "width: inherit" must yield.
    ComputedStyle s = Compute(c.declarations, u"width: 300px");
    EXPECT_EQ(s.width.kind, c.width.kind) << ToUtf8(c.declarations);
    // The tolerance absorbs float rounding in cases such as 96 / 2.54.
    EXPECT_NEAR(s.width.value, c.width.value, 1e-3) << ToUtf8(c.declarations);
  }
  // With no font-size set, 1em resolves against the 16px default. Negative margins and offsets are
  // kept, while a negative padding falls back to 0.
  ComputedStyle s = Compute(
      u"margin: -3px auto 10% 1em; padding: 2px -1px; left: -10px; max-width: none; "
      u"min-height: 5px");
  EXPECT_EQ(s.margin, (Sides<Length>{Length::Px(-3), Length::Auto(), Length::Percent(10), Length::Px(16)}));
  EXPECT_EQ(s.padding.top, Length::Px(2));
  EXPECT_EQ(s.padding.right, Length::Px(0));  // negative padding is invalid
  EXPECT_EQ(s.left, Length::Px(-10));
  EXPECT_EQ(s.maxWidth, Length::None());
  EXPECT_EQ(s.minHeight, Length::Px(5));
}

// The parent is 20px bold. Relative sizes derive from it: larger is 20 × 1.2 = 24, 150% is 30,
// 0.5em is 10, and 9pt is 12. bolder steps 700 up to 900, and lighter steps 700 down to 400.
TEST(ComputedStyleTest, FontsAndText) {
  struct Case {
    std::u16string_view declarations;
    float size;
    int weight;
  };
  const Case cases[] = {
      {u"", 20, 700},  // inherited
      {u"font-size: medium; font-weight: normal", 16, 400},
      {u"font-size: xx-small", 9, 700},
      {u"font-size: xx-large", 32, 700},
      {u"font-size: larger", 24, 700},
      {u"font-size: 150%", 30, 700},
      {u"font-size: 0.5em", 10, 700},
      {u"font-size: 9pt", 12, 700},
      {u"font-size: -2px", 20, 700},  // invalid: the parent's
      {u"font-weight: bolder", 20, 900},
      {u"font-weight: lighter", 20, 400},
      {u"font-weight: 300", 20, 300},
      {u"font-weight: 350", 20, 700},  // not a weight: the parent's
      {u"font: italic 600 12px/2 Verdana", 12, 600},
  };
  for (const auto& c : cases) {
    // Any invalid font-size or font-weight in a case keeps the parent's 20px and 700.
    ComputedStyle s = Compute(c.declarations, u"font-size: 20px; font-weight: bold");
    EXPECT_NEAR(s.fontSize, c.size, 1e-3) << ToUtf8(c.declarations);
    EXPECT_EQ(s.fontWeight, c.weight) << ToUtf8(c.declarations);
  }
  // The families come back unquoted and trimmed, and the cursor keyword is lowercased. A
  // percentage line-height is computed against the inherited font size: 150% of 20px is 30px.
  ComputedStyle s = Compute(
      u"font-family: 'Trebuchet MS', Arial , sans-serif; font-style: italic; "
      u"text-decoration: underline line-through; line-height: 150%; white-space: nowrap; "
      u"text-align: justify; vertical-align: middle; cursor: Pointer",
      u"font-size: 20px");
  EXPECT_EQ(s.fontFamilies, (std::vector<std::u16string>{u"Trebuchet MS", u"Arial", u"sans-serif"}));
  EXPECT_EQ(s.fontStyle, FontStyle::kItalic);
  EXPECT_TRUE(s.textDecoration.underline && s.textDecoration.lineThrough && !s.textDecoration.overline);
  EXPECT_EQ(s.lineHeight, (LineHeight{LineHeight::Kind::kPx, 30}));
  EXPECT_EQ(s.whiteSpace, WhiteSpace::kNowrap);
  EXPECT_EQ(s.textAlign, TextAlign::kJustify);
  EXPECT_EQ(s.verticalAlign, VerticalAlign::kMiddle);
  EXPECT_EQ(s.cursor, u"pointer");
  // A bare number stays a factor, while an em line-height is fixed in pixels in the parent (2 × 10
  // = 20) and inherited as 20px.
  EXPECT_EQ(Compute(u"line-height: 1.5").lineHeight, (LineHeight{LineHeight::Kind::kNumber, 1.5f}));
  EXPECT_EQ(Compute(u"", u"line-height: 2em; font-size: 10px").lineHeight,
            (LineHeight{LineHeight::Kind::kPx, 20}));
  // An unknown decoration keyword leaves every line off.
  EXPECT_EQ(Compute(u"text-decoration: wavy").textDecoration, TextDecoration{});
}

// A font-family value of megabytes keeps a bounded list in the computed
// style, which every element below inherits and each style made from it
// held a copy of (a 5 MB value on a page of a hundred styles: 1.1 GB). The
// first family still chooses the font, and a blank family anywhere in the
// value, kept or not, still makes it invalid.
TEST(ComputedStyleTest, HugeFontFamilyListsKeepABoundedList) {
  // Sums the code units over every kept family; no case may exceed 1024.
  auto characters = [](const ComputedStyle& s) {
    size_t n = 0;
    for (const std::u16string& family : s.fontFamilies) n += family.size();
    return n;
  };
  // A first family followed by 200,000 more; at least 100 of them must survive the bound.
  std::u16string many = u"font-family: Courier New";
  for (int i = 0; i < 200000; ++i) many += u", f" + FromUtf8(std::to_string(i));
  // The first family alone is longer than the bound. It is cut to 1024 units, and since "Times New
  // Roman" takes 15 of them, 1009 x's remain; the é and Arial are dropped.
  std::u16string longName =
      u"font-family: 'Times New Roman" + std::u16string(300000, u'x') + u"\u00e9', Arial";
  // A character of two halves where the first family is cut.
  std::u16string pair = u"font-family: " + std::u16string(1023, u'a') + u"\U0001F600";
  struct Case {
    const char* what;
    std::u16string declarations;
    std::u16string first;  // of the families; empty: the parent's list
    size_t families;       // how many at least
  } cases[] = {
      {"many families", many, u"Courier New", 100},
      {"one long family", longName, u"Times New Roman" + std::u16string(1024 - 15, u'x'), 1},
      {"a surrogate pair at the cut", pair, std::u16string(1023, u'a'), 1},
      {"a blank family past the cut", many + u", ''", u"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty expected first family means the value was invalid, so the parent's list, "Parent",
    // is inherited.
    const ComputedStyle s = Compute(c.declarations, u"font-family: Parent");
    ASSERT_GE(s.fontFamilies.size(), c.families);
    EXPECT_LE(characters(s), 1024u);
    EXPECT_EQ(s.fontFamilies.front(), c.first.empty() ? u"Parent" : c.first);
  }
}

// #abc expands to #aabbcc. The url keeps its inner spaces with its quotes removed, and "right top"
// gives 100% and 0%. The border shorthand names no colour, so the sides take the element's
// inherited red.
TEST(ComputedStyleTest, ColoursAndBackground) {
  ComputedStyle s = Compute(
      u"background: #abc url( \"img/x y.gif\" ) no-repeat right top; border: 2px solid; "
      u"border-left-color: rgb(0, 128, 0)",
      u"color: red");
  EXPECT_EQ(s.color, css::Color::Rgb(0xff0000));  // inherited
  EXPECT_EQ(s.backgroundColor, css::Color::Rgb(0xaabbcc));
  EXPECT_EQ(s.backgroundImage, u"img/x y.gif");
  EXPECT_EQ(s.backgroundRepeat, BackgroundRepeat::kNoRepeat);
  EXPECT_EQ(s.backgroundPositionX, Length::Percent(100));
  EXPECT_EQ(s.backgroundPositionY, Length::Percent(0));
  EXPECT_EQ(s.borderColor.top, css::Color::Rgb(0xff0000));  // the element's colour
  EXPECT_EQ(s.borderColor.left, css::Color::Rgb(0x008000));
  EXPECT_EQ(s.borderWidth, (Sides<float>{2, 2, 2, 2}));
  EXPECT_EQ(s.borderStyle.bottom, BorderStyle::kSolid);

  struct Position {
    std::u16string_view value;
    Length x, y;
  };
  // A single keyword or length centres the other axis at 50%. A length paired with a vertical
  // keyword first, or two horizontal keywords, is invalid and leaves the initial 0% 0%.
  const Position positions[] = {
      {u"center", Length::Percent(50), Length::Percent(50)},
      {u"top", Length::Percent(50), Length::Percent(0)},
      {u"bottom left", Length::Percent(0), Length::Percent(100)},
      {u"10px 20%", Length::Px(10), Length::Percent(20)},
      {u"center right", Length::Percent(100), Length::Percent(50)},
      {u"-5px", Length::Px(-5), Length::Percent(50)},
      {u"top 10px", Length::Percent(0), Length::Percent(0)},  // invalid: initial
      {u"left right", Length::Percent(0), Length::Percent(0)},
  };
  for (const auto& p : positions) {
    ComputedStyle b = Compute(u"background-position: " + std::u16string(p.value));
    EXPECT_EQ(b.backgroundPositionX, p.x) << ToUtf8(p.value);
    EXPECT_EQ(b.backgroundPositionY, p.y) << ToUtf8(p.value);
  }

  // Borders without a style have no width; unreadable colours fall back.
  ComputedStyle plain = Compute(u"border-width: 4px; color: nonsense; background-color: #12");
  EXPECT_EQ(plain.borderWidth, (Sides<float>{0, 0, 0, 0}));
  EXPECT_EQ(plain.color, css::Color::Rgb(0x000000));
  EXPECT_TRUE(plain.backgroundColor.transparent());
  EXPECT_EQ(Compute(u"background-image: url(a.gif)", u"").backgroundImage, u"a.gif");
  EXPECT_EQ(Compute(u"background-image: inherit", u"background-image: url('p.gif')").backgroundImage,
            u"p.gif");
  EXPECT_EQ(Compute(u"", u"background-image: url('p.gif')").backgroundImage, u"");  // not inherited
}

// Computed display can differ from what was written. table-cell becomes block, any float forces
// block, and absolute positioning forces block and clears the float; display none stays none.
TEST(ComputedStyleTest, BoxKinds) {
  struct Case {
    std::u16string_view declarations;
    Display display;
    Position position;
    Float floating;
  };
  const Case cases[] = {
      {u"", Display::kInline, Position::kStatic, Float::kNone},
      {u"display: table-cell", Display::kBlock, Position::kStatic, Float::kNone},
      {u"display: inline-block", Display::kInlineBlock, Position::kStatic, Float::kNone},
      {u"display: inline; position: absolute; float: left", Display::kBlock, Position::kAbsolute,
       Float::kNone},
      {u"float: right", Display::kBlock, Position::kStatic, Float::kRight},
      {u"display: list-item; float: left", Display::kListItem, Position::kStatic, Float::kLeft},
      {u"display: none; position: fixed", Display::kNone, Position::kFixed, Float::kNone},
      {u"display: flex; position: sticky", Display::kInline, Position::kStatic,
       Float::kNone},  // unknown: initial
      {u"position: relative", Display::kInline, Position::kRelative, Float::kNone},
  };
  for (const auto& c : cases) {
    ComputedStyle s = Compute(c.declarations);
    EXPECT_EQ(s.display, c.display) << ToUtf8(c.declarations);
    EXPECT_EQ(s.position, c.position) << ToUtf8(c.declarations);
    EXPECT_EQ(s.floating, c.floating) << ToUtf8(c.declarations);
  }
  // visibility passes down from the parent unless the element sets it. z-index accepts only whole
  // numbers, including negative ones; auto and 1.5 give no value.
  ComputedStyle s = Compute(u"z-index: 998; overflow: hidden; clear: both", u"visibility: hidden");
  EXPECT_EQ(s.zIndex, 998);
  EXPECT_EQ(s.overflow, Overflow::kHidden);
  EXPECT_EQ(s.clear, Clear::kBoth);
  EXPECT_EQ(s.visibility, Visibility::kHidden);  // inherited
  EXPECT_EQ(Compute(u"visibility: visible", u"visibility: hidden").visibility, Visibility::kVisible);
  EXPECT_EQ(Compute(u"z-index: auto").zIndex, std::nullopt);
  EXPECT_EQ(Compute(u"z-index: 1.5").zIndex, std::nullopt);
  EXPECT_EQ(Compute(u"z-index: -3").zIndex, -3);
  EXPECT_EQ(Compute(u"z-index: inherit", u"z-index: 7").zIndex, 7);
}

// A url() is relative to the sheet that gave the winning value; the set
// keeps each sheet's href once, and a later value from the page itself
// (or without a url) is relative to the page.
TEST(ComputedStyleTest, BackgroundImageBaseFollowsTheWinningValue) {
  using P = css::PropertyId;
  // page is empty, matching the base that Compute's cascade passes for values from the page
  // itself.
  const std::u16string a = u"themes/a.css", b = u"b.css", page;
  struct Step {
    P id;
    std::u16string_view value;
    const std::u16string* base;
  };
  struct Case {
    std::vector<Step> steps;
    std::u16string_view image;
    std::u16string_view base;
  };
  const Case cases[] = {
      {{{P::kBackgroundImage, u"url(x.png)", &a}}, u"x.png", u"themes/a.css"},
      {{{P::kCursor, u"url(c.cur)", &b}, {P::kBackgroundImage, u"url(x.png)", &a}},
       u"x.png",
       u"themes/a.css"},
      {{{P::kCursor, u"url(c.cur)", &a}, {P::kBackgroundImage, u"url(y.png)", &b}}, u"y.png", u"b.css"},
      {{{P::kBackgroundImage, u"url(x.png)", &a}, {P::kBackgroundImage, u"url(y.png)", &page}},
       u"y.png",
       u""},
      {{{P::kBackgroundImage, u"url(x.png)", &a}, {P::kBackgroundImage, u"url(y.png)", &b}},
       u"y.png",
       u"b.css"},
      {{{P::kBackgroundImage, u"url(x.png)", &a}, {P::kBackgroundImage, u"none", &b}}, u"", u""},
  };
  // Each case replays its steps in order, so the last step for a property wins. A cursor url from
  // another sheet does not change the background's base, and "none" leaves both the image and its
  // base empty.
  for (const Case& c : cases) {
    CascadedValues values;
    for (const Step& step : c.steps) values.Set(step.id, u"", step.value, *step.base);
    const ComputedStyle style = ComputeStyle(values, nullptr);
    EXPECT_EQ(style.backgroundImage, c.image) << ToUtf8(c.steps.back().value);
    EXPECT_EQ(style.backgroundImageBase, c.base) << ToUtf8(c.steps.back().value);
  }
}

}  // namespace
}  // namespace platform::html
