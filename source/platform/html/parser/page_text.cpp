/*
 * Turns page and style sheet bytes into UTF-16 text. A page is read by its byte order mark if it
 * has one. Otherwise it is read as UTF-8 when a meta tag in its first 1024 bytes declares UTF-8,
 * and as windows-1252 if not. A style sheet uses its mark or, without one, whether its bytes are
 * valid UTF-8. UnreadablePageCharacters repeats the page choice to count what decoding could not
 * read, and the file readers pair ReadWholeFile with one of the two decoders.
 */
#include "platform/html/parser/page_text.h"

#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/html/parser/tag_scanner.h"

namespace platform::html {

namespace {

using detail::EqualsAsciiNoCase;
using detail::IsHtmlSpace;

// How far a page may be read for its charset declaration.
constexpr size_t kPrescanBytes = 1024;

// Surrounding HTML spaces are ignored and case does not matter, so " UTF-8 " and "utf8" both
// match.
bool IsUtf8Label(std::string_view label) {
  while (!label.empty() && IsHtmlSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && IsHtmlSpace(label.back())) label.remove_suffix(1);
  return EqualsAsciiNoCase(label, "utf-8") || EqualsAsciiNoCase(label, "utf8");
}

// The charset named in a Content-Type value ("text/html; charset=utf-8").
std::string_view CharsetOfContentType(std::string_view content) {
  // Each place where "charset" appears is tried in turn; one not followed by '=' is skipped and
  // the search goes on.
  for (size_t pos = 0; pos + 7 <= content.size(); ++pos) {
    if (!EqualsAsciiNoCase(content.substr(pos, 7), "charset")) continue;
    size_t i = pos + 7;
    while (i < content.size() && IsHtmlSpace(content[i])) ++i;
    if (i >= content.size() || content[i] != '=') continue;
    ++i;
    while (i < content.size() && IsHtmlSpace(content[i])) ++i;
    char quote = i < content.size() && (content[i] == '"' || content[i] == '\'') ? content[i] : 0;
    if (quote) ++i;
    size_t begin = i;
    // A quoted value ends at its closing quote or a ';', an unquoted one at a ';' or HTML space,
    // so "text/html; charset=utf-8; x" gives "utf-8".
    while (i < content.size() && content[i] != ';' && content[i] != quote &&
           (quote || !IsHtmlSpace(content[i])))
      ++i;
    return content.substr(begin, i - begin);
  }
  return {};
}

bool MetaDeclaresUtf8(const detail::ScannedMarkup& meta) {
  bool contentTypePragma = false;
  std::string_view content;
  for (const auto& a : meta.attributes) {
    // A charset attribute decides at once, even when it names another charset and a later content
    // attribute would say UTF-8.
    if (EqualsAsciiNoCase(a.name, "charset")) return IsUtf8Label(a.value);
    if (EqualsAsciiNoCase(a.name, "http-equiv"))
      contentTypePragma = EqualsAsciiNoCase(a.value, "content-type");
    if (EqualsAsciiNoCase(a.name, "content")) content = a.value;
  }
  // The content value counts only beside http-equiv="content-type". If an attribute repeats, its
  // last value is the one used.
  return contentTypePragma && IsUtf8Label(CharsetOfContentType(content));
}

// Looks at the tags in the first kPrescanBytes bytes (comments skipped) for
// a <meta> that names UTF-8.
bool DeclaresUtf8(std::string_view bytes) {
  std::string_view head = bytes.substr(0, kPrescanBytes);
  detail::ScannedMarkup item;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t lt = head.find('<', pos);
    if (lt == std::string_view::npos) break;
    detail::ScanMarkup(head, lt, &item);
    // A tag left open, or cut off by the 1024-byte limit, ends the scan with no declaration found.
    if (item.kind == detail::MarkupKind::kUnfinished) break;
    if (item.kind == detail::MarkupKind::kStartTag && EqualsAsciiNoCase(item.name, "meta") &&
        MetaDeclaresUtf8(item)) {
      return true;
    }
    pos = item.end;
  }
  return false;
}

std::u16string DecodeUtf16Le(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2 + 1);
  // An odd count leaves the last byte out of the loop, so five bytes give two units and then
  // U+FFFD; bytes 41 00 give U+0041, low byte first.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  if (bytes.size() % 2 != 0) out += u'\uFFFD';  // a cut-off last unit
  return out;
}

