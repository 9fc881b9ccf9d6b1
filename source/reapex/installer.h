// The panel's installer: unpacks an installer archive (a tar archive, plain
// or compressed) into the program folder.
//
// Nothing may land outside the folder. The archive is checked as a whole
// before anything is written, and refused as a whole when any entry
//   - has an absolute name or a ".." among its names' parts,
//   - is neither a regular file, a directory, a symbolic link nor a hard
//     link,
//   - is a symbolic link with an absolute target, or whose target climbs
//     out of the folder or climbs after descending ("a/../.."),
//   - is a hard link to anything but a regular file earlier in the archive,
//   - lies beneath a symbolic link (of the archive, or already in the folder)
//     or beneath a file.
// The archive is refused as a whole, too, when what it would unpack is out
// of bounds (InstallLimits): more bytes than the limit, or than a number of
// times the archive's own size (a small compressed archive that unpacks to
// a flood fills the panel's storage), more entries than the limit, or more
// bytes than the folder's file system has free beyond a reserve left for
// the panel's logs and settings. The bounds are checked on what the
// entries' headers claim, before anything is written, and each file is
// held to its claim while it is written.
// Then each entry is written beneath the folder by descriptor, never
// following a link: files through a temporary file renamed into place
// (so a running program is replaced, not overwritten), their permissions
// kept without set-id bits, directories made as needed.
//
// Threads: any thread; two installs into one folder at once are not
// supported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace reapex {

struct InstallLimits {
  // What the files of an archive may come to unpacked, in all.
  std::uint64_t maxBytes = std::uint64_t{1} << 30;  // 1 GiB
  // ... and in times the archive file's own size, above `anyArchiveBytes`
  // (which any archive may unpack to).
  std::uint64_t maxExpansion = 32;
  std::uint64_t anyArchiveBytes = std::uint64_t{16} << 20;  // 16 MiB
  std::uint64_t maxEntries = 100000;
  // Left free on the folder's file system after the install.
  std::uint64_t reserveBytes = std::uint64_t{16} << 20;  // 16 MiB
  // The free space (bytes) of the file system of the folder open as
  // `folder`; none when it cannot be told. Null: the file system's own
  // count for an unprivileged writer (fstatvfs).
  std::function<std::optional<std::uint64_t>(int folder)> freeBytes;
};

// True when every entry of `archive` (a regular file: anything else at the
// name, a FIFO above all, is refused without being waited on) was unpacked
// into `folder`; false with
// the reason otherwise (a refused archive leaves the folder untouched; a
// write that fails midway leaves the entries before it installed).
bool InstallArchive(const std::string& archive, const std::string& folder, std::string* error,
                    const InstallLimits& limits = InstallLimits());

// Removes the temporary files an install left in `folder` and the folders
// beneath it (a host ended in the middle of one: each file of an archive is
// written under a temporary name, ".<name>.install-<process>-<n>", before it
// takes its place); links are not followed, nor folders deeper than
// kMaxLeftoverDepth. Answers how many. Only for a folder no install writes
// into at the moment.
inline constexpr int kMaxLeftoverDepth = 32;
std::size_t RemoveInstallLeftovers(const std::string& folder);

}  // namespace reapex
