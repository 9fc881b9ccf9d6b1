// Painting behaviours on an edited page: a behaviour draws over its element
// after the element is painted, in the room it asked for around it, over
// the whole page when it asks for that, and the view repaints that room
// when the element moves.
#include "platform/com/object.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/edit/edit_test_util.h"
#include "platform/html/paint/recording_painter.h"

namespace edit_test {
namespace {

using platform::html::Color;
using platform::html::PaintCall;
using platform::html::Rect;

const Color kMark{0, 255, 0, 255};

// Paints a filled frame in its room; hit-tests the label band (the 20 by 12
// pixels above the element's left corner) and, like a careless painter,
// leaves the flag alone everywhere else.
class FramePainter final
    : public platform::ComObject<IElementBehavior, IHTMLPainter, IHTMLPainterInfo, IHTMLPainterHitTest> {
 public:
  explicit FramePainter(LONG zOrder) : zOrder_(zOrder) {}
  STDMETHODIMP Init(IElementBehaviorSite*) override { return S_OK; }
  STDMETHODIMP Notify(LONG, VARIANT*) override { return S_OK; }
  STDMETHODIMP Detach() override { return S_OK; }
  STDMETHODIMP Draw(RECT b, RECT, LONG, platform::html::Painter* painter) override {
    painter->FillRect(Rect{b.left, b.top, b.right - b.left, b.bottom - b.top}, kMark);
    return S_OK;
  }
  STDMETHODIMP OnResize(SIZE) override { return S_OK; }
  STDMETHODIMP GetPainterInfo(HTML_PAINTER_INFO* info) override {
    info->lFlags = HTMLPAINTER_TRANSPARENT | HTMLPAINTER_HITTEST;
    info->lZOrder = zOrder_;
    info->rcExpand = RECT{0, 12, 10, 0};
    return S_OK;
  }
  STDMETHODIMP HitTestPoint(POINT point, BOOL* hit, LONG*) override {
    if (point.x < 20 && point.y < 12) *hit = TRUE;
    return S_OK;
  }

 private:
  LONG zOrder_;
};

class PainterFactory final : public platform::ComObject<IElementBehaviorFactory> {
 public:
  explicit PainterFactory(LONG zOrder) : zOrder_(zOrder) {}
  STDMETHODIMP FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** behavior) override {
    *behavior = platform::MakeComObject<FramePainter>(zOrder_).Detach();
    return S_OK;
  }

