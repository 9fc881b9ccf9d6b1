// Paths as the system builds them, mapped to Linux paths.
//
// The system's code joins folders and names with backslashes and names files
// to its parsers as "file:\\" URLs, and projects made on Windows name their
// files in any letter case. These functions turn such text into a Linux path
// (UTF-8) and, where the exact name is missing, find the file whose name
// differs only in letter case.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Text to path, without touching the file system:
// - backslashes become slashes; repeated slashes collapse; a trailing slash
//   goes (but "/" stays);
// - "file:" URLs in any letter case: "file:\\", "file://" and "file:///" are
//   all followed by the path itself, so "file:\\/srv/p\a.xml",
//   "file:///srv/p/a.xml" and "file://localhost/srv/p/a.xml" all give
//   "/srv/p/a.xml"; percent escapes are decoded in URLs only. Network hosts
//   are not supported: "file://host/x" gives the relative path "host/x".
// - drive letters are not mapped ("C:\Proj" gives the relative "C:/Proj").
// Text that would hold a NUL character gives the empty path, which names
// nothing.
std::string ToLinuxPath(std::string_view systemPath);
std::string ToLinuxPath(std::u16string_view systemPath);

// ToLinuxPath, then, when that path does not exist, each component that is
// missing is looked up again in its folder without regard to letter case
// (UTF-16 simple case folding, as the system compares names). When several
// names in one folder match, the exact spelling wins, else the first in byte
// order. From the first component that matches nothing on, the rest of the
// path is kept as given, so a new file keeps the caller's name but lands in
// the folder that exists.
std::string ResolvePath(std::string_view systemPath);
std::string ResolvePath(std::u16string_view systemPath);

// "file:\\" + `systemPath`, each "%" in it written "%25": the URL that
// ToLinuxPath and ResolvePath turn back into exactly that path, for code
// that names a file to a reader of URLs. (A "%" in a folder's or file's
// name is no escape: "/srv/50%41" stays that folder, not "/srv/50A".)
std::u16string FileUrlOfPath(std::u16string_view systemPath);

// The folder of a Linux path: the text before its last slash, "/" for a name
// in the root folder, empty for a bare name.
std::string ParentFolder(const std::string& path);

}  // namespace platform
