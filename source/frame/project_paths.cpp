#include "frame/project_paths.h"

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"

namespace {

// The path as the file system resolves it, links included; a part that does
// not exist yet is kept as written (weakly_canonical), so the test also
// works for a page that is about to be made.
std::filesystem::path Canonical(const std::string& linuxPath) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::path(linuxPath), error);
  if (error) return {};
  return path.lexically_normal();
}

// Whether `linuxPath` lies below `linuxFolder`, both resolved.
bool ResolvedPathIsBelow(const std::string& linuxPath, const std::string& linuxFolder) {
  const std::filesystem::path page = Canonical(linuxPath);
  const std::filesystem::path root = Canonical(linuxFolder);
  if (page.empty() || root.empty() || !page.is_absolute() || !root.is_absolute()) return false;
  auto pageIt = page.begin();
  for (auto rootIt = root.begin(); rootIt != root.end(); ++rootIt, ++pageIt) {
    // A trailing empty part ("/srv/p/") matches anything below.
    if (rootIt->empty()) break;
    if (pageIt == page.end() || *pageIt != *rootIt) return false;
  }
  // The folder itself is no file.
  return pageIt != page.end() && !pageIt->empty();
}

}  // namespace

std::u16string ProjectPageUrl(std::u16string_view folder, std::u16string_view page) {
  // The folder is a path: a "%" in its name is no escape.
  std::u16string url = platform::FileUrlOfPath(folder);
  url += u"\\";
  url += page;
  return url;
}

bool IsProjectRelativeName(std::u16string_view name) {
  if (name.empty()) return false;
  if (name.front() == u'\\' || name.front() == u'/') return false;
  bool somethingLeft = false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = name.size();
    const std::u16string_view part = name.substr(start, end - start);
    for (char16_t c : part) {
      // A colon is a drive ("C:") or a URL scheme ("file:"); neither can be
      // part of a file name where projects are made.
      if (c == u'\0' || c == u':') return false;
    }
    if (part == u"..") return false;
    if (!part.empty() && part != u".") somethingLeft = true;
    start = end + 1;
  }
  return somethingLeft;
}

bool IsPageInsideFolder(std::u16string_view url, std::u16string_view folder) {
  if (folder.empty() || url.empty()) return false;
  // Only local files: "file:" URLs and plain paths.
  const size_t colon = url.find(u':');
  if (colon != std::u16string_view::npos && !platform::StartsWithNoCase(url, u"file:")) return false;
  return ResolvedPathIsBelow(platform::ResolvePath(url), platform::ResolvePath(folder));
}

bool IsFileInsideFolder(std::u16string_view path, std::u16string_view folder) {
  if (folder.empty() || path.empty()) return false;
  return ResolvedPathIsBelow(platform::ResolvePath(path), platform::ResolvePath(folder));
}

std::u16string CheckProjectFiles(std::u16string_view folder) {
  if (folder.empty()) return u"No project is open.";
  const std::u16string cannot = u"The project cannot be loaded: ";
  for (const char16_t* name : kProjectFiles) {
    const std::string path = platform::ResolvePath(std::u16string(folder) + u"\\" + name);
    // Opened as every read opens a file: a FIFO or a device in a project
    // file's place is refused, and nothing there can block the open.
    int fd = -1;
    size_t size = 0;
    const std::error_code refused =
        path.empty() ? std::make_error_code(std::errc::no_such_file_or_directory)
                     : platform::OpenRegularFile(path, std::numeric_limits<size_t>::max(), &fd, &size);
    if (!refused) {
      ::close(fd);
      continue;
    }
    std::string place = platform::ResolvePath(folder);
    while (place.size() > 1 && place.back() == '/') place.pop_back();
    std::error_code ignored;
    const std::filesystem::file_status status = std::filesystem::status(place, ignored);
    std::string why;
    if (status.type() == std::filesystem::file_type::not_found) {
      why = "the folder " + place + " does not exist";
    } else if (status.type() != std::filesystem::file_type::directory) {
      why = place + " is no folder";
    } else if (std::filesystem::is_empty(place, ignored) && !ignored) {
      why = "the folder " + place + " is empty";
    } else {
      why = "its file " + path + " cannot be read (" + refused.message() + ")";
    }
    return cannot + platform::FromUtf8(why) + u".";
  }
  return {};
}
