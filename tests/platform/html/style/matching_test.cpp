#include "platform/html/style/matching.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform::html
