#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/dom/work_counts.h"
#include "platform/html/style/inline_style.h"
#include "platform/html/style/style_resolver.h"
#include "style_test_util.h"

namespace platform::html {
namespace {

using test::Add;
using test::AddStyle;

std::string Show(const std::optional<std::u16string>& v) { return v ? ToUtf8(*v) : "(null)"; }

// Each row: the sheet text, the element's attributes, and what
// currentStyle gives for one property.
struct OrderCase {
  const char* what;
  std::u16string_view sheet;
  test::Attrs attrs;
  std::u16string_view property;
  std::optional<std::u16string> expected;
};

TEST(CascadeTest, OrderOfOrigins) {
  const OrderCase cases[] = {
      {"engine's sheet", u"", {}, u"marginLeft", u"10px"},
      {"attribute over engine's sheet", u"", {{u"leftmargin", u"0"}}, u"marginLeft", u"0px"},
      {"attribute alone", u"", {{u"bgcolor", u"Red"}}, u"backgroundColor", u"#ff0000"},
      {"any rule over an attribute",
       u"* { background-color: blue }",
       {{u"bgcolor", u"red"}},
       u"backgroundColor",
       u"blue"},
      {"inline over rules",
       u"#b { color: red }",
       {{u"id", u"b"}, {u"style", u"color: green"}},
       u"color",
       u"green"},
      {"important rule over inline",
       u"body { color: red !important }",
       {{u"style", u"color: green"}},
       u"color",
       u"red"},
      {"important inline over important rule",
       u"#b { color: red !important }",
       {{u"id", u"b"}, {u"style", u"color: green !important"}},
       u"color",
       u"green"},
      {"specificity over order",
       u"#b { color: red } .c { color: blue } body { color: gray }",
       {{u"id", u"b"}, {u"class", u"c"}},
       u"color",
       u"red"},
      {"class over type", u".c { color: blue } body { color: gray }", {{u"class", u"c"}}, u"color", u"blue"},
      {"later wins at equal specificity",
       u".c { color: blue } .d { color: gray }",
       {{u"class", u"c d"}},
       u"color",
       u"gray"},
      {"important beats specificity",
       u".c { color: blue !important } #b.c { color: gray }",
       {{u"id", u"b"}, {u"class", u"c"}},
       u"color",
       u"blue"},
      {"shorthand and longhand in order",
       u"body { background-image: url(a.gif) } .c { background: none }",
       {{u"class", u"c"}},
       u"backgroundImage",
       u"none"},
      {"invalid shorthand ignored",
       u"body { background-image: url(a.gif) } .c { background: bogus 1 2 3 }",
       {{u"class", u"c"}},
       u"backgroundImage",
       u"url(a.gif)"},
  };
  for (const auto& c : cases) {
    test::Page page;
    AddStyle(*page.head, c.sheet);
    for (const auto& [name, value] : c.attrs) page.body->SetAttribute(name, value);
    StyleResolver resolver(page.doc);
    EXPECT_EQ(Show(resolver.CascadedValue(*page.body, c.property)), Show(c.expected)) << c.what;
  }
}

TEST(CascadeTest, SheetsInTreeOrderWithLinkedFiles) {
  test::Page page;
  std::map<std::u16string, std::u16string> files = {
      {u"a.css", u".x { color: red; pr-rows: 1 } .y { color: red }"},
      {u"c.css", u".x { pr-rows: 3 }"},
  };
  std::vector<std::u16string> asked;
  Add(*page.head, u"link", {{u"rel", u"StyleSheet"}, {u"href", u"a.css"}});
  AddStyle(*page.head, u".x { color: blue; pr-rows: 2 }");
  Add(*page.head, u"link", {{u"rel", u"alternate stylesheet"}, {u"href", u"alt.css"}});
  Add(*page.head, u"link", {{u"rel", u"icon"}, {u"href", u"i.ico"}});
  Add(*page.head, u"link", {{u"rel", u"stylesheet"}, {u"href", u"missing.css"}});
  Element* x = Add(*page.body, u"div", {{u"class", u"x y"}});
  AddStyle(*page.body, u".y { color: green }");  // a sheet in the body counts in its place
  Add(*page.body, u"link", {{u"rel", u"stylesheet"}, {u"href", u"c.css"}});

  StyleResolver resolver(page.doc, [&](const Element& link, const std::u16string& href) {
    asked.push_back(href);
    auto it = files.find(href);
    return it == files.end() ? std::nullopt : std::optional<std::u16string>(it->second);
  });
  const auto& sheets = resolver.StyleSheets();
  ASSERT_EQ(sheets.size(), 5u);
  EXPECT_EQ(sheets[0].href, u"a.css");
  EXPECT_EQ(sheets[0].sheet->rules().size(), 2u);
  EXPECT_EQ(sheets[1].href, u"");
  EXPECT_EQ(sheets[2].href, u"missing.css");
  EXPECT_TRUE(sheets[2].sheet->rules().empty());  // listed, with no rules
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"a.css", u"missing.css", u"c.css"}));

  EXPECT_EQ(resolver.CascadedValue(*x, u"color"), u"green");
  EXPECT_EQ(resolver.CascadedValue(*x, u"pr-rows"), u"3");

  // Sheets whose source did not change are kept: a file is read once.
  resolver.Invalidate();
  EXPECT_EQ(resolver.StyleSheets().size(), 5u);
  EXPECT_EQ(asked.size(), 3u);
}

