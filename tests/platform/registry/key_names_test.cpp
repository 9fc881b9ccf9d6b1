// Key paths as the property resources write them end in "\"
// ("Software\Lumivane\RazurOduzi\Options\"): such a path names the same key
// as the one without it, for every operation on key paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"
#include "support/temp_folder.h"

namespace {

class RegistryKeyNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("lv_registry_names");
    ::setenv("LUMIVANE_REGISTRY_DIR", (temp_->path() + "/hives").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LUMIVANE_REGISTRY_DIR");
    temp_.reset();
  }
  std::optional<test_support::TempFolder> temp_;
};

TEST_F(RegistryKeyNamesTest, ATrailingBackslashNamesTheSameKey) {
  const char16_t* kWithSlash = u"Software\\Lumivane\\RazurOduzi\\Options\\";
  const char16_t* kWithout = u"Software\\Lumivane\\RazurOduzi\\Options";

  // Made under the name with "\", read and written under the other.
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_CURRENT_USER, kWithSlash, u"Buttonclass", u"Blue"));
  platform::RegKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kWithout, 0, KEY_READ, key.Out()), ERROR_SUCCESS);
  char16_t text[16] = {};
  DWORD size = sizeof text;
  ASSERT_EQ(
      RegQueryValueEx(key.Get(), u"Buttonclass", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"Blue");

  DWORD disposition = 0;
  platform::RegKey again;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kWithSlash, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, again.Out(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));  // not a second key

  // Opened through its parent with a relative path that ends in "\".
  platform::RegKey parent;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Lumivane\\", 0, KEY_READ, parent.Out()),
            ERROR_SUCCESS);
  platform::RegKey child;
  EXPECT_EQ(RegOpenKeyEx(parent.Get(), u"RazurOduzi\\Options\\", 0, KEY_READ, child.Out()), ERROR_SUCCESS);

  // The parent lists one subkey, named without the "\".
  char16_t name[32] = {};
  DWORD length = 32;
  platform::RegKey razur;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\", 0, KEY_READ, razur.Out()),
            ERROR_SUCCESS);
  ASSERT_EQ(RegEnumKeyEx(razur.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Options");
  length = 32;
  EXPECT_EQ(RegEnumKeyEx(razur.Get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  // Deleted under the name with "\".
  key.Close();
  again.Close();
  child.Close();
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, kWithSlash), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kWithout, 0, KEY_READ, key.Out()), ERROR_FILE_NOT_FOUND);
}

}  // namespace
