#include "platform/html/style/matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/dom/work_counts.h"
#include "style_test_util.h"

namespace platform::html {
namespace {

using test::Add;
using test::AddStyle;

class MatchingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_.body->SetAttribute(u"id", u"Page");
    page_.body->SetAttribute(u"class", u"main");
    gang_ = Add(*page_.body, u"DIV", {{u"id", u"Gang1"}, {u"class", u"PresetGang"}, {u"area", u"3"}});
    first_ = Add(*gang_, u"div", {{u"class", u"btn"}});
    gang_->AppendChild(page_.doc->CreateTextNode(u"text between"));
    span_ = Add(*gang_, u"span", {{u"class", u"btn  Big btn"}, {u"lang", u"en-US"}});
    last_ = Add(*gang_, u"div", {{u"class", u"btn"}});
    link_ = Add(*page_.body, u"a", {{u"href", u"next.htm"}});
    anchor_ = Add(*page_.body, u"a", {{u"name", u"here"}});
    button_ = Add(*page_.body, u"LumiVane:Button", {{u"id", u"BtnOne"}, {u"class", u"Up dOwn UP big"}});
    plainButton_ = Add(*page_.body, u"button");
  }

  bool Matches(std::u16string_view selector, const Element* e, SelectorMatcher* matcher = nullptr) {
    auto sel = css::ParseSelector(selector);
    EXPECT_TRUE(sel) << ToUtf8(selector);
    if (!sel) return false;
    SelectorMatcher own;
    return (matcher ? *matcher : own).Matches(*sel, *e);
  }

  // Public for the case table, which names them by member pointer.
 public:
  test::Page page_;
  Element *gang_, *first_, *span_, *last_, *link_, *anchor_, *button_, *plainButton_;
};

