#include "devicelink/host/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "devicelink/pairing.h"

namespace devicelink::host {

namespace {

constexpr char kTemporaryMark[] = ".zirovod-";
constexpr std::size_t kTemporaryDigits = 8;

// ".<name>.zirovod-<8 hex digits>", as Begin names its files.
bool IsTemporaryName(const std::string& name) {
  const std::size_t mark = sizeof kTemporaryMark - 1;
  if (name.size() < 2 + mark + kTemporaryDigits || name[0] != '.') return false;
  const std::size_t at = name.size() - kTemporaryDigits - mark;
  if (name.compare(at, mark, kTemporaryMark) != 0) return false;
  for (std::size_t i = name.size() - kTemporaryDigits; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The part of a target's name its temporary name begins with: the whole
// name, or as much of it as leaves the temporary name within NAME_MAX (cut
// where no UTF-8 character is split), so that every name a panel holds can
// be written.
std::string TemporaryStem(const std::string& name) {
  const std::size_t room = NAME_MAX - 1 - (sizeof kTemporaryMark - 1) - kTemporaryDigits;
  if (name.size() <= room) return name;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

// Removes the temporary files of the folder `dir` (closed here) and of the
// folders beneath it.
std::size_t RemoveLeftoversIn(int dir, int depth) {
  std::size_t removed = 0;
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return 0;
  }
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(status.st_mode) && IsTemporaryName(name)) {
      removed += ::unlinkat(dir, name.c_str(), 0) == 0;
    } else if (S_ISDIR(status.st_mode) && depth < ReplacementFile::kMaxLeftoverDepth) {
      folders.push_back(name);
    }
  }
  // The listing is read to its end before the folders below are entered,
  // one at a time.
  for (const std::string& name : folders) {
    const int below = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below >= 0) removed += RemoveLeftoversIn(below, depth + 1);
  }
  ::closedir(listing);
  return removed;
}

}  // namespace

int ReplacementFile::Begin(const PanelRoot& root, const std::u16string& panelPath, Mode mode) {
  Abandon();
  mode_ = mode;
  root_ = &root;
  panelPath_ = panelPath;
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
    temporary_ = "." + TemporaryStem(name_) + kTemporaryMark + suffix;
    fd_ = ::openat(folder_, temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (fd_ >= 0) {
      static std::atomic<std::uint64_t> begun{0};
      serial_ = ++begun;
      return 0;
    }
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

void ReplacementFile::Fail(int error) {
  if (failure_ == 0) failure_ = error != 0 ? error : EIO;
}

int ReplacementFile::Commit() {
  const int error = Finish(true);
  return error ? error : Place();
}

int ReplacementFile::Finish(bool flush) {
  if (fd_ < 0 || finished_) {
    const int error = finished_ ? 0 : EBADF;
    if (error) Abandon();
    return error;
  }
  // 0. A file a write failed on is unfinished: never in the target's place.
  int error = failure_;
  // 1. The times, on the file as it is finished.
  if (!error && (access_ || write_)) {
    timespec times[2];
    times[0] = access_ ? *access_ : timespec{0, UTIME_OMIT};
    times[1] = write_ ? *write_ : timespec{0, UTIME_OMIT};
    if (::futimens(fd_, times) != 0) error = errno;
  }
  struct stat status {};
  if (!error && ::fstat(fd_, &status) != 0) error = errno;
  size_ = static_cast<std::uint64_t>(status.st_size);
  // 2. On the disk before it takes the target's name, so that a power cut
  // cannot leave an empty file under it (or the caller flushes it with
  // others before Place).
  if (!error && flush && ::fsync(fd_) != 0) error = errno;
  // Unflushed, it stays open for the caller's flush (fd()).
  if (flush || error) {
    if (::close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
  }
  if (error) {
    Abandon();
    return error;
  }
  finished_ = true;
  return 0;
}

int ReplacementFile::Place() {
  if (!finished_) {
    Abandon();
    return EBADF;
  }
  int error = 0;
  // A file that waited open for its flush: its temporary name still names
  // it (a panel user, who may write the folder, could have put a link or a
  // pipe there meanwhile, which must not take the target's place as if it
  // were the file the desktop sent).
  if (fd_ >= 0) {
    struct stat written {
    }, named{};
    if (::fstat(fd_, &written) != 0 ||
        ::fstatat(folder_, temporary_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        written.st_dev != named.st_dev || written.st_ino != named.st_ino) {
      error = EACCES;
    }
    if (::close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
  }
  // 3. The folder held since the start is still the one the path leads to
  // beneath the root: one moved out of the root meanwhile takes nothing.
  if (!error) {
    int now = -1;
    std::string name;
    struct stat held {
    }, found{};
    error = root_->OpenParent(panelPath_, &now, &name);
    if (!error && (::fstat(folder_, &held) != 0 || ::fstat(now, &found) != 0 || held.st_dev != found.st_dev ||
                   held.st_ino != found.st_ino)) {
      error = EXDEV;
    }
    if (now >= 0) ::close(now);
  }
  // 4. In the target's place, in one step (a new file must still not find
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
  failure_ = 0;
  finished_ = false;
  size_ = 0;
}

std::size_t ReplacementFile::RemoveLeftovers(const PanelRoot& root) {
  int dir = -1;
  if (root.Open(u"", O_RDONLY | O_DIRECTORY, 0, &dir) != 0) return 0;
  return RemoveLeftoversIn(dir, 0);
}

}  // namespace devicelink::host
