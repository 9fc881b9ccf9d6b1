/*
 * Text helpers built on ASCII-only upper-casing: case-blind equality and ordering (the ordering is
 * the comparator of ReceivedParameters) and NormaliseText, which drops every blank and upper-cases
 * the rest. SplitParameters moves '@name=value' values into such a map and normalises what
 * remains. The number readers narrow the text to ASCII first and then call the C library.
 */
#include "factorytest/text_rules.h"

#include <locale.h>
#include <stdlib.h>

#include <climits>
#include <cstdlib>

namespace fabrio {

char16_t AsciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

std::u16string AsciiUpper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Compares the upper-cased forms position by position, and on a shared prefix the shorter name
// comes first: "ab" < "ABC", and "a" < "_" because 'A' (0x41) is below '_' (0x5F).
bool AsciiNoCaseLess::operator()(std::u16string_view a, std::u16string_view b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = AsciiUpper(a[i]);
    const char16_t y = AsciiUpper(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t'; }

std::u16string TrimBlanks(std::u16string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

std::u16string NormaliseText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // Blanks inside the text go too: "ip  ok\r\n" becomes "IPOK".
    if (!IsBlank(c)) out += AsciiUpper(c);
  }
  return out;
}

std::u16string SplitParameters(std::u16string_view text, ReceivedParameters* parameters) {
  std::u16string work(text);
  size_t p = 0;
  for (;;) {
    const size_t at = work.find(u'@', p);
    if (at == std::u16string::npos) break;
    const size_t equals = work.find(u'=', at);
    if (equals == std::u16string::npos) break;
    const std::u16string name = work.substr(at, equals - at);
    size_t start = equals + 1;
    while (start < work.size() && IsBlank(work[start])) ++start;
    size_t end = start;
    while (end < work.size() && !IsBlank(work[end])) ++end;
    if (end == start) break;  // nothing followed the "="
    const std::u16string value = work.substr(start, end - start);
    // Names that differ only in case share one key, and the later value wins; a null map only
    // strips the values.
    if (parameters) (*parameters)[name] = value;
    // As many characters as the value has go, counted from right after the
    // "=": the blanks before the value move up to take their place.
    work.erase(equals + 1, value.size());
    p = equals + 1;
  }
  return NormaliseText(work);
}

std::u16string BytesToText(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  // Going through unsigned char keeps bytes 0x80 to 0xFF as U+0080 to U+00FF rather than
  // sign-extended values.
  for (char b : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(b));
  return text;
}

std::string TextToBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (char16_t c : text) bytes += static_cast<char>(c & 0xFF);
  return bytes;
}

namespace {

// The ASCII part of the text for the C library's number readers; other
// characters end a number anyway.
std::string NarrowForNumber(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  // Non-ASCII characters become '?', and the C readers stop there.
  for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

}  // namespace

long ReadLong(std::u16string_view text) {
  const std::string narrow = NarrowForNumber(text);
  const long long value = std::strtoll(narrow.c_str(), nullptr, 10);
  // strtoll saturates only at the long long range, so this narrows the result further:
  // '3000000000' gives 2147483647.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<long>(value);
}

double ReadDouble(std::u16string_view text) {
  // Read in the "C" locale whatever the process uses: "2.5" is two and a
  // half on every station.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string narrow = NarrowForNumber(text);
  return cLocale ? strtod_l(narrow.c_str(), nullptr, cLocale) : std::strtod(narrow.c_str(), nullptr);
}

}  // namespace fabrio
