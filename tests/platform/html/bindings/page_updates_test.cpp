// How a page catches up with changes: everything one piece of work changes
// is laid out once (when the page settles, or when it is painted first),
// geometry read between changes is up to date, and each image source is
// looked up once while the page lives.
#include <map>
#include <string>

#include "page_test_util.h"
#include "platform/html/paint/recording_painter.h"

namespace page_test {
namespace {

using platform::html::Image;
using platform::html::ImageLoader;
using platform::html::Rect;

// Answers as the host's stub does, counting the loads of each path.
class CountingImages final : public ImageLoader {
 public:
  explicit CountingImages(ImageLoader& inner) : inner_(inner) {}
  std::shared_ptr<const Image> Load(const std::string& linuxPath) override {
    ++loads[linuxPath];
    return inner_.Load(linuxPath);
  }
  std::map<std::string, int> loads;

 private:
  ImageLoader& inner_;
};

class CountingHost final : public TestHost {
 public:
  ImageLoader& Images() override { return counted; }
  CountingImages counted{images};
};

class PageUpdatesTest : public PageFixture {
 protected:
  // The page goes before the host it was given.
  ~PageUpdatesTest() override { page_.reset(); }

  // Twenty boxes d0..d19 with a text each, and `more` after them.
  void Open(const std::u16string& more = u"") {
    std::u16string html = u"<body style=\"margin:0\">";
    for (int i = 0; i < 20; ++i) {
      const std::u16string n = U16(std::to_string(i));
      html += u"<div id=d" + n + u" style=\"position:absolute; left:" + U16(std::to_string(i * 20)) +
              u"px; top:0px; width:15px; height:10px\">" + n + u"</div>";
    }
    html += more;
    html +=
        u"<script>function moveAll(top) { for (var i = 0; i < 20; ++i) {"
        u"  var d = document.getElementById('d' + i); d.style.top = top + 'px';"
        u"  d.firstChild.nodeValue = String(top); } }</script></body>";
    page_ = Page::FromText(counting_, html, u"/srv/project/page.html");
    page_->SetViewportSize(800, 480);
    page_->Start();
    Settle();
  }
  // Runs the page's posted work: it settles.
  void Settle() { counting_.timers.RunDue(); }
  int Top(std::u16string_view id) { return page_->Layout()->BorderBox(*ById(id))->y; }

