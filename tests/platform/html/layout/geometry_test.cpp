// Where boxes land: positioning, block flow, inline text, floats, images and
// percentages, checked as border boxes in page coordinates with the
// fixed-width test font (8 px a character, 16 px a line).
#include <gtest/gtest.h>

#include "layout_test_util.h"

namespace platform::html::test {
namespace {

// One page and the border boxes expected for some of its elements. name labels any failure through
// SCOPED_TRACE.
struct BoxCase {
  const char* name;
  const char* html;
  // id -> expected border box ("x,y wxh", or "none" without a box)
  std::vector<std::pair<const char16_t*, const char*>> boxes;
};

// Lays each case's page out once. For each id it compares the border box as text, and on a
// mismatch prints the whole box tree. Every page can use a.png (40x20) and tall.png (10x50).
void CheckBoxes(const std::vector<BoxCase>& cases) {
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutPage page(c.html, [](TestImages& images) {
      images.Add(u"a.png", 40, 20);
      images.Add(u"tall.png", 10, 50);
    });
    page.Relayout();
    for (const auto& [id, expected] : c.boxes) {
      EXPECT_EQ(page.Box(id), expected) << "element " << ToUtf8(id) << "\n" << page.layout().DumpBoxTree();
    }
  }
}

// In the parent case, p's border box is 200 + 2×10 + 2×5 = 230 wide and 130 high. Its padding box,
// 220x120 at 105,105, gives a a left of 105 + 110 = 215, a width of 22 and a height of 60. With
// right and bottom set, a lies at 800 − 10 − 50 = 740 and 600 − 20 − 30 = 550. "four four" is 9
// characters, so 72 px. For relative b, its top of −10% of 100 takes it from 20 to 10.
TEST(LayoutGeometry, AbsolutePositioning) {
  CheckBoxes({
      {"pixels from the viewport, whatever the body's margins",
       R"(<body><div id=a style="position:absolute;left:100px;top:50px;width:80px;height:40px"></div></body>)",
       {{u"a", "100,50 80x40"}}},
      {"percentages of the viewport (800x600)",
       R"(<body><div id=a style="position:absolute;left:10%;top:50%;width:25%;height:10%"></div></body>)",
       {{u"a", "80,300 200x60"}}},
      {"inside a positioned parent: its padding box is the containing block",
       R"(<body style="margin:0"><div id=p style="position:absolute;left:100px;top:100px;width:200px;height:100px;
          border:5px solid;padding:10px"><div id=a style="position:absolute;left:50%;top:10px;width:10%;
          height:50%"></div></div></body>)",
       {{u"p", "100,100 230x130"}, {u"a", "215,115 22x60"}}},
      {"an unpositioned parent does not count: the nearest positioned ancestor does",
       R"(<body style="margin:0"><div id=p style="position:relative;left:0;top:0;width:300px;height:200px">
          <div id=s style="padding:20px;width:100px;height:100px"><div id=a style="position:absolute;
          left:10px;top:10%"></div></div></div></body>)",
       {{u"a", "10,20 0x0"}}},
      {"right and bottom place the far edges",
       R"(<body><div id=a style="position:absolute;right:10px;bottom:20px;width:50px;height:30px"></div></body>)",
       {{u"a", "740,550 50x30"}}},
      {"an auto width shrinks to its content",
       R"(<body><div id=a style="position:absolute;left:0;top:0">four four</div></body>)",
       {{u"a", "0,0 72x16"}}},
      {"auto offsets keep the static position",
       R"(<body style="margin:0"><div style="height:30px"></div><div id=a style="position:absolute;left:5px;
          width:10px;height:10px"></div></body>)",
       {{u"a", "5,30 10x10"}}},
      {"fixed is placed in the viewport even inside a positioned box",
       R"(<body style="margin:0"><div style="position:absolute;left:10px;top:10px;width:100px;height:100px">
          <div id=a style="position:fixed;left:5px;top:6px;width:7px;height:8px"></div><div id=b
          style="position:fixed;right:0;bottom:0;width:7px;height:8px"></div></div></body>)",
       {{u"a", "5,6 7x8"}, {u"b", "793,592 7x8"}}},
      {"relative: moved from its place in the flow, percentages of the containing block",
       R"(<body style="margin:0"><div style="width:200px;height:100px"><div id=a style="position:relative;
          left:10%;top:10px;height:20px"></div><div id=b style="position:relative;top:-10%;height:20px">
          </div></div></body>)",
       {{u"a", "20,10 200x20"}, {u"b", "0,10 200x20"}}},
  });
}

