// Each target's read and write: a page element's attribute, inline style
// and computed style and inner text, a style-sheet rule, a registry value,
// and a property of the configuration object.
#include <gtest/gtest.h>

#include "common/dispatch_helpers.h"
#include "objects/base/config.h"
#include "platform/registry/reg_key.h"
#include "property_test_util.h"

namespace {

using property_test::Doc;
using property_test::RowNamed;
using property_test::U8;

// Key of the hand-written description document in the fixture's resource map; LoadResource reads
// it by this key.
constexpr int kTargets = 500;

class TargetsTest : public property_test::PropertyPageFixture {
 protected:
  TargetsTest() {
    // One row per target kind: Alpha has an attribute with a style fallback and Left a pixel
    // style. Label reads inner text. Nothing names neither an attribute nor a style. Forced has a
    // default that may not stay blank. Then come two rule rows, one registry value, and text, bool
    // and number properties of the configuration object.
    env_.resources[kTargets] =
        Doc(u"<propcategory name='default'>"
            u"  <attributeproperty name='Alpha' attname='alpha' stylename='button-alpha'/>"
            u"  <attributeproperty name='Left' stylename='left' propertytype='pixels'/>"
            u"  <attributeproperty name='Label' propertytype='innerText'/>"
            u"  <attributeproperty name='Nothing' defaultvalue='dflt'/>"
            u"  <attributeproperty name='Forced' attname='forced' defaultvalue='7' leaveblank='false'/>"
            u"  <cssproperty name='Colour' attr='color'/>"
            u"  <cssproperty id='Theme' name='Theme' attr='color'/>"
            u"  <regproperty name='Grid' regkey='Options\\Editor' regname='GridSpacing' defaultvalue='20'/>"
            u"  <dispproperty name='Panel' propname='PanelType'/>"
            u"  <dispproperty name='Logging' propname='UdpLogging' propertytype='bool'/>"
            u"  <dispproperty name='Port' propname='Port' propertytype='number'/>"
            u"</propcategory>");
    // Element a gets button-alpha 40 only from its class rule and left 10px from its inline style.
    // Element b has the alpha attribute 90 and no class.
    Load(
        u"<html><head><style>.dim { button-alpha: 40; color: red }</style></head><body>"
        u"<div id='a' class='dim' style='left: 10px'>Hello</div>"
        u"<div id='b' alpha='90'>x</div></body></html>");
  }

  // The handler's descriptions attached by hand to the targets of this page.
  std::unique_ptr<CPropertyHandlerBase> Attached(IHTMLElement* element, IHTMLStyleSheetRule* rule,
                                                 IDispatch* object) {
    // The order matters: the document is loaded, the rows are built, and each row gets its target
    // before Prepare. Each row's id is set to its index, so an index from RowNamed also works as
    // an id for SetValueById and ApplyById.
    auto handler = std::make_unique<CPropertyHandlerBase>(env_.environment, kTargets);
    handler->LoadResource(kTargets);
    handler->Rebuild();
    for (int i = 0; i < handler->GetCount(); ++i) {
      PropertyDescription* d = handler->Description(i);
      // Each kind of row receives only its own target. A null argument leaves rows of that kind
      // without one, as the registry test does for all three.
      if (auto* a = dynamic_cast<StyleAttributeDescription*>(d)) a->SetElement(element);
      if (auto* c = dynamic_cast<CSSPropertyDescription*>(d)) c->SetRule(rule);
      if (auto* p = dynamic_cast<DispPropertyDescription*>(d)) p->SetObject(object);
      handler->Prepare(d);
      handler->AssignId(i, i);
    }
    return handler;
  }

  // Returns the first rule of the first style sheet, .dim on this page. No step checks its result,
  // so the page must hold a sheet with at least one rule.
  ComPtr<IHTMLStyleSheetRule> FirstRule() {
    ComPtr<IHTMLStyleSheetsCollection> sheets;
    page_->DocumentObject()->get_styleSheets(sheets.AddressOf());
    ComVariant index(static_cast<LONG>(0)), sheet;
    sheets->item(&index, &sheet);
    ComPtr<IHTMLStyleSheet> styleSheet;
    // The sheet arrives in the variant as an IDispatch and is queried for the style-sheet
    // interface.
    ComPtr<IDispatch>(sheet.pdispVal).As(&styleSheet);
    ComPtr<IHTMLStyleSheetRulesCollection> rules;
    styleSheet->get_rules(rules.AddressOf());
    ComPtr<IHTMLStyleSheetRule> rule;
    rules->item(0, rule.AddressOf());
    return rule;
  }

