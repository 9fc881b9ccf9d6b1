/*
 * Implements the string helpers shared by the style parsers: comparison that ignores case for
 * ASCII letters only, trimming of CSS white space, and scanners that step over quoted strings,
 * escapes and bracket nesting, so that splitting and space normalising act only at top level.
 * SkipString is the common step past a quoted string. Unescape turns CSS escapes into UTF-16 and
 * backs both Unquote and UnescapeIdentifier. Addresses inside url() use a narrower unescaping of
 * their own.
 */
#include "platform/html/css/text.h"

namespace platform::html::css {

std::u16string ToAsciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = AsciiLowerChar(c);
  return out;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::u16string_view TrimCss(std::u16string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsCssSpace(text[b])) ++b;
  while (e > b && IsCssSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

namespace {

// Index just past the quoted string that starts at `i` (an unterminated
// string runs to the end of the text).
size_t SkipString(std::u16string_view text, size_t i) {
  // A backslash jumps two code units, so an escaped quote does not end the string. For "'a\'b'"
  // starting at 0 the result is 6. A backslash as the last character can push i past the end, and
  // the return brings it back to text.size().
  const char16_t quote = text[i++];
  while (i < text.size()) {
    if (text[i] == u'\\') {
      i += 2;
      continue;
    }
    if (text[i++] == quote) break;
  }
  return i < text.size() ? i : text.size();
}

}  // namespace

std::u16string NormalizeSpace(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  size_t i = 0;
  auto flushSpace = [&] {
    if (pendingSpace && !out.empty()) out += u' ';
    pendingSpace = false;
  };
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'*') {
      size_t end = text.find(u"*/", i + 2);
      i = end == std::u16string_view::npos ? text.size() : end + 2;
      pendingSpace = true;
    } else if (IsCssSpace(c)) {
      pendingSpace = true;
      ++i;
    } else if (c == u'"' || c == u'\'') {
      // Quoted strings are copied unchanged, so the spaces inside them are kept.
      flushSpace();
      size_t end = SkipString(text, i);
      out.append(text.substr(i, end - i));
      i = end;
    } else if (c == u'\\' && i + 1 < text.size()) {
      flushSpace();
      out.append(text.substr(i, 2));
      i += 2;
    } else {
      flushSpace();
      out += c;
      ++i;
    }
  }
  return out;
}

std::vector<std::u16string_view> SplitComponents(std::u16string_view value) {
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && IsCssSpace(value[i])) ++i;
    if (i >= value.size()) break;
    const size_t start = i;
    // Only round parentheses count toward depth here, and a ")" without an opener is ignored. A
    // component ends at the first blank found at depth 0.
    int depth = 0;
    while (i < value.size()) {
      const char16_t c = value[i];
      if (c == u'"' || c == u'\'') {
        i = SkipString(value, i);
        continue;
      }
      if (c == u'\\' && i + 1 < value.size()) {
        i += 2;
        continue;
      }
      if (c == u'(') ++depth;
      if (c == u')' && depth > 0) --depth;
      if (depth == 0 && IsCssSpace(c)) break;
      ++i;
    }
    parts.push_back(value.substr(start, i - start));
  }
  return parts;
}

std::vector<std::u16string_view> SplitTopLevel(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  int depth = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'"' || c == u'\'') {
      i = SkipString(text, i);
      continue;
    }
    if (c == u'\\' && i + 1 < text.size()) {
      i += 2;
      continue;
    }
    // Brackets nest as well, so "a[x,y],b" splits into "a[x,y]" and "b".
    if (c == u'(' || c == u'[') ++depth;
    if ((c == u')' || c == u']') && depth > 0) --depth;
    if (depth == 0 && c == separator) {
      parts.push_back(TrimCss(text.substr(start, i - start)));
      start = i + 1;
    }
    ++i;
  }
  // The last part is always pushed, so a trailing separator yields an empty final part: "a," gives
  // "a" and "".
  parts.push_back(TrimCss(text.substr(start)));
  return parts;
}

namespace {

bool IsHexDigit(char16_t c) {
  return IsAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Undoes CSS escapes: "\\:" gives ":", "\\41 " gives "A".
std::u16string Unescape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    ++i;
    if (text[i] == u'\n') continue;  // an escaped line break continues the string
    if (!IsHexDigit(text[i])) {
      out += text[i];
      continue;
    }
    unsigned long code = 0;
    size_t n = 0;
    // At most six hex digits are read, and a seventh becomes plain text: "\0000411" gives "A"
    // followed by "1".
    while (i < text.size() && n < 6 && IsHexDigit(text[i])) {
      const char16_t h = AsciiLowerChar(text[i]);
      code = code * 16 + (IsAsciiDigit(h) ? h - u'0' : h - u'a' + 10);
      ++i;
      ++n;
    }
    if (i < text.size() && IsCssSpace(text[i])) ++i;  // one blank ends a hex escape
    // Steps back one because the for loop's ++i moves past the last character the escape used.
    --i;
    // Zero, values past U+10FFFF and surrogate code points all become U+FFFD.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    // Code points above U+FFFF become a surrogate pair. For example, 0x1F600 minus 0x10000 is
    // 0xF600, which gives D800+0x3D = D83D and DC00+0x200 = DE00.
    if (code > 0xFFFF) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

}  // namespace

std::u16string Unquote(std::u16string_view text) {
  text = TrimCss(text);
  if (text.size() >= 1 && (text.front() == u'"' || text.front() == u'\'')) {
    const char16_t quote = text.front();
    text.remove_prefix(1);
    // The closing quote is removed only if it matches the opening one and is not escaped. So for a
    // quote, "a", a backslash and a quote, the last quote stays and Unescape yields a". An
    // unterminated string keeps everything it has.
    if (!text.empty() && text.back() == quote && (text.size() < 2 || text[text.size() - 2] != u'\\')) {
      text.remove_suffix(1);
    }
    return Unescape(text);
  }
  return std::u16string(text);
}

namespace {

// Pages made on Windows write paths with backslashes ("url(images\up.gif)"),
// so in an address a backslash escapes only what would otherwise end or
// break it: a quote, a parenthesis, a blank or another backslash.
std::u16string UnescapeAddress(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // '\0' stands for "no next character" and matches none of the escapable ones, so a trailing
    // backslash is kept.
    const char16_t next = i + 1 < text.size() ? text[i + 1] : u'\0';
    if (text[i] == u'\\' && (next == u'"' || next == u'\'' || next == u'(' || next == u')' || next == u'\\' ||
                             IsCssSpace(next))) {
      ++i;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

bool ParseUrl(std::u16string_view value, std::u16string* address) {
  value = TrimCss(value);
  // The "url(" check comes first and guarantees the value is long enough for back() and the substr
  // below. The check ignores case, so "URL(x)" is accepted.
  if (!StartsWithIgnoringAsciiCase(value, u"url(") || value.back() != u')') return false;
  std::u16string_view inner = TrimCss(value.substr(4, value.size() - 5));
  // Quotes are stripped only when both ends carry the same one, so "url('a.gif)" keeps its quote.
  if (inner.size() >= 2 && (inner.front() == u'"' || inner.front() == u'\'') &&
      inner.back() == inner.front()) {
    inner = inner.substr(1, inner.size() - 2);
  }
  *address = UnescapeAddress(inner);
  return true;
}

std::u16string UnescapeIdentifier(std::u16string_view text) { return Unescape(text); }

}  // namespace platform::html::css