TEST_F(MatchingTest, Selectors) {
  struct Case {
    std::u16string_view selector;
    Element* MatchingTest::*element;
    bool matches;
  };
  const Case cases[] = {
      {u"div", &MatchingTest::gang_, true},
      {u"DiV", &MatchingTest::gang_, true},
      {u"span", &MatchingTest::gang_, false},
      {u"*", &MatchingTest::span_, true},
      {u".presetgang", &MatchingTest::gang_, true},  // class without case
      {u"#GANG1", &MatchingTest::gang_, true},       // id without case
      {u"#gang1.presetGang[area]", &MatchingTest::gang_, true},
      {u".big.BTN", &MatchingTest::span_, true},
      {u".btn.other", &MatchingTest::span_, false},
      {u"body > div", &MatchingTest::gang_, true},
      {u"html > div", &MatchingTest::gang_, false},
      {u"html div", &MatchingTest::gang_, true},
      {u"#page .presetgang > .btn", &MatchingTest::last_, true},
      {u".main > .btn", &MatchingTest::last_, false},
      {u"div + span", &MatchingTest::span_, true},  // the text between does not count
      {u"div + div", &MatchingTest::last_, false},
      {u"div ~ div", &MatchingTest::last_, true},
      {u"span ~ div.btn", &MatchingTest::first_, false},
      {u".btn:first-child", &MatchingTest::first_, true},
      {u".btn:first-child", &MatchingTest::span_, false},
      {u".btn:last-child", &MatchingTest::last_, true},
      {u"a:link", &MatchingTest::link_, true},
      {u"a:link", &MatchingTest::anchor_, false},  // no href
      {u"a:visited", &MatchingTest::link_, false},
      {u"a:hover", &MatchingTest::link_, false},  // nothing tells hover
      {u"lumivane\\:button", &MatchingTest::button_, true},
      {u"lumivane\\:button.up", &MatchingTest::button_, true},
      {u"lumivane\\:button#btnone.down.big.up", &MatchingTest::button_,
       true},  // name, id and classes lowered
      {u"button", &MatchingTest::button_, false},
      {u"button", &MatchingTest::plainButton_, true},
      {u"[AREA=\"3\"]", &MatchingTest::gang_, true},
      {u"[area='4']", &MatchingTest::gang_, false},
      {u"[lang|=en]", &MatchingTest::span_, true},
      {u"[lang|=en-U]", &MatchingTest::span_, false},
      {u"[class~=Big]", &MatchingTest::span_, true},
      {u"[class~=big]", &MatchingTest::span_, false},  // attribute values keep their case
      // Chains of several combinators that look through many elements,
      // mixed with those that look at one.
      {u"html body div .btn", &MatchingTest::first_, true},
      {u"html #page ~ div .btn", &MatchingTest::first_, false},  // the body has no sibling div before it
      {u"body div + span ~ div", &MatchingTest::last_, true},
      {u"body > div div ~ div", &MatchingTest::last_, true},
      {u"html > div ~ div .btn", &MatchingTest::last_, false},
      {u"div ~ span ~ div:last-child", &MatchingTest::last_, true},
      {u"span ~ div ~ div", &MatchingTest::last_, false},  // the only div before it has no span before it
      {u".main div ~ div ~ span", &MatchingTest::span_, false},
      {u"body .presetgang > div + span ~ div", &MatchingTest::last_, true},
      {u"body .presetgang > div + div ~ div", &MatchingTest::last_, false},
      {u"#page a ~ a ~ lumivane\\:button", &MatchingTest::button_, true},
      {u"#page a + a ~ button", &MatchingTest::plainButton_, true},
      {u"div a ~ button", &MatchingTest::plainButton_, false},
      {u"html body > div ~ a + a", &MatchingTest::anchor_, true},
      {u"html body > div ~ a + a .btn", &MatchingTest::first_, false},
      {u"body > * ~ * ~ * ~ *", &MatchingTest::button_, true},
      {u"body > * ~ * ~ * ~ * ~ * ~ *", &MatchingTest::button_, false},  // four elements before it
      {u"div:nth-child(1)", &MatchingTest::first_, false},
      {u"div::before", &MatchingTest::first_, false},
      {u"div:unknown", &MatchingTest::first_, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Matches(c.selector, this->*c.element), c.matches) << ToUtf8(c.selector);
}

TEST_F(MatchingTest, DynamicStatesComeFromTheQuery) {
  SelectorMatcher matcher([this](const Element& e) -> uint8_t {
    return &e == link_ ? (kStateHover | kStateActive) : &e == gang_ ? kStateFocus : kStateNone;
  });
  EXPECT_TRUE(Matches(u"a:hover", link_, &matcher));
  EXPECT_TRUE(Matches(u"a:active:hover", link_, &matcher));
  EXPECT_FALSE(Matches(u"a:focus", link_, &matcher));
  EXPECT_TRUE(Matches(u"div:focus .btn", first_, &matcher));
  EXPECT_FALSE(Matches(u"div:hover .btn", first_, &matcher));
}

// One matcher asked about many elements keeps what it learns of each apart,
// and learns anew after Clear.
TEST_F(MatchingTest, WhatItLearnsIsPerElementUntilCleared) {
  SelectorMatcher matcher;
  std::vector<Element*> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back(Add(*page_.body, u"div", {{u"id", FromUtf8("N" + std::to_string(i))}}));
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      const std::string id = "#n" + std::to_string(i);
      EXPECT_TRUE(Matches(FromUtf8(id), many[i], &matcher)) << id;
      EXPECT_FALSE(Matches(FromUtf8(id), many[(i + 1) % 300], &matcher)) << id;
    }
  }
  many[7]->SetAttribute(u"id", u"Other");
  matcher.Clear();
  EXPECT_TRUE(Matches(u"#other", many[7], &matcher));
  EXPECT_FALSE(Matches(u"#n7", many[7], &matcher));
  EXPECT_TRUE(Matches(u"#n8", many[8], &matcher));
}

