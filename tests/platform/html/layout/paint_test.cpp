// What painting draws, and in which order, through the recording painter.
#include <gtest/gtest.h>

#include "layout_test_util.h"
#include "platform/html/paint/recording_painter.h"

namespace platform::html::test {
namespace {

std::string PaintDump(LayoutPage& page, const Rect& dirty = Rect{0, 0, 800, 600},
                      const PaintHook& hook = {}) {
  RecordingPainter painter(800, 600);
  page.layout().Paint(painter, dirty, hook);
  EXPECT_EQ(painter.saveDepth(), 0u);
  return painter.Dump();
}

TEST(LayoutPaint, StackingOrderOfBackgrounds) {
  LayoutPage page(R"html(<body style="margin:0">
      <div style="height:10px;background-color:#000001"></div>
      <div style="position:absolute;left:0;top:0;width:10px;height:10px;z-index:3;background:#000003"></div>
      <div style="position:absolute;left:0;top:0;width:10px;height:10px;z-index:-1;background:#0000ff"></div>
      <div style="position:absolute;left:0;top:0;width:10px;height:10px;z-index:1;background:#000002"></div>
      <div style="position:relative;height:10px;background:#00000a"></div>
      <div style="float:left;width:10px;height:10px;background:#00000f"></div>
      <div style="position:absolute;left:0;top:0;width:10px;height:10px;z-index:0;background:#00000b"></div>
    </body>)html");
  page.Relayout();
  EXPECT_EQ(PaintDump(page),
            "fill 0,0 10x10 #0000ffff clip 0,0 800x600\n"    // negative z-index
            "fill 0,0 800x10 #000001ff clip 0,0 800x600\n"   // the flow
            "fill 0,20 10x10 #00000fff clip 0,0 800x600\n"   // a float, in the flow
            "fill 0,10 800x10 #00000aff clip 0,0 800x600\n"  // positioned, z auto, tree order
            "fill 0,0 10x10 #00000bff clip 0,0 800x600\n"    // z-index 0, tree order
            "fill 0,0 10x10 #000002ff clip 0,0 800x600\n"    // z-index 1
            "fill 0,0 10x10 #000003ff clip 0,0 800x600\n");  // z-index 3
}

TEST(LayoutPaint, CanvasBordersTextAndImages) {
  LayoutPage page(R"html(<body style="margin:0;background-color:#102030">
      <div style="position:absolute;left:10px;top:20px;width:30px;height:10px;border:2px dashed #ff0000;
          border-left-color:#00ff00"></div>
      <div style="position:absolute;left:100px;top:0;color:#123456;font:bold 20px Arial;
          text-decoration:underline">Ab</div>
      <img src=pic.png style="position:absolute;left:200px;top:0;padding:1px" width=50 height=25>
      <img src=missing.png style="position:absolute;left:300px;top:0" width=5 height=5>
    </body>)html",
                  [](TestImages& images) { images.Add(u"pic.png", 10, 5); });
  page.Relayout();
  EXPECT_EQ(PaintDump(page),
            // The body's background covers the canvas.
            "fill 0,0 800x600 #102030ff clip 0,0 800x600\n"
            // Every border style is drawn solid, the sides in their own colours.
            "fill 10,20 34x2 #ff0000ff clip 0,0 800x600\n"
            "fill 10,32 34x2 #ff0000ff clip 0,0 800x600\n"
            "fill 10,22 2x10 #00ff00ff clip 0,0 800x600\n"
            "fill 42,22 2x10 #ff0000ff clip 0,0 800x600\n"
            // Text at its baseline (ascent 15 at 20 px) in its font and colour.
            "text \"Ab\" at 100,15 Arial 20px 700 underline #123456ff clip 0,0 800x600\n"
            // The picture scaled into the content box; a missing one draws nothing.
            "image 10x5 at 201,1 50x25 clip 0,0 800x600\n");
}

// Hundreds of levels deep, each moving its content by a pixel: the text at
// the bottom lands where the levels add up to, in the font the top set
// (an underline carried all the way down), while a branch beside it that
// no underline reaches stays plain.
TEST(LayoutPaint, WhatDeepAncestorsPassDown) {
  std::string html =
      "<body style=\"margin:0;font-family:Arial\"><div style=\"text-decoration:underline;font-size:20px\">";
  for (int i = 0; i < 300; ++i) html += "<div style=\"position:absolute;left:1px;top:1px\">";
  html += "<b>Deep</b> end";
  for (int i = 0; i < 300; ++i) html += "</div>";
  html += "</div><div style=\"position:absolute;left:0;top:500px;font-size:20px\">Plain</div></body>";
  LayoutPage page(html);
  page.Relayout();
  EXPECT_EQ(PaintDump(page),
            "text \"Deep\" at 300,315 Arial 20px 700 underline #000000ff clip 0,0 800x600\n"
            "text \"end\" at 350,315 Arial 20px 400 underline #000000ff clip 0,0 800x600\n"
            "text \"Plain\" at 0,515 Arial 20px 400 #000000ff clip 0,0 800x600\n");
}

TEST(LayoutPaint, BackgroundImages) {
  LayoutPage page(R"html(<body style="margin:0">
      <div style="position:absolute;left:0;top:0;width:100px;height:50px;padding:5px;border:1px solid;
          background:#ffffff url(tile.png) no-repeat right bottom"></div>
      <div style="position:absolute;left:0;top:100px;width:100px;height:50px;background-image:url(tile.png);
          background-repeat:repeat-x;background-position:50% 10px"></div>
      <div style="position:absolute;left:0;top:200px;width:100px;height:50px;background-image:url(tile.png)">
      </div>
      <div style="position:absolute;left:0;top:300px;width:10px;height:10px;background-image:url(gone.png)">
      </div>
    </body>)html",
                  [](TestImages& images) { images.Add(u"tile.png", 20, 10); });
  page.Relayout();
  EXPECT_EQ(PaintDump(page),
            // Under the border, placed in the padding box.
            "fill 0,0 112x62 #ffffffff clip 0,0 800x600\n"
            "tiled 20x10 in 0,0 112x62 from 91,51 repeat none clip 0,0 800x600\n"
            "fill 0,0 112x1 #000000ff clip 0,0 800x600\n"
            "fill 0,61 112x1 #000000ff clip 0,0 800x600\n"
            "fill 0,1 1x60 #000000ff clip 0,0 800x600\n"
            "fill 111,1 1x60 #000000ff clip 0,0 800x600\n"
            "tiled 20x10 in 0,100 100x50 from 40,110 repeat x clip 0,0 800x600\n"
            "tiled 20x10 in 0,200 100x50 from 0,200 repeat xy clip 0,0 800x600\n");
}

