// What a run of the booted panel's test cut short while debootstrap made
// its root leaves behind (the time limit kills the test, not what it
// started): the next run clears it before it makes the root again. Here a
// stand-in, in a mount namespace of the test's own: a folder with a file
// system mounted inside it (as debootstrap mounts proc there) and a
// process still working in it, as a dpkg chrooted there would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "packaging/booted_panel.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace packaging_test {
namespace {

TEST(HalfMadeRootTest, ARootLeftHalfMadeIsClearedWithItsMountsAndProcesses) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting inside the half-made root needs root (CI runs as root)";
  test_support::TempFolder temp("lv-half-made-root");
  const std::string fresh = temp.File("panel-root.new");
  std::filesystem::create_directories(fresh + "/proc");
  std::filesystem::create_directories(fresh + "/var/lib/dpkg");
  std::ofstream(fresh + "/var/lib/dpkg/status") << "half\n";

  // In a child, in a mount namespace of its own: the machine's mounts see
  // nothing of it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", (fresh + "/proc").c_str(), "tmpfs", 0, "size=1m") != 0)
      ::_exit(10);
    std::ofstream(fresh + "/proc/busy") << "mounted\n";
    // The worker says when it stands in the root: on a busy machine it may
    // not have got there yet when the clearing looks for it.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) ::_exit(13);
    const pid_t worker = ::fork();
    if (worker == 0) {
      if (::chdir(fresh.c_str()) != 0) ::_exit(1);
      const char there = 1;
      if (::write(ready[1], &there, 1) != 1) ::_exit(1);
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    char there = 0;
    ssize_t got;
    while ((got = ::read(ready[0], &there, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (got != 1) ::_exit(13);
    std::string why;
    const bool cleared = ClearHalfMadeRoot(fresh, &why);
    int status = 0;
    const bool workerKilled =
        test_support::WaitUntil([&] { return ::waitpid(worker, &status, WNOHANG) == worker; },
                                std::chrono::seconds(10)) &&
        WIFSIGNALED(status);
    if (!workerKilled) ::kill(worker, SIGKILL);
    if (!cleared) {
      std::fprintf(stderr, "%s\n", why.c_str());
      ::_exit(11);
    }
    ::_exit(workerKilled ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: no mount namespace; 11: not cleared; 12: the worker still ran; 13: no worker in the root";
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

}  // namespace
}  // namespace packaging_test
