// Rebuilding elements from their properties: the button with its class,
// style, text and click script, the slider gang's addressing, the preset
// gang's defaults, page links, and the style entries the rebuild drops.
#include <gtest/gtest.h>

#include "element_fixture.h"
#include "runtime/html_text.h"

namespace {

using namespace property_test;

// Registers the three element descriptions before any page is loaded, so every handler Show makes
// finds its rows.
class ElementRebuildTest : public PropertyPageFixture {
 protected:
  ElementRebuildTest() {
    env_.resources[kResourceButton] = ButtonResource();
    env_.resources[kResourceSliderGang] = SliderGangResource();
    env_.resources[kResourcePresetGang] = PresetGangResource();
  }
  // Replaces both the page and the host's handler. A test that calls Show twice works on the
  // second page only.
  void Show(const std::u16string& body, std::u16string_view id) {
    Load(u"<html><body>" + body + u"</body></html>");
    host_.SetHandler(MakeElementHandler(env_.environment, Element(id)));
  }
  // Commits as the pane does when its editor ends without being cancelled. The ASSERT only returns
  // from this helper, so the test goes on after a missing row, which is why tests check the
  // element afterwards.
  void Commit(std::u16string_view name, const std::u16string& text) {
    const int row = RowNamed(*host_.Handler(), name);
    ASSERT_GE(row, 0) << U8(name);
    host_.CommitEdit(row, false, &text);
  }
  // Reads one entry of the element's inline style. "<null>" stands for both an absent entry and a
  // value that is not a string.
  std::string Style(std::u16string_view id, std::u16string_view name) {
    ComPtr<IHTMLStyle> style;
    Element(id)->get_style(style.AddressOf());
    ComVariant value;
    style->getAttribute(ComBSTR(name), 0, &value);
    return value.vt == VT_BSTR && value.bstrVal
               ? U8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)))
               : "<null>";
  }

  RecordingHost host_;
};

TEST_F(ElementRebuildTest, ButtonKeepsQuotedValuesClassesAndLongScripts) {
  // The starting markup has a stray class word, a font list with both quote kinds written as
  // entities, the behaviour's own downImage style entry, and an existing click script.
  Show(
      u"<lumivane:button id='b1' class='blue programpreset stray' text='Go'"
      u" style='left: 10px; font-family: &#39;Segoe UI&#39;, &quot;Arial Narrow&quot;; downImage: url(d.png);"
      u" padding-left: 3px' onclick='Global.ProgramPreset(1,2,3)'>Go</lumivane:button>",
      u"b1");
  // A click script with both quote kinds and longer than 255 characters.
  const std::u16string script = u"alert(\"it's\"); " + std::u16string(300, u' ') + u"done('x', \"y\")";
  // The script mixes both quote kinds and runs past 255 characters. The rebuild must store it
  // character for character.
  Commit(u"Script", script);

  // The element is looked up again because committing rebuilds it. On failure the outer HTML is
  // printed to show what the rebuild produced.
  ASSERT_TRUE(Element(u"b1")) << U8(OuterHtml(u"b1"));
  EXPECT_EQ(U8(Attribute(u"b1", u"onclick")), U8(script));
  // Theme then Behaviour; a word of neither group goes.
  EXPECT_EQ(U8(Attribute(u"b1", u"class")), "blue programpreset");
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), "Go");
  // The font list comes back with its entities decoded into real quotes, each kind kept.
  EXPECT_EQ(Style(u"b1", u"font-family"), "'Segoe UI', \"Arial Narrow\"");
  EXPECT_EQ(Style(u"b1", u"left"), "10px");
  EXPECT_EQ(Style(u"b1", u"padding-left"), "3px");
  EXPECT_EQ(Style(u"b1", u"downImage"), "<null>");  // the behaviour's own entry is dropped
  // Each rebuild posts the element's id through postSelected, which TestEnvironment records, so
  // the rebuilt element is the one reselected.
  ASSERT_FALSE(env_.selected.empty());
  EXPECT_EQ(U8(env_.selected.back()), "b1");
}

