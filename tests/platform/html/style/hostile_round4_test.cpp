// The style resolver's sharing against a resolver that shares nothing:
// random trees with random style attributes (non-ASCII text, many unknown
// properties, the same unknown property set again and again, "inherit"
// everywhere, one style text under many different parents) must give every
// element the style and the values it would get alone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/style/style_resolver.h"
#include "style_test_util.h"

namespace platform::html {
namespace {

using test::Add;
using test::AddStyle;
using test::AllValues;
using test::ForwardChanges;

StyleResolver* resolverForCase = nullptr;

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::u16string Declaration() {
    static const char16_t* const kKnown[][6] = {
        {u"color", u"red", u"#123", u"inherit", u"rgb(1,2,3)", u"INHERIT"},
        {u"font-size", u"12px", u"2em", u"inherit", u"150%", u"larger"},
        {u"font-weight", u"bold", u"bolder", u"inherit", u"300", u"lighter"},
        {u"font-family", u"Arial", u"'Tim\u00e9s', serif", u"inherit", u"\u4e2d\u6587", u"a,b"},
        {u"line-height", u"2", u"12px", u"inherit", u"normal", u"150%"},
        {u"visibility", u"hidden", u"visible", u"inherit", u"inherit", u"collapse"},
        {u"cursor", u"pointer", u"HAND", u"inherit", u"default", u"\u00e9"},
        {u"text-align", u"center", u"right", u"inherit", u"justify", u"left"},
        {u"white-space", u"pre", u"nowrap", u"inherit", u"normal", u"pre-wrap"},
        {u"width", u"10px", u"2em", u"inherit", u"50%", u"auto"},
        {u"margin", u"1px 2em", u"inherit", u"auto", u"3px", u"1px 2px 3px 4px"},
        {u"border", u"1px solid red", u"inherit", u"thin dotted", u"none", u"2px inset"},
        {u"background-color", u"blue", u"inherit", u"transparent", u"#fff", u"red"},
        {u"z-index", u"3", u"inherit", u"auto", u"-2", u"1.5"},
        {u"position", u"absolute", u"inherit", u"relative", u"fixed", u"static"},
        {u"display", u"block", u"inherit", u"none", u"inline-block", u"table"},
        {u"text-decoration", u"underline", u"inherit", u"none", u"line-through overline", u"blink"},
        {u"font-style", u"italic", u"inherit", u"normal", u"oblique", u"x"},
        {u"vertical-align", u"top", u"inherit", u"3px", u"middle", u"sub"},
        {u"font", u"bold 12px Arial", u"inherit", u"italic 2em/3 serif", u"x", u"10px \u00e9"},
    };
    static const char16_t* const kUnknownNames[] = {
        u"sl-gap", u"press-color", u"x-\u00fc", u"-lv-\u4e2d", u"text-offsetx", u"a",   u"b-",
        u"zz",     u"u0",          u"u1",       u"u2",         u"u3",           u"u4",  u"u5",
        u"u6",     u"u7",          u"u8",       u"u9",         u"u10",          u"u11", u"\u00e9\u00e9"};
    if (Pick(3) == 0) {
      const auto& row = kKnown[Pick(std::size(kKnown))];
      return std::u16string(row[0]) + u":" + row[1 + Pick(5)];
    }
    std::u16string value;
    switch (Pick(5)) {
      case 0:
        value = u"inherit";
        break;
      case 1:
        value = u"v" + FromUtf8(std::to_string(Pick(1000)));
        break;
      case 2:
        value = u"\u00e9\u4e2d" + std::u16string(Pick(40), u'x');
        break;
      case 3:
        value = std::u16string(Pick(3), u'\u00ff') + u"1";
        break;
      default:
        value = u"url(x" + FromUtf8(std::to_string(Pick(4))) + u".png)";
        break;
    }
    return std::u16string(kUnknownNames[Pick(std::size(kUnknownNames))]) + u":" + value;
  }

  std::u16string StyleText() {
    std::u16string text;
    const size_t n = Pick(4) == 0 ? 10 + Pick(30) : Pick(6);
    for (size_t i = 0; i < n; ++i) text += Declaration() + u";";
    return text;
  }

 private:
  std::mt19937 rng_;
};

// The names of the properties an element's style attribute writes.
std::vector<std::u16string> NamesIn(const std::u16string& text) {
  std::vector<std::u16string> names;
  size_t at = 0;
  while (at < text.size()) {
    const size_t colon = text.find(u':', at);
    const size_t end = text.find(u';', at);
    if (colon == std::u16string::npos || end == std::u16string::npos) break;
    names.push_back(text.substr(at, colon - at));
    at = end + 1;
  }
  return names;
}

// What an element's computed style is with no sharing at all: its cascade
// from a resolver of its own, its parent's style computed the same way.
struct Reference {
  ComputedStyle Of(const Document& document, const Element& element) {
    StyleResolver alone{ComPtr<Document>(const_cast<Document*>(&document))};
    const ComputedStyle* parentStyle = nullptr;
    ComputedStyle parent;
    if (const Element* p = element.parentElement()) {
      parent = Of(document, *p);
      parentStyle = &parent;
    }
    return ComputeStyle(alone.Cascaded(element), parentStyle);
  }
};

TEST(HostileRound4StyleTest, SharedStylesAndValuesMatchAResolverThatSharesNothing) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    Generator gen(seed);
    test::Page page;
    AddStyle(*page.head,
             u".k { color: green; sl-gap: 3; font-size: inherit } .m { visibility: inherit; x-\u00fc: q }");
    // Many parents, each with children of one and the same style text (a
    // cascade made into many styles): the parents pass down two sets of
    // inherited values, but differ in properties that do not inherit,
    // which "inherit" takes all the same.
    const std::u16string shared =
        gen.StyleText() + u"visibility:inherit;color:inherit;font-size:inherit;width:inherit";
    std::vector<Element*> all;
    for (int i = 0; i < 12; ++i) {
      Element* parent = Add(*page.body, u"div",
                            {{u"style", u"font-size:" + FromUtf8(std::to_string(8 + i % 2)) + u"px;width:" +
                                            FromUtf8(std::to_string(i)) + u"px;z-index:" +
                                            FromUtf8(std::to_string(i)) + u";" + gen.StyleText()}});
      all.push_back(parent);
      for (int j = 0; j < 3; ++j) {
        Element* child =
            Add(*parent, j ? u"span" : u"b", {{u"style", shared}, {u"class", j == 2 ? u"k m" : u"k"}});
        all.push_back(child);
        Element* grandchild = Add(*child, u"i", {{u"style", gen.StyleText()}});
        all.push_back(grandchild);
      }
    }
    // Random deeper chains.
    Element* at = page.body;
    for (int i = 0; i < 30; ++i) {
      at = Add(*(gen.Pick(3) ? at : page.body), u"p", {{u"style", gen.StyleText()}});
      all.push_back(at);
    }

