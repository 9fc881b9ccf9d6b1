// The property model over the shipped description documents.
#include <gtest/gtest.h>

#include "common/dispatch_helpers.h"
#include "objects/base/config.h"
#include "properties/resource_text.h"
#include "property_test_util.h"

namespace {

using namespace property_test;

// Each listed id is read through LoadPropertyResourceText rather than from in-memory documents,
// and must build a handler with at least one row. The failing id is printed with the expectation.
TEST(ShippedResourcesTest, EveryHandlerResourceLoadsRows) {
  TestEnvironment env;
  env.environment.resourceText = LoadPropertyResourceText;
  for (int id :
       {kResourceButton, kResourceSliderGang, kResourceBody, kResourceDiv, kResourcePresetGang, kResourceImg,
        kResourceEditorOptions, kResourceConfiguration, kResourceSlider, kResourceContainer}) {
    auto handler = MakePropertyHandler<CPropertyHandlerBase>(env.environment, id);
    EXPECT_GT(handler->GetCount(), 0) << id;
  }
}

class ShippedButtonTest : public PropertyPageFixture {
 protected:
  // Every test of this fixture reads the shipped documents rather than hand-written ones.
  ShippedButtonTest() { env_.environment.resourceText = LoadPropertyResourceText; }
  RecordingHost host_;
};

// The Join row shows the second argument of the onclick call, 12. Committing 20 rewrites the call
// with its arguments joined by bare commas. The text attribute and the inline font-family, with
// both kinds of quoted family names, must come through unchanged.
TEST_F(ShippedButtonTest, ProgramPresetArgumentsRebuildTheButton) {
  Load(
      u"<html><body><lumivane:button id='b1' class='programpreset' text='Go'"
      u" style='left: 10px; font-family: &#39;Segoe UI&#39;, &quot;Arial Narrow&quot;'"
      u" onclick='Global.ProgramPreset(0x0A, 12, 3)'></lumivane:button></body></html>");
  host_.SetHandler(MakeElementHandler(env_.environment, Element(u"b1")));
  CPropertyHandlerBase* handler = host_.Handler();
  // A negative index means no row has that name, which the next line guards against.
  const int join = RowNamed(*handler, u"Join");
  ASSERT_GE(join, 0);
  EXPECT_EQ(U8(handler->GetDisplayValue(join, ValueForm::kDisplay)), "12");
  const std::u16string twenty = u"20";
  host_.CommitEdit(join, false, &twenty);
  EXPECT_EQ(U8(Attribute(u"b1", u"onclick")), "Global.ProgramPreset(0x0A,20,3)");
  EXPECT_EQ(U8(Attribute(u"b1", u"text")), "Go");
  ComPtr<IHTMLStyle> style;
  Element(u"b1")->get_style(style.AddressOf());
  ComVariant font;
  style->getAttribute(ComBSTR(u"font-family"), 0, &font);
  ASSERT_EQ(font.vt, VT_BSTR);
  EXPECT_EQ(U8(std::u16string_view(font.bstrVal, SysStringLen(font.bstrVal))),
            "'Segoe UI', \"Arial Narrow\"");
}

// A handler built over a configuration object from the configuration resource has rows. None of
// those rows reports that the target must be recreated when it changes.
TEST_F(ShippedButtonTest, ConfigurationRowsReadTheConfigurationObject) {
  ComPtr<CConfigOb> config = platform::MakeComObject<CConfigOb>();
  auto handler = MakePropertyHandler<CDispatchPropertyHandler>(env_.environment, config.Get(),
                                                               static_cast<int>(kResourceConfiguration));
  EXPECT_EQ(U8(handler->TargetText()), "32829");
  EXPECT_GT(handler->GetCount(), 0);
  for (int i = 0; i < handler->GetCount(); ++i) EXPECT_FALSE(handler->Description(i)->recreate()) << i;
}

}  // namespace
