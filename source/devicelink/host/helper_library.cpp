#include "devicelink/host/helper_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel/process_lookup.h"

namespace devicelink::host {

namespace {

std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string result = real;
  ::free(real);
  return result;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool OthersMayWrite(const struct stat& status) { return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// `at` and every folder above it, up to "/": each belongs to a trusted
// owner, and none may be written by others unless it is a folder with its
// sticky bit. With `closed`, the first (the folder a missing file would be
// made in) may not be written by others at all. A link's own mode means
// nothing: where it leads is checked on the real path.
bool ChainIsSafe(std::string at, const HelperTrust& trust, bool closed, std::string* reason) {
  for (bool first = true;; first = false) {
    struct stat status {};
    if (::lstat(at.c_str(), &status) != 0) {
      *reason = "the helper library's folder " + at + " cannot be looked at: " + std::strerror(errno);
      return false;
    }
    if (!trust.Trusts(status.st_uid)) {
      *reason = at + " does not belong to " + trust.Owners();
      return false;
    }
    if (!S_ISLNK(status.st_mode) && OthersMayWrite(status)) {
      if (first && closed) {
        *reason = "the helper library is not there, and others than " + trust.Owners() + " may put it in " +
                  at + " (mode " + ModeText(status.st_mode) + ")";
        return false;
      }
      if (!S_ISDIR(status.st_mode) || !(status.st_mode & S_ISVTX)) {
        *reason = at + " may be written by others than " + trust.Owners() + " (mode " +
                  ModeText(status.st_mode) + ")";
        return false;
      }
    }
    if (at == "/") return true;
    at = Parent(at);
  }
}

// The file itself, as opened: a regular file of a trusted owner that no one
// else may write.
bool FileIsSafe(const struct stat& status, const std::string& name, const HelperTrust& trust,
                std::string* reason) {
  if (!S_ISREG(status.st_mode)) {
    *reason = name + " is not a regular file";
    return false;
  }
  if (!trust.Trusts(status.st_uid)) {
    *reason = name + " does not belong to " + trust.Owners();
    return false;
  }
  if (OthersMayWrite(status)) {
    *reason = name + " may be written by others than " + trust.Owners() + " (mode " +
              ModeText(status.st_mode) + ")";
    return false;
  }
  return true;
}

// A missing library's place: the nearest folder that is there, on the way
// the name is spelt and on its real path, may be written by trusted owners
// alone; the folders above it as any chain.
bool MissingPlaceIsSafe(const std::string& path, const HelperTrust& trust, std::string* reason) {
  std::string at = Parent(path);
  struct stat status {};
  while (::lstat(at.c_str(), &status) != 0) {
    if (errno != ENOENT || at == "/") {
      *reason = "the helper library's folder " + at + " cannot be looked at: " + std::strerror(errno);
      return false;
    }
    at = Parent(at);
  }
  const std::string real = RealPath(at);
  if (real.empty()) {
    *reason = "the helper library's folder " + at + " cannot be followed: " + std::strerror(errno);
    return false;
  }
  return ChainIsSafe(at, trust, !S_ISLNK(status.st_mode), reason) && ChainIsSafe(real, trust, true, reason);
}

// The descriptor's file and its places: the name as spelt (with its links)
// and the real path of what was opened.
bool OpenedIsSafe(int fd, const std::string& path, const HelperTrust& trust, std::string* reason) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    *reason = "the helper library " + path + " cannot be looked at: " + std::strerror(errno);
    return false;
  }
  char real[PATH_MAX] = {};
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real, sizeof real - 1);
  if (length <= 0 || real[0] != '/') {
    *reason = "where the helper library " + path + " lies cannot be told";
    return false;
  }
  const std::string realPath(real, static_cast<std::size_t>(length));
  if (!FileIsSafe(status, realPath, trust, reason)) return false;
  // The name as spelt: a link at it or on the way belongs to a trusted
  // owner too (whoever owns a link can turn it elsewhere).
  struct stat spelt {};
  if (::lstat(path.c_str(), &spelt) == 0 && S_ISLNK(spelt.st_mode) && !trust.Trusts(spelt.st_uid)) {
    *reason = path + " does not belong to " + trust.Owners();
    return false;
  }
  return ChainIsSafe(Parent(path), trust, false, reason) &&
         ChainIsSafe(Parent(realPath), trust, false, reason);
}

