// The version of the running program, as its version note states it: the
// ELF note "Lumivane", type 1, that the build writes into every program
// (cmake/version_note.cmake), read from the program's image in memory.
// The version resource a program shows in its About box and answers to
// "--version".
//
// Threads: any thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

// "major.minor.patch.tweak" of this program's note (its file version);
// none when the program carries no such note.
std::optional<std::string> OwnProgramVersion();

// The line a program prints for "--version": its name and its version,
// "atrivo 2.6.0.96", or "atrivo (no version note)" when it has none.
std::string VersionLine(const std::string& programName);

}  // namespace platform
