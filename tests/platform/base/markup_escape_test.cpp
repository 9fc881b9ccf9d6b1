/*
 * Checks the XML and HTML escapers in every mode against one table that gives each input's
 * expected output per mode. Each input goes through both the UTF-8 and UTF-16 overloads, and both
 * append after a "[" already in the string. Both results are compared as UTF-8, so the overloads
 * must agree and must keep what was there. A second test feeds HTML escaping cut or broken UTF-8.
 */
#include "platform/base/markup_escape.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/strings.h"

namespace {

using platform::HtmlEscape;
using platform::XmlEscape;

// One row per character class: what each place makes of it.
struct Row {
  const char* what;
  std::u16string in;
  const char* xmlText;
  const char* xmlAttribute;
  const char* xmlAttributeInApostrophes;
  const char* htmlText;
  const char* htmlAttribute;
};

// In XML, text escapes &, <, > and CR. XML attributes also escape double quotes, tab, LF and CR as
// numeric references, and only the apostrophe-quoted form escapes '. HTML text leaves quotes
// alone. HTML attributes leave < and > alone. Only HTML writes &nbsp;. An & that already starts an
// entity is escaped again.
const Row kRows[] = {
    {"plain text", u"Lobby 2", "Lobby 2", "Lobby 2", "Lobby 2", "Lobby 2", "Lobby 2"},
    {"empty", u"", "", "", "", "", ""},
    {"ampersand, entity or not", u"a&b&amp;", "a&amp;b&amp;amp;", "a&amp;b&amp;amp;", "a&amp;b&amp;amp;",
     "a&amp;b&amp;amp;", "a&amp;b&amp;amp;"},
    {"angle brackets", u"<b>", "&lt;b&gt;", "&lt;b&gt;", "&lt;b&gt;", "&lt;b&gt;", "<b>"},
    {"double quote", u"\"x\"", "\"x\"", "&quot;x&quot;", "&quot;x&quot;", "\"x\"", "&quot;x&quot;"},
    {"apostrophe", u"Tom's", "Tom's", "Tom's", "Tom&apos;s", "Tom's", "Tom's"},
    {"tab and line feed", u"a\tb\nc", "a\tb\nc", "a&#9;b&#10;c", "a&#9;b&#10;c", "a\tb\nc", "a\tb\nc"},
    {"carriage return", u"a\r\nb", "a&#13;\nb", "a&#13;&#10;b", "a&#13;&#10;b", "a\r\nb", "a\r\nb"},
    {"no-break space", u"a\u00A0b",
     "a\xC2\xA0"
     "b",
     "a\xC2\xA0"
     "b",
     "a\xC2\xA0"
     "b",
     "a&nbsp;b", "a&nbsp;b"},
    {"beyond ASCII", u"caf\u00E9 \U0001F600", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80",
     "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
    {"escapes at both ends", u"&x<", "&amp;x&lt;", "&amp;x&lt;", "&amp;x&lt;", "&amp;x&lt;", "&amp;x<"},
};

// Both forms of the output (UTF-16 and UTF-8) give the same text, and the
// escaped text is appended to what is there.
TEST(MarkupEscapeTest, EachPlaceEscapesItsOwnCharacters) {
  for (const Row& row : kRows) {
    // Names the row in every failure from both loops below.
    SCOPED_TRACE(row.what);
    const struct {
      XmlEscape where;
      const char* expected;
    } xml[] = {{XmlEscape::kText, row.xmlText},
               {XmlEscape::kAttribute, row.xmlAttribute},
               {XmlEscape::kAttributeInApostrophes, row.xmlAttributeInApostrophes}};
    for (const auto& c : xml) {
      std::string utf8 = "[";
      // The XML overload that writes UTF-8 takes the UTF-16 input directly.
      platform::AppendXmlEscaped(&utf8, row.in, c.where);
      EXPECT_EQ(utf8, std::string("[") + c.expected);
      std::u16string wide = u"[";
      platform::AppendXmlEscaped(&wide, row.in, c.where);
      // Converting the UTF-16 result lets one expected UTF-8 string serve both overloads.
      EXPECT_EQ(platform::ToUtf8(wide), std::string("[") + c.expected);
    }
    const struct {
      HtmlEscape where;
      const char* expected;
    } html[] = {{HtmlEscape::kText, row.htmlText}, {HtmlEscape::kAttribute, row.htmlAttribute}};
    for (const auto& c : html) {
      std::string utf8 = "[";
      // The HTML overload that writes UTF-8 also reads UTF-8, so the row is converted first.
      platform::AppendHtmlEscaped(&utf8, platform::ToUtf8(row.in), c.where);
      EXPECT_EQ(utf8, std::string("[") + c.expected);
      std::u16string wide = u"[";
      platform::AppendHtmlEscaped(&wide, row.in, c.where);
      EXPECT_EQ(platform::ToUtf8(wide), std::string("[") + c.expected);
    }
  }
}

// UTF-8 that is cut or broken passes through as it is: only whole ASCII
// characters and the whole no-break space are replaced.
TEST(MarkupEscapeTest, HtmlUtf8TakesOnlyWholeCharacters) {
  std::string out;
  // The input ends partway through a character, and those bytes are kept, neither dropped nor
  // replaced.
  platform::AppendHtmlEscaped(&out, std::string("a\xC2", 2), HtmlEscape::kAttribute);
  EXPECT_EQ(out, std::string("a\xC2", 2));
  out.clear();
  platform::AppendHtmlEscaped(&out, "\xC3\xA0&\xC2\xA0", HtmlEscape::kText);
  // Only the & and the whole no-break space change, and the other multi-byte character passes
  // through.
  EXPECT_EQ(out, "\xC3\xA0&amp;&nbsp;");
}

}  // namespace