  // The named row's display text, narrowed to UTF-8 for comparison.
  std::string Shown(CPropertyHandlerBase& handler, std::u16string_view name) {
    return U8(handler.GetDisplayValue(RowNamed(handler, name), ValueForm::kDisplay));
  }
};

// A row reads the attribute first, then the cascaded style, then its default. A write goes to the
// attribute when the row names one; otherwise it goes to the inline style with the pixel unit
// added, so 25 is stored as 25px.
TEST_F(TargetsTest, ElementAttributeStyleAndText) {
  auto handler = Attached(Element(u"a"), nullptr, nullptr);
  EXPECT_EQ(Shown(*handler, u"Alpha"), "40");  // from the class rule: no attribute
  EXPECT_EQ(Shown(*handler, u"Left"), "10");
  EXPECT_EQ(Shown(*handler, u"Label"), "Hello");
  EXPECT_EQ(Shown(*handler, u"Nothing"), "dflt");  // neither name: always the default
  // A row with neither name has nowhere to write, so applying it fails.
  EXPECT_FALSE(handler->ApplyById(RowNamed(*handler, u"Nothing")));
  // A default that may not stay blank is written at once.
  EXPECT_EQ(U8(Attribute(u"a", u"forced")), "7");

  auto other = Attached(Element(u"b"), nullptr, nullptr);
  EXPECT_EQ(Shown(*other, u"Alpha"), "90");  // the attribute overrides the theme

  const int alpha = RowNamed(*handler, u"Alpha"), left = RowNamed(*handler, u"Left");
  EXPECT_EQ(handler->SetValueById(alpha, u"55"), 5);
  EXPECT_TRUE(handler->ApplyById(alpha));
  EXPECT_EQ(U8(Attribute(u"a", u"alpha")), "55");
  handler->SetValueById(left, u"25");
  EXPECT_TRUE(handler->ApplyById(left));
  ComPtr<IHTMLStyle> style;
  Element(u"a")->get_style(style.AddressOf());
  ComVariant value;
  style->getAttribute(ComBSTR(u"left"), 0, &value);
  EXPECT_EQ(U8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal))), "25px");
}

// A rule row reads and writes the rule's own style, so #00FF00 replaces red in the .dim rule
// itself.
TEST_F(TargetsTest, StyleSheetRule) {
  ComPtr<IHTMLStyleSheetRule> rule = FirstRule();
  ASSERT_TRUE(rule);
  auto handler = Attached(nullptr, rule, nullptr);
  EXPECT_EQ(Shown(*handler, u"Colour"), "red");
  const int colour = RowNamed(*handler, u"Colour");
  handler->SetValueById(colour, u"#00FF00");
  EXPECT_TRUE(handler->ApplyById(colour));
  ComPtr<IHTMLRuleStyle> style;
  rule->get_style(style.AddressOf());
  ComVariant value;
  style->getAttribute(ComBSTR(u"color"), 0, &value);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(U8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal))), "#00FF00");
  // Theme, Behaviour and Style write nothing through a description.
  const int theme = RowNamed(*handler, u"Theme");
  handler->SetValueById(theme, u"blue");
  // Applying the Theme row still reports success even though the rule keeps its colour.
  EXPECT_TRUE(handler->ApplyById(theme));
  // The previous BSTR is released before the variant is filled again.
  value.Clear();
  style->getAttribute(ComBSTR(u"color"), 0, &value);
  EXPECT_EQ(U8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal))), "#00FF00");
}

// The key is the program's settings path under the current user joined with the row's regkey. The
// test writes the value directly and rebuilds the handler so that the row reads it anew.
TEST_F(TargetsTest, RegistryValue) {
  const char16_t* key = u"Software\\Lumivane\\RazurOduzi\\Options\\Editor";
  auto handler = Attached(nullptr, nullptr, nullptr);
  const int grid = RowNamed(*handler, u"Grid");
  EXPECT_EQ(Shown(*handler, u"Grid"), "20");  // nothing stored: the default

  ASSERT_TRUE(platform::WriteRegistryDword(HKEY_CURRENT_USER, key, u"GridSpacing", 5));
  // After the rebuild, the row's id is assigned again so the id-based calls below reach the same
  // row.
  handler->Rebuild();
  handler->AssignId(grid, grid);
  EXPECT_EQ(Shown(*handler, u"Grid"), "5");  // a number reads as decimal text

  handler->SetValueById(grid, u"12");
  EXPECT_TRUE(handler->ApplyById(grid));
  platform::RegKey open;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, key, 0, KEY_READ, open.Out()), ERROR_SUCCESS);
  // Sixteen UTF-16 units hold the short text written above, and size is given in bytes as the
  // registry API expects.
  char16_t buffer[16] = {};
  DWORD type = 0, size = sizeof buffer;
  ASSERT_EQ(
      RegQueryValueEx(open.Get(), u"GridSpacing", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);  // written back as text
  EXPECT_EQ(U8(buffer), "12");

  // A value too long for the reader's buffer reads as absent.
  ASSERT_TRUE(
      platform::WriteRegistryString(HKEY_CURRENT_USER, key, u"GridSpacing", std::u16string(1024, u'9')));
  handler->Rebuild();
  EXPECT_EQ(Shown(*handler, u"Grid"), "20");
}

// Rows bound to the configuration object read and write its properties by name. The row's
// propertytype decides the variant written back: bool becomes VT_BOOL and number becomes VT_I4,
// and a true bool displays as True.
TEST_F(TargetsTest, ConfigurationObjectProperties) {
  ComPtr<CConfigOb> config = platform::MakeComObject<CConfigOb>();
  ASSERT_TRUE(PutPropertyByName(config.Get(), u"PanelType", ComVariant(u"RZM3")));
  ASSERT_TRUE(PutPropertyByName(config.Get(), u"UdpLogging", ComVariant(true)));
  auto handler = Attached(nullptr, nullptr, config.Get());
  EXPECT_EQ(Shown(*handler, u"Panel"), "RZM3");
  EXPECT_EQ(Shown(*handler, u"Logging"), "True");

  const int logging = RowNamed(*handler, u"Logging"), port = RowNamed(*handler, u"Port");
  handler->SetValueById(logging, u"False");
  EXPECT_TRUE(handler->ApplyById(logging));
  handler->SetValueById(port, u"4");
  EXPECT_TRUE(handler->ApplyById(port));
  ComVariant value = config->GetValue(u"UdpLogging");
  EXPECT_EQ(value.vt, VT_BOOL);
  EXPECT_EQ(value.boolVal, VARIANT_FALSE);
  value = config->GetValue(u"Port");
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 4);
}

}  // namespace
