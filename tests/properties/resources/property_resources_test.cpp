// The compiled-in property documents: every one is there under its name and
// number, is well-formed and has the structure the description loader reads,
// with no misspelt element or attribute that the loader would silently
// ignore.
#include "properties/resources/property_resources.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "properties/resources/resource_document.h"

namespace {

using resource_test::Attribute;
using resource_test::AttributeNames;
using resource_test::AttributeOr;
using resource_test::Narrow;
using resource_test::NodeName;
using resource_test::ParseResource;
using resource_test::Select;

// The expected name for each compiled-in resource number. The first test checks both lookups
// against this table and that no other name exists.
const std::map<int, std::string> kNumbered = {
    {32795, "button"},
    {32796, "slider_gang"},
    {32797, "body"},
    {32798, "text"},
    {32799, "preset_gang"},
    {32800, "image"},
    {32801, "button_theme"},
    {32802, "slider_theme"},
    {32803, "editor_options"},
    {32825, "slider_gang_theme"},
    {32826, "preset_gang_theme"},
    {32827, "body_theme"},
    {32828, "text_theme"},
    {32829, "configuration"},
    {32834, "slider"},
    {32849, "container"},
};

TEST(PropertyResources, EveryDocumentIsThereByNameAndNumber) {
  std::vector<std::string> expected;
  for (const auto& [id, name] : kNumbered) {
    SCOPED_TRACE(id);
    EXPECT_EQ(PropertyResourceName(id), name);
    EXPECT_FALSE(PropertyResource(name).empty());
    expected.push_back(name);
  }
  // PropertyResourceNames is compared with the table's names after sorting them, so it must list
  // them in sorted order with nothing extra.
  std::sort(expected.begin(), expected.end());
  const std::vector<std::string_view> names = PropertyResourceNames();
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), expected);

  // Lookup by name is exact: a plural, the empty name and a name with a file extension all give
  // empty text. A number in a gap of the table and zero give no name.
  EXPECT_TRUE(PropertyResource("buttons").empty());
  EXPECT_TRUE(PropertyResource("").empty());
  EXPECT_TRUE(PropertyResource("button.xml").empty());
  EXPECT_TRUE(PropertyResourceName(32804).empty());
  EXPECT_TRUE(PropertyResourceName(0).empty());
}

// What the description loader recognises: the description elements (their
// names are compared without regard to case, but the documents write them
// in lower case) with the attributes each reads, the keywords, and the
// child element each parameter kind reads.
const std::set<std::u16string> kCommonAttributes = {
    u"id",     u"name",       u"description", u"defaultvalue", u"readonly",  u"recreate",
    u"escape", u"leaveblank", u"paramtype",   u"propertytype", u"multiline",
};
// For each description element the loader knows, the attributes it reads beyond the common ones.
// The keys are also the only element names accepted under a category.
const std::map<std::u16string, std::set<std::u16string>> kKindAttributes = {
    {u"property", {}},
    {u"attributeproperty", {u"attname", u"stylename", u"stylenameread"}},
    {u"cssproperty", {u"attr"}},
    {u"regproperty", {u"regkey", u"regname"}},
    {u"dispproperty", {u"propname"}},
    {u"multiproperty", {u"host", u"propname"}},
};
// "text" is no kind of the loader: the compound rows use it to show their
// text unconverted.
const std::set<std::u16string> kPropertyTypes = {
    u"bool", u"string", u"number",    u"file",   u"dir",    u"class", u"elementtype", u"category",
    u"url",  u"option", u"innertext", u"pixels", u"colour", u"color", u"text",
};
// The child element each paramtype reads; empty for kinds that read none.
const std::map<std::u16string, std::u16string> kParamChild = {
    {u"none", u""},         {u"value", u""},    {u"option", u"options"},       {u"class", u"classtype"},
    {u"file", u"filetype"}, {u"spin", u"spin"}, {u"multiprop", u"multiprops"},
};
// Attributes that, when present, must say "true" or "false" in any letter case.
const std::u16string kBooleanAttributes[] = {u"readonly", u"recreate", u"escape", u"leaveblank",
                                             u"multiline"};

bool IsBooleanText(const std::u16string& text) {
  return platform::EqualsNoCase(text, u"true") || platform::EqualsNoCase(text, u"false");
}

// The whole text must be an optional minus followed by digits, so the empty text fails. Only such
// text reaches std::stol below.
bool IsInteger(const std::u16string& text) { return std::regex_match(Narrow(text), std::regex("-?[0-9]+")); }

