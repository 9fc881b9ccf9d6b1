// Reading a table of element settings on a real page: which of the
// attribute, the style property and the default a setting takes, and what
// a text that does not convert does.
#include "runtime/element_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/html/bindings/page_test_util.h"
#include "runtime/gang_common.h"
#include "runtime/runtime_test_util.h"

namespace {

using gang::EmptyAttributes;
using gang::StyleProperties;
using runtime_test::U8;

// What the settings are read into; each member starts from a value that no
// source below gives.
struct Probe {
  std::u16string text = u"unset";
  LONG number = -7;
  bool flag = true;
};

// The class "themed" gives every style property.
constexpr char16_t kStyleSheet[] = u".themed { x-text: fromstyle; x-number: 12; x-flag: false }";

class ElementSettingsTest : public page_test::PageFixture {
 protected:
  // Loads a page with one element `e` that has `attributes` and reads the
  // table from it.
  Probe Read(std::u16string_view attributes, StyleProperties style, EmptyAttributes empty) {
    static const gang::Setting<Probe> kSettings[] = {
        {u"text", u"x-text", u"fallback", gang::TakeText, &Probe::text},
        {u"number", u"x-number", u"5", gang::TextToLong, &Probe::number},
        {u"flag", u"x-flag", nullptr, gang::TextToBool, &Probe::flag},  // no default
    };
    Load(u"<html><head><style>" + std::u16string(kStyleSheet) + u"</style></head><body><div id=\"e\" " +
         std::u16string(attributes) + u"></div></body></html>");
    ComVariant found = Eval(u"document.getElementById('e')");
    auto element = ComPtr<IHTMLElement>::QueryFrom(found.vt == VT_DISPATCH ? found.pdispVal : nullptr);
    Probe probe;
    EXPECT_TRUE(element);
    if (element) gang::ReadSettings(element.Get(), kSettings, &probe, style, empty);
    return probe;
  }
};

TEST_F(ElementSettingsTest, AttributeBeatsStyleBeatsDefaultAndABadTextChangesNothing) {
  constexpr auto kRead = StyleProperties::kRead;
  constexpr auto kReplace = EmptyAttributes::kReplace;
  struct Case {
    const char* name;
    const char16_t* attributes;
    StyleProperties style;
    EmptyAttributes empty;
    const char* text;
    LONG number;
    bool flag;
  } const kCases[] = {
      // Neither attribute nor style: the defaults; a setting without one
      // keeps its member.
      {"defaults", u"", kRead, kReplace, "fallback", 5, true},
      {"style", u"class=\"themed\"", kRead, kReplace, "fromstyle", 12, false},
      {"attribute wins", u"class=\"themed\" text=\"fromattr\" number=\"30\" flag=\"true\"", kRead, kReplace,
       "fromattr", 30, true},
      // A text that does not convert falls back neither on the style nor
      // on the default: the member stays as it was.
      {"bad attribute", u"class=\"themed\" number=\"wide\" flag=\"maybe\"", kRead, kReplace, "fromstyle", -7,
       true},
      {"style ignored", u"class=\"themed\"", StyleProperties::kIgnored, kReplace, "fallback", 5, true},
      {"style ignored, attribute", u"class=\"themed\" number=\"8\"", StyleProperties::kIgnored, kReplace,
       "fallback", 8, true},
      {"empty attribute replaces", u"class=\"themed\" text=\"\"", kRead, kReplace, "", 12, false},
      {"empty attribute is absent", u"class=\"themed\" text=\"\"", kRead, EmptyAttributes::kAreAbsent,
       "fromstyle", 12, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Probe probe = Read(c.attributes, c.style, c.empty);
    EXPECT_EQ(U8(probe.text), c.text);
    EXPECT_EQ(probe.number, c.number);
    EXPECT_EQ(probe.flag, c.flag);
  }
}

}  // namespace
