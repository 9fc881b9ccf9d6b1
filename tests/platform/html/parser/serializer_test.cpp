#include "platform/html/parser/serializer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/html/parser/parser.h"
#include "platform/html/parser/parser_test_util.h"

namespace platform::html {
namespace {

using test::U16;
using test::U8;

class SerializerTest : public ::testing::Test {
 protected:
  SerializerTest() : doc_(Document::Create()) {}

  ComPtr<Element> Make(std::u16string_view name, std::u16string_view text = {}) {
    ComPtr<Element> e = doc_->CreateElement(name);
    if (!text.empty()) e->AppendChild(doc_->CreateTextNode(text));
    return e;
  }

  ComPtr<Document> doc_;
};

TEST_F(SerializerTest, TextAndAttributesAreEscaped) {
  ComPtr<Element> div = Make(u"div", u"a & b < c > d\u00A0e \"q\" 'r'");
  div->SetAttribute(u"title", u"x&y \"z\" <w>\u00A0'v'");
  EXPECT_EQ(
      U8(SerializeNode(*div)),
      "<div title=\"x&amp;y &quot;z&quot; <w>&nbsp;'v'\">a &amp; b &lt; c &gt; d&nbsp;e \"q\" 'r'</div>");
  EXPECT_EQ(U8(SerializeChildren(*div)), "a &amp; b &lt; c &gt; d&nbsp;e \"q\" 'r'");
}

TEST_F(SerializerTest, RawTextElementsAreWrittenAsTheyAre) {
  struct Case {
    const char16_t* element;
    const char* expected;
  } cases[] = {
      {u"script", "<script>if (a < b && c > d) x = \"</p>&amp;\";</script>"},
      {u"style", "<style>if (a < b && c > d) x = \"</p>&amp;\";</style>"},
      // Text of <textarea> and <title> is read with references, so it is escaped.
      {u"textarea", "<textarea>if (a &lt; b &amp;&amp; c &gt; d) x = \"&lt;/p&gt;&amp;amp;\";</textarea>"},
      {u"lumivane:script",
       "<lumivane:script>if (a &lt; b &amp;&amp; c &gt; d) x = \"&lt;/p&gt;&amp;amp;\";</lumivane:script>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(U8(SerializeNode(*Make(c.element, u"if (a < b && c > d) x = \"</p>&amp;\";"))), c.expected);
  }
}

