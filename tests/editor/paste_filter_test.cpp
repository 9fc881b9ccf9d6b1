#include "editor/paste_filter.h"

#include <gtest/gtest.h>

#include "editor/editor_test_util.h"
#include "editor/text/html_clipboard.h"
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

TEST_F(PasteFilterTest, SelfPasteRenamesOnlyTheIdAttribute) {
  Load(std::u16string(u"<html><body>") + kButton + u"</body></html>");
  // The copy of the page's own button: its id becomes Button_0002, and its
  // text, which names the old id too, is no id.
  EXPECT_EQ(
      Filter(kButton),
      "<lumivane:button ATOMICSELECTION=\"true\" class=\"korvena_button\" id=\"Button_0002\" "
      "style=\"position:absolute;left:20px; top:20px\" text=\"Button_0001\">Button_0001</lumivane:button>");
}

TEST_F(PasteFilterTest, RenewsIdsTheWayTheCasesSay) {
  struct Case {
    const char* name;
    const char16_t* page;
    const char16_t* fragment;
    const char* result;
  } cases[] = {
      {"an id equal to a tag word leaves the tag alone", u"<div id=\"button\"></div>",
       u"<lumivane:button id=\"button\" class=\"button\">button</lumivane:button>",
       "<lumivane:button id=\"button_0001\" class=\"button\">button</lumivane:button>"},
      {"new ids are free in the fragment too", u"<div id=\"Button_0001\"></div>",
       u"<div id=Button_0001></div><div id='Button_0002'></div>",
       "<div id=Button_0003></div><div id='Button_0002'></div>"},
      {"derived ids follow", u"<div id=\"Button_0001\"></div><div id=\"Button_0001_txt\"></div>",
       u"<div id=\"Button_0001\"><span id=\"Button_0001_txt\">x</span></div>",
       "<div id=\"Button_0002\"><span id=\"Button_0002_txt\">x</span></div>"},
      {"ids the page does not hold stay", u"<div id=\"Other\"></div>", u"<div id=\"Button_0001\"></div>",
       "<unchanged>"},
      {"quoted values, comments and scripts are no attributes", u"<div id=\"a\"></div>",
       u"<!-- <p id=\"a\"> --><p title=\" id=a \" ID=\"a\"><script>x = '<b id=\"a\">';</script></p>",
       "<!-- <p id=\"a\"> --><p title=\" id=a \" ID=\"a_0001\"><script>x = '<b id=\"a\">';</script></p>"},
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