// Checks one description element; `compounds` are the document's compound
// parameters by name with their parameter names.
void CheckDescription(IXMLDOMNode* row, const std::map<std::u16string, std::set<std::u16string>>& compounds) {
  // The trace labels every failure with the element name and its name attribute.
  const std::u16string element = NodeName(row);
  SCOPED_TRACE(Narrow(element) + " \"" + Narrow(AttributeOr(row, u"name")) + "\"");
  const auto kind = kKindAttributes.find(element);
  // This ASSERT only leaves CheckDescription; the caller goes on with the next row.
  ASSERT_NE(kind, kKindAttributes.end()) << "not a description element";
  // An id attribute must be present, even if empty, while name must not be empty.
  EXPECT_TRUE(Attribute(row, u"id").has_value());
  EXPECT_FALSE(AttributeOr(row, u"name").empty());
  // Any attribute outside the common set and the kind's own set is reported, because the loader
  // would skip it without error.
  for (const std::u16string& attribute : AttributeNames(row)) {
    EXPECT_TRUE(kCommonAttributes.count(attribute) || kind->second.count(attribute))
        << "attribute the loader does not read: " << Narrow(attribute);
  }
  for (const std::u16string& attribute : kBooleanAttributes) {
    if (auto text = Attribute(row, attribute)) {
      EXPECT_TRUE(IsBooleanText(*text)) << Narrow(attribute);
    }
  }
  // propertytype defaults to "string" and is compared in lower case, so "Colour" passes. A
  // category row must be read-only with exactly "true".
  const std::u16string type = AttributeOr(row, u"propertytype", u"string");
  std::u16string lowerType;
  for (char16_t c : type) lowerType.push_back(platform::ToLowerChar(c));
  EXPECT_TRUE(kPropertyTypes.count(lowerType)) << "propertytype " << Narrow(type);
  if (lowerType == u"category") {
    EXPECT_EQ(AttributeOr(row, u"readonly"), u"true");
  }

  // paramtype defaults to "value" and, unlike propertytype, is compared exactly as written.
  const std::u16string param = AttributeOr(row, u"paramtype", u"value");
  const auto child = kParamChild.find(param);
  ASSERT_NE(child, kParamChild.end()) << "paramtype " << Narrow(param);
  if (!child->second.empty()) {
    const auto found = Select(row, child->second);
    // Exactly one child of that name must exist directly under the row.
    ASSERT_EQ(found.size(), 1u) << "parameter element " << Narrow(child->second);
    IXMLDOMNode* p = found[0].Get();
    if (param == u"spin") {
      // Both bounds must be present and integers, and the minimum must not exceed the maximum. A
      // missing bound reads as empty and fails.
      const std::u16string min = AttributeOr(p, u"min"), max = AttributeOr(p, u"max");
      ASSERT_TRUE(IsInteger(min) && IsInteger(max));
      EXPECT_LE(std::stol(Narrow(min)), std::stol(Narrow(max)));
    } else if (param == u"option") {
      for (const char16_t* flag : {u"matchcase", u"usevalue", u"onlyvalidoptions"}) {
        if (auto text = Attribute(p, flag)) {
          EXPECT_TRUE(IsBooleanText(*text)) << Narrow(flag);
        }
      }
      const auto options = Select(p, u"option");
      // Each option list needs written option children or an optionlist attribute to fill it, and
      // every written option needs a name.
      EXPECT_TRUE(!options.empty() || Attribute(p, u"optionlist")) << "no options";
      for (const auto& option : options) EXPECT_FALSE(AttributeOr(option.Get(), u"name").empty());
    } else if (param == u"file") {
      const std::u16string relative = AttributeOr(p, u"relative");
      EXPECT_TRUE(relative == u"page" || relative == u"project") << Narrow(relative);
      const std::string filter = Narrow(AttributeOr(p, u"filter"));
      // The filter must be exactly two non-empty fields split by one '|' and ended by "||", for
      // example "Pages|*.html||".
      EXPECT_TRUE(std::regex_match(filter, std::regex(R"([^|]+\|[^|]+\|\|)"))) << filter;
    } else if (param == u"class") {
      EXPECT_FALSE(AttributeOr(p, u"type").empty());
    }
  }
  // A compound row's host must name a multiprops element of the same document, and its propname
  // must be one of that compound's parameter names.
  if (element == u"multiproperty") {
    const auto compound = compounds.find(AttributeOr(row, u"host"));
    ASSERT_NE(compound, compounds.end()) << "no compound " << Narrow(AttributeOr(row, u"host"));
    EXPECT_TRUE(compound->second.count(AttributeOr(row, u"propname")))
        << "not a parameter of its compound: " << Narrow(AttributeOr(row, u"propname"));
  }
}

