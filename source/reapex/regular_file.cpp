#include "reapex/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace reapex {

int OpenRegularFileForReading(const std::string& path, struct stat* status, std::string* reason) {
  // 1. The name held, what it names not opened.
  int held;
  do {
    held = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  } while (held < 0 && errno == EINTR);
  if (held < 0) {
    *reason = std::strerror(errno);
    return -1;
  }
  if (::fstat(held, status) != 0) {
    *reason = std::strerror(errno);
    ::close(held);
    return -1;
  }
  if (!S_ISREG(status->st_mode)) {
    *reason = "not a regular file";
    ::close(held);
    return -1;
  }
  // 2. That same file opened for reading, in a way that cannot wait.
  const std::string heldPath = "/proc/self/fd/" + std::to_string(held);
  int fd;
  do {
    fd = ::open(heldPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const int openError = errno;
  ::close(held);
  if (fd < 0) {
    *reason = std::strerror(openError);
    return -1;
  }
  // 3. What was opened, through its own descriptor.
  if (::fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
    *reason = "not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace reapex
