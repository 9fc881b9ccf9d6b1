// Text for the regular expressions of the property model: UTF-16 code units
// one to one as wide characters, so that patterns and values keep their
// positions.
#pragma once

#include <string>
#include <string_view>

inline std::wstring ToRegexText(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string FromRegexText(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t c : text) out.push_back(static_cast<char16_t>(c));
  return out;
}
