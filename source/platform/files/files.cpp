#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace platform {
namespace {

std::atomic<AtomicWriteHook> g_writeHook{nullptr};

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

int CloseFd(int fd) {
  // Linux releases the descriptor even when close reports EINTR; never retry.
  return ::close(fd);
}

std::error_code WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a new temporary file next to the target. The name starts with a dot
// and the target's name so that a leftover from a crash is easy to place.
int OpenTemporary(const std::string& folder, const std::string& name, unsigned mode, std::string* tempPath) {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.%08x.tmp", static_cast<int>(::getpid()), counter++,
                  static_cast<unsigned>(seed()));
    *tempPath = (folder == "/" ? "" : folder) + "/." + name + suffix;
    int fd = ::open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool FileExists(std::string_view path) {
  struct stat st;
  std::string resolved = ResolvePath(path);
  return !resolved.empty() && ::stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(std::string_view path) {
  struct stat st;
  std::string resolved = ResolvePath(path);
  return !resolved.empty() && ::stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::error_code ReadWholeFile(std::string_view path, std::string* bytes) {
  bytes->clear();
  std::string resolved = ResolvePath(path);
  if (resolved.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastError();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    std::error_code ec = LastError();
    CloseFd(fd);
    return ec;
  }
  if (S_ISDIR(st.st_mode)) {
    CloseFd(fd);
    return std::make_error_code(std::errc::is_a_directory);
  }
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code ec = LastError();
      CloseFd(fd);
      return ec;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  CloseFd(fd);
  *bytes = std::move(data);
  return {};
}

std::error_code AtomicWriteFile(std::string_view path, std::string_view bytes, unsigned newFileMode) {
  std::string target = ResolvePath(path);
  if (target.empty()) return std::make_error_code(std::errc::invalid_argument);

  // Replace what a symbolic link points to, not the link.
  struct stat st;
  bool exists = ::lstat(target.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (!::realpath(target.c_str(), real)) return LastError();
    target = real;
    exists = ::lstat(target.c_str(), &st) == 0;
  }
  if (exists && S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);

  const std::string folder = FolderOf(target);
  std::string temp;
  int fd = OpenTemporary(folder, NameOf(target), newFileMode, &temp);
  if (fd < 0) return LastError();

  auto fail = [&](std::error_code ec) {
    if (fd >= 0) CloseFd(fd);
    ::unlink(temp.c_str());
    return ec;
  };

  if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) return fail(LastError());
  if (std::error_code ec = WriteAll(fd, bytes)) return fail(ec);
  if (::fsync(fd) != 0) return fail(LastError());
  int closed = CloseFd(fd);
  fd = -1;
  if (closed != 0) return fail(LastError());

  if (AtomicWriteHook hook = g_writeHook.load()) {
    if (int err = hook(temp, target)) return fail(std::error_code(err, std::generic_category()));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(LastError());

  // The new content is in place; a folder that cannot be synced (some file
  // systems refuse) does not undo that, so it is not reported.
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    CloseFd(dirFd);
  }
  return {};
}

std::error_code ListFolder(std::string_view path, std::vector<std::string>* names) {
  names->clear();
  std::string resolved = ResolvePath(path);
  if (resolved.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  DIR* dir = ::opendir(resolved.c_str());
  if (!dir) return LastError();
  std::error_code ec;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno) ec = LastError();
      break;
    }
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names->emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names->begin(), names->end());
  if (ec) names->clear();
  return ec;
}

void SetAtomicWriteHookForTesting(AtomicWriteHook hook) { g_writeHook.store(hook); }

}  // namespace platform
