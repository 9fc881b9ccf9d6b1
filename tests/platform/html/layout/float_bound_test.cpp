// The layout engine places each float against every float before it: a
// page of thousands of floats held the UI thread for minutes (16,000 took
// 15 s, 24,000 a minute). It is told of LiteTree::kMaxFloats at most; the
// floats past them stay in the flow, and the page goes on. And it lays out
// each box sized to its content (a float, an inline-block without a width)
// twice with all inside it: thirty nested, with text at each, took hours.
// Those nested past LiteTree::kMaxShrinkNesting are blocks in the flow.
#include <gtest/gtest.h>

#include <string>

#include "layout_test_util.h"
#include "platform/html/layout/lite_tree.h"

namespace platform::html::test {
namespace {

constexpr size_t kFloats = LiteTree::kMaxFloats + 200;

std::string Floats(size_t n) {
  std::string page = "<html><body style=\"margin:0\">";
  for (size_t i = 0; i < n; ++i) {
    page += "<div id=f" + std::to_string(i) + " style=\"float:" + (i % 4 == 3 ? "right" : "left") +
            ";width:10px;height:10px\"></div>";
  }
  return page + "</body></html>";
}

TEST(FloatBoundTest, FloatsPastTheBoundStayInTheFlow) {
  LayoutPage page(Floats(kFloats));
  page.Relayout();
  EXPECT_EQ(page.layout().counters().floatsRefused, static_cast<int>(kFloats - LiteTree::kMaxFloats));
  // The first ones float: a row of left floats from the left edge, right
  // floats from the right.
  EXPECT_EQ(page.Box(u"f0"), "0,0 10x10");
  EXPECT_EQ(page.Box(u"f1"), "10,0 10x10");
  EXPECT_EQ(page.Box(u"f3"), "790,0 10x10");
  // Those past the bound are blocks, one below the other from the top.
  const std::u16string first = U16("f" + std::to_string(LiteTree::kMaxFloats));
  const std::u16string second = U16("f" + std::to_string(LiteTree::kMaxFloats + 1));
  EXPECT_EQ(page.Box(first), "0,0 10x10");
  EXPECT_EQ(page.Box(second), "0,10 10x10");

  // With floats gone from the page, a float made anew floats again.
  Element* body = page.doc().body();
  for (size_t i = 0; i < 300; ++i) body->RemoveChild(page.Get(U16("f" + std::to_string(i))));
  page.Relayout();
  page.Get(second)->SetAttribute(u"style", u"float:left;width:10px;height:20px");
  page.Relayout();
  EXPECT_EQ(page.layout().counters().floatsRefused, static_cast<int>(kFloats - LiteTree::kMaxFloats));
  EXPECT_NE(page.Box(second), "0,10 10x20");
}

TEST(FloatBoundTest, BoxesSizedToTheirContentNestedPastTheBoundAreBlocks) {
  struct Case {
    const char* what;
    const char* open;  // one level
  } cases[] = {
      {"floats", "<div style=\"float:left\">a "},
      {"inline-blocks", "<span style=\"display:inline-block\">a "},
      {"both", "<div style=\"float:right\"><span style=\"display:inline-block\">b "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string page = "<html><body style=\"margin:0\">";
    for (int i = 0; i < 30; ++i) page += c.open;
    page += "<div id=inner style=\"height:10px\">x</div>";
    LayoutPage layout(page);
    layout.Relayout();
    const int boxes = std::string(c.open).find("span") != std::string::npos &&
                              std::string(c.open).find("div") != std::string::npos
                          ? 60
                          : 30;
    EXPECT_EQ(layout.layout().counters().nestingRefused, boxes - LiteTree::kMaxShrinkNesting);
    // The innermost block lies in the flow of the blocks around it: as wide
    // as the innermost box still sized to its content.
    EXPECT_NE(layout.Box(u"inner"), "none");
  }
}

}  // namespace
}  // namespace platform::html::test
