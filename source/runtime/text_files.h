// Project text files (pages, scripts, style sheets) in their three
// encodings: reading a whole file while recognising its encoding, writing
// text in a chosen one, and moving a project's UTF-16 pages to UTF-8.
//
// Paths are the system's own (backslashes, "file:\\" URLs, any letter case),
// mapped by the file layer (platform/files/paths.h).
//
// Threads: any thread; the functions keep no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {
class FolderConfinement;
}

// The codes are those the page editor stores and passes around.
enum class TextEncoding : int {
  kUtf8 = 1,   // mark EF BB BF
  kAnsi = 2,   // no mark; one byte per character, in the Windows Western code page (windows-1252)
  kUtf16 = 3,  // UTF-16 little-endian, mark FF FE
};

// The file's text and, when it could be read, its encoding:
// - FF FE first: the UTF-16LE units after the mark, up to the first NUL
//   unit (a final odd byte is no unit and is dropped); kUtf16.
// - EF BB BF first: the UTF-8 text after the mark (invalid sequences become
//   U+FFFD); kUtf8. A file of the mark alone reads as empty text and leaves
//   *encoding as it was.
// - anything else: each byte becomes its character in windows-1252, as the
//   page engine decodes pages without a mark (0x80 is "€", 0x84 "„", 0x99
//   "™"; the five bytes the code page leaves undefined keep their value);
//   kAnsi. An empty file is empty ANSI text.
// A file that cannot be opened or read gives empty text and leaves
// *encoding as it was. `encoding` may be null. Only a regular file of at
// most kMaxTextFileBytes is read (opened so that nothing can block it, as
// the file layer reads: platform/files/files.h); anything else (a FIFO, a
// device, a larger file) reads as a file that cannot be read.
std::u16string ReadTextFile(std::u16string_view path, TextEncoding* encoding);

// The most bytes a project text file may hold: far more than a project's
// scripts and pages hold, and as much as the page engine takes.
inline constexpr size_t kMaxTextFileBytes = size_t{16} << 20;

// As ReadTextFile, telling whether the file was read at all, and, when it
// was not, why (`why` may be null).
bool TryReadTextFile(std::u16string_view path, std::u16string* text, TextEncoding* encoding,
                     std::error_code* why = nullptr);

// The text of a file's bytes, decoded as ReadTextFile decodes a file.
std::u16string DecodeTextFileBytes(std::string_view bytes, TextEncoding* encoding);

// Writes the text as the whole new content of the file, through a temporary
// file renamed over the old one, so that the old content survives any
// failure: kUtf8 writes the mark and the UTF-8 text up to the first NUL;
// kUtf16 the mark and every UTF-16 unit; kAnsi (and any other code) one
// windows-1252 byte per character up to the first NUL, "?" for a character
// the code page does not have; so ANSI text reads back as it was written.
// False when the file cannot be written: its folder is missing, or the file
// is read-only (it is then left as it is).
bool WriteTextFile(std::u16string_view path, std::u16string_view text, TextEncoding encoding);

// As WriteTextFile, telling why nothing was written: a read-only file
// (without write permission for whoever asks, or without its owner's
// write bit, which also stops root) is refused with
// std::errc::permission_denied; any other failure carries the system's
// reason (a full disk, a missing folder). No error: the text was written.
std::error_code TryWriteTextFile(std::u16string_view path, std::u16string_view text, TextEncoding encoding);
// As TryWriteTextFile, within `within`'s folders: a file that a link leads
// out of them is refused (platform::FileRefusal::kOutsideFolder), and
// nothing is written.
std::error_code TryWriteTextFile(std::u16string_view path, std::u16string_view text, TextEncoding encoding,
                                 const platform::FolderConfinement& within);

// Whether the file exists and is read-only in the sense above.
bool IsReadOnlyTextFile(std::u16string_view path);

// Rewrites as UTF-8 every UTF-16 page (a file whose name ends in ".htm" or
// ".html", letter case as written) of the folder and its subfolders, and
// answers how many were rewritten. Files that cannot be read or written are
// left as they are. Symbolic links to folders are not followed (a link back
// to a parent would never end), and a page that a link leads out of the
// folder is neither read nor rewritten.
int UpgradeFolderToUtf8(std::u16string_view folder);