TEST_F(ElementRebuildTest, ClearingTheButtonTextStoresABlankAndAnIdCannotBeCleared) {
  Show(u"<lumivane:button id='b1' text='Go'></lumivane:button>", u"b1");
  Commit(u"Text", u"");
  // An empty text is stored as a single blank rather than an empty attribute.
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), " ");
  // A fresh handler is made because the commit rebuilt the element.
  host_.SetHandler(MakeElementHandler(env_.environment, Element(u"b1")));
  const int id = RowNamed(*host_.Handler(), u"ID");
  // SetValueById returns 0 for an empty ID, and the element is still found under its old id.
  EXPECT_EQ(host_.Handler()->SetValueById(id, u""), 0);
  EXPECT_TRUE(Element(u"b1"));
}

TEST_F(ElementRebuildTest, PageLinkEscapesTheQuoteOfAPageName) {
  Show(u"<lumivane:button id='b1' class='swap_page'></lumivane:button>", u"b1");
  // The page is given as an absolute path under the project folder. The stored call holds only the
  // file name, inside single quotes with its own single quote escaped by a backslash.
  Commit(u"Page", u"/srv/project/it's here.html");
  EXPECT_EQ(U8(Attribute(u"b1", u"onclick")), "RazurOduzi.GoToPage( 'it\\'s here.html')");
  host_.SetHandler(MakeElementHandler(env_.environment, Element(u"b1")));
  // Read back through a fresh handler, the Page row shows the name unescaped.
  EXPECT_EQ(U8(host_.Handler()->GetDisplayValue(RowNamed(*host_.Handler(), u"Page"), ValueForm::kDisplay)),
            "it's here.html");
  // A script written by hand is shown as it is.
  Show(u"<lumivane:button id='b2' class='swap_page' onclick='go()'></lumivane:button>", u"b2");
  // An onclick that is not in the generated form is shown raw in the Page row.
  EXPECT_EQ(U8(host_.Handler()->GetDisplayValue(RowNamed(*host_.Handler(), u"Page"), ValueForm::kDisplay)),
            "go()");
}

TEST_F(ElementRebuildTest, SliderGangSwitchesFromLogicalToPhysical) {
  // With area and join set the gang starts in logical addressing, so only the Area row exists.
  Show(u"<lumivane:slidergang id='g1' area='5' join='2' orientation='Vertical'></lumivane:slidergang>",
       u"g1");
  EXPECT_GE(RowNamed(*host_.Handler(), u"Area"), 0);
  EXPECT_EQ(RowNamed(*host_.Handler(), u"Device code"), -1);
  // Switching to physical removes area and join and writes devicecode and boxnumber as 1.
  // Unrelated attributes such as the orientation are kept.
  Commit(u"Addressing", u"physical");

  ASSERT_TRUE(Element(u"g1"));
  EXPECT_EQ(U8(Attribute(u"g1", u"area")), "<null>");
  EXPECT_EQ(U8(Attribute(u"g1", u"join")), "<null>");
  EXPECT_EQ(U8(Attribute(u"g1", u"devicecode")), "1");
  EXPECT_EQ(U8(Attribute(u"g1", u"boxnumber")), "1");
  EXPECT_EQ(U8(Attribute(u"g1", u"Orientation")), "Vertical");
  // Which rows exist is decided when the handler is made, so only a new handler shows the physical
  // rows.
  host_.SetHandler(MakeElementHandler(env_.environment, Element(u"g1")));
  EXPECT_EQ(RowNamed(*host_.Handler(), u"Area"), -1);
  EXPECT_GE(RowNamed(*host_.Handler(), u"Device code"), 0);
}

