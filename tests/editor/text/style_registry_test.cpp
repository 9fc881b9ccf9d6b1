#include "editor/text/style_registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "editor/editor_test_util.h"
#include "editor/text/page_style_link.h"
#include "platform/base/strings.h"
#include "platform/html/bindings/page_test_util.h"
#include "runtime/html_text.h"

namespace {

using editor_test::Utf8;

std::string Names(const CStyleRegistry& registry, const char16_t* kind, int bucket) {
  std::vector<std::u16string> names;
  registry.GetNames(kind, bucket, &names);
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + Utf8(n);
  return out;
}

class StyleRegistryTest : public page_test::PageFixture {};

// The page engine keeps the custom property, so the registry reads the
// classes of a real page's style sheets.
TEST_F(StyleRegistryTest, ReadsTheClassesThePageDeclares) {
  Load(
      uR"(<html><head>
<style>
.Blue { lumivane-type: button-theme slider-theme; color: blue }
.Plain { lumivane-type:  button-default  }
.Red { lumivane-type: button-theme button-default; }
.Fancy { lumivane-type: button-fancy Button-Theme }
.Word { lumivane-type: button }
.Toggle { LUMIVANE-TYPE: button-BEHAVIOUR }
.Loose { color: red }
</style>
<style>.Blue { lumivane-type: button-theme } .Other { width: 2px }</style>
<style>
.Grouped, .Pair { lumivane-type: button-theme }
div .Nested, .A > .B, .C.D, div.Tagged, #Ident, .Hover:hover { lumivane-type: button-theme; color: red }
p .Deep, span { color: red }
</style>
</head><body></body></html>)");
  CStyleRegistry registry;
  registry.LoadFromDocument(page_->DocumentObject().Get());
  // Only class selectors are classes: a selector group offers each of its
  // classes, combinators and other selectors none.
  EXPECT_EQ(Names(registry, u"button", kStyleBucketTheme), ".Blue .Grouped .Pair .Red");
  EXPECT_EQ(Names(registry, u"slider", kStyleBucketTheme), ".Blue");
  EXPECT_EQ(Names(registry, u"button", kStyleBucketBehaviour), ".Toggle");
  EXPECT_EQ(Names(registry, u"button", kStyleBucketOther), ".Fancy");
  EXPECT_EQ(Names(registry, u"Button", kStyleBucketTheme), ".Fancy");        // the kind word as written
  EXPECT_EQ(Utf8(registry.GetDefault(u"button")), ".Red");                   // the last one read
  EXPECT_EQ(Names(registry, u"style", kStyleBucketOther), ".Loose .Other");  // plain styles only
  EXPECT_EQ(Names(registry, u"button", 4), "");
  EXPECT_EQ(Names(registry, u"text", kStyleBucketTheme), "");
  EXPECT_EQ(Utf8(registry.GetDefault(u"text")), "");

  registry.LoadFromDocument(nullptr);
  EXPECT_EQ(Names(registry, u"button", kStyleBucketTheme), "");
}

TEST(StyleRegistryKeyTest, ParsesKeysAndSplitsTokens) {
  struct Case {
    const char16_t* type;
    int bucket;
    int kind;
  } cases[] = {
      {u"slidergang-theme", 1, 4}, {u"body-behaviour", 2, 7}, {u"PresetGang-default", 3, 3},
      {u"gadget-theme", 1, 0},     {u"button", -1, -1},  // no hyphen: both left as they were
  };
  for (const auto& c : cases) {
    int bucket = -1, kind = -1;
    CStyleRegistry::ParseStyleKey(c.type, &bucket, &kind);
    EXPECT_EQ(bucket, c.bucket) << Utf8(c.type);
    EXPECT_EQ(kind, c.kind) << Utf8(c.type);
  }
  std::vector<std::u16string> parts{u"kept"};
  CStyleRegistry::SplitTokens(u" a  b\t ", u' ', &parts);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(Utf8(parts[1]), "a");
  EXPECT_EQ(Utf8(parts[2]), "b");
  EXPECT_EQ(Utf8(parts[3]), "");  // the part after the last separator is always there
}

// The projects a user starts from (the example ./run.sh opens, and the
// default project File > Create New Project unpacks) offer a theme of each
// kind in the Theme row and dress each new element in one: without them a
// new slider wore a class no style sheet has and had no size at all.
TEST_F(StyleRegistryTest, TheShippedProjectsDeclareAThemeAndADefaultOfEachKind) {
  for (const char* sheet :
       {LV_SOURCE_DIR "/examples/demo/style.css", LV_SOURCE_DIR "/resources/default_project/style.css"}) {
    SCOPED_TRACE(sheet);
    std::ifstream in(sheet);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    Load(u"<html><head><style>" + platform::FromUtf8(text.str()) + u"</style></head><body></body></html>");
    CStyleRegistry registry;
    registry.LoadFromDocument(page_->DocumentObject().Get());
    for (const char16_t* kind : {u"button", u"slider", u"slidergang", u"presetgang", u"text"}) {
      SCOPED_TRACE(Utf8(kind));
      const std::string chosen = Utf8(registry.GetDefault(kind));
      EXPECT_FALSE(chosen.empty());
      EXPECT_NE((" " + Names(registry, kind, kStyleBucketTheme) + " ").find(" " + chosen + " "),
                std::string::npos);
    }
  }
}

TEST_F(StyleRegistryTest, SetsABooleanPropertyByName) {
  Load(u"<html><body><script>var holder = { flag: false };</script></body></html>");
  ComVariant holder = Eval(u"holder");
  ASSERT_EQ(holder.vt, VT_DISPATCH);
  EXPECT_FALSE(SetBoolPropertyByName(nullptr, u"flag", true));
  EXPECT_TRUE(SetBoolPropertyByName(holder.pdispVal, u"flag", true));
  EXPECT_EQ(EvalText(u"holder.flag === true"), "true");
  EXPECT_TRUE(SetBoolPropertyByName(holder.pdispVal, u"flag", false));
  EXPECT_EQ(EvalText(u"holder.flag === false"), "true");
}

}  // namespace

namespace {

// Rebuilt markup read back by the page engine gives every value as it was,
// whatever quotes it holds.
TEST_F(StyleRegistryTest, RebuiltMarkupReparsesToTheSameValues) {
  const AttributeMap attributes{
      {u"id", u"b1"},
      {u"onclick", u"RazurOduzi.GoToPage( 'it\\'s.html'); alert(\"a & b\")"},
      {u"style", u"font-family: 'Trebuchet MS', \"Arial\"; left: 20px"},
      {u"text", u"Hi"},
  };
  Load(u"<html><body>" + BuildElementHtml(u"div", attributes) + u"</body></html>");
  platform::html::Element* element = ById(u"b1");
  ASSERT_NE(element, nullptr);
  for (const auto& [name, value] : attributes) {
    EXPECT_EQ(Utf8(element->GetAttribute(name)), Utf8(value)) << Utf8(name);
  }
}

}  // namespace
