// Arrow and Shift+arrow moves of the selected element, Tab and Shift+Tab
// cycling through the selectable elements, and a moved element's pane.
#include <gtest/gtest.h>

#include <array>

#include "editor_fixture.h"
#include "platform/html/bindings/node_objects.h"

namespace editor_test {
namespace {

using page_test::U8;

constexpr char16_t kButtonPage[] =
    u"<lumivane:button id=btn style='position:absolute;left:40px;top:60px;width:80px;height:30px'>"
    u"Go</lumivane:button>";

TEST_F(EditorFixture, ArrowKeysMoveTheSelectedElementByOneOrTenWithShift) {
  struct Case {
    int key;
    bool shift;
    LONG left;
    LONG top;
  } cases[] = {
      {37, false, 39, 60}, {38, false, 40, 59}, {39, false, 41, 60}, {40, false, 40, 61},
      {37, true, 30, 60},  {38, true, 40, 50},  {39, true, 50, 60},  {40, true, 40, 70},
  };
  const EditorMessages& m = EditorMessages::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + (c.shift ? " shift" : ""));
    Open(kButtonPage);
    ASSERT_TRUE(editor_.SelectElement(Element(u"btn").Get(), true));
    ASSERT_EQ(PaneElement(), u"btn");
    ASSERT_EQ(Place(u"btn"), std::make_pair(LONG{40}, LONG{60}));
    platform::LRESULT result = 1;
    // Shift travels with the key (lParam 1), as the designer sends it.
    EXPECT_TRUE(editor_.ProcessWindowMessage(m.moveElement, c.key, c.shift ? 1 : 0, result));
    EXPECT_EQ(Place(u"btn"), std::make_pair(c.left, c.top));
    // The pane shows the new place.
    CPropertyHandlerBase* handler = editor_.host.Handler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(
        U8(handler->GetDisplayValue(handler->IndexOfAttribute(GetAttributeId(u"X")), ValueForm::kDisplay)),
        std::to_string(c.left));
  }
}

// An arrow move writes the element's place and nothing else: a gang whose
// classes come from its theme keeps them (an empty buttonclass="" or
// sliderclass="" written by the move beat the theme's class, and the gang
// showed bare words and numbers once saved), and no value the pane read
// from the theme is written into the element.
TEST_F(EditorFixture, AnArrowMoveWritesOnlyThePlace) {
  constexpr char16_t kThemedPage[] =
      u"<style>"
      u".presetgang { position:absolute; width:400px; height:56px; pr-rows:1; pr-cols:4; pr-area:1;"
      u" pr-buttonclass: presetbutton; pr-names: A|B|C|D }"
      u".presetbutton { width:90px; height:48px }"
      u".verticalgang { position:absolute; width:300px; height:200px; sl-count:3;"
      u" sl-sliderclass: verticalslider; sl-levelclass: slidertext }"
      u".verticalslider { width:40px } .slidertext { font-size:12px }"
      u".glow { position:absolute; width:120px; height:48px }"
      u"</style>"
      u"<lumivane:presetgang id=scenes class=presetgang style='left:24px; top:168px;'></lumivane:presetgang>"
      u"<lumivane:slidergang id=channels class=verticalgang style='left:480px; top:168px;'>"
      u"</lumivane:slidergang>"
      u"<lumivane:button id=allOn class=glow style='left:24px; top:96px;' onclick='Global.AllOn();'>"
      u"All On</lumivane:button>"
      u"<div id=words class=text_line style='position:absolute; left:24px; top:56px'>Touch</div>";
  const EditorMessages& m = EditorMessages::Get();
  for (const char16_t* id : {u"scenes", u"channels", u"allOn", u"words"}) {
    SCOPED_TRACE(U8(id));
    Open(kThemedPage);
    ASSERT_TRUE(editor_.SelectElement(Element(id).Get(), true));
    ASSERT_EQ(PaneElement(), id);
    // Its attributes, the style written as its place.
    auto written = [&] {
      std::string text;
      for (const platform::html::Attribute& a :
           platform::html::ElementFrom(Element(id).Get())->attributes()) {
        text += U8(a.name) + "=" + (a.name == u"style" ? "" : U8(a.value)) + " ";
      }
      return text + "left=" + U8(StyleOf(id, u"left")) + " top=" + U8(StyleOf(id, u"top"));
    };
    const std::string selected = written();
    platform::LRESULT result = 0;
    ASSERT_TRUE(editor_.ProcessWindowMessage(m.moveElement, 39, 0, result));  // Right
    const std::u16string moved = editor_.GetPageText();
    EXPECT_NE(written(), selected);
    EXPECT_EQ(moved.find(u"=\"\""), std::u16string::npos) << U8(moved);
    ASSERT_TRUE(editor_.ProcessWindowMessage(m.moveElement, 37, 0, result));  // and Left
    // Back where it was, the element is what it was.
    EXPECT_EQ(written(), selected);
  }
}

