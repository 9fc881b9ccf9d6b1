// Geometry as page script and the element behaviours read it: offsetParent,
// offsetLeft/Top/Width/Height and an image's laid-out size, on plain pages
// and on the markup the behaviours generate.
#include <gtest/gtest.h>

#include "layout_test_util.h"

namespace platform::html::test {
namespace {

std::string Offsets(LayoutPage& page, std::u16string_view id) {
  auto v = page.layout().Offsets(*page.Get(id));
  if (!v) return "none";
  std::string parent = "null";
  if (v->parent)
    parent = ToUtf8(v->parent->id().empty() ? AsciiLower(v->parent->localName()) : v->parent->id());
  return parent + " " + std::to_string(v->left) + "," + std::to_string(v->top) + " " +
         std::to_string(v->width) + "x" + std::to_string(v->height);
}

TEST(LayoutOffsets, AsPageScriptReadsThem) {
  LayoutPage page(R"(<body>
      <div id=flow>text</div>
      <div id=abs style="position:absolute;left:100px;top:50px;width:200px;height:100px;border:3px solid;
          padding:4px">
        <div id=inner style="position:absolute;left:10px;top:20px;width:5px;height:6px"></div>
        <div id=static style="margin-left:7px">s<span id=span>pan</span></div>
      </div>
      <div id=rel style="position:relative;top:5px;border:2px solid"><b id=b>bold</b></div>
      <div id=gone style="display:none"><i id=inside>x</i></div>
    </body>)");
  page.Relayout();
  // From the page's origin when the offset parent is the body: its margins count.
  EXPECT_EQ(Offsets(page, u"flow"), "body 10,15 780x16");
  EXPECT_EQ(Offsets(page, u"abs"), "body 100,50 214x114");
  // From the offset parent's padding edge, inside its border.
  EXPECT_EQ(Offsets(page, u"inner"), "abs 10,20 5x6");
  EXPECT_EQ(Offsets(page, u"static"), "abs 11,4 193x16");
  EXPECT_EQ(Offsets(page, u"span"), "abs 19,4 24x16");
  EXPECT_EQ(Offsets(page, u"b"), "rel 0,0 32x16");
  EXPECT_EQ(Offsets(page, u"rel"), "body 10,36 780x20");
  // The body has no offset parent; without a box there are no offsets.
  EXPECT_EQ(page.layout().OffsetParent(*page.doc().body()), nullptr);
  EXPECT_EQ(Offsets(page, u"gone"), "none");
  EXPECT_EQ(Offsets(page, u"inside"), "none");
  EXPECT_EQ(page.layout().OffsetParent(*page.Get(u"inside")), nullptr);
}

TEST(LayoutOffsets, ElementsAddedSinceTheLastLayoutHaveNoBoxYet) {
  LayoutPage page(R"(<body><div id=a>x</div></body>)");
  page.Relayout();
  ComPtr<Element> added = page.doc().CreateElement(u"div");
  added->SetAttribute(u"id", u"added");
  page.doc().body()->AppendChild(added.Get());
  EXPECT_EQ(page.layout().BorderBox(*added), std::nullopt);
  page.Relayout();
  EXPECT_EQ(page.Box(u"added"), "10,31 780x0");
}

TEST(LayoutOffsets, ImageSizeAsLaidOut) {
  LayoutPage page(R"(<body><img id=natural src=h.png><img id=given src=h.png width=60 height=7
      style="border:2px solid;padding:1px"><img id=missing src=nothing.png></body>)",
                  [](TestImages& images) { images.Add(u"h.png", 30, 12); });
  page.Relayout();
  auto size = [&](std::u16string_view id) {
    auto box = page.layout().ContentBox(*page.Get(id));
    return box ? std::to_string(box->width) + "x" + std::to_string(box->height) : "none";
  };
  EXPECT_EQ(size(u"natural"), "30x12");
  EXPECT_EQ(size(u"given"), "60x7");
  EXPECT_EQ(size(u"missing"), "0x0");
  // An image that arrives later is laid out at its size then.
  page.images().Add(u"nothing.png", 9, 8);
  page.Relayout();
  EXPECT_EQ(size(u"missing"), "9x8");
}

// A slider gang's markup as the behaviour builds it: slider boxes holding
// a stretched track image and a handle image, and level texts below.
TEST(LayoutOffsets, SliderGangMarkup) {
  LayoutPage page(R"(<html><head><style>
        .verticalgang { position:absolute; left:100px; top:50px; width:200px; height:200px }
        .slider { background-image:url(track.png) }
      </style></head><body>
      <lumivane:slidergang id=g class=verticalgang style="background-image:none;dont_layout:true;minpos:0;
          maxpos:140;handlesize:30">
        <div class=slider style="background-image:none;position:absolute;left:0px;top:0px;width:30px;
            height:170px;float:left"><img id="slider_channel_g_1" src="track.png" width=30 height=170
            style="position:absolute;left:0;top:0;" /><img id=slider_handle_g_1 src=handle.png
            style="position:absolute;left:0px;top:0px"></div>
        <div id=slider_text_g_1 style="position:absolute;top:170px;left:0px;width:30px;text-align:center">254</div>
        <div class=slider style="background-image:none;position:absolute;left:40px;top:0px;width:30px;
            height:170px;float:left"><img id="slider_channel_g_2" src="track.png" width=30 height=170
            style="position:absolute;left:0;top:0;" /><img id=slider_handle_g_2 src=handle.png
            style="position:absolute;left:0px;top:0px"></div>
        <div id=slider_text_g_2 style="position:absolute;top:170px;left:40px;width:30px;text-align:center">7</div>
      </lumivane:slidergang></body></html>)",
                  [](TestImages& images) {
                    images.Add(u"track.png", 10, 100);
                    images.Add(u"handle.png", 30, 30);
                  });
  page.Relayout();
  EXPECT_EQ(page.Box(u"g"), "100,50 200x200");
  EXPECT_EQ(page.Box(u"slider_channel_g_1"), "100,50 30x170");
  EXPECT_EQ(page.Box(u"slider_channel_g_2"), "140,50 30x170");
  EXPECT_EQ(page.Box(u"slider_handle_g_2"), "140,50 30x30");
  // The level text is centred under its slider.
  EXPECT_EQ(page.Box(u"slider_text_g_1"), "100,220 30x16");
  EXPECT_EQ(page.Box(u"slider_text_g_2"), "140,220 30x16");
  EXPECT_EQ(page.Hit(115, 228), "slider_text_g_1");