// A class attribute of many names (script may give one hundreds of
// thousands) costs matching work in proportion to the names, each time the
// element is styled, for the element and for what lies inside it; each name
// was compared with every earlier one, which held the UI thread for minutes.
TEST_F(MatchingTest, ManyClassNamesCostLinearWork) {
  AddStyle(*page_.head,
           u".c7 { color: red } .LAST.c3 { width: 5px } .c3 .inner { height: 6px } .absent { height: 9px }");
  auto classes = [](int n) {
    std::u16string text;
    for (int i = 0; i < n; ++i)
      text += u"C" + FromUtf8(std::to_string(i)) + u" c" + FromUtf8(std::to_string(i % 7)) + u" ";
    return text + u"last";
  };
  uint64_t work[2] = {};
  const int sizes[2] = {2000, 20000};
  for (int round = 0; round < 2; ++round) {
    Element* many = Add(*page_.body, u"div", {{u"class", classes(sizes[round])}});
    Element* inner = Add(*many, u"span", {{u"class", u"inner"}});
    StyleResolver styles(page_.doc);
    const uint64_t before = ThreadWorkCounts().classNamesCompared;
    const ComputedStyle& style = styles.Style(*many);
    EXPECT_EQ(style.color, css::Color::Rgb(0xFF0000));
    EXPECT_EQ(style.width, Length::Px(5));
    EXPECT_NE(style.height, Length::Px(9));
    EXPECT_EQ(styles.Style(*inner).height, Length::Px(6));
    work[round] = ThreadWorkCounts().classNamesCompared - before;
  }
  // Ten times the names, about ten times the work (each name compared with
  // every earlier one would be a hundred times).
  EXPECT_LT(work[1], 15 * work[0]) << work[0] << " then " << work[1];
}

// The matcher against plain backtracking (each way the right-hand
// compounds can match tried in turn, as the definition reads) on random
// trees and random chains of every combinator: the same answer every time.
TEST(MatchingChainsTest, SameAnswersAsTryingEveryWay) {
  std::mt19937 random(65);
  auto pick = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  const char16_t* const kNames[] = {u"div", u"span", u"a"};
  const char16_t* const kClasses[] = {u"", u"x", u"y", u"x y"};
  const char16_t* const kCompounds[] = {u"div",    u"span",         u"a", u"*", u".x", u".y", u"div.x",
                                        u"span.y", u"*:first-child"};
  const char16_t* const kCombinators[] = {u" ", u" > ", u" + ", u" ~ "};
  for (int tree = 0; tree < 20; ++tree) {
    test::Page page;
    std::vector<Element*> elements{page.body};
    for (int i = 0; i < 60; ++i) {
      Element* parent = elements[pick(elements.size())];
      const std::u16string cls = kClasses[pick(4)];
      elements.push_back(cls.empty() ? Add(*parent, kNames[pick(3)])
                                     : Add(*parent, kNames[pick(3)], {{u"class", cls}}));
    }
    SelectorMatcher matcher;
    for (int round = 0; round < 120; ++round) {
      std::u16string text = kCompounds[pick(9)];
      const size_t more = 1 + pick(5);
      for (size_t i = 0; i < more; ++i) text += std::u16string(kCombinators[pick(4)]) + kCompounds[pick(9)];
      const std::optional<css::Selector> selector = css::ParseSelector(text);
      ASSERT_TRUE(selector) << ToUtf8(text);
      // Every way, from the right.
      SelectorMatcher compounds;
      std::function<bool(size_t, const Element&)> every = [&](size_t index, const Element& e) -> bool {
        css::Selector one;
        one.compounds.push_back(selector->compounds[index]);
        if (!compounds.Matches(one, e)) return false;
        if (index == 0) return true;
        auto previous = [](const Element& x) -> const Element* {
          for (Node* n = x.previousSibling(); n; n = n->previousSibling())
            if (n->IsElement()) return n->AsElement();
          return nullptr;
        };
        switch (selector->combinators[index - 1]) {
          case css::Combinator::kChild:
            return e.parentElement() && every(index - 1, *e.parentElement());
          case css::Combinator::kDescendant:
            for (const Element* p = e.parentElement(); p; p = p->parentElement())
              if (every(index - 1, *p)) return true;
            return false;
          case css::Combinator::kAdjacent:
            return previous(e) && every(index - 1, *previous(e));
          case css::Combinator::kSibling:
            for (const Element* p = previous(e); p; p = previous(*p))
              if (every(index - 1, *p)) return true;
            return false;
        }
        return false;
      };
      for (const Element* e : elements) {
        ASSERT_EQ(matcher.Matches(*selector, *e), every(selector->compounds.size() - 1, *e))
            << ToUtf8(text) << " tree " << tree;
      }
    }
  }
}