// The button's markup: an absolute cell at top:50% holding a relative cell
// at top:-50% of its own height, which centres the text vertically.
TEST(LayoutGeometry, ButtonTextIsCentredVertically) {
  // In one line, the cell's top is 50% of 60 = 30, so 20 + 30 = 50. The cell is one line high (16
  // px), so b_txt moves up by 8 to 42 and right by 4 to 24. In two lines, "two lines" (72 px)
  // wraps in 64 px into 32 px. That gives 50 − 16 = 34.
  CheckBoxes({
      {"one line",
       R"(<body><lumivane:button id=b style="position:absolute;left:20px;top:20px;width:120px;height:60px;
          overflow:hidden"><img id=b_img src="a.png" width="120px" height="60px"
          style="left:0px;visibility:inherit;position:absolute;top:0px;" /><img id=b_img_1 src="a.png"
          width="120px" height="60px" style="left:0px;visibility:hidden;position:absolute;top:0px;" /><div
          id=cell style="z-index:998;left:0px;overflow:visible;position:absolute;top:50%"><div id="b_txt"
          style="left:4px; width:120px;z-index:999;position:relative;top:-50%">Label</div></div>
          </lumivane:button></body>)",
       {{u"b", "20,20 120x60"},
        {u"b_img", "20,20 120x60"},
        {u"b_img_1", "20,20 120x60"},
        {u"cell", "20,50 120x16"},
        {u"b_txt", "24,42 120x16"}}},
      {"two lines",
       R"(<body><lumivane:button id=b style="position:absolute;left:0;top:0;width:64px;height:100px"><div
          style="position:absolute;left:0;top:50%"><div id="b_txt" style="width:64px;position:relative;
          top:-50%">two lines</div></div></lumivane:button></body>)",
       {{u"b_txt", "0,34 64x32"}}},
  });
}

// An absolute box's percentages are of its containing block's padding box,
// which the engine does not measure as CSS does, so the layout resolves
// them itself. Where the containing block's style tells its size, that is
// done before the engine lays the page out, once; only where the layout
// alone can tell is the page laid out a second time (a page of a thousand
// buttons was laid out twice, a third of its load).
TEST(LayoutGeometry, AbsolutePercentagesCostASecondLayoutOnlyWhereTheStyleCannotTellTheirBlock) {
  // renders is how many times the layout counter says the page was laid out: 1 where the
  // containing block's size comes from its style alone, 2 where it comes from its content or a
  // limit.
  struct Case {
    const char* name;
    const char* html;
    const char16_t* id;
    const char* box;
    int renders;
  };
  // Padding counts for the second case: left 5 + 50% of 220 = 115, top 5 + 10% of 120 = 17. The
  // third block's height is the 80 px of its child, so top is 40. In the fourth, "xxxxx" makes the
  // block 40 px wide, so left is 20. In the fifth, min-width 300 wins over width 100, so left is
  // 150.
  const Case cases[] = {
      {"a button's text cell: a block of whole pixels",
       R"(<body><lumivane:button style="position:absolute;left:20px;top:20px;width:120px;height:60px"><div
          id=a style="position:absolute;left:0px;top:50%">x</div></lumivane:button></body>)",
       u"a", "20,50 8x16", 1},
      {"its padding counts, its border does not",
       R"(<body style="margin:0"><div style="position:relative;width:200px;height:100px;padding:10px;
          border:5px solid"><div id=a style="position:absolute;left:50%;top:10%;width:10%;height:50%"></div>
          </div></body>)",
       u"a", "115,17 22x60", 1},
      {"an auto height is known only after the layout",
       R"(<body style="margin:0"><div style="position:relative;width:200px"><div style="height:80px"></div>
          <div id=a style="position:absolute;left:0;top:50%;width:10px;height:10px"></div></div></body>)",
       u"a", "0,40 10x10", 2},
      {"so is a width from the content",
       R"(<body style="margin:0"><div style="position:absolute;height:100px">xxxxx<div id=a
          style="position:absolute;left:50%;top:0;width:10px;height:10px"></div></div></body>)",
       u"a", "20,0 10x10", 2},
      {"and a limit that may change the size",
       R"(<body style="margin:0"><div style="position:absolute;width:100px;min-width:300px;height:100px"><div
          id=a style="position:absolute;left:50%;top:0;width:10px;height:10px"></div></div></body>)",
       u"a", "150,0 10x10", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutPage page(c.html);
    page.Relayout();
    EXPECT_EQ(page.Box(c.id), c.box) << page.layout().DumpBoxTree();
    // Checked after the box. A right box from two renders where one was expected still fails here.
    EXPECT_EQ(page.layout().counters().renders, c.renders);
  }
}