// A value emptied in the pane takes its attribute away, so that the theme
// gives the value again: an empty attribute would hide the theme's.
TEST_F(EditorFixture, AnEmptiedValueRemovesItsAttribute) {
  Open(
      u"<style>.presetgang { position:absolute; pr-buttonclass: presetbutton } .presetbutton {}</style>"
      u"<lumivane:presetgang id=scenes class=presetgang buttonclass=presetbutton names='A|B'"
      u" style='left:24px; top:168px;'></lumivane:presetgang>");
  ASSERT_TRUE(editor_.SelectElement(Element(u"scenes").Get(), true));
  CPropertyHandlerBase* handler = editor_.host.Handler();
  ASSERT_TRUE(handler);
  for (const char16_t* name : {u"names", u"buttonclass"}) {
    SCOPED_TRACE(U8(name));
    const int row = handler->IndexOfAttribute(GetAttributeId(name));
    ASSERT_GE(row, 0);
    handler->SetValue(row, u"");
    ASSERT_TRUE(handler->ApplyAt(row));
    ComVariant value;
    Element(u"scenes")->getAttribute(ComBSTR(name), 0, &value);
    EXPECT_EQ(value.vt, VT_NULL) << U8(editor_.GetPageText());
  }
}

TEST_F(EditorFixture, KeysWithoutASelectionOrOtherKeysMoveNothing) {
  Open(kButtonPage);
  editor_.host.SetHandler(nullptr);
  const EditorMessages& m = EditorMessages::Get();
  platform::LRESULT result = 0;
  EXPECT_TRUE(editor_.ProcessWindowMessage(m.moveElement, 37, 0, result));
  EXPECT_EQ(Place(u"btn"), std::make_pair(LONG{40}, LONG{60}));
  ASSERT_TRUE(editor_.SelectElement(Element(u"btn").Get(), true));
  editor_.TakeSnapshot();
  EXPECT_TRUE(editor_.ProcessWindowMessage(m.moveElement, 46, 0, result));  // Delete is no arrow
  EXPECT_EQ(Place(u"btn"), std::make_pair(LONG{40}, LONG{60}));
  EXPECT_FALSE(editor_.IsModified());
}

// Three selectable elements between others that are not.
constexpr char16_t kCyclePage[] =
    u"<p id=lead>intro</p>"
    u"<lumivane:button id=a style='position:absolute;left:0;top:0'>A</lumivane:button>"
    u"<span id=between>s</span>"
    u"<div id=b style='position:absolute;left:0;top:50px'>B</div>"
    u"<img id=c src=c.png style='position:absolute;left:0;top:100px'>"
    u"<p id=tail>end</p>";

TEST_F(EditorFixture, TabAndShiftTabCycleThroughSelectableElements) {
  struct Case {
    const char16_t* from;  // "" for nothing selected
    int step;
    const char16_t* to;
  } cases[] = {
      {u"", 1, u"a"},   {u"", -1, u"c"},  {u"a", 1, u"b"},
      {u"b", 1, u"c"},  {u"c", 1, u"a"},  // wraps past the end
      {u"a", -1, u"c"}, {u"c", -1, u"b"},
  };
  const EditorMessages& m = EditorMessages::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.from) + " step " + std::to_string(c.step));
    Open(kCyclePage);
    if (*c.from) {
      ASSERT_TRUE(editor_.SelectElement(Element(c.from).Get(), true));
    } else {
      editor_.host.SetHandler(nullptr);
    }
    platform::LRESULT result = 0;
    EXPECT_TRUE(editor_.ProcessWindowMessage(m.moveToNextElement, static_cast<WPARAM>(c.step), 0, result));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(U8(PaneElement()), U8(c.to));
    // The control selection follows the pane.
    auto selected = edit_.SelectedElements();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(U8(selected[0]->id()), U8(c.to));
  }
}

TEST_F(EditorFixture, TabOnAPageWithOneSelectableElementKeepsIt) {
  Open(u"<p>words</p><div id=only style='position:absolute;left:5px;top:5px'>x</div><span>s</span>");
  ASSERT_TRUE(editor_.SelectElement(Element(u"only").Get(), true));
  editor_.OnMoveToNextElement(1);
  EXPECT_EQ(PaneElement(), u"only");
  editor_.OnMoveToNextElement(-1);
  EXPECT_EQ(PaneElement(), u"only");
}

