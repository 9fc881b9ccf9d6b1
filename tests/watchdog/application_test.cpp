/*
 * Tests the watchdog's handling of its application against chosen inputs. One part finds the
 * application's processes by exact program name, in a made-up process list or in /proc. Another
 * finds which process holds the start lock, from a list laid out like /proc/locks. The rest
 * starts, attaches to, kills and forgets a real child through ApplicationProcess, and checks that
 * no ended child is left unreaped.
 */
#include "watchdog/application.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/proc_file.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "watchdog/protocol.h"

namespace watchdog {
namespace {

using test_support::TempFolder;
using test_support::WaitUntil;

// A process list of made-up processes: each a folder with an "exe" link
// and a "comm" file, as the kernel shows them.
class FakeProcessList {
 public:
  // Each process is a folder named by its pid. A null `executable` makes no "exe" link, so the
  // link cannot be read. The link's target need not exist. "comm" ends in a newline, as the kernel
  // writes it.
  void Add(pid_t pid, const char* executable, const char* comm) {
    const std::string folder = temp_.path() + "/" + std::to_string(pid);
    std::filesystem::create_directories(folder);
    if (executable) std::filesystem::create_symlink(executable, folder + "/exe");
    std::ofstream(folder + "/comm") << comm << "\n";
  }
  std::string Root() const { return temp_.path(); }

 private:
  // The folder and every made-up process go when the list does.
  TempFolder temp_{"lv-proc"};
};

TEST(FindApplicationTest, OnlyTheExactProgramNameCounts) {
  struct Case {
    pid_t pid;
    const char* executable;  // null: the link cannot be read
    const char* comm;
    bool isApplication;
  };
  const Case cases[] = {
      {101, "/opt/panel/kestro", "kestro", true},
      {102, "/opt/panel/kestro-config", "kestro-config", false},  // a longer name
      {103, "/usr/bin/mykestro", "mykestro", false},
      {104, "/opt/panel/kestro.exe", "kestro.exe", false},
      {105, "/opt/panel/Kestro", "Kestro", false},
      {106, "/opt/panel/kestro (deleted)", "kestro", true},  // replaced while it runs
      {107, nullptr, "kestro", true},                        // only the command name to go by
      {108, nullptr, "kestrofix", false},
      {109, "/usr/bin/python3", "kestro", false},  // the executable decides over a renamed thread
  };
  FakeProcessList list;
  for (const Case& c : cases) list.Add(c.pid, c.executable, c.comm);
  // Neither name is all digits and neither has a process's files, so `expected`, which holds only
  // the numbered cases, leaves them out of what is found.
  std::filesystem::create_directories(list.Root() + "/self");  // not a process
  std::filesystem::create_directories(list.Root() + "/12ab");

  std::vector<pid_t> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(IsApplicationProcess(list.Root(), c.pid, "kestro"), c.isApplication) << c.pid;
    if (c.isApplication) expected.push_back(c.pid);
  }
  std::vector<pid_t> found;
  ASSERT_TRUE(FindApplicationProcesses(list.Root(), "kestro", &found));
  // `expected` is in case order, ascending pids 101 to 109, so `found` is sorted to compare it
  // without relying on the finder's order.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
  // A root that cannot be listed makes the search fail, not return an empty list.
  EXPECT_FALSE(FindApplicationProcesses(list.Root() + "/missing", "kestro", &found));
}

TEST(FindApplicationTest, LockHolderIsReadFromTheKernelsList) {
  TempFolder temp("lv-locks");
  const std::string lockFile = temp.path() + "/Kestro_Started.lock";
  std::ofstream(lockFile).close();
  struct stat status;
  ASSERT_EQ(::stat(lockFile.c_str(), &status), 0);
  char device[64];
  // The file's identity as a lock list writes it: major and minor device numbers in two-digit hex,
  // then the inode in decimal.
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));

  const std::string locks = temp.path() + "/locks";
  // All three lock entries name the file, yet only 333 is expected. The POSIX entry of 111 and the
  // waiting entry of 444 (marked "->") are passed over.
  std::ofstream(locks) << "1: POSIX  ADVISORY  WRITE 111 " << device << " 0 EOF\n"
                       << "2: FLOCK  ADVISORY  WRITE 222 00:01:1 0 EOF\n"
                       << "3: FLOCK  ADVISORY  WRITE 333 " << device << " 0 EOF\n"
                       << "3: -> FLOCK  ADVISORY  WRITE 444 " << device << " 0 EOF\n";
  EXPECT_EQ(FindLockHolder(locks, lockFile), std::optional<pid_t>(333));
  // A list with no entry for the file, and a lock file that does not exist, both give no holder.
  std::ofstream(locks) << "1: FLOCK  ADVISORY  WRITE 222 00:01:1 0 EOF\n";
  EXPECT_EQ(FindLockHolder(locks, lockFile), std::nullopt);
  EXPECT_EQ(FindLockHolder(locks, temp.path() + "/missing.lock"), std::nullopt);

  // The real list names this process as the holder of a lock it took.
  watchdog_protocol::NamedLock lock;
  // `lock` holds the start lock for as long as it lives, so the real list shows this process as
  // its holder.
  ASSERT_EQ(lock.Acquire(temp.path(), watchdog_protocol::kApplicationStarted, nullptr),
            watchdog_protocol::NamedLock::Result::kOwned);
  EXPECT_EQ(FindLockHolder("/proc/locks", lockFile), std::optional<pid_t>(::getpid()));
}

