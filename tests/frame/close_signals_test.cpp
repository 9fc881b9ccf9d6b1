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
#include <sstream>
#include <string>
#include <thread>

#include "frame/child_process.h"
#include "frame/frame_test_support.h"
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

}  // namespace
}  // namespace frame_test
