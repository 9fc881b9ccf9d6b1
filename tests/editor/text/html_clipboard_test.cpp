#include "editor/text/html_clipboard.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// A clipboard text as a producer writes it: the header in the written form
// (or with `extraLine` after SourceURL), then the HTML part with the
// fragment marked, offsets worked out from the real lengths.
std::string MakeClipboard(const std::string& before, const std::string& fragment, const std::string& after,
                          const std::string& url = "file:///p.html", const std::string& extraLine = "") {
  const std::string sample =
      "Version:0.9\r\nStartHTML:00000000\r\nEndHTML:00000000\r\nStartFragment:00000000\r\n"
      "EndFragment:00000000\r\nStartSelection:00000000\r\nEndSelection:00000000\r\nSourceURL:" +
      url + "\r\n" + extraLine;
  const size_t header = sample.size();
  const size_t startFragment = header + before.size();
  const size_t endFragment = startFragment + fragment.size();
  const size_t endHtml = endFragment + after.size();
  char buffer[256];
  std::snprintf(buffer, sizeof buffer,
                "Version:0.9\r\nStartHTML:%08zu\r\nEndHTML:%08zu\r\nStartFragment:%08zu\r\n"
                "EndFragment:%08zu\r\nStartSelection:%08zu\r\nEndSelection:%08zu\r\nSourceURL:",
                header, endHtml, startFragment, endFragment, startFragment, endFragment);
  return std::string(buffer) + url + "\r\n" + extraLine + before + fragment + after;
}

TEST(HtmlClipboardTest, ParsesAndWritesBackTheSameBytes) {
  const std::string text = MakeClipboard("<html><body><!--StartFragment-->", "<div id=\"b1\">x</div>",
                                         "<!--EndFragment--></body></html>");
  CClipboard record;
  ASSERT_TRUE(record.Parse(text));
  EXPECT_EQ(record.majorVersion, 0);
  EXPECT_EQ(record.minorVersion, 9);
  EXPECT_EQ(record.sourceUrl, "file:///p.html");
  EXPECT_EQ(record.beforeText, "<html><body><!--StartFragment-->");
  EXPECT_EQ(record.fragmentText, "<div id=\"b1\">x</div>");
  EXPECT_EQ(record.afterText, "<!--EndFragment--></body></html>");
  EXPECT_EQ(record.Write(), text);
}

// A fragment that grows moves the end offsets with it; the start offsets
// come from the new header's length.
TEST(HtmlClipboardTest, ANewFragmentMovesTheEndOffsets) {
  CClipboard record;
  ASSERT_TRUE(record.Parse(MakeClipboard("<body>", "<p id=a>", "</body>", "http://x/a.html")));
  record.fragmentText = "<p id=a_0001>";
  record.sourceUrl = "file:///a/much/longer/address.html";
  const std::string written = record.Write();
  EXPECT_EQ(written,
            MakeClipboard("<body>", "<p id=a_0001>", "</body>", "file:///a/much/longer/address.html"));
}

// The HTML need not follow the SourceURL line: the offsets say where it is.
TEST(HtmlClipboardTest, TakesTheHtmlWhereTheOffsetsPutIt) {
  const std::string text = MakeClipboard("<b>", "frag", "</b>", "file:///p.html", "Extra:line\r\n");
  CClipboard record;
  ASSERT_TRUE(record.Parse(text));
  EXPECT_EQ(record.beforeText, "<b>");
  EXPECT_EQ(record.fragmentText, "frag");
  EXPECT_EQ(record.Write(), MakeClipboard("<b>", "frag", "</b>"));
  // LF line ends are read as well; a header name inside the HTML is not taken.
  const std::string head =
      "Version:1.0\nStartHTML:0000000A\nEndHTML:0000000B\nStartFragment:0000000C\n"
      "EndFragment:0000000D\nSourceURL:u\n";
  const std::string html = "<p>\nStartFragment:1\n</p>";
  std::string lf = head + html;
  auto put = [&](const char* mark, size_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08zu", value);
    lf.replace(lf.find(mark), 8, digits);
  };
  put("0000000A", head.size());
  put("0000000B", lf.size());
  put("0000000C", head.size() + 4);
  put("0000000D", head.size() + 20);
  ASSERT_TRUE(record.Parse(lf));
  EXPECT_EQ(record.beforeText, "<p>\n");
  EXPECT_EQ(record.fragmentText, "StartFragment:1\n");
  EXPECT_EQ(record.afterText, "</p>");
}

TEST(HtmlClipboardTest, RefusesTextsItCannotCutSafely) {
  const std::string good = MakeClipboard("<b>", "frag", "</b>");
  auto with = [&](const std::string& line, const std::string& value) {
    std::string text = good;
    const size_t at = text.find(line + ":") + line.size() + 1;
    text.replace(at, text.find("\r\n", at) - at, value);
    return text;
  };
  struct Case {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {good.substr(good.find("StartHTML")), "no version"},
      {with("Version", "1"), "version too short"},
      {with("Version", "x.y"), "version not digits"},
      {with("StartFragment", "99999999"), "fragment past the end"},
      {with("EndFragment", "00000001"), "fragment backwards"},
      {with("StartFragment", "-0000005"), "negative offset"},
      {with("EndFragment", "abcdefgh"), "no number"},
      {with("EndFragment", "99999999999999999999"), "number too large"},
      {good.substr(0, good.size() - 8), "text cut short"},
  };
  for (const auto& c : cases) {
    CClipboard record;
    record.fragmentText = "kept";
    EXPECT_FALSE(record.Parse(c.text)) << c.why;
    EXPECT_EQ(record.fragmentText, "kept") << c.why;
  }
  // Offsets of the HTML part or the selection that do not fit fall back to
  // the header's end and the fragment.
  CClipboard record;
  ASSERT_TRUE(record.Parse(with("StartHTML", "99999999")));
  EXPECT_EQ(record.beforeText, "<b>");
  ASSERT_TRUE(record.Parse(with("StartSelection", "-0000001")));
  EXPECT_EQ(record.Write(), good);
}

TEST(HtmlClipboardTest, ReadsHeaderValuesAtTheirLines) {
  EXPECT_EQ(GetHeaderValue("Version:1.0\r\nSourceURL: a b \r\n", "SourceURL"), " a b ");
  EXPECT_EQ(GetHeaderValue("Version:1.0", "Version"), "");  // no line end
  EXPECT_EQ(GetHeaderValue("xVersion:2.0\nVersion:1.0\n", "Version"), "1.0");
  EXPECT_EQ(GetHeaderValue("Version 1.0\n", "Version"), "");
}

}  // namespace
