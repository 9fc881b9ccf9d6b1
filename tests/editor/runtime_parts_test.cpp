#include "editor/runtime_parts.h"

#include <gtest/gtest.h>

#include <string>

#include "editor/editor_test_util.h"
#include "platform/html/parser/parser.h"
#include "platform/html/parser/serializer.h"

namespace {

using editor_test::Utf8;
using platform::html::Document;
using platform::html::Element;

// A page parsed from text, let go of (Document::Clear) when the test ends.
class Parsed {
 public:
  explicit Parsed(std::u16string_view text)
      : doc_(platform::html::ParseDocument(text, u"/srv/p/Page.html")) {}
  ~Parsed() { doc_->Clear(); }
  Document& operator*() const { return *doc_; }
  Document* operator->() const { return doc_.Get(); }

 private:
  ComPtr<Document> doc_;
};

std::string BodyOf(const Document& document) {
  return document.body() ? Utf8(platform::html::SerializeChildren(*document.body())) : "<no body>";
}

// The three runtime elements as the runtime leaves them once it has laid
// them out (its marks, its cells), beside the page's own elements.
constexpr char16_t kLaidOut[] =
    u"<html xmlns:lumivane><body>"
    u"<lumivane:button id=\"b\" class=\"glow\" style=\"left: 24px; top: 96px; text: All On; "
    u"background-image: none; dont_layout: true; textid: b_txt; overflow: hidden\" onclick=\"go()\">"
    u"<img id=\"b_img\" src=\"up.png\" width=\"120px\"><img id=\"b_img_1\" src=\"down.png\">"
    u"<div style=\"position:absolute\"><div id=\"b_txt\" style=\"color: red\">All On</div></div>"
    u"</lumivane:button>"
    u"<lumivane:button id=\"t\" text=\"Two<br>lines\" style=\"left: 1px; background-image: none; "
    u"dont_layout: true; textid: t_txt; overflow: hidden\"><img id=\"t_img\">"
    u"<div><div id=\"t_txt\">Two<br>lines</div></div></lumivane:button>"
    u"<lumivane:presetgang id=\"g\" class=\"presetgang\" style=\"left: 24px; background-image: none; "
    u"dont_layout: true\"><div id=\"preset_button_g_1\" style=\"PresetNumber:1\"><img "
    u"id=\"preset_button_g_img_1\" style=\"gang:g\"></div></lumivane:presetgang>"
    u"<lumivane:slidergang id=\"s\" style=\"dont_layout: true; minpos: 30; maxpos: 190; handlesize: 30\">"
    u"<div style=\"position: absolute\"><img id=\"slider_channel_s_1\"><img "
    u"id=\"slider_handle_s_1\"></div></lumivane:slidergang>"
    u"<div id=\"plain\" style=\"dont_layout: true\"><img id=\"p_img\"></div>"
    u"<button id=\"html\" style=\"dont_layout: true\"><b>HTML</b></button>"
    u"</body></html>";

TEST(RuntimePartsTest, AnElementLaidOutWhileEditedIsWrittenAsThePageHadIt) {
  Parsed page(kLaidOut);
  ComPtr<Document> copy = CopyWithoutRuntimeParts(*page, nullptr);
  EXPECT_EQ(
      BodyOf(*copy),
      // A button's text goes back into it; the runtime's marks go.
      "<lumivane:button id=\"b\" class=\"glow\" style=\"left: 24px; top: 96px\" onclick=\"go()\">All On"
      "</lumivane:button>"
      // Its own text attribute stays; so does markup in its text.
      "<lumivane:button id=\"t\" text=\"Two<br>lines\" style=\"left: 1px\">Two<br>lines</lumivane:button>"
      // The gangs' buttons and sliders go with their marks.
      "<lumivane:presetgang id=\"g\" class=\"presetgang\" style=\"left: 24px\"></lumivane:presetgang>"
      "<lumivane:slidergang id=\"s\"></lumivane:slidergang>"
      // Anything that is no runtime element is the page's own.
      "<div id=\"plain\" style=\"dont_layout: true\"><img id=\"p_img\"></div>"
      "<button id=\"html\" style=\"dont_layout: true\"><b>HTML</b></button>");
  copy->Clear();
  // The page itself is left as it was.
  EXPECT_NE(page->GetElementById(u"b_img"), nullptr);
}

TEST(RuntimePartsTest, PartsThatCameWithThePageAreWrittenAsTheyAre) {
  Parsed page(kLaidOut);
  // Laid out in the page's own text: all four runtime elements.
  const std::vector<ComPtr<Element>> loaded = LaidOutRuntimeElements(*page);
  ASSERT_EQ(loaded.size(), 4u);
  const Element* gang = page->GetElementById(u"g");
  ComPtr<Document> copy =
      CopyWithoutRuntimeParts(*page, [&](const Element& element) { return &element == gang; });
  const std::string body = BodyOf(*copy);
  EXPECT_NE(body.find("<lumivane:presetgang id=\"g\" class=\"presetgang\" style=\"left: 24px; "
                      "background-image: none; dont_layout: true\"><div id=\"preset_button_g_1\""),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("b_img"), std::string::npos) << body;
  copy->Clear();
}

TEST(RuntimePartsTest, AButtonWithoutItsTextCellKeepsNoContent) {
  // A button whose cells were taken away (the text cell named by its style
  // is not inside it, though a copy elsewhere carries the id).
  Parsed page(
      u"<html><body><div id=\"x_txt\">Elsewhere</div><lumivane:button id=\"x\" style=\"dont_layout: true; "
      u"textid: x_txt\"><img id=\"x_img\"></lumivane:button></body></html>");
  ComPtr<Document> copy = CopyWithoutRuntimeParts(*page, nullptr);
  EXPECT_EQ(BodyOf(*copy), "<div id=\"x_txt\">Elsewhere</div><lumivane:button id=\"x\"></lumivane:button>");
  copy->Clear();
}

}  // namespace