TEST(LayoutPaint, HiddenBoxesAndClips) {
  LayoutPage page(R"html(<body style="margin:0">
      <div style="position:absolute;left:0;top:0;width:100px;height:40px;visibility:hidden;background:red">
        hidden<span style="visibility:visible;color:#00ff00">shown</span>
        <div style="background:#ff0000;height:5px"></div>
        <div style="background:#0000ff;height:5px;visibility:inherit"></div>
        <div style="background:#00ff00;height:5px;visibility:visible"></div>
      </div>
      <div style="position:absolute;left:200px;top:0;width:50px;height:20px;overflow:hidden;padding:2px;
          border:3px solid #000001">
        <div style="width:200px;background:#000002">clipped text</div>
      </div>
    </body>)html");
  page.Relayout();
  const std::string dump = PaintDump(page);
  EXPECT_EQ(dump.find("ff0000"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("0000ffff"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("\"hidden\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("text \"shown\" at 48,12 Times New Roman 16px 400 #00ff00ff clip 0,0 800x600"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("fill 0,26 100x5 #00ff00ff clip 0,0 800x600"), std::string::npos) << dump;
  // The overflow clip is the padding box; the border itself is not clipped.
  EXPECT_NE(dump.find("fill 200,0 60x3 #000001ff clip 0,0 800x600"), std::string::npos) << dump;
  EXPECT_NE(dump.find("fill 205,5 200x16 #000002ff clip 203,3 54x24"), std::string::npos) << dump;
  EXPECT_NE(dump.find("text \"clipped text\" at 205,17 Times New Roman 16px 400 #000000ff clip 203,3 54x24"),
            std::string::npos)
      << dump;
}

TEST(LayoutPaint, DirtyAreaLimitsWhatIsDrawn) {
  LayoutPage page(R"html(<body style="margin:0">
      <div style="position:absolute;left:0;top:0;width:10px;height:10px;background:#000001"></div>
      <div style="position:absolute;left:100px;top:100px;width:10px;height:10px;background:#000002"></div>
    </body>)html");
  page.Relayout();
  EXPECT_EQ(PaintDump(page, Rect{95, 95, 10, 10}), "fill 100,100 10x10 #000002ff clip 95,95 10x10\n");
  EXPECT_EQ(PaintDump(page, Rect{50, 50, 10, 10}), "");
}

TEST(LayoutPaint, HooksFollowTheElementAndEverythingInside) {
  LayoutPage page(R"html(<body style="margin:0">
      <lumivane:button id=b style="position:absolute;left:10px;top:10px;width:50px;height:20px;
          background:#000001;overflow:hidden">
        <div id=cell style="position:absolute;left:0;top:0;z-index:5;background:#000002">t</div>
        <div id=inner style="background:#000003;height:4px"></div>
      </lumivane:button>
      <div id=later style="position:absolute;left:0;top:0;width:5px;height:5px;background:#000004"></div>
      <div id=hid style="visibility:hidden;height:5px"></div>
    </body>)html");
  page.Relayout();
  RecordingPainter painter(800, 600);
  std::vector<std::string> order;
  page.layout().Paint(painter, Rect{0, 0, 800, 600}, [&](const Element& e, const Rect& box, Painter& p) {
    order.push_back(ToUtf8(e.id().empty() ? e.localName() : e.id()) + " " + ToString(box) + " after " +
                    std::to_string(painter.calls().size()) + " calls");
    p.FillRect(box, Color::Rgb(9, 9, 9));
  });
  // The button's hook waits for its z-index 5 cell, which is painted after
  // the later sibling; the hidden element gets none.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "inner 10,10 50x4 after 2 calls",
                       "later 0,0 5x5 after 4 calls",
                       "cell 10,10 8x16 after 7 calls",
                       "b 10,10 50x20 after 8 calls",
                       "body 0,0 800x600 after 9 calls",
                       "html 0,0 800x600 after 10 calls",
                   }));
  // A hook paints inside the element's clip (the cell's hook after its text).
  ASSERT_EQ(painter.calls().size(), 11u);
  EXPECT_EQ(painter.calls()[7].kind, PaintCall::Kind::kFillRect);
  EXPECT_EQ(painter.calls()[7].clip, (Rect{10, 10, 50, 20}));
}

}  // namespace
}  // namespace platform::html::test
