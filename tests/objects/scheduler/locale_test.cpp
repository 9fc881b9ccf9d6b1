// The locale: its file read from a real project folder, its time zone, and
// names that would leave the project folder refused.
#include "objects/scheduler/locale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "objects/objects_test_support.h"
#include "platform/base/strings.h"
#include "support/temp_folder.h"

namespace {

using objects_test::DateOf;

class LocaleTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary root holding project, project/sites and an empty registry
  // folder.
  void SetUp() override {
    temp_.emplace("lv_locale_test");
    root_ = temp_->path();
    project_ = root_ + "/project";
    std::filesystem::create_directories(project_ + "/sites");
    // An empty registry: zones come from the system's zone database.
    ::setenv("LUMIVANE_REGISTRY_DIR", (root_ + "/registry").c_str(), 1);
    std::filesystem::create_directories(root_ + "/registry");
  }
  // The variable is unset before the folder goes, so it never names a removed folder.
  void TearDown() override {
    ::unsetenv("LUMIVANE_REGISTRY_DIR");
    temp_.reset();
  }

  // Wraps members in a root_object of type Object with CRLF line ends, replacing any earlier file
  // of that name.
  void Write(const std::string& path, const std::string& members) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<root_object Type=\"Object\">\r\n" << members << "</root_object>";
  }
  std::u16string Project() const { return platform::FromUtf8(project_); }

  std::optional<test_support::TempFolder> temp_;
  std::string root_;
  std::string project_;
  CLocale locale_;
};

// Mixed-case tags (City, LAT), a Type attribute and a nested object with its own city are all
// inputs that Set must cope with.
const char kHobart[] =
    "\t<City>Hobart</City>\r\n"
    "\t<country>Australia</country>\r\n"
    "\t<LAT Type=\"Number\">-42.88</LAT>\r\n"
    "\t<long>147.33</long>\r\n"
    "\t<timezone>Tasmania Standard Time</timezone>\r\n"
    "\t<UseDaylightSaving Type=\"Boolean\">true</UseDaylightSaving>\r\n"
    "\t<Nested Type=\"Object\"><city>Elsewhere</city></Nested>\r\n";

TEST_F(LocaleTest, LoadsTheFileAndItsZone) {
  Write(project_ + "/Hobart.xml", kHobart);
  // The name is given without .xml, and Set finds Hobart.xml in the project folder.
  ASSERT_EQ(locale_.Set(Project(), u"Hobart"), S_OK);
  const LocaleSettings s = locale_.Get();
  EXPECT_EQ(s.name, u"Hobart");
  EXPECT_EQ(s.city, u"Hobart");  // the nested object's item is not taken
  EXPECT_EQ(s.country, u"Australia");
  EXPECT_FLOAT_EQ(s.latitude, -42.88f);
  EXPECT_FLOAT_EQ(s.longitude, 147.33f);
  EXPECT_EQ(s.timeZoneName, u"Tasmania Standard Time");
  EXPECT_TRUE(s.useDaylightSaving);
  // The bias is in minutes: -660 in January is UTC+11 with daylight saving, and -600 in July is
  // standard time.
  EXPECT_EQ(locale_.BiasAt(DateOf(2024, 1, 15)), -660);
  EXPECT_EQ(locale_.BiasAt(DateOf(2024, 7, 15)), -600);
}

TEST_F(LocaleTest, SubfoldersAndBackslashesAreAllowed) {
  Write(project_ + "/sites/Hobart.xml", kHobart);
  EXPECT_EQ(locale_.Set(Project(), u"sites\\Hobart"), S_OK);
  EXPECT_EQ(locale_.Get().city, u"Hobart");
  // A leading ./ and an explicit .xml suffix are accepted too.
  EXPECT_EQ(locale_.Set(Project(), u"./sites/Hobart.xml"), S_OK);
}

TEST_F(LocaleTest, MissingItemsAndBadNumbers) {
  // An unparsable number reads as 0, a boolean other than true as false, and absent items as
  // empty.
  Write(project_ + "/Bare.xml",
        "\t<lat>forty</lat>\r\n"
        "\t<UseDaylightSaving>maybe</UseDaylightSaving>\r\n");
  ASSERT_EQ(locale_.Set(Project(), u"Bare"), S_OK);
  const LocaleSettings s = locale_.Get();
  EXPECT_EQ(s.city, u"");
  EXPECT_EQ(s.latitude, 0.0f);
  EXPECT_EQ(s.longitude, 0.0f);
  EXPECT_FALSE(s.useDaylightSaving);
  EXPECT_EQ(s.timeZoneName, u"");
}

// On failure Set returns E_INVALIDARG and records the new name, but the city and time zone of the
// last good file remain.
TEST_F(LocaleTest, AFailedSetChangesOnlyTheName) {
  Write(project_ + "/Hobart.xml", kHobart);
  Write(project_ + "/Broken.xml", "<city>unterminated");
  ASSERT_EQ(locale_.Set(Project(), u"Hobart"), S_OK);
  for (const char16_t* name : {u"Nowhere", u"Broken"}) {
    EXPECT_EQ(locale_.Set(Project(), name), E_INVALIDARG) << platform::ToUtf8(name);
    EXPECT_EQ(locale_.Get().name, name);
    EXPECT_EQ(locale_.Get().city, u"Hobart");
    EXPECT_EQ(locale_.BiasAt(DateOf(2024, 1, 15)), -660);
  }
}

TEST_F(LocaleTest, NamesLeavingTheProjectFolderAreRefused) {
  // A real locale file just outside the project, which none of these names
  // may reach.
  Write(root_ + "/Outside.xml", kHobart);
  const std::u16string outside = platform::FromUtf8(root_ + "/Outside");
  // Refused names include relative climbs, absolute paths, a drive letter, a file URL, and names
  // that resolve to the project folder itself (empty, ., sites/..). After each refusal nothing is
  // loaded.
  const std::u16string cases[] = {
      u"..\\Outside",
      u"../Outside",
      u"sites\\..\\..\\Outside",
      u"sites/../../Outside",
      outside,
      u"\\tmp\\Outside",
      u"C:\\Outside",
      u"file:///" + outside,
      u"",
      u".",
      u"sites/..",
  };
  for (const std::u16string& name : cases) {
    EXPECT_EQ(locale_.Set(Project(), name), E_INVALIDARG) << platform::ToUtf8(name);
    EXPECT_EQ(locale_.Get().city, u"") << platform::ToUtf8(name);
  }
}

// LocaleFileName turns backslashes into slashes and drops ./ and repeated slashes. It refuses any
// .., even a\..\b, which would stay inside, and also rooted and drive-prefixed names.
TEST(LocaleFileNameTest, Table) {
  struct {
    const char16_t* name;
    const char16_t* relative;  // null: refused
  } const cases[] = {
      {u"Locale", u"Locale"},
      {u"sites\\Hobart", u"sites/Hobart"},
      {u"./sites//Hobart.xml", u"sites/Hobart.xml"},
      {u"..", nullptr},
      {u"a\\..\\b", nullptr},
      {u"/etc/passwd", nullptr},
      {u"D:Locale", nullptr},
  };
  for (const auto& c : cases) {
    std::u16string relative;
    const bool ok = LocaleFileName(c.name, &relative);
    EXPECT_EQ(ok, c.relative != nullptr) << platform::ToUtf8(c.name);
    // The relative form is compared only when the name was accepted.
    if (ok && c.relative) {
      EXPECT_EQ(relative, c.relative);
    }
  }
}

}  // namespace
