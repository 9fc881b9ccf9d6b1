/*
 * Turns the system's path text and "file:" URLs into Linux paths, and finds files whose names
 * differ only in letter case. ToLinuxPath works on the text alone, using StartsWithNoCase and
 * PercentDecode for URLs. ResolvePath builds on it: it checks each component with Exists and, for
 * a missing one, scans its folder with FindNoCase, joining the results with Join. FileUrlOfPath
 * goes the other way and escapes only "%", so that ToLinuxPath's decoding gives the path back.
 */
#include "platform/files/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/base/strings.h"

namespace platform {
namespace {

// Only `text` is lowered, and only ASCII letters, so `prefix` must be written in lower case:
// "FILE:x" matches "file:", but nothing would match a prefix "File:".
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a character that is no hexadecimal digit; PercentDecode checks both digits before
  // using either.
  return -1;
}

// A "%" not followed by two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      // Skips the two digits, so "%41%" decodes as "A%": the last "%" has nothing after it and is
      // copied.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat, so a symbolic link counts as existing even when its target does not.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& base, std::string_view name) {
  // An empty base stands for the current folder, and the root gets no second slash: Join("/",
  // "srv") gives "/srv", Join("srv", "p") gives "srv/p".
  if (base.empty()) return std::string(name);
  if (base == "/") return "/" + std::string(name);
  return base + "/" + std::string(name);
}

// The entry of `folder` whose name equals `name` without regard to case;
// empty when none does. Several matches: the first in byte order (the exact
// spelling has already been tried by the caller).
std::string FindNoCase(const std::string& folder, std::string_view name) {
  // An empty folder is the current one, as for the first component of a relative path.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return {};
  // Both sides go through FromUtf8, so EqualsNoCase compares UTF-16 text.
  const std::u16string wanted = FromUtf8(name);
  std::vector<std::string> matches;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (EqualsNoCase(FromUtf8(candidate), wanted)) matches.emplace_back(candidate);
  }
  ::closedir(dir);
  if (matches.empty()) return {};
  // std::string compares bytes, so "A.xml" comes before "a.xml".
  return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

std::string ToLinuxPath(std::string_view systemPath) {
  std::string text;
  bool isUrl = StartsWithNoCase(systemPath, "file:");
  // Five characters: "file:" in any letter case.
  if (isUrl) systemPath.remove_prefix(5);
  text.reserve(systemPath.size());
  for (char c : systemPath) text.push_back(c == '\\' ? '/' : c);
  if (isUrl) {
    if (text.compare(0, 2, "//") == 0) text.erase(0, 2);
    // Erases nine characters, "localhost", and keeps its slash: "localhost/srv/a" becomes
    // "/srv/a".
    if (StartsWithNoCase(text, "localhost/")) text.erase(0, 9);
    text = PercentDecode(text);
  }
  // A NUL, whether given or decoded from "%00", would cut the path short at the C interface, so
  // the whole text is refused.
  if (text.find('\0') != std::string::npos) return {};

  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Collapses runs of slashes: "a//b" becomes "a/b".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  // "/" stays the root while "a/b/" loses its slash.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string ToLinuxPath(std::u16string_view systemPath) { return ToLinuxPath(ToUtf8(systemPath)); }

std::string ResolvePath(std::string_view systemPath) {
  std::string path = ToLinuxPath(systemPath);
  // The empty path from refused text is returned unchanged, and an existing path needs no lookup.
  if (path.empty() || Exists(path)) return path;

  std::vector<std::string_view> parts;
  std::string_view rest(path);
  std::string resolved;
  if (!rest.empty() && rest.front() == '/') {
    resolved = "/";
    rest.remove_prefix(1);
  }
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    // substr with npos takes the rest, so the last component needs no special case.
    parts.push_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }

  for (size_t i = 0; i < parts.size(); ++i) {
    std::string exact = Join(resolved, parts[i]);
    // "." and ".." are kept as written, without a lookup.
    if (parts[i] == "." || parts[i] == ".." || Exists(exact)) {
      resolved = std::move(exact);
      continue;
    }
    // Example: for "/srv/Proj/A.xml" with only "/srv/proj/a.xml" on disk, "/srv" exists, "Proj" is
    // found as "proj", then "A.xml" as "a.xml" in "/srv/proj".
    std::string match = FindNoCase(resolved, parts[i]);
    if (match.empty()) {
      // Nothing matches: keep the rest as the caller spelt it.
      for (size_t k = i; k < parts.size(); ++k) resolved = Join(resolved, parts[k]);
      return resolved;
    }
    resolved = Join(resolved, match);
  }
  return resolved;
}

std::string ResolvePath(std::u16string_view systemPath) { return ResolvePath(ToUtf8(systemPath)); }

std::u16string FileUrlOfPath(std::u16string_view systemPath) {
  std::u16string url = u"file:\\\\";
  url.reserve(url.size() + systemPath.size());
  for (char16_t c : systemPath) {
    if (c == u'%') {
      // Only "%" is escaped; backslashes in systemPath become slashes later, in ToLinuxPath.
      url += u"%25";
    } else {
      url += c;
    }
  }
  return url;
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  // "/a" gives "/", "a/b" gives "a".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace platform