TEST(CascadeTest, UnknownPropertiesComeAsWrittenAndDoNotInherit) {
  test::Page page;
  AddStyle(*page.head,
           u".Slider { sl-handleImg: url('handle_v.gif'); sl-handleSize: 24 }\n"
           u".Btn { upImage: up.gif; downImage: \"down.gif\"; press-color: #FF0000; text-offsetx: 12px }");
  Element* slider = Add(*page.body, u"lumivane:slidergang", {{u"class", u"slider"}});
  Element* inner = Add(*slider, u"div");
  Element* button =
      Add(*page.body, u"lumivane:button",
          {{u"class", u"btn"}, {u"style", u"dont_layout: true; textid: b1_txt; upImage: mine.gif"}});
  StyleResolver resolver(page.doc);

  struct Case {
    Element* element;
    std::u16string_view name;
    std::optional<std::u16string> value;
  };
  const Case cases[] = {
      {slider, u"sl-handleImg", u"url('handle_v.gif')"},
      {slider, u"SL-HANDLESIZE", u"24"},
      {slider, u"sl-gap", std::nullopt},
      {inner, u"sl-handleImg", std::nullopt},  // not inherited
      {button, u"upImage", u"mine.gif"},       // inline over the class
      {button, u"downimage", u"\"down.gif\""},
      {button, u"press-color", u"#FF0000"},
      {button, u"text-offsetx", u"12px"},
      {button, u"dont_layout", u"true"},
      {button, u"TextID", u"b1_txt"},
      {button, u"tgl-ontext", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(resolver.CascadedValue(*c.element, c.name)), Show(c.value)) << ToUtf8(c.name);
  }
}

// A style of many declarations of properties the engine does not know
// (a page's own settings) cascades in time linear in their number: each
// is found among the others without a look at all of them (90,000 of them
// took 18 s). The values looked at are counted: four times the
// declarations look at four times the values, where a look through all of
// them for each took sixteen; the last of each kind wins.
TEST(CascadeTest, ManyUnknownDeclarationsCascadeInLinearTime) {
  auto cascade = [&](int count) {
    test::Page page;
    std::u16string style;
    for (int i = 0; i < count; ++i)
      style += u"setting-" + FromUtf8(std::to_string(i)) + u": " + FromUtf8(std::to_string(i)) + u"; ";
    style += u"setting-0: last";
    Element* div = Add(*page.body, u"div", {{u"style", style}});
    StyleResolver resolver(page.doc);
    const uint64_t before = ThreadWorkCounts().valuesExamined;
    EXPECT_EQ(Show(resolver.CascadedValue(*div, u"setting-0")), "last");
    EXPECT_EQ(Show(resolver.CascadedValue(*div, u"setting-" + FromUtf8(std::to_string(count - 1)))),
              std::to_string(count - 1));
    return ThreadWorkCounts().valuesExamined - before;
  };
  const uint64_t small = cascade(5000);
  const uint64_t large = cascade(20000);
  EXPECT_LE(large, 5 * small) << "values examined: " << small << " for 5000, " << large << " for 20000";
}