    StyleResolver resolver{page.doc};
    Reference reference;
    auto check = [&](int round) {
      SCOPED_TRACE(round);
      // In an order unlike the tree's, so that children are asked first.
      for (size_t k = 0; k < all.size(); ++k) {
        const Element& e = *all[(k * 7919) % all.size()];
        ASSERT_TRUE(AllValues(resolver.Style(e)) == AllValues(reference.Of(*page.doc, e)))
            << "element " << (k * 7919) % all.size() << " style " << ToUtf8(e.GetAttribute(u"style"));
        StyleResolver alone{page.doc};
        for (const std::u16string& name : NamesIn(e.GetAttribute(u"style"))) {
          ASSERT_EQ(resolver.CascadedValue(e, name), alone.CascadedValue(e, name)) << ToUtf8(name);
        }
      }
    };
    check(0);
    // Some style texts change: the shared cascades and styles stay.
    for (int round = 1; round < 4; ++round) {
      for (int i = 0; i < 10; ++i) all[gen.Pick(all.size())]->SetAttribute(u"style", gen.StyleText());
      resolver.InvalidateElements();
      check(round);
    }
  }
}

// A style sheet's text changed in ways script can change it: each time,
// every element's style is what a new resolver gives, though the resolver
// keeps what the change cannot alter.
struct SheetCase {
  const char* name;
  std::function<void(Element& style, Document& doc)> change;
};

void ExpectRestyled(const std::vector<SheetCase>& cases) {
  for (const SheetCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::Page page;
    Element* style = AddStyle(*page.head, u"#t { color: red }");
    Element* p = Add(*page.body, u"div", {{u"id", u"p"}});
    Element* t = Add(*p, u"span", {{u"id", u"t"}});
    StyleResolver resolver{page.doc};
    resolverForCase = &resolver;
    ForwardChanges forward(resolver);
    page.doc->SetObserver(&forward);
    resolver.ResolveAll();
    EXPECT_EQ(resolver.Style(*t).color, css::Color::Rgb(0xFF0000));
    c.change(*style, *page.doc);
    StyleResolver fresh{page.doc};
    EXPECT_TRUE(AllValues(resolver.Style(*t)) == AllValues(fresh.Style(*t)))
        << "sheet now: " << ToUtf8(style->TextContent());
    page.doc->SetObserver(nullptr);
    resolverForCase = nullptr;
  }
}

TEST(HostileRound4StyleTest, SheetTextChangedAnyWayRestylesThePage) {
  ExpectRestyled({
      {"the sheet's text node set",
       [](Element& style, Document&) {
         static_cast<CharacterData&>(*style.firstChild()).SetData(u"#t { color: blue; width: 7px }");
       }},
      {"a text added to the sheet",
       [](Element& style, Document& doc) { style.AppendChild(doc.CreateTextNode(u"#t { color: blue }")); }},
      {"a text in an element inside the sheet",
       [](Element& style, Document& doc) {
         ComPtr<Element> inner = doc.CreateElement(u"b");
         style.AppendChild(inner);
         inner->AppendChild(doc.CreateTextNode(u"#t { color: blue }"));
       }},
  });
}

// A text node inside an element inside a <style> (only script puts one
// there) is no part of the sheet, which is the style's own texts: setting
// it leaves the page's styles as a fresh resolver has them, and the rule
// it holds never applies.
TEST(HostileRound4StyleTest, ATextInsideAnElementInsideTheSheetNeverLeavesAStaleSheet) {
  ExpectRestyled({
      {"a text inside the sheet's inner element set",
       [](Element& style, Document& doc) {
         ComPtr<Element> inner = doc.CreateElement(u"b");
         ComPtr<Node> text = doc.CreateTextNode(u"#q { width: 1px }");
         inner->AppendChild(text);
         style.AppendChild(inner);
         resolverForCase->ResolveAll();
         static_cast<CharacterData&>(*text).SetData(u"#t { color: blue }");
       }},
  });
  test::Page page;
  Element* style = AddStyle(*page.head, u"#t { color: red }");
  Element* t = Add(*page.body, u"span", {{u"id", u"t"}});
  ComPtr<Element> inner = page.doc->CreateElement(u"b");
  inner->AppendChild(page.doc->CreateTextNode(u"#t { color: blue }"));
  style->AppendChild(inner);
  StyleResolver resolver{page.doc};
  EXPECT_EQ(resolver.Style(*t).color, css::Color::Rgb(0xFF0000));
}

}  // namespace
}  // namespace platform::html
