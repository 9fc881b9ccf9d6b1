// UTF-16 <-> UTF-8 at the Linux edges (file names, sockets, terminals) and a
// few helpers for NUL-terminated UTF-16 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

// Invalid sequences become U+FFFD; nothing is dropped silently.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Length of a NUL-terminated UTF-16 text; 0 for null.
size_t WideLength(const char16_t* text);

// Case-insensitive comparison of UTF-16 text (simple case folding of the
// Basic Multilingual Plane, as the platform's wide C library functions do).
char16_t ToLowerChar(char16_t c);
char16_t ToUpperChar(char16_t c);
int CompareNoCase(std::u16string_view a, std::u16string_view b);
inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}
inline bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}
// The same number for texts that match without regard to case, mixed from
// a seed drawn once per process, so that no file can be made whose names all
// land in one bucket of an index keyed by it.
std::uint64_t HashNoCase(std::u16string_view text);
// The same, for texts spelt the same to the letter.
std::uint64_t HashText(std::u16string_view text);

}  // namespace platform