TEST(ApplicationProcessTest, StartedProcessIsWatchedUntilItEnds) {
  ApplicationProcess process;
  std::string error;
  // Thirty seconds keeps the child running through every check before the kill.
  ASSERT_TRUE(process.Start("/bin/sleep", {"30"}, &error)) << error;
  EXPECT_TRUE(process.IsWatched());
  EXPECT_GT(process.Pid(), 0);
  EXPECT_FALSE(process.HasEnded());
  EXPECT_TRUE(IsApplicationProcess("/proc", process.Pid(), "sleep"));
  ASSERT_TRUE(process.Kill());
  ASSERT_TRUE(WaitUntil([&] { return process.HasEnded(); }));
  const pid_t pid = process.Pid();
  // The child has ended by now, so Forget reaps it, and `kill(pid, 0)` then finds no process at
  // all, not even a zombie.
  process.Forget();  // reaps it
  EXPECT_FALSE(process.IsWatched());
  EXPECT_EQ(::kill(pid, 0), -1);

  // A start that fails names the program in `error` and leaves nothing watched.
  EXPECT_FALSE(process.Start("/nonexistent/kestro", {}, &error));
  EXPECT_NE(error.find("/nonexistent/kestro"), std::string::npos) << error;
  EXPECT_FALSE(process.IsWatched());
}

// A child let go of while it still ran (killed, but slow to die) is
// reaped once it has ended, never left a zombie for the watchdog's life.
TEST(ApplicationProcessTest, ChildLetGoOfWhileRunningIsReapedOnceItEnds) {
  ApplicationProcess process;
  std::string error;
  ASSERT_TRUE(process.Start("/bin/sleep", {"30"}, &error)) << error;
  const pid_t first = process.Pid();
  process.Forget();  // it runs on
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // State 'Z' means the child has ended but is not reaped, which is the case the next Start must
  // clean up.
  ASSERT_TRUE(WaitUntil([&] { return test_support::ProcessState(first) == 'Z'; }));
  ASSERT_TRUE(process.Start("/bin/sleep", {"30"}, &error)) << error;
  EXPECT_EQ(::kill(first, 0), -1) << "the first child is left a zombie";
  ASSERT_TRUE(process.Kill());
  ASSERT_TRUE(WaitUntil([&] { return process.HasEnded(); }));
  process.Forget();
}

TEST(ApplicationProcessTest, RunningProcessIsAttachedByItsId) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child waits for signals until it is killed.
    for (;;) ::pause();
  }
  ApplicationProcess process;
  std::string error;
  ASSERT_TRUE(process.Attach(child, &error)) << error;
  EXPECT_FALSE(process.HasEnded());
  ASSERT_TRUE(process.Kill());
  // This test forked the child, so the test reaps it. HasEnded still reports the end afterwards.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(process.HasEnded());
  process.Forget();
  // Once reaped, the pid no longer exists, so attaching to it fails.
  EXPECT_FALSE(process.Attach(child, &error));  // gone
}

}  // namespace
}  // namespace watchdog