// An element in the flow is frozen where the layout put it when it is
// selected: its border box keeps its place and size out of the flow, with
// or without margins, padding and borders of its own.
TEST_F(EditorFixture, SelectingAnElementInTheFlowFreezesItWhereItIs) {
  const struct {
    const char16_t* style;
    bool plain;  // no margin, padding or border: the style holds the offsets
  } cases[] = {
      {u"width:120px", true},
      {u"margin:8px; padding:4px; border:1px solid black", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.style));
    Open(u"<div style='height:40px'>spacer</div><div id=flow style='" + std::u16string(c.style) +
         u"'>text</div>");
    ComPtr<IHTMLElement> flow = Element(u"flow");
    auto box = [&] {
      std::array<LONG, 4> b{-1, -1, -1, -1};
      flow->get_offsetLeft(&b[0]);
      flow->get_offsetTop(&b[1]);
      flow->get_offsetWidth(&b[2]);
      flow->get_offsetHeight(&b[3]);
      return b;
    };
    const std::array<LONG, 4> before = box();
    ASSERT_TRUE(editor_.SelectElement(flow.Get(), true));
    EXPECT_EQ(StyleOf(u"flow", u"position"), u"absolute");
    EXPECT_EQ(box(), before);
    if (c.plain) {
      EXPECT_EQ(U8(StyleOf(u"flow", u"left")), std::to_string(before[0]) + "px");
      EXPECT_EQ(U8(StyleOf(u"flow", u"top")), std::to_string(before[1]) + "px");
      EXPECT_EQ(U8(StyleOf(u"flow", u"width")), std::to_string(before[2]) + "px");
      EXPECT_EQ(U8(StyleOf(u"flow", u"height")), std::to_string(before[3]) + "px");
    }
  }
}

TEST_F(EditorFixture, SelectingTheBodyLeavesItsStyleAlone) {
  Open(u"<div id=x>x</div>");
  // The completed load already showed the body in the pane.
  EXPECT_EQ(PaneElement(), u"thebody");
  EXPECT_EQ(StyleOf(u"thebody", u"position"), u"");
  EXPECT_FALSE(editor_.IsModified());
}

// A click that only selects an element that is positioned already (by its
// own style or by its class) changes nothing of the page.
TEST_F(EditorFixture, SelectingAPositionedElementChangesNothing) {
  Open(
      u"<style>.placed { position: absolute; width: 120px }</style>"
      u"<div id=own style='position:absolute;left:24px;top:96px'>own</div>"
      u"<div id=byclass class=placed style='left:24px; top:140px;'>by class</div>"
      u"<lumivane:button id=btn class=placed style='left:200px; top:96px;'>Go</lumivane:button>"
      u"<div id=classonly class=placed>class only</div>");
  const std::u16string text = editor_.GetPageText();
  for (const char16_t* id : {u"own", u"byclass", u"btn", u"classonly"}) {
    ASSERT_TRUE(editor_.SelectElement(Element(id).Get(), true)) << U8(id);
    EXPECT_EQ(PaneElement(), id);
    EXPECT_EQ(U8(editor_.GetPageText()), U8(text)) << U8(id);
    EXPECT_FALSE(editor_.IsModified()) << U8(id);
  }
}

TEST_F(EditorFixture, DraggedElementIsSelectedAndThePaneRefreshed) {
  Open(kButtonPage + std::u16string(u"<div id=other style='position:absolute;left:0;top:200px'>o</div>"));
  ASSERT_TRUE(editor_.SelectElement(Element(u"other").Get(), true));
  // The edit host's notification after a drag of the button.
  ComPtr<IHTMLStyle> style;
  Element(u"btn")->get_style(style.AddressOf());
  style->setAttribute(ComBSTR(u"left"), ComVariant(u"100px"), 1);
  editor_.PostId(EditorMessages::Get().elementMoved, u"btn", 0);
  editor_.DeliverPosted();
  EXPECT_EQ(PaneElement(), u"btn");
  CPropertyHandlerBase* handler = editor_.host.Handler();
  ASSERT_TRUE(handler);
  const int x = handler->IndexOfAttribute(GetAttributeId(u"X"));
  ASSERT_GE(x, 0);
  EXPECT_EQ(U8(handler->GetDisplayValue(x, ValueForm::kDisplay)), "100");
}

