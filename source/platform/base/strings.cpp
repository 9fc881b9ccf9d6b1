/*
 * Converts between UTF-16 and UTF-8, turning every invalid or unpaired unit into U+FFFD, and maps
 * case without following the process locale. ASCII is mapped here; other Basic Multilingual Plane
 * units go to the wide C library under one locale made once. CompareNoCase and HashNoCase both go
 * through ToLowerChar, so texts that compare equal hash equal; both hashes start from one seed
 * drawn on first use.
 */
#include "platform/base/strings.h"

#include <locale.h>

#include <clocale>
#include <cwctype>
#include <random>

namespace platform {

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, and the low unit is consumed.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // lone surrogate
    }
    // Below 0x80 one byte, below 0x800 two, below 0x10000 three, otherwise four.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c;
    size_t extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      // A stray continuation byte or a lead above 0xF7 becomes one U+FFFD for that byte alone.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool ok = i + extra < text.size();  // a truncated sequence is invalid
    for (size_t k = 1; ok && k <= extra; ++k) {
      unsigned char n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) {
        ok = false;
      } else {
        c = (c << 6) | (n & 0x3F);
      }
    }
    // Reject overlong forms and values outside Unicode.
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // On any failure only the lead byte is consumed and the bytes after it are read afresh: a
    // truncated E2 82 yields two U+FFFD, and C0 80 (zero, below its minimum of 0x80) is rejected.
    if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    i += extra + 1;
    // Above the BMP a surrogate pair is written: 0x1F600 less 0x10000 is 0xF600, giving D83D and
    // DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

namespace {
// Case mapping must not depend on the process locale: a fixed UTF-8 C locale.
locale_t CaseLocale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Falls back to the plain C locale when C.UTF-8 cannot be made.
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}
}  // namespace

size_t WideLength(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

char16_t ToLowerChar(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  // A surrogate half alone has no case, so characters outside the Basic Multilingual Plane are
  // never mapped.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  return static_cast<char16_t>(towlower_l(static_cast<wint_t>(c), CaseLocale()));
}

char16_t ToUpperChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  return static_cast<char16_t>(towupper_l(static_cast<wint_t>(c), CaseLocale()));
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = ToLowerChar(a[i]);
    char16_t y = ToLowerChar(b[i]);
    // Order is that of the lowered code units; on a common prefix the shorter text comes first, so
    // "a" is before "AB" and "ab" equals "AB".
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

namespace {

std::uint64_t HashSeed() {
  static const std::uint64_t seed = [] {
    std::random_device source;
    // Two 32-bit draws make the 64-bit seed, drawn once per process.
    return (std::uint64_t{source()} << 32) ^ source();
  }();
  return seed;
}

template <typename Fold>
std::uint64_t HashUnits(std::u16string_view text, Fold fold) {
  std::uint64_t hash = HashSeed();
  for (char16_t c : text) {
    hash ^= fold(c);
    hash *= 0x9E3779B97F4A7C15u;
    // Folding the high half down after each multiply lets every unit reach the low bits, and unit
    // order changes the result.
    hash ^= hash >> 32;
  }
  return hash;
}

}  // namespace

std::uint64_t HashNoCase(std::u16string_view text) { return HashUnits(text, ToLowerChar); }

std::uint64_t HashText(std::u16string_view text) {
  return HashUnits(text, [](char16_t c) { return c; });
}

}  // namespace platform
