// Case helpers for name tables that ignore case. Each copy helper returns a
// new string and leaves its argument alone.
#pragma once

#include <string>
#include <string_view>

// Narrow text: ASCII letters only (every other byte is copied as it is,
// whatever the process locale, so UTF-8 text is never split).
std::string ToUpperCopy(std::string_view text);
std::string ToLowerCopy(std::string_view text);
// Wide text: every letter of the Basic Multilingual Plane with a simple
// case mapping, independent of the process locale.
std::u16string ToUpperCopy(std::u16string_view text);
std::u16string ToLowerCopy(std::u16string_view text);

// Orders wide strings as their lower-case forms order; two names that
// differ only in case are one key.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const;
};
