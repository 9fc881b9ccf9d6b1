#include "runtime/page_text.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/html/bindings/page_test_util.h"
#include "runtime/runtime_test_util.h"

namespace {

using runtime_test::U8;

TEST(HtmlEscapeTest, EscapesOnceAndKeepsEntitiesThatAreThere) {
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"Lights on", u"Lights on"},                          // plain text comes back equal
      {u"a & b", u"a &amp; b"},                              // a bare ampersand
      {u"a &amp; b & c", u"a &amp; b &amp; c"},              // an entity already there stays
      {u"<b>x</b>", u"&lt;b&gt;x&lt;/b&gt;"},                // markup
      {u"say \"hi\" it's", u"say &quot;hi&quot; it&#39;s"},  // both quotes
      {u"one\r\ntwo", u"one<br>two"},                        // a line break
  };
  for (const auto& c : cases) EXPECT_EQ(U8(HtmlEscape(c.in)), U8(c.out)) << U8(c.in);
}

// The attribute form escapes every one of its characters, an "&" that
// already starts an entity too, and only a CR LF pair as a line break.
TEST(HtmlEscapeForAttributeTest, EscapesEveryMarkupCharacterAndCrLfPairs) {
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"Lights on", u"Lights on"},                          // plain text comes back equal
      {u"", u""},                                            // so does no text
      {u"a \"b\"", u"a &quot;b&quot;"},                      // double quotes
      {u"it's", u"it&#39;s"},                                // an apostrophe
      {u"a & b", u"a &amp; b"},                              // a bare ampersand
      {u"a &amp; b", u"a &amp;amp; b"},                      // an entity is escaped again
      {u"&lt;&#39;&quot;", u"&amp;lt;&amp;#39;&amp;quot;"},  // every entity, not just "&amp;"
      {u"<b>x</b>", u"&lt;b&gt;x&lt;/b&gt;"},                // markup
      {u"one\r\ntwo", u"one&lt;br&gt;two"},                  // a line break
      {u"a\r\n\r\nb", u"a&lt;br&gt;&lt;br&gt;b"},            // two of them
      {u"lone\rcr\nlf", u"lone\rcr\nlf"},                    // CR or LF alone is no line break
      {u"\n\r\n\r", u"\n&lt;br&gt;\r"},                      // only the pair is
  };
  for (const auto& c : cases) EXPECT_EQ(U8(HtmlEscapeForAttribute(c.in)), U8(c.out)) << U8(c.in);
}

class PageTextTest : public page_test::PageFixture {};

TEST_F(PageTextTest, ClassRulesAreFoundAcrossSheetsWithoutRegardToCase) {
  Load(
      uR"(<html><head>
<style>.other { color: red }</style>
<style>div.presetgang { pr-rows: 9 } .PresetGang { pr-rows: 2; alpha: true } .presetgang { pr-rows: 3 }</style>
</head><body><div id="g" class="presetgang"></div></body></html>)");
  ComPtr<IHTMLDocument2> doc = page_->DocumentObject();
  ComPtr<IHTMLStyleSheet> sheet;
  ComPtr<IHTMLStyleSheetRule> rule = FindClassRule(doc.Get(), u"presetgang", std::addressof(sheet));
  ASSERT_TRUE(rule);
  EXPECT_TRUE(sheet);
  ComVariant rows = GetRuleStyleAttribute(rule.Get(), u"pr-rows", u"1");
  ASSERT_EQ(rows.vt, VT_BSTR);
  EXPECT_EQ(U8(rows.bstrVal), "2");  // the first rule whose selector is exactly the class
  ComVariant alpha = GetClassStyleValue(doc.Get(), u"presetgang", u"alpha", u"false");
  EXPECT_EQ(U8(alpha.bstrVal), "true");
  ComVariant missing = GetClassStyleValue(doc.Get(), u"presetgang", u"pr-cols", u"1");
  EXPECT_EQ(U8(missing.bstrVal), "1");
  ComVariant noClass = GetClassStyleValue(doc.Get(), u"", u"pr-rows", u"5");
  EXPECT_EQ(U8(noClass.bstrVal), "5");
  EXPECT_FALSE(FindClassRule(doc.Get(), u"nothing"));
}

// New ids are the first ones the page does not hold, counted from 1 on
// every page: the same page gets the same ids every time it is opened, so
// that a page saved with them is saved the same way each time.
TEST_F(PageTextTest, NewElementIdsAreTheFirstFreeOnesOfTheirPage) {
  for (int opened = 0; opened < 2; ++opened) {
    SCOPED_TRACE(opened);
    Load(
        u"<html><body><div id=\"lv__1\"></div><div id=\"lv__3\"></div><p id=a></p><p id=b></p><p id=c>"
        u"</p></body></html>");
    ComPtr<IHTMLDocument2> doc = page_->DocumentObject();
    std::vector<std::string> given;
    for (const char16_t* id : {u"a", u"b", u"c"}) {
      const std::u16string made = MakeUniqueElementId(doc.Get());
      ASSERT_EQ(ById(made), nullptr) << U8(made);
      ById(id)->SetAttribute(u"id", made);
      given.push_back(U8(made));
    }
    EXPECT_EQ(given, (std::vector<std::string>{"lv__2", "lv__4", "lv__5"}));
  }
  EXPECT_EQ(MakeUniqueElementId(nullptr), u"");
}

}  // namespace
