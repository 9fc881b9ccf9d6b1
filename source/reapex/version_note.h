// The version note that every program and shared object of the system
// carries (written at build time by cmake/version_note.cmake): an ELF note
// named "Lumivane", type 1, whose 16-byte descriptor holds four 32-bit
// words in the file's byte order: file version high (major << 16 | minor),
// file version low (patch << 16 | tweak), product version high, product
// version low.
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace reapex {

struct FileVersion {
  std::uint32_t fileHigh = 0;
  std::uint32_t fileLow = 0;
  std::uint32_t productHigh = 0;
  std::uint32_t productLow = 0;

  bool operator==(const FileVersion& other) const {
    return fileHigh == other.fileHigh && fileLow == other.fileLow && productHigh == other.productHigh &&
           productLow == other.productLow;
  }
};

inline constexpr char kVersionNoteName[] = "Lumivane";
inline constexpr std::uint32_t kVersionNoteType = 1;

// The version note of the ELF file at `path` (32 or 64 bits, either byte
// order), found through its note segments. None, with the reason, when the
// file cannot be read, is no regular file (a FIFO, a device node or a
// folder is refused without being opened), is not ELF, is damaged, or has
// no such note.
std::optional<FileVersion> ReadVersionNote(const std::string& path, std::string* error = nullptr);

// "a.b.c.d" of a version's two words.
std::string VersionText(std::uint32_t high, std::uint32_t low);

// Whether a file of version (high, low) is newer than one of (otherHigh,
// otherLow), as the desktop decides whether to copy a program to a panel:
// its high word is greater (compared as signed numbers), or equal and its
// low word greater (compared unsigned).
bool IsNewerVersion(std::uint32_t high, std::uint32_t low, std::uint32_t otherHigh, std::uint32_t otherLow);

}  // namespace reapex
