// Paths as the property model stores them: relative to the page file or to
// the project folder, as file URLs, and back. Lexical only: nothing here
// touches the file system. Backslashes are accepted anywhere; results use
// forward slashes.
#pragma once

#include <string>
#include <string_view>

namespace property_paths {

// "/x", "\x" and "C:\x" (or "C:/x") are absolute.
bool IsAbsolute(std::u16string_view path);
// "a/../b/./c" as "b/c"; backslashes become slashes.
std::u16string Normalise(std::u16string_view path);
// The path of `target` seen from the folder `fromFolder`; "" when none
// exists (one of them is not absolute, or they are on different drives).
std::u16string RelativeTo(std::u16string_view fromFolder, std::u16string_view target);
// The folder of a file path ("" for a bare name).
std::u16string FolderOf(std::u16string_view file);
// `relative` in `folder`; an absolute `relative` replaces the folder.
std::u16string Combine(std::u16string_view folder, std::u16string_view relative);
// A "file:" URL as a path; any other text as it is.
bool IsFileUrl(std::u16string_view text);
std::u16string PathFromFileUrl(std::u16string_view url);
// An absolute path as a "file:///" URL; a relative path stays as it is.
std::u16string FileUrlFromPath(std::u16string_view path);
// A URL with a scheme ("http:", "file:", ... not a drive letter).
bool IsUrl(std::u16string_view text);

}  // namespace property_paths
