// The layout engine measures each word (text between blanks) whole, and the
// painter draws it whole: a page whose body was one word of 15 million
// characters held the UI thread for 8 s and more in the fonts' shaping. A
// word longer than LiteTree::kMaxWordCharacters is measured, laid out and
// drawn only up to that many characters; the words around it as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout_test_util.h"
#include "platform/html/layout/lite_tree.h"
#include "platform/html/paint/recording_painter.h"

namespace platform::html::test {
namespace {

constexpr size_t kBound = LiteTree::kMaxWordCharacters;
// What the few short words and blanks around the long word add to what is
// measured.
constexpr size_t kAround = 16;

// The test font, counting the characters layout has it measure.
class CountingMetrics final : public FontMetrics {
 public:
  int TextWidth(const FontSpec& font, std::u16string_view text) override {
    measured += text.size();
    return fixed_.TextWidth(font, text);
  }
  int Ascent(const FontSpec& font) override { return fixed_.Ascent(font); }
  int Descent(const FontSpec& font) override { return fixed_.Descent(font); }
  int LineHeight(const FontSpec& font) override { return fixed_.LineHeight(font); }

  size_t measured = 0;

 private:
  FixedFontMetrics fixed_;
};

struct WordPage {
  explicit WordPage(const std::u16string& body)
      : doc(ParseDocument(u"<html><body>" + body + u"</body></html>", u"")),
        styles(doc),
        layout(doc, styles, metrics, images) {
    layout.SetViewport(800, 600);
    Relayout();
  }
  ~WordPage() { doc->Clear(); }
  void Relayout() {
    styles.Invalidate();
    layout.Update();
  }
  // The texts the painter is asked to draw, in order (see Text).
  std::vector<std::string> Drawn() const {
    RecordingPainter painter(800, 600);
    layout.Paint(painter, Rect{0, 0, 800, 600});
    std::vector<std::string> texts;
    for (const PaintCall& call : painter.calls()) {
      if (call.kind == PaintCall::Kind::kDrawText) texts.push_back(Text(call.text));
    }
    return texts;
  }
  // "x*16384" for a text of one character repeated; a text as it is else.
  static std::string Text(std::u16string_view text) {
    const size_t unit = !text.empty() && text[0] >= 0xD800 && text[0] <= 0xDBFF ? 2 : 1;
    const std::u16string_view first = text.substr(0, unit);
    size_t count = 0;
    for (size_t at = 0; at < text.size(); at += unit, ++count) {
      if (text.substr(at, unit) != first) return ToUtf8(text);
    }
    return count > 1 ? ToUtf8(first) + "*" + std::to_string(count) : ToUtf8(text);
  }

  ComPtr<Document> doc;
  StyleResolver styles;
  CountingMetrics metrics;
  TestImages images;
  PageLayout layout;
};

std::u16string Word(size_t characters, std::u16string_view character = u"x") {
  std::u16string word;
  for (size_t i = 0; i < characters; ++i) word += character;
  return word;
}

TEST(WordBoundTest, OnlyTheStartOfAWordPastTheBoundIsMeasuredAndDrawn) {
  const std::u16string word = Word(4 * kBound + 1);
  const std::string start = "x*" + std::to_string(kBound);
  struct Case {
    const char* what;
    std::u16string before, after;
    std::vector<std::string> drawn;
  } cases[] = {
      {"a paragraph", u"<p id=w>", u"</p>", {start}},
      {"a block of set width", u"<div id=w style=\"width:300px\">", u"</div>", {start}},
      {"a span", u"<span id=w>", u"</span>", {start}},
      {"between words", u"<p id=w>a ", u" b</p>", {"a", start, "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WordPage page(c.before + word + c.after);
    EXPECT_LE(page.metrics.measured, kBound + kAround);
    EXPECT_EQ(page.Drawn(), c.drawn);
    EXPECT_EQ(page.layout.counters().wordsCut, 1);
  }
  // A span is as wide as what is shown of it (8 px a character).
  WordPage page(u"<span id=w>" + word + u"</span>");
  const auto box = page.layout.BorderBox(*page.doc->GetElementById(u"w"));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->width, static_cast<int>(kBound) * 8);
}

TEST(WordBoundTest, AWordThatBecomesLongIsCutAndWholeAgainOnceShort) {
  WordPage page(u"<p id=w>short words</p>");
  Element* p = page.doc->GetElementById(u"w");
  p->SetTextContent(u"now " + Word(2 * kBound));
  page.metrics.measured = 0;
  page.Relayout();
  EXPECT_LE(page.metrics.measured, kBound + kAround);
  EXPECT_EQ(page.Drawn(), (std::vector<std::string>{"now", "x*" + std::to_string(kBound)}));
  p->SetTextContent(u"short again");
  page.Relayout();
  EXPECT_EQ(page.Drawn(), std::vector<std::string>{"short again"});
  EXPECT_EQ(page.layout.counters().wordsCut, 1);
}

TEST(WordBoundTest, WordsUpToTheBoundAreWholeAndACutFallsBetweenCharacters) {
  {
    WordPage page(u"<p>" + Word(kBound) + u"</p>");
    EXPECT_EQ(page.Drawn(), std::vector<std::string>{"x*" + std::to_string(kBound)});
    EXPECT_EQ(page.layout.counters().wordsCut, 0);
  }
  // Characters of two, three and four bytes in the engine's UTF-8 (the
  // last two UTF-16 units): the bound counts characters, never bytes, and
  // leaves none half.
  for (std::u16string_view character : {u"\u00e9", u"\u20ac", u"\U0001D11E"}) {
    SCOPED_TRACE(ToUtf8(character));
    WordPage page(u"<p>" + Word(kBound + 3, character) + u"</p>");
    EXPECT_EQ(page.Drawn(), std::vector<std::string>{ToUtf8(character) + "*" + std::to_string(kBound)});
  }
}

}  // namespace
}  // namespace platform::html::test
