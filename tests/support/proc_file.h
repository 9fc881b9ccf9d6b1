// Reads a file of /proc, such as a process's "stat", for a test that looks
// at processes which may end while it looks. A process that has gone
// between the open and the read makes the read fail with ESRCH; a C++
// stream would throw from the middle of the read, so this reads with the
// system calls and answers what it read, empty when nothing could be read.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace test_support {

inline std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

// The one-letter state of process `pid` from its "stat" ('Z' for one that
// has ended and is not yet reaped), 0 when there is no such process. The
// name before the state may hold blanks and parentheses: the state follows
// the last ')'.
inline char ProcessState(pid_t pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

}  // namespace test_support
