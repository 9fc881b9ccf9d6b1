#include "kestro/detached_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

// Closes every descriptor from `first` up.
void CloseDescriptorsFrom(int first) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

bool StartDetachedProgram(const std::string& path, std::string* error) {
  // The grandchild reports a failed exec through this pipe; a successful
  // one closes it (close-on-exec), and the caller reads the end of file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    if (error) *error = std::string("cannot fork: ") + std::strerror(err);
    return false;
  }
  if (middle == 0) {
    // The middle process: a session of its own for the program, which it
    // starts and leaves at once, so the program is nobody's child.
    ::close(report[0]);
    ::setsid();
    const pid_t program = ::fork();
    if (program < 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(1);
    }
    if (program == 0) {
      // The report pipe moves to descriptor 3 (still close-on-exec), and
      // nothing else beyond the standard three stays open.
      if (report[1] != 3) {
        ::dup3(report[1], 3, O_CLOEXEC);
      }
      CloseDescriptorsFrom(4);
      // Signals the caller holds back while it starts (its stop requests)
      // are no business of the program: it takes them as any program does.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(path.c_str(), argv, environ);
      const int err = errno;
      (void)!::write(3, &err, sizeof err);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int childError = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof childError)) {
    if (error) *error = "cannot start " + path + ": " + std::strerror(childError);
    return false;
  }
  return true;
}
