#include "editor/paste_filter.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "editor/editor_test_util.h"
#include "editor/text/html_clipboard.h"
#include "platform/base/strings.h"
#include "platform/html/bindings/page_test_util.h"
#include "platform/html/parser/serializer.h"

namespace {

using editor_test::Utf8;

class PasteFilterTest : public page_test::PageFixture {
 protected:
  std::string Filter(std::u16string_view fragment) {
    auto out = RenewPastedIds(std::u16string(fragment), page_->document());
    return out ? Utf8(*out) : "<unchanged>";
  }
};

constexpr char16_t kButton[] =
    u"<lumivane:button ATOMICSELECTION=\"true\" class=\"korvena_button\" id=\"Button_0001\" "
    u"style=\"position:absolute;left:20px; top:20px\" text=\"Button_0001\">Button_0001</lumivane:button>";

// A copy of the page's own button takes a new id; its text, which a new
// button takes from its id, is what the button shows and stays.
TEST_F(PasteFilterTest, APastedCopyTakesANewId) {
  Load(std::u16string(u"<html><body>") + kButton + u"</body></html>");
  EXPECT_EQ(
      Filter(kButton),
      "<lumivane:button ATOMICSELECTION=\"true\" class=\"korvena_button\" id=\"Button_0002\" "
      "style=\"position:absolute;left:20px; top:20px\" text=\"Button_0001\">Button_0001</lumivane:button>");
}

// Only ids and the links that name them change: a copy's script that names
// the project's function of the same name (a button "AllOn" running
// "Global.AllOn();" became "Global.AllOn_0001();", a Script Error on the
// panel), its style values ("color: red" became "color: red_0001"), a
// script's own words ("this.toggle"), its texts and titles stay.
TEST_F(PasteFilterTest, ScriptsStylesAndTextsKeepTheirWords) {
  Load(
      u"<html><body><lumivane:button id=\"AllOn\"></lumivane:button><div id=\"red\"></div>"
      u"<lumivane:button id=\"toggle\"></lumivane:button><label for=\"red\"></label></body></html>");
  EXPECT_EQ(Filter(u"<lumivane:button id=\"AllOn\" onclick=\"Global.AllOn();\" title=\"AllOn\">AllOn"
                   u"</lumivane:button>"),
            "<lumivane:button id=\"AllOn_0001\" onclick=\"Global.AllOn();\" title=\"AllOn\">AllOn"
            "</lumivane:button>");
  EXPECT_EQ(Filter(u"<div id=red style=\"color: red; background-color: red\"><img alt=\"red\" src=red.png>"
                   u"red</div><label for=red>Red</label>"),
            "<div id=red_0001 style=\"color: red; background-color: red\"><img alt=\"red\" src=red.png>"
            "red</div><label for=red_0001>Red</label>");
  EXPECT_EQ(Filter(u"<lumivane:button id=toggle onclick=\"this.toggle = !this.toggle;\" toggle=\"true\">"
                   u"<script>toggle()</script></lumivane:button>"),
            "<lumivane:button id=toggle_0001 onclick=\"this.toggle = !this.toggle;\" toggle=\"true\">"
            "<script>toggle()</script></lumivane:button>");
  // Markup the page shows as text is text: a code sample in an xmp, a
  // textarea's or an iframe's text.
  EXPECT_EQ(Filter(u"<div id=red><xmp><b id=red>x</b></xmp><textarea><i id=red></i></textarea>"
                   u"<iframe><p id=red></p></iframe><noframes><p for=red></p></noframes></div>"),
            "<div id=red_0001><xmp><b id=red>x</b></xmp><textarea><i id=red></i></textarea>"
            "<iframe><p id=red></p></iframe><noframes><p for=red></p></noframes></div>");
}

// The runtime's laid-out elements as a copy carries them: the parts' ids
// and the style values that name the element follow its new id, so that the
// copy works its own parts (only the id attributes changed, and a pasted
// button switched the original's look, a pasted preset gang lit the
// original's buttons and a pasted slider gang moved the original's handles).
TEST_F(PasteFilterTest, APastedRuntimeElementIsWiredToItsOwnParts) {
  Load(
      u"<html><body><lumivane:button id=\"night\"></lumivane:button><lumivane:presetgang "
      u"id=\"scenes\"></lumivane:presetgang><lumivane:slidergang id=\"channels\"></lumivane:slidergang>"
      u"<div id=\"night_txt\"></div><div id=\"preset_button_scenes_1\"></div></body></html>");
  EXPECT_EQ(
      Filter(u"<lumivane:button id=\"night\" class=\"night glow\" style=\"text: Night; dont_layout: "
             u"true; textid: night_txt\" onclick=\"show('night')\"><img id=\"night_img\"><img "
             u"id=\"night_img_1\"><div><div id=\"night_txt\">Night Off</div></div></lumivane:button>"),
      "<lumivane:button id=\"night_0001\" class=\"night glow\" style=\"text: Night; dont_layout: true; "
      "textid: night_0001_txt\" onclick=\"show('night')\"><img id=\"night_0001_img\"><img "
      "id=\"night_0001_img_1\"><div><div id=\"night_0001_txt\">Night Off</div></div></lumivane:button>");
  EXPECT_EQ(
      Filter(
          u"<lumivane:presetgang id=\"scenes\" style=\"dont_layout: true\"><div "
          u"id=\"preset_button_scenes_1\" style=\"PresetNumber:1;\"><img id=\"preset_button_scenes_img_1\" "
          u"style=\"PresetNumber:1;Area:1; gang:scenes;left:0px\"><div><div "
          u"id=\"preset_button_text_scenes_1\" style=\"PresetNumber:1; Area:1; "
          u"gang:scenes;top:-50%\">Bright</div></div></div></lumivane:presetgang>"),
      "<lumivane:presetgang id=\"scenes_0001\" style=\"dont_layout: true\"><div "
      "id=\"preset_button_scenes_0001_1\" style=\"PresetNumber:1;\"><img "
      "id=\"preset_button_scenes_0001_img_1\" style=\"PresetNumber:1;Area:1; "
      "gang:scenes_0001;left:0px\"><div><div "
      "id=\"preset_button_text_scenes_0001_1\" style=\"PresetNumber:1; Area:1; "
      "gang:scenes_0001;top:-50%\">Bright</div></div></div></lumivane:presetgang>");
  EXPECT_EQ(Filter(u"<lumivane:slidergang id=\"channels\" style=\"dont_layout: true; minpos: 30\"><div><img "
                   u"id=\"slider_channel_channels_1\"><img id=\"slider_handle_channels_1\"></div><div "
                   u"id=\"slider_text_channels_1\">0%</div></lumivane:slidergang>"),
            "<lumivane:slidergang id=\"channels_0001\" style=\"dont_layout: true; minpos: 30\"><div><img "
            "id=\"slider_channel_channels_0001_1\"><img id=\"slider_handle_channels_0001_1\"></div><div "
            "id=\"slider_text_channels_0001_1\">0%</div></lumivane:slidergang>");
}

TEST_F(PasteFilterTest, RenewsIdsTheWayTheCasesSay) {
  struct Case {
    const char* name;
    const char16_t* page;
    const char16_t* fragment;
    const char* result;
  } cases[] = {
      {"an id equal to a tag, a class or a style property leaves them alone", u"<div id=\"button\"></div>",
       u"<lumivane:button id=\"button\" class=\"button\" style=\"button: 1\">button</lumivane:button>",
       "<lumivane:button id=\"button_0001\" class=\"button\" style=\"button: "
       "1\">button</lumivane:button>"},
      {"new ids are free in the fragment too", u"<div id=\"Button_0001\"></div>",
       u"<div id=Button_0001></div><div id='Button_0002'></div>",
       "<div id=Button_0003></div><div id='Button_0002'></div>"},
      {"a word that only contains the id stays", u"<div id=\"Button_0001\"></div>",
       u"<div id=\"Button_0001\"></div><div id=\"Button_00012\"></div><div id=\"myButton_0001\"></div>"
       u"<div id=\"Button_0001-2\"></div>",
       "<div id=\"Button_0002\"></div><div id=\"Button_00012\"></div><div id=\"myButton_0001\"></div>"
       "<div id=\"Button_0002-2\"></div>"},
      {"ids the page does not hold stay", u"<div id=\"Other\"></div>", u"<div id=\"Button_0001\"></div>",
       "<unchanged>"},
      {"comments stay; quoted values and scripts are no id attributes", u"<div id=\"a\"></div>",
       u"<!-- <p id=\"a\"> --><p title=\" id=a \" ID=\"b\"><script>x = '<b id=\"a\">';</script></p>",
       "<unchanged>"},
      {"a picture or page named like the element keeps its address", u"<div id=\"logo\"></div>",
       u"<img id=\"logo\" src=\"images/logo.png\" style=\"background: URL('logo.png') no-repeat; gang: "
       u"logo\"><a href=\"logo.html\" title=\"logo\">logo</a>",
       "<img id=\"logo_0001\" src=\"images/logo.png\" style=\"background: URL('logo.png') no-repeat; gang: "
       "logo_0001\"><a href=\"logo.html\" title=\"logo\">logo</a>"},
      {"an id renamed to a taken one's name is not renamed again",
       u"<div id=\"B_0001\"></div><div id=\"B_0002\"></div>",
       u"<div id=\"B_0001\" style=\"gang:B_0002\"></div><div id=\"B_0002\" style=\"gang:B_0001\"></div>",
       "<div id=\"B_0003\" style=\"gang:B_0004\"></div><div id=\"B_0004\" style=\"gang:B_0003\"></div>"},
  };
  for (const Case& c : cases) {
    Load(std::u16string(u"<html><body>") + c.page + u"</body></html>");
    EXPECT_EQ(Filter(c.fragment), c.result) << c.name;
  }
}

TEST_F(PasteFilterTest, FiltersTheClipboardsHtmlFormat) {
  Load(std::u16string(u"<html><body>") + kButton + u"</body></html>");
  CClipboard in;
  in.majorVersion = 1;
  in.sourceUrl = "file:///p.html";
  in.beforeText = "<html><body><!--StartFragment-->";
  in.fragmentText = "<div id=\"Button_0001\">x</div>";
  in.afterText = "<!--EndFragment--></body></html>";
  // Offsets as a producer writes them: the fragment right after the text
  // before it, the end offsets as distances from the end.
  in.startFragment = in.startSelection = static_cast<int32_t>(in.beforeText.size());
  in.endFragmentFromEnd = in.endSelectionFromEnd = static_cast<int32_t>(in.afterText.size());
  const std::string text = in.Write();

  auto out = RenewPastedIdsInClipboardText(text, page_->document());
  ASSERT_TRUE(out.has_value());
  CClipboard parsed;
  ASSERT_TRUE(parsed.Parse(*out));
  EXPECT_EQ(parsed.fragmentText, "<div id=\"Button_0002\">x</div>");
  EXPECT_EQ(parsed.afterText, in.afterText);
  EXPECT_FALSE(RenewPastedIdsInClipboardText("no header", page_->document()).has_value());
}

// A paste of many ids of one prefix (a whole page selected, copied and
// pasted beside itself) numbers them on from the page's last, around an
// id the page already holds further up. Each id searched from 1 again: a
// paste of 3,000 such ids took 6 s of the UI thread (now 0.1 s).
TEST_F(PasteFilterTest, ManyIdsOfOnePrefixAreNumberedOnInOneSearch) {
  const auto div = [](int n) {
    char id[32];
    std::snprintf(id, sizeof id, "Button_%04d", n);
    return std::string("<div id=\"") + id + "\"></div>";
  };
  std::string page = "<html><body>" + div(302), fragment, expected;
  for (int n = 1; n <= 300; ++n) {
    page += div(n);
    fragment += div(n);
    expected += div(n == 1 ? 301 : n + 301);
  }
  Load(platform::FromUtf8(page + "</body></html>"));
  EXPECT_EQ(Filter(platform::FromUtf8(fragment)), expected);
}

TEST(ThemeReloadTest, AFailedSaveKeepsThePage) {
  struct Case {
    const char* name;
    bool modified;
    ReloadAnswer answer;
    bool saves;
    bool reload;
    bool asked;
  } cases[] = {
      {"unmodified: no question", false, kReloadAskCancel, true, true, false},
      {"yes, saved", true, kReloadAskYes, true, true, true},
      {"yes, save failed", true, kReloadAskYes, false, false, true},
      {"no", true, kReloadAskNo, true, true, true},
      {"cancel", true, kReloadAskCancel, true, false, true},
  };
  for (const Case& c : cases) {
    bool asked = false;
    const bool reload = ReloadAfterThemeEdit(
        c.modified,
        [&] {
          asked = true;
          return c.answer;
        },
        [&] { return c.saves; });
    EXPECT_EQ(reload, c.reload) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
  EXPECT_TRUE(IsOldButtonClass(u"big qlbutton"));
  EXPECT_FALSE(IsOldButtonClass(u"QLButton"));
}

}  // namespace
