// Reading description documents: keywords, defaults, misspellings, the
// attribute-name registry across documents, and which categories the
// XPaths find.
#include <gtest/gtest.h>

#include "properties/attribute_names.h"
#include "property_test_util.h"

namespace {

using property_test::Doc;
using property_test::RowNamed;
using property_test::TestEnvironment;

constexpr int kFirst = 1, kSecond = 2;

class DescriptionLoaderTest : public ::testing::Test {
 protected:
  DescriptionLoaderTest() {
    env_.resources[kFirst] = Doc(
        u"<propcategory name='default'>"
        u"  <property id='Header' name='Head' propertytype='category'/>"
        u"  <attributeproperty id='theme' name='Theme' attname='class' paramtype='class'/>"
        u"  <attributeproperty id='Align' name='Align' attname='align' paramtype='option'>"
        u"    <options matchcase='fakse' usevalue='true'>"
        u"      <option name='Left' val='left'/><option name='Right'/>"
        u"    </options>"
        u"  </attributeproperty>"
        u"  <atributeproperty id='Typo' name='Misspelt element'/>"
        u"  <!-- a comment is skipped -->"
        u"  <attributeproperty id='Cmd' name='Command' propertytype='TEXT' readonly='1'/>"
        u"  <attributeproperty id='Fill' name='Fill' propertytype='Colour' recreate='fakse' escape='false'/>"
        u"  <ATTRIBUTEPROPERTY id='X' name='Plain'/>"
        u"  <attributeproperty id='Y' name='None' paramtype='none'/>"
        u"  <attributeproperty id='Z' name='Odd' paramtype='sprocket'/>"
        u"  <attributeproperty id='S' name='Spin' paramtype='spin'><spin min='-5' "
        u"max='50'/></attributeproperty>"
        u"  <attributeproperty id='F' name='File' paramtype='file'><filetype filter='a|*.a||' "
        u"relative='Project'/></attributeproperty>"
        u"  <regproperty id='R' name='Reg' Regkey='Options\\Editor\\' regname='Grid'/>"
        u"</propcategory>"
        u"<propcategory name='advanced'><property id='Adv' name='Advanced row'/></propcategory>"
        u"<propcategory name='extra'><property id='E' name='Extra row'/></propcategory>"
        u"<holder><propcategory name='nested'><property name='Nested row'/></propcategory></holder>");
    // The default category nested deeper is still found.
    env_.resources[kSecond] =
        Doc(u"<holder><propcategory name='default'>"
            u"  <cssproperty id='Theme' name='Theme again' attr='x'/>"
            u"  <property id='x' name='X again'/>"
            u"</propcategory></holder>");
  }

  std::unique_ptr<CPropertyHandlerBase> Load(int id) {
    return MakePropertyHandler<CPropertyHandlerBase>(env_.environment, id);
  }

