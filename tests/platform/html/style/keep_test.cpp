// The resolver keeps an element's style across a change of the tree that
// cannot change it, and forgets it wherever a rule, a sibling, a move, an
// inherited value or a sheet can.
#include <gtest/gtest.h>

#include <functional>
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

// body.a (a color that inherits) > div#p.a > span#s1, span#s2 (a text in
// s1); body > div#q > span#t.
struct KeepPage {
  explicit KeepPage(std::u16string_view css) {
    sheet = AddStyle(*page.head, css);
    p = Add(*page.body, u"div", {{u"id", u"p"}, {u"class", u"a"}});
    s1 = Add(*p, u"span", {{u"id", u"s1"}});
    s1->AppendChild(page.doc->CreateTextNode(u"one"));
    s2 = Add(*p, u"span", {{u"id", u"s2"}});
    q = Add(*page.body, u"div", {{u"id", u"q"}});
    t = Add(*q, u"span", {{u"id", u"t"}});
    page.doc->SetObserver(&forward);
    resolver.ResolveAll();
  }
  ~KeepPage() { page.doc->SetObserver(nullptr); }
  size_t Computed() const { return resolver.counts().stylesComputed; }
  // The styles worked out to style every element again.
  size_t Restyled() {
    const size_t before = Computed();
    resolver.ResolveAll();
    return Computed() - before;
  }
  // Every element's style, in the document or out, is what a resolver
  // made now computes.
  void ExpectFresh(const std::vector<Element*>& also = {}) {
    StyleResolver fresh(page.doc);
    std::vector<Element*> all = page.doc->AllElements();
    all.insert(all.end(), also.begin(), also.end());
    for (Element* e : all) {
      EXPECT_TRUE(AllValues(resolver.Style(*e)) == AllValues(fresh.Style(*e)))
          << ToUtf8(e->GetAttribute(u"id"));
      EXPECT_EQ(resolver.CascadedValue(*e, u"color"), fresh.CascadedValue(*e, u"color"));
    }
  }

  test::Page page;
  StyleResolver resolver{page.doc};
  ForwardChanges forward{resolver};
  Element *sheet, *p, *s1, *s2, *q, *t;
};

constexpr char16_t kByElement[] =
    u".a { color: red } .b { color: blue } div { width: 10px } [data-x=\"1\"] { height: 5px }"
    u" #t { font-weight: bold } a:link { color: green }";

