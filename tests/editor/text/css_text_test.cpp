#include "editor/text/css_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "editor/editor_test_util.h"

namespace {

using editor_test::Utf8;
std::string Css(std::u16string_view text) { return Utf8(ParseStyleSheetText(text)); }

TEST(CssTextTest, WritesRulesInTheSavedLayout) {
  struct Case {
    const char16_t* in;
    const char* out;
  } cases[] = {
      {u"", ""},
      {u" \r\n\t ", ""},
      {u".a{}", ".a { \r\n}\r\n"},
      {u".a { color: red }", ".a { \r\n\tcolor : red; \r\n}\r\n"},  // the last ";" is not needed
      {u" .a {\r\n  font-family :  Arial Black ;color:red;color:blue; }\r\n.b{x:1}",
       ".a { \r\n\tfont-family : Arial Black; \r\n\tcolor : red; \r\n\tcolor : blue; \r\n}\r\n"
       ".b { \r\n\tx : 1; \r\n}\r\n"},
      // The selector is all the text before "{".
      {u"div .a, .b > p { top: 1px }", "div .a, .b > p { \r\n\ttop : 1px; \r\n}\r\n"},
      // An empty value stays an empty value and leaves the next declaration alone.
      {u".a { color: ; top: 2px }", ".a { \r\n\tcolor : ; \r\n\ttop : 2px; \r\n}\r\n"},
      // ";" and "}" inside quotes or brackets are part of the value.
      {u".a { font-family: \"x;}y\", 'p}q'; background: url(a;b}.gif) }",
       ".a { \r\n\tfont-family : \"x;}y\", 'p}q'; \r\n\tbackground : url(a;b}.gif); \r\n}\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Css(c.in), c.out) << Utf8(c.in);
}

// What the layout cannot carry is written back as it stands, so saving
// never loses a user's rules.
TEST(CssTextTest, PassesWhatItCannotTakeApartThroughVerbatim) {
  struct Case {
    const char16_t* in;
    const char* out;
  } cases[] = {
      {u"/* theme: blue */ .a{x:1}", "/* theme: blue */\r\n.a { \r\n\tx : 1; \r\n}\r\n"},
      {u".a { x: 1; /* why */ y: 2 }", ".a { x: 1; /* why */ y: 2 }\r\n"},
      {u"@import url(\"t.css\"); .a{x:1}", "@import url(\"t.css\");\r\n.a { \r\n\tx : 1; \r\n}\r\n"},
      {u"@media print { .a { x: 1 } } .b{y:2}",
       "@media print { .a { x: 1 } }\r\n.b { \r\n\ty : 2; \r\n}\r\n"},
      {u".a { color } .b{y:2}", ".a { color }\r\n.b { \r\n\ty : 2; \r\n}\r\n"},  // no ":"
      {u".a { x: 1", ".a { x: 1\r\n"},                                           // never closed
      {u".a{x:1} trailing words", ".a { \r\n\tx : 1; \r\n}\r\ntrailing words\r\n"},
      {u"{ x: 1 }", "{ x: 1 }\r\n"},  // no selector
      {u"/* open comment", "/* open comment\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Css(c.in), c.out) << Utf8(c.in);
}

TEST(CssTextTest, ItsOwnOutputComesBackUnchanged) {
  const std::u16string sheet =
      u"/* head */\r\n.ButtonBlue { lumivane-type: button-theme; color: blue; font-family: 'A B', \"C\" }\r\n"
      u"@font-face { font-family: x; src: url(x.ttf) }\r\n"
      u".a .b { }\r\n.c { x : ; y: url(a;b) }\r\n.bad { z }";
  const std::u16string once = ParseStyleSheetText(sheet);
  EXPECT_EQ(Utf8(ParseStyleSheetText(once)), Utf8(once));
}

// The text without blanks and ";" (the only characters the layout adds or
// drops); comparing it shows that nothing was lost or made up.
std::u16string Significant(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n' && c != u';') out += c;
  }
  return out;
}

// Random style sheet text from the pieces real sheets (and broken ones)
// are made of: the reader must end on every text and keep all of it.
TEST(CssTextTest, RandomTextEndsAndLosesNothing) {
  static const char16_t* const kPieces[] = {
      u".a",   u" ",  u"div p", u"{",   u"}",  u":", u";",    u"color",  u"red",
      u"\"",   u"'",  u"/*",    u"*/",  u"(",  u")", u"url(", u"@media", u"@import",
      u"\r\n", u"\t", u",",     u"x y", u"\\", u"[", u"]",
  };
  std::mt19937 random(20261214);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int n = 0; n < 3000; ++n) {
    std::u16string text;
    for (int i = length(random); i > 0; --i) text += kPieces[piece(random)];
    const std::u16string once = ParseStyleSheetText(text);
    ASSERT_EQ(Utf8(Significant(once)), Utf8(Significant(text))) << "case " << n << ": " << Utf8(text);
    const std::u16string twice = ParseStyleSheetText(once);
    ASSERT_EQ(Utf8(Significant(twice)), Utf8(Significant(text))) << "case " << n << ": " << Utf8(text);
  }
}

TEST(ClassNameCheckTest, AcceptsOnlyCssIdentifiersAndClassSelectors) {
  struct Case {
    const char16_t* name;
    bool identifier;
    bool classSelector;
  } cases[] = {
      {u"ButtonBlue", true, false}, {u".ButtonBlue", true, true}, {u"_x-2", true, false},
      {u"-x", true, false},         {u".-x", true, true},         {u"", false, false},
      {u".", false, false},         {u"2x", false, false},        {u"-2x", false, false},
      {u"a b", false, false},       {u"a{", false, false},        {u"a.b", false, false},
      {u"-", false, false},         {u".A .B", false, false},     {u".A>.B", false, false},
      {u".A.B", false, false},      {u"div.A", false, false},     {u".A:hover", false, false},
      {u"#A", false, false},        {u".A, .B", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCssIdentifier(c.name), c.identifier) << Utf8(c.name);
    EXPECT_EQ(IsClassSelector(c.name), c.classSelector) << Utf8(c.name);
  }
}

}  // namespace