TEST_F(ElementRebuildTest, SliderGangModeFollowsTheAreaAttribute) {
  // The mode comes from the area attribute: "5" gives logical, while "0" and the non-number "x"
  // give physical. In each case exactly one of the two address rows exists.
  for (const auto& [area, logical] :
       std::vector<std::pair<std::u16string, bool>>{{u"0", false}, {u"5", true}, {u"x", false}}) {
    Show(u"<lumivane:slidergang id='g1' area='" + area + u"'></lumivane:slidergang>", u"g1");
    EXPECT_EQ(RowNamed(*host_.Handler(), u"Area") >= 0, logical) << U8(area);
    EXPECT_EQ(RowNamed(*host_.Handler(), u"Device code") >= 0, !logical) << U8(area);
  }
}

TEST_F(ElementRebuildTest, PresetGangGetsItsAddressDefaultsAndLosesItsImages) {
  Show(u"<lumivane:presetgang id='p1' rows='2' style='upImage: url(a.png); left: 4px'></lumivane:presetgang>",
       u"p1");
  // Committing Rows also writes area 1 and join 255, which the element lacked. The upImage entry
  // is dropped from the style and left is kept.
  Commit(u"Rows", u"3");
  ASSERT_TRUE(Element(u"p1"));
  EXPECT_EQ(U8(Attribute(u"p1", u"rows")), "3");
  EXPECT_EQ(U8(Attribute(u"p1", u"area")), "1");
  EXPECT_EQ(U8(Attribute(u"p1", u"join")), "255");
  EXPECT_EQ(Style(u"p1", u"upImage"), "<null>");
  EXPECT_EQ(Style(u"p1", u"left"), "4px");
}

// Names match whole declarations regardless of letter case, so 'left' never hits 'padding-left'.
// Semicolons inside quotes or url() do not end a declaration, and the separator of a removed entry
// goes with it. The return value says whether anything was removed; an empty style gives false and
// stays empty.
TEST(RemoveStyleEntryTest, RemovesWholeDeclarationsWhateverTheirCase) {
  struct Case {
    const char16_t* style;
    const char16_t* name;
    const char16_t* after;
    bool removed;
  } cases[] = {
      {u"LEFT: 20px; TOP: 30px", u"left", u"TOP: 30px", true},
      {u"padding-left: 3px; left: 2px", u"left", u"padding-left: 3px", true},
      {u"padding-left: 3px", u"left", u"padding-left: 3px", false},
      {u"minpos: 0; maxpos: 100", u"maxpos", u"minpos: 0", true},
      {u"font-family: \"a;b\"; maxpos: 1", u"maxpos", u"font-family: \"a;b\"", true},
      {u"background: url(x;y.png); top: 1px", u"top", u"background: url(x;y.png)", true},
      {u"", u"top", u"", false},
  };
  for (const Case& c : cases) {
    std::u16string style = c.style;
    EXPECT_EQ(RemoveStyleEntry(style, c.name), c.removed) << U8(c.style);
    EXPECT_EQ(U8(style), U8(c.after)) << U8(c.style);
  }
}

TEST(ElementMarkupTest, QuotesEveryValueOneWay) {
  // The empty style is not written at all. Every value goes in double quotes with '&' and '"'
  // turned into entities, while single quotes stay as they are. Attributes come out in code-unit
  // order, capitals first, and the text attribute also becomes the element's content.
  AttributeMap attributes = {{u"id", u"x"},
                             {u"class", u"a b"},
                             {u"style", u""},
                             {u"onclick", u"f(\"it's\") && g()"},
                             {u"ATOMICSELECTION", u"true"},
                             {u"text", u"Hi"}};
  EXPECT_EQ(
      U8(BuildElementHtml(u"div", attributes)),
      "<div ATOMICSELECTION=\"true\" class=\"a b\" id=\"x\" onclick=\"f(&quot;it's&quot;) &amp;&amp; g()\""
      " text=\"Hi\">Hi</div>");
}

}  // namespace