// Selectors that chain several combinators looking through many elements
// cost, for each element they are matched against, at most their
// compounds times the element's ancestors and the siblings before them: a
// page of 60 nested divs and one rule ".nomatch div div div div div div div
// div" held the UI thread for minutes, as each way of matching the divs
// was tried in turn.
TEST(MatchingChainsTest, WorkGrowsWithTheElementsNotTheWaysToMatch) {
  struct Case {
    const char* what;
    const char16_t* selector;
    bool nested;  // each element inside the last, else side by side
  } cases[] = {
      {"descendants", u".nomatch div div div div div div div", true},
      {"siblings", u".nomatch ~ div ~ div ~ div ~ div ~ div", false},
      {"descendants of siblings", u".nomatch ~ div div ~ div div", true},
      {"mixed", u".nomatch div > div ~ div div + div div", true},
  };
  constexpr int kElements = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Page page;
    Element* at = page.body;
    std::vector<Element*> elements;
    for (int i = 0; i < kElements; ++i) {
      // Nested: a sibling before each, so that "~" and "+" have some to look at.
      if (c.nested) Add(*at, u"div");
      elements.push_back(Add(*at, u"div"));
      if (c.nested) at = elements.back();
    }
    const std::optional<css::Selector> selector = css::ParseSelector(c.selector);
    ASSERT_TRUE(selector);
    SelectorMatcher matcher;
    for (size_t i = 0; i < elements.size(); ++i) {
      const Element* e = elements[i];
      // What the element's match may look at: its ancestors and the
      // siblings before each of them and it.
      uint64_t reach = 0;
      for (const Node* n = e; n; n = n->parent()) reach += 1 + n->IndexInParent() * (n->parent() != nullptr);
      const uint64_t before = ThreadWorkCounts().compoundsMatched;
      EXPECT_FALSE(matcher.Matches(*selector, *e));
      const uint64_t work = ThreadWorkCounts().compoundsMatched - before;
      EXPECT_LE(work, selector->compounds.size() * reach) << "element " << i;
    }
  }
}

// Styling a whole page: the elements of one parent, or of one line of
// siblings, share the work of looking at those before them, so that the
// page's work grows with its elements, not with their square (2,000
// siblings and ".nomatch ~ div ~ div ~ div ~ div" held the UI thread for
// more than 40 s; one "~" alone made the work grow with the square).
TEST(MatchingChainsTest, StylingAPageGrowsWithItsElements) {
  struct Case {
    const char* what;
    const char16_t* rule;
    bool nested;
  } cases[] = {
      {"siblings", u".nomatch ~ div ~ div ~ div ~ div { color: red }", false},
      {"one sibling combinator", u".nomatch ~ div { color: red }", false},
      {"descendants", u".nomatch div div div div div div { color: red }", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t work[2] = {};
    // The larger past what the resolver keeps of elements at once (it lets
    // go of what it learnt of them and learns anew).
    const int sizes[2] = {1000, 10000};
    for (int round = 0; round < 2; ++round) {
      test::Page page;
      AddStyle(*page.head, c.rule);
      Element* at = page.body;
      for (int i = 0; i < sizes[round]; ++i) {
        Element* div = Add(*at, u"div");
        // Nested up to the tree's depth bound, in lines of siblings below it.
        if (c.nested && i % 20 == 0 && i < 8000) at = div;
      }
      StyleResolver styles(page.doc);
      const uint64_t before = ThreadWorkCounts().compoundsMatched;
      for (Element* e : page.doc->AllElements()) EXPECT_NE(styles.Style(*e).color, css::Color::Rgb(0xFF0000));
      work[round] = ThreadWorkCounts().compoundsMatched - before;
    }
    // Ten times the elements, about ten times the work.
    EXPECT_LT(work[1], 15 * work[0]) << work[0] << " then " << work[1];
  }
}

// Many rules that look back through a long line of siblings, or up
// through the ancestors, for a compound no element carries: styling the
// page costs a few compound matches per element for each rule's compound,
// however many answers the rules fill the matcher with between two of its
// trims. (2,000 rules "div.cN ~ p" on 3,000 paragraphs held the UI thread
// for minutes: each element after a trim looked back through all the
// siblings before it for each rule.)
TEST(MatchingChainsTest, ManyRulesCostAFewStepsPerElementEach) {
  struct Case {
    const char* what;
    const char* rule;  // "#" stands for the rule's number
  } cases[] = {
      {"siblings", "div.c# ~ p { color: red }"},
      {"descendants", ".c# div p { color: red }"},
      {"siblings of descendants", ".c# p ~ p { color: red }"},
  };
  constexpr int kRules = 1000;
  constexpr int kParagraphs = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sheet;
    for (int i = 0; i < kRules; ++i) {
      std::string rule = c.rule;
      rule.replace(rule.find('#'), 1, std::to_string(i));
      sheet += rule + "\n";
    }
    test::Page page;
    AddStyle(*page.head, FromUtf8(sheet));
    Element* at = page.body;
    for (int i = 0; i < 30; ++i) at = Add(*at, u"div");
    for (int i = 0; i < kParagraphs; ++i) Add(*at, u"p");
    StyleResolver styles(page.doc);
    const uint64_t before = ThreadWorkCounts().compoundsMatched;
    for (Element* e : page.doc->AllElements()) EXPECT_NE(styles.Style(*e).color, css::Color::Rgb(0xFF0000));
    const uint64_t work = ThreadWorkCounts().compoundsMatched - before;
    // Three compounds a rule; each looked at a few times per paragraph.
    EXPECT_LE(work, uint64_t{4} * 3 * kRules * kParagraphs) << work;
  }
}

