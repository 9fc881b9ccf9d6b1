// Which element gets a mouse event: the topmost in painting order, seen
// through hidden boxes and cut by overflow clips.
#include <gtest/gtest.h>

#include "layout_test_util.h"

namespace platform::html::test {
namespace {

struct HitCase {
  int x, y;
  const char* expected;  // id or tag of the element hit, "null" for none
  const char* why;
};

// CheckHits lays the page out once in an 800x600 viewport and then probes each point. The probes
// only read the layout, so their order does not matter. A failure prints the reason, the point and
// the whole box tree.
void CheckHits(const char* html, const std::vector<HitCase>& cases) {
  LayoutPage page(html);
  // Boxes exist only after Relayout, because the LayoutPage constructor only sets the viewport.
  page.Relayout();
  for (const HitCase& c : cases) {
    // Hit gives back the id, or the lower-case tag name when there is no id, or "null". EXPECT_EQ
    // then compares that std::string with the expected C string by content.
    EXPECT_EQ(page.Hit(c.x, c.y), c.expected) << c.why << " at " << c.x << "," << c.y << "\n"
                                              << page.layout().DumpBoxTree();
  }
}

// (50,10) lies in za (x 0-80) and in zb (x 40-120), and za's z-index of 3 beats the later zb.
// (90,30) is past za but inside zb (x 40-120, y 0-40) and zc (x 20-100, y 20-60), so zc's 2 wins.
// (330,10) lies in both ctx and over, and deep's z-index of 100 counts only inside ctx, whose own
// 1 loses to over's 2.
TEST(LayoutHitTest, StackingOrder) {
  CheckHits(R"(<body style="margin:0">
      <div id=flow style="height:100px"></div>
      <div id=za style="position:absolute;left:0;top:0;width:80px;height:40px;z-index:3"></div>
      <div id=zb style="position:absolute;left:40px;top:0;width:80px;height:40px;z-index:1"></div>
      <div id=zc style="position:absolute;left:20px;top:20px;width:80px;height:40px;z-index:2"></div>
      <div id=neg style="position:absolute;left:0;top:50px;width:50px;height:50px;z-index:-1"></div>
      <div id=auto1 style="position:absolute;left:200px;top:0;width:50px;height:50px"></div>
      <div id=auto2 style="position:absolute;left:220px;top:0;width:50px;height:50px"></div>
      <div id=ctx style="position:absolute;left:300px;top:0;width:50px;height:50px;z-index:1">
        <div id=deep style="position:absolute;left:0;top:0;width:50px;height:50px;z-index:100"></div>
      </div>
      <div id=over style="position:absolute;left:320px;top:0;width:50px;height:50px;z-index:2"></div>
    </body>)",
            {
                {50, 10, "za", "the highest z-index wins, not tree order"},
                {110, 10, "zb", "only zb is there"},
                {90, 30, "zc", "z-index 2 above 1"},
                {10, 60, "flow", "a negative z-index is below the flow"},
                {230, 10, "auto2", "z-index auto: the later one in tree order"},
                {330, 10, "over", "z-index inside a stacking context does not lift it above a later context"},
                {310, 10, "deep", "within its context, the child is on top"},
                {700, 300, "body", "the body where nothing else is"},
                {900, 10, "null", "outside the viewport"},
                {-1, 10, "null", "left of the viewport"},
            });
}

// hidden covers 0-100 on both axes, with inherits at y 0-20 and shown at y 20-40. So (10,50) is
// inside hidden's box but falls through to below. The clip box spans x 300-400 and y 0-50, and
// clipped starts at (350,25). So (380,40) hits clipped and (380,60) is cut away. flowing starts at
// x 420, beyond the clip's right edge. escapes is placed from outer (500,0) to 500-520 and 60-80,
// outside the 50 px clip. kept sits at 560 and 40, so y 45 is inside the clip and y 55 is not.
// "word " is five 8 px characters, so span covers x 40-72.
TEST(LayoutHitTest, VisibilityAndClipping) {
  CheckHits(R"(<body style="margin:0">
      <div id=below style="position:absolute;left:0;top:0;width:200px;height:200px"></div>
      <div id=hidden style="position:absolute;left:0;top:0;width:100px;height:100px;visibility:hidden">
        <div id=inherits style="height:20px"></div>
        <div id=shown style="height:20px;visibility:visible"></div>
      </div>
      <div id=clip style="position:absolute;left:300px;top:0;width:100px;height:50px;overflow:hidden">
        <div id=clipped style="position:absolute;left:50px;top:25px;width:100px;height:100px"></div>
        <div id=flowing style="width:300px;height:200px;margin-left:120px"></div>
      </div>
      <div id=outer style="position:absolute;left:500px;top:0;width:300px;height:300px">
        <div style="width:100px;height:50px;overflow:hidden">
          <div id=escapes style="position:absolute;left:0;top:60px;width:20px;height:20px"></div>
          <div style="position:relative"><div id=kept style="position:absolute;left:60px;top:40px;
            width:100px;height:100px"></div></div>
        </div>
      </div>
      <div id=text style="position:absolute;left:0;top:300px;width:200px">word <span id=span>span</span></div>
    </body>)",
            {
                {10, 10, "below", "a hidden box is seen through"},
                {10, 30, "shown", "a visible child of a hidden box still counts"},
                {10, 50, "below", "below the hidden box's children"},
                {380, 40, "clipped", "the part inside the clip"},
                {380, 60, "body", "the part the clip cuts away"},
                {430, 10, "body", "a block in the flow is clipped too"},
                {510, 70, "escapes", "a box whose containing block is outside the clip is not clipped"},
                {570, 45, "kept", "inside the clip"},
                {570, 55, "outer", "a relative containing block inside the clip keeps the clip"},
                {10, 305, "text", "a text run answers for its element"},
                {50, 305, "span", "an inline element where its text is"},
                {150, 305, "text", "beyond the text, the block"},
            });
}

}  // namespace
}  // namespace platform::html::test
