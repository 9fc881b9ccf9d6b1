/*
 * Loads a page holding an old button div and a plain div, then runs UpgradePage with parts that
 * accept DIV elements and build a handler for each. The test checks that exactly one element is
 * rebuilt as lumivane:button keeping its left offset, that the plain div serialises unchanged, and
 * that a null document upgrades nothing.
 */
#include "editor/page_upgrade.h"

#include <gtest/gtest.h>

#include "editor/editor_test_util.h"
#include "platform/html/bindings/page_test_util.h"
#include "platform/html/parser/serializer.h"
#include "properties/resource_text.h"

namespace {

using editor_test::Utf8;

class PageUpgradeTest : public page_test::PageFixture {};

// An old button div becomes a lumivane:button made from what the button
// handler reads from it; a plain text div stays as it is.
TEST_F(PageUpgradeTest, RebuildsOldButtonsAndLeavesPlainDivs) {
  Load(
      u"<html><body>"
      u"<div id=\"Old1\" class=\"qlbutton\" style=\"position:absolute;left:10px;top:30px\">Go</div>"
      u"<div id=\"Plain\" class=\"note\">Just text</div>"
      u"</body></html>");
  // The serialised plain div is kept so it can be compared exactly after the upgrade.
  const std::u16string plainBefore = platform::html::SerializeNode(*ById(u"Plain"));
  PropertyEnvironment environment;
  environment.resourceText = [](int id) { return LoadPropertyResourceText(id); };
  PageUpgradeParts parts;
  // Both divs pass this tag check, so this is not what leaves the plain div alone.
  parts.isEditable = [](IHTMLElement* element) {
    ComBSTR tag;
    return SUCCEEDED(element->get_tagName(&tag)) && tag && std::u16string(tag, SysStringLen(tag)) == u"DIV";
  };
  parts.createHandler = [&](IHTMLElement* element) { return MakeElementHandler(environment, element); };

  // Only Old1 is counted as upgraded.
  EXPECT_EQ(UpgradePage(page_->DocumentObject().Get(), environment, parts), 1);

  platform::html::Element* button = ById(u"Old1");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(Utf8(button->qualifiedName()), "lumivane:button") << Utf8(platform::html::SerializeNode(*button));
  EXPECT_NE(button->GetAttribute(u"style").find(u"left: 10px"), std::u16string::npos)
      << Utf8(button->GetAttribute(u"style"));
  EXPECT_EQ(platform::html::SerializeNode(*ById(u"Plain")), plainBefore);
  // A null document yields a count of 0.
  EXPECT_EQ(UpgradePage(nullptr, environment, parts), 0);
}

}  // namespace