TEST(PropertyResources, EveryDocumentHasTheStructureTheLoaderReads) {
  for (std::string_view name : PropertyResourceNames()) {
    SCOPED_TRACE(std::string(name));
    const std::string_view text = PropertyResource(name);
    // Every byte must be below 0x80.
    for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << "the documents are plain ASCII";
    std::string error;
    ComPtr<IXMLDOMDocument2> document = ParseResource(text, &error);
    ASSERT_TRUE(document) << error;

    // Exactly one root, named doc, whose children may only be categories and at most one category
    // map.
    const auto roots = Select(document.Get(), u"/*");
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_EQ(NodeName(roots[0].Get()), u"doc");
    std::set<std::u16string> categories;
    for (const auto& child : Select(roots[0].Get(), u"*")) {
      const std::u16string childName = NodeName(child.Get());
      ASSERT_TRUE(childName == u"propcategory" || childName == u"categorymap") << Narrow(childName);
      if (childName != u"propcategory") continue;
      const std::u16string category = AttributeOr(child.Get(), u"name");
      EXPECT_FALSE(category.empty());
      // Category names must be non-empty and unique, each category must hold at least one row, and
      // a "default" category must exist.
      EXPECT_TRUE(categories.insert(category).second) << "category twice: " << Narrow(category);
      EXPECT_FALSE(Select(child.Get(), u"*").empty()) << "empty category " << Narrow(category);
    }
    EXPECT_TRUE(categories.count(u"default"));
    // No category inside another one: the named ones are found only under
    // the root.
    EXPECT_EQ(Select(document.Get(), u"//propcategory").size(), categories.size());

    const auto maps = Select(roots[0].Get(), u"categorymap");
    EXPECT_LE(maps.size(), 1u);
    // Each map entry must be a mapclass with a class name whose category exists in the same
    // document.
    for (const auto& map : maps) {
      for (const auto& entry : Select(map.Get(), u"*")) {
        EXPECT_EQ(NodeName(entry.Get()), u"mapclass");
        EXPECT_FALSE(AttributeOr(entry.Get(), u"classname").empty());
        const std::u16string category = AttributeOr(entry.Get(), u"category");
        // The image maps the toggle preset class although it has no rows
        // for it: such a class adds nothing.
        if (name == "image" && category == u"togglepreset") continue;
        EXPECT_TRUE(categories.count(category))
            << "class " << Narrow(AttributeOr(entry.Get(), u"classname")) << " maps to no category";
      }
    }

    // Compounds are gathered from the whole document before any row is checked, so a row may name
    // a compound placed anywhere. Their parameter names are split into \w+ words, so blanks,
    // commas or other separators all work.
    std::map<std::u16string, std::set<std::u16string>> compounds;
    for (const auto& compound : Select(document.Get(), u"//multiprops")) {
      std::set<std::u16string>& params = compounds[AttributeOr(compound.Get(), u"name")];
      const std::string names = Narrow(AttributeOr(compound.Get(), u"paramnames"));
      const std::regex word("\\w+");
      for (auto it = std::sregex_iterator(names.begin(), names.end(), word); it != std::sregex_iterator();
           ++it)
        params.insert(platform::FromUtf8(it->str()));
    }
    // Only rows directly under top-level categories are checked.
    for (const auto& row : Select(roots[0].Get(), u"propcategory/*")) CheckDescription(row.Get(), compounds);
  }
}

