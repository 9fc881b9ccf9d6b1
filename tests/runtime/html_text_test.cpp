#include "runtime/html_text.h"

#include <gtest/gtest.h>

#include "platform/base/strings.h"

namespace {

std::string Utf8(std::u16string_view text) { return platform::ToUtf8(text); }

TEST(HtmlUnescapeTest, UndoesTheEditorsEscaping) {
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"say &quot;hi&quot; it&#39;s", u"say \"hi\" it's"},
      {u"one<br>two", u"one\r\ntwo"},  // the escaper's line break
      {u"&lt;br&gt;", u"\r\n"},        // and the escaped one
      {u"a &amp; b &lt;c&gt;", u"a & b <c>"},
      {u"&amp;quot;", u"&quot;"},  // "&amp;" goes after "&quot;", so one level only
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(HtmlUnescape(c.in)), Utf8(c.out)) << Utf8(c.in);
}

// A replacement that holds what it replaces used to be searched again from
// where it was put in, and never ended.
TEST(ReplaceAllTest, EndsWhenTheReplacementHoldsWhatItReplaces) {
  std::u16string text = u"a-b-c";
  EXPECT_TRUE(ReplaceAll(text, u"-", u"--"));
  EXPECT_EQ(Utf8(text), "a--b--c");
  std::string narrow = "id=x1 id=x1";
  EXPECT_TRUE(ReplaceAll(narrow, std::string_view("x1"), std::string_view("x1_2")));
  EXPECT_EQ(narrow, "id=x1_2 id=x1_2");
  EXPECT_FALSE(ReplaceAll(text, u"", u"y"));
  EXPECT_FALSE(ReplaceAll(text, u"q", u"y"));
}

TEST(HtmlTextTest, TrimsSkipsAndSeesQuotes) {
  EXPECT_EQ(Utf8(TrimWhitespace(u" \t\r\nab c\n ")), "ab c");
  EXPECT_EQ(SkipWhitespace(std::u16string_view(u"  x"), 0), 2);
  EXPECT_EQ(SkipWhitespace(std::u16string_view(u"  "), 0), -1);
  EXPECT_EQ(SkipWhitespace(std::u16string_view(u"x"), 5), -1);
  EXPECT_EQ(QuotedWith(u"'Arial'"), u'\'');
  EXPECT_EQ(QuotedWith(u"\"a\" \"b\""), 0);  // the first quote's partner is not the last character
  EXPECT_EQ(QuotedWith(u"plain"), 0);
  EXPECT_TRUE(IsGangOrButtonTag(u"PresetGang"));
  EXPECT_FALSE(IsGangOrButtonTag(u"div"));
}

// One attribute writer for rebuilt markup: always double quotes, with "&"
// and the double quote as entities, so that values with both quote kinds
// (a font list, an onclick script) survive.
TEST(BuildElementHtmlTest, WritesEveryValueDoubleQuotedAndEscaped) {
  AttributeMap attributes{
      {u"id", u"x"},
      {u"class", u"y"},
      {u"style", u""},                              // empty: left out
      {u"ATOMICSELECTION", u"true"},                // upper case sorts first
      {u"onclick", u"alert(\"it's\") && go('a')"},  // both quote kinds
      {u"font", u"'Trebuchet MS', \"Arial\""},
  };
  EXPECT_EQ(Utf8(BuildElementHtml(u"button", attributes)),
            "<button ATOMICSELECTION=\"true\" class=\"y\" "
            "font=\"'Trebuchet MS', &quot;Arial&quot;\" id=\"x\" "
            "onclick=\"alert(&quot;it's&quot;) &amp;&amp; go('a')\"></button>");
  attributes[u"text"] = u"Hi";
  EXPECT_EQ(Utf8(BuildElementHtml(u"div", {{u"text", u"Hi"}})), "<div text=\"Hi\">Hi</div>");
}

