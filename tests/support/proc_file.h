// Reads a file of /proc, such as a process's "stat", for a test that looks
// at processes which may end while it looks. A process that has gone
// between the open and the read makes the read fail with ESRCH; a C++
// stream would throw from the middle of the read, so this reads with the
// system calls and answers what it read, empty when nothing could be read.
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// The state and parent of a process from its "stat" text: false when the
// text holds none. The name before them may hold blanks and parentheses:
// they follow the last ')'.
inline bool StateAndParent(const std::string& stat, char* state, pid_t* parent) {
  const size_t close = stat.rfind(')');
  int ppid = 0;
  if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", state, &ppid) != 2)
    return false;
  *parent = static_cast<pid_t>(ppid);
  return true;
}

// The one-letter state of process `pid` ('Z' for one that has ended and is
// not yet reaped), 0 when there is no such process.
inline char ProcessState(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  return StateAndParent(ReadProcFile("/proc/" + std::to_string(pid) + "/stat"), &state, &parent) ? state : 0;
}

// Whether process `pid` has ended: gone, or a zombie nobody has reaped yet.
inline bool ProcessEnded(pid_t pid) {
  const char state = ProcessState(pid);
  return state == 0 || state == 'Z';
}

// The processes whose parent is `parent` now; one that ends while they are
// looked for is passed over.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  glob_t found{};
  if (::glob("/proc/[0-9]*/stat", 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      const std::string stat = ReadProcFile(found.gl_pathv[i]);
      char state = 0;
      pid_t ppid = 0;
      if (StateAndParent(stat, &state, &ppid) && ppid == parent) {
        children.push_back(static_cast<pid_t>(std::atoi(stat.c_str())));
      }
    }
  }
  ::globfree(&found);
  return children;
}

}  // namespace test_support
