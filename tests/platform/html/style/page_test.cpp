// A small project page as the element behaviours see it: a preset gang, a
// slider gang and a button, styled by their classes.
#include <gtest/gtest.h>

#include "platform/base/strings.h"
#include "platform/html/style/inline_style.h"
#include "platform/html/style/style_resolver.h"
#include "style_test_util.h"

namespace platform::html {
namespace {

using test::Add;

constexpr char16_t kThemeCss[] =
    uR"(
/* theme */
BODY { font-family: Verdana, Arial; font-size: 10pt; color: #333; background: #000 url(back.jpg) no-repeat }
.PresetGang { pr-rows: 2; pr-cols: 3; pr-buttonclass: presetbutton; width: 300px; height: 80px;
              position: absolute; left: 10px; top: 20px }
.presetbutton { upImage: preset_up.gif; downImage: preset_down.gif; press-color: white; press-weight: bold;
                alpha: true; width: 90px; height: 35px }
.SliderClass { sl-handleImg: url(handle.gif); background-image: url('track.gif'); width: 20px; height: 150px }
.Gang { sl-sliderclass: SliderClass; sl-channelmax: 4; sl-gap: 40; position: absolute; left: 400px; top: 20px;
        width: 160px; height: 200px }
.Button { upImage: btn_up.gif; downImage: btn_down.gif; press-color: #FF0000; button-alpha: false;
          text-offsetx: 4px; width: 120px; height: 40px; position: absolute; z-index: 5 }
)";

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Add(*page_.head, u"link", {{u"rel", u"stylesheet"}, {u"href", u"theme.css"}});
    // These presentational attributes give the body a left and top margin of 0. The layout test
    // expects the right margin to stay at 10px.
    page_.body->SetAttribute(u"leftmargin", u"0");
    page_.body->SetAttribute(u"topmargin", u"0");
    presets_ = Add(*page_.body, u"lumivane:presetgang", {{u"id", u"pg1"}, {u"class", u"presetgang"}});
    sliders_ =
        Add(*page_.body, u"lumivane:slidergang", {{u"id", u"sg1"}, {u"class", u"gang"}, {u"area", u"2"}});
    // The sheet's .Button rule sets no left or top, so the button's place comes only from this
    // inline style.
    button_ = Add(*page_.body, u"lumivane:button",
                  {{u"id", u"b1"}, {u"class", u"button"}, {u"style", u"left: 10px; top: 120px"}});
    label_ = Add(*button_, u"b");
    // The loader returns text only for the href "theme.css". Any other href gives nullopt, so no
    // other sheet loads.
    resolver_ = std::make_unique<StyleResolver>(page_.doc, [](const Element&, const std::u16string& href) {
      return href == u"theme.css" ? std::optional<std::u16string>(kThemeCss) : std::nullopt;
    });
  }

  // Returns the cascaded text of one property, or `fallback` when there is none. The default
  // "(null)" lets absent values be compared as strings.
  std::u16string Current(Element* e, std::u16string_view name, std::u16string_view fallback = u"(null)") {
    auto v = resolver_->CascadedValue(*e, name);
    return v ? *v : std::u16string(fallback);
  }

  test::Page page_;
  Element *presets_, *sliders_, *button_, *label_;
  std::unique_ptr<StyleResolver> resolver_;
};

TEST_F(PageTest, BehavioursReadTheirSettings) {
  EXPECT_EQ(Current(presets_, u"pr-rows"), u"2");
  EXPECT_EQ(Current(presets_, u"pr-cols"), u"3");
  // Custom names that no rule declares give no value at all.
  EXPECT_EQ(Current(presets_, u"pr-area"), u"(null)");
  EXPECT_EQ(Current(presets_, u"width"), u"300px");
  EXPECT_EQ(Current(presets_, u"height"), u"80px");
  EXPECT_EQ(Current(presets_, u"dont_layout"), u"(null)");
  EXPECT_EQ(Current(sliders_, u"sl-channelmax"), u"4");
  EXPECT_EQ(Current(sliders_, u"sl-handleSize"), u"(null)");
  EXPECT_EQ(Current(button_, u"upImage"), u"btn_up.gif");
  EXPECT_EQ(Current(button_, u"press-color"), u"#FF0000");
  EXPECT_EQ(Current(button_, u"text-offsetx"), u"4px");
  // Known properties with no declaration still report a text, here "inherit" and "none". The
  // camel-case name backgroundImage is looked up like background-image.
  EXPECT_EQ(Current(button_, u"visibility"), u"inherit");
  EXPECT_EQ(Current(button_, u"backgroundImage"), u"none");

  // A slider box the gang generates with the slider class.
  Element* box = Add(*sliders_, u"div", {{u"class", u"SliderClass"}});
  // The tree changed after values were read, so cached results are dropped before the new box is
  // queried.
  resolver_->Invalidate();
  EXPECT_EQ(Current(box, u"width"), u"20px");
  EXPECT_EQ(Current(box, u"height"), u"150px");
  // No rule declares sl-handleSize, so the caller's fallback "30" comes back.
  EXPECT_EQ(Current(box, u"sl-handleSize", u"30"), u"30");
  EXPECT_EQ(Current(box, u"float"), u"none");

  // The gang marks itself laid out, as the behaviours do.
  ASSERT_TRUE(SetInlineStyleProperty(*sliders_, u"backgroundImage", u"none"));
  ASSERT_TRUE(SetInlineStyleProperty(*sliders_, u"dont_layout", u"true"));
  ASSERT_TRUE(SetInlineStyleProperty(*sliders_, u"minpos", u"30"));
  resolver_->Invalidate();
  EXPECT_EQ(Current(sliders_, u"DONT_LAYOUT"), u"true");
  EXPECT_EQ(Current(sliders_, u"minPos"), u"30");
  // The camel-case name is written into the attribute as background-image. Custom names keep the
  // case they were set with, yet the lookups above find them as DONT_LAYOUT and minPos.
  EXPECT_EQ(sliders_->GetAttribute(u"style"), u"background-image: none; dont_layout: true; minpos: 30");
}

