// The edit behaviour: an id for an element without one, the label and the
// frame it paints, and its hit test.
#include <gtest/gtest.h>

#include <map>

#include "editor_fixture.h"
#include "platform/html/paint/recording_painter.h"
#include "platform/html/qt/offscreen_surface.h"
#include "platform/html/qt/qt_font_metrics.h"

namespace editor_test {
namespace {

using platform::html::PaintCall;
using platform::html::RecordingPainter;

// A behaviour site for one element of a test page.
class ElementSite : public platform::ComObject<IElementBehaviorSite> {
 public:
  explicit ElementSite(ComPtr<IHTMLElement> element) : element_(std::move(element)) {}
  STDMETHODIMP GetElement(IHTMLElement** element) override {
    if (!element) return E_POINTER;
    *element = ComPtr<IHTMLElement>(element_).Detach();
    return S_OK;
  }
  STDMETHODIMP RegisterNotification(LONG) override { return S_OK; }

 private:
  ComPtr<IHTMLElement> element_;
};

class EditBehaviorTest : public EditorFixture {
 protected:
  // A behaviour started on the element as the engine starts one.
  ComPtr<CEditBehavior> StartOn(std::u16string_view id) {
    auto behavior = platform::MakeComObject<CEditBehavior>(&host_.fonts);
    auto site = platform::MakeComObject<ElementSite>(Element(id));
    behavior->Init(site.Get());
    behavior->Notify(BEHAVIOREVENT_CONTENTREADY, nullptr);
    behavior->Notify(BEHAVIOREVENT_DOCUMENTREADY, nullptr);
    return behavior;
  }
  static const PaintCall* TextCall(const RecordingPainter& painter) {
    for (const PaintCall& call : painter.calls()) {
      if (call.kind == PaintCall::Kind::kDrawText) return &call;
    }
    return nullptr;
  }
};

TEST_F(EditBehaviorTest, AnElementWithoutIdGetsOneWhenItsBehaviourIsReady) {
  // The same page opened again gets the same id, so that saving it gives the
  // same file whenever and however often it is opened.
  std::u16string firstText;
  for (int opened = 0; opened < 3; ++opened) {
    Open(u"<div class=note>plain</div><div id=lv__2>taken</div><div class=note>plain too</div>");
    if (opened == 0) firstText = editor_.GetPageText();
    EXPECT_EQ(page_test::U8(editor_.GetPageText()), page_test::U8(firstText));
  }
  EXPECT_NE(firstText.find(u"id=\"lv__1\""), std::u16string::npos) << page_test::U8(firstText);
  EXPECT_NE(firstText.find(u"id=\"lv__3\""), std::u16string::npos) << page_test::U8(firstText);

  Open(u"<div class=note>plain</div><div id=named>kept</div>");
  ComPtr<IHTMLElementCollection> all;
  page_->DocumentObject()->get_all(all.AddressOf());
  // The loaded page's editable div had no id: its behaviour gave it one.
  ComPtr<IHTMLElement> body;
  page_->DocumentObject()->get_body(body.AddressOf());
  ComPtr<IHTMLDOMNode> first;
  ComPtr<IHTMLDOMNode>::QueryFrom(body.Get())->get_firstChild(first.AddressOf());
  const std::u16string given = ElementId(ComPtr<IHTMLElement>::QueryFrom(first.Get()).Get());
  EXPECT_EQ(given.rfind(u"lv__", 0), 0u) << page_test::U8(given);
  EXPECT_GT(given.size(), 4u);
  EXPECT_EQ(Attribute(u"named", u"id"), u"named");

  // Painted, the label shows the id it was given.
  RecordingPainter painter(800, 480);
  page_->Paint(painter, platform::html::Rect{0, 0, 800, 480});
  bool labelled = false;
  for (const PaintCall& call : painter.calls()) {
    if (call.kind == PaintCall::Kind::kDrawText && call.text == given) labelled = true;
  }
  EXPECT_TRUE(labelled) << painter.Dump();
}

TEST_F(EditBehaviorTest, LabelStandsInTheRoomAboveTheElementAndTheFrameAroundIt) {
  Open(u"<div id=top style='position:absolute;left:0;top:0;width:100px;height:30px'>x</div>");
  ComPtr<CEditBehavior> behavior = StartOn(u"top");
  EXPECT_EQ(behavior->Label(), u"top");
  // The painting area: the element's box grown 12 pixels up and 10 right.
  const RECT area{0, 0, 110, 42};
  RecordingPainter painter(800, 480);
  behavior->Draw(area, area, 0, &painter);
  const PaintCall* text = TextCall(painter);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, u"top");
  EXPECT_EQ(text->clip.x, 2);
  EXPECT_EQ(text->clip.y, 1);  // inside the box's top line
  EXPECT_LE(text->clip.bottom(), CEditBehavior::kExpandTop);
  const CEditBehavior::Layout layout = behavior->LayoutFor(area);
  EXPECT_EQ(layout.frame.top, 12);
  EXPECT_EQ(layout.frame.right, 100);
  EXPECT_EQ(layout.frame.bottom, 42);
  // Everything drawn stays inside the painting area.
  const platform::html::Rect painted{0, 0, 110, 42};
  for (const PaintCall& call : painter.calls()) {
    const platform::html::Rect drawn = call.clip.Intersect(call.rect);
    EXPECT_TRUE(drawn.IsEmpty() || painted.Contains(drawn)) << painter.Dump();
  }
}

// The frame covers every pixel of the element's border in dashes of black
// and white in turn, so it shows on a dark page as on a light one.
TEST_F(EditBehaviorTest, TheFrameShowsOnAnyBackground) {
  Open(u"<div id=top style='position:absolute;left:0;top:0;width:100px;height:30px'>x</div>");
  ComPtr<CEditBehavior> behavior = StartOn(u"top");
  const RECT area{0, 0, 110, 42};
  RecordingPainter painter(800, 480);
  behavior->Draw(area, area, 0, &painter);
  // The last colour painted on each pixel of the frame (0,12 100x30).
  std::map<std::pair<int, int>, uint32_t> colours;
  for (const PaintCall& call : painter.calls()) {
    if (call.kind != PaintCall::Kind::kFillRect) continue;
    const platform::html::Rect r = call.clip.Intersect(call.rect);
    for (int y = r.y; y < r.bottom(); ++y) {
      for (int x = r.x; x < r.right(); ++x) {
        colours[{x, y}] = (uint32_t(call.color.r) << 16) | (uint32_t(call.color.g) << 8) | call.color.b;
      }
    }
  }
  int black = 0, white = 0, missing = 0;
  for (int x = 0; x < 100; ++x) {
    for (int y = 12; y < 42; ++y) {
      if (x != 0 && x != 99 && y != 12 && y != 41) continue;  // the border only
      auto found = colours.find({x, y});
      if (found == colours.end()) {
        ++missing;
      } else if (found->second == 0) {
        ++black;
      } else if (found->second == 0xFFFFFF) {
        ++white;
      }
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_GT(black, 100);
  EXPECT_GT(white, 100);
}

TEST_F(EditBehaviorTest, ThePageDrawsTheLabelInTheRoomAboveTheElement) {
  Open(u"<div id=boxed style='position:absolute;left:40px;top:50px;width:100px;height:30px'>x</div>");
  HTML_PAINTER_INFO info;
  ASSERT_EQ(StartOn(u"boxed")->GetPainterInfo(&info), S_OK);
  EXPECT_EQ(info.lFlags, 0x2022);
  EXPECT_EQ(info.lZOrder, HTMLPAINT_ZORDER_WINDOW_TOP);
  RecordingPainter painter(800, 480);
  page_->Paint(painter, platform::html::Rect{0, 0, 800, 480});
  const PaintCall* label = nullptr;
  for (const PaintCall& call : painter.calls()) {
    if (call.kind == PaintCall::Kind::kDrawText && call.text == u"boxed") label = &call;
  }
  ASSERT_TRUE(label) << painter.Dump();
  EXPECT_EQ(label->clip.x, 42);
  EXPECT_EQ(label->clip.y, 50 - CEditBehavior::kExpandTop + 1);
  EXPECT_LE(label->clip.bottom(), 50);
}

// The label's text lies wholly inside its box's white, drawn by Qt's own
// fonts: the underscores of "lv__1" and the tail of the g of "night" were
// drawn black on the box's black bottom line ("lv  1", "nighl").
TEST_F(EditBehaviorTest, TheLabelShowsItsWordsWhole) {
  platform::html::QtFontMetrics metrics;
  for (const char16_t* id : {u"lv__1", u"night", u"Button_0001"}) {
    SCOPED_TRACE(page_test::U8(id));
    Open(u"<div id=" + std::u16string(id) +
         u" style='position:absolute;left:0;top:20px;width:150px'>x</div>");
    ComPtr<IElementBehavior> made;
    ASSERT_EQ(CEditBehavior::Create(made.AddressOf(), &metrics), S_OK);
    auto* behavior = static_cast<CEditBehavior*>(made.Get());
    auto site = platform::MakeComObject<ElementSite>(Element(id));
    behavior->Init(site.Get());
    behavior->Notify(BEHAVIOREVENT_CONTENTREADY, nullptr);
    const RECT area{10, 10, 170, 52};
    platform::html::OffscreenSurface surface(200, 60);
    surface.Paint([&](platform::html::Painter& painter) { behavior->Draw(area, area, 0, &painter); });
    const CEditBehavior::Layout layout = behavior->LayoutFor(area);
    const platform::html::FontSpec font = CEditBehavior::LabelFont(metrics);
    // The whole line of the text inside the box's inner white.
    EXPECT_GE(layout.text.top, layout.box.top + 1);
    EXPECT_LE(layout.text.top + metrics.Ascent(font) + metrics.Descent(font), layout.box.bottom - 1);
    EXPECT_LE(layout.box.bottom, area.top + CEditBehavior::kExpandTop);
    // Below the baseline, inside the box's white, the underscores and the
    // tail of the g are drawn.
    const int baseline = layout.text.top + metrics.Ascent(font);
    int below = 0;
    for (int y = baseline + 1; y < layout.box.bottom - 1; ++y) {
      for (int x = layout.box.left + 1; x < layout.box.right - 1; ++x) {
        const platform::html::Color c = surface.PixelAt(x, y);
        if (c.r + c.g + c.b < 3 * 128) ++below;
      }
    }
    EXPECT_GT(below, 0);
  }
}

TEST_F(EditBehaviorTest, LabelWiderThanTheElementIsClipped) {
  Open(u"<img id=AVeryLongIdentifierForASmallImage src=a.png>");
  ComPtr<CEditBehavior> behavior = StartOn(u"AVeryLongIdentifierForASmallImage");
  const RECT area{50, 50, 90, 80};
  RecordingPainter painter(800, 480);
  behavior->Draw(area, area, 0, &painter);
  const PaintCall* text = TextCall(painter);
  ASSERT_TRUE(text);
  EXPECT_LE(text->clip.right(), 90);
  const CEditBehavior::Layout layout = behavior->LayoutFor(area);
  EXPECT_EQ(layout.box.right, 90);
  EXPECT_EQ(layout.text.right, 90);
}

TEST_F(EditBehaviorTest, HitTestAnswersBothWays) {
  ComPtr<CEditBehavior> behavior = platform::MakeComObject<CEditBehavior>(nullptr);
  RecordingPainter painter(800, 480);
  behavior->Draw(RECT{100, 100, 200, 150}, RECT{}, 0, &painter);
  struct Case {
    POINT point;
    bool hit;
  } cases[] = {
      {{0, 0}, true},    {{100, 50}, true},  {{50, 25}, true},
      {{-5, 10}, false}, {{101, 10}, false}, {{10, 51}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.point.x) + "," + std::to_string(c.point.y));
    // The flag starts with the opposite answer: a miss must say false
    // rather than leave an earlier answer standing.
    bool hit = !c.hit;
    EXPECT_EQ(behavior->HitTestPoint(c.point, &hit), S_OK);
    EXPECT_EQ(hit, c.hit);
  }
}

TEST_F(EditBehaviorTest, FactoryMakesTheEditBehaviourOnlyByItsName) {
  ComPtr<CEditBehavior> factory = platform::MakeComObject<CEditBehavior>(nullptr);
  ComPtr<IElementBehavior> made;
  EXPECT_EQ(factory->FindBehavior(ComBSTR(u"EditBehavior"), nullptr, nullptr, made.AddressOf()), S_OK);
  EXPECT_TRUE(made);
  made = nullptr;
  EXPECT_EQ(factory->FindBehavior(nullptr, ComBSTR(u"editbehavior"), nullptr, made.AddressOf()), S_OK);
  EXPECT_TRUE(made);
  made = nullptr;
  EXPECT_EQ(factory->FindBehavior(ComBSTR(u"button"), nullptr, nullptr, made.AddressOf()), E_FAIL);
  EXPECT_FALSE(made);
}

}  // namespace
}  // namespace editor_test