// In the first case, b starts under a's one line at 15 + 16 = 31. In the second, a's y is 10 + 10
// = 20, and its height is 20 + 2×5 + 2×2 = 34. b lies under a's bottom margin at 20 + 34 + 10 =
// 64, is 50% of 800 = 400 wide, and has a left margin of 30. A 100 px box centred in 400 starts at
// 150. The namespace element follows "ab" (16 px) on the same line.
TEST(LayoutGeometry, BlockFlow) {
  CheckBoxes({
      {"the body's margins (15px 10px) and auto heights from the content",
       R"(<body><div id=a>one</div><div id=b>two<br>lines</div></body>)",
       {{u"a", "10,15 780x16"}, {u"b", "10,31 780x32"}}},
      {"margins, padding and borders",
       R"(<body style="margin:0"><div style="height:10px"></div><div id=a style="margin:10px;padding:5px;
          border:2px solid red;height:20px"></div><div id=b style="margin-left:30px;width:50%">x</div></body>)",
       {{u"a", "10,20 780x34"}, {u"b", "30,64 400x16"}}},
      {"a width from the containing block less margins; auto margins centre",
       R"(<body style="margin:0"><div style="width:400px"><div id=a style="margin:0 50px">x</div><div id=b
          style="width:100px;margin:0 auto">x</div></div></body>)",
       {{u"a", "50,0 300x16"}, {u"b", "150,16 100x16"}}},
      {"display:none makes no box for it or anything inside",
       R"(<body style="margin:0"><div id=a style="display:none"><span id=b>x</span></div><div id=c>y</div>
          </body>)",
       {{u"a", "none"}, {u"b", "none"}, {u"c", "0,0 800x16"}}},
      {"a namespace element is inline unless its style says otherwise",
       R"(<body style="margin:0"><div>ab<lumivane:button id=a>cd</lumivane:button></div>
          <lumivane:slidergang id=b style="display:block;height:20px"></lumivane:slidergang></body>)",
       {{u"a", "16,0 16x16"}, {u"b", "0,16 800x20"}}},
  });
}

// "aaa bbb ccc ddd" needs 120 px, so it breaks after "ccc" (88 px): the span is 88 wide and two
// lines high. Unwrapped, "aaa bbb" is 56 px, past the block's 50. Three breaks put z on the fourth
// line, y 48. Two characters centred in 100 start at (100 − 16) / 2 = 42. In a 30 px line, text 16
// high sits at (30 − 16) / 2 = 7. At size 20 a character is 10 px wide.
TEST(LayoutGeometry, InlineText) {
  CheckBoxes({
      {"words wrap at blanks into lines of the block's width",
       R"(<body style="margin:0"><div id=a style="width:100px"><span id=s>aaa bbb ccc ddd</span></div></body>)",
       {{u"a", "0,0 100x32"}, {u"s", "0,0 88x32"}}},
      {"nowrap keeps one line, overflowing the block",
       R"(<body style="margin:0"><div id=a style="width:50px;white-space:nowrap"><span id=s>aaa bbb</span>
          </div></body>)",
       {{u"a", "0,0 50x16"}, {u"s", "0,0 56x16"}}},
      {"a line break starts a new line; two leave an empty one",
       R"(<body style="margin:0"><div id=a><span id=s>x</span><br><span id=t>y</span><br><br><span
          id=u>z</span></div></body>)",
       {{u"a", "0,0 800x64"}, {u"s", "0,0 8x16"}, {u"t", "0,16 8x16"}, {u"u", "0,48 8x16"}}},
      {"text-align centre and right",
       R"(<body style="margin:0"><div style="width:100px;text-align:center"><span id=c>ab</span></div><div
          style="width:100px;text-align:right"><span id=r>ab</span></div></body>)",
       {{u"c", "42,0 16x16"}, {u"r", "84,16 16x16"}}},
      {"line height from the style, text in the middle of its line",
       R"(<body style="margin:0"><div id=a style="line-height:30px"><span id=s>ab</span></div></body>)",
       {{u"a", "0,0 800x30"}, {u"s", "0,7 16x16"}}},
      {"font size from the style",
       R"(<body style="margin:0"><div id=a style="font-size:20px"><span id=s>ab</span></div></body>)",
       {{u"a", "0,0 800x20"}, {u"s", "0,0 20x20"}}},
  });
}

