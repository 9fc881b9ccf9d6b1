/*
 * Makes case-changed copies of narrow and UTF-16 text and orders UTF-16 text via
 * platform::CompareNoCase. Narrow text changes only ASCII letters; UTF-16 text maps each code unit
 * through the platform's character functions.
 */
#include "common/string_case.h"

#include "platform/base/strings.h"

namespace {

// Only 'a'–'z' and 'A'–'Z' change, so UTF-8 bytes of 0x80 and above pass through untouched.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename String, typename View, typename Map>
String MapCopy(View text, Map map) {
  // Each character maps one-for-one, so the copy keeps the input's length, and empty input gives
  // empty output.
  String copy(text);
  for (auto& c : copy) c = map(c);
  return copy;
}

}  // namespace

std::string ToUpperCopy(std::string_view text) { return MapCopy<std::string>(text, AsciiUpper); }
std::string ToLowerCopy(std::string_view text) { return MapCopy<std::string>(text, AsciiLower); }
std::u16string ToUpperCopy(std::u16string_view text) {
  return MapCopy<std::u16string>(text, platform::ToUpperChar);
}
std::u16string ToLowerCopy(std::u16string_view text) {
  return MapCopy<std::u16string>(text, platform::ToLowerChar);
}

bool CaseInsensitiveLess::operator()(std::u16string_view a, std::u16string_view b) const {
  return platform::CompareNoCase(a, b) < 0;
}
