// The names the page runtime's behaviours read from their elements (the
// element's attributes and the style properties of its cascaded style) and
// from the theme rules of their classes: each must be a row of the document
// that the property pane shows for that element or theme, or the user could
// not set it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "properties/resources/property_resources.h"
#include "properties/resources/resource_document.h"

namespace {

using resource_test::AttributeOr;
using resource_test::Narrow;
using resource_test::ParseResource;
using resource_test::Select;

struct ReadNames {
  const char* behaviour;
  const char* document;
  std::vector<std::u16string> attributes;  // attributeproperty attname
  std::vector<std::u16string> styles;      // attributeproperty stylename, or cssproperty attr in a theme
};

// What source/runtime/button.cpp, slider_gang.cpp and preset_gang.cpp read.
// Read but not offered, and so left out: "dont_layout" (the button writes it
// itself once laid out), "retrydelay", the slider gang's "channels" list and
// the preset gang's "alpha", which pages set by hand, and the button's
// "tgl-ontext"/"tgl-offtext" class texts, which its "ontext"/"offtext"
// rows stand in for.
const ReadNames kReadNames[] = {
    {"button",
     "button",
     {u"alpha", u"toggle", u"text", u"sound", u"ontext", u"offtext", u"state", u"onlongclick"},
     {u"button-alpha", u"togglebutton", u"text", u"sound", u"ontext", u"offtext", u"press-color",
      u"press-weight"}},
    {"button theme",
     "button_theme",
     {},
     {u"upImage", u"downImage", u"press-color", u"press-weight", u"text-offsetx", u"text-offsety", u"ontext",
      u"offtext"}},
    {"slider gang",
     "slider_gang",
     {u"orientation", u"channelmin", u"channelmax", u"gap", u"area", u"join", u"devicecode", u"boxnumber",
      u"perc", u"allowwipe", u"requestonload", u"sliderclass", u"levelclass", u"showlevels"},
     {u"sl-orientation", u"sl-channelmin", u"sl-channelmax", u"sl-gap", u"sl-area", u"sl-join",
      u"sl-devicecode", u"sl-boxnumber", u"sl-perc", u"sl-allowwipe", u"sl-requestonload", u"sl-sliderclass",
      u"sl-levelclass", u"sl-showlevels"}},
    {"slider gang theme",
     "slider_gang_theme",
     {},
     {u"sl-orientation", u"sl-channelmin", u"sl-channelmax", u"sl-gap", u"sl-perc", u"sl-allowwipe",
      u"sl-showlevels", u"sl-sliderclass", u"sl-levelclass"}},
    // The slider class of a gang's sliders.
    {"slider theme", "slider_theme", {}, {u"sl-handleImg", u"backgroundImage", u"sl-orientation"}},
    {"preset gang",
     "preset_gang",
     {u"orientation", u"presetmin", u"rows", u"cols", u"area", u"join", u"names", u"buttonclass",
      u"requestonload", u"presets"},
     {u"pr-orientation", u"pr-presetmin", u"pr-rows", u"pr-cols", u"pr-area", u"pr-join", u"pr-names",
      u"pr-buttonclass", u"pr-requestonload", u"pr-presets"}},
    {"preset gang theme",
     "preset_gang_theme",
     {},
     {u"pr-orientation", u"pr-rows", u"pr-cols", u"pr-buttonclass"}},
};

TEST(PropertyResourcesForBehaviours, EveryNameABehaviourReadsIsARow) {
  for (const ReadNames& read : kReadNames) {
    SCOPED_TRACE(read.behaviour);
    std::string error;
    ComPtr<IXMLDOMDocument2> document = ParseResource(PropertyResource(read.document), &error);
    ASSERT_TRUE(document) << error;
    // Attribute names are matched exactly; style names as the page engine
    // matches them, without regard to case.
    std::set<std::u16string> attributes;
    std::set<std::u16string> styles;
    auto lower = [](std::u16string text) {
      for (char16_t& c : text) c = platform::ToLowerChar(c);
      return text;
    };
    for (const auto& row : Select(document.Get(), u"//attributeproperty")) {
      attributes.insert(AttributeOr(row.Get(), u"attname"));
      styles.insert(lower(AttributeOr(row.Get(), u"stylename")));
    }
    for (const auto& row : Select(document.Get(), u"//cssproperty"))
      styles.insert(lower(AttributeOr(row.Get(), u"attr")));
    for (const std::u16string& name : read.attributes)
      EXPECT_TRUE(attributes.count(name)) << "no row for the attribute " << Narrow(name);
    for (const std::u16string& name : read.styles)
      EXPECT_TRUE(styles.count(lower(name))) << "no row for the style property " << Narrow(name);
  }
}

}  // namespace
