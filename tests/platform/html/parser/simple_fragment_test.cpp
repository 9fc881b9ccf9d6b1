// The quick reading of fragment markup against the full parser: for every
// markup it takes, it must give the same nodes, byte for byte; what it does
// not take goes to the full parser.
#include "platform/html/parser/simple_fragment.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/html/parser/parser.h"
#include "platform/html/parser/parser_test_util.h"
#include "platform/html/parser/serializer.h"

namespace platform::html {
namespace {

using test::Escaped;
using test::U16;
using test::U8;

// Every detail of the nodes that a parse decides: names as written,
// attributes in order with their values and whether they were written
// without one, each text node apart (so that a split or a merge shows),
// comments and their form; then the markup the nodes serialise to.
std::string Dump(const Node& node) {
  std::string out;
  switch (node.type()) {
    case NodeType::kElement: {
      const Element& element = *node.AsElement();
      out = "<" + U8(element.qualifiedName());
      for (const Attribute& a : element.attributes()) {
        out += " " + U8(a.name) + (a.bare ? "(bare)" : "") + "=\"" + Escaped(U8(a.value)) + "\"";
      }
      out += ">";
      for (const auto& child : node.children()) out += Dump(*child);
      out += "</>";
      return out;
    }
    case NodeType::kText:
      return "{" + Escaped(U8(static_cast<const Text&>(node).data())) + "}";
    case NodeType::kComment:
      return "<!" + std::to_string(static_cast<int>(static_cast<const Comment&>(node).form())) +
             Escaped(U8(static_cast<const Comment&>(node).data())) + ">";
    case NodeType::kDocument:
      break;
  }
  return out;
}

std::string Dump(const std::vector<ComPtr<Node>>& nodes) {
  std::string tree, markup;
  for (const auto& node : nodes) {
    tree += Dump(*node);
    markup += Escaped(U8(SerializeNode(*node)));
    if (node->parent()) tree += "(has a parent)";
  }
  return tree + "\n" + markup;
}

// A page with the contexts fragments are parsed for.
class SimpleFragmentTest : public ::testing::Test {
 protected:
  SimpleFragmentTest()
      : doc_(ParseDocument(u"<html><body><div id=\"div\"><span id=\"span\"></span><p id=\"p\"></p>"
                           u"<foo id=\"foo\"></foo><table id=\"table\"><tr id=\"tr\"><td id=\"td\"></td></tr>"
                           u"</table><textarea id=\"textarea\"></textarea><select id=\"select\"></select>"
                           u"<pre id=\"pre\"></pre></div></body></html>",
                           u"")) {
    button_ = doc_->CreateElement(u"lumivane:button");
    doc_->body()->AppendChild(button_);
    for (const char16_t* name : {u"title", u"script"}) {
      ComPtr<Element> element = doc_->CreateElement(name);
      doc_->body()->AppendChild(element);
      others_.push_back(element);
    }
  }