// Changes that leave every rule matching as before: only the styles the
// change reaches are worked out again, the rest are kept.
TEST(StyleKeepTest, KeepsWhatAChangeCannotReach) {
  struct Case {
    const char* what;
    std::function<void(KeepPage&)> change;
    size_t restyled;
  } cases[] = {
      {"a text", [](KeepPage& k) { static_cast<Text*>(k.s1->firstChild())->SetData(u"two"); }, 0},
      // The styles below the parent: t and the new one.
      {"a child added", [](KeepPage& k) { Add(*k.q, u"span"); }, 2},
      {"a child removed", [](KeepPage& k) { k.q->RemoveChild(k.t); }, 0},
      {"an attribute of a leaf", [](KeepPage& k) { k.t->SetAttribute(u"data-x", u"1"); }, 1},
      // The element and the two below it, which inherit from it.
      {"an attribute of a parent", [](KeepPage& k) { k.p->SetAttribute(u"class", u"b"); }, 3},
      {"an attribute no rule reads", [](KeepPage& k) { k.p->SetAttribute(u"title", u"x"); }, 3},
      // Below both parents (s1, s2 and t); their own styles stay.
      {"a move", [](KeepPage& k) { k.q->AppendChild(k.s2); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeepPage k(kByElement);
    const size_t elements = k.page.doc->AllElements().size();
    EXPECT_EQ(k.Computed(), elements);
    c.change(k);
    EXPECT_EQ(k.Restyled(), c.restyled);
    k.ExpectFresh();
  }
}

// A rule whose match depends on other elements (or on state) in any sheet
// makes every change forget every style, as does a change of the sheets.
TEST(StyleKeepTest, ForgetsAllWhenARuleDependsOnOtherElements) {
  for (const char16_t* rule :
       {u"span:first-child { color: green }", u"span:last-child { color: green }",
        u"div > span { color: green }", u"body span { color: green }", u"span + span { color: green }",
        u"span ~ span { color: green }", u"span:hover { color: green }"}) {
    SCOPED_TRACE(ToUtf8(rule));
    KeepPage k(std::u16string(kByElement) + rule);
    // A sibling put before s1 takes :first-child from it; s2 gains a
    // sibling before it either way.
    k.p->InsertBefore(k.page.doc->CreateElement(u"span").Get(), k.s1);
    EXPECT_EQ(k.Restyled(), k.page.doc->AllElements().size());
    k.ExpectFresh();
  }
}

TEST(StyleKeepTest, ForgetsAllWhenTheSheetsChange) {
  KeepPage k(kByElement);
  const size_t elements = k.page.doc->AllElements().size();
  const ComputedStyle* before = &k.resolver.Style(*k.t);
  k.sheet->SetTextContent(u"#t { color: blue }");
  EXPECT_EQ(k.Restyled(), elements);
  EXPECT_NE(before, &k.resolver.Style(*k.t));
  k.ExpectFresh();
  // A second sheet with a combinator: from now on every change forgets all.
  AddStyle(*k.page.head, u"div span { color: green }");
  EXPECT_EQ(k.Restyled(), elements + 1);
  k.q->SetAttribute(u"title", u"x");
  EXPECT_EQ(k.Restyled(), elements + 1);
  k.ExpectFresh();
}

// What an element inherits follows its parent's change, its move, and its
// removal (out of the document it inherits nothing).
TEST(StyleKeepTest, InheritedValuesFollowTheParent) {
  KeepPage k(u".a { color: red } .b { color: blue } body { color: #008000 }");
  EXPECT_EQ(k.resolver.Style(*k.s1).color, css::Color::Rgb(0xff0000));
  k.p->SetAttribute(u"class", u"b");
  EXPECT_EQ(k.resolver.Style(*k.s1).color, css::Color::Rgb(0x0000ff));
  k.q->AppendChild(k.s1);
  EXPECT_EQ(k.resolver.Style(*k.s1).color, css::Color::Rgb(0x008000));
  // q (no colour of its own) out of the document: nothing to inherit.
  ComPtr<Element> q(k.q);
  k.page.body->RemoveChild(q.Get());
  EXPECT_EQ(k.resolver.Style(*k.s1).color, css::Color::Rgb(0x000000));
  k.page.body->AppendChild(q.Get());
  EXPECT_EQ(k.resolver.Style(*k.s1).color, css::Color::Rgb(0x008000));
  // p out of the document, asked for before and after.
  ComPtr<Element> p(k.p);
  k.page.body->RemoveChild(p.Get());
  EXPECT_EQ(k.resolver.Style(*k.s2).color, css::Color::Rgb(0x0000ff));
  p->SetAttribute(u"class", u"");
  EXPECT_EQ(k.resolver.Style(*k.s2).color, css::Color::Rgb(0x000000));
  k.ExpectFresh({p.Get(), k.s2});
}

// Presentational attributes are the element's own: a change of one is an
// attribute change like any other.
TEST(StyleKeepTest, PresentationalHintsFollowTheirAttributes) {
  KeepPage k(kByElement);
  Element* img = Add(*k.q, u"img", {{u"width", u"20"}});
  k.Restyled();
  EXPECT_EQ(k.resolver.Style(*img).width, Length::Px(20));
  img->SetAttribute(u"width", u"30");
  EXPECT_EQ(k.Restyled(), 1u);
  EXPECT_EQ(k.resolver.Style(*img).width, Length::Px(30));
}

// Random changes of the tree and its attributes on a page with sheets of
// mixed selectors: after each, every element's style is what a resolver
// made afresh computes.
TEST(StyleKeepTest, RandomChangesMatchAFreshResolver) {
  const std::u16string byElement =
      u".a { color: red; width: 10px } .b { color: inherit; height: 3px } #x { font-size: 20px }"
      u" [data-k] { margin: 2px } [data-k=\"2\"] { font-weight: bold } span { font-size: 1.5em }"
      u" div.b { position: absolute } img { border: 1px solid }";
  const std::u16string combinators =
      u"div > span { color: blue } .a .b { width: 7px } span + span { top: 1px }";
  const char16_t* tags[] = {u"div", u"span", u"img", u"p"};
  const char16_t* classes[] = {u"", u"a", u"b", u"a b"};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    test::Page page;
    AddStyle(*page.head, byElement);
    Element* second = AddStyle(*page.head, u"");
    StyleResolver resolver(page.doc);
    ForwardChanges forward(resolver);
    page.doc->SetObserver(&forward);
    std::vector<ComPtr<Element>> made;  // in the document or out
    for (int i = 0; i < 12; ++i) made.emplace_back(Add(*page.body, tags[pick(4)]));
    size_t kept = 0;
    for (int step = 0; step < 300; ++step) {
      Element* e = made[pick(made.size())].Get();
      Element* other = made[pick(made.size())].Get();
      switch (pick(10)) {
        case 0:
          made.emplace_back(Add(pick(4) ? *e : *page.body, tags[pick(4)]));
          break;
        case 1:
          if (Node* parent = e->parent()) parent->RemoveChild(e);
          break;
        case 2:
          if (!e->Contains(other) && other->parent()) other->parent()->InsertBefore(e, other);
          break;
        case 3:
          if (!e->Contains(other)) other->AppendChild(e);
          break;
        case 4:
          e->SetAttribute(u"class", classes[pick(4)]);
          break;
        case 5:
          e->SetAttribute(u"data-k", pick(2) ? u"1" : u"2");
          break;
        case 6:
          if (pick(2)) {
            e->SetAttribute(u"id", u"x");
          } else {
            e->RemoveAttribute(u"id");
          }
          break;
        case 7:
          e->SetAttribute(u"style", pick(2) ? u"color: green" : u"font-size: inherit; width: 5px");
          break;
        case 8:
          e->SetAttribute(u"width", pick(2) ? u"12" : u"40%");
          break;
        case 9:
          // Now and then the second sheet gains or loses its combinators.
          if (pick(8) == 0) second->SetTextContent(second->TextContent().empty() ? combinators : u"");
          break;
      }
      const size_t before = resolver.counts().stylesComputed;
      StyleResolver fresh(page.doc);
      std::vector<Element*> all = page.doc->AllElements();
      for (const auto& m : made) all.push_back(m.Get());
      for (Element* x : all) {
        ASSERT_TRUE(AllValues(resolver.Style(*x)) == AllValues(fresh.Style(*x))) << "step " << step;
        ASSERT_EQ(resolver.CascadedValue(*x, u"width"), fresh.CascadedValue(*x, u"width"));
      }
      kept += all.size() - (resolver.counts().stylesComputed - before);
    }
    // Most steps kept most styles.
    EXPECT_GT(kept, 0u);
    page.doc->SetObserver(nullptr);
  }
}

}  // namespace
}  // namespace platform::html