// The name filters reject only selectors that cannot match: on random
// trees of many names (some written in upper case, as pages do), random
// selectors of every combinator get the same answers with the filters as
// without, whether the elements are asked about in tree order (as styling
// a page does, the filters following from one to the next), backwards, or
// at random.
TEST(MatchingChainsTest, NameFiltersChangeNoAnswer) {
  std::mt19937 random(6565);
  auto pick = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  const char16_t* const kNames[] = {u"div", u"SPAN", u"p", u"a", u"ul", u"li"};
  const char16_t* const kIds[] = {u"", u"", u"", u"m", u"Top", u"n1"};
  const char16_t* const kClasses[] = {u"", u"", u"x", u"Y", u"x z", u"w x y", u"panel btn"};
  const char16_t* const kCompounds[] = {u"div",
                                        u"span",
                                        u"p",
                                        u"a.x",
                                        u"li",
                                        u"*",
                                        u".x",
                                        u".y",
                                        u".z",
                                        u".w.y",
                                        u"#m",
                                        u"#top",
                                        u"#n1",
                                        u"ul",
                                        u"div.panel",
                                        u".btn",
                                        u"span.y:first-child",
                                        u"p.nomatch",
                                        u"#none",
                                        u".x.z"};
  const char16_t* const kCombinators[] = {u" ", u" > ", u" + ", u" ~ "};
  enum class Order { kTree, kBackwards, kRandom };
  for (int tree = 0; tree < 12; ++tree) {
    test::Page page;
    std::vector<Element*> elements{page.body};
    for (int i = 0; i < 150; ++i) {
      // Deep and wide both: a parent near the last one made, or any.
      Element* parent = elements[pick(3) ? elements.size() - 1 - pick(std::min<size_t>(elements.size(), 4))
                                         : pick(elements.size())];
      Element* e = Add(*parent, kNames[pick(6)]);
      if (const std::u16string id = kIds[pick(6)]; !id.empty()) e->SetAttribute(u"id", id);
      if (const std::u16string cls = kClasses[pick(7)]; !cls.empty()) e->SetAttribute(u"class", cls);
      elements.push_back(e);
    }
    std::vector<Element*> inTree = page.doc->AllElements();
    std::vector<css::Selector> selectors;
    for (int i = 0; i < 150; ++i) {
      std::u16string text = kCompounds[pick(20)];
      const size_t more = pick(5);
      for (size_t j = 0; j < more; ++j) text += std::u16string(kCombinators[pick(4)]) + kCompounds[pick(20)];
      std::optional<css::Selector> selector = css::ParseSelector(text);
      ASSERT_TRUE(selector) << ToUtf8(text);
      selectors.push_back(std::move(*selector));
    }
    for (Order order : {Order::kTree, Order::kBackwards, Order::kRandom}) {
      std::vector<Element*> asked = inTree;
      if (order == Order::kBackwards) std::reverse(asked.begin(), asked.end());
      if (order == Order::kRandom) std::shuffle(asked.begin(), asked.end(), random);
      SelectorMatcher filtered, plain;
      plain.SetNameFilter(SelectorMatcher::NameFilter::kOff);
      size_t matched = 0;
      for (const Element* e : asked) {
        for (const css::Selector& selector : selectors) {
          const bool answer = plain.Matches(selector, *e);
          ASSERT_EQ(filtered.Matches(selector, *e), answer)
              << "tree " << tree << " order " << static_cast<int>(order) << " element <"
              << ToUtf8(e->tagName()) << "> selector " << &selector - selectors.data();
          matched += answer;
        }
      }
      EXPECT_GT(matched, 0u);  // the trees are not so unlike the selectors that nothing matches
    }
  }
}