TEST_F(SerializerTest, EndTags) {
  struct Case {
    const char16_t* element;
    const char* expected;
  } cases[] = {
      {u"img", "<img src=\"a.gif\">"},
      {u"br", "<br src=\"a.gif\">"},
      {u"embed", "<embed src=\"a.gif\">"},
      {u"param", "<param src=\"a.gif\">"},
      {u"IMG", "<IMG src=\"a.gif\">"},
      {u"lumivane:img", "<lumivane:img src=\"a.gif\"></lumivane:img>"},
      {u"div", "<div src=\"a.gif\"></div>"},
      {u"lumivane:button", "<lumivane:button src=\"a.gif\"></lumivane:button>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ComPtr<Element> e = Make(c.element);
    e->SetAttribute(u"src", u"a.gif");
    EXPECT_EQ(U8(SerializeNode(*e)), c.expected);
  }
  // A void element has no content, whatever script put into it.
  ComPtr<Element> img = Make(u"img", u"lost");
  EXPECT_EQ(U8(SerializeNode(*img)), "<img>");
}

TEST_F(SerializerTest, BareAttributesStayBareWhileEmpty) {
  ComPtr<Element> html = Make(u"html");
  html->AppendParsedAttribute(Attribute{u"xmlns:lumivane", u"", true});
  html->AppendParsedAttribute(Attribute{u"lang", u"", false});
  EXPECT_EQ(U8(SerializeNode(*html)), "<html xmlns:lumivane lang=\"\"></html>");
  html->SetAttribute(u"xmlns:lumivane", u"urn:x");
  EXPECT_EQ(U8(SerializeNode(*html)), "<html xmlns:lumivane=\"urn:x\" lang=\"\"></html>");
}

TEST_F(SerializerTest, Comments) {
  ComPtr<Comment> plain = doc_->CreateComment(u" note ");
  ComPtr<Comment> import =
      doc_->CreateComment(u"?import namespace=\"lumivane\"?", CommentForm::kProcessingInstruction);
  EXPECT_EQ(U8(SerializeNode(*plain)), "<!-- note -->");
  EXPECT_EQ(U8(SerializeNode(*import)), "<?import namespace=\"lumivane\"?>");
  // Data that would end the instruction early is written as a comment.
  import->SetData(u"?a > b?");
  EXPECT_EQ(U8(SerializeNode(*import)), "<!--?a > b?-->");
}

TEST_F(SerializerTest, DocumentAndNode) {
  test::ScopedDocument doc = test::Parse(u"<!DOCTYPE html><html><body><p id=\"p\">x</p></body></html>");
  EXPECT_EQ(U8(SerializeDocument(*doc)),
            "<!DOCTYPE html><html><head></head><body><p id=\"p\">x</p></body></html>");
  EXPECT_EQ(SerializeNode(*doc), SerializeDocument(*doc));
  EXPECT_EQ(U8(SerializeChildren(*doc)), "<html><head></head><body><p id=\"p\">x</p></body></html>");
  EXPECT_EQ(U8(SerializeNode(*doc->GetElementById(u"p"))), "<p id=\"p\">x</p>");
  EXPECT_EQ(U8(SerializeNode(*doc->GetElementById(u"p")->firstChild())), "x");
}

// A page written and read back is the same tree, and writing it again
// gives the same text: a <pre>, <listing> or <textarea> keeps the line
// break its text begins with (the parser drops the first one after the
// tag, CR LF and CR as LF), and a <plaintext>, which takes all that follows it as its text,
// gains no end tags at each round (the page grew by its closing tags).
TEST_F(SerializerTest, WrittenPagesReadBackAsTheSameTree) {
  for (const char16_t* page : {
           u"<body><pre>\n\nafter a blank line</pre></body>",
           u"<body><listing>\n  one\n</listing><textarea>\nsecond</textarea></body>",
           u"<body><pre>no break</pre><xmp>\n<b>x</b></xmp></body>",
           u"<body><pre>\r\n\r\nafter a blank line of a CR LF page</pre><pre>\n\r\nmixed</pre></body>",
           u"<body><textarea>\r\rtwo CRs</textarea><listing>\r\n\r\n\tl</listing></body>",
           u"<body><p>a</p><plaintext>\n<b>x</b>\n</body></html>",
       }) {
    SCOPED_TRACE(U8(page));
    const std::string once = test::RoundTrip(page);
    EXPECT_EQ(test::RoundTrip(U16(once)), once);
    test::ScopedDocument first = test::Parse(page);
    test::ScopedDocument second = test::Parse(U16(once));
    EXPECT_EQ(U8(SerializeChildren(*second->body())), U8(SerializeChildren(*first->body())));
    EXPECT_EQ(U8(second->body()->TextContent()), U8(first->body()->TextContent()));
  }
}

// A tree built by script can be far deeper than any parsed page.
TEST_F(SerializerTest, DeepTreeDoesNotExhaustTheStack) {
  constexpr int kDepth = 200000;
  ComPtr<Element> root = Make(u"div");
  ComPtr<Element> inner = Make(u"b", u"x");
  for (int i = 1; i < kDepth; ++i) {  // bottom-up: each append sees a parent with no ancestors
    ComPtr<Element> parent = Make(u"b");
    parent->AppendChild(inner);
    inner = parent;
  }
  root->AppendChild(inner);
  std::u16string out = SerializeChildren(*root);
  EXPECT_EQ(out.size(), kDepth * 7u + 1);  // "<b>" and "</b>" per level, and the text
  EXPECT_EQ(out.substr(3 * kDepth - 3, 8), u"<b>x</b>");
  // Take the chain apart top-down, so that no node's release recurses through it.
  for (ComPtr<Node> n = root; n && n->firstChild();) {
    ComPtr<Node> child = n->firstChild();
    n->RemoveChild(child);
    n = child;
  }
}

}  // namespace
}  // namespace platform::html