// The documents' compound rows: the expression splits at its last "|" into
// a pattern and a format; the row's default text must be one the pattern
// takes apart, and rebuilding it from its own arguments must give it back.
TEST(PropertyResources, CompoundExpressionsTakeTheirDefaultsApart) {
  // Counts rows that have a non-empty default, so the test fails if no document has any.
  int checked = 0;
  for (std::string_view name : PropertyResourceNames()) {
    std::string error;
    ComPtr<IXMLDOMDocument2> document = ParseResource(PropertyResource(name), &error);
    ASSERT_TRUE(document) << error;
    // Any element in the document with paramtype multiprop, wherever it sits.
    for (const auto& row : Select(document.Get(), u"//*[@paramtype='multiprop']")) {
      SCOPED_TRACE(std::string(name) + " " + Narrow(AttributeOr(row.Get(), u"id")));
      const auto compound = Select(row.Get(), u"multiprops");
      ASSERT_EQ(compound.size(), 1u);
      const std::string expression = Narrow(AttributeOr(compound[0].Get(), u"expr"));
      // The split is at the last bar so the pattern itself may use '|' for alternatives. For
      // example, "(\d+) (\d+)|$1 $2px" gives the pattern "(\d+) (\d+)" and the format "$1 $2px".
      const size_t bar = expression.rfind('|');
      ASSERT_NE(bar, std::string::npos);
      const std::regex pattern(expression.substr(0, bar));
      const std::string format = expression.substr(bar + 1);
      // A compound row is read-only and always writes the onclick attribute.
      EXPECT_EQ(AttributeOr(row.Get(), u"readonly"), u"true");
      EXPECT_EQ(AttributeOr(row.Get(), u"attname"), u"onclick");
      const std::string fallback = Narrow(AttributeOr(row.Get(), u"defaultvalue"));
      if (fallback.empty()) continue;
      std::smatch match;
      // regex_match must cover the whole default. match.format then puts the groups back into the
      // $n slots: "1 2px" with the example above gives groups 1 and 2 and rebuilds "1 2px".
      ASSERT_TRUE(std::regex_match(fallback, match, pattern)) << fallback;
      EXPECT_EQ(match.format(format), fallback);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(PropertyResources, PageLinkExpressionTakesPagePaths) {
  std::string error;
  ComPtr<IXMLDOMDocument2> document = ParseResource(PropertyResource("body"), &error);
  ASSERT_TRUE(document) << error;
  // Only the body document's page-link compound is used, and only its pattern. Group 1 must be the
  // page path.
  const auto compound = Select(document.Get(), u"//multiprops[@name='swappage']");
  ASSERT_EQ(compound.size(), 1u);
  const std::string expression = Narrow(AttributeOr(compound[0].Get(), u"expr"));
  // If the expression had no bar, rfind would give npos and the whole text would become the
  // pattern.
  const std::regex pattern(expression.substr(0, expression.rfind('|')));
  const struct {
    const char* onclick;
    // A null page means the pattern must reject the whole onclick.
    const char* page;  // null: no match
  } cases[] = {
      {R"(RazurOduzi.GoToPage("start.html"))", "start.html"},
      {R"(RazurOduzi.GoToPage( "pages\lounge.htm" ))", R"(pages\lounge.htm)"},
      {R"(RazurOduzi.GoToPage("C:\Projects\Lobby\start.html"))", R"(C:\Projects\Lobby\start.html)"},
      {R"(RazurOduzi.GoToPage("\\server\share\start.html"))", R"(\\server\share\start.html)"},
      {R"(RazurOduzi.GoToPage("..\start.html"))", R"(..\start.html)"},
      {R"(RazurOduzi.GoToPage("start"))", nullptr},           // no extension
      {R"(RazurOduzi.GoToPage("a|b.html"))", nullptr},        // a character no path holds
      {R"(RazurOduzi.GoToPage("start.html");x())", nullptr},  // more than the call
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.onclick);
    std::smatch match;
    const std::string onclick = c.onclick;
    const bool matched = std::regex_match(onclick, match, pattern);
    // The ASSERT ends the case before match[1] would be read on a failed match.
    ASSERT_EQ(matched, c.page != nullptr);
    if (matched) {
      EXPECT_EQ(match[1].str(), c.page);
    }
  }
}

// Script rows hold script: the element handlers must store them as they are
// written, never HTML-escaped (an escaped "&&" or quote breaks the script).
TEST(PropertyResources, ScriptRowsAreStoredUnescaped) {
  // Counts event rows across all documents. The final total fixes how many exist in each of the
  // four documents, so adding or removing one means changing the expected sum.
  int checked = 0;
  for (std::string_view name : PropertyResourceNames()) {
    std::string error;
    ComPtr<IXMLDOMDocument2> document = ParseResource(PropertyResource(name), &error);
    ASSERT_TRUE(document) << error;
    // Only attributeproperty rows directly in the top-level 'advanced' category are looked at.
    for (const auto& row : Select(document.Get(), u"/doc/propcategory[@name='advanced']/attributeproperty")) {
      const std::u16string attribute = AttributeOr(row.Get(), u"attname");
      // rfind with position 0 is a prefix test: only attributes whose name starts with "on" are
      // script rows here.
      if (attribute.rfind(u"on", 0) != 0) continue;
      SCOPED_TRACE(std::string(name) + " " + Narrow(attribute));
      // escape must be written as exactly "false"; an absent attribute fails too.
      EXPECT_EQ(AttributeOr(row.Get(), u"escape"), u"false");
      ++checked;
    }
  }
  // button, text element, image and page
  EXPECT_EQ(checked, 5 + 4 + 4 + 4);
}

}  // namespace
