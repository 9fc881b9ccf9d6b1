// Broken, truncated, huge and random page text: parsing never crashes, the
// result is a whole document, and what is parsed serialises and parses again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/html/parser/parser.h"
#include "platform/html/parser/parser_test_util.h"
#include "platform/html/parser/serializer.h"

namespace platform::html {
namespace {

using test::Shape;
using test::TreeDepth;
using test::U16;
using test::U8;

// The tree's depth bound, with the document and the element at the bound.
constexpr size_t kDeepestNode = 512 + 1;

// A <body>, or the <frameset> that a page may have instead.
bool HasBody(const Document& doc) {
  if (doc.body()) return true;
  for (const auto& child : doc.documentElement()->children()) {
    if (child->IsElement() && child->AsElement()->Is(u"frameset")) return true;
  }
  return false;
}

enum class Reparse { kYes, kNo };

void ExpectWholeDocument(const Document& doc, Reparse reparse = Reparse::kYes) {
  ASSERT_NE(doc.documentElement(), nullptr);
  EXPECT_NE(doc.head(), nullptr);
  EXPECT_TRUE(HasBody(doc));
  EXPECT_LE(TreeDepth(doc), kDeepestNode);
  if (reparse == Reparse::kNo) return;
  test::ScopedDocument again = test::Parse(SerializeDocument(doc));
  ASSERT_NE(again->documentElement(), nullptr);
  EXPECT_TRUE(HasBody(*again));
}

size_t CountElements(const Document& doc, std::u16string_view localName) {
  size_t n = 0;
  for (Element* e : doc.AllElements()) n += e->localName() == localName;
  return n;
}

std::u16string Repeat(std::u16string_view unit, size_t bytes) {
  std::u16string out;
  while (out.size() < bytes) out += unit;
  return out;
}

TEST(HostileInputTest, BrokenMarkup) {
  const char16_t* cases[] = {
      u"<div class=\"",
      u"<div class='x",
      u"<!--",
      u"<!-- a -- b",
      u"<lumivane:button id=\"b\"",
      u"<script>",
      u"<script><!--",
      u"<style>a{",
      u"<![CDATA[",
      u"<?import",
      u"</",
      u"<",
      u"&#x",
      u"&#99999999999;",
      u"&",
      u"<!DOCTYPE",
      u"<table><tr><td>a</p></b></table></i>",
      u"</body></html><p>after",
      u"<html><html><body><body x=1>",
      u"<svg><path/><foreignObject><div>x</svg>",
      u"<lumivane:button />",
      u"<select><option><lumivane:button/></select>",
      u"<template><td></template>",
      u"<frameset><frame>",
      u"<a href=x<b>y</a>",
      u"<div =a ==b \"c\"=d 'e'>x</div>",
      u"<p/><br/></br></p>",
      u"<lumivane:presetgang><lumivane:button></lumivane:slidergang>",
  };
  for (const char16_t* text : cases) {
    SCOPED_TRACE(U8(text));
    ExpectWholeDocument(*test::Parse(text));
    std::vector<ComPtr<Node>> nodes = ParseFragment(*Document::Create(), text, nullptr);
    (void)nodes;
  }
}

// A value that a character reference and a CR LF end is read from Gumbo's
// own copy, not from the page text: it is taken as decoded.
TEST(HostileInputTest, ReferenceBeforeALineBreakEndsAnUnquotedValue) {
  for (const char16_t* text : {u"<span g=&#10;\r\n>x</span>", u"<img a=b&amp;\r\nc=&#10;\r\n>"}) {
    SCOPED_TRACE(U8(text));
    test::ScopedDocument doc = test::Parse(text);
    ExpectWholeDocument(*doc);
    std::vector<ComPtr<Node>> nodes = ParseFragment(*doc, text, nullptr);
    ASSERT_FALSE(nodes.empty());
    const Element* element = nodes[0]->AsElement();
    ASSERT_NE(element, nullptr);
    const std::u16string last = element->attributes().back().value;
    EXPECT_EQ(last, u"\n");
  }
}

TEST(HostileInputTest, NulCharacters) {
  using namespace std::string_literals;
  std::u16string text =
      u"<html><bo\0dy><div\0 id=\"a\0b\" \0x=1>te\0xt<!--c\0-->\0<script>\0</script></div>"s;
  text.insert(text.size() / 2, 1, u'\0');
  text += std::u16string(5, u'\0');
  test::ScopedDocument doc = test::Parse(text);
  ExpectWholeDocument(*doc);
  for (Element* e : doc->AllElements()) {
    EXPECT_EQ(e->qualifiedName().find(u'\0'), std::u16string::npos);
    for (const auto& a : e->attributes()) EXPECT_EQ(a.name.find(u'\0'), std::u16string::npos);
  }
}

// Every prefix of a realistic page, as a file cut off anywhere would give.
TEST(HostileInputTest, TruncatedPage) {
  const std::u16string page =
      U16("<!DOCTYPE html>\r\n<html xmlns:lumivane>\r\n<?import namespace=\"lumivane\" "
          "implementation=\"#default\"?>\r\n"
          "<head><title>T &amp; U</title><style>.b { upImage: url(u.gif) }</style>\r\n"
          "<script>if (a < b) f(\"</div>\");</script></head>\r\n"
          "<body><!-- c --><lumivane:button id=\"b\" upImage=\"u.gif\" text='A &quot;B&quot;' />\r\n"
          "<lumivane:slidergang id=\"s\" sl-channelmax=4></lumivane:slidergang><img src=a.gif>"
          "<div style=\"position:absolute\">x&nbsp;&lt;y&gt;</div></body></html>\r\n");
  for (size_t length = 0; length <= page.size(); ++length) {
    SCOPED_TRACE(length);
    ExpectWholeDocument(*test::Parse(std::u16string_view(page).substr(0, length)));
  }
}

// As many unclosed elements as a page may hold: the tree's depth stays
// bounded, and no element is lost: those below the bound sit side by side
// at it.
TEST(HostileInputTest, NestedElementsUpToTheLimit) {
  struct Case {
    const char16_t* unit;
    size_t made;              // elements made per unit, at most
    const char16_t* element;  // one per unit in the result
  } cases[] = {
      {u"<div>", 1, u"div"},
      // Misnested formatting elements, which the parser reopens: three start
      // tags, and the three <b>s and <u>s it keeps on its list made again.
      {u"<i><b><u>x</i>", 9, u"i"},
      {u"<ul><li>", 2, u"ul"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.unit));
    const size_t units = kMaxPageElements / c.made;
    std::u16string text;
    for (size_t i = 0; i < units; ++i) text += c.unit;
    test::ScopedDocument doc = test::Parse(text);
    ExpectWholeDocument(*doc, Reparse::kNo);
    EXPECT_EQ(CountElements(*doc, c.element), units);
  }
}

// A program that sets its own log gets the refusal there, not on standard
// error.
TEST(HostileInputTest, TheRefusalGoesToTheLogThatIsSet) {
  std::vector<std::string> lines;
  SetPageLog([&](const std::string& line) { lines.push_back(line); });
  std::u16string page = u"<html><body>";
  for (size_t i = 0; i < kMaxPageElements; ++i) page += u"<div>";
  testing::internal::CaptureStderr();
  ComPtr<Document> doc = ParseDocument(page, u"/srv/project/Huge.html");
  const std::string onStandardError = testing::internal::GetCapturedStderr();
  SetPageLog(nullptr);
  test::ScopedDocument scoped(doc);
  EXPECT_EQ(onStandardError, "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("The page /srv/project/Huge.html is too large to show"), std::string::npos)
      << lines[0];
}

// A page with more elements or words than the engine takes is refused
// whole, with a line that says which page and why, rather than half shown
// or shown after minutes. What a script or style sheet holds counts as
// neither.
TEST(HostileInputTest, PageOverTheLimitsIsRefused) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string logged;  // empty: the page is shown
  };
  auto divs = [](size_t n) {
    std::u16string text = u"<html><body>";
    for (size_t i = 0; i < n; ++i) text += u"<div style=\"position:absolute\">x</div>";
    return text + u"</body></html>";
  };
  auto words = [](size_t n) {
    std::u16string text = u"<html><body><p>";
    for (size_t i = 0; i < n; ++i) text += u"w\n";
    return text + u"</p></body></html>";
  };
  std::u16string raw = u"<html><head><style>";
  for (size_t i = 0; i <= kMaxPageWords; ++i) raw += u"a ";
  raw += u"</style><script>var s = '";
  for (size_t i = 0; i <= kMaxPageElements; ++i) raw += u"<div>";
  raw += u"';</script></head><body><p>shown</p></body></html>";
  const Case cases[] = {
      {"elements at the limit", divs(kMaxPageElements - 2), ""},  // with <html> and <body>
      {"one element over", divs(kMaxPageElements - 1), std::to_string(kMaxPageElements + 1) + " elements"},
      {"words at the limit", words(kMaxPageWords), ""},
      {"one word over", words(kMaxPageWords + 1), std::to_string(kMaxPageWords + 1) + " words"},
      {"a script and a style sheet", raw, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    ComPtr<Document> doc = ParseDocument(c.text, u"/srv/project/Huge.html");
    const std::string log = testing::internal::GetCapturedStderr();
    test::ScopedDocument scoped(doc);
    ExpectWholeDocument(*doc, Reparse::kNo);
    EXPECT_EQ(doc->url(), u"/srv/project/Huge.html");
    if (!c.logged.empty()) {
      EXPECT_EQ(doc->AllElements().size(), 3u);  // html, head and body
      EXPECT_EQ(doc->body()->firstChild(), nullptr);
      EXPECT_NE(log.find("/srv/project/Huge.html is too large to show"), std::string::npos) << log;
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      // The document says so, for those that must not take it for the page.
      EXPECT_NE(platform::ToUtf8(doc->refusal()).find(c.logged), std::string::npos);
    } else {
      EXPECT_GT(doc->AllElements().size(), 3u);
      EXPECT_NE(doc->body()->firstChild(), nullptr);
      EXPECT_EQ(log, "");
      EXPECT_EQ(doc->refusal(), u"");
    }
  }
}

// Formatting elements left open are made again, one copy each, at every
// later text that lies outside them (and the end tags of what holds them
// close the copies again): a few kilobytes of markup could make hundreds of
// thousands of elements. Every element made counts against the page's
// bound; a page that passes it is shown up to where it does, the log says
// so, and the editor is told (the document's refusal) so that it saves no
// cut page over its file. Pages that reopen a few elements now and then
// are shown whole.
TEST(HostileInputTest, ElementsTheParserMakesAgainCount) {
  auto unclosed = [](size_t n) {
    std::u16string text;
    for (size_t i = 0; i < n; ++i) text += u"<b class=k" + U16(std::to_string(i)) + u">";
    return text;
  };
  auto repeat = [](std::u16string_view unit, size_t n) {
    std::u16string text;
    for (size_t i = 0; i < n; ++i) text += unit;
    return text;
  };
  struct Case {
    const char* what;
    std::u16string text;
    bool cut;
  } cases[] = {
      // 300 reopened at each of 400 texts: 120,000 elements.
      {"a closed block's text", u"<div>" + unclosed(300) + u"</div>" + repeat(u"<div>x</div>", 400), true},
      {"paragraphs that close each other", u"<p>" + unclosed(300) + repeat(u"<p>x", 400), true},
      {"list items", u"<ul><li>" + unclosed(300) + repeat(u"<li>x", 400), true},
      // Inside SVG a <textarea> holds markup, not text, as the pass once
      // took it (and stopped counting).
      {"after a foreign text area",
       u"<svg><textarea><br><div>" + unclosed(300) + u"</div>" + repeat(u"<div>x</div>", 400), true},
      // Made again once, and the text goes into them from then on.
      {"made again once", u"<div>" + unclosed(300) + u"</div>" + repeat(u"x<br>", 400), false},
      // A sloppy page: a few formatting elements never closed, many blocks.
      {"a few left open", u"<font face=a><b><i>" + repeat(u"<p>text</p><div>x</div>", 2000), false},
      {"misnested", repeat(u"<b><i>x</b>y</i>", 3000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    ComPtr<Document> doc = ParseDocument(c.text, u"/srv/project/Bold.html");
    const std::string log = testing::internal::GetCapturedStderr();
    test::ScopedDocument scoped(doc);
    ExpectWholeDocument(*doc, Reparse::kNo);
    // What the parser made, html, head and body included.
    EXPECT_LE(doc->load().elements, kMaxPageElements + 3);
    if (c.cut) {
      EXPECT_GT(doc->load().elements, kMaxPageElements / 2);  // what fits is shown
      EXPECT_NE(log.find("The page /srv/project/Bold.html makes more elements than the engine takes (" +
                         std::to_string(kMaxPageElements) + ")"),
                std::string::npos)
          << log;
      EXPECT_NE(doc->refusal(), u"");
    } else {
      EXPECT_EQ(log, "");
      EXPECT_EQ(doc->refusal(), u"");
    }
  }
}

// The same markup as a fragment (innerHTML and the like) makes no more than
// the bound either.
TEST(HostileInputTest, FragmentElementsTheParserMakesAgainCount) {
  std::u16string text = u"<div>";
  for (size_t i = 0; i < 300; ++i) text += u"<b class=k" + U16(std::to_string(i)) + u">";
  text += u"</div>";
  for (size_t i = 0; i < 400; ++i) text += u"<div>x</div>";
  EXPECT_GT(MarkupLoad(text).elements, kMaxPageElements);
  ComPtr<Document> doc = Document::Create();
  testing::internal::CaptureStderr();
  std::vector<ComPtr<Node>> nodes = ParseFragment(*doc, text, nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(nodes.empty());
  EXPECT_LE(doc->load().elements, kMaxPageElements + 1);
}

TEST(HostileInputTest, ManyAttributes) {
  std::u16string tag = u"<div";
  for (int i = 0; i < 100000; ++i) tag += u" a" + U16(std::to_string(i)) + u"=1";
  tag += u">x</div>";
  test::ScopedDocument doc = test::Parse(tag);
  Element* div = doc->body()->firstChild()->AsElement();
  ASSERT_NE(div, nullptr);
  ASSERT_EQ(div->attributes().size(), 1024u);  // the rest are cut off
  EXPECT_EQ(div->attributes().back().name, u"a1023");
  EXPECT_EQ(div->TextContent(), u"x");
}

TEST(HostileInputTest, DeepFragment) {
  ComPtr<Document> doc = Document::Create();
  std::vector<ComPtr<Node>> nodes = ParseFragment(*doc, Repeat(u"<span>", 20000), nullptr);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_LE(TreeDepth(*nodes[0]), kDeepestNode);
}

// Random mixtures of markup pieces, the same on every run.
TEST(HostileInputTest, RandomMarkup) {
  const char* pieces[] = {
      "<",
      ">",
      "/",
      "div",
      "lumivane:button",
      " id=",
      "\"",
      "'",
      "=",
      "&amp;",
      "&#",
      "&#x1F600;",
      "\r\n",
      "\r",
      "<!--",
      "-->",
      "<?",
      "<script>",
      "</script>",
      "<table>",
      "<td>",
      "<tr>",
      "</b>",
      "<b>",
      "<p>",
      "</p>",
      "<svg>",
      "<math>",
      "</body>",
      "</html>",
      "<body>",
      "<html>",
      "<![CDATA[",
      "]]>",
      "<template>",
      "<select>",
      "<option>",
      "<lumivane:button />",
      "<textarea>",
      "x",
      " ",
      "\xC3\xA9",
      "<!DOCTYPE html>",
      "<frameset>",
      "<a>",
      "<i>",
      "</i>",
      "<form>",
      "</form>",
      "<image>",
  };
  const size_t count = sizeof(pieces) / sizeof(pieces[0]);
  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(state >> 33);
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    size_t length = next() % 400;
    for (size_t i = 0; i < length; ++i) text += pieces[next() % count];
    SCOPED_TRACE(text);
    test::ScopedDocument doc = test::Parse(U16(text));
    ExpectWholeDocument(*doc);
    ComPtr<Element> context = doc->CreateElement(round % 2 ? u"lumivane:button" : u"tbody");
    std::vector<ComPtr<Node>> nodes = ParseFragment(*doc, U16(text), context);
    for (const auto& node : nodes) context->AppendChild(node);
    (void)SerializeChildren(*context);
  }
}

}  // namespace
}  // namespace platform::html
