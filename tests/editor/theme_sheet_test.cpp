#include "editor/theme_sheet.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "editor/editor_test_util.h"
#include "platform/files/files.h"
#include "support/temp_folder.h"

namespace {

using editor_test::Utf8;

std::string ReadSheetBytes(const std::string& path) {
  std::string bytes;
  platform::ReadWholeFile(path, &bytes);
  return bytes;
}

// A project sheet as people write them: comments (one naming the class), an
// import, a media block with its own rule of the class, other rules around.
constexpr char kSheet[] =
    "/* Project theme: .ButtonBlue { is here } */\n"
    "@import url(\"base.css\");\n"
    ".Plain{color:red}\n"
    "@media screen { .ButtonBlue { color: green } }\n"
    "\n"
    ".buttonblue , x { width: 1px }\n"
    ".ButtonBlue {\n"
    "  color: red; /* the old colour */\n"
    "  background: url(\"a;b.png\");\n"
    "}\n"
    ".After { font: 10px \"A}B\" }\n";

TEST(ThemeSheetTest, ModifyingAClassChangesOnlyItsRule) {
  test_support::TempFolder folder("lv-theme-sheet");
  const std::string path = folder.File("style.css");
  ASSERT_FALSE(platform::AtomicWriteFile(path, kSheet));

  ASSERT_FALSE(
      SaveThemeRule(path, u".buttonBLUE", u"color: blue; background: url(\"c;d.png\"); width: 20px"));

  std::string expected = kSheet;
  const std::string oldRule =
      ".ButtonBlue {\n  color: red; /* the old colour */\n  background: url(\"a;b.png\");\n}";
  const size_t at = expected.find(oldRule);
  ASSERT_NE(at, std::string::npos);
  expected.replace(
      at, oldRule.size(),
      ".ButtonBlue { \r\n\tcolor : blue; \r\n\tbackground : url(\"c;d.png\"); \r\n\twidth : 20px; \r\n}");
  EXPECT_EQ(ReadSheetBytes(path), expected);

  std::u16string found;
  ASSERT_TRUE(FindThemeRule(platform::FromUtf8(ReadSheetBytes(path)), u".ButtonBlue", &found));
  EXPECT_EQ(Utf8(found), "color : blue; \r\n\tbackground : url(\"c;d.png\"); \r\n\twidth : 20px;");
}

TEST(ThemeSheetTest, ANewClassIsAppendedAndAMissingSheetMade) {
  test_support::TempFolder folder("lv-theme-sheet");
  const std::string path = folder.File("style.css");
  ASSERT_FALSE(platform::AtomicWriteFile(path, ".Plain { color: red }\r\n"));
  ASSERT_FALSE(SaveThemeRule(path, u".Fresh", u"color: blue"));
  EXPECT_EQ(ReadSheetBytes(path), ".Plain { color: red }\r\n\r\n.Fresh { \r\n\tcolor : blue; \r\n}\r\n");

  ASSERT_FALSE(SaveThemeRule(folder.File("new.css"), u".Fresh", u"width: 2px"));
  EXPECT_EQ(ReadSheetBytes(folder.File("new.css")), "\r\n.Fresh { \r\n\twidth : 2px; \r\n}\r\n");
}

// A class the sheet cannot take is refused with the reason, and the sheet
// stays as it was: one defined only in a selector group (its own rule
// elsewhere is fine), or a new one after text that would swallow it.
TEST(ThemeSheetTest, AClassTheSheetCannotTakeIsRefused) {
  const struct {
    const char* what;
    const char* sheet;
    const char16_t* selector;
    const char* reason;  // empty: taken
  } cases[] = {
      {"in a group only", ".Other, .ButtonBlue { color: red }\n", u".ButtonBlue",
       "defined together with other selectors in the rule \".Other, .ButtonBlue\""},
      {"in a group and on its own", ".Other, .ButtonBlue { color: red }\n.ButtonBlue { width: 1px }\n",
       u".ButtonBlue", ""},
      {"new after an unclosed comment", ".Plain { color: red }\n/* unfinished", u".Fresh",
       "ends inside a comment"},
      {"new after an unclosed rule", ".Plain { color: red ", u".Fresh", "ends inside a comment, a rule"},
      {"new after a stray selector", ".Plain { color: red }\nstray", u".Fresh", "no complete rule"},
      {"new after a closed comment", ".Plain { color: red }\n/* done */\n", u".Fresh", ""},
  };
  test_support::TempFolder folder("lv-theme-sheet");
  const std::string path = folder.File("style.css");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::AtomicWriteFile(path, c.sheet));
    std::u16string refusal;
    const std::error_code error = SaveThemeRule(path, c.selector, u"color: blue", &refusal);
    EXPECT_EQ(Utf8(ThemeSheetRefusal(path, c.selector)), Utf8(refusal));
    if (*c.reason) {
      EXPECT_EQ(error, std::make_error_code(std::errc::operation_not_permitted));
      EXPECT_NE(Utf8(refusal).find(c.reason), std::string::npos) << Utf8(refusal);
      EXPECT_EQ(ReadSheetBytes(path), c.sheet);
    } else {
      EXPECT_FALSE(error);
      EXPECT_EQ(refusal, u"");
      std::u16string found;
      EXPECT_TRUE(FindThemeRule(platform::FromUtf8(ReadSheetBytes(path)), c.selector, &found));
      EXPECT_EQ(Utf8(found), "color : blue;");
    }
  }
}