  // The context named in a case: "" is none (a body), "button" the
  // namespace element, "title" and "script" are made above, the rest are
  // found by id.
  const Element* Context(const std::string& name) const {
    if (name.empty()) return nullptr;
    if (name == "button") return button_.Get();
    for (const auto& element : others_) {
      if (U8(element->localName()) == name) return element.Get();
    }
    const Element* found = doc_->GetElementById(U16(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Parses `markup` both ways; true when the quick reading took it, after
  // checking that it then gave what the full parser gives, and that
  // ParseFragment gives that too.
  bool Compare(const std::u16string& markup, const Element* context, const std::string& label) {
    const std::string full = Dump(detail::ParseFragmentFully(*doc_, markup, context));
    EXPECT_EQ(Dump(ParseFragment(*doc_, markup, context)), full) << label;
    std::optional<std::vector<ComPtr<Node>>> quick = detail::ParseSimpleFragment(*doc_, markup, context);
    if (!quick) return false;
    EXPECT_EQ(Dump(*quick), full) << label;
    return true;
  }

  test::ScopedDocument doc_;
  ComPtr<Element> button_;
  std::vector<ComPtr<Element>> others_;
};

struct Case {
  const char* name;
  const char* markup;  // UTF-8; "\x01" and the like as written
  bool taken;          // the quick reading takes it
};

// The button's cells in both of their forms, and the edges of each rule of
// what the quick reading takes.
const Case kCases[] = {
    {"image cells",
     "<img id=\"b_img\" src=\"up.gif\" width=\"120px\" height=\"40px\" "
     "style=\"left:0px;visibility:inherit;position:absolute;top:0px;\" />\r\n"
     "<img id=\"b_img_1\" src=\"down.gif\" width=\"120px\" height=\"40px\" "
     "style=\"left:0px;visibility:hidden;position:absolute;top:0px;\" />\r\n"
     "<div style=\"z-index:998;left:0px;overflow:visible;position:absolute;top:50%\"><div id=\"b_txt\" "
     "style=\"left:4px; width:120px;z-index:999;position:relative;top:-50%\">Button 17</div></div>\r\n"
     "<embed src=\"click.wav\" autostart=false enablejavascript=true width=0 height=0 visible=false "
     "id=\"b_sound\">",
     true},
    {"alpha cells",
     "<div id=\"b_img\" style=\"visibility:inherit;width: 120px; height: 40px; "
     "filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src='up.png');\"></div>"
     "<div id=\"b_img_1\" style=\"visibility:hidden; position:relative;  bottom: 40px;\"></div>"
     "<div style=\"position:absolute; top:50%; left:0px; overflow:visible; \"> <div id=\"b_txt\" "
     "style=\"position:relative;z-Index:999; top:-50%; left:4px; width:120px; \">Scene</div></div>",
     true},
    // Names keep the case they were written in.
    {"names in any case", "<DIV Id=a><Span CLASS=b>x</SPAN></div><IMG SRC=c><Br><EMBED>", true},
    {"attribute name characters", "<div data-x_1.2:y=v a1>t</div>", true},
    {"attribute without a value", "<img ismap><img a b=c d>", true},
    {"empty values", "<div a=\"\" b=''></div>", true},
    {"white space around =", "<div a = \"x\" b\t=\n'y' c\f=\r\nz></div>", true},
    {"quotes, < and > inside values", "<div a='say \"hi\" <b>' b=\"it's > 1\"></div>", true},
    {"slash in an unquoted value", "<img width=0/><img src=a/b.gif >", true},
    {"void elements close themselves", "<img/><br/><embed />x", true},
    {"line breaks in values", "<div a=\"1\r\n2\r3\n4\"></div>", true},
    {"line breaks in text", "\r\n<div>\r\r\n\n</div>a\rb\r", true},
    {"text only", "Button 1", true},
    {"blanks only", " \t\r\n ", true},
    {"text beside tags", "a<span>b</span>c<br>d", true},
    {"non-ASCII text and values",
     "<div title=\"\xC3\xA9\xF0\x9F\x98\x80\">\xC2\xA0\xE2\x82\xAC\xF0\x9F\x98\x80</div>", true},
    {"elements left open", "<div><span>a<div>b", true},
    {"end tag with blanks", "<div>a</div \r\n>", true},
    {"tab and form feed between attributes", "<div\ta=1\fb=2\r\nc=3></div>", true},

    // Left to the full parser.
    {"character reference in text", "a&amp;b", false},
    {"lone ampersand", "a & b", false},
    {"character reference in a value", "<div title=\"a&lt;b\"></div>", false},
    {"character reference in an unquoted value", "<div title=a&b></div>", false},
    {"control character",
     "a\x01"
     "b",
     false},
    {"C1 control character",
     "a\xC2\x85"
     "b",
     false},
    {"byte-order mark", "\xEF\xBB\xBF<div></div>", false},
    {"noncharacter", "a\xEF\xBF\xBE", false},
    {"comment", "<div><!-- c --></div>", false},
    {"doctype", "<!DOCTYPE html><div></div>", false},
    {"processing instruction", "<?import x?>", false},
    {"p start tag", "<p>a", false},
    {"formatting element", "<b>a</b>", false},
    {"table", "<table><tr><td>a</td></tr></table>", false},
    {"namespace tag", "<lumivane:button id=x />", false},
    {"image is img", "<image src=a>", false},
    {"name with a digit", "<div2>", false},
    {"br end tag", "</br>", false},
    {"img end tag", "<img></img>", false},
    {"stray end tag", "a</div>b", false},
    {"misnested end tag", "<div><span></div>", false},
    {"end tag of the outer element", "<span><div>a</span>", false},
    {"end tag with an attribute", "<div></div a>", false},
    {"self-closing div", "<div/>a", false},
    {"slash inside a tag", "<div / a=1>", false},
    {"duplicate attribute", "<div id=a ID=b></div>", false},
    {"no blank after a quoted value", "<div a=\"x\"b=\"y\"></div>", false},
    {"= with no value", "<div a=>x</div>", false},
    {"quote in an unquoted value", "<div a=x\"y></div>", false},
    {"= in an unquoted value", "<div a=x=y></div>", false},
    {"backtick in an unquoted value", "<div a=`x`></div>", false},
    {"attribute name in quotes", "<div \"a\"></div>", false},
    {"attribute name beginning with =", "<div =a></div>", false},
    {"odd character in a name", "<div a<b=1></div>", false},
    {"cut off in a tag", "<div a=\"x", false},
    {"cut off after a name", "<img a", false},
    {"cut off unquoted value", "<img a=x", false},
    {"cut off end tag", "<div></div", false},
    {"less-than in text", "a < b", false},
    {"less-than before a digit", "<3", false},
};

TEST_F(SimpleFragmentTest, CasesAgreeWithTheFullParser) {
  for (const Case& c : kCases) {
    for (const char* context : {"", "button", "div", "span", "p", "foo"}) {
      const std::string label = std::string(c.name) + " in <" + context + ">";
      EXPECT_EQ(Compare(U16(c.markup), Context(context), label), c.taken) << label;
    }
  }
}

// Both readings give an element room for just the attributes it has: a
// page holds thousands of elements, and spare room in each adds up.
TEST_F(SimpleFragmentTest, ElementsGetRoomForJustTheirAttributes) {
  const std::u16string markup =
      u"<img id=\"a\" src=\"up.png\" width=\"70px\" height=\"40px\" style=\"top:0\">";
  std::optional<std::vector<ComPtr<Node>>> quick = detail::ParseSimpleFragment(*doc_, markup, nullptr);
  ASSERT_TRUE(quick && quick->size() == 1);
  const std::vector<ComPtr<Node>> full = detail::ParseFragmentFully(*doc_, markup, nullptr);
  ASSERT_EQ(full.size(), 1u);
  for (const Node* node : {(*quick)[0].Get(), full[0].Get()}) {
    ASSERT_TRUE(node->IsElement());
    EXPECT_EQ(node->AsElement()->attributes().size(), 5u);
    EXPECT_EQ(node->AsElement()->attributes().capacity(), 5u);
  }
}

TEST_F(SimpleFragmentTest, ContextsThatReadContentOtherwiseAreLeftToTheFullParser) {
  const std::u16string markup = u"<div id=a>x<span>y</span></div>\r\n<img src=b>";
  for (const char* context : {"table", "tr", "td", "textarea", "select", "pre", "title", "script"}) {
    const bool taken = Compare(markup, Context(context), context);
    // A cell reads its content in body, but the reading keeps to contexts
    // whose reading it has no doubt of.
    EXPECT_FALSE(taken) << context;
  }
  EXPECT_TRUE(Compare(markup, nullptr, "body"));
}

TEST_F(SimpleFragmentTest, TextWithNulAndLoneSurrogatesIsLeftToTheFullParser) {
  // Written as UTF-16: a C string literal could not hold them.
  const std::u16string cases[] = {
      std::u16string(u"a\0b", 3),
      std::u16string(u"<div title=\"a") + char16_t(0) + u"\"></div>",
      std::u16string(u"a") + char16_t(0xD800) + u"b",
      std::u16string(u"a") + char16_t(0xDC00),
      std::u16string(u"<div title=\"") + char16_t(0xD83D) + u"\"></div>",
  };
  for (const std::u16string& markup : cases)
    EXPECT_FALSE(Compare(markup, button_.Get(), Escaped(U8(markup))));
}

TEST_F(SimpleFragmentTest, NestingPastTheTreeBoundIsLeftToTheFullParser) {
  // A context 510 deep: two more levels fit, a third would be placed beside.
  Element* context = doc_->body();
  std::vector<ComPtr<Element>> chain;
  while (detail::FragmentContextDepth(context) < 510) {
    ComPtr<Element> child = doc_->CreateElement(u"div");
    context->AppendChild(child);
    context = child.Get();
    chain.push_back(child);
  }
  EXPECT_TRUE(Compare(u"<div><div>a<img></div></div>", context, "two levels"));
  EXPECT_FALSE(Compare(u"<div><div><div>a</div></div></div>", context, "three levels"));
}

TEST_F(SimpleFragmentTest, AttributesPastTheBoundAreLeftToTheFullParser) {
  auto tag = [](size_t count) {
    std::u16string markup = u"<div";
    for (size_t i = 0; i < count; ++i) markup += u" a" + U16(std::to_string(i)) + u"=x";
    return markup + u">t</div>";
  };
  EXPECT_TRUE(Compare(tag(detail::kMaxSimpleAttributes), nullptr, "at the bound"));
  EXPECT_FALSE(Compare(tag(detail::kMaxSimpleAttributes + 1), nullptr, "past the bound"));
}

// Random markup from pieces of every kind the rules speak of: tags the
// reading takes and some it does not, attributes in every form, quotes,
// references, line breaks and stray characters. Half the fragments are
// well formed (so the reading takes many) with one piece changed at random.
class FragmentGenerator {
 public:
  explicit FragmentGenerator(unsigned seed) : random_(seed) {}

  std::u16string Any() {
    std::u16string out;
    const size_t pieces = Below(14) + 1;
    for (size_t i = 0; i < pieces; ++i) out += Pick(kPieces);
    return out;
  }

  std::u16string WellFormed() {
    std::u16string out;
    std::vector<std::u16string> open;
    const size_t steps = Below(12) + 1;
    for (size_t i = 0; i < steps; ++i) {
      switch (Below(5)) {
        case 0:
        case 1: {
          const std::u16string name = Pick(kElements);
          out += u"<" + name;
          const size_t attributes = Below(4);
          for (size_t a = 0; a < attributes; ++a) out += Pick(kAttributes);
          const bool isVoid = name.size() != 3 && name.size() != 4;  // not div or span
          out += isVoid && Below(2) ? u" />" : u">";
          if (!isVoid) open.push_back(name);
          break;
        }
        case 2:
          if (!open.empty()) {
            out += u"</" + open.back() + u">";
            open.pop_back();
          }
          break;
        default:
          out += Pick(kTexts);
      }
    }
    if (Below(3) == 0 && !out.empty()) {
      // One piece changed: a stray piece put somewhere.
      out.insert(Below(out.size() + 1), Pick(kPieces));
    }
    return out;
  }

  // One of the contexts the reading takes, or now and then one it does not.
  std::string AnyContext() {
    return Below(4) ? kContexts[Below(std::size(kContexts))]
                    : kOtherContexts[Below(std::size(kOtherContexts))];
  }

 private:
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  template <size_t N>
  std::u16string Pick(const char* const (&table)[N]) {
    return U16(table[Below(N)]);
  }

  static constexpr const char* kElements[] = {"div", "span", "img", "embed", "br", "DIV", "Span", "IMG"};
  // Attributes the reading takes (the id in two cases, so that a tag
  // sometimes has it twice); the pieces below add the rest.
  static constexpr const char* kAttributes[] = {
      " id=\"a\"",  " ID=b",           " style=\"left:0px; top:50%\"",
      " a",         " c = \"x\"",      " src=a/b.gif",
      " width=0/",  " d=\"1\r\n2\"",   " e=''",
      " h=\"<>\"",  " i=\"'\"",        " j='\"'",
      " k\r\n=\rl", " m=\"\xC2\xA0\"",
  };
  static constexpr const char* kTexts[] = {"Button 1", " ",       "\r\n", "\r",       "\n",
                                           "\t",       "a&amp;b", "x",    "\xC3\xA9", "\xF0\x9F\x98\x80",
                                           "\r\n\r\n", "\f"};
  static constexpr const char* kPieces[] = {
      "<div",
      "<DIV",
      "<span",
      "<img",
      "<embed",
      "<br",
      "<p",
      "<b",
      "<table",
      "<td",
      "<lumivane:button",
      "<image",
      "<pre>",
      "<textarea>",
      "<script>",
      "<title>",
      "</div>",
      "</span>",
      "</br>",
      "</img>",
      "</p>",
      "</b>",
      ">",
      "/>",
      " ",
      "\r\n",
      "\r",
      "\n",
      "\t",
      " id=\"a\"",
      " ID=b",
      " id='c'",
      " a",
      " a=",
      " f=\"&amp;\"",
      " g=x&y",
      "=",
      "\"",
      "'",
      "`",
      "&amp;",
      "&",
      "&#10;",
      "&#13;",
      "&lt",
      "<!--c-->",
      "<!doctype html>",
      "<?x?>",
      "text",
      "Button 1",
      "<",
      "\xC2\xA0",
      "\xC3\xA9",
      "\xF0\x9F\x98\x80",
      "\x01",
      "\xEF\xBB\xBF",
      "/",
      "</",
      "<!",
      "-->",
      "\f",
      "a=b",
      "</div >",
  };
  static constexpr const char* kContexts[] = {"", "button", "div", "span", "p", "foo"};
  static constexpr const char* kOtherContexts[] = {"td", "pre", "textarea", "title"};

  std::mt19937 random_;
};

TEST_F(SimpleFragmentTest, RandomFragmentsAgreeWithTheFullParser) {
  FragmentGenerator generate(37);
  size_t taken = 0;
  const size_t kRounds = 20000;
  for (size_t i = 0; i < kRounds; ++i) {
    const std::u16string markup = i % 2 ? generate.WellFormed() : generate.Any();
    const std::string context = generate.AnyContext();
    const std::string label = "<" + context + "> " + Escaped(U8(markup));
    if (Compare(markup, Context(context), label)) ++taken;
    if (HasFailure()) break;  // one fragment shows the fault; the rest would repeat it
  }
  // The reading must really have been taken on a good part of them, or the
  // comparison says little.
  EXPECT_GT(taken, kRounds / 10);
}

}  // namespace
}  // namespace platform::html
