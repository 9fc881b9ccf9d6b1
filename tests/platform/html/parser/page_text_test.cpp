/*
 * Checks how page and style sheet bytes become UTF-16 text: byte order marks, a META charset near
 * the start of the page, UTF-8 detection for sheets, and windows-1252 as the fallback. It also
 * checks the count of characters the decoder had to replace. A fixture writes files into a
 * temporary folder and reads them back through ReadPageFile.
 */
#include "platform/html/parser/page_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/html/parser/parser_test_util.h"
#include "support/temp_folder.h"

namespace platform::html {
namespace {

using test::U16;
using test::U8;

TEST(PageTextTest, Decoding) {
  // 1100 spaces push the META past the first 1024 bytes, where it is no longer looked for, so the
  // page falls back to windows-1252.
  const std::string filler(1100, ' ');
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
    // Replacement characters already in the bytes do not count: in the last case only the byte
    // after the encoded U+FFFD counts.
    size_t unreadable = 0;  // characters read as U+FFFD that the bytes do not hold as such
  } cases[] = {
      {"UTF-16LE mark", std::string("\xFF\xFE<\0p\0>\0\xE9\0", 10), u"<p>\u00E9"},
      {"UTF-16LE surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), u"\U0001F600"},
      {"UTF-16LE cut-off last unit", std::string("\xFF\xFEh\0i", 5), u"h\uFFFD", 1},
      {"UTF-16LE mark alone", "\xFF\xFE", u""},
      {"UTF-8 mark",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9 \xE2\x82\xAC",
       u"caf\u00E9 \u20AC"},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", u""},
      {"UTF-8 mark, broken sequences",
       "\xEF\xBB\xBF"
       "a\xC3(b\xE2\x82",
       u"a\uFFFD(b\uFFFD\uFFFD", 3},
      {"meta charset", "<html><head><meta charset=\"utf-8\"></head>\xC3\xA9",
       u"<html><head><meta charset=\"utf-8\"></head>\u00E9"},
      {"meta charset, unquoted capitals", "<META CHARSET=UTF-8>\xC3\xA9", u"<META CHARSET=UTF-8>\u00E9"},
      {"meta http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\xC3\xA9",
       u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\u00E9"},
      {"meta content without http-equiv", "<meta content=\"text/html; charset=utf-8\">\xC3\xA9",
       u"<meta content=\"text/html; charset=utf-8\">\u00C3\u00A9"},
      {"meta in a comment", "<!-- <meta charset=utf-8> -->\xC3\xA9",
       u"<!-- <meta charset=utf-8> -->\u00C3\u00A9"},
      {"meta past 1024 bytes", filler + "<meta charset=utf-8>\xC3\xA9",
       U16(filler) + u"<meta charset=utf-8>\u00C3\u00A9"},
      {"other charset", "<meta charset=iso-8859-1>\xE9", u"<meta charset=iso-8859-1>\u00E9"},
      {"meta charset, broken UTF-8",
       "<meta charset=utf-8>a\xFF"
       "b",
       u"<meta charset=utf-8>a\uFFFDb", 1},
      {"windows-1252", "\x80\x85\x92\x9F\xA0\xE9\x81\x8D",
       u"\u20AC\u2026\u2019\u0178\u00A0\u00E9\u0081\u008D"},
      {"empty", "", u""},
      {"meta charset, U+FFFD of its own", "<meta charset=utf-8>\xEF\xBF\xBD\xE9",
       u"<meta charset=utf-8>\uFFFD\uFFFD", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(U8(DecodePageBytes(c.bytes)), U8(c.text));
    EXPECT_EQ(UnreadablePageCharacters(c.bytes), c.unreadable);
  }
}

// A style sheet has no META: a mark says what it is, else UTF-8 when its
// bytes are UTF-8 throughout (what Linux editors write), else windows-1252.
// A UTF-8 sheet without a mark was read as windows-1252 ("S\u00c3\u00a9jour").
TEST(PageTextTest, StyleSheetDecoding) {
  const struct {
    const char* name;
    std::string bytes;
    std::u16string text;
    // The charset picked for the sheet. A sheet that is only nearly UTF-8 (cut off, overlong or
    // encoding a surrogate) falls back to windows-1252, byte by byte.
    SheetCharset charset;
  } cases[] = {
      {"UTF-8 without a mark", "/* S\xC3\xA9jour */ .a { x: \"\xD0\x92\" }",
       u"/* S\u00E9jour */ .a { x: \"\u0412\" }", SheetCharset::kUtf8},
      {"plain ASCII", ".a { color: red }", u".a { color: red }", SheetCharset::kUtf8},
      {"UTF-8 mark", "\xEF\xBB\xBF\xC3\xA9", u"\u00E9", SheetCharset::kUtf8Marked},
      {"UTF-16LE mark", std::string("\xFF\xFE\xE9\0", 4), u"\u00E9", SheetCharset::kUtf16},
      {"windows-1252", "S\xE9jour \x80", u"S\u00E9jour \u20AC", SheetCharset::kWindows1252},
      {"UTF-8 cut off at the end", "a\xC3", u"a\u00C3", SheetCharset::kWindows1252},
      {"overlong UTF-8", "\xC0\xAF", u"\u00C0\u00AF", SheetCharset::kWindows1252},
      {"UTF-8 of a surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u20AC", SheetCharset::kWindows1252},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case checks the detected charset and the decoded text separately, so a right detection
    // with a wrong decoding still fails.
    EXPECT_EQ(SheetCharsetOf(c.bytes), c.charset);
    EXPECT_EQ(U8(DecodeStyleSheetBytes(c.bytes)), U8(c.text));
  }
}

class ReadPageFileTest : public ::testing::Test {
 protected:
  // The folder exists for the fixture's lifetime; folder_ is initialised after temp_ because it is
  // declared after it.
  test_support::TempFolder temp_{"page_text"};
  std::string folder_ = temp_.path();
};

TEST_F(ReadPageFileTest, ReadsAndDecodes) {
  // An empty path would mean the temporary folder could not be made, and the path below would then
  // point at the root folder.
  ASSERT_FALSE(folder_.empty());
  const std::string path = folder_ + "/page.htm";
  // Ten bytes: a UTF-16LE mark and four code units, the last of which the test expects to read as
  // the euro sign.
  std::ofstream(path, std::ios::binary) << std::string("\xFF\xFE<\0b\0>\0\xAC\x20", 10);
  EXPECT_EQ(ReadPageFile(path), std::optional<std::u16string>(u"<b>\u20AC"));
  EXPECT_EQ(ReadPageFile(folder_ + "/missing.htm"), std::nullopt);
  // A missing file and a folder both give nullopt rather than empty text.
  EXPECT_EQ(ReadPageFile(folder_), std::nullopt);  // a folder is no page
}

}  // namespace
}  // namespace platform::html
