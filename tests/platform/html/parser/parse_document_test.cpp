/*
 * Parses whole pages and checks both the tree and what serialising it gives back. A panel page as
 * the editor writes it must come back byte for byte. The tree keeps prefixes, attribute order and
 * case, bare attributes, processing instructions, the doctype, and CR LF breaks that HTML parsing
 * would normalise. Other cases cover the structure the parser adds, self-closing namespace tags
 * that HTML parsing would leave open, and tag-like text inside scripts, styles, comments and
 * values, which must pass through untouched.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/html/parser/parser.h"
#include "platform/html/parser/parser_test_util.h"
#include "platform/html/parser/serializer.h"

namespace platform::html {
namespace {

using test::AttributeList;
using test::Escaped;
using test::Parse;
using test::RoundTrip;
using test::ScopedDocument;
using test::Shape;
using test::U16;
using test::U8;

// A panel page as the editor saves it: CR LF line breaks, the namespace
// import, a style sheet link, a style block, a script, the three element
// kinds with their own attributes, an image, entities and a comment.
const char kPanelPage[] =
    "<html xmlns:lumivane>\r\n"
    "<?import namespace=\"lumivane\" implementation=\"#default\"?>\r\n"
    "<head>\r\n"
    "<title>Salle &amp; bar</title>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"theme.css\">\r\n"
    "<style>\r\n"
    ".btn { upImage: url(up.gif); downImage: url(down.gif); text-offsetx: 4px }\r\n"
    "body > div[id=\"caption\"] { color: #ffffff }\r\n"
    "</style>\r\n"
    "<script language=\"javascript\">\r\n"
    "function press(n) { if (n < 3 && n > 0) RazurOduzi.NetworkHandler.SendPacket([0x1c, n]); }\r\n"
    "</script>\r\n"
    "</head>\r\n"
    "<body id=\"page\" style=\"background-image:url(back.jpg)\" bgcolor=\"#000000\">\r\n"
    "<!-- lounge scenes -->\r\n"
    "<lumivane:button id=\"btnScene1\" class=\"btn\" "
    "style=\"position:absolute;left:20px;top:40px;width:120px;height:40px\" upImage=\"up.gif\" "
    "downImage=\"down.gif\" text=\"Scène 1\" onclick=\"press(1)\" "
    "onlongclick=\"RazurOduzi.Log('long')\"></lumivane:button>\r\n"
    "<lumivane:slidergang id=\"sg1\" class=\"sliders\" "
    "style=\"position:absolute;left:200px;top:40px;width:160px;height:200px\" sl-channelmin=\"1\" "
    "sl-channelmax=\"4\" sl-showlevels=\"bottom\" channels=\"1|2,3|4\"></lumivane:slidergang>\r\n"
    "<lumivane:presetgang id=\"pg1\" class=\"presets\" "
    "style=\"position:absolute;left:20px;top:260px;width:300px;height:40px\" pr-rows=\"1\" pr-cols=\"3\" "
    "pr-presets=\"1|2|3\" pr-names=\"Bright,Dim,Off\"></lumivane:presetgang>\r\n"
    "<img id=\"logo\" src=\"images/logo.gif\" width=\"64\" height=\"32\" "
    "style=\"position:absolute;left:400px;top:10px\">\r\n"
    "<div id=\"caption\" style=\"position:absolute;left:20px;top:320px\">Fish &amp; chips&nbsp;&lt;5 "
    "&euro;&gt;<br>second line</div>\r\n"
    "</body>\r\n"
    "</html>\r\n";

TEST(ParseDocumentTest, PanelPageComesBackUnchanged) {
  // The second argument becomes the document's url, which is checked below.
  ScopedDocument doc(ParseDocument(U16(kPanelPage), u"/srv/project/index.htm"));
  // "&euro;" is decoded and written back as the character itself.
  std::string expected = kPanelPage;
  // Six is the length of "&euro;"; the expected page holds the euro character in its place, as
  // serialising writes it.
  expected.replace(expected.find("&euro;"), 6, "€");
  EXPECT_EQ(Escaped(U8(SerializeDocument(*doc))), Escaped(expected));
  EXPECT_EQ(doc->url(), u"/srv/project/index.htm");
}

TEST(ParseDocumentTest, PanelPageTreeKeepsWhatThePageWrote) {
  ScopedDocument doc = Parse(U16(kPanelPage));
  Element* html = doc->documentElement();
  ASSERT_NE(html, nullptr);
  // Only the namespace declaration is on <html>, and it is bare: written without = or a value,
  // which serialising must reproduce.
  ASSERT_EQ(html->attributes().size(), 1u);
  EXPECT_EQ(html->attributes()[0].name, u"xmlns:lumivane");
  EXPECT_TRUE(html->attributes()[0].bare);
  // The CR LF after <html> stays as its first child, a text node.
  EXPECT_EQ(Shape(*html->firstChild()), "\"\\r\\n\"");
  // The import instruction is the second child; its form and data are read only once the type
  // check below passes.
  const auto* import = static_cast<const Comment*>(html->firstChild()->nextSibling());
  ASSERT_EQ(import->type(), NodeType::kComment);
  EXPECT_EQ(import->form(), CommentForm::kProcessingInstruction);
  // The data keeps both question marks and the original quotes.
  EXPECT_EQ(import->data(), u"?import namespace=\"lumivane\" implementation=\"#default\"?");

  // The namespace element splits into prefix and local name, while its qualified name keeps the
  // prefix.
  Element* button = doc->GetElementById(u"btnScene1");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->qualifiedName(), u"lumivane:button");
  EXPECT_EQ(button->prefix(), u"lumivane");
  EXPECT_EQ(button->localName(), u"button");
  // Attributes come back in page order with their written case, including names HTML does not
  // know.
  EXPECT_EQ(AttributeList(*button),
            (std::vector<std::string>{"id=btnScene1", "class=btn",
                                      "style=position:absolute;left:20px;top:40px;width:120px;height:40px",
                                      "upImage=up.gif", "downImage=down.gif", "text=Scène 1",
                                      "onclick=press(1)", "onlongclick=RazurOduzi.Log('long')"}));
  EXPECT_EQ(doc->GetElementById(u"sg1")->GetAttribute(u"sl-channelmax"), u"4");
  EXPECT_EQ(doc->GetElementById(u"pg1")->qualifiedName(), u"lumivane:presetgang");

  // The last script element in document order; this page has only one.
  Element* script = nullptr;
  for (Element* e : doc->AllElements()) {
    if (e->Is(u"script")) script = e;
  }
  ASSERT_NE(script, nullptr);
  EXPECT_NE(script->TextContent().find(u"if (n < 3 && n > 0)"), std::u16string::npos);
  // &nbsp; becomes U+00A0, &lt; and &gt; become their characters, and <br> adds nothing to the
  // text, so the two lines join.
  EXPECT_EQ(doc->GetElementById(u"caption")->TextContent(), u"Fish & chips\u00A0<5 €>second line");
  // The head's first child is the CR LF after <head>; its next sibling is <title>, whose entity is
  // decoded.
  EXPECT_EQ(doc->head()->firstChild()->nextSibling()->AsElement()->TextContent(), u"Salle & bar");
}

TEST(ParseDocumentTest, DoctypeIsKeptAsWritten) {
  const std::string page =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head></head>\n"
      "<body>x</body>\n</html>\n";
  ScopedDocument doc = Parse(U16(page));
  // The doctype is stored as written, public identifier and case included.
  EXPECT_EQ(doc->doctype(), u"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">");
  EXPECT_EQ(U8(SerializeDocument(*doc)), page);
  // A page without a doctype gives the empty string.
  EXPECT_EQ(Parse(u"<html><body></body></html>")->doctype(), u"");
}

// Where HTML parsing drops white space (after <html>, before it) or moves
// it (after </body> and </html>), the tree keeps it where the page had it.
TEST(ParseDocumentTest, WhiteSpaceAroundTheStructureStaysInPlace) {
  // Every line break in the page is CR LF, including those before <html> and after </html>.
  const std::string page = "\r\n<html>\r\n<head>\r\n</head>\r\n<body>\r\n<p>x</p>\r\n</body>\r\n</html>\r\n";
  ScopedDocument doc = Parse(U16(page));
  // Text before <html> and after </html> hangs off the document itself, and text after </head> and
  // </body> stays between those elements instead of moving into the body.
  EXPECT_EQ(Shape(*doc),
            "#document[\"\\r\\n\",html[\"\\r\\n\",head[\"\\r\\n\"],\"\\r\\n\",body[\"\\r\\n\",p[\"x\"],"
            "\"\\r\\n\"],\"\\r\\n\"],\"\\r\\n\"]");
  EXPECT_EQ(U8(SerializeDocument(*doc)), page);

  // An element left open at </body> gives its trailing white space back too.
  EXPECT_EQ(RoundTrip(u"<html><body><div>a\r\n</body>\n</html>\n"),
            "<html><head></head><body><div>a\r\n</div></body>\n</html>\n");
  // Text after </body> that is not white space stays in the body, as HTML has it.
  EXPECT_EQ(RoundTrip(u"<html><body>a</body>b</html>"), "<html><head></head><body>ab</body></html>");
}

// Gumbo's error recovery makes what the page leaves out.
TEST(ParseDocumentTest, MissingStructureIsMade) {
  // The input holds only a div, and the parser supplies html, head and body around it.
  ScopedDocument doc = Parse(u"<div id=\"x\">text</div>");
  ASSERT_NE(doc->body(), nullptr);
  ASSERT_NE(doc->head(), nullptr);
  EXPECT_EQ(U8(SerializeDocument(*doc)), "<html><head></head><body><div id=\"x\">text</div></body></html>");
  // Empty input still gives the full skeleton, with an empty head and body.
  ScopedDocument empty = Parse(u"");
  EXPECT_EQ(Shape(*empty), "#document[html[head,body]]");
}

TEST(ParseDocumentTest, ByteOrderMarkIsNoContent) {
  // The leading U+FEFF is dropped rather than becoming text in the body.
  ScopedDocument doc = Parse(u"\uFEFF<html><body>a</body></html>");
  EXPECT_EQ(doc->body()->TextContent(), u"a");
}

// A self-closing namespace tag is an empty element: what HTML parsing put
// inside it comes back out after it.
TEST(ParseDocumentTest, SelfClosingNamespaceTagIsEmpty) {
  struct Case {
    const char* name;
    const char* body;
    // In Shape's form, element names carry their children in brackets and text is quoted with
    // escapes.
    const char* shape;
  } cases[] = {
      {"followed by elements", "<div><lumivane:button id=\"b\" upImage=\"u.gif\" /><p>x</p></div>",
       "body[div[lumivane:button,p[\"x\"]]]"},
      {"two in a row", "<lumivane:button id=\"a\"/><lumivane:button id=\"b\"/>text",
       "body[lumivane:button,lumivane:button,\"text\"]"},
      {"inside a closed namespace element",
       "<lumivane:presetgang id=\"g\"><lumivane:button id=\"b\" /></lumivane:presetgang>after",
       "body[lumivane:presetgang[lumivane:button],\"after\"]"},
      {"closed by its parent's end tag", "<div><lumivane:button id=\"b\" />a</div>b",
       "body[div[lumivane:button,\"a\"],\"b\"]"},
      {"plain HTML keeps HTML's rule", "<div/>x", "body[div[\"x\"]]"},
      {"a slash inside an unquoted value", "<lumivane:button id=b/>x", "body[lumivane:button[\"x\"]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each body is wrapped in html and body tags, and only the body's shape is compared.
    ScopedDocument doc = Parse(U16(std::string("<html><body>") + c.body + "</body></html>"));
    EXPECT_EQ(Shape(*doc->body()), c.shape);
  }
  // Outside any wrapper the tag is still empty, and the slash does not turn up among its
  // attributes.
  ScopedDocument doc = Parse(u"<lumivane:button id=\"b\" upImage=\"u.gif\" />");
  Element* button = doc->GetElementById(u"b");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(AttributeList(*button), (std::vector<std::string>{"id=b", "upImage=u.gif"}));
  // Serialising writes an explicit end tag instead of the self-closing form.
  EXPECT_EQ(U8(SerializeNode(*button)), "<lumivane:button id=\"b\" upImage=\"u.gif\"></lumivane:button>");
}

// The self-closing rewrite applies to tags only: text that merely looks like
// one comes back as it was.
TEST(ParseDocumentTest, TagLikeTextIsLeftAlone) {
  // Each piece hides a self-closing namespace tag inside text, an attribute value or an escaped
  // textarea body.
  const char* bodies[] = {
      "<script><!-- document.write(\"<script>x()</script><lumivane:button/>\"); --></script>",
      "<script>var s = \"<lumivane:button/>\";</script>",
      "<style>/* <lumivane:button/> */</style>",
      "<!-- <lumivane:button/> -->",
      "<div title=\"<lumivane:button/>\"></div>",
      "<textarea>&lt;lumivane:button/&gt;</textarea>",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    const std::string page = std::string("<html><head></head><body>") + body + "<p>after</p></body></html>";
    // The page must come back byte for byte, so nothing inside the piece was rewritten.
    EXPECT_EQ(RoundTrip(U16(page)), page);
  }
}

