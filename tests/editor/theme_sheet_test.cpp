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

// A class saved into a sheet changes the bytes of its own rule and nothing
// else, in whatever encoding the sheet is: accented words in comments, font
// names and other rules come back byte for byte. A UTF-8 sheet without a
// mark was read as windows-1252, and a class the code page could not hold
// ("\u0412\u043a\u043b") had the whole sheet written as UTF-8 with a mark:
// every accent already in it double-encoded ("S\u00c3\u00a9jour"). An
// 8-bit sheet that cannot hold the class is refused and kept as it was.
TEST(ThemeSheetTest, ASavedClassChangesOnlyTheBytesOfItsRule) {
  // The same sheet around the rule of .A in each encoding.
  const std::u16string head =
      u"/* S\u00e9jour|Nuit|Cin\u00e9|Arr\u00eat */\r\n.B { font-family: \"Cin\u00e9\" }\r\n";
  const std::u16string tail = u"\r\n.C { pr-names: \"S\u00e9jour|Arr\u00eat\" }\r\n";
  const std::u16string oldRule = u".A { color: red }";
  const std::u16string newRule = u".A { \r\n\ton-text : \"\u0412\u043a\u043b\"; \r\n}";
  auto utf16 = [](const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
  };
  auto latin1 = [](const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) bytes.push_back(static_cast<char>(c));
    return bytes;
  };
  const struct {
    const char* what;
    std::string before;
    std::string after;  // empty: refused, the sheet kept
  } cases[] = {
      {"UTF-8 without a mark", Utf8(head + oldRule + tail), Utf8(head + newRule + tail)},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + Utf8(head + oldRule + tail),
       "\xEF\xBB\xBF" + Utf8(head + newRule + tail)},
      {"UTF-16 with its mark", "\xFF\xFE" + utf16(head + oldRule + tail),
       "\xFF\xFE" + utf16(head + newRule + tail)},
      {"windows-1252 that cannot hold the class", latin1(head + oldRule + tail), ""},
  };
  test_support::TempFolder folder("lv-theme-sheet");
  const std::string path = folder.File("style.css");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::AtomicWriteFile(path, c.before));
    std::u16string refusal;
    const std::error_code error = SaveThemeRule(path, u".A", u"on-text: \"\u0412\u043a\u043b\"", &refusal);
    if (c.after.empty()) {
      EXPECT_EQ(error, std::make_error_code(std::errc::operation_not_permitted));
      EXPECT_NE(Utf8(refusal).find("windows-1252"), std::string::npos) << Utf8(refusal);
      EXPECT_EQ(ReadSheetBytes(path), c.before);
    } else {
      EXPECT_FALSE(error) << Utf8(refusal);
      EXPECT_EQ(ReadSheetBytes(path), c.after);
    }
  }

  // An 8-bit sheet takes what its code page holds, in its own bytes, and a
  // new class goes at its end the same way.
  ASSERT_FALSE(platform::AtomicWriteFile(path, "/* caf\xE9 \x80 */ .A { color: red }"));
  ASSERT_FALSE(SaveThemeRule(path, u".A", u"font-family: \"Caf\u00e9\""));
  ASSERT_FALSE(SaveThemeRule(path, u".N", u"font-family: \"\u20ac\""));
  EXPECT_EQ(ReadSheetBytes(path),
            "/* caf\xE9 \x80 */ .A { \r\n\tfont-family : \"Caf\xE9\"; \r\n}"
            "\r\n.N { \r\n\tfont-family : \"\x80\"; \r\n}\r\n");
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

TEST(ThemePreviewTest, LivesInATemporaryFolderAndNamesTheSheetsFolder) {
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
    // Addresses from the sheet's folder, where the declarations come from.
    EXPECT_NE(page.find("<BASE href=\"file://" + project.File("theme") + "/\">"), std::string::npos) << page;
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
