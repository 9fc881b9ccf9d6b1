/*
 * Checks UTF-16/UTF-8 conversion both ways, what becomes of malformed input, and case-insensitive
 * comparison.
 */
#include "platform/base/strings.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Strings, Utf8RoundTripsEveryPlane) {
  const std::u16string text = u"A\u00e9\u20ac\U0001F600z";
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  EXPECT_EQ(ToUtf8(text), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
}

TEST(Strings, BadUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  };
  // In every row, each byte of a bad sequence becomes its own U+FFFD, so the overlong form gives
  // two and the surrogate form three.
  const Case cases[] = {
      {"truncated two-byte", "a\xC3", u"a\uFFFD"},
      {"lone continuation",
       "\x80"
       "b",
       u"\uFFFD"
       "b"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(FromUtf8(c.in), c.out) << c.name;
}

// A lone surrogate turns into the replacement character's UTF-8, and the text after it is kept.
TEST(Strings, LoneSurrogateToUtf8) { EXPECT_EQ(ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx"); }

TEST(Strings, CaseInsensitiveCompare) {
  EXPECT_EQ(CompareNoCase(u"Preset", u"preset"), 0);
  EXPECT_LT(CompareNoCase(u"abc", u"ABD"), 0);
  // When one string is a prefix of the other, the longer one compares greater.
  EXPECT_GT(CompareNoCase(u"abcd", u"ABC"), 0);
  // Case folding reaches past ASCII to accented letters.
  EXPECT_TRUE(EqualsNoCase(u"\u00c9T\u00c9", u"\u00e9t\u00e9"));
}

}  // namespace
}  // namespace platform