// Element and attribute names keep the page's case. Of attributes repeated without regard to case,
// the first wins, and <image> is renamed to img.
TEST(ParseDocumentTest, NamesAndAttributes) {
  struct Case {
    const char* name;
    const char* body;
    const char* element;                  // qualified name of the body's first element
    std::vector<std::string> attributes;  // in order
  } cases[] = {
      {"case as written", "<DIV ID=\"a\" onClick=\"f()\"></DIV>", "DIV", {"ID=a", "onClick=f()"}},
      {"namespace tag in capitals",
       "<Lumivane:Button Id=\"b\"></Lumivane:Button>",
       "Lumivane:Button",
       {"Id=b"}},
      {"unknown attributes",
       "<lumivane:slidergang sl-channelmax=\"4\" onchange=\"g()\"></lumivane:slidergang>",
       "lumivane:slidergang",
       {"sl-channelmax=4", "onchange=g()"}},
      {"a repeated attribute keeps the first", "<div id=\"a\" ID=\"b\" x=1></div>", "div", {"id=a", "x=1"}},
      {"unquoted and single-quoted values",
       "<embed src=click.wav autostart=false title='a \"b\"'>",
       "embed",
       {"src=click.wav", "autostart=false", "title=a \"b\""}},
      {"character references in values", "<a href=\"?a=1&amp;b=2&lt;\">x</a>", "a", {"href=?a=1&b=2<"}},
      {"<image> is read as <img>", "<image src=\"a.gif\">", "img", {"src=a.gif"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // There is no </body>: the parser closes it, and the body's first child is the element under
    // test.
    ScopedDocument doc = Parse(U16(std::string("<body>") + c.body));
    Element* e = doc->body()->firstChild()->AsElement();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(U8(e->qualifiedName()), c.element);
    EXPECT_EQ(AttributeList(*e), c.attributes);
  }
}

// HTML parsing reads CR LF and a lone CR as LF; the tree keeps them as the
// page wrote them wherever it can tell which was which.
TEST(ParseDocumentTest, LineBreaksAsWritten) {
  struct Case {
    const char* name;
    const char* body;
    const char* shape;
  } cases[] = {
      {"text", "<p>a\r\nb\rc\nd</p>", "body[p[\"a\\r\\nb\\rc\\nd\"]]"},
      {"white space between elements", "<p></p>\r\n\r\n<p></p>", "body[p,\"\\r\\n\\r\\n\",p]"},
      {"script", "<script>a();\r\nb();</script>", "body[script[\"a();\\r\\nb();\"]]"},
      {"comment", "<!-- a\r\nb -->", "body[<!-- a\\r\\nb -->]"},
      // A character reference for a line feed cannot be told from a
      // written break, so that text keeps the parser's LFs.
      {"reference among breaks", "<p>a&#10;b\r\nc</p>", "body[p[\"a\\nb\\nc\"]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Breaks are compared through Shape, which shows CR and LF escaped.
    ScopedDocument doc = Parse(U16(std::string("<html><body>") + c.body + "</body></html>"));
    EXPECT_EQ(Shape(*doc->body()), c.shape);
  }
  // Inside an attribute value the CR LF is kept as written too.
  ScopedDocument doc = Parse(u"<body><div title=\"one\r\ntwo\"></div>");
  EXPECT_EQ(doc->body()->firstChild()->AsElement()->GetAttribute(u"title"), u"one\r\ntwo");
}

// A plain HTML page with LF breaks, a doctype, a table with an explicit tbody and a bare checked
// attribute.
TEST(ParseDocumentTest, PageWithLineFeedsAndNoNamespaceComesBack) {
  const std::string page =
      "<!DOCTYPE html>\n<html>\n<head>\n<!-- plain -->\n<style>p > b { x: 1 }</style>\n</head>\n"
      "<body onload=\"init()\">\n<table>\n<tbody><tr><td>1 &lt; 2</td></tr>\n</tbody></table>\n"
      "<input type=\"checkbox\" checked>\n</body>\n</html>";
  // RoundTrip parses and serialises; the result must equal the input exactly, with no trailing
  // newline added.
  EXPECT_EQ(RoundTrip(U16(page)), page);
}

}  // namespace
}  // namespace platform::html
