#include <gtest/gtest.h>

#include "platform/base/strings.h"
#include "runtime/page_text.h"

namespace {

// Rebuilt markup writes every attribute value this one way: in double
// quotes with "&", the double quote and the no-break space as entities (as
// the page file writes them), whatever quotes the value holds, so a page
// reparse gives the value back unchanged.
TEST(QuotedAttributeValueTest, AlwaysDoubleQuotesAndEscapesAmpersandAndDoubleQuote) {
  struct Case {
    std::u16string in;
    const char* out;
  } cases[] = {
      {u"", "\"\""},
      {u"plain", "\"plain\""},
      {u"'Trebuchet MS', Arial", "\"'Trebuchet MS', Arial\""},            // single quotes stay
      {u"say(\"hi\")", "\"say(&quot;hi&quot;)\""},                        // double quotes escaped
      {u"a('x') && b(\"y\")", "\"a('x') &amp;&amp; b(&quot;y&quot;)\""},  // both kinds
      {u"\"already quoted\"", "\"&quot;already quoted&quot;\""},          // never taken as quoted
      {u"&amp; <b>", "\"&amp;amp; <b>\""},                                // only &, " and U+00A0 change
      {u"a\u00A0b", "\"a&nbsp;b\""},                                      // as the page file has it
      {u" padded ", "\" padded \""},                                      // blanks are kept
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ToUtf8(QuotedAttributeValue(c.in)), c.out);
}

}  // namespace
