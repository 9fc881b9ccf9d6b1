#include "devicelink/host/replacement_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "devicelink/pairing.h"

namespace devicelink::host {

int ReplacementFile::Begin(const PanelRoot& root, const std::u16string& panelPath, Mode mode) {
  Abandon();
  mode_ = mode;
  int error = root.OpenParent(panelPath, &folder_, &name_);
  if (error) return error;
  if (name_.empty() || name_ == "." || name_ == "..") {
    Abandon();
    return EISDIR;
  }
  // What is there now decides whether the write may begin at all.
  struct stat status {};
  const bool there = ::fstatat(folder_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  if (!there && errno != ENOENT) {
    error = errno;
  } else if (there && mode == Mode::kCreateNew) {
    error = EEXIST;
  } else if (!there && mode == Mode::kTruncateExisting) {
    error = ENOENT;
  } else if (there && S_ISDIR(status.st_mode)) {
    error = EISDIR;
  } else if (there && S_ISLNK(status.st_mode)) {
    error = ELOOP;  // a link is not replaced by a file, nor is where it leads written
  }
  if (error) {
    Abandon();
    return error;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint8_t random[4] = {};
    RandomBytes(random, sizeof random);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x", random[0], random[1], random[2], random[3]);
    temporary_ = "." + name_ + ".zirovod-" + suffix;
    fd_ = ::openat(folder_, temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ >= 0) return 0;
    if (errno != EEXIST) break;
  }
  error = errno;
  temporary_.clear();
  Abandon();
  return error;
}

void ReplacementFile::SetTimes(const timespec times[2]) {
  if (times[0].tv_nsec != UTIME_OMIT) access_ = times[0];
  if (times[1].tv_nsec != UTIME_OMIT) write_ = times[1];
}

int ReplacementFile::Commit() {
  if (fd_ < 0) return EBADF;
  int error = 0;
  // 1. The times, on the file as it is finished.
  if (access_ || write_) {
    timespec times[2];
    times[0] = access_ ? *access_ : timespec{0, UTIME_OMIT};
    times[1] = write_ ? *write_ : timespec{0, UTIME_OMIT};
    if (::futimens(fd_, times) != 0) error = errno;
  }
  // 2. On the disk before it takes the target's name, so that a power cut
  // cannot leave an empty file under it.
  if (!error && ::fsync(fd_) != 0) error = errno;
  if (::close(fd_) != 0 && !error) error = errno;
  fd_ = -1;
  // 3. In the target's place, in one step (a new file must still not find
  // another one there).
  if (!error) {
    const unsigned flags = mode_ == Mode::kCreateNew ? RENAME_NOREPLACE : 0;
    if (::renameat2(folder_, temporary_.c_str(), folder_, name_.c_str(), flags) == 0) {
      temporary_.clear();
    } else {
      error = errno;
    }
  }
  Abandon();
  return error;
}

void ReplacementFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (folder_ >= 0 && !temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
  temporary_.clear();
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  access_.reset();
  write_.reset();
}

}  // namespace devicelink::host