 private:
  LONG zOrder_;
};

constexpr char16_t kTwoBoxes[] =
    u"<body><div id=a style=\"position:absolute;left:50px;top:50px;width:40px;height:20px;background:red\">"
    u"</div><div id=b style=\"position:absolute;left:60px;top:55px;width:40px;height:20px;"
    u"background:blue\"></div></body>";

class PaintingTest : public EditFixture {
 protected:
  void Attach(LONG zOrder) {
    ComPtr<IHTMLElement> wrapped;
    platform::html::WrapElement(ById(u"a"), wrapped.AddressOf());
    auto a = ComPtr<IHTMLElement2>::QueryFrom(wrapped.Get());
    ASSERT_TRUE(a);
    auto factory = platform::MakeComObject<PainterFactory>(zOrder);
    ComVariant unknown(static_cast<IUnknown*>(static_cast<IElementBehaviorFactory*>(factory.Get())));
    LONG cookie = 0;
    ASSERT_EQ(a->addBehavior(ComBSTR(u"paint.htc"), &unknown, &cookie), S_OK);
    Settle();
  }
  // The index of the first fill of `color`, and its rectangle.
  std::pair<size_t, Rect> Fill(const platform::html::RecordingPainter& p, Color color) {
    for (size_t i = 0; i < p.calls().size(); ++i) {
      const PaintCall& c = p.calls()[i];
      if (c.kind == PaintCall::Kind::kFillRect && c.color.r == color.r && c.color.g == color.g &&
          c.color.b == color.b)
        return {i, c.rect};
    }
    return {SIZE_MAX, Rect{}};
  }
};

TEST_F(PaintingTest, APainterDrawsInItsRoomAfterItsElementOrOverTheWholePage) {
  const Color blue{0, 0, 255, 255};
  for (LONG zOrder : {HTMLPAINT_ZORDER_NONE, HTMLPAINT_ZORDER_WINDOW_TOP}) {
    Open(kTwoBoxes);
    Attach(zOrder);
    platform::html::RecordingPainter painter(800, 480);
    page_->Paint(painter, Rect{0, 0, 800, 480});
    auto [mark, bounds] = Fill(painter, kMark);
    auto [later, ignored] = Fill(painter, blue);
    ASSERT_NE(mark, SIZE_MAX);
    ASSERT_NE(later, SIZE_MAX);
    // The border box 50,50 40x20 with 12 above and 10 on the right.
    EXPECT_EQ(bounds.x, 50);
    EXPECT_EQ(bounds.y, 38);
    EXPECT_EQ(bounds.width, 50);
    EXPECT_EQ(bounds.height, 32);
    // Over the later box only when it asked to be on top.
    EXPECT_EQ(mark > later, zOrder == HTMLPAINT_ZORDER_WINDOW_TOP) << zOrder;
  }
}

TEST_F(PaintingTest, MovingTheElementRepaintsTheRoomAroundIt) {
  Open(kTwoBoxes);
  Attach(HTMLPAINT_ZORDER_WINDOW_TOP);
  platform::html::RecordingPainter painter(800, 480);
  page_->Paint(painter, Rect{0, 0, 800, 480});
  host_.repaints.clear();
  ASSERT_TRUE(edit_.Select(*ById(u"a")));
  ASSERT_TRUE(edit_.MoveSelectionBy(0, 30));
  Settle();
  ASSERT_FALSE(host_.repaints.empty());
  Rect all;
  for (const Rect& r : host_.repaints) all = all.IsEmpty() ? r : all.Union(r);
  // The label's old place, 12 above the old top, and the right-hand room.
  EXPECT_LE(all.y, 38);
  EXPECT_GE(all.right(), 100);
}

TEST_F(PaintingTest, APressInThePaintersRoomSelectsItsElementWhereThePainterSaysSo) {
  struct Case {
    Point at;
    const char* selected;
  };
  // a is 50,50 40x20 and paints in 50,38 to 100,70; b is 60,55 40x20.
  const Case cases[] = {
      {{55, 42}, "a"},  // the label band above a: the painter says hit
      {{95, 45}, ""},   // a's room, no box there, the painter says nothing: a miss
      {{95, 60}, "b"},  // a's room over b, the painter says nothing: b
      {{70, 60}, "b"},  // b's box over a's
  };
  for (LONG zOrder : {HTMLPAINT_ZORDER_NONE, HTMLPAINT_ZORDER_WINDOW_TOP}) {
    for (const Case& c : cases) {
      Open(kTwoBoxes);
      Attach(zOrder);
      Click(c.at);
      EXPECT_EQ(Selected(), c.selected) << c.at.x << "," << c.at.y << " z-order " << zOrder;
    }
  }
}

// The selection shows on the page: a dark and a light frame along the
// selected element's border box and eight handle squares; selecting,
// moving and clearing the selection repaint what the handles covered and
// cover now.
TEST_F(PaintingTest, TheSelectionIsDrawnWithHandlesAndRepaintedWhenItChanges) {
  Open(
      u"<html><body style='margin:0'><div id=a style='position:absolute;left:40px;top:50px;width:100px;"
      u"height:30px'>A</div></body></html>");
  host_.repaints.clear();
  ASSERT_TRUE(edit_.Select(*ById(u"a")));
  Settle();
  // The box 40,50 100x30 with the handles' reach (4 pixels) around it.
  ASSERT_FALSE(host_.repaints.empty());
  EXPECT_TRUE(host_.repaints.back().Contains(Rect{36, 46, 108, 38})) << host_.repaints.back().x;

  platform::html::RecordingPainter painter(800, 480);
  edit_.PaintSelection(painter, Rect{0, 0, 800, 480});
  const Color dark{0, 0, 0, 255}, light{255, 255, 255, 255};
  int handles = 0;
  bool darkFrame = false, lightFrame = false;
  for (const PaintCall& call : painter.calls()) {
    if (call.rect.width == 7 && call.rect.height == 7 && call.color == dark) ++handles;
    if (call.rect == Rect{39, 49, 102, 1} && call.color == dark) darkFrame = true;
    if (call.rect == Rect{40, 50, 100, 1} && call.color == light) lightFrame = true;
  }
  EXPECT_EQ(handles, 8) << painter.Dump();
  EXPECT_TRUE(darkFrame) << painter.Dump();
  EXPECT_TRUE(lightFrame) << painter.Dump();

  // Moved: the old place and the new one are painted again.
  host_.repaints.clear();
  ASSERT_TRUE(edit_.MoveSelectionBy(100, 0));
  Settle();
  platform::html::RecordingPainter moved(800, 480);
  edit_.PaintSelection(moved, Rect{0, 0, 800, 480});
  Settle();
  Rect repainted;
  for (const Rect& r : host_.repaints) repainted = repainted.Union(r);
  EXPECT_TRUE(repainted.Contains(Rect{36, 46, 208, 38}));

  // Cleared: nothing is drawn, and the handles' place is painted again.
  host_.repaints.clear();
  edit_.ClearSelection();
  Settle();
  ASSERT_FALSE(host_.repaints.empty());
  EXPECT_TRUE(host_.repaints.back().Contains(Rect{136, 46, 108, 38}));
  platform::html::RecordingPainter none(800, 480);
  edit_.PaintSelection(none, Rect{0, 0, 800, 480});
  EXPECT_TRUE(none.calls().empty());

  // Selected while the page waits for its layout: no layout of its own;
  // the whole view is painted once the page is laid out, handles and all.
  ById(u"a")->SetAttribute(u"title", u"changed");
  const int passes = page_->LayoutPasses();
  host_.repaints.clear();
  ASSERT_TRUE(edit_.Select(*ById(u"a")));
  EXPECT_EQ(page_->LayoutPasses(), passes);
  Settle();
  EXPECT_EQ(page_->LayoutPasses(), passes + 1);
  ASSERT_FALSE(host_.repaints.empty());
  EXPECT_EQ(host_.repaints.back(), (Rect{0, 0, 800, 480}));
  platform::html::RecordingPainter again(800, 480);
  edit_.PaintSelection(again, Rect{0, 0, 800, 480});
  EXPECT_FALSE(again.calls().empty());
}

}  // namespace
}  // namespace edit_test
