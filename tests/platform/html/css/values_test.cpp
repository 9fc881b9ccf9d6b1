/*
 * Tests the value parsers: colours, dimensions and their conversion to pixels, url() addresses,
 * and the expansion of shorthand properties into longhands. Each test runs a table of inputs and
 * expected results, and an empty expectation means the input must be rejected. Expand renders an
 * expansion as one string, so a whole expansion can be compared at once.
 */
#include "platform/html/css/values.h"

#include <gtest/gtest.h>

#include "platform/base/strings.h"
#include "platform/html/css/shorthands.h"
#include "platform/html/css/text.h"

namespace platform::html::css {
namespace {

TEST(ValuesTest, Colours) {
  struct Case {
    std::u16string_view text;
    std::optional<Color> colour;
  };
  // Colour names match in any case and accept both spellings of grey. A three-digit hex form
  // doubles each digit, so '#f0A' gives ff00aa. rgb() takes numbers or percentages, with 50% of
  // 255 rounding to 0x80. Parts outside the range clamp, so rgb(300, -5, 12.4) gives ff, 00 and
  // 0c.
  const Case cases[] = {
      {u"red", Color::Rgb(0xff0000)},
      {u"White", Color::Rgb(0xffffff)},
      {u"GREY", Color::Rgb(0x808080)},
      {u"gray", Color::Rgb(0x808080)},
      {u"silver", Color::Rgb(0xc0c0c0)},
      {u"navy", Color::Rgb(0x000080)},
      {u"darkblue", Color::Rgb(0x00008b)},
      {u"lightgrey", Color::Rgb(0xd3d3d3)},
      {u"orange", Color::Rgb(0xffa500)},
      {u"yellowgreen", Color::Rgb(0x9acd32)},  // last of the table
      {u"aliceblue", Color::Rgb(0xf0f8ff)},    // first of the table
      {u"#f0A", Color::Rgb(0xff00aa)},
      {u"#12AbEf", Color::Rgb(0x12abef)},
      {u" rgb( 255 , 0,128 ) ", Color::Rgb(0xff0080)},
      {u"RGB(100%, 50%, 0%)", Color::Rgb(0xff8000)},
      {u"rgb(300, -5, 12.4)", Color::Rgb(0xff000c)},  // clamped and rounded
      {u"transparent", Color::Transparent()},
      {u"#12345", std::nullopt},
      {u"#ggg", std::nullopt},
      {u"rgb(1,2)", std::nullopt},
      {u"rgb(1px,2,3)", std::nullopt},
      {u"ff0000", std::nullopt},  // the bare form is only for attributes
      {u"notacolour", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseColor(c.text), c.colour) << ToUtf8(c.text);
  // The attribute parser also takes six hex digits without '#', but it does not take three.
  EXPECT_EQ(ParseAttributeColor(u"ff0000"), Color::Rgb(0xff0000));
  EXPECT_EQ(ParseAttributeColor(u"#00f"), Color::Rgb(0x0000ff));
  EXPECT_EQ(ParseAttributeColor(u"f00"), std::nullopt);
}

TEST(ValuesTest, Dimensions) {
  struct Case {
    std::u16string_view text;
    std::optional<Dimension> d;
    std::optional<double> px;
  };
  // The pixel column is empty for em, ex and percent. Absolute units convert at 96 pixels per
  // inch. For example, 12pt is 12/72 of an inch, or 16 pixels, and 1pc is a sixth of an inch, also
  // 16 pixels. A bare number counts as pixels, and a blank between the number and its unit is
  // rejected.
  const Case cases[] = {
      {u"12px", Dimension{12, Unit::kPx}, 12},
      {u"-1.5EM", Dimension{-1.5, Unit::kEm}, std::nullopt},
      {u"50%", Dimension{50, Unit::kPercent}, std::nullopt},
      {u".5in", Dimension{0.5, Unit::kIn}, 48},
      {u"12pt", Dimension{12, Unit::kPt}, 16},
      {u"2.54cm", Dimension{2.54, Unit::kCm}, 96},
      {u"25.4mm", Dimension{25.4, Unit::kMm}, 96},
      {u"1pc", Dimension{1, Unit::kPc}, 16},
      {u"2ex", Dimension{2, Unit::kEx}, std::nullopt},
      {u"7", Dimension{7, Unit::kNumber}, 7},
      {u"+3px", Dimension{3, Unit::kPx}, 3},
      {u"px", std::nullopt, std::nullopt},
      {u"12 px", std::nullopt, std::nullopt},
      {u"12qq", std::nullopt, std::nullopt},
      {u"auto", std::nullopt, std::nullopt},
      {u"-", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = ParseDimension(c.text);
    // This is an ASSERT rather than an EXPECT because the lines below dereference c.d.
    ASSERT_EQ(d.has_value(), c.d.has_value()) << ToUtf8(c.text);
    if (!d) continue;
    // The values are compared with a tolerance, since values such as 2.54 and the unit conversions
    // are not exact in binary floating point.
    EXPECT_NEAR(d->value, c.d->value, 1e-9) << ToUtf8(c.text);
    EXPECT_EQ(d->unit, c.d->unit) << ToUtf8(c.text);
    auto px = AbsolutePixels(*d);
    ASSERT_EQ(px.has_value(), c.px.has_value()) << ToUtf8(c.text);
    if (px) {
      EXPECT_NEAR(*px, *c.px, 1e-9) << ToUtf8(c.text);
    }
  }
}

TEST(ValuesTest, UrlAddresses) {
  struct Case {
    std::u16string_view value;
    std::optional<std::u16string> address;
  };
  // Inside url(), surrounding blanks and quotes are dropped. A backslash escapes a quote or a
  // parenthesis, but before any other character it stays, so a Windows path keeps its separator.
  // An unclosed url( is rejected.
  const Case cases[] = {
      {u"url(a.gif)", u"a.gif"},
      {u"URL( 'a b.gif' )", u"a b.gif"},
      {u"url(\"x\\\"y.gif\")", u"x\"y.gif"},
      {u"url(images\\up.gif)", u"images\\up.gif"},  // a Windows path keeps its backslash
      {u"url('slider_v.gif')", u"slider_v.gif"},
      {u"url(a\\)b.gif)", u"a)b.gif"},
      {u"url()", u""},
      {u"none", std::nullopt},
      {u"url(x", std::nullopt},
  };
  for (const auto& c : cases) {
    std::u16string address;
    const bool ok = ParseUrl(c.value, &address);
    // A failed parse maps to nullopt, so one comparison checks both the outcome and the address.
    EXPECT_EQ(ok ? std::optional<std::u16string>(address) : std::nullopt, c.address) << ToUtf8(c.value);
  }
}

// Looks the name up and expands the value. It joins each longhand as 'name: value' with '; ' in
// the order the expansion gave. A rejected expansion reads 'invalid'.
std::u16string Expand(std::u16string_view name, std::u16string_view value) {
  std::vector<Longhand> out;
  if (!ExpandShorthand(LookupProperty(name), value, &out)) return u"invalid";
  std::u16string text;
  for (const auto& [id, v] : out) {
    if (!text.empty()) text += u"; ";
    text += CssName(id);
    text += u": ";
    text += v;
  }
  return text;
}

TEST(ShorthandTest, ExpandsIntoLonghands) {
  struct Case {
    std::u16string_view name, value, expanded;
  };
  // Parts left out take their initial values, such as transparent, scroll, 0% 0%, currentColor or
  // normal. Box shorthands spread one to four values over top, right, bottom and left. One value
  // fills all four sides, two give top and bottom then right and left, three reuse the second for
  // left, and five are invalid. The font shorthand needs both a size and a family. Values are
  // copied as written, including the blanks inside url().
  const Case cases[] = {
      {u"background", u"url(x.gif) no-repeat",
       u"background-color: transparent; background-image: url(x.gif); background-repeat: no-repeat; "
       u"background-attachment: scroll; background-position: 0% 0%"},
      {u"background", u"#fff url( 'a b.gif' ) right 10px fixed repeat-y",
       u"background-color: #fff; background-image: url( 'a b.gif' ); background-repeat: repeat-y; "
       u"background-attachment: fixed; background-position: right 10px"},
      {u"background", u"none",
       u"background-color: transparent; background-image: none; background-repeat: repeat; "
       u"background-attachment: scroll; background-position: 0% 0%"},
      {u"background", u"red blue", u"invalid"},
      {u"background", u"left url(a) top", u"invalid"},  // the position's parts stand together
      {u"margin", u"1px", u"margin-top: 1px; margin-right: 1px; margin-bottom: 1px; margin-left: 1px"},
      {u"margin", u"1px auto", u"margin-top: 1px; margin-right: auto; margin-bottom: 1px; margin-left: auto"},
      {u"padding", u"1px 2px 3px",
       u"padding-top: 1px; padding-right: 2px; padding-bottom: 3px; padding-left: 2px"},
      {u"padding", u"1px 2px 3px 4px 5px", u"invalid"},
      {u"border-color", u"red rgb(0, 0, 255)",
       u"border-top-color: red; border-right-color: rgb(0, 0, 255); border-bottom-color: red; "
       u"border-left-color: rgb(0, 0, 255)"},
      {u"border-style", u"solid wavy", u"invalid"},
      {u"border-left", u"thick dashed",
       u"border-left-width: thick; border-left-style: dashed; "
       u"border-left-color: currentColor"},
      {u"border-top", u"1px 2px", u"invalid"},
      {u"font", u"italic bold 12px/1.5 \"Trebuchet MS\", sans-serif",
       u"font-style: italic; font-variant: normal; font-weight: bold; font-size: 12px; line-height: 1.5; "
       u"font-family: \"Trebuchet MS\", sans-serif"},
      {u"font", u"normal 700 small / 20px Arial",
       u"font-style: normal; font-variant: normal; font-weight: 700; font-size: small; line-height: 20px; "
       u"font-family: Arial"},
      {u"font", u"12px", u"invalid"},        // no family
      {u"font", u"bold Arial", u"invalid"},  // no size
      {u"list-style", u"none",
       u"list-style-type: none; list-style-position: outside; list-style-image: none"},
      {u"list-style", u"square inside",
       u"list-style-type: square; list-style-position: inside; "
       u"list-style-image: none"},
      {u"margin", u"inherit",
       u"margin-top: inherit; margin-right: inherit; margin-bottom: inherit; "
       u"margin-left: inherit"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Expand(c.name, c.value), c.expanded) << ToUtf8(c.name) << ": " << ToUtf8(c.value);

  // Only two longhands of border are looked for, so this check does not depend on the order or the
  // full list of its expansion.
  std::u16string border = Expand(u"border", u"2px solid red");
  EXPECT_NE(border.find(u"border-bottom-style: solid"), std::u16string::npos);
  EXPECT_NE(border.find(u"border-left-color: red"), std::u16string::npos);
}

}  // namespace
}  // namespace platform::html::css
