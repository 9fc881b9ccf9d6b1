// Hand-written pages saved twice, as the editor saves them: the saved page
// shows what the page showed before it was saved (both painted offscreen
// by the page engine, pixel by pixel), and a second save of the saved page
// writes the same bytes as the first.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "editor/page_file.h"
#include "editor_fixture.h"
#include "page_render_util.h"
#include "runtime/text_files.h"

namespace editor_test {
namespace {

using page_test::U8;

std::string ReadBytes(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// Words in a size and colour that show every pixel a space moves.
constexpr char16_t kLook[] =
    u"<style>body { margin: 8px; font: 18px sans-serif; color: black; background: white }"
    u" .placed { position: absolute } .keep { white-space: pre } .tight { white-space: pre-line }"
    u" .row { display: inline } .rule { border-bottom: 2px solid red }</style>";

struct Page {
  const char* name;
  std::u16string text;
};

std::vector<Page> HandWrittenPages() {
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
                     u"<textarea>\n\nfirst line</textarea></body></html>"},
      {"scripts",
       head +
           u"<body><script>var a = 1;</script><div id=s1>Text<script>var b = 2;</script> after a script</div>"
           u"<p>a<script>var c;</script>b\r\n<script>var d;</script>c</p></body></html>"},
      {"positioned",
       head + u"<body><lumivane:button id=a class=placed style='left:10px;top:200px'>A</lumivane:button>"
              u"<lumivane:button id=b class=placed style='left:60px;top:200px'>B</lumivane:button>"
              u"<div class=row>one</div><div class=row>two</div>"
              u"<ul><li>first</li><li>second</li></ul><table><tr><td>c1</td><td>c2</td></tr></table>"
              u"</body></html>"},
  };
}

TEST_F(EditorFixture, HandWrittenPagesSaveAsTheyShowAndSaveAgainTheSame) {
  test_support::TempFolder folder("lvedit-roundtrip");
  const std::string path = folder.path() + "/page.html";
  const std::u16string url = page_test::U16(path);
  for (const Page& page : HandWrittenPages()) {
    SCOPED_TRACE(page.name);
    Load(page.text, url);
    Advance();
    host_.alerts.clear();
    ASSERT_FALSE(SavePageFile(page_->document(), path, PageSaveSettings{}));
    const std::string first = ReadBytes(path);
    TextEncoding encoding;
    const std::u16string saved = ReadTextFile(page_test::U16(path), &encoding);
    EXPECT_EQ(DifferingPixels(RenderPage(page.text), RenderPage(saved)), 0) << first;

    // The saved page runs no script that was text, and saves the same.
    Load(saved, url);
    Advance();
    EXPECT_TRUE(host_.alerts.empty()) << U8(host_.alerts.front());
    ASSERT_FALSE(SavePageFile(page_->document(), path, PageSaveSettings{}));
    EXPECT_EQ(ReadBytes(path), first);
  }
}

}  // namespace
}  // namespace editor_test
