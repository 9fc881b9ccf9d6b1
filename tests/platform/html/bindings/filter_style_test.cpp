// The filter property as page script reads and writes it, the image of an
// AlphaImageLoader filter taken from the page's image lookups, and the
// folder a page's relative image sources are taken from.
#include <string>

#include "page_test_util.h"
#include "platform/html/paint/recording_painter.h"

namespace page_test {
namespace {

class FilterStyleTest : public PageFixture {
 protected:
  // The images painted, one line each without the clip.
  std::string PaintedImages() {
    platform::html::RecordingPainter painter(800, 480);
    page_->Layout()->Paint(painter, platform::html::Rect{0, 0, 800, 480});
    std::string images;
    const std::string dump = painter.Dump();
    for (size_t at = 0; at < dump.size();) {
      size_t end = dump.find('\n', at);
      if (end == std::string::npos) end = dump.size();
      const std::string line = dump.substr(at, end - at);
      if (line.rfind("image ", 0) == 0) images += line.substr(0, line.find(" clip")) + "\n";
      at = end + 1;
    }
    return images;
  }
};

constexpr char16_t kFilterPage[] =
    uR"html(<html><head><style>
  .alpha { filter: progid:DXImageTransform.Microsoft.AlphaImageLoader(src='up.png',  sizingMethod='crop') }
</style></head>
<body style="margin:0">
<div id="sheet" class="alpha"></div>
<div id="inline" style="filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src=&quot;dn.png&quot;);"></div>
<div id="old" style="filter: alpha(opacity=50)"></div>
<div id="plain"></div>
</body></html>)html";

TEST_F(FilterStyleTest, ScriptReadsAndWritesTheFilterText) {
  Load(kFilterPage);
  struct Case {
    const char16_t* expression;
    const char* expected;
  } cases[] = {
      {u"document.getElementById('sheet').currentStyle.filter",
       "progid:DXImageTransform.Microsoft.AlphaImageLoader(src='up.png', sizingMethod='crop')"},
      {u"document.getElementById('sheet').currentStyle.getAttribute('filter')",
       "progid:DXImageTransform.Microsoft.AlphaImageLoader(src='up.png', sizingMethod='crop')"},
      {u"document.getElementById('sheet').style.filter", ""},  // not inline
      {u"document.getElementById('inline').style.filter",
       "progid:DXImageTransform.Microsoft.AlphaImageLoader(src=\"dn.png\")"},
      {u"document.getElementById('inline').currentStyle.filter",
       "progid:DXImageTransform.Microsoft.AlphaImageLoader(src=\"dn.png\")"},
      {u"document.getElementById('old').currentStyle.filter", "alpha(opacity=50)"},
      {u"document.getElementById('plain').currentStyle.filter", ""},
      {u"document.getElementById('plain').style.filter", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalText(c.expression), c.expected) << U8(c.expression);

  // Written by script, it reads back and cascades; "" removes it again.
  Eval(
      u"var p = document.getElementById('plain');"
      u"p.style.filter = \"progid:DXImageTransform.Microsoft.AlphaImageLoader(src='x.png', "
      u"sizingMethod='scale')\";");
  EXPECT_EQ(EvalText(u"p.style.filter"),
            "progid:DXImageTransform.Microsoft.AlphaImageLoader(src='x.png', sizingMethod='scale')");
  EXPECT_EQ(EvalText(u"p.currentStyle.getAttribute('filter')"),
            "progid:DXImageTransform.Microsoft.AlphaImageLoader(src='x.png', sizingMethod='scale')");
  Eval(u"p.style.filter = ''");
  EXPECT_EQ(EvalText(u"p.currentStyle.filter + '|' + p.style.cssText"), "|");
  EXPECT_EQ(Errors(), "");
}

// A filter's image is the page's: resolved against the page's folder, and
// one that is missing is found when images arrive.
TEST_F(FilterStyleTest, AMissingFilterImageIsPaintedOnceItArrives) {
  host_.images.Add("/srv/project/img/shown.png", 8, 6);
  Load(
      uR"html(<html><body style="margin:0">
<div style="position:absolute; left:10px; top:20px; width:40px; height:30px;
  filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src='late.png', sizingMethod='scale')"></div>
<div style="position:absolute; left:100px; top:0; width:40px; height:30px;
  filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src='img/shown.png')"></div>
</body></html>)html");
  Advance();
  EXPECT_EQ(PaintedImages(), "image 8x6 at 100,0 8x6\n");  // natural size at the top-left

  host_.images.Add("/srv/project/late.png", 4, 4);
  page_->ImagesArrived();
  EXPECT_EQ(PaintedImages(),
            "image 4x4 at 10,20 40x30\n"  // scaled over the box
            "image 8x6 at 100,0 8x6\n");
  EXPECT_EQ(Errors(), "");
}

// A page written elsewhere that names a project folder as its <base> takes
// its relative sources from that folder; without one, from its own.
TEST_F(FilterStyleTest, RelativeSourcesAreTakenFromThePagesBase) {
  host_.images.Add("/srv/project/img/shown.png", 8, 6);
  host_.images.Add("/tmp/preview/img/shown.png", 4, 4);
  const std::u16string body =
      u"<body style=\"margin:0\"><img style=\"position:absolute; left:0; top:0\" "
      u"src=\"img/shown.png\"></body></html>";
  struct Case {
    const char16_t* head;
    const char* painted;
  } cases[] = {
      {u"<base href=\"file:///srv/project/\">", "image 8x6 at 0,0 8x6\n"},
      {u"<base href=\"/srv/project/Start.html\">", "image 8x6 at 0,0 8x6\n"},  // a file names its folder
      {u"", "image 4x4 at 0,0 4x4\n"},
  };
  for (const Case& c : cases) {
    Load(u"<html><head>" + std::u16string(c.head) + u"</head>" + body, u"/tmp/preview/preview1.html");
    Advance();
    EXPECT_EQ(PaintedImages(), c.painted) << platform::ToUtf8(c.head);
  }
}

}  // namespace
}  // namespace page_test