TEST(TagTextTest, FindsWholeAttributeNamesOnly) {
  struct Case {
    const char* tag;
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"<link id=\"PageStyle\" href='a.css'>", "href", true, "a.css"},
      {"<link textid=\"x\" id=y>", "id", true, "y"},  // not inside "textid"
      {"<a title=\"id=z\" id=w>", "id", true, "w"},   // not inside a quoted value
      {"<a ID = \"v\">", "id", true, "v"},            // blanks around "=", any case
      {"<input checked id=k>", "checked", true, ""},  // a bare name
      {"<a title=\"x\">", "id", false, ""},
      {"<a href=\"unclosed>", "href", true, "unclosed>"},  // runs to the end
  };
  for (const auto& c : cases) {
    int position = 0;
    std::string value;
    EXPECT_EQ(GetAttribute(std::string_view(c.tag), std::string_view(c.name), &position, &value), c.found)
        << c.tag;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.tag;
    }
  }
}

TEST(TagTextTest, FindsTheTagByItsExactId) {
  const std::u16string page =
      u"<html><link id=\"pagestyle\" href=\"x\"><p textid=\"PageStyle\">"
      u"<link rel=stylesheet id=\"PageStyle\" href=\"old.css\"><link id=\"PageStyle\" href=\"2nd\">";
  int length = 0;
  const int at = FindTagById(page, u"PageStyle", &length);
  ASSERT_GE(at, 0);
  EXPECT_EQ(Utf8(page.substr(static_cast<size_t>(at), static_cast<size_t>(length))),
            "<link rel=stylesheet id=\"PageStyle\" href=\"old.css\">");
  EXPECT_EQ(FindTagById(std::string_view("<p id=a>"), std::string_view("b"), &length), -1);
}

TEST(TagTextTest, ReplacesAnAttributeValueKeepingItsQuotes) {
  struct Case {
    const char* tag;
    const char* value;
    const char* out;
  } cases[] = {
      {"<link id=\"PageStyle\" href=\"../theme.css\">", "t.css", "<link id=\"PageStyle\" href=\"t.css\">"},
      {"<link href='a' id=p>", "b's", "<link href='b&#39;s' id=p>"},
      {"<link href=a.css id=p>", "b c.css", "<link href=\"b c.css\" id=p>"},
      {"<link hrefx=\"q\" href=\"q\">", "r", "<link hrefx=\"q\" href=\"r\">"},  // only the whole name
  };
  for (const auto& c : cases) {
    std::string tag = c.tag;
    int position = 0;
    EXPECT_TRUE(ReplaceAttributeValue(tag, std::string_view("href"), &position, std::string_view(c.value)));
    EXPECT_EQ(tag, c.out);
  }
  std::u16string none = u"<link id=p>";
  int position = 0;
  EXPECT_FALSE(ReplaceAttributeValue(none, u"href", &position, u"x"));
  EXPECT_EQ(Utf8(none), "<link id=p>");
}

// Names are matched whole and without regard to case: the serialiser writes
// lower case, and "left" must never cut into "padding-left".
TEST(RemoveStyleEntryTest, RemovesWholeDeclarationsByName) {
  struct Case {
    const char16_t* style;
    const char16_t* name;
    bool removed;
    const char* out;
  } cases[] = {
      {u"padding-left: 4px; left: 20px; top: 30px", u"left", true, "padding-left: 4px; top: 30px"},
      {u"LEFT: 20px; TOP: 30px", u"left", true, "TOP: 30px"},
      {u"minpos: 0; maxpos: 100", u"maxpos", true, "minpos: 0"},
      {u"font-family: 'a;b', x; dont_layout: true", u"dont_layout", true, "font-family: 'a;b', x"},
      {u"background-image: url(a;b.gif); overflow: hidden", u"OVERFLOW", true,
       "background-image: url(a;b.gif)"},
      {u"textid: 3; textid: 4; color: red", u"textid", true, "color: red"},  // every copy
      {u"padding-left: 4px", u"left", false, "padding-left: 4px"},
  };
  for (const auto& c : cases) {
    std::u16string style = c.style;
    EXPECT_EQ(RemoveStyleEntry(style, c.name), c.removed) << Utf8(c.style);
    EXPECT_EQ(Utf8(style), c.out);
  }
}

}  // namespace