std::u16string DecodeWindows1252(std::string_view bytes) {
  // 0x80-0x9F; the five bytes that the code page leaves undefined keep their value.
  static const char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
  };
  std::u16string out;
  out.reserve(bytes.size());
  for (char b : bytes) {
    unsigned char c = static_cast<unsigned char>(b);
    // Bytes below 0x80 and from 0xA0 up map to the code point of the same value; only 0x80-0x9F go
    // through the table.
    out += (c >= 0x80 && c <= 0x9F) ? kHigh[c - 0x80] : static_cast<char16_t>(c);
  }
  return out;
}

}  // namespace

std::u16string DecodePageBytes(std::string_view bytes) {
  // The marks are tested before any declaration, and each is stripped before decoding. A meta tag
  // naming another charset falls through to windows-1252.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return DecodeUtf16Le(bytes.substr(2));
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return FromUtf8(bytes.substr(3));
  if (DeclaresUtf8(bytes)) return FromUtf8(bytes);
  return DecodeWindows1252(bytes);
}

size_t UnreadablePageCharacters(std::string_view bytes) {
  // For UTF-16 only a trailing odd byte is unreadable, which gives 0 or 1.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return bytes.size() % 2;
  std::string_view utf8;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    utf8 = bytes.substr(3);
  } else if (DeclaresUtf8(bytes)) {
    utf8 = bytes;
  } else {
    return 0;  // windows-1252 reads every byte
  }
  const std::u16string text = FromUtf8(utf8);
  size_t replaced = 0;
  for (char16_t c : text) replaced += c == u'\uFFFD' ? 1 : 0;
  size_t written = 0;  // U+FFFD as the page's own text
  for (size_t at = utf8.find("\xEF\xBF\xBD"); at != std::string_view::npos;
       at = utf8.find("\xEF\xBF\xBD", at + 3))
    ++written;
  // Replacement characters beyond those spelled in the bytes themselves are the ones decoding put
  // in. For example, two in the text with one written gives 1.
  return replaced > written ? replaced - written : 0;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    char32_t c;
    if ((b & 0xE0) == 0xC0) {
      extra = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      c = b & 0x07;
    } else {
      // A continuation byte in lead position, or a lead byte from 0xF8 up, is invalid.
      return false;
    }
    // All of the lead byte's continuation bytes must lie inside the input, so a sequence cut off
    // at the end is invalid.
    if (i + extra >= bytes.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char n = static_cast<unsigned char>(bytes[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      c = (c << 6) | (n & 0x3F);
    }
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Rejects encodings longer than needed (C0 80 gives 0, which is below 0x80), values past
    // U+10FFFF and UTF-16 surrogates.
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

SheetCharset SheetCharsetOf(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return SheetCharset::kUtf16;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return SheetCharset::kUtf8Marked;
  // Without a mark: UTF-8 when every byte says so, as a sheet written by
  // any Linux editor is; otherwise the code page a page without a
  // declaration is read in.
  return IsValidUtf8(bytes) ? SheetCharset::kUtf8 : SheetCharset::kWindows1252;
}

std::u16string DecodeStyleSheetBytes(std::string_view bytes) {
  switch (SheetCharsetOf(bytes)) {
    case SheetCharset::kUtf16:
      return DecodeUtf16Le(bytes.substr(2));
    case SheetCharset::kUtf8Marked:
      return FromUtf8(bytes.substr(3));
    case SheetCharset::kUtf8:
      return FromUtf8(bytes);
    case SheetCharset::kWindows1252:
      break;
  }
  return DecodeWindows1252(bytes);
}

std::optional<std::u16string> ReadDecodedFile(const std::string& linuxPath, std::error_code* why,
                                              std::u16string (*decode)(std::string_view),
                                              const FolderConfinement* within) {
  std::string bytes;
  const std::error_code error = ReadWholeFile(std::string_view(linuxPath), &bytes, kMaxPageFileBytes, within);
  // The error is stored even on success, so a caller's earlier value never survives.
  if (why) *why = error;
  if (error) return std::nullopt;
  return decode(bytes);
}

std::optional<std::u16string> ReadStyleSheetFile(const std::string& linuxPath, std::error_code* why) {
  return ReadDecodedFile(linuxPath, why, DecodeStyleSheetBytes);
}

std::optional<std::u16string> ReadPageFile(const std::string& linuxPath, std::error_code* why) {
  return ReadDecodedFile(linuxPath, why, DecodePageBytes);
}

}  // namespace platform::html