// The filter property: its text as written (single-spaced) from sheets and
// inline style, and the image loader the computed style reads out of it.
TEST(CascadeTest, FilterTextAndItsImageLoader) {
  test::Page page;
  AddStyle(*page.head,
           u".alpha { filter: progid:DXImageTransform.Microsoft.AlphaImageLoader(src='up.png',"
           u"   sizingMethod='scale') }\n"
           u".fade { filter: alpha(opacity=50) }");
  Element* fromSheet = Add(*page.body, u"div", {{u"class", u"alpha"}});
  Element* child = Add(*fromSheet, u"div");
  Element* inheriting = Add(*fromSheet, u"div", {{u"style", u"filter: inherit"}});
  Element* inlineOverSheet = Add(
      *page.body, u"div",
      {{u"class", u"alpha"},
       {u"style",
        u"visibility:hidden;filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src=\"dn.png\");"}});
  Element* fade = Add(*page.body, u"div", {{u"class", u"fade"}});
  Element* broken =
      Add(*page.body, u"div",
          {{u"style", u"filter: progid:DXImageTransform.Microsoft.AlphaImageLoader(src 'a.png')"}});
  Element* plain = Add(*page.body, u"div");
  StyleResolver resolver(page.doc);

  struct Case {
    const char* what;
    Element* element;
    std::optional<std::u16string> text;
    std::u16string_view image;
    css::AlphaSizing sizing;
  };
  const Case cases[] = {
      {"from a sheet", fromSheet,
       u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src='up.png', sizingMethod='scale')", u"up.png",
       css::AlphaSizing::kScale},
      {"not inherited", child, u"", u"", css::AlphaSizing::kImage},
      {"inherited when asked", inheriting,
       u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src='up.png', sizingMethod='scale')", u"up.png",
       css::AlphaSizing::kScale},
      {"inline over the sheet", inlineOverSheet,
       u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src=\"dn.png\")", u"dn.png",
       css::AlphaSizing::kImage},
      {"another filter: text only", fade, u"alpha(opacity=50)", u"", css::AlphaSizing::kImage},
      {"unreadable: text only", broken, u"progid:DXImageTransform.Microsoft.AlphaImageLoader(src 'a.png')",
       u"", css::AlphaSizing::kImage},
      {"unset", plain, u"", u"", css::AlphaSizing::kImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Show(resolver.CascadedValue(*c.element, u"filter")), Show(c.text));
    const ComputedStyle& style = resolver.Style(*c.element);
    EXPECT_EQ(ToUtf8(style.filterImage), ToUtf8(c.image));
    EXPECT_EQ(style.filterSizing, c.sizing);
  }
}

