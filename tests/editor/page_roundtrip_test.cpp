// Hand-written pages saved twice, as the editor saves them: the saved page
// shows what the page showed before it was saved (both painted offscreen
// by the page engine, pixel by pixel), and a second save of the saved page
// writes the same bytes as the first.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "editor/page_file.h"
#include "editor/text/html_source.h"
#include "editor_fixture.h"
#include "page_render_util.h"
#include "platform/html/parser/serializer.h"
#include "runtime/text_files.h"

namespace editor_test {
namespace {

using page_test::U8;

// Reads the whole file in binary mode, so CR LF pairs stay as written and two saves can be
// compared byte for byte; a file that cannot be opened yields an empty string.
std::string ReadBytes(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// Words in a size and colour that show every pixel a space moves.
constexpr char16_t kLook[] =
    u"<style>body { margin: 8px; font: 18px sans-serif; color: black; background: white }"
    u" .placed { position: absolute } .keep { white-space: pre } .tight { white-space: pre-line }"
    u" .row { display: inline } .rule { border-bottom: 2px solid red } .float { float: left }"
    u" .right { float: right } .gone { display: none } .lit { background: yellow }"
    u" .inblock { display: inline-block }</style>";

// name is passed to SCOPED_TRACE, so a failure names the page it came from; text is the complete
// markup, head included.
struct Page {
  const char* name;
  std::u16string text;
};

// Each page shares the same head, so kLook's classes apply everywhere. Between them the pages hold
// CR LF breaks inside inline runs, comments between words, raw-text elements holding script tags,
// plaintext that runs to the end, forms, pre and pre-line text, scripts inside paragraphs,
// positioned custom elements, floats and display:none elements.
std::vector<Page> HandWrittenPages() {
  // Built once and prepended to every page below.
  const std::u16string head = u"<html><head><title>t</title>" + std::u16string(kLook) + u"</head>";
  return {
      {"wrapped text",
       head + u"<body><div style='width:300px'>Touch <b>All On</b>\r\nto light every room, <i>All\r\n"
              u"Off</i>\r\nto darken it; <a href=x.html>more</a>\r\nabout scenes.</div>\r\n"
              u"<p>\r\n   A paragraph\r\n   written over\r\n   three lines.\r\n</p></body></html>"},
      {"inline runs",
       head +
           u"<body><div><span>12</span><span>:30</span> <b>Temp</b><i>21</i>"
           u"<img src=a.png><img src=b.png>\r\n<img src=c.png>\r\ncaption</div>"
           u"<div><span class=rule>a </span><span class=rule> b</span><span class=rule>c</span></div>"
           u"<div>x<span class=placed style='left:300px;top:200px'>A</span>y <em>z</em></div></body></html>"},
      {"comments", head +
                       u"<body><!-- the header --><div>12<!--h-->:00 and 13<!-- m -->\r\n:00</div>"
                       u"<div><!--a--><b>b</b><!--c-->\r\n<!--d-->e</div>\r\n<!-- the end --></body></html>"},
      {"raw text", head + u"<body><xmp>\n  <b>x</b>\n<script>alert('SCRIPT RAN')</script>\n</xmp>"
                          u"<iframe>\n<p>frame</p>\n</iframe><noframes>\n  <i>no frames</i>\n</noframes>"
                          u"<listing>\n\n  one\n\t<b>two</b>\n</listing><noembed><script>alert('SCRIPT "
                          u"RAN')</script></noembed>"
                          u"</body></html>"},
      {"plaintext",
       head + u"<body><p>before</p><script>var x = 1;</script><plaintext>\n<b>shown as it stands</b>\n  "
              u"</body></html>"},
      {"forms",
       head +
           u"<body><form id=f action=x>\r\n\t\tName <input name=n value=v>\r\n\t\t<label>Room</label>"
           u"<select name=s><option>A</option><option>B</option></select>\r\n\t\tthe last words\r\n\t</form>"
           u"<form>end<input type=submit></form>tail</body></html>"},
      {"pre", head + u"<body><pre>\n\n  indented\n\t<b>bold</b> tab\n\n</pre>"
                     u"<div style='white-space: pre'>Line one\r\n    <i>two</i>\r\n</div>"
                     u"<div class=keep>  kept  by  class\r\n  </div><div class=tight>one\r\n  two</div>"
                     u"<textarea>\n\nfirst line</textarea><pre>\r\n\r\na page of CR LF lines</pre>"
                     u"<listing>\r\rcr</listing></body></html>"},
      {"scripts",
       head +
           u"<body><script>var a = 1;</script><div id=s1>Text<script>var b = 2;</script> after a script</div>"
           u"<p>a<script>var c;</script>b\r\n<script>var d;</script>c</p>"
           u"<p>12 <script>var e;</script>\r\n<script>var f;</script> words <b>x</b> <script>var g;</script> "
           u"y"
           u"</p><script><!--\nvar h = \"<script>var i;</script>\";\n--></script><p>after</p></body></html>"},
      {"positioned",
       head + u"<body><lumivane:button id=a class=placed style='left:10px;top:200px'>A</lumivane:button>"
              u"<lumivane:button id=b class=placed style='left:60px;top:200px'>B</lumivane:button>"
              u"<div class=row>one</div><div class=row>two</div>"
              u"<ul><li>first</li><li>second</li></ul><table><tr><td>c1</td><td>c2</td></tr></table>"
              u"</body></html>"},
      {"boxes as wide as their lines",
       head +
           u"<body><div class='placed lit' style='left:10px;top:150px'><b>bold</b></div>"
           u"<div class='placed lit' style='left:10px;top:200px'>a <i>b</i> c<br>d<div>e</div></div>"
           u"<span class='float lit'><b>x</b></span>after <span class='inblock lit'><img src=a.png></span>"
           u"<p><span class=float><span class=tight>\n\nAlpha&nbsp;</span></span>\nnext</p></body></html>"},
      {"floated and hidden",
       head + u"<body><div>a<span class=float>F</span>b and c <img class=float src=a.png>d</div>"
              u"<div>e<div class=right>R</div>f</div><div>g<div class=gone>H</div>h"
              u"<span class=gone> x </span>i</div><p>j<span style='float:right'>k</span>l</p></body></html>"},
  };
}

// Every page is saved to the same file in one temporary folder, and it is loaded under that file's
// URL, so relative addresses resolve against the folder the save writes into.
TEST_F(EditorFixture, HandWrittenPagesSaveAsTheyShowAndSaveAgainTheSame) {
  test_support::TempFolder folder("lvedit-roundtrip");
  const std::string path = folder.path() + "/page.html";
  const std::u16string url = page_test::U16(path);
  for (const Page& page : HandWrittenPages()) {
    SCOPED_TRACE(page.name);
    // Alerts are cleared after the first load, so only alerts raised by the reloaded saved page
    // reach the check below.
    Load(page.text, url);
    Advance();
    host_.alerts.clear();
    // The test requires a false result from the save and stops entirely on any other.
    ASSERT_FALSE(SavePageFile(page_->document(), path, PageSaveSettings{}));
    const std::string first = ReadBytes(path);
    TextEncoding encoding;
    // The saved file is read back through the text-file reader, giving the text the editor itself
    // would load.
    const std::u16string saved = ReadTextFile(page_test::U16(path), &encoding);
    // Both texts are rendered with RenderPage's default URL rather than the temporary path; on
    // failure the saved bytes are printed.
    EXPECT_EQ(DifferingPixels(RenderPage(page.text), RenderPage(saved)), 0) << first;

    // The saved page runs no script that was text, and saves the same.
    Load(saved, url);
    // An alert here means text such as alert('SCRIPT RAN') inside xmp or noembed became a live
    // script once saved. front() sits in the failure message, which is only evaluated when alerts
    // is not empty.
    Advance();
    EXPECT_TRUE(host_.alerts.empty()) << U8(host_.alerts.front());
    ASSERT_FALSE(SavePageFile(page_->document(), path, PageSaveSettings{}));
    // The saved page, saved again, must give exactly the bytes of the first save.
    EXPECT_EQ(ReadBytes(path), first);
  }
}

// A page of random markup: elements inside one another, words, white
// space with and without line breaks, comments, pictures, line breaks,
// scripts, style sheets and what the engine reads as text, some elements
// placed out of the flow.
class RandomPage {
 public:
  // A fixed seed gives the same sequence of pages on each run with the same standard library, so a
  // failing page comes back.
  explicit RandomPage(unsigned seed) : random_(seed) {}
  // Random body content is wrapped in the same head and kLook styles as the hand-written pages.
  std::u16string Make() {
    std::u16string text = u"<html><head><title>t</title>" + std::u16string(kLook) + u"</head><body>";
    Content(text, 0);
    return text + u"</body></html>";
  }

 private:
  // Uniform over 0 to n-1; n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  // Writes zero to four items, Pick(5) being 0 to 4, so an element may be left empty. Two of
  // kSpace's six entries are empty, so a third of items have no space before them.
  void Content(std::u16string& out, int depth) {
    static const char16_t* const kSpace[] = {u"", u"", u" ", u"\r\n", u"\r\n\t\t", u"  "};
    static const char16_t* const kWords[] = {u"Alpha", u"word", u"12", u":30", u"x y"};
    static const char16_t* const kLeaves[] = {u"<!--c-->",
                                              u"<img src=a.png>",
                                              u"<br>",
                                              u"<script>var s = 1;</script>",
                                              u"<xmp>\n <b>x</b>\n</xmp>",
                                              u"<textarea>\na\n</textarea>",
                                              u"<style>.q {}</style>"};
    static const char16_t* const kNames[] = {u"div", u"p", u"span", u"b", u"pre", u"li", u"lumivane:button",
                                             u"i"};
    for (int n = Pick(5); n > 0; --n) {
      out += kSpace[Pick(6)];
      // Past depth 3, Pick(2) gives only a word (0) or a comment (1), so nesting stops. Elements
      // open at depths 0 to 3, which allows four nested levels. At lower depths Pick(15) gives a
      // word for 0, a leaf for 1 to 7, and an element for 8 to 14. For example, kind 3 becomes
      // kLeaves[2], "<br>".
      const int kind = depth > 3 ? Pick(2) : Pick(15);
      if (kind == 0) {
        out += kWords[Pick(5)];
      } else if (kind < 8) {
        out += kLeaves[kind - 1];
      } else {
        const std::u16string name = kNames[Pick(8)];
        // One element in four is placed absolutely at left 400px, which takes it out of the flow.
        out += u"<" + name + (Pick(4) == 0 ? u" style='position:absolute; left:400px'>" : u">");
        Content(out, depth + 1);
        // Space may also come before the closing tag, so trailing white space inside elements is
        // tested too.
        out += kSpace[Pick(6)] + (u"</" + name + u">");
      }
    }
  }
  std::mt19937 random_;
};

// Random pages, as the editor writes them (the tree serialised, then
// formatted), show what they showed, and a second save writes them the
// same.
TEST(PageRoundTripTest, RandomPagesSaveAsTheyShowAndSaveAgainTheSame) {
  RandomPage pages(1234);
  // Performs the editor's save without a file: parse, serialise the tree, then format it through
  // CHtmlSource. The document is cleared before it is released, as RenderPage does.
  auto saved = [](std::u16string_view text) {
    ComPtr<platform::html::Document> document = platform::html::ParseDocument(text, u"file:///page.html");
    std::u16string out = CHtmlSource().Format(platform::html::SerializeDocument(*document));
    document->Clear();
    return out;
  };
  // The first failing page stops the test and prints both the page and its saved form.
  for (int n = 0; n < 300; ++n) {
    const std::u16string page = pages.Make();
    const std::u16string once = saved(page);
    ASSERT_EQ(DifferingPixels(RenderPage(page), RenderPage(once)), 0) << U8(page) << "\n----\n" << U8(once);
    // The texts are compared as UTF-8 so a failure prints readable text. Saving the saved text
    // must reproduce it unchanged.
    ASSERT_EQ(U8(saved(once)), U8(once)) << U8(page);
  }
}

}  // namespace
}  // namespace editor_test
