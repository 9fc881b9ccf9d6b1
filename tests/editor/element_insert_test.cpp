/*
 * Tests element insertion: the exact markup each insert kind produces, how new ids are numbered,
 * which class a new element gets, where successive inserts are placed, and the lookups from
 * template and command numbers. Each insert test loads a page into the fixture, then calls
 * InsertElement with an InsertCascade. The position a new element gets depends on how many earlier
 * inserts used that same cascade.
 */
#include "editor/element_insert.h"

#include <gtest/gtest.h>

#include "editor/editor_test_util.h"
#include "platform/html/bindings/page_test_util.h"
#include "platform/html/parser/serializer.h"

namespace {

using editor_test::Utf8;

class ElementInsertTest : public page_test::PageFixture {};

// Each kind, into a page whose style sheets and options name no class: the
// exact markup appended at the end of the body.
TEST_F(ElementInsertTest, InsertsEachKindWithItsExactMarkup) {
  struct Case {
    InsertKind kind;
    const char* markup;
  } cases[] = {
      {InsertKind::kButton,
       "<lumivane:button ATOMICSELECTION=\"true\" class=\"korvena_button\" id=\"Button_0001\" "
       "style=\"position:absolute;left:20px; top:20px\" text=\"Button_0001\">Button_0001</lumivane:button>"},
      {InsertKind::kPresetGang,
       "<lumivane:presetgang ATOMICSELECTION=\"true\" class=\"presetgang\" id=\"PresetGang_0001\" "
       "style=\"position:absolute;left:40px; top:40px\"></lumivane:presetgang>"},
      {InsertKind::kSliderGang,
       "<lumivane:slidergang ATOMICSELECTION=\"true\" class=\"verticalgang\" id=\"SliderGang_0001\" "
       "style=\"position:absolute;left:60px; top:60px\"></lumivane:slidergang>"},
      {InsertKind::kSlider,
       "<div ATOMICSELECTION=\"true\" class=\"verticalslider logicalslider\" id=\"Slider_0001\" "
       "style=\"position:absolute;left:80px; top:80px\"></div>"},
      {InsertKind::kText,
       "<div ATOMICSELECTION=\"true\" class=\"text_line\" id=\"Text_0001\" "
       "style=\"position:absolute;left:100px; top:100px\" text=\"Text_0001\">Text_0001</div>"},
      {InsertKind::kImage,
       "<img ATOMICSELECTION=\"true\" id=\"Image_0001\" src=\"img/Lamp.png\" "
       "style=\"position:absolute;left:120px; top:120px\">"},
  };
  // The body already holds a paragraph, so the lastChild check shows each new element is appended
  // after existing content.
  Load(u"<html><body><p>before</p></body></html>");
  CStyleRegistry registry;
  registry.LoadFromDocument(page_->DocumentObject().Get());
  // One cascade serves all six cases, so each insert takes the next step: left and top run 20, 40,
  // … 120 in case order.
  InsertCascade cascade;
  for (const Case& c : cases) {
    // The page has no style sheet and the options are empty, so every class comes from the
    // built-in choice. The image's expected markup carries no class attribute.
    const std::u16string cls = ChooseInsertClass(registry, c.kind, InsertClassOptions{});
    // Only the image kind is given a source; every other kind passes an empty one.
    platform::html::Element* added = InsertElement(page_->document(), c.kind, cls, cascade,
                                                   c.kind == InsertKind::kImage ? u"img/Lamp.png" : u"");
    ASSERT_NE(added, nullptr) << c.markup;
    EXPECT_EQ(Utf8(platform::html::SerializeNode(*added)), c.markup);
    EXPECT_EQ(page_->document().body()->lastChild(), added) << c.markup;
  }
  EXPECT_EQ(Utf8(InsertUndoTitle(InsertKind::kButton)), "Insert Button");
  EXPECT_EQ(Utf8(InsertUndoTitle(InsertKind::kSliderGang)), "Insert Slider Gang");
  EXPECT_EQ(Utf8(InsertUndoTitle(InsertKind::kText)), "Insert Text");
}

TEST_F(ElementInsertTest, TakesTheFirstFreeIdAndReusesGaps) {
  // Ids 0001 and 0003 are taken, even though they are on plain divs. The first insert fills the
  // gap with 0002; the second passes over 0003 and gets 0004.
  Load(u"<html><body><div id=\"Button_0001\"></div><div id=\"Button_0003\"></div></body></html>");
  InsertCascade cascade;
  auto* second = InsertElement(page_->document(), InsertKind::kButton, u"b", cascade);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Utf8(second->id()), "Button_0002");
  EXPECT_EQ(Utf8(InsertElement(page_->document(), InsertKind::kButton, u"b", cascade)->id()), "Button_0004");
}

TEST_F(ElementInsertTest, ChoosesThePagesDefaultThenTheOptionThenTheBuiltInClass) {
  // The page's style rule marks .Blue as the button default, so it wins over the buttonClass
  // option. Text has no page default, so its option is used without the dot. The slider gang has
  // neither, so it falls back to the built-in class.
  Load(u"<html><head><style>.Blue { lumivane-type: button-default }</style></head><body></body></html>");
  CStyleRegistry registry;
  registry.LoadFromDocument(page_->DocumentObject().Get());
  InsertClassOptions options;
  options.buttonClass = u"Optioned";
  options.textClass = u".Caption";
  EXPECT_EQ(Utf8(ChooseInsertClass(registry, InsertKind::kButton, options)), "Blue");  // leading dot dropped
  EXPECT_EQ(Utf8(ChooseInsertClass(registry, InsertKind::kText, options)), "Caption");
  EXPECT_EQ(Utf8(ChooseInsertClass(registry, InsertKind::kSliderGang, options)), "verticalgang");
}

// Positions step by 20 from 20,20. After 24 calls the cascade stands at 480,480, so the 25th call
// wraps to 0,0 and the next one starts again at 20,20.
TEST(InsertCascadeTest, StepsBy20AndWrapsPastTheBottom) {
  InsertCascade cascade;
  EXPECT_EQ(Utf8(cascade.Next()), "left:20px; top:20px");
  for (int i = 2; i <= 24; ++i) cascade.Next();
  EXPECT_EQ(cascade.x(), 480);
  EXPECT_EQ(cascade.y(), 480);
  EXPECT_EQ(Utf8(cascade.Next()), "left:0px; top:0px");  // the 25th: y would pass 480
  EXPECT_EQ(Utf8(cascade.Next()), "left:20px; top:20px");
}

// Templates 106 and 107 have markup while 103 gives an empty string. Command 32835 maps to a
// slider, and command 1 is not an insert command.
TEST(ElementTemplateTest, KnowsTheThemeEditorsTemplates) {
  EXPECT_EQ(Utf8(ElementTemplate(106)), "<div class=\"mystyle\">Text</div>");
  EXPECT_EQ(Utf8(ElementTemplate(107)), "Body Text");
  EXPECT_EQ(Utf8(ElementTemplate(103)), "");
  InsertKind kind;
  ASSERT_TRUE(InsertKindOfCommand(32835, &kind));
  EXPECT_EQ(kind, InsertKind::kSlider);
  EXPECT_FALSE(InsertKindOfCommand(1, &kind));
}

}  // namespace