  // Dragging moves the handle by its inline top (posTop), nothing else.
  const Rect handleBefore = *page.layout().BorderBox(*page.Get(u"slider_handle_g_2"));
  page.Get(u"slider_handle_g_2")->SetAttribute(u"style", u"position:absolute;left:0px;top:95px");
  const int builds = page.layout().counters().subtreeBuilds;
  const Rect changed = page.Relayout();
  EXPECT_EQ(page.Box(u"slider_handle_g_2"), "140,145 30x30");
  EXPECT_EQ(Offsets(page, u"slider_handle_g_2").substr(Offsets(page, u"slider_handle_g_2").find(' ')),
            " 0,95 30x30");
  EXPECT_EQ(page.layout().counters().subtreeBuilds, builds + 1);
  EXPECT_EQ(page.layout().counters().fullBuilds, 1);
  // What must be painted again: where the handle was and where it is.
  EXPECT_EQ(changed, handleBefore.Union(*page.layout().BorderBox(*page.Get(u"slider_handle_g_2"))));
  EXPECT_EQ(page.Hit(150, 150), "slider_handle_g_2");
  EXPECT_EQ(page.Hit(150, 60), "slider_channel_g_2");
}

// A preset gang's buttons as the behaviour builds them: absolute divs at
// computed left and top, each with its two images and a centred text.
TEST(LayoutOffsets, PresetGangMarkup) {
  std::string buttons;
  const int lefts[] = {0, 110, 220};
  for (int n = 1; n <= 3; ++n) {
    const std::string id = std::to_string(n);
    buttons += "<div id=\"preset_button_g_" + id +
               "\" class=\"btn\" style=\"position:absolute; left: " + std::to_string(lefts[n - 1]) +
               "px; top: 0px; PresetNumber:" + id + ";\"><img id=\"preset_button_g_img_" + id +
               "\" src=\"up.png\" width=\"80px\" height=\"40px\" style=\"PresetNumber:" + id +
               ";Area:1; gang:g;left:0px;visibility:inherit;position:absolute;top:0px;\" /><img "
               "id=\"preset_button_g_img_" +
               id + "_1\" src=\"down.png\" width=\"80px\" height=\"40px\" style=\"PresetNumber:" + id +
               ";Area:1; gang:g;left:0px;visibility:hidden;position:absolute;top:0px;\" /><div "
               "style=\"z-index:998;left:0px;overflow:visible;position:absolute;top:50%\"><div "
               "id=\"preset_button_text_g_" +
               id + "\" style=\"left:0px; width:80px; PresetNumber:" + id +
               "; Area:1; gang:g;z-index:999;position:relative;top:-50%\">Preset " + id +
               "</div></div></div>";
  }
  LayoutPage page(R"(<html><head><style>
        .btn { width:80px; height:40px; text-align:center; background-color:#336699 }
      </style></head><body><lumivane:presetgang id=g style="position:absolute;left:20px;top:30px;width:300px;
      height:40px;dont_layout:true">)" +
                      buttons + "</lumivane:presetgang></body></html>",
                  [](TestImages& images) {
                    images.Add(u"up.png", 8, 4);
                    images.Add(u"down.png", 8, 4);
                  });
  page.Relayout();
  EXPECT_EQ(page.Box(u"preset_button_g_1"), "20,30 80x40");
  EXPECT_EQ(page.Box(u"preset_button_g_2"), "130,30 80x40");
  EXPECT_EQ(page.Box(u"preset_button_g_3"), "240,30 80x40");
  EXPECT_EQ(page.Box(u"preset_button_g_img_3"), "240,30 80x40");
  EXPECT_EQ(page.Box(u"preset_button_text_g_2"), "130,42 80x16");
  EXPECT_EQ(Offsets(page, u"preset_button_g_2"), "g 110,0 80x40");
  // The text's run is centred in the button ("Preset 2" is 64 px wide).
  EXPECT_NE(page.layout().DumpBoxTree().find("text \"Preset 2\" 138,42 64x16"), std::string::npos)
      << page.layout().DumpBoxTree();
  // A press on the text or beside it reaches an element that carries the
  // preset number; the hidden pressed image never answers.
  EXPECT_EQ(page.Hit(170, 50), "preset_button_text_g_2");
  EXPECT_EQ(page.Hit(133, 33), "preset_button_g_img_2");
  EXPECT_EQ(page.Hit(105, 50), "g");
}

}  // namespace
}  // namespace platform::html::test
