// The version note that every program and shared object of the system
// carries (written at build time by cmake/version_note.cmake): an ELF note
// named "Lumivane", type 1, whose 16-byte descriptor holds four 32-bit
// words in the file's byte order: file version high (major << 16 | minor),
// file version low (patch << 16 | tweak), product version high, product
// version low. Here: the note found in a note segment, and the version of
// the running program, read from its image in memory, which a program
// shows in its About box and answers to "--version". (The helper library
// reads the note of a file: reapex/version_note.h.)
//
// Threads: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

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

// The version note among the notes of one note segment (`size` bytes, its
// words big-endian or not, each note's name and descriptor padded to
// `alignment`: 4, or 8 for some of the linker's own segments); none when
// the segment holds none. A damaged note ends the search.
std::optional<FileVersion> FindVersionNote(const unsigned char* notes, std::size_t size, bool bigEndian,
                                           std::size_t alignment);

// "a.b.c.d" of a version's two words.
std::string VersionText(std::uint32_t high, std::uint32_t low);

// "major.minor.patch.tweak" of this program's note (its file version);
// none when the program carries no such note.
std::optional<std::string> OwnProgramVersion();

// The line a program prints for "--version": its name and its version,
// "atrivo 2.6.0.96", or "atrivo (no version note)" when it has none.
std::string VersionLine(const std::string& programName);

}  // namespace platform