// Two left floats end at x 100, so the text starts there and is 6 × 8 = 48 wide. The right float's
// left edge is 800 − 20 = 780. Three 50 px floats need 150 px, more than the 120 px block, so the
// third wraps to y 30, under the first row.
TEST(LayoutGeometry, Floats) {
  CheckBoxes({
      {"side by side, lines shortened beside them",
       R"(<body style="margin:0"><div id=f1 style="float:left;width:50px;height:30px"></div><div id=f2
          style="float:left;width:50px;height:30px"></div><div id=f3 style="float:right;width:20px;
          height:10px"></div><span id=t>beside</span></body>)",
       {{u"f1", "0,0 50x30"}, {u"f2", "50,0 50x30"}, {u"f3", "780,0 20x10"}, {u"t", "100,0 48x16"}}},
      {"a float that does not fit goes below",
       R"(<body style="margin:0"><div style="width:120px"><div id=f1 style="float:left;width:50px;
          height:30px"></div><div id=f2 style="float:left;width:50px;height:30px"></div><div id=f3
          style="float:left;width:50px;height:30px"></div></div></body>)",
       {{u"f3", "0,30 50x30"}}},
      {"clear moves below the floats",
       R"(<body style="margin:0"><div style="float:left;width:50px;height:30px"></div><div id=c
          style="clear:left;height:5px"></div></body>)",
       {{u"c", "0,30 800x5"}}},
  });
}

TEST(LayoutGeometry, Images) {
  CheckBoxes({
      {"natural size", R"(<body style="margin:0"><img id=a src=a.png></body>)", {{u"a", "0,0 40x20"}}},
      {"width and height attributes",
       R"(<body style="margin:0"><img id=a src=a.png width=100 height=10></body>)",
       {{u"a", "0,2 100x10"}}},  // on the baseline of the line's strut
      {"one side given keeps the aspect ratio",
       R"(<body style="margin:0"><img id=a src=a.png width=80><img id=b src=a.png style="height:10px"></body>)",
       {{u"a", "0,0 80x40"}, {u"b", "80,30 20x10"}}},
      {"a missing image takes its given size, else none",
       R"(<body style="margin:0"><div><img id=a src=missing.png width=30 height=10><img id=b
          src=missing.png></div></body>)",
       {{u"a", "0,2 30x10"}, {u"b", "30,12 0x0"}}},
      {"a border around an image",
       R"(<body style="margin:0"><img id=a src=a.png border=2></body>)",
       {{u"a", "0,0 44x24"}}},
      {"images share the baseline with the text",
       R"(<body style="margin:0"><div id=d><img id=a src=tall.png><span id=t>x</span></div></body>)",
       {{u"d", "0,0 800x54"}, {u"a", "0,0 10x50"}, {u"t", "10,38 8x16"}}},
      {"vertical-align top and bottom within the line",
       R"(<body style="margin:0"><div><img src=tall.png><img id=a src=a.png style="vertical-align:top"><img
          id=b src=a.png style="vertical-align:bottom"></div></body>)",
       {{u"a", "10,0 40x20"}, {u"b", "50,34 40x20"}}},
  });
}

// 25% of 200 is 50, and 50% of the 600 px viewport is 300. The absolute block is 80 high from its
// content, so a gets 40.
TEST(LayoutGeometry, PercentageHeights) {
  CheckBoxes({
      {"against a parent of definite height",
       R"(<body style="margin:0"><div style="height:200px"><div id=a style="height:25%"></div></div></body>)",
       {{u"a", "0,0 800x50"}}},
      {"against an auto height: as auto",
       R"(<body style="margin:0"><div><div id=a style="height:25%">x</div></div></body>)",
       {{u"a", "0,0 800x16"}}},
      {"the body stands for the viewport",
       R"(<body style="margin:0"><div id=a style="height:50%"></div></body>)",
       {{u"a", "0,0 800x300"}}},
      {"an absolute containing block of auto height is definite once laid out",
       R"(<body style="margin:0"><div style="position:absolute;left:0;top:0;width:100px"><div
          style="height:80px"></div><div id=a style="position:absolute;left:0;top:0;width:10px;
          height:50%"></div></div></body>)",
       {{u"a", "0,0 10x40"}}},
  });
}

// The dump writes one line per box, indented two spaces per level: kind, positioning, tag with
// #id, border box, then z-index and hidden where set. "Hello world" (88 px) leaves no room for the
// 40 px image in 100 px, so the image starts the next line at 36. The hidden paragraph still has a
// box, at the top, because the absolute panel is out of the flow.
TEST(LayoutGeometry, DumpOfABoxTree) {
  LayoutPage page(R"(<body style="margin:0"><div id=panel style="position:absolute;left:10px;top:20px;
      width:100px;z-index:2">Hello world<img src=a.png></div><p style="visibility:hidden;margin:0">x</p>
      </body>)",
                  [](TestImages& images) { images.Add(u"a.png", 40, 20); });
  page.Relayout();
  EXPECT_EQ(page.layout().DumpBoxTree(),
            "block html 0,0 800x600\n"
            "  block body 0,0 800x600\n"
            "    block absolute div#panel 10,20 100x40 z 2\n"
            "      text \"Hello world\" 10,20 88x16\n"
            "      image img 10,36 40x20\n"
            "    block p 0,0 800x16 hidden\n"
            "      text \"x\" 0,0 8x16\n");
}

}  // namespace
}  // namespace platform::html::test
