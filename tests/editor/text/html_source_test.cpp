#include "editor/text/html_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "editor/editor_test_util.h"

namespace {

using editor_test::Utf8;

std::string Format(std::u16string_view text) { return Utf8(CHtmlSource().Format(text)); }

TEST(HtmlSourceTest, FormatsTheExamplePageAndItsOwnOutputUnchanged) {
  const std::u16string page = u"<HTML><BODY><DIV>a</DIV></BODY></HTML>";
  const std::string formatted = "<HTML>\r\n\t<BODY>\r\n\t\t<DIV>a</DIV>\r\n\t</BODY>\r\n</HTML>";
  EXPECT_EQ(Format(page), formatted);
  EXPECT_EQ(Format(platform::FromUtf8(formatted)), formatted);
}

TEST(HtmlSourceTest, IndentsByDepth) {
  struct Case {
    const char16_t* in;
    const char* out;
  } cases[] = {
      // A quoted ">" does not end a tag; a backslash in quotes escapes the next character.
      {u"<div title=\"a>b\\\"c>\"><p>x</p></div>", "<div title=\"a>b\\\"c>\">\r\n\t<p>x</p>\r\n</div>"},
      // Never-closed tags come back to the level just inside their parent.
      {u"<div><p>one<p>two</div>", "<div>\r\n\t<p>one\r\n\t<p>two\r\n</div>"},
      // Blanks and tabs beside text stay on the tag's line.
      {u"<div>\r\n  a b\t\r\n<br/>\r\n</div>", "<div>  a b\t\r\n\t<br/>\r\n</div>"},
      // A comment is written back whole.
      {u"<div><!-- a <b> --></div>", "<div>\r\n\t<!-- a <b> -->\r\n</div>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.in), c.out) << Utf8(c.in);
    EXPECT_EQ(Format(platform::FromUtf8(c.out)), c.out) << Utf8(c.in);
  }
}

TEST(HtmlSourceTest, MovesScriptsToTheEndOfTheBody) {
  const std::u16string page =
      u"<html><head><script>if (a<b) { x('</div>'); }</script></head>"
      u"<body><div>a</div></body></html>";
  EXPECT_EQ(Format(page),
            "<html>\r\n\t<head></head>\r\n\t<body>\r\n\t\t<div>a</div>\r\n"
            "<script>\r\nif (a<b) { x('</div>'); }\r\n</script>\r\n\t</body>\r\n</html>");
  EXPECT_EQ(Format(platform::FromUtf8(Format(page))), Format(page));
}

// Text before the first tag, after the last and right after "</script>"
// used to be dropped.
TEST(HtmlSourceTest, KeepsTextOutsideTags) {
  struct Case {
    const char16_t* in;
    const char* out;
  } cases[] = {
      {u"", ""},
      {u"just text", "just text"},
      {u"<br>", "<br>"},
      {u"before<div>a</div>after", "before\r\n<div>a</div>after\r\n"},
      {u"<body><script>s()</script>tail<p>x</p></body>",
       "<body>\r\n\t<p>x</p>\r\n<script>\r\ns()\r\n</script>tail\r\n</body>"},
      {u"<div>a</div><p", "<div>a</div><p\r\n"},                      // a tag that never ends
      {u"<script>s()</script>", "<script>\r\ns()\r\n</script>\r\n"},  // a script first and last
      {u"<body></body><script>t()</script>", "<body></body>\r\n<script>\r\nt()\r\n</script>\r\n"},
  };
  for (const auto& c : cases) {
    const std::string once = Format(c.in);
    EXPECT_EQ(once, c.out) << Utf8(c.in);
    EXPECT_EQ(Format(platform::FromUtf8(once)), once) << Utf8(c.in);
  }
}

// The non-blank characters of a text, sorted: the formatter moves script
// blocks and changes line breaks and indents, nothing else.
std::u16string CharactersOf(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') out += c;
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HtmlSourceTest, RandomMarkupEndsAndLosesNothing) {
  static const char16_t* const kPieces[] = {
      u"<div>",     u"</div>",
      u"<p>",       u"</p>",
      u"<br/>",     u"<body>",
      u"</body>",   u"<html>",
      u"</html>",   u"<script>",
      u"</script>", u"</ script >",
      u"<!--",      u"-->",
      u"<",         u">",
      u"\"",        u"'",
      u"\\",        u"text",
      u" ",         u"\r\n",
      u"\t",        u"<a href=\"x>y\">",
      u"</a>",      u"<img src='q'/>",
      u"-",         u"!",
  };
  std::mt19937 random(1214);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 30);
  for (int n = 0; n < 3000; ++n) {
    std::u16string text;
    for (int i = length(random); i > 0; --i) text += kPieces[piece(random)];
    const std::u16string once = CHtmlSource().Format(text);
    ASSERT_EQ(Utf8(CharactersOf(once)), Utf8(CharactersOf(text))) << "case " << n << ": " << Utf8(text);
  }
}

}  // namespace