// Many rules that ask for a class no ancestor and no earlier sibling
// carries are rejected by the names alone: styling the page compares a few
// compounds per element, however many such rules there are. (20,000 rules
// ".cN div p, div.cN ~ p" on 3,000 paragraphs held the UI thread for 118 s:
// each paragraph looked at its ancestors or siblings for each rule.)
TEST(MatchingChainsTest, RulesForNamesNotAroundCostNoWalk) {
  uint64_t work[2] = {};
  const int rules[2] = {200, 2000};
  constexpr int kParagraphs = 3000;
  for (int round = 0; round < 2; ++round) {
    std::string sheet;
    for (int i = 0; i < rules[round]; ++i) {
      const std::string n = std::to_string(i);
      sheet += ".c" + n + " div p, div.c" + n + " ~ p, .c" + n + " > p + p { color: red }\n";
    }
    test::Page page;
    AddStyle(*page.head, FromUtf8(sheet));
    Element* at = page.body;
    for (int i = 0; i < 30; ++i) at = Add(*at, u"div", {{u"class", u"d" + FromUtf8(std::to_string(i))}});
    for (int i = 0; i < kParagraphs; ++i) Add(*at, u"p", {{u"class", u"k" + FromUtf8(std::to_string(i))}});
    StyleResolver styles(page.doc);
    const uint64_t before = ThreadWorkCounts().compoundsMatched;
    for (Element* e : page.doc->AllElements()) EXPECT_NE(styles.Style(*e).color, css::Color::Rgb(0xFF0000));
    work[round] = ThreadWorkCounts().compoundsMatched - before;
  }
  // The subject compound "p" of the rules that pass, and the engine's own
  // rules: a few per element, ten times the rules or not.
  EXPECT_LE(work[1], uint64_t{8} * (kParagraphs + 40)) << work[1];
  EXPECT_LE(work[1], work[0] + work[0] / 10) << work[0] << " then " << work[1];
}

// Past the elements the resolver keeps facts of at once, it learns anew
// and the answers stay right.
TEST(MatchingChainsTest, ManyElementsMatchAsFew) {
  test::Page page;
  AddStyle(*page.head, u"#e9000 ~ div { width: 5px } .odd + div.even ~ .k3 { height: 6px }");
  std::vector<Element*> elements;
  for (int i = 0; i < 20000; ++i) {
    std::u16string cls = i % 2 ? u"odd" : u"even";
    if (i % 3 == 0) cls += u" k3";
    elements.push_back(
        Add(*page.body, u"div", {{u"id", FromUtf8("e" + std::to_string(i))}, {u"class", cls}}));
  }
  StyleResolver styles(page.doc);
  for (int i = 0; i < 20000; ++i) {
    const ComputedStyle& style = styles.Style(*elements[i]);
    ASSERT_EQ(style.width == Length::Px(5), i > 9000) << i;
    ASSERT_EQ(style.height == Length::Px(6), i % 3 == 0 && i > 2) << i;
  }
}

}  // namespace
}  // namespace platform::html
