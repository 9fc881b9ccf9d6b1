// Test parts for the runtime: a temporary folder, raw file bytes, and
// UTF-16 text shown readably in failure messages.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/base/strings.h"
#include "runtime/build_kind.h"
#include "support/temp_folder.h"

namespace runtime_test {

inline std::string U8(std::u16string_view s) { return platform::ToUtf8(s); }
inline std::u16string U16(std::string_view s) { return platform::FromUtf8(s); }

// A fresh folder under the system's temporary folder, removed with what it
// holds (write permission is given back first, for tests that took it).
// Making it, and writing into it, are checked.
class TempFolder : public test_support::TempFolder {
 public:
  TempFolder() : test_support::TempFolder("lvruntime") { EXPECT_FALSE(path().empty()); }

  std::u16string WideFile(const std::string& relative) const { return U16(File(relative)); }
  void Write(const std::string& relative, const std::string& bytes) const {
    ASSERT_TRUE(test_support::TempFolder::Write(relative, bytes)) << File(relative);
  }
};

// The program's build for one test (or one case of a table); the desktop
// build again afterwards, as every other test expects.
class ScopedBuild {
 public:
  explicit ScopedBuild(BuildKind kind) { SetCurrentBuild(kind); }
  ~ScopedBuild() { SetCurrentBuild(BuildKind::kDesktop); }
  ScopedBuild(const ScopedBuild&) = delete;
  ScopedBuild& operator=(const ScopedBuild&) = delete;
};

// UTF-16LE bytes with the mark, for writing test pages.
inline std::string Utf16File(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace runtime_test