  CountingHost counting_;
};

TEST_F(PageUpdatesTest, TheChangesOfOneTaskAreLaidOutOnce) {
  Open();
  // The page has settled: its layout is current, and counts from here on
  // without being asked to lay out.
  const platform::html::PageLayout* layout = page_->Layout();
  const size_t before = layout->updates();
  counting_.repaints.clear();

  // Forty changes in one call only mark the page out of date; it is laid
  // out once when it settles, and the area they changed is repainted.
  ASSERT_EQ(Call(u"moveAll", {ComVariant(static_cast<LONG>(100))}), S_OK);
  EXPECT_EQ(layout->updates(), before);
  Settle();
  EXPECT_EQ(layout->updates(), before + 1);
  ASSERT_EQ(counting_.repaints.size(), 1u);
  EXPECT_EQ(counting_.repaints[0].y, 0);
  EXPECT_GE(counting_.repaints[0].bottom(), 110);
  EXPECT_EQ(Top(u"d19"), 100);
  EXPECT_EQ(layout->updates(), before + 1);

  // A paint before the page settles lays out first, and the settling
  // after it has nothing left to lay out.
  ASSERT_EQ(Call(u"moveAll", {ComVariant(static_cast<LONG>(200))}), S_OK);
  platform::html::RecordingPainter painter(800, 480);
  page_->Paint(painter, Rect{0, 0, 800, 480});
  EXPECT_EQ(layout->updates(), before + 2);
  Settle();
  EXPECT_EQ(layout->updates(), before + 2);
  EXPECT_EQ(Top(u"d7"), 200);
}

// A press on a page of many buttons: the pressed look (a picture shown,
// another hidden, the text's colour) is only painted again, and the
// text's new words lay out the button they are in; nothing lays the page
// out whole (every click laid out 7,933 buttons: half a second). The area
// painted again is what looks different there.
TEST_F(PageUpdatesTest, APressLaysOutNoMoreThanItsButton) {
  Open(
      u"<div id=b style=\"position:absolute; left:300px; top:100px; width:70px; height:40px\">"
      u"<img id=up src=up.png style=\"position:absolute; left:0px; top:0px; width:70px; height:40px\">"
      u"<img id=down src=down.png style=\"position:absolute; left:0px; top:0px; width:70px; height:40px;"
      u" visibility:hidden\"><div id=t style=\"position:absolute; left:0px; top:10px; "
      u"width:70px\">Off</div></div>"
      u"<script>function press(on) {"
      u"  document.getElementById('down').style.visibility = on ? 'inherit' : 'hidden';"
      u"  document.getElementById('up').style.visibility = on ? 'hidden' : 'inherit';"
      u"  document.getElementById('t').style.color = on ? 'red' : ''; }"
      u"function label(text) { document.getElementById('t').firstChild.nodeValue = text; }</script>");
  const platform::html::PageLayout* layout = page_->Layout();
  const int renders = layout->counters().renders;
  for (const bool on : {true, false}) {
    counting_.repaints.clear();
    ASSERT_EQ(Call(u"press", {ComVariant(on)}), S_OK);
    Settle();
    ASSERT_EQ(counting_.repaints.size(), 1u);
    EXPECT_EQ(counting_.repaints[0], (Rect{300, 100, 70, 40}));
  }
  counting_.repaints.clear();
  ASSERT_EQ(Call(u"label", {ComVariant(u"On and bright")}), S_OK);
  Settle();
  // The text, two lines now, the second below the button (nothing clips it).
  ASSERT_EQ(counting_.repaints.size(), 1u);
  EXPECT_EQ(counting_.repaints[0], (Rect{300, 110, 70, 32}));
  EXPECT_EQ(layout->counters().renders, renders);
  EXPECT_EQ(EvalText(u"document.getElementById('t').offsetHeight"), "32");
}

TEST_F(PageUpdatesTest, GeometryReadBetweenChangesIsUpToDate) {
  Open();
  EXPECT_EQ(
      EvalText(u"(function () { var d = document.getElementById('d0');"
               u"  d.style.left = '50px'; var a = d.offsetLeft;"
               u"  d.style.left = '70px'; d.style.width = '33px'; var b = d.offsetLeft + '/' + d.offsetWidth;"
               u"  d.style.display = 'none'; var c = d.offsetWidth;"
               u"  return a + ',' + b + ',' + c; })()"),
      "50,70/33,0");
}

TEST_F(PageUpdatesTest, EachImageSourceIsLookedUpOnceWhileThePageLives) {
  counting_.images.Add("/srv/project/a.gif", 10, 12);
  counting_.images.Add("/srv/project/b.gif", 20, 22);
  counting_.images.Add("/srv/project/bg.gif", 5, 5);
  counting_.images.Add("/srv/project/c.gif", 30, 32);
  Open(
      u"<style>.bg { position:absolute; width:10px; height:10px; background-image:url(bg.gif) }</style>"
      u"<img id=i1 src=a.gif><img id=i2 src=a.gif><img id=i3 src=b.gif><img id=gone src=none.gif>"
      u"<div class=bg></div><div class=bg style=\"left:20px\"></div>");
  for (int top = 10; top <= 30; top += 10) {
    ASSERT_EQ(Call(u"moveAll", {ComVariant(static_cast<LONG>(top))}), S_OK);
    Settle();
  }
  EXPECT_EQ(EvalText(u"document.getElementById('i1').width + ',' + document.getElementById('gone').complete"),
            "10,false");
  const std::map<std::string, int> once = {{"/srv/project/a.gif", 1},
                                           {"/srv/project/b.gif", 1},
                                           {"/srv/project/bg.gif", 1},
                                           {"/srv/project/none.gif", 1}};
  EXPECT_EQ(counting_.counted.loads, once);

  // A new source is looked up once too; one seen before is not looked up again.
  Eval(u"var i = document.getElementById('i3'); i.src = 'c.gif';");
  EXPECT_EQ(EvalText(u"i.width"), "30");
  Eval(u"i.src = 'a.gif';");
  EXPECT_EQ(EvalText(u"i.width + ',' + document.getElementById('i1').height"), "10,12");
  Settle();
  auto expected = once;
  expected["/srv/project/c.gif"] = 1;
  EXPECT_EQ(counting_.counted.loads, expected);
}

// An image filter's source counts as one with an <img>'s of the same text.
TEST_F(PageUpdatesTest, FilterImagesShareTheLookupsOfImages) {
  counting_.images.Add("/srv/project/a.gif", 10, 12);
  Open(
      u"<style>.f { position:absolute; width:10px; height:10px;"
      u" filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src='a.gif') }</style>"
      u"<img src=a.gif><div class=f></div><div class=f style=\"left:20px\"></div>"
      u"<div class=f "
      u"style=\"filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src=late.gif)\"></div>");
  for (int top = 10; top <= 30; top += 10) {
    ASSERT_EQ(Call(u"moveAll", {ComVariant(static_cast<LONG>(top))}), S_OK);
    Settle();
  }
  const std::map<std::string, int> once = {{"/srv/project/a.gif", 1}, {"/srv/project/late.gif", 1}};
  EXPECT_EQ(counting_.counted.loads, once);
  // Arrived images are looked for again, and only the missing ones.
  page_->ImagesArrived();
  auto expected = once;
  expected["/srv/project/late.gif"] = 2;
  EXPECT_EQ(counting_.counted.loads, expected);
}

}  // namespace
}  // namespace page_test