TEST_F(PageTest, ComputedValuesForLayout) {
  // Styles are computed for the whole tree before any references to them are taken.
  resolver_->ResolveAll();
  const ComputedStyle& body = resolver_->Style(*page_.body);
  EXPECT_EQ(body.display, Display::kBlock);
  EXPECT_EQ(body.margin.left, Length::Px(0));
  EXPECT_EQ(body.margin.top, Length::Px(0));
  // Only the left and top margin attributes were given, so the right margin keeps 10px.
  EXPECT_EQ(body.margin.right, Length::Px(10));
  // The background shorthand is split into a colour and an image.
  EXPECT_EQ(body.backgroundColor, css::Color::Rgb(0x000000));
  EXPECT_EQ(body.backgroundImage, u"back.jpg");
  EXPECT_EQ(body.backgroundImageBase, u"theme.css");  // relative to the linked sheet
  EXPECT_EQ(body.fontFamilies, (std::vector<std::u16string>{u"Verdana", u"Arial"}));

  const ComputedStyle& gang = resolver_->Style(*presets_);
  EXPECT_EQ(gang.display, Display::kBlock);  // absolutely positioned
  EXPECT_EQ(gang.position, Position::kAbsolute);
  EXPECT_EQ(gang.left, Length::Px(10));
  EXPECT_EQ(gang.top, Length::Px(20));
  EXPECT_EQ(gang.width, Length::Px(300));
  EXPECT_EQ(gang.height, Length::Px(80));
  // 10pt at 96/72 pixels per point gives about 13.333px.
  EXPECT_NEAR(gang.fontSize, 10 * 96.0f / 72, 1e-3);  // inherited from the body
  EXPECT_EQ(gang.color, css::Color::Rgb(0x333333));

  const ComputedStyle& button = resolver_->Style(*button_);
  EXPECT_EQ(button.top, Length::Px(120));
  EXPECT_EQ(button.zIndex, 5);
  EXPECT_EQ(button.width, Length::Px(120));
  // No rule gives the button a background image, so the computed image stays empty.
  EXPECT_TRUE(button.backgroundImage.empty());
  const ComputedStyle& label = resolver_->Style(*label_);
  // The theme has no rule for b, so the weight of 700 and the inline display do not come from the
  // sheet.
  EXPECT_EQ(label.fontWeight, 700);
  EXPECT_EQ(label.display, Display::kInline);
  EXPECT_EQ(label.position, Position::kStatic);

  // Cached until told otherwise: the same object comes back.
  EXPECT_EQ(&resolver_->Style(*button_), &button);
  // The label declares no visibility. After invalidation it takes hidden from the button, its
  // parent.
  SetInlineStyleProperty(*button_, u"visibility", u"hidden");
  resolver_->Invalidate();
  EXPECT_EQ(resolver_->Style(*label_).visibility, Visibility::kHidden);
}

// The element is never appended, yet class selectors still match it and it gets a full computed
// style.
TEST_F(PageTest, ElementOutsideTheTreeStillHasAStyle) {
  ComPtr<Element> loose = page_.doc->CreateElement(u"div");
  loose->SetAttribute(u"class", u"presetbutton");
  EXPECT_EQ(resolver_->CascadedValue(*loose, u"downImage"), u"preset_down.gif");
  EXPECT_EQ(resolver_->Style(*loose).display, Display::kBlock);
  EXPECT_EQ(resolver_->Style(*loose).width, Length::Px(90));
}

}  // namespace
}  // namespace platform::html
