/*
 * Checks ParseFragment, which reads markup against a context element into nodes of the fixture's
 * document that have no parent yet. The fixture parses a page with a host div and appends a
 * namespace button to its body, so both are contexts already in the tree. Each test compares the
 * returned nodes through the shared helpers: Shape for tree form, AttributeList for attribute
 * order and SerializeChildren for the text written back after the nodes are appended. One test
 * also counts observer calls to show that the tree changes only when the nodes are appended, not
 * when they are parsed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/parser/parser.h"
#include "platform/html/parser/parser_test_util.h"
#include "platform/html/parser/serializer.h"

namespace platform::html {
namespace {

using test::AttributeList;
using test::Escaped;
using test::Shape;
using test::U16;
using test::U8;

// Counts what the document's observer hears.
struct CountingObserver : MutationObserver {
  // Bumped once per NodeChanged call. The test only compares it with zero and with greater than
  // zero, so the exact count per insertion is not fixed here.
  int changes = 0;
  void NodeChanged(Node&, Change, std::u16string_view) override { ++changes; }
};

class ParseFragmentTest : public ::testing::Test {
 protected:
  // Both contexts live in doc_'s tree: host_ is found by its id, and button_ is appended to body
  // so that it has the ancestors of a real page element.
  ParseFragmentTest() : doc_(ParseDocument(u"<html><body><div id=\"host\"></div></body></html>", u"")) {
    host_ = doc_->GetElementById(u"host");
    button_ = doc_->CreateElement(u"lumivane:button");
    doc_->body()->AppendChild(button_);
  }

  // Declared first, so it is destroyed last; its destructor clears the document after button_ has
  // released its reference.
  test::ScopedDocument doc_;
  // Not owning: the element stays alive through doc_'s tree until doc_ clears it.
  Element* host_ = nullptr;
  ComPtr<Element> button_;
};

// The button's cells in the image form, as its layout writes them.
const char kButtonImageCells[] =
    "<img id=\"b_img\" src=\"up.gif\" width=\"120px\" height=\"40px\" "
    "style=\"left:0px;visibility:inherit;position:absolute;top:0px;\" />\r\n"
    "<img id=\"b_img_1\" src=\"down.gif\" width=\"120px\" height=\"40px\" "
    "style=\"left:0px;visibility:hidden;position:absolute;top:0px;\" />\r\n"
    "<div style=\"z-index:998;left:0px;overflow:visible;position:absolute;top:50%\">"
    "<div id=\"b_txt\" style=\"left:4px; width:120px;z-index:999;position:relative;top:-50%\">Scene 1</div>"
    "</div>\r\n"
    "<embed src=\"click.wav\" autostart=false enablejavascript=true width=0 height=0 visible=false "
    "id=\"b_sound\">";

TEST_F(ParseFragmentTest, ButtonImageCells) {
  CountingObserver observer;
  doc_->SetObserver(&observer);
  // The button is the context, as when cells are inserted into it; every returned node belongs to
  // doc_ but has no parent.
  std::vector<ComPtr<Node>> nodes = ParseFragment(*doc_, U16(kButtonImageCells), button_);
  // Parsing alone must not notify, since the nodes are not in the document's tree.
  EXPECT_EQ(observer.changes, 0);  // nothing is in the tree yet
  // Each CR LF between cells stays a text node of its own. The img tags written with "/>" and the
  // unclosed embed take no children.
  EXPECT_EQ(Shape(nodes), "img,\"\\r\\n\",img,\"\\r\\n\",div[div[\"Scene 1\"]],\"\\r\\n\",embed");
  for (const auto& node : nodes) {
    EXPECT_EQ(&node->document(), doc_.get());
    EXPECT_EQ(node->parent(), nullptr);
  }
  // Attributes keep the order and the values as written.
  EXPECT_EQ(AttributeList(*nodes[0]->AsElement()),
            (std::vector<std::string>{"id=b_img", "src=up.gif", "width=120px", "height=40px",
                                      "style=left:0px;visibility:inherit;position:absolute;top:0px;"}));
  // Index 6 is the embed: img, text, img, text, div, text, embed. Its unquoted values are kept as
  // written.
  EXPECT_EQ(AttributeList(*nodes[6]->AsElement()),
            (std::vector<std::string>{"src=click.wav", "autostart=false", "enablejavascript=true", "width=0",
                                      "height=0", "visible=false", "id=b_sound"}));

  // insertAdjacentHTML("beforeEnd", ...): the cells become the button's
  // content, and the observer hears of them now.
  for (const auto& node : nodes) button_->AppendChild(node);
  // Appending the nodes under the button puts them in the tree, which notifies the observer.
  EXPECT_GT(observer.changes, 0);
  // The observer is a local variable, so it is detached before it goes out of scope while doc_
  // still lives.
  doc_->SetObserver(nullptr);
  EXPECT_EQ(doc_->GetElementById(u"b_txt")->TextContent(), u"Scene 1");
  // The serializer drops " /" on void elements and quotes every attribute value, while the CR LF
  // texts come back unchanged. Escaped makes the line breaks readable in a failure message.
  EXPECT_EQ(
      Escaped(U8(SerializeChildren(*button_))),
      Escaped("<img id=\"b_img\" src=\"up.gif\" width=\"120px\" height=\"40px\" "
              "style=\"left:0px;visibility:inherit;position:absolute;top:0px;\">\r\n"
              "<img id=\"b_img_1\" src=\"down.gif\" width=\"120px\" height=\"40px\" "
              "style=\"left:0px;visibility:hidden;position:absolute;top:0px;\">\r\n"
              "<div style=\"z-index:998;left:0px;overflow:visible;position:absolute;top:50%\">"
              "<div id=\"b_txt\" style=\"left:4px; width:120px;z-index:999;position:relative;top:-50%\">"
              "Scene 1</div></div>\r\n"
              "<embed src=\"click.wav\" autostart=\"false\" enablejavascript=\"true\" width=\"0\" "
              "height=\"0\" visible=\"false\" id=\"b_sound\">"));
}

// Markup the behaviours generate, by tree shape and a few attributes.
TEST_F(ParseFragmentTest, GeneratedMarkup) {
  // When id is null, only the shape is checked; otherwise the named attribute is read after the
  // nodes are appended.
  struct Case {
    const char* name;
    const char* markup;
    const char* shape;
    const char* id;         // an element to look at
    const char* attribute;  // and one of its attributes
    const char* value;
  } cases[] = {
      {"button, alpha form",
       "<div id=\"b_img\" style=\"visibility:inherit;width: 120px; height: 40px; "
       "filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src='up.png');\"></div>"
       "<div id=\"b_img_1\" style=\"visibility:hidden; position:relative;  bottom: 40px; width:120px; "
       "height: 40px; "
       "filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src='down.png');\"></div>"
       "<div style=\"position:absolute; top:50%; left:0px; overflow:visible; \"> <div id=\"b_txt\" "
       "style=\"position:relative;z-Index:999; top:-50%; left:0px; width:120px; \">On &amp; "
       "<b>off</b></div></div>",
       "div,div,div[\" \",div[\"On & \",b[\"off\"]]]", "b_img_1", "style",
       "visibility:hidden; position:relative;  bottom: 40px; width:120px; height: 40px; "
       "filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src='down.png');"},
      {"preset gang button",
       "<div id=\"preset_button_pg1_3\" class=\"presetButton\" "
       "style=\"position:absolute; left: 220px; top: 0px; PresetNumber:3;\"></div>",
       "div", "preset_button_pg1_3", "class", "presetButton"},
      {"preset gang button content",
       "<img id=\"preset_button_pg1_img_3\" src=\"up.gif\" width=\"80px\" height=\"40px\" "
       "style=\"PresetNumber:3;Area:2; gang:pg1;left:0px;visibility:inherit;position:absolute;top:0px;\" />"
       "<img id=\"preset_button_pg1_img_3_1\" src=\"down.gif\" width=\"80px\" height=\"40px\" "
       "style=\"PresetNumber:3;Area:2; gang:pg1;left:0px;visibility:hidden;position:absolute;top:0px;\" />"
       "<div style=\"z-index:998;left:0px;overflow:visible;position:absolute;top:50%\">"
       "<div id=\"preset_button_text_pg1_3\" style=\"left:0px; width:80px; PresetNumber:3; Area:2; gang:pg1;"
       "z-index:999;position:relative;top:-50%\">Preset 3</div></div>",
       "img,img,div[div[\"Preset 3\"]]", "preset_button_text_pg1_3", "style",
       "left:0px; width:80px; PresetNumber:3; Area:2; gang:pg1;z-index:999;position:relative;top:-50%"},
      {"slider track",
       "<img id=\"slider_channel_sg1_2\" src=\"track.gif\" width=30 height=170 "
       "style=\"position:absolute;left:0;top:0;\" />",
       "img", "slider_channel_sg1_2", "height", "170"},
      {"table rows need their context", "<tr><td>1</td></tr>", "\"1\"", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Names the failing case in each failure message.
    SCOPED_TRACE(c.name);
    std::vector<ComPtr<Node>> nodes = ParseFragment(*doc_, U16(c.markup), host_);
    EXPECT_EQ(Shape(nodes), c.shape);
    if (!c.id) continue;
    // Appended under host_, so the id lookup through the document can reach the parsed elements.
    for (const auto& node : nodes) host_->AppendChild(node);
    Element* e = doc_->GetElementById(U16(c.id));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(U8(e->GetAttribute(U16(c.attribute))), c.value);
    // Empties host_, so the next case's lookup cannot find an element left from this one.
    host_->RemoveAllChildren();
  }
}

TEST_F(ParseFragmentTest, ContextDecidesHowContentIsRead) {
  ComPtr<Element> tbody = doc_->CreateElement(u"tbody");
  // Under tbody the row and cell are kept. Under the host div, as the last generated case shows,
  // only their text "1" survives.
  EXPECT_EQ(Shape(ParseFragment(*doc_, u"<tr><td>1</td></tr>", tbody)), "tr[td[\"1\"]]");
  ComPtr<Element> textarea = doc_->CreateElement(u"textarea");
  // A textarea context reads its markup as plain text.
  EXPECT_EQ(Shape(ParseFragment(*doc_, u"<b>x</b>", textarea)), "\"<b>x</b>\"");
  // A namespace element reads content as any element of the body does.
  EXPECT_EQ(Shape(ParseFragment(*doc_, u"<p>a<p>b", button_)), "p[\"a\"],p[\"b\"]");
  // A null context reads as the body does, so the second p closes the first.
  EXPECT_EQ(Shape(ParseFragment(*doc_, u"<p>a<p>b", nullptr)), "p[\"a\"],p[\"b\"]");
  // Empty markup gives no nodes at all.
  EXPECT_TRUE(ParseFragment(*doc_, u"", host_).empty());
}

TEST_F(ParseFragmentTest, NamespaceTagsKeepTheirNames) {
  // The "/>" closes the namespace button, so the slidergang is read as its sibling, not as its
  // child.
  std::vector<ComPtr<Node>> nodes = ParseFragment(
      *doc_,
      u"<lumivane:button id=\"b\" upImage=\"u.gif\" /><lumivane:slidergang id=\"s\"></lumivane:slidergang>",
      host_);
  EXPECT_EQ(Shape(nodes), "lumivane:button,lumivane:slidergang");
  EXPECT_EQ(nodes[0]->AsElement()->prefix(), u"lumivane");
  // Attribute names keep their case, as with "upImage".
  EXPECT_EQ(AttributeList(*nodes[0]->AsElement()), (std::vector<std::string>{"id=b", "upImage=u.gif"}));
}

}  // namespace
}  // namespace platform::html
