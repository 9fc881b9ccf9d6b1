// Names and addresses inside the running project's folder.
//
// Script names files to the application (Persist, UnPersist) and pages load
// from anywhere a link points; the application keeps both inside the
// project: a file name from script may name a subfolder of the project but
// never a place outside it, and only pages of the project are given the
// objects library.
//
// Threads: any thread; the functions keep no state.
#pragma once

#include <string>
#include <string_view>

// "file:\\" + folder + "\" + page: how the application addresses a page of
// the project (the file layer reads the URL). The page is URL text, its
// escapes taken as a page's own address takes them; a "%" in the folder's
// name is written "%25", so that the URL names that folder.
std::u16string ProjectPageUrl(std::u16string_view folder, std::u16string_view page);

// Whether `name` (backslashes or slashes between its parts) stays inside
// the folder it is joined to: not empty, not absolute, no drive or other
// colon, no NUL, no part that is "..", and something other than "." left.
// "Data\\Levels" is fine; "..\\x", "\\etc\\x", "C:\\x" are not.
bool IsProjectRelativeName(std::u16string_view name);

// Whether the file at `path` (the project folder and a name, as the file
// layer takes it: backslashes, letter case) lies inside `folder` once every
// symbolic link on the way, the file itself included, is resolved: what is
// written or read there stays in the project. False for the folder itself.
bool IsFileInsideFolder(std::u16string_view path, std::u16string_view folder);

// Whether the page at `url` (a "file:\\" URL or a path, as the browser
// reports it) is a file inside `folder` or one of its subfolders. Both are
// compared after resolving links and letter case, so a name that only looks
// inside cannot lead out. "about:blank", other schemes and an empty folder
// are never inside.
bool IsPageInsideFolder(std::u16string_view url, std::u16string_view folder);

// The project's files that must open for reading for a project to count as
// present, in the order they are checked (each joined to the folder with
// "\").
inline constexpr const char16_t* kProjectFiles[] = {u"Config.xml", u"PublicHolidays.xml", u"Schedules.xml",
                                                    u"Users.xml", u"lumivane\\js\\global.js"};

// Empty when every project file in `folder` can be opened for reading;
// otherwise the log line for the first that cannot, in plain words: "The
// project cannot be loaded: " and why ("its file /srv/p/Config.xml cannot
// be read (No such file or directory)."), saying so when the folder itself
// is missing, empty or no folder; "No project is open." when no folder is
// set at all.
std::u16string CheckProjectFiles(std::u16string_view folder);
