// The version note that every program and shared object of the system
// carries (platform/kernel/program_version.h), read from a file.
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/kernel/program_version.h"

namespace reapex {

using platform::FileVersion;
using platform::VersionText;

// The version note of the ELF file at `path` (32 or 64 bits, either byte
// order), found through its note segments. None, with the reason, when the
// file cannot be read, is no regular file (a FIFO, a device node or a
// folder is refused without being opened), is not ELF, is damaged, or has
// no such note.
std::optional<FileVersion> ReadVersionNote(const std::string& path, std::string* error = nullptr);

// Whether a file of version (high, low) is newer than one of (otherHigh,
// otherLow), as the desktop decides whether to copy a program to a panel:
// its high word is greater (compared as signed numbers), or equal and its
// low word greater (compared unsigned).
bool IsNewerVersion(std::uint32_t high, std::uint32_t low, std::uint32_t otherHigh, std::uint32_t otherLow);

}  // namespace reapex
