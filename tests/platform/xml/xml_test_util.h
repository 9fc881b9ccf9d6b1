// Shared pieces of the XML tests: a temporary folder and UTF-16 helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/base/strings.h"
#include "platform/com/com.h"

namespace xmltest {

class TempFolder {
 public:
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lv_xml_XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(*this / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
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
