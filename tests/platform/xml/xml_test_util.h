// Shared pieces of the XML tests: a temporary folder and UTF-16 helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/base/strings.h"
#include "platform/com/com.h"
#include "support/temp_folder.h"

namespace xmltest {

// The kit's temporary folder, with a file's path written as folder / name.
class TempFolder : public test_support::TempFolder {
 public:
  TempFolder() : test_support::TempFolder("lv_xml") {}
  std::string operator/(const std::string& name) const { return File(name); }

  void Write(const std::string& name, const std::string& bytes) const {
    EXPECT_TRUE(test_support::TempFolder::Write(name, bytes)) << File(name);
  }
};

inline std::string U8(std::u16string_view text) { return platform::ToUtf8(text); }
inline std::u16string U16(std::string_view text) { return platform::FromUtf8(text); }
inline std::string U8(const WCHAR* text, int length) {
  return text ? platform::ToUtf8(std::u16string_view(text, static_cast<size_t>(length))) : std::string();
}
inline std::string U8(BSTR text) {
  return text ? platform::ToUtf8(std::u16string_view(text, SysStringLen(text))) : "";
}

// UTF-16LE bytes with a byte-order mark.
inline std::string Utf16File(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

inline ComBSTR B(std::string_view utf8) { return ComBSTR(U16(utf8)); }
inline ComVariant V(std::string_view utf8) { return ComVariant(std::u16string_view(U16(utf8))); }

}  // namespace xmltest
