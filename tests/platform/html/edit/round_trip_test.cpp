// The page's own markup survives a load in design mode and a save: every
// page of the example project comes back as its text, and an edit changes
// only what it edits.
#include <filesystem>

#include "platform/html/edit/edit_test_util.h"
#include "platform/html/parser/page_text.h"

namespace edit_test {
namespace {

using RoundTripTest = EditFixture;

// The text with each run of white space between the attributes of a tag
// made one blank: the tree keeps names, values and their order, not how the
// lines of a long tag were broken.
std::u16string OneBlankInTags(std::u16string_view text) {
  std::u16string out;
  bool inTag = false;
  char16_t quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (!inTag) {
      // A tag begins with "<" and a letter or "/" ("a < b" in a script is no tag).
      char16_t next = i + 1 < text.size() ? text[i + 1] : 0;
      inTag = c == u'<' && ((next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z') || next == u'/');
    } else if (quote) {
      if (c == quote) quote = 0;
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u'>') {
      inTag = false;
    } else if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      if (!out.empty() && out.back() != u' ') out += u' ';
      continue;
    }
    out += c;
  }
  return out;
}

TEST_F(RoundTripTest, TheExamplePagesComeBackAsTheyWereWritten) {
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(LV_EXAMPLES_DIR "/demo")) {
    if (entry.path().extension() != ".html") continue;
    std::optional<std::u16string> text = platform::html::ReadPageFile(entry.path().string());
    ASSERT_TRUE(text.has_value()) << entry.path();
    Open(*text);
    EXPECT_EQ(U8(edit_.PageText()), U8(OneBlankInTags(*text))) << entry.path();
    ++pages;
  }
  EXPECT_GT(pages, 0);
}

TEST_F(RoundTripTest, AnEditChangesOnlyWhatItEdits) {
  const std::u16string page =
      u"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n"
      u"<html xmlns:lumivane>\r\n<head>\r\n<?import namespace=\"lumivane\" implementation=\"x.htc\"?>\r\n"
      u"<script language=\"JScript\">\r\nfunction f() { if (a < b && c) return '<b>'; }\r\n</script>\r\n"
      u"</head>\r\n<body bgcolor=\"#c0c0c0\" unknownattr=\"keep me\">\r\n<!-- keep this -->\r\n"
      u"<lumivane:slidergang id=\"SliderGang_0001\" class=\"verticalgang\" channels=\"1,2,3\" "
      u"style=\"position:absolute;left:20px;top:20px\"></lumivane:slidergang>\r\n"
      u"<lumivane:button id=\"Button_0001\" text=\"On\" style=\"position:absolute;left:100px;top:20px\">On"
      u"</lumivane:button>\r\n</body>\r\n</html>\r\n";
  Open(page);
  ASSERT_EQ(U8(edit_.PageText()), U8(page));
  ASSERT_TRUE(edit_.Select(*ById(u"Button_0001")));
  ASSERT_TRUE(edit_.MoveSelectionBy(5, 0));
  std::u16string expected = page;
  // The style attribute is written anew from its declarations; nothing else
  // changes.
  const std::u16string from = u"position:absolute;left:100px;top:20px";
  expected.replace(expected.find(from), from.size(), u"position: absolute; left: 105px; top: 20px");
  EXPECT_EQ(U8(edit_.PageText()), U8(expected));
}

}  // namespace
}  // namespace edit_test
