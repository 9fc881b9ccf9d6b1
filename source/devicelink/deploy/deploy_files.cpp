/*
 * Builds the flat list of project files for a deploy by walking the project folder depth first,
 * and converts between SYSTEMTIME and milliseconds since 1970 in UTC. Scan starts ScanFolder at
 * the root with an empty relative path. Each kept entry is appended through Add before its folder
 * is entered, so a folder always comes ahead of its contents. Add reports files, not folders,
 * through onFileAdded. Paths are kept relative with backslashes, so Find compares them exactly
 * against panel-style names.
 */
#include "devicelink/deploy/deploy_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>

#include "platform/base/strings.h"

namespace devicelink {

namespace {

// Only the last four characters are lowered and compared, so "Notes.BAK" matches, while
// "x.bak.txt" and any name shorter than four do not.
bool EndsWithBakIgnoringCase(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".bak";
}

std::u16string ToBackslashes(const std::string& relative) {
  std::u16string path = platform::FromUtf8(relative);
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return path;
}

}  // namespace

// timegm reads the fields as UTC. For example, 1970-01-01 00:00:01 with 250 ms gives 1*1000+250 =
// 1250.
long long SystemTimeToMs(const SYSTEMTIME& time) {
  tm parts{};
  parts.tm_year = time.wYear - 1900;
  parts.tm_mon = time.wMonth - 1;
  parts.tm_mday = time.wDay;
  parts.tm_hour = time.wHour;
  parts.tm_min = time.wMinute;
  parts.tm_sec = time.wSecond;
  return static_cast<long long>(::timegm(&parts)) * 1000 + time.wMilliseconds;
}

// Splits at whole seconds and keeps the remainder as milliseconds: 1250 gives 00:00:01 with
// wMilliseconds 250. gmtime_r also fills the day of the week, which SystemTimeToMs ignores.
SYSTEMTIME MsToSystemTime(long long ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm parts{};
  ::gmtime_r(&seconds, &parts);
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(parts.tm_year + 1900);
  time.wMonth = static_cast<WORD>(parts.tm_mon + 1);
  time.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  time.wDay = static_cast<WORD>(parts.tm_mday);
  time.wHour = static_cast<WORD>(parts.tm_hour);
  time.wMinute = static_cast<WORD>(parts.tm_min);
  time.wSecond = static_cast<WORD>(parts.tm_sec);
  time.wMilliseconds = static_cast<WORD>(ms % 1000);
  return time;
}

// stat follows links, and the nanoseconds are cut down to whole milliseconds before the
// conversion.
bool FileLastWriteTime(const std::string& path, SYSTEMTIME* time) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *time = MsToSystemTime(static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
  return true;
}

void DeployFileList::Scan(const std::string& projectFolder) { ScanFolder(projectFolder, std::string()); }

void DeployFileList::ScanFolder(const std::string& projectFolder, const std::string& relative) {
  // The top level uses the project folder itself, so relative paths never start with a separator.
  const std::string folder = relative.empty() ? projectFolder : projectFolder + "/" + relative;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    // "." and "..", hidden names and backups are left out, folders with
    // their contents.
    if (name.empty() || name[0] == '.' || EndsWithBakIgnoringCase(name)) continue;
    const std::string itemRelative = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    // An entry stat cannot read is skipped silently, as is a folder opendir cannot open.
    if (::stat((projectFolder + "/" + itemRelative).c_str(), &st) != 0) continue;
    CDeployFile entry;
    entry.path = ToBackslashes(itemRelative);
    entry.folder = S_ISDIR(st.st_mode);
    entry.localTime =
        MsToSystemTime(static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    // Added before recursing, which keeps each folder ahead of its contents in files_.
    Add(std::move(entry));
    if (S_ISDIR(st.st_mode)) ScanFolder(projectFolder, itemRelative);
  }
  ::closedir(dir);
}

void DeployFileList::Add(CDeployFile entry) {
  while (entry.path.compare(0, 2, u".\\") == 0) entry.path.erase(0, 2);
  const bool folder = entry.folder;
  // The flag and path are copied out first, because entry is moved into files_ on the next line.
  const std::u16string path = entry.path;
  files_.push_back(std::move(entry));
  if (!folder && onFileAdded) onFileAdded(path);
}

// A linear, case-sensitive search. The returned pointer points into files_, so a later Add or
// Clear can invalidate it.
CDeployFile* DeployFileList::Find(const std::u16string& path) {
  for (CDeployFile& file : files_) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace devicelink
