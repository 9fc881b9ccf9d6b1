// The settings record takes its options (ids, registry keys, value names,
// defaults) from the editor-options property document, read the way the
// property system reads it, so that the record and the options dialog always
// agree on where an option lives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/app_settings.h"
#include "frame/startup_test_folder.h"

namespace {

const std::u16string kSettingsRootKeyForDocument = kAppSettingsKey;
const std::u16string kEditorKeyForDocument = std::u16string(kAppSettingsKey) + u"Options\\Editor\\";

std::vector<std::u16string> RowIds(const std::vector<EditorOptionDescription>& rows) {
  std::vector<std::u16string> ids;
  for (const EditorOptionDescription& row : rows) ids.push_back(row.id);
  return ids;
}

TEST(EditorOptionDocument, DescribesEveryOptionTheRecordLoads) {
  const std::vector<EditorOptionDescription>& rows = EditorOptionDescriptions();
  const std::vector<std::u16string> expected = {
      u"Buttonclass", u"SliderClass", u"SliderGangClass", u"PresetGangClass", u"TextClass",  u"SnapOn",
      u"GridSpacing", u"ThemeFile",   u"TemplateFile",    u"ShowAdvanced",    u"Standalone", u"PanelType",
      u"CustomX",     u"CustomY",     u"UDPLogging",      u"OptimiseCE",
  };
  EXPECT_EQ(RowIds(rows), expected);
  for (const EditorOptionDescription& row : rows) {
    SCOPED_TRACE(std::string(row.id.begin(), row.id.end()));
    EXPECT_FALSE(row.regName.empty());
    EXPECT_FALSE(row.defaultValue.empty());
  }
}

TEST(EditorOptionDocument, ReadsRowsAsThePropertySystemDoes) {
  const char* document = R"(<?xml version="1.0"?>
<doc>
  <propcategory name="other">
    <regproperty id="Elsewhere" regkey="Options\" regname="Elsewhere" defaultvalue="x"/>
  </propcategory>
  <group>
    <propcategory name="default">
      <property id="Heading" name="A heading"/>
      <RegProperty id="Mixed" regkey="Options\Editor\" regname="MixedCase" defaultvalue="1"/>
      <regproperty id="Misspelt" Regkey="Options\Editor\" regname="Misspelt" defaultvalue="2"/>
      <attributeproperty id="NotRegistry" attname="x"/>
      <!-- a comment -->
      <regproperty id="Bare"/>
    </propcategory>
    <propcategory name="advanced">
      <regproperty id="NestedAdvanced" regname="NestedAdvanced"/>
    </propcategory>
  </group>
  <propcategory name="advanced">
    <regproperty id="Advanced" regkey="Options\" regname="Advanced" defaultvalue="3"/>
  </propcategory>
</doc>
)";
  const std::vector<EditorOptionDescription> rows = ReadEditorOptionDescriptions(document);
  // The default category is found anywhere, the advanced one only under the
  // root; other categories and elements are not options.
  ASSERT_EQ(RowIds(rows), (std::vector<std::u16string>{u"Mixed", u"Misspelt", u"Bare", u"Advanced"}));
  EXPECT_EQ(rows[0].regKey, u"Options\\Editor\\");
  EXPECT_EQ(rows[0].regName, u"MixedCase");
  EXPECT_EQ(rows[0].defaultValue, u"1");
  // An attribute spelt with other capitals is not read: the key itself.
  EXPECT_EQ(rows[1].regKey, u"");
  EXPECT_EQ(rows[1].regName, u"Misspelt");
  EXPECT_EQ(rows[2].regKey, u"");
  EXPECT_EQ(rows[2].regName, u"");
  EXPECT_EQ(rows[2].defaultValue, u"");
  EXPECT_EQ(rows[3].regKey, u"Options\\");
}

TEST(EditorOptionDocument, BrokenDocumentsHaveNoRows) {
  for (const char* document : {"", "<doc><propcategory name='default'>", "not xml",
                               "<doc><propcategory name='default'><regproperty id='a' regname='b'/>"
                               "</propcategory></doc><doc/>"}) {
    SCOPED_TRACE(document);
    EXPECT_TRUE(ReadEditorOptionDescriptions(document).empty());
  }
}

class AppSettingsFromDocumentTest : public startup_test::TempFolderTest {};

// The page template option lives in the settings key itself, not beside
// the other editor options.
TEST_F(AppSettingsFromDocumentTest, TemplateFileIsReadFromTheSettingsKeyItself) {
  SetText(HKEY_CURRENT_USER, kEditorKeyForDocument, u"TemplateFile", u"beside.html");
  CAppSettings settings;
  settings.Load();
  EXPECT_EQ(settings.TemplateFile, u"Template.html");
  SetText(HKEY_CURRENT_USER, kSettingsRootKeyForDocument, u"TemplateFile", u"Lobby.html");
  settings.Load();
  EXPECT_EQ(settings.TemplateFile, u"Lobby.html");
}

TEST_F(AppSettingsFromDocumentTest, ValuesAreStoredUnderTheDocumentsNames) {
  // Stored under the value names the document gives, which are not always
  // the property ids.
  SetText(HKEY_CURRENT_USER, kEditorKeyForDocument, u"Snapon", u"false");
  SetText(HKEY_CURRENT_USER, kEditorKeyForDocument, u"ButtonClass", u"redbutton");
  SetDword(HKEY_CURRENT_USER, std::u16string(kAppSettingsKey) + u"Options\\PanelType", u"CustomY", 720);
  CAppSettings settings;
  settings.Load();
  EXPECT_FALSE(settings.SnapOn);
  EXPECT_EQ(settings.Buttonclass, u"redbutton");
  EXPECT_EQ(settings.CustomY, 720);
}

}  // namespace
