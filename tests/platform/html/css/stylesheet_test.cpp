/*
 * Tests StyleSheet::Parse and ParseSelector. Parse turns sheet text into a flat list of rules, one
 * per selector of a comma group, and the rules of one group point at a single shared declaration
 * object. Whatever is not a rule is skipped without losing what follows it. ParseSelector yields a
 * selector's specificity, whether it can be matched, and its compounds with the combinators
 * between them.
 */
#include "platform/html/css/stylesheet.h"

#include <gtest/gtest.h>

#include "platform/base/strings.h"

namespace platform::html::css {
namespace {

// Gathers each rule's selector text in sheet order, so the comparisons below check order as well
// as content.
std::vector<std::u16string> SelectorTexts(const StyleSheet& sheet) {
  std::vector<std::u16string> out;
  for (const auto& rule : sheet.rules()) out.push_back(rule.selectorText);
  return out;
}

TEST(StyleSheetTest, GroupsSplitIntoRulesSharingTheirDeclarations) {
  auto sheet =
      StyleSheet::Parse(u".up,  .Down\n>  IMG , #x { upImage: up.gif; width: 20px }\n.next { a: 1 }");
  // Blanks and line breaks around a combinator collapse to one space, and the selector's letter
  // case is kept.
  EXPECT_EQ(SelectorTexts(sheet), (std::vector<std::u16string>{u".up", u".Down > IMG", u"#x", u".next"}));
  ASSERT_EQ(sheet.rules().size(), 4u);
  // Rules 0 and 2 come from the same group, so their style pointers are equal.
  EXPECT_EQ(sheet.rules()[0].style, sheet.rules()[2].style);
  // Property names are looked up without regard to letter case.
  EXPECT_EQ(sheet.rules()[1].style->GetPropertyValue(u"upimage"), u"up.gif");
  // A change made through one rule shows through another rule of its group, which shows that the
  // groups share one object and do not hold copies.
  sheet.rules()[0].style->SetProperty(u"upImage", u"other.gif");
  EXPECT_EQ(sheet.rules()[1].style->GetPropertyValue(u"upImage"), u"other.gif");
}

struct SkipCase {
  const char* what;
  std::u16string_view text;
  std::vector<std::u16string> selectors;
};

// An at-rule block is skipped together with the rules nested in it. One bad selector drops its
// whole group. A stray closing brace costs only the rule right after it. An unclosed final block
// still yields its rule.
TEST(StyleSheetTest, SkipsWhatIsNoRuleAndKeepsTheRest) {
  const SkipCase cases[] = {
      {"comments", u"/* .a { } */ .b { x: 1 } /* open", {u".b"}},
      {"html comment marks", u"<!--\n.a { x: 1 }\n-->\n<!-- .b { y: 2 } -->", {u".a", u".b"}},
      {"charset and import", u"@charset \"utf-8\"; @import url(\"x.css\"); .a { }", {u".a"}},
      {"media block with nested rules", u"@media print { .p { x: 1 } .q { } } .a { }", {u".a"}},
      {"font-face", u"@font-face { font-family: X; src: url(x.ttf) } .a { }", {u".a"}},
      {"braces inside strings", u".a { content: '}' } .b { x: '{' }", {u".a", u".b"}},
      {"an invalid selector drops its whole group", u".a, .b..c { x: 1 } .d { }", {u".d"}},
      {"stray closing brace drops the next rule only", u"} .a { x: 1 } .b { }", {u".b"}},
      {"declarations outside a rule", u"color: red; .a { x: 1 } .b { }", {u".b"}},
      {"unclosed last block still counts", u".a { x: 1", {u".a"}},
      {"selector without a block", u".a { } .b", {u".a"}},
      {"unsupported pseudo-classes stay listed",
       u"a:hover, p::first-line, li:nth-child(2n+1) { }",
       {u"a:hover", u"p::first-line", u"li:nth-child(2n+1)"}},
      {"empty text", u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SelectorTexts(StyleSheet::Parse(c.text)), c.selectors) << c.what;
}

TEST(StyleSheetTest, DeclarationsOfARuleReadLikeAnyBlock) {
  auto sheet = StyleSheet::Parse(
      u".Slider { sl-handleImg: url(handle.gif); background: url('track.gif') no-repeat; width: 20px; "
      u"height: 150px }");
  ASSERT_EQ(sheet.rules().size(), 1u);
  const auto& style = *sheet.rules()[0].style;
  EXPECT_EQ(style.GetPropertyValue(u"sl-handleimg"), u"url(handle.gif)");
  // Asking for backgroundImage, in camel case, finds that part of the background shorthand, with
  // its quotes kept as written.
  EXPECT_EQ(style.GetPropertyValue(u"backgroundImage"), u"url('track.gif')");
  EXPECT_EQ(style.GetPropertyValue(u"height"), u"150px");
}

// specificity and matchable are compared only when parses is true. A selector can parse and count
// toward specificity yet be unmatchable, as with pseudo-elements, :not and unknown pseudo-classes.
struct SelectorCase {
  std::u16string_view text;
  bool parses;
  Specificity specificity;
  bool matchable;
};

// Specificity reads as ids, then classes, attributes and pseudo-classes, then types and
// pseudo-elements, so '#x .y .z td' gives {1, 2, 1}. The escaped colon keeps 'lumivane\\:button'
// one tag.
TEST(SelectorTest, ParsesWithSpecificity) {
  const SelectorCase cases[] = {
      {u"*", true, {0, 0, 0}, true},
      {u"div", true, {0, 0, 1}, true},
      {u".a", true, {0, 1, 0}, true},
      {u"#b", true, {1, 0, 0}, true},
      {u"div p.a", true, {0, 1, 2}, true},
      {u"ul > li + li ~ li", true, {0, 0, 4}, true},
      {u"a:link", true, {0, 1, 1}, true},
      {u"a[href][target=_blank]", true, {0, 2, 1}, true},
      {u"#x .y .z td", true, {1, 2, 1}, true},
      {u"lumivane\\:button.big", true, {0, 1, 1}, true},
      {u"p::before", true, {0, 0, 2}, false},
      {u"p:first-letter", true, {0, 0, 2}, false},
      {u"li:not(.a)", true, {0, 1, 1}, false},
      {u"a:HOVER", true, {0, 1, 1}, true},
      {u"a:unknown", true, {0, 1, 1}, false},
      {u"", false, {}, false},
      {u".", false, {}, false},
      {u"a..b", false, {}, false},
      {u"div >", false, {}, false},
      {u"> div", false, {}, false},
      {u"[a=]", false, {}, false},
      {u"[a", false, {}, false},
      {u".1col", false, {}, false},
      {u"a!b", false, {}, false},
  };
  for (const auto& c : cases) {
    auto sel = ParseSelector(c.text);
    EXPECT_EQ(sel.has_value(), c.parses) << ToUtf8(c.text);
    if (!sel || !c.parses) continue;
    EXPECT_EQ(sel->specificity, c.specificity) << ToUtf8(c.text);
    EXPECT_EQ(sel->matchable, c.matchable) << ToUtf8(c.text);
  }
}

TEST(SelectorTest, KeepsThePartsForMatching) {
  // Tags, ids, classes and attribute names come back lower-cased, and the attribute value loses
  // its quotes. Compounds run left to right, and subject() is the last of them.
  auto sel = ParseSelector(u"DIV#Main > lumivane\\:Button.Up[Area='3'] td:first-child");
  ASSERT_TRUE(sel);
  ASSERT_EQ(sel->compounds.size(), 3u);
  EXPECT_EQ(sel->combinators, (std::vector<Combinator>{Combinator::kChild, Combinator::kDescendant}));
  EXPECT_EQ(sel->compounds[0].tag, u"div");
  EXPECT_EQ(sel->compounds[0].ids, std::vector<std::u16string>{u"main"});
  EXPECT_EQ(sel->compounds[1].tag, u"lumivane:button");
  EXPECT_EQ(sel->compounds[1].classes, std::vector<std::u16string>{u"up"});
  ASSERT_EQ(sel->compounds[1].attributes.size(), 1u);
  EXPECT_EQ(sel->compounds[1].attributes[0].name, u"area");
  EXPECT_EQ(sel->compounds[1].attributes[0].value, u"3");
  EXPECT_EQ(sel->subject().pseudoClasses, std::vector<PseudoClass>{PseudoClass::kFirstChild});
}

}  // namespace
}  // namespace platform::html::css
