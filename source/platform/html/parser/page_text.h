// Page files to page text. Projects hold pages saved as UTF-16LE with a
// byte-order mark, as UTF-8 (with a mark, or declared by a <meta> charset),
// or as 8-bit text in the Windows Western code page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {
class FolderConfinement;
}

namespace platform::html {

// Decodes a page's bytes:
//   - FF FE first: UTF-16LE (a last odd byte becomes U+FFFD);
//   - EF BB BF first: UTF-8;
//   - a <meta charset="utf-8"> or <meta http-equiv="Content-Type"
//     content="text/html; charset=utf-8"> that begins in the first 1024
//     bytes: UTF-8;
//   - otherwise windows-1252.
// The mark is not part of the text. Invalid UTF-8 becomes U+FFFD, never
// dropped.
std::u16string DecodePageBytes(std::string_view bytes);

// How many characters of the page's bytes DecodePageBytes cannot read and
// gives as U+FFFD: the sequences that are no UTF-8 in a page read as UTF-8
// (a Latin-1 page that declares UTF-8, say), and a cut-off last UTF-16
// unit. A U+FFFD the page holds as such is no loss and is not counted.
size_t UnreadablePageCharacters(std::string_view bytes);

// Whether the bytes are UTF-8 throughout (no overlong form, no surrogate,
// nothing past U+10FFFF, no cut-off last sequence).
bool IsValidUtf8(std::string_view bytes);

// How a style sheet's bytes are read: a sheet has no META, and editors
// write UTF-8 without a mark as often as with one.
enum class SheetCharset {
  kUtf16,        // FF FE first
  kUtf8Marked,   // EF BB BF first
  kUtf8,         // no mark, and valid UTF-8 throughout (plain ASCII too)
  kWindows1252,  // no mark, and not UTF-8: the Western code page
};
SheetCharset SheetCharsetOf(std::string_view bytes);
// The sheet's text (without its mark) in the charset SheetCharsetOf names.
std::u16string DecodeStyleSheetBytes(std::string_view bytes);

// The most bytes a file that the page engine reads may hold (a page, a
// style sheet, a script a page names): some sixteen times a large page,
// and more than a page the engine takes can be.
inline constexpr size_t kMaxPageFileBytes = size_t{16} << 20;

// Reads and decodes a page file; nullopt when it cannot be read, with why
// in *why (may be null). Only a regular file of at most kMaxPageFileBytes
// is read, and nothing there can block the read (a FIFO, a device, a
// socket are refused: platform/files/files.h).
std::optional<std::u16string> ReadPageFile(const std::string& linuxPath, std::error_code* why = nullptr);
// The same for a style sheet, decoded by DecodeStyleSheetBytes.
std::optional<std::u16string> ReadStyleSheetFile(const std::string& linuxPath,
                                                 std::error_code* why = nullptr);
// Either, decoded by `decode`; with `within`, a file that lies outside its
// folders is refused, judged by the opened file.
std::optional<std::u16string> ReadDecodedFile(const std::string& linuxPath, std::error_code* why,
                                              std::u16string (*decode)(std::string_view),
                                              const FolderConfinement* within = nullptr);

}  // namespace platform::html
