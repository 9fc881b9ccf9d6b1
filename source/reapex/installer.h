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
// Then each entry is written beneath the folder by descriptor, never
// following a link: files through a temporary file renamed into place
// (so a running program is replaced, not overwritten), their permissions
// kept without set-id bits, directories made as needed.
//
// Threads: any thread; two installs into one folder at once are not
// supported.
#pragma once

#include <string>

namespace reapex {

// True when every entry of `archive` was unpacked into `folder`; false with
// the reason otherwise (a refused archive leaves the folder untouched; a
// write that fails midway leaves the entries before it installed).
bool InstallArchive(const std::string& archive, const std::string& folder, std::string* error);

}  // namespace reapex