  TestEnvironment env_;
};

TEST_F(DescriptionLoaderTest, ReadsTheDocumentAsWrittenAndSkipsWhatItDoesNotKnow) {
  auto handler = Load(kFirst);
  // The misspelt element and the comment are skipped; the element name in
  // capitals is read; the advanced and other categories are not loaded.
  const std::vector<std::u16string> names = {u"Head", u"Theme", u"Align", u"Command", u"Fill", u"Plain",
                                             u"None", u"Odd",   u"Spin",  u"File",    u"Reg"};
  ASSERT_EQ(handler->GetCount(), static_cast<int>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(handler->GetName(static_cast<int>(i)), names[i]) << i;

  auto description = [&](std::u16string_view name) { return handler->Description(RowNamed(*handler, name)); };

  // "fakse" does not convert: match case stays on; use value was given.
  auto* options = dynamic_cast<OptionTypeParam*>(description(u"Align")->param());
  ASSERT_NE(options, nullptr);
  EXPECT_TRUE(options->matchCase);
  EXPECT_TRUE(options->useValue);
  EXPECT_TRUE(options->onlyValidOptions);
  EXPECT_EQ(options->values, (std::vector<std::u16string>{u"left", u"Right"}));  // no val: the name

  // Keywords: "TEXT" is no kind the list knows; "Colour" is a colour.
  EXPECT_EQ(description(u"Command")->kind(), PropertyKind::kUnknown);
  EXPECT_TRUE(description(u"Command")->IsReadOnly());
  EXPECT_EQ(description(u"Fill")->kind(), PropertyKind::kColour);
  EXPECT_TRUE(description(u"Fill")->recreate());  // "fakse" keeps the default
  EXPECT_FALSE(description(u"Fill")->escape());
  EXPECT_EQ(description(u"Head")->kind(), PropertyKind::kCategory);
  EXPECT_EQ(handler->GetItemFlags(RowNamed(*handler, u"Head")), 3);

  // Parameters: none given or an unknown word is a value parameter.
  EXPECT_EQ(description(u"Plain")->paramKind(), ParamKind::kValue);
  EXPECT_NE(dynamic_cast<ValueTypeParam*>(description(u"Plain")->param()), nullptr);
  EXPECT_EQ(description(u"None")->param(), nullptr);
  EXPECT_EQ(description(u"Odd")->paramKind(), ParamKind::kValue);
  auto* spin = dynamic_cast<SpinTypeParam*>(description(u"Spin")->param());
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->minimum, -5);
  EXPECT_EQ(spin->maximum, 50);
  auto* file = dynamic_cast<FileTypeParam*>(description(u"File")->param());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->relative, RelativeMode::kProject);
  EXPECT_EQ(file->filter, u"a|*.a||");

  // An attribute spelt with other capitals is not found.
  auto* reg = dynamic_cast<RegPropertyDescription*>(description(u"Reg"));
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->subKey(), u"");
  EXPECT_EQ(reg->valueName(), u"Grid");
}

TEST_F(DescriptionLoaderTest, IdsAreOneNumberAcrossDocuments) {
  auto first = Load(kFirst);
  auto second = Load(kSecond);
  ASSERT_EQ(second->GetCount(), 2);  // the default category is found at any depth
  EXPECT_EQ(first->Description(RowNamed(*first, u"Theme"))->id(), 13);
  EXPECT_EQ(second->Description(0)->id(), 13);
  const int x = first->Description(RowNamed(*first, u"Plain"))->id();
  EXPECT_GE(x, 46);
  EXPECT_EQ(second->Description(1)->id(), x);
  EXPECT_EQ(GetAttributeId(u"x"), x);
}

TEST_F(DescriptionLoaderTest, NamedCategoriesAreFoundOnlyUnderTheRoot) {
  auto handler = Load(kFirst);
  const int defaults = handler->GetCount();
  handler->LoadCategory(u"extra");
  ASSERT_EQ(handler->GetCount(), defaults + 1);
  EXPECT_EQ(handler->GetName(defaults), u"Extra row");
  handler->LoadCategory(u"nested");
  EXPECT_EQ(handler->GetCount(), defaults + 1);
  // A rebuild starts again from the default rows.
  handler->Rebuild();
  EXPECT_EQ(handler->GetCount(), defaults);
}

TEST_F(DescriptionLoaderTest, AdvancedRowsFollowTheEditorOption) {
  auto handler = Load(kFirst);
  const int defaults = handler->GetCount();
  EXPECT_EQ(RowNamed(*handler, u"Advanced row"), -1);
  env_.environment.showAdvanced = true;
  handler->Rebuild();
  EXPECT_EQ(RowNamed(*handler, u"Advanced row"), defaults);
}

TEST_F(DescriptionLoaderTest, MissingOrBrokenDocumentsGiveAnEmptyHandler) {
  env_.resources[3] = u"<doc><propcategory name='default'><property name='a'/>";  // not well-formed
  EXPECT_EQ(Load(3)->GetCount(), 0);
  EXPECT_EQ(Load(99)->GetCount(), 0);  // no such resource
}

}  // namespace