TEST(CascadeTest, StandardPropertiesInheritOrStartFromTheirInitialValue) {
  test::Page page;
  AddStyle(*page.head,
           u"#outer { color: navy; font-weight: bold; visibility: hidden; width: 300px; position: absolute;"
           u" cursor: pointer; text-align: center }\n"
           u"#inner { width: inherit; border-style: solid }");
  Element* outer = Add(*page.body, u"div", {{u"id", u"outer"}});
  Element* inner = Add(*outer, u"span", {{u"id", u"inner"}});
  Element* item = Add(*outer, u"li");
  Element* cell = Add(*outer, u"td");
  Element* button = Add(*outer, u"lumivane:button");
  StyleResolver resolver(page.doc);

  struct Case {
    Element* element;
    std::u16string_view name;
    std::u16string_view value;
  };
  const Case cases[] = {
      {inner, u"color", u"navy"},  // inherited
      {inner, u"fontWeight", u"bold"},
      {inner, u"visibility", u"hidden"},
      {inner, u"cursor", u"pointer"},
      {inner, u"textAlign", u"center"},
      {inner, u"width", u"300px"},      // "inherit" written
      {inner, u"height", u"auto"},      // initial
      {inner, u"position", u"static"},  // not inherited
      {inner, u"zIndex", u"auto"},
      {inner, u"float", u"none"},
      {inner, u"backgroundImage", u"none"},
      {inner, u"backgroundColor", u"transparent"},
      {inner, u"overflow", u"visible"},
      {inner, u"marginTop", u"0px"},
      {inner, u"left", u"auto"},
      {inner, u"borderTopColor", u"navy"},  // the element's colour
      {inner, u"borderTopWidth", u"medium"},
      {inner, u"borderStyle", u"solid"},       // four equal sides read as one
      {page.body, u"visibility", u"inherit"},  // nothing sets it anywhere
      {page.body, u"color", u"#000000"},
      {page.body, u"margin", u"15px 10px 15px 10px"},
      {inner, u"display", u"inline"},
      {outer, u"display", u"block"},
      {item, u"display", u"list-item"},
      {cell, u"display", u"table-cell"},
      {button, u"display", u"inline"},
      {page.head, u"display", u"none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(resolver.CascadedValue(*c.element, c.name)), ToUtf8(c.value))
        << ToUtf8(c.element->qualifiedName()) << " " << ToUtf8(c.name);
  }
}

TEST(CascadeTest, PresentationalAttributes) {
  test::Page page;
  page.body->SetAttribute(u"topmargin", u"5");
  page.body->SetAttribute(u"text", u"00ff00");
  page.body->SetAttribute(u"background", u"images/back \"1\".gif");
  Element* img = Add(*page.body, u"img",
                     {{u"width", u"120"}, {u"height", u"50%"}, {u"border", u"2"}, {u"align", u"right"}});
  Element* font = Add(*page.body, u"font", {{u"color", u"red"}, {u"face", u"Arial"}, {u"size", u"+2"}});
  Element* cell =
      Add(*page.body, u"td", {{u"align", u"middle"}, {u"bgcolor", u"nonsense"}, {u"width", u"wide"}});
  Element* div = Add(*page.body, u"div", {{u"align", u"RIGHT"}, {u"height", u"40px"}});
  Element* span = Add(*page.body, u"span", {{u"align", u"right"}, {u"width", u"10"}});  // not for span
  Element* table = Add(*page.body, u"table", {{u"width", u"2000000"}, {u"height", u"12.50"}});
  StyleResolver resolver(page.doc);

  struct Case {
    Element* element;
    std::u16string_view name;
    std::u16string_view value;
  };
  const Case cases[] = {
      {page.body, u"marginTop", u"5px"},
      {page.body, u"marginLeft", u"10px"},  // the engine's own
      {page.body, u"color", u"#00ff00"},
      {page.body, u"backgroundImage", u"url(\"images/back \\\"1\\\".gif\")"},
      {img, u"width", u"120px"},
      {img, u"height", u"50%"},
      {img, u"borderLeftWidth", u"2px"},
      {img, u"borderLeftStyle", u"solid"},
      {img, u"float", u"right"},
      {font, u"color", u"#ff0000"},
      {font, u"fontFamily", u"Arial"},
      {font, u"fontSize", u"x-large"},
      {cell, u"textAlign", u"center"},
      {cell, u"backgroundColor", u"transparent"},
      {cell, u"width", u"auto"},
      {div, u"textAlign", u"right"},
      {div, u"height", u"40px"},
      {span, u"textAlign", u"left"},
      {span, u"width", u"auto"},
      {table, u"width", u"2000000px"},
      {table, u"height", u"12.5px"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(resolver.CascadedValue(*c.element, c.name)), ToUtf8(c.value))
        << ToUtf8(c.element->qualifiedName()) << " " << ToUtf8(c.name);
  }
  EXPECT_EQ(resolver.Style(*page.body).backgroundImage, u"images/back \"1\".gif");
}

TEST(CascadeTest, InlineStyleWrittenByScriptAndReadBack) {
  test::Page page;
  AddStyle(*page.head, u".txt { color: blue; font-weight: normal }");
  Element* text = Add(*page.body, u"div", {{u"class", u"txt"}, {u"style", u"left: 0px"}});
  StyleResolver resolver(page.doc);
  EXPECT_EQ(resolver.CascadedValue(*text, u"color"), u"blue");

  ASSERT_TRUE(SetInlineStyleProperty(*text, u"color", u"#ff0000"));
  ASSERT_TRUE(SetInlineStyleProperty(*text, u"fontWeight", u"bold"));
  ASSERT_TRUE(SetInlineStyleProperty(*text, u"backgroundImage", u"none"));
  EXPECT_EQ(text->GetAttribute(u"style"),
            u"left: 0px; color: #ff0000; font-weight: bold; background-image: none");
  resolver.Invalidate();
  EXPECT_EQ(resolver.CascadedValue(*text, u"color"), u"#ff0000");
  EXPECT_EQ(resolver.CascadedValue(*text, u"font-weight"), u"bold");

  // "" lets the sheet apply again.
  ASSERT_TRUE(SetInlineStyleProperty(*text, u"color", u""));
  ASSERT_TRUE(SetInlineStyleProperty(*text, u"fontWeight", u""));
  resolver.Invalidate();
  EXPECT_EQ(resolver.CascadedValue(*text, u"color"), u"blue");
  EXPECT_EQ(resolver.CascadedValue(*text, u"fontWeight"), u"normal");
  EXPECT_EQ(GetInlineStyleProperty(*text, u"background-image"), u"none");

  // A refused value leaves the attribute alone; clearing on a bare element adds nothing.
  EXPECT_FALSE(SetInlineStyleProperty(*text, u"color", u"red; position: fixed"));
  EXPECT_EQ(text->GetAttribute(u"style"), u"left: 0px; background-image: none");
  Element* bare = Add(*page.body, u"div");
  EXPECT_TRUE(SetInlineStyleProperty(*bare, u"color", u""));
  EXPECT_FALSE(bare->HasAttribute(u"style"));
  EXPECT_TRUE(RemoveInlineStyleProperty(*text, u"LEFT"));
  EXPECT_EQ(text->GetAttribute(u"style"), u"background-image: none");
}

// Counts what the page and the editor's undo are told of.
struct ChangeCounter final : MutationObserver, ChangeRecorder {
  void NodeChanged(Node&, Change, std::u16string_view) override { ++changes; }
  void ChildrenWillChange(Node&) override { ++recorded; }
  void AttributesWillChange(Element&) override { ++recorded; }
  void TextWillChange(CharacterData&) override { ++recorded; }
  int changes = 0;
  int recorded = 0;
};

// A write that leaves the style as it is (the value it holds, or the removal
// of what it does not hold) is no change: the attribute keeps the page's
// own text, and neither the page nor the undo hears of it.
TEST(CascadeTest, AWriteThatChangesNothingLeavesTheElementAlone) {
  test::Page page;
  const std::u16string text = u"LEFT:0px;visibility:inherit; Position :absolute;bogus;";
  Element* cell = Add(*page.body, u"img", {{u"style", text}});
  ChangeCounter counter;
  page.doc->SetObserver(&counter);
  page.doc->SetRecorder(&counter);
  const struct {
    std::u16string_view name, value;
  } unchanged[] = {
      {u"visibility", u"inherit"},
      {u"visibility", u"  inherit "},
      {u"position", u"absolute"},
      {u"left", u"0px"},
      {u"color", u""},
      {u"fontWeight", u""},
      {u"x-custom", u""},
  };
  for (const auto& c : unchanged) {
    EXPECT_TRUE(SetInlineStyleProperty(*cell, c.name, c.value)) << ToUtf8(c.name);
    EXPECT_EQ(cell->GetAttribute(u"style"), text) << ToUtf8(c.name);
  }
  EXPECT_EQ(counter.changes, 0);
  EXPECT_EQ(counter.recorded, 0);
  Element* bare = Add(*page.body, u"div");
  counter = ChangeCounter();
  EXPECT_TRUE(SetInlineStyleProperty(*bare, u"color", u""));
  EXPECT_FALSE(bare->HasAttribute(u"style"));
  EXPECT_EQ(counter.changes + counter.recorded, 0);

  // A change is written as before: the whole block, in its own form.
  EXPECT_TRUE(SetInlineStyleProperty(*cell, u"visibility", u"hidden"));
  EXPECT_EQ(cell->GetAttribute(u"style"), u"left: 0px; visibility: hidden; position: absolute");
  EXPECT_EQ(counter.changes, 1);
  EXPECT_EQ(counter.recorded, 1);
  page.doc->SetObserver(nullptr);
  page.doc->SetRecorder(nullptr);
}

// Writing a plain value (a keyword, an id, a length) reads no style text:
// the block the attribute held is known, the value needs no reading back to
// show that it survives, and the block written is known as its new text.
TEST(CascadeTest, PlainWritesReadNoStyleText) {
  test::Page page;
  Element* button = Add(*page.body, u"div", {{u"style", u"left:10px;top:20px"}});
  EXPECT_EQ(GetInlineStyleProperty(*button, u"left"), u"10px");
  const uint64_t before = ThreadWorkCounts().styleTextsParsed;
  ASSERT_TRUE(SetInlineStyleProperty(*button, u"backgroundImage", u"none"));
  ASSERT_TRUE(SetInlineStyleProperty(*button, u"dont_layout", u"true"));
  ASSERT_TRUE(SetInlineStyleProperty(*button, u"textid", u"Button_1_txt"));
  ASSERT_TRUE(SetInlineStyleProperty(*button, u"overflow", u"hidden"));
  ASSERT_TRUE(SetInlineStyleProperty(*button, u"color", u""));
  ASSERT_TRUE(SetInlineStyleProperty(*button, u"overflow", u"hidden"));
  EXPECT_EQ(GetInlineStyleProperty(*button, u"textid"), u"Button_1_txt");
  EXPECT_EQ(ThreadWorkCounts().styleTextsParsed, before);
  EXPECT_EQ(button->GetAttribute(u"style"),
            u"left: 10px; top: 20px; background-image: none; dont_layout: true; textid: Button_1_txt; "
            u"overflow: hidden");
}

// Clearing a property removes what sets it, also through a shorthand that
// sets it or longhands that a cleared shorthand sets; what nothing sets is
// left as the page wrote it.
TEST(CascadeTest, ClearingAPropertyRemovesWhatSetsIt) {
  test::Page page;
  const struct {
    std::u16string_view style, name, after;
  } cases[] = {
      {u"margin: 1px 2px; color: red", u"marginTop",
       u"margin-right: 2px; margin-bottom: 1px; margin-left: 2px; color: red"},
      {u"border-top: 1px solid red", u"borderWidth", u"border-top-style: solid; border-top-color: red"},
      {u"border-top-width: 1px; color: red", u"border", u"color: red"},
      {u"X-Custom: 1; color: red", u"x-custom", u"color: red"},
      {u"color: red; COLOR: blue", u"color", u""},
      {u"Color :red;x-custom:1", u"background", u"Color :red;x-custom:1"},
      {u"Color :red;x-custom:1", u"x-other", u"Color :red;x-custom:1"},
      {u"Color :red;x-custom:1", u"marginTop", u"Color :red;x-custom:1"},
  };
  for (const auto& c : cases) {
    Element* box = Add(*page.body, u"div", {{u"style", c.style}});
    EXPECT_TRUE(SetInlineStyleProperty(*box, c.name, u" "));
    EXPECT_EQ(ToUtf8(box->GetAttribute(u"style")), ToUtf8(c.after))
        << ToUtf8(c.style) << " less " << ToUtf8(c.name);
  }
}

// More distinct style texts than the recent ones kept: each still reads as
// its own text, none read again while its element keeps it.
TEST(CascadeTest, StyleTextsPastTheKeptOnesReadRight) {
  test::Page page;
  std::vector<Element*> boxes;
  for (int i = 0; i < 600; ++i) {
    boxes.push_back(Add(*page.body, u"div", {{u"style", u"top: 1px"}}));
    ASSERT_TRUE(SetInlineStyleProperty(*boxes.back(), u"left", FromUtf8(std::to_string(i) + "px")));
  }
  const uint64_t before = ThreadWorkCounts().styleTextsParsed;
  for (int i = 599; i >= 500; --i)
    EXPECT_EQ(GetInlineStyleProperty(*boxes[i], u"left"), FromUtf8(std::to_string(i) + "px"));
  EXPECT_EQ(ThreadWorkCounts().styleTextsParsed, before);
  for (int i = 0; i < 600; ++i)
    EXPECT_EQ(GetInlineStyleProperty(*boxes[i], u"left"), FromUtf8(std::to_string(i) + "px"));
  EXPECT_EQ(ThreadWorkCounts().styleTextsParsed, before);
}

// What an element keeps of its style attribute goes with the text: the
// attribute set, removed, added again, put back by undo or changed in case
// of its name reads as its new text.
TEST(CascadeTest, AKeptStyleFollowsItsAttribute) {
  test::Page page;
  Element* box = Add(*page.body, u"div", {{u"style", u"left: 1px"}});
  EXPECT_EQ(GetInlineStyleProperty(*box, u"left"), u"1px");
  box->SetAttribute(u"STYLE", u"left: 2px");
  EXPECT_EQ(GetInlineStyleProperty(*box, u"left"), u"2px");
  std::vector<Attribute> old{{u"style", u"left: 3px"}};
  box->SwapAttributesForUndo(old);
  EXPECT_EQ(GetInlineStyleProperty(*box, u"left"), u"3px");
  ASSERT_TRUE(box->RemoveAttribute(u"style"));
  EXPECT_EQ(GetInlineStyleProperty(*box, u"left"), std::nullopt);
  box->AppendParsedAttribute({u"style", u"left: 4px"});
  EXPECT_EQ(GetInlineStyleProperty(*box, u"left"), u"4px");
  ASSERT_TRUE(SetInlineStyleProperty(*box, u"top", u"5px"));
  box->SetAttribute(u"title", u"x");
  EXPECT_EQ(GetInlineStyleProperty(*box, u"top"), u"5px");
  EXPECT_EQ(GetInlineStyleProperty(*box, u"left"), u"4px");
}

// What fuzzing found: a value that ended its string at a line break made the
// rest of it declarations of their own, so that setting the width turned
// the element blue and dropped its width.
TEST(CascadeTest, AValueSetByScriptAddsNoDeclarations) {
  test::Page page;
  Element* box = Add(*page.body, u"div", {{u"style", u"position: absolute; width: 50px"}});
  StyleResolver resolver(page.doc);
  EXPECT_FALSE(SetInlineStyleProperty(*box, u"width", u"'\n;color:blue;x:'"));
  EXPECT_EQ(box->GetAttribute(u"style"), u"position: absolute; width: 50px");
  resolver.Invalidate();
  EXPECT_EQ(resolver.Style(*box).width, Length::Px(50));
  EXPECT_EQ(resolver.Style(*box).color, css::Color::Rgb(0x000000));
  EXPECT_EQ(resolver.CascadedValue(*box, u"x"), std::nullopt);
}

// What a page-text helper looking for ".name" over styleSheets and rules does.
const css::StyleRule* FindClassRule(StyleResolver& resolver, std::u16string_view className) {
  const std::u16string wanted = u"." + std::u16string(className);
  for (const auto& sheet : resolver.StyleSheets()) {
    for (const auto& rule : sheet.sheet->rules()) {
      if (EqualsAsciiNoCase(rule.selectorText, wanted)) return &rule;
    }
  }
  return nullptr;
}

TEST(CascadeTest, RulesListedForScriptAndChangedThroughThem) {
  test::Page page;
  AddStyle(*page.head, u"<!-- .a, .SliderClass { width: 20px } -->");
  AddStyle(*page.head, u"@import url(x.css); .sliderclass { sl-handleImg: url(h.gif) } .b { alpha: true }");
  Element* box = Add(*page.body, u"div", {{u"class", u"sliderClass"}});
  StyleResolver resolver(page.doc);

  const css::StyleRule* rule = FindClassRule(resolver, u"sliderclass");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->selectorText, u".SliderClass");  // the first one, in the first sheet
  EXPECT_EQ(rule->style->GetPropertyValue(u"width"), u"20px");
  EXPECT_EQ(rule->style->GetPropertyValue(u"sl-handleImg"), std::nullopt);
  const css::StyleRule* b = FindClassRule(resolver, u"B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->style->GetPropertyValue(u"alpha"), u"true");
  EXPECT_EQ(FindClassRule(resolver, u"missing"), nullptr);

  // A change made through a rule survives the next Invalidate.
  rule->style->SetProperty(u"width", u"30px");
  resolver.Invalidate();
  EXPECT_EQ(resolver.CascadedValue(*box, u"width"), u"30px");
  EXPECT_EQ(resolver.Style(*box).width, Length::Px(30));

  // New sheet text is read anew.
  resolver.StyleSheets()[0].owner->SetTextContent(u".sliderclass { width: 40px }");
  resolver.Invalidate();
  EXPECT_EQ(resolver.CascadedValue(*box, u"width"), u"40px");
}

}  // namespace
}  // namespace platform::html
