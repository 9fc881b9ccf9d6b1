// Which elements the editor edits as a whole, the behaviours and
// ATOMICSELECTION they get, and the handler a selection makes.
#include <gtest/gtest.h>

#include <typeinfo>

#include "editor_fixture.h"

namespace editor_test {
namespace {

using page_test::U8;

std::string HandlerKind(CPropertyHandler* handler) {
  if (!handler) return "none";
  if (dynamic_cast<CButtonPropertyHandler*>(handler)) return "button";
  if (dynamic_cast<CBodyPropertyHandler*>(handler)) return "body";
  if (dynamic_cast<CPresetGangPropertyHandler*>(handler)) return "presetgang";
  if (dynamic_cast<CSliderGangPropertyHandler*>(handler)) return "slidergang";
  if (dynamic_cast<CSliderPropertyHandler*>(handler)) return "slider";
  if (dynamic_cast<CContainerPropertyHandler*>(handler)) return "container";
  if (dynamic_cast<CDivPropertyHandler*>(handler)) return "div";
  if (dynamic_cast<CImgPropertyHandler*>(handler)) return "img";
  return "other";
}

// One page holds every case; each row names an element of it.
constexpr char16_t kTablePage[] =
    u"<lumivane:button id=btn class=red style='position:absolute;left:10px;top:10px'>Go</lumivane:button>"
    u"<lumivane:presetgang id=pg></lumivane:presetgang>"
    u"<lumivane:slidergang id=sg></lumivane:slidergang>"
    u"<p id=para>words</p>"
    u"<div id=text>Hello</div>"
    u"<div id=marks>Tom &amp; Jerry &lt;3 &quot;x&quot;&nbsp;&gt;</div>"
    u"<div id=marked>Hello <b>you</b></div>"
    u"<lumivane:button id=btn2><div id=inbutton>label</div></lumivane:button>"
    u"<div id=leveltext class=sliderleveltext></div>"
    u"<div id=slider class='qhslider sliderleveltext'></div>"
    u"<div id=group style='width:100px;height:50px'><img id=grouped src=a.png></div>"
    u"<div id=outer ATOMICSELECTION=true>t<div id=inner>x</div></div>"
    u"<img id=notatomic src=c.png ATOMICSELECTION=false>"
    u"<span id=span>s</span>";

struct Row {
  const char16_t* id;
  bool editable;
  const char* handler;
};

TEST_F(EditorFixture, EditableElementTable) {
  Open(kTablePage);
  const Row rows[] = {
      {u"btn", true, "button"},  // runtime elements are edited whole
      {u"pg", true, "presetgang"},    {u"sg", true, "slidergang"},
      {u"para", false, "none"},        // passes the tag test, but is no known kind
      {u"text", true, "div"},          // a div of plain text
      {u"marks", true, "div"},         // plain text with "&", "<", quotes: no markup (it lost its frame)
      {u"marked", false, "div"},       // text with markup in it
      {u"inbutton", false, "div"},     // part of a runtime element
      {u"leveltext", true, "div"},     // sliderleveltext alone is no slider
      {u"slider", true, "slider"},     // slider listed before sliderleveltext
      {u"group", false, "container"},  // a sized div holding an image: a group
      {u"grouped", true, "img"},      {u"outer", false, "container"},  // holds a known element: a group
      {u"inner", false, "div"},  // the nearest ATOMICSELECTION is its parent's
      {u"notatomic", true, "img"},    {u"span", false, "none"},
      {u"thebody", false, "body"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U8(row.id));
    ComPtr<IHTMLElement> element = Element(row.id);
    ASSERT_TRUE(element);
    EXPECT_EQ(IsEditableElement(element.Get()), row.editable);
    auto handler = CreatePropertyHandler(editor_.Environment(), element.Get());
    EXPECT_EQ(HandlerKind(handler.get()), row.handler);
    // Exactly the editable elements got the behaviour at the load.
    EXPECT_EQ(CEditElementSet::Instance().Contains(element.Get()), row.editable);
  }
}

TEST_F(EditorFixture, AttachingMarksEditableElementsAndKeepsTheirOwnChoice) {
  Open(kTablePage);
  EXPECT_EQ(Attribute(u"btn", kAtomicSelection), u"true");
  EXPECT_EQ(Attribute(u"text", kAtomicSelection), u"true");
  // An element that already says it is not atomic keeps its word.
  EXPECT_EQ(Attribute(u"notatomic", kAtomicSelection), u"false");
  // A group is not editable: nothing is written into it.
  EXPECT_EQ(Attribute(u"group", kAtomicSelection), u"<null>");
  EXPECT_EQ(Attribute(u"para", kAtomicSelection), u"<null>");

  // A second pass leaves each element its one behaviour (a second one drew
  // the label and frame twice, and every insert added one more to every
  // element); an element whose behaviour was taken away gets one again.
  const LONG first = CEditElementSet::Instance().GetCookie(Element(u"btn").Get());
  EXPECT_NE(first, 0);
  EXPECT_EQ(EditBehaviorCookie(Element(u"btn").Get()), first);
  EXPECT_EQ(AttachEditBehaviors(page_->DocumentObject().Get(), editor_.factory.Get()), 0);
  EXPECT_EQ(CEditElementSet::Instance().GetCookie(Element(u"btn").Get()), first);
  auto button = ComPtr<IHTMLElement2>::QueryFrom(Element(u"btn").Get());
  VARIANT_BOOL removed = VARIANT_FALSE;
  button->removeBehavior(first, &removed);
  ASSERT_EQ(removed, VARIANT_TRUE);
  EXPECT_EQ(EditBehaviorCookie(Element(u"btn").Get()), 0);
  EXPECT_EQ(AttachEditBehaviors(page_->DocumentObject().Get(), editor_.factory.Get()), 1);
  EXPECT_NE(EditBehaviorCookie(Element(u"btn").Get()), 0);
  EXPECT_EQ(CEditElementSet::Instance().GetCookie(Element(u"btn").Get()),
            EditBehaviorCookie(Element(u"btn").Get()));
}

TEST_F(EditorFixture, EditElementSetKeysByIdAndIgnoresElementsWithoutOne) {
  Open(u"<div id=a>x</div>");
  CEditElementSet& set = CEditElementSet::Instance();
  set.Clear();
  ComPtr<IHTMLElement> a = Element(u"a");
  set.Set(a.Get(), 7);
  EXPECT_TRUE(set.Contains(a.Get()));
  EXPECT_EQ(set.GetCookie(a.Get()), 7);
  EXPECT_TRUE(set.Remove(a.Get()));
  EXPECT_FALSE(set.Remove(a.Get()));
  EXPECT_EQ(set.GetCookie(a.Get()), 0);

  ComPtr<IHTMLElement> anonymous;
  page_->DocumentObject()->createElement(ComBSTR(u"div"), anonymous.AddressOf());
  ASSERT_TRUE(anonymous);
  set.Set(anonymous.Get(), 9);
  EXPECT_EQ(set.Size(), 0u);
}

}  // namespace
}  // namespace editor_test
