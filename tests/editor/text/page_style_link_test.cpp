/*
 * Tests for rewriting the href of a page's style link, first in a UTF-16 string and then in page
 * files on disk. The string cases check which link is picked and that nothing else in the text
 * moves. The file cases write a page into a temporary folder, rewrite it, and read the bytes back
 * to see that each encoding is kept. The error cases check the returned result, the reported error
 * code, and that the file is left as it was.
 */
#include "editor/text/page_style_link.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "editor/editor_test_util.h"
#include "platform/files/files.h"
#include "support/temp_folder.h"

namespace {

using editor_test::Utf8;

// Builds the bytes of a UTF-16 little-endian file: the FF FE byte order mark, then each code unit
// low byte first, so u"é" (0x00E9) gives E9 00.
std::string Utf16Le(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// Only an id spelled exactly "PageStyle" matches, so "pagestyle" is skipped, and only the first
// match changes. Its other attributes stay, and the later link keeps "b.css".
TEST(PageStyleLinkTest, RewritesOnlyTheHrefOfTheFirstExactLink) {
  std::u16string text =
      u"<link id=\"pagestyle\" href=\"a.css\"><link id=\"PageStyle\" href=\"../../theme/long-name.css\" "
      u"rel=\"stylesheet\"><link id=\"PageStyle\" href=\"b.css\">";
  ASSERT_TRUE(ReplacePageStyleHref(text, u"t.css"));
  EXPECT_EQ(Utf8(text),
            "<link id=\"pagestyle\" href=\"a.css\"><link id=\"PageStyle\" href=\"t.css\" rel=\"stylesheet\">"
            "<link id=\"PageStyle\" href=\"b.css\">");
  std::u16string none = u"<link id=\"pageStyle\" href=\"a.css\">";
  EXPECT_FALSE(ReplacePageStyleHref(none, u"t.css"));
}

// A UTF-8 page with its mark used to be taken for 8-bit text, and a
// non-ASCII href was written one low byte per character.
TEST(PageStyleLinkTest, KeepsEachEncodingOfThePageFile) {
  test_support::TempFolder folder("lv-style-link");
  // Both characters lie outside ASCII, so each encoding has to write them in its own form.
  const std::u16string href = u"th\u00e9me/\u65e5.css";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"utf8.html", "\xEF\xBB\xBF<html><link id=\"PageStyle\" href=\"old.css\">\xC3\xA9</html>",
       "\xEF\xBB\xBF<html><link id=\"PageStyle\" href=\"th\xC3\xA9me/\xE6\x97\xA5.css\">\xC3\xA9</html>"},
      {"utf16.html", Utf16Le(u"<link id=\"PageStyle\" href=\"a-much-longer-old-name.css\">\u00e9"),
       Utf16Le(u"<link id=\"PageStyle\" href=\"th\u00e9me/\u65e5.css\">\u00e9")},
      {"eight.html", "<link id=\"PageStyle\" href=\"old.css\">\xE9",
       "<link id=\"PageStyle\" href=\"th\xE9me/\xE5.css\">\xE9"},  // low bytes, as 8-bit pages hold
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(folder.Write(c.name, c.before));
    EXPECT_EQ(RewritePageStyleLink(folder.File(c.name), href), StyleLinkResult::kReplaced) << c.name;
    EXPECT_EQ(folder.Read(c.name), c.after) << c.name;
  }
}

TEST(PageStyleLinkTest, ReportsAMissingLinkAndFileErrorsAndKeepsTheFile) {
  test_support::TempFolder folder("lv-style-link");
  ASSERT_TRUE(folder.Write("none.html", "<link id=\"Other\" href=\"a.css\">"));
  EXPECT_EQ(RewritePageStyleLink(folder.File("none.html"), u"t.css"), StyleLinkResult::kNoStyleLink);
  EXPECT_EQ(folder.Read("none.html"), "<link id=\"Other\" href=\"a.css\">");

  std::error_code error;
  EXPECT_EQ(RewritePageStyleLink(folder.File("missing.html"), u"t.css", &error), StyleLinkResult::kFileError);
  EXPECT_TRUE(error);

  // A write that fails at the last step (as a full disk or a failed rename
  // would) is reported, and the page stays as it was.
  ASSERT_TRUE(folder.Write("page.html", "<link id=\"PageStyle\" href=\"a.css\">"));
  // The hook stands in for the last step of the atomic write and fails it with EIO.
  platform::SetAtomicWriteHookForTesting([](const std::string&, const std::string&) { return EIO; });
  error.clear();
  const StyleLinkResult result = RewritePageStyleLink(folder.File("page.html"), u"t.css", &error);
  // Cleared right after the call, before any check, so later tests use real writes.
  platform::SetAtomicWriteHookForTesting(nullptr);
  EXPECT_EQ(result, StyleLinkResult::kFileError);
  // The hook's error number reaches the caller's error_code unchanged.
  EXPECT_EQ(error.value(), EIO);
  EXPECT_EQ(folder.Read("page.html"), "<link id=\"PageStyle\" href=\"a.css\">");
}

}  // namespace