TEST(ThemeSheetTest, KeepsTheSheetsEncodingUntilItsCodePageCannotHoldTheText) {
  test_support::TempFolder folder("lv-theme-sheet");
  const std::string path = folder.File("style.css");
  // 8-bit, windows-1252: e-acute and the euro sign.
  ASSERT_FALSE(platform::AtomicWriteFile(path, "/* caf\xE9 \x80 */ .A { color: red }"));
  ASSERT_FALSE(SaveThemeRule(path, u".A", u"font-family: \"Caf\u00e9\""));
  EXPECT_EQ(ReadSheetBytes(path), "/* caf\xE9 \x80 */ .A { \r\n\tfont-family : \"Caf\xE9\"; \r\n}");

  // Japanese text does not fit: the whole sheet becomes UTF-8 with its mark.
  ASSERT_FALSE(SaveThemeRule(path, u".A", u"font-family: \"\u65e5\""));
  EXPECT_EQ(ReadSheetBytes(path),
            "\xEF\xBB\xBF/* caf\xC3\xA9 \xE2\x82\xAC */ .A { \r\n\tfont-family : \"\xE6\x97\xA5\"; \r\n}");
}

TEST(ThemeSheetTest, AFailedWriteKeepsTheSheetAndSaysSo) {
  test_support::TempFolder folder("lv-theme-sheet");
  const std::string path = folder.File("style.css");
  ASSERT_FALSE(platform::AtomicWriteFile(path, kSheet));
  platform::SetAtomicWriteHookForTesting([](const std::string&, const std::string&) { return EIO; });
  const std::error_code error = SaveThemeRule(path, u".ButtonBlue", u"color: blue");
  platform::SetAtomicWriteHookForTesting(nullptr);
  EXPECT_EQ(error, std::error_code(EIO, std::generic_category()));
  EXPECT_EQ(ReadSheetBytes(path), kSheet);
  EXPECT_TRUE(SaveThemeRule(folder.path(), u".A", u"color: red"));  // a folder is no sheet
}

TEST(ThemePreviewTest, LivesInATemporaryFolderAndNamesThePagesFolder) {
  test_support::TempFolder project("lv-theme-project");
  ThemePreviewContent content;
  content.pageFolder = project.path();
  content.styleSheetPath = project.File("theme/style.css");
  content.cssText = u"color: blue";
  content.sampleHtml = u"<div class=\"mystyle\">Text</div>";

  std::string folder, first;
  {
    ThemePreview preview;
    ASSERT_TRUE(preview.Write(content));
    folder = preview.folder();
    first = preview.file();
    EXPECT_NE(folder.rfind(project.path(), 0), 0u);  // not in the project
    const std::string page = ReadSheetBytes(first);
    EXPECT_NE(page.find("charset=windows-1252"), std::string::npos);
    EXPECT_NE(page.find("<BASE href=\"file://" + project.path() + "/\">"), std::string::npos);
    EXPECT_NE(page.find("<LINK id=\"mycssid\" href=\"file://" + project.File("theme/style.css") + "\""),
              std::string::npos);
    EXPECT_NE(
        page.find("<style type=\"text/css\" id=\"mystyleid\"> .mystyle { color: blue } </style>"
                  "<body style=\"background-color: #c0c0c0\" ><div class=\"mystyle\">Text</div></body>"),
        std::string::npos);

    // Text beyond Latin-1: UTF-8, and the META says so.
    content.cssText = u"font-family: \"\u65e5\"";
    content.bodyClass = u"mystyle";
    ASSERT_TRUE(preview.Write(content));
    EXPECT_FALSE(platform::FileExists(first));  // the old file went
    const std::string page2 = ReadSheetBytes(preview.file());
    EXPECT_NE(page2.find("charset=utf-8"), std::string::npos);
    EXPECT_NE(page2.find("\"\xE6\x97\xA5\""), std::string::npos);
    EXPECT_NE(page2.find("<body class=mystyle>"), std::string::npos);
  }
  EXPECT_FALSE(platform::FolderExists(folder));  // nothing left behind
  std::vector<std::string> names;
  ASSERT_FALSE(platform::ListFolder(project.path(), &names));
  EXPECT_TRUE(names.empty());
}

}  // namespace
