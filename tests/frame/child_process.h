// A process the test started (the program, or this test program again as a
// helper), waited for without blocking and within bounds. One that still
// runs when its watch goes is killed and reaped.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "support/wait_until.h"

namespace frame_test {

class ChildProcess {
 public:
  ChildProcess() = default;
  // `pid` not above 0: a process that never started, and so has ended.
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    Kill();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    return *this;
  }
  ~ChildProcess() { Kill(); }

  // Its id while it runs, else -1.
  pid_t Pid() const { return pid_; }
  // Its wait status, once it has ended.
  int Status() const { return status_; }

  // Whether it has ended (reaping it when it has), without waiting.
  bool Ended() {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  // Waits until the file at `path` is there or the process has ended; true
  // when the file came and the process still runs.
  bool WaitForFile(const std::string& path, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const bool either =
        test_support::WaitUntil([&] { return std::filesystem::exists(path) || Ended(); }, bound);
    return either && pid_ > 0;
  }

  // Waits for its end; when it does not come within `bound`, kills the
  // process (Status() then tells SIGKILL) and answers false.
  bool WaitForEnd(std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    if (test_support::WaitUntil([&] { return Ended(); }, bound)) return true;
    Kill();
    return false;
  }

  // Sends `signal`; false when the process is not running.
  bool Signal(int signal) const { return pid_ > 0 && ::kill(pid_, signal) == 0; }

 private:
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int status_ = 0;
};

}  // namespace frame_test
