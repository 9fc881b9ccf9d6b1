// SIGTERM ends the program within the close's grace time whatever its UI
// thread is doing: a thread of the signal watch's own ends the process
// (exit code 0, with a line on standard error) when the UI thread does not
// get to the close. Before, a UI thread held by work that no stop reaches
// (the layout of a page of many floats) kept SIGTERM waiting for minutes.
#include "frame/close_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "frame/child_process.h"
#include "frame/frame_test_support.h"
#include "support/proc_file.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace frame_test {
namespace {

// Run only as the program that the test below starts: the watch is up, and
// the UI thread never comes back to its loop.
TEST(CloseSignalsHelper, HoldsTheUiThread) {
  const char* ready = std::getenv("LV_CLOSE_SIGNALS_READY");
  if (!ready) GTEST_SKIP() << "the started program's part";
  int requests = 0;
  CCloseSignals watch([&requests](int) { ++requests; });
  ASSERT_TRUE(watch.IsWatching());
  std::ofstream(ready) << "up";
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(CloseSignalsTest, SigtermEndsAProgramWhoseUiThreadNeverComesBack) {
  test_support::TempFolder folder("lv-close-signals");
  const std::string ready = folder.path() + "/ready";
  ChildProcess child(
      StartTestHelper("CloseSignalsHelper.HoldsTheUiThread", {"LV_CLOSE_SIGNALS_READY=" + ready}));
  ASSERT_GT(child.Pid(), 0);
  ASSERT_TRUE(child.WaitForFile(ready)) << "the helper ended before it was asked to, or never came up";
  ASSERT_TRUE(child.Signal(SIGTERM));
  // It takes the grace time; the bound is for a machine at its limit.
  ASSERT_TRUE(child.WaitForEnd()) << "SIGTERM did not end the program";
  const int status = child.Status();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The threads of this process, by id.
std::set<std::string> Threads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// The signals thread `id` of this process blocks, from its SigBlk line.
unsigned long long BlockedSignals(const std::string& id) {
  const std::string status = test_support::ReadProcFile("/proc/self/task/" + id + "/status");
  const size_t line = status.find("SigBlk:");
  return line == std::string::npos ? 0 : std::stoull(status.substr(line + 7), nullptr, 16);
}

// The watch's own thread never takes a close signal: the kernel gives each
// to a thread that lets it through, and one the watch's thread took while it
// waits for the handler's byte could be put off until that wait ends (as
// ThreadSanitizer puts a signal off until the call it came in returns).
TEST(CloseSignalsTest, TheWatchsThreadNeverTakesACloseSignal) {
  const std::set<std::string> before = Threads();
  CCloseSignals watch([](int) {});
  ASSERT_TRUE(watch.IsWatching());
  int started = 0;
  for (const std::string& id : Threads()) {
    if (before.count(id)) continue;
    ++started;
    const unsigned long long blocked = BlockedSignals(id);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      EXPECT_TRUE(blocked & (1ULL << (signal - 1)))
          << "thread " << id << " lets signal " << signal << " through";
    }
  }
  EXPECT_GE(started, 1) << "the watch started no thread of its own";
}

}  // namespace
}  // namespace frame_test
