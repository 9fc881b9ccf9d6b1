#include "editor/text/html_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>

#include "editor/editor_test_util.h"

namespace {

using editor_test::Utf8;

std::string Format(std::u16string_view text) { return Utf8(CHtmlSource().Format(text)); }

// A page and the text it is saved as, which is saved again unchanged.
struct FormatCase {
  const char16_t* in;
  const char* out;
};
void ExpectFormats(std::initializer_list<FormatCase> cases) {
  for (const FormatCase& c : cases) {
    EXPECT_EQ(Format(c.in), c.out) << Utf8(c.in);
    EXPECT_EQ(Format(platform::FromUtf8(c.out)), c.out) << Utf8(c.in);
  }
}

TEST(HtmlSourceTest, FormatsTheExamplePageAndItsOwnOutputUnchanged) {
  const std::u16string page = u"<HTML><BODY><DIV>a</DIV></BODY></HTML>";
  const std::string formatted = "<HTML>\r\n\t<BODY>\r\n\t\t<DIV>a</DIV>\r\n\t</BODY>\r\n</HTML>";
  EXPECT_EQ(Format(page), formatted);
  EXPECT_EQ(Format(platform::FromUtf8(formatted)), formatted);
}

TEST(HtmlSourceTest, IndentsByDepth) {
  ExpectFormats({
      // A quoted ">" does not end a tag.
      {u"<div title=\"a>b\" alt='c>d'><p>x</p></div>",
       "<div title=\"a>b\" alt='c>d'>\r\n\t<p>x</p>\r\n</div>"},
      // A backslash escapes nothing in an attribute value: the value ends at
      // its next quote (a folder in a title swallowed the rest of the page).
      {u"<body><div title=\"C:\\temp\\\" alt='\\'><p>x</p></div><script>s()</script></body>",
       "<body>\r\n\t<div title=\"C:\\temp\\\" "
       "alt='\\'>\r\n\t\t<p>x</p>\r\n\t</div>\r\n<script>\r\ns()\r\n</script>\r\n"
       "</body>"},
      // Never-closed tags come back to the level just inside their parent.
      {u"<div><p>one<p>two</div>", "<div>\r\n\t<p>one<p>two</div>"},
      // White space at the start of a block's line is never shown: the
      // text follows its tag; the line break that ends the line stays.
      {u"<div>\r\n  a b\t\r\n<br/>\r\n</div>", "<div>a b\r\n\t<br/>\r\n</div>"},
      // A comment is written back whole.
      {u"<div><!-- a <b> --></div>", "<div>\r\n\t<!-- a <b> -->\r\n</div>"},
  });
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

// Elements without content close themselves as the page engine writes them
// ("<img src=a>", no "/>"), and so do the doctype and "<?...?>": each was
// taken for an opening tag that never closed, so every tag after it went
// one level deeper, and a saved page grew with the square of its pictures.
TEST(HtmlSourceTest, ElementsWithoutContentCloseThemselves) {
  ExpectFormats({
      {u"<!DOCTYPE html><html><head><meta charset=utf-8><link rel=stylesheet href=a.css></head></html>",
       "<!DOCTYPE html>\r\n<html>\r\n\t<head>\r\n\t\t<meta charset=utf-8>\r\n\t\t<link rel=stylesheet "
       "href=a.css>\r\n\t</head>\r\n</html>"},
      {u"<body><img src=a><div>x<br>y</div><IMG SRC=b><embed src=s></body>",
       "<body>\r\n\t<img src=a><div>x<br>y</div>\r\n\t<IMG SRC=b><embed src=s></body>"},
      {u"<?xml version=\"1.0\"?><body><hr></body>", "<?xml version=\"1.0\"?>\r\n<body>\r\n\t<hr>\r\n</body>"},
  });
  // A page of many pictures keeps one indent: its formatted size is in
  // proportion to the page.
  auto page = [](int pictures) {
    std::u16string text = u"<html><body>";
    for (int i = 0; i < pictures; ++i) text += u"<img src=p.png><div>t</div>";
    return text + u"</body></html>";
  };
  const size_t small = CHtmlSource().Format(page(100)).size();
  const size_t large = CHtmlSource().Format(page(1000)).size();
  EXPECT_LT(large, small * 11);
}

// An indent of one tab per level made a page of deeply nested tags grow
// with the square of its depth; below 32 levels the indent stays at 32.
TEST(HtmlSourceTest, DeepNestingKeepsTheSavedPageInProportion) {
  auto nested = [](int depth) {
    std::u16string text = u"<body>";
    for (int i = 0; i < depth; ++i) text += u"<div>";
    text += u"deep";
    for (int i = 0; i < depth; ++i) text += u"</div>";
    return text + u"</body>";
  };
  const std::string formatted = Format(nested(40));
  EXPECT_NE(formatted.find("\r\n" + std::string(32, '\t') + "<div>deep</div>\r\n"), std::string::npos);
  EXPECT_EQ(formatted.find(std::string(33, '\t')), std::string::npos);
  EXPECT_NE(formatted.find("\r\n" + std::string(31, '\t') + "<div>\r\n"), std::string::npos);
  EXPECT_EQ(Format(platform::FromUtf8(formatted)), formatted);
  const std::u16string deep = nested(1000);
  EXPECT_LT(CHtmlSource().Format(deep).size(), deep.size() * 10);
}

// Text before the first tag, after the last and right after "</script>"
// used to be dropped.
TEST(HtmlSourceTest, KeepsTextOutsideTags) {
  ExpectFormats({
      {u"", ""},
      {u"just text", "just text"},
      {u"<br>", "<br>"},
      {u"before<div>a</div>after", "before<div>a</div>after"},
      {u"<div>a</div><p", "<div>a</div><p"},                          // a tag that never ends
      {u"<script>s()</script>", "<script>\r\ns()\r\n</script>\r\n"},  // a script first and last
      {u"<body></body><script>t()</script>", "<body></body>\r\n<script>\r\nt()\r\n</script>\r\n"},
  });
}

// Only the script block moves to the end of the body: text after its
// "</script>" is part of the element around it and stays there (it used to
// move with the script, out of its element).
TEST(HtmlSourceTest, TextAfterAScriptStaysInItsElement) {
  ExpectFormats({
      {u"<body><div id=s1><script>var x = 1;</script>Text after a script</div></body>",
       "<body>\r\n\t<div id=s1>Text after a script</div>\r\n<script>\r\nvar x = 1;\r\n</script>\r\n</body>"},
      {u"<body><script>s()</script>tail<p>x</p></body>",
       "<body>tail<p>x</p>\r\n<script>\r\ns()\r\n</script>\r\n</body>"},
      // Text on both sides and after two scripts keeps its order; a line
      // break beside a script still parts two words.
      {u"<body><p>a<script>s()</script>b<script>t()</script>c\r\n<script>u()</script>d</p></body>",
       "<body>\r\n\t<p>abc\r\nd</p>\r\n<script>\r\ns()\r\n</script>\r\n<script>\r\nt()\r\n</script>\r\n"
       "<script>\r\nu()\r\n</script>\r\n</body>"},
      {u"<body></body><script>t()</script>tail", "<body></body>tail\r\n<script>\r\nt()\r\n</script>\r\n"},
      // A comment before a script is no word: the script moves, the
      // second time as the first.
      {u"<body><!--c-->\r\n\r\n<script>s()</script>\r\nAlpha</body>",
       "<body>\r\n\t<!--c-->Alpha<script>s()</script></body>"},
  });
}

// Style sheets are text, not markup, as scripts are: a "<br>" in a CSS
// string gained a line break and cut its rule. A textarea's text and a
// pre block are what the page shows and are written back as they stand.
TEST(HtmlSourceTest, KeepsStyleTextareaAndPreContentWhole) {
  ExpectFormats({
      {u"<head><style>.q:after { content: \"<br>\"; } /* </div><img> */</style></head>",
       "<head>\r\n\t<style>.q:after { content: \"<br>\"; } /* </div><img> */</style>\r\n</head>"},
      {u"<body><STYLE type=text/css>\r\n.a { content: '<p>' }\r\n.b { color: red "
       u"}\r\n</STYLE><p>x</p></body>",
       "<body>\r\n\t<STYLE type=text/css>\r\n.a { content: '<p>' }\r\n.b { color: red "
       "}\r\n</STYLE>\r\n\t<p>x</p>\r\n</body>"},
      {u"<body><textarea rows=2>\r\n\r\n<b>bold</b> text\r\n</textarea><div>x</div></body>",
       "<body>\r\n\t<textarea rows=2>\r\n\r\n<b>bold</b> text\r\n</textarea><div>x</div>\r\n</body>"},
      {u"<body><pre>\r\n  one <b>two</b>\r\n\tthree<br>\r\n</pre></body>",
       "<body>\r\n\t<pre>\r\n  one <b>two</b>\r\n\tthree<br>\r\n</pre>\r\n</body>"},
      // Without its end tag a block is read as markup, as before.
      {u"<div><pre>a<p>b</p></div>", "<div>\r\n\t<pre>a<p>b</p>\r\n</div>"},
  });
}

// A line break between a word and a text-level tag shows as a space
// ("un<b>break</b>able" read "un breakable"): such a tag stays on the
// line of the text it directly follows, and so does a tag that ends the
// line (white space at a line's end widens a box that takes the width of
// its lines).
TEST(HtmlSourceTest, TextLevelTagsStayBesideTheirText) {
  ExpectFormats({
      {u"<body><div id=w>un<b>break</b>able</div></body>",
       "<body>\r\n\t<div id=w>un<b>break</b>able</div>\r\n</body>"},
      {u"<div><span>un<i>x</i>able</span>more<img src=a.png>end<p>new</p></div>",
       "<div>\r\n\t<span>un<i>x</i>able</span>more<img src=a.png>end<p>new</p>\r\n</div>"},
      {u"<div>a <b>b</b> c<br>d</div>", "<div>a <b>b</b> c<br>d</div>"},
  });
}

// What a page shows does not change: white space that parts words or
// lines stays (as a line break and indent where it had one), and none is
// added between a word or tag and the next where it would show, nor at the
// end of a line (a box that takes the width of its lines, such as one
// placed out of the flow, would be wider by it). Line breaks come and go
// only at the start of a line, beside the tags of blocks and the line
// break, of elements out of the flow, and in the head.
TEST(HtmlSourceTest, KeepsTheWhiteSpaceThePageShows) {
  ExpectFormats({
      // A line break after a closing inline tag parts the words.
      {u"<body><div>Touch <b>All On</b>\r\nto light every room</div></body>",
       "<body>\r\n\t<div>Touch <b>All On</b>\r\n\t\tto light every room</div>\r\n</body>"},
      {u"<div><i>a</i>\n b<a href=x>c</a>\r\n\t\td</div>",
       "<div>\r\n\t<i>a</i>\r\n\tb<a href=x>c</a>\r\n\td</div>"},
      // A picture and its caption.
      {u"<div><img src=a.png>\r\nKitchen</div>", "<div>\r\n\t<img src=a.png>\r\n\tKitchen</div>"},
      // Pieces side by side stay side by side: no space between them.
      {u"<div><span>12</span><span>:30</span></div>", "<div>\r\n\t<span>12</span><span>:30</span></div>"},
      {u"<div><b>Temp</b><i>21</i></div>", "<div>\r\n\t<b>Temp</b><i>21</i></div>"},
      {u"<div><img src=a.png><img src=b.png></div>", "<div>\r\n\t<img src=a.png><img src=b.png></div>"},
      {u"<div>12<!--h-->:00</div>", "<div>12<!--h-->:00</div>"},
      {u"<div>a<style>.x{}</style>b</div>", "<div>a<style>.x{}</style>b</div>"},
      {u"<body><lumivane:button id=a>A</lumivane:button><lumivane:button id=b>B</lumivane:button></body>",
       "<body>\r\n\t<lumivane:button id=a>A</lumivane:button><lumivane:button "
       "id=b>B</lumivane:button></body>"},
      // Elements placed out of the flow (here by their inline style) take
      // no part in the lines: they go on lines of their own.
      {u"<body><lumivane:button id=a style='position:absolute;left:0'>A</lumivane:button>"
       u"<lumivane:button id=b style='position: ABSOLUTE'>B</lumivane:button></body>",
       "<body>\r\n\t<lumivane:button id=a style='position:absolute;left:0'>A</lumivane:button>\r\n\t"
       "<lumivane:button id=b style='position: ABSOLUTE'>B</lumivane:button>\r\n</body>"},
      // ... but between two words they would part them.
      {u"<div>x<span style='position:absolute'>A</span>y</div>",
       "<div>x<span style='position:absolute'>A</span>y</div>"},
      // So would a float: the words beside it run on as one line.
      {u"<div>x<div style='float: left'>F</div>y</div>", "<div>x<div style='float: left'>F</div>y</div>"},
      // An element whose inline style shows its white space is written as
      // it stands, tags and all.
      {u"<body><div style=\"white-space: pre\">Line one\r\n  <b>two</b>\r\n</div></body>",
       "<body>\r\n\t<div style=\"white-space: pre\">Line one\r\n  <b>two</b>\r\n</div>\r\n</body>"},
      {u"<body><p style='WHITE-SPACE:pre-line'>a\n<span>b</span>\n</p><p>c</p></body>",
       "<body>\r\n\t<p style='WHITE-SPACE:pre-line'>a\n<span>b</span>\n</p>\r\n\t<p>c</p>\r\n</body>"},
      // Scripts between two words with white space on both sides stay: the
      // engine shows both spaces, closed up they would be one.
      {u"<body><p>12 <script>s()</script>\r\n<script>t()</script> word</p><p>a "
       u"<script>u()</script>b</p></body>",
       "<body>\r\n\t<p>12 <script>s()</script>\r\n\t\t<script>t()</script> word</p>\r\n\t<p>a b</p>\r\n"
       "<script>\r\nu()\r\n</script>\r\n</body>"},
      // A form's last words gain nothing.
      {u"<body><form id=f>\r\n\t\tName <input name=n>\r\n\t\tthe end\r\n\t</form></body>",
       "<body>\r\n\t<form id=f>Name <input name=n>\r\n\t\tthe end\r\n\t</form>\r\n</body>"},
  });
}

// What the page engine reads as text is written as it stands: a "<script>"
// written in it is text, neither moved nor run, and nothing is added to a
// "<plaintext>", which takes the rest of the page.
TEST(HtmlSourceTest, KeepsWhatTheEngineReadsAsTextWhole) {
  ExpectFormats({
      {u"<body><xmp>\n  <b>x</b>\n<script>alert('SCRIPT RAN')</script>\n</xmp><p>y</p></body>",
       "<body>\r\n\t<xmp>\n  <b>x</b>\n<script>alert('SCRIPT "
       "RAN')</script>\n</xmp>\r\n\t<p>y</p>\r\n</body>"},
      {u"<body><iframe>\n<p>a</p>\n</iframe><noframes> <i>b</i>\n</noframes></body>",
       "<body>\r\n\t<iframe>\n<p>a</p>\n</iframe><noframes> <i>b</i>\n</noframes>\r\n</body>"},
      {u"<body><listing>\n  one\n\t<b>two</b>\n</listing></body>",
       "<body>\r\n\t<listing>\n  one\n\t<b>two</b>\n</listing>\r\n</body>"},
      // Scripts before it go before it: after it they would be its text.
      {u"<html><head><script>s()</script></head><body><p>a</p><plaintext>\n<b>x</b>\n</body></html>",
       "<html>\r\n\t<head></head>\r\n\t<body>\r\n\t\t<p>a</p>\r\n<script>\r\ns()\r\n</script>\r\n\t\t"
       "<plaintext>\n<b>x</b>\n</body></html>"},
      // Script text that opens a comment and a script in it reads on past
      // that script's end tag, as the engine reads it, to the comment's end.
      {u"<body><p>a</p><script><!--\nvar s = \"<script>x()</script>\";\n--></script><p>b</p></body>",
       "<body>\r\n\t<p>a</p>\r\n\t<p>b</p>\r\n<script>\r\n<!--\nvar s = \"<script>x()</script>\";\n-->\r\n"
       "</script>\r\n</body>"},
      {u"<body><script><!--<script>--></script><script><!-- s() </script><p>c</p></body>",
       "<body>\r\n\t<p>c</p>\r\n<script>\r\n<!--<script>-->\r\n</script>\r\n<script>\r\n<!-- s() \r\n"
       "</script>\r\n</body>"},
      // Never closed, a style sheet or a script whose comment is left open
      // takes the rest of the page as its text, as it does "<plaintext>".
      {u"<body><p>a</p><script>s()</script><style>.x{}\n<p>b</p>\n</body>",
       "<body>\r\n\t<p>a</p>\r\n<script>\r\ns()\r\n</script>\r\n\t<style>.x{}\n<p>b</p>\n</body>"},
      {u"<body><p>a</p><script>var s = \"<!--<script>\";\n</body></html></script></body></html>",
       "<body>\r\n\t<p>a</p>\r\n\t<script>var s = \"<!--<script>\";\n</body></html></script></body></html>"},
      // A script in a block shown as it stands stays there as it stands.
      {u"<body><pre>a\n<script>s()</script>\nb</pre><script>t()</script></body>",
       "<body>\r\n\t<pre>a\n<script>s()</script>\nb</pre>\r\n<script>\r\nt()\r\n</script>\r\n</body>"},
  });
}

// The caller's hints say what the style sheets make of an element: a span
// placed out of the flow by its class goes on a line of its own, a div the
// sheet makes inline gains no line break, a class that shows white space
// keeps it. Hints for another text are not used.
TEST(HtmlSourceTest, HintsTellWhatTheStyleSheetsSay) {
  const std::u16string page =
      u"<body><span class=placed>A</span><span>B</span><div class=inline>b</div>e<div class=pre>\n c\n</div>"
      u"</body>";
  const std::vector<HtmlLayoutHint> hints = {
      {u"body", HtmlFlow::kBlock, false},  {u"span", HtmlFlow::kOutOfFlow, false},
      {u"span", HtmlFlow::kInline, false}, {u"div", HtmlFlow::kInline, false},
      {u"div", HtmlFlow::kBlock, true},
  };
  EXPECT_EQ(Utf8(CHtmlSource().Format(page, &hints)),
            "<body>\r\n\t<span class=placed>A</span>\r\n\t<span>B</span><div class=inline>b</div>e"
            "<div class=pre>\n c\n</div>\r\n</body>");
  const std::string unhinted =
      "<body>\r\n\t<span class=placed>A</span><span>B</span><div class=inline>b</div>e<div "
      "class=pre>c\r\n\t</div>\r\n</body>";
  EXPECT_EQ(Format(page), unhinted);
  const std::vector<HtmlLayoutHint> other = {{u"html", HtmlFlow::kInline, true}};
  EXPECT_EQ(Utf8(CHtmlSource().Format(page, &other)), unhinted);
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
      u"<div>",      u"</div>",
      u"<p>",        u"</p>",
      u"<br/>",      u"<body>",
      u"</body>",    u"<html>",
      u"</html>",    u"<script>",
      u"</script>",  u"</ script >",
      u"<!--",       u"-->",
      u"<",          u">",
      u"\"",         u"'",
      u"\\",         u"text",
      u" ",          u"\r\n",
      u"\t",         u"<a href=\"x>y\">",
      u"</a>",       u"<img src='q'/>",
      u"-",          u"!",
      u"<style>",    u"</style>",
      u"<pre>",      u"</pre>",
      u"<textarea>", u"</textarea>",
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
