// A virtual display (Xvfb) of a test's own, on a display number Xvfb
// chooses (-displayfd), without TCP, for programs that the test starts and
// that must really show their windows.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "support/wait_until.h"

namespace frame_test {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // False, with the reason in *why, when no display came up. A server that
  // ends before it gives its number (another X server took the display it
  // chose, as happens while other users' servers start) is started again,
  // on a display number of its own choosing the first time and on numbers
  // picked at random far above the usual ones after that.
  bool Start(std::string* why) {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> numbers(1000, 29999);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (StartOn(attempt == 0 ? std::string() : ":" + std::to_string(numbers(pick)), why)) return true;
    }
    *why += " (tried " + std::to_string(kAttempts) + " times)";
    return false;
  }

  // ":N", for DISPLAY.
  const std::string& Name() const { return name_; }

 private:
  static constexpr int kAttempts = 8;

  // One server, on `display` (":N"; empty: the first free one it finds).
  bool StartOn(const std::string& display, std::string* why) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      *why = std::strerror(errno);
      return false;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::fcntl(fds[1], F_SETFD, 0);  // the number comes back through it
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      if (display.empty()) {
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                 static_cast<char*>(nullptr));
      } else {
        ::execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen",
                 "0", "1280x1024x24", static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      *why = std::string("cannot start Xvfb: ") + std::strerror(errno);
      ::close(fds[0]);
      return false;
    }
    std::string number;
    const bool read = test_support::WaitUntil(
        [&] {
          pollfd p{fds[0], POLLIN, 0};
          if (::poll(&p, 1, 50) <= 0) return false;
          char c;
          const ssize_t n = ::read(fds[0], &c, 1);
          if (n <= 0) return true;  // Xvfb ended
          if (c == '\n') return !number.empty();
          number += c;
          return false;
        },
        std::chrono::seconds(60));
    ::close(fds[0]);
    if (!read || number.empty()) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      *why = "Xvfb (Debian package xvfb, which setup.sh installs) gave no display" +
             (display.empty() ? std::string() : " on " + display);
      return false;
    }
    name_ = ":" + number;
    return true;
  }

  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace frame_test
