// Small text helpers shared by the style-text parsers. CSS names and
// keywords compare without regard to ASCII case only; other characters
// are compared as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::html::css {

inline char16_t AsciiLowerChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}
inline bool IsCssSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}
inline bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::u16string ToAsciiLower(std::u16string_view text);
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);
bool StartsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix);
std::u16string_view TrimCss(std::u16string_view text);

// The text without comments, with every run of white space outside quoted
// strings (and every comment) turned into one blank, trimmed. This is how
// values and selectors are kept: as written, but single-spaced.
std::u16string NormalizeSpace(std::u16string_view text);

// The components of a value, split at white space outside quoted strings
// and parentheses: "url(a b.gif) no-repeat" gives "url(a b.gif)", "no-repeat".
std::vector<std::u16string_view> SplitComponents(std::u16string_view value);

// Splits at `separator` outside quoted strings, parentheses and brackets;
// each part is trimmed. An empty text gives one empty part.
std::vector<std::u16string_view> SplitTopLevel(std::u16string_view text, char16_t separator);

// The text of a quoted string without its quotes and with its escapes
// undone; other text is returned as it is.
std::u16string Unquote(std::u16string_view text);

// The address inside url(...) without its quotes; a backslash stays a
// path separator unless it escapes a quote, parenthesis, blank or
// backslash. False when the value is not a url() form.
bool ParseUrl(std::u16string_view value, std::u16string* address);

// CSS escapes undone ("lumivane\:button" gives "lumivane:button").
std::u16string UnescapeIdentifier(std::u16string_view text);

}  // namespace platform::html::css