// Opens the library at `path` and checks it and its place; the descriptor,
// or -1 (`missing` when the file is not there and its place is safe).
int OpenChecked(const std::string& path, const HelperTrust& trust, std::string* reason, bool* missing) {
  *missing = false;
  if (path.empty() || path[0] != '/') {
    *reason = "the helper library " + path + " is not named by an absolute path";
    return -1;
  }
  // O_NONBLOCK: a FIFO planted at the name is refused below, never waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int openError = errno;
    struct stat spelt {};
    if (openError == ENOENT && ::lstat(path.c_str(), &spelt) == 0 && S_ISLNK(spelt.st_mode)) {
      // A link to nothing: where it leads, anyone who can make that name
      // could put the library, which no check of the link's own place
      // covers.
      *reason = "the helper library " + path + " is a symbolic link to nothing";
      return -1;
    }
    if (openError == ENOENT) {
      // Missing where only its trusted owners could put it: looked for
      // again at the next call.
      *missing = MissingPlaceIsSafe(path, trust, reason);
      if (*missing) *reason = "the helper library " + path + " is not installed";
      return -1;
    }
    *reason = "the helper library " + path + " cannot be opened: " + std::strerror(openError);
    return -1;
  }
  if (!OpenedIsSafe(fd, path, trust, reason)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string HelperTrust::Owners() const {
  if (!userToo || user == 0) return "root";
  return "root or user " + std::to_string(user);
}

bool RunByPackagedUnit(const std::string& cgroupFile) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(kPackagedHostUser, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_uid == ::geteuid()) {
    return true;
  }
  return platform::InUnitGroup(cgroupFile, kPackagedHostUnit);
}

HelperTrust HelperTrustForThisProcess() {
  HelperTrust trust;
  trust.user = ::geteuid();
  trust.userToo = trust.user != 0 && !RunByPackagedUnit();
  return trust;
}

bool HelperPlaceIsSafe(const std::string& path, const HelperTrust& trust, std::string* reason) {
  bool missing = false;
  const int fd = OpenChecked(path, trust, reason, &missing);
  if (fd < 0) {
    if (missing) reason->clear();
    return missing;
  }
  ::close(fd);
  return true;
}

HelperLibrary::HelperLibrary(std::string path, HelperTrust trust) : path_(std::move(path)), trust_(trust) {}

HelperLibrary::~HelperLibrary() {
  if (fd_ >= 0) ::close(fd_);
}

bool HelperLibrary::Check(std::string* reason) {
  std::lock_guard<std::mutex> hold(lock_);
  if (fd_ >= 0) return true;
  bool missing = false;
  fd_ = OpenChecked(path_, trust_, reason, &missing);
  if (fd_ >= 0) return true;
  if (!missing) return false;
  reason->clear();
  return true;
}

std::unique_ptr<HelperLibrary::Loaded> HelperLibrary::Load(std::string* reason) {
  std::lock_guard<std::mutex> hold(lock_);
  if (fd_ < 0) {
    bool missing = false;
    fd_ = OpenChecked(path_, trust_, reason, &missing);
    if (fd_ < 0) return nullptr;
  }
  // The file that was checked, whatever lies at its name now.
  const std::string opened = "/proc/self/fd/" + std::to_string(fd_);
  void* handle = ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    *reason = "the helper library " + path_ + " cannot be loaded: " + (why ? why : "unknown reason");
    return nullptr;
  }
  return std::make_unique<Loaded>(handle);
}

HelperLibrary::Loaded::~Loaded() { ::dlclose(handle_); }

void* HelperLibrary::Loaded::Symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace devicelink::host