// A runtime element is drawn at the size it had when the runtime laid it
// out: resized by its handles it is built again at its new size once the
// drag has ended (its picture stayed 80 by 30 in a frame of 120 by 50
// until the page was saved), and one Undo takes the whole resize back.
// Pictures and texts are drawn at their new size as they are. The element
// keeps its place among the others (built again it went last, over its
// neighbours, and so in the saved page).
TEST_F(EditorFixture, AResizedRuntimeElementIsBuiltAgainAtItsNewSize) {
  Open(
      u"<lumivane:button id=btn style='position:absolute;left:40px;top:60px;width:80px;height:30px;"
      u" dont_layout: true; textid: btn_txt'><img id=btn_img width=80 height=30 src=up.png>"
      u"<div id=btn_txt>Go</div></lumivane:button>"
      u"<img id=pic src=p.png style='position:absolute;left:300px;top:60px;width:80px;height:30px'>");
  editor_.SetGrid(1, true);
  auto Order = [&] {
    std::u16string order;
    for (platform::html::Element* e : page_->document().AllElements()) {
      if (e->id() == u"btn" || e->id() == u"pic") order += e->id() + u" ";
    }
    return order;
  };
  for (const char16_t* id : {u"btn", u"pic"}) {
    SCOPED_TRACE(U8(id));
    ASSERT_TRUE(editor_.SelectElement(Element(id).Get(), true));
    platform::html::Element* before = platform::html::ElementFrom(Element(id).Get());
    const std::pair<LONG, LONG> place = Place(id);
    // The bottom right corner, dragged 40 right and 20 down.
    const platform::html::Point corner{place.first + 80 - 1, place.second + 30 - 1};
    edit_.MouseDown(corner, platform::html::MouseButton::kLeft);
    edit_.MouseMove({corner.x + 20, corner.y + 10});
    // Notices handled while the drag goes on change nothing but the pane.
    editor_.DeliverPosted();
    EXPECT_EQ(platform::html::ElementFrom(Element(id).Get()), before);
    edit_.MouseMove({corner.x + 40, corner.y + 20});
    edit_.MouseUp({corner.x + 40, corner.y + 20}, platform::html::MouseButton::kLeft);
    editor_.DeliverPosted();
    editor_.OnIdle();
    editor_.DeliverPosted();
    EXPECT_EQ(StyleOf(id, u"width"), u"120px");
    EXPECT_EQ(StyleOf(id, u"height"), u"50px");
    EXPECT_EQ(PaneElement(), id);
    EXPECT_EQ(U8(Order()), "btn pic ");
    const bool runtime = std::u16string(id) == u"btn";
    EXPECT_EQ(platform::html::ElementFrom(Element(id).Get()) != before, runtime);
    if (runtime) {
      // Built again: the parts of the former size are gone, the marks of
      // the former layout too.
      EXPECT_FALSE(Element(u"btn_img"));
      EXPECT_NE(StyleOf(id, u"dont_layout"), u"true");
    }
    ASSERT_TRUE(editor_.OnCommand(editor_command::kUndo));
    EXPECT_EQ(StyleOf(id, u"width"), u"80px");
    EXPECT_EQ(platform::html::ElementFrom(Element(id).Get()), before);
    // Redone, it is the element built again, in its place.
    ASSERT_TRUE(editor_.OnCommand(editor_command::kRedo));
    EXPECT_EQ(StyleOf(id, u"width"), u"120px");
    EXPECT_EQ(U8(Order()), "btn pic ");
    ASSERT_TRUE(editor_.OnCommand(editor_command::kUndo));
  }
}

TEST_F(EditorFixture, DragsSnapToTheGridAndThePaneFollows) {
  Open(kButtonPage);
  ASSERT_TRUE(editor_.SelectElement(Element(u"btn").Get(), true));
  struct Case {
    int spacing;
    int dx, dy;
    const char16_t* left;
    const char16_t* top;
  } cases[] = {
      {20, 27, 33, u"60px", u"100px"},  // 67 goes down to 60, 93 up to 100
      {0, 3, 4, u"63px", u"104px"},     // spacing 0 is a one-pixel grid
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spacing);
    editor_.SetGrid(c.spacing, true);
    const platform::html::Point from = Centre(u"btn");
    const platform::html::Point to{from.x + c.dx, from.y + c.dy};
    edit_.MouseDown(from, platform::html::MouseButton::kLeft);
    edit_.MouseMove(to);
    edit_.MouseUp(to, platform::html::MouseButton::kLeft);
    EXPECT_EQ(U8(StyleOf(u"btn", u"left")), U8(c.left));
    EXPECT_EQ(U8(StyleOf(u"btn", u"top")), U8(c.top));
    // The host's notice reaches the editor, which shows the new place.
    ASSERT_FALSE(editor_.posted.empty());
    editor_.DeliverPosted();
    EXPECT_EQ(editor_.Payloads().Pending(), 0u);
    CPropertyHandlerBase* handler = editor_.host.Handler();
    ASSERT_TRUE(handler);
    const int x = handler->IndexOfAttribute(GetAttributeId(u"X"));
    ASSERT_GE(x, 0);
    EXPECT_EQ(U8(handler->GetDisplayValue(x, ValueForm::kDisplay)) + "px", U8(c.left));
  }
}

}  // namespace
}  // namespace editor_test
