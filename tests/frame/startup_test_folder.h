// A temporary folder for the start-up tests, with the registry's hives in
// it, removed with everything in it at the end of the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/strings.h"
#include "platform/registry/reg_key.h"
#include "support/temp_folder.h"

namespace startup_test {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("lv_startup");
    root_ = temp_->path();
    ::setenv("LUMIVANE_REGISTRY_DIR", (root_ + "/hives").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LUMIVANE_REGISTRY_DIR");
    temp_.reset();
  }

  static void SetText(HKEY root, const std::u16string& key, const char16_t* name, std::u16string_view text) {
    EXPECT_TRUE(platform::WriteRegistryString(root, key.c_str(), name, text));
  }
  static void SetRaw(HKEY root, const std::u16string& key, const char16_t* name, DWORD type, const void* data,
                     DWORD size) {
    EXPECT_TRUE(platform::WriteRegistryValue(root, key.c_str(), name, type, data, size));
  }
  static void SetDword(HKEY root, const std::u16string& key, const char16_t* name, DWORD value) {
    EXPECT_TRUE(platform::WriteRegistryDword(root, key.c_str(), name, value));
  }

  std::optional<test_support::TempFolder> temp_;
  std::string root_;
};

}  // namespace startup_test
