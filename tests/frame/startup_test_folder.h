// A temporary folder for the start-up tests, with the registry's hives in
// it, removed with everything in it at the end of the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/strings.h"
#include "platform/registry/registry.h"

namespace startup_test {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lv_startup_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("LUMIVANE_REGISTRY_DIR", (root_ + "/hives").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LUMIVANE_REGISTRY_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  static void SetText(HKEY root, const std::u16string& key, const char16_t* name, std::u16string_view text) {
    HKEY open = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &open, nullptr),
              ERROR_SUCCESS);
    const std::u16string value(text);
    EXPECT_EQ(RegSetValueEx(open, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(open);
  }
  static void SetRaw(HKEY root, const std::u16string& key, const char16_t* name, DWORD type, const void* data,
                     DWORD size) {
    HKEY open = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &open, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(open, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(open);
  }
  static void SetDword(HKEY root, const std::u16string& key, const char16_t* name, DWORD value) {
    SetRaw(root, key, name, REG_DWORD, &value, sizeof value);
  }

  std::string root_;
};

}  // namespace startup_test
