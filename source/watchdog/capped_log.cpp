/*
 * Appends a log line to a file kept under a byte cap. Each call opens the file for appending and
 * checks its size with fstat. When the line would overflow it, the file is renamed to the older
 * path and reopened empty, then the line is written in a loop.
 */
#include "watchdog/capped_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace watchdog {

namespace {

int OpenForAppending(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string OlderLogPath(const std::string& path) { return path + ".1"; }

bool AppendCappedLine(const char* path, const char* olderPath, const char* line, std::size_t length,
                      std::size_t capBytes) {
  int fd = OpenForAppending(path);
  if (fd < 0) return false;
  struct stat status;
  // An empty file is never moved aside, so a line longer than the cap still goes whole into the
  // file. For example, with a cap of 100, a size of 90 and a 20-byte line, 110 > 100, so the file
  // moves.
  if (::fstat(fd, &status) == 0 && status.st_size > 0 &&
      static_cast<std::size_t>(status.st_size) + length > capBytes) {
    // The full file goes aside as it is, and the line starts a new one.
    ::close(fd);
    // ENOENT means another writer has already moved the file; the line then goes to the new file.
    if (::rename(path, olderPath) != 0 && errno != ENOENT) return false;
    fd = OpenForAppending(path);
    if (fd < 0) return false;
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, line + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A zero or failed write ends the loop early, and the short count is reported as false.
  return done == length;
}

}  // namespace watchdog
