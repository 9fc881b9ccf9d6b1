/*
 * Lexical path handling for the property model. Split breaks a path into a root and components,
 * resolving "." and "..", and Join puts them back together with forward slashes. Normalise,
 * RelativeTo and Combine are built on that pair, while the URL helpers only inspect prefixes.
 * Roots and components are compared ignoring letter case.
 */
#include "properties/property_paths.h"

#include <vector>

#include "platform/base/strings.h"

namespace property_paths {

namespace {

bool IsSlash(char16_t c) { return c == u'/' || c == u'\\'; }

bool HasDrive(std::u16string_view path) {
  // Only an ASCII letter followed by a colon counts. Split treats "C:x" as rooted at "C:/", but
  // IsAbsolute requires the slash.
  return path.size() >= 2 && path[1] == u':' &&
         ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z'));
}

// The root ("/" or "C:/", "" for a relative path) and the components.
void Split(std::u16string_view path, std::u16string* root, std::vector<std::u16string>* parts) {
  root->clear();
  parts->clear();
  size_t i = 0;
  if (HasDrive(path)) {
    *root = std::u16string(path.substr(0, 2)) + u"/";
    i = 2;
  } else if (!path.empty() && IsSlash(path[0])) {
    *root = u"/";
  }
  std::u16string part;
  // A ".." removes the previous component unless that is also "..". At a root it is dropped, and
  // in a relative path it is kept: "a/../../b" gives "../b", and "/../x" gives "/x".
  auto flush = [&] {
    if (part.empty() || part == u".") {
    } else if (part == u".." && !parts->empty() && parts->back() != u"..") {
      parts->pop_back();
    } else if (part == u".." && !root->empty()) {
      // Above the root is the root.
    } else {
      parts->push_back(part);
    }
    part.clear();
  };
  for (; i < path.size(); ++i) {
    if (IsSlash(path[i])) {
      flush();
    } else {
      part += path[i];
    }
  }
  flush();
}

std::u16string Join(const std::u16string& root, const std::vector<std::u16string>& parts) {
  std::u16string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    // No slash goes after the root, which already ends in "/", so root "C:/" with ["a"] gives
    // "C:/a".
    if (i) out += u'/';
    out += parts[i];
  }
  return out;
}

}  // namespace

bool IsAbsolute(std::u16string_view path) {
  return (!path.empty() && IsSlash(path[0])) || (HasDrive(path) && path.size() >= 3 && IsSlash(path[2]));
}

std::u16string Normalise(std::u16string_view path) {
  std::u16string root;
  std::vector<std::u16string> parts;
  Split(path, &root, &parts);
  return Join(root, parts);
}

std::u16string RelativeTo(std::u16string_view fromFolder, std::u16string_view target) {
  if (!IsAbsolute(fromFolder) || !IsAbsolute(target)) return {};
  std::u16string fromRoot, toRoot;
  std::vector<std::u16string> from, to;
  Split(fromFolder, &fromRoot, &from);
  Split(target, &toRoot, &to);
  // Roots are compared ignoring case, so "C:/" matches "c:/".
  if (!platform::EqualsNoCase(fromRoot, toRoot)) return {};
  size_t common = 0;
  while (common < from.size() && common < to.size() && platform::EqualsNoCase(from[common], to[common]))
    ++common;
  std::vector<std::u16string> parts;
  for (size_t i = common; i < from.size(); ++i) parts.push_back(u"..");
  for (size_t i = common; i < to.size(); ++i) parts.push_back(to[i]);
  return Join(u"", parts);
}

std::u16string FolderOf(std::u16string_view file) {
  size_t slash = file.find_last_of(u"/\\");
  if (slash == std::u16string_view::npos) return {};
  // A slash at index 0 keeps the root: "/x" gives "/", while "C:/x" gives "C:". The result is not
  // normalised.
  return std::u16string(file.substr(0, slash == 0 ? 1 : slash));
}

std::u16string Combine(std::u16string_view folder, std::u16string_view relative) {
  // An empty folder yields just the normalised relative path.
  if (IsAbsolute(relative) || folder.empty()) return Normalise(relative);
  return Normalise(std::u16string(folder) + u"/" + std::u16string(relative));
}

bool IsFileUrl(std::u16string_view text) { return platform::StartsWithNoCase(text, u"file:"); }

std::u16string PathFromFileUrl(std::u16string_view url) {
  if (!IsFileUrl(url)) return std::u16string(url);
  std::u16string_view rest = url.substr(5);
  size_t slashes = 0;
  while (slashes < rest.size() && IsSlash(rest[slashes])) ++slashes;
  rest = rest.substr(slashes);
  // "file:///C:/x" names a drive; "file:///srv/x" the root.
  if (HasDrive(rest)) return Normalise(rest);
  return Normalise(u"/" + std::u16string(rest));
}

std::u16string FileUrlFromPath(std::u16string_view path) {
  if (!IsAbsolute(path)) return std::u16string(path);
  std::u16string normal = Normalise(path);
  return HasDrive(normal) ? u"file:///" + normal : u"file://" + normal;
}

bool IsUrl(std::u16string_view text) {
  size_t colon = text.find(u':');
  // A scheme needs at least two characters, so "C:\x" is not a URL; it must start with a letter
  // and may go on with digits, "+", "-" and ".".
  if (colon == std::u16string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char16_t c = text[i];
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (i > 0 && c >= u'0' && c <= u'9') ||
              (i > 0 && (c == u'+' || c == u'-' || c == u'.'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace property_paths
