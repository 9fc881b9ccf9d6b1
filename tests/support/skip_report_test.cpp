// The skip report of every test program, seen from outside: this program
// started again on a few tests of its own that skip themselves or run, as
// ctest starts an entry (the list's folder, the entry's name and the skip
// code in its environment).
#include "support/skip_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

constexpr char kChildVariable[] = "LV_SKIP_REPORT_CHILD";

// The tests the started program runs; here, they are its part alone.
TEST(SkipReportChild, SkipsItself) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "the started program's part";
  GTEST_SKIP() << "needs what this machine\nlacks";
}

TEST(SkipReportChild, Runs) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "the started program's part";
  SUCCEED();
}

struct ChildRun {
  int status = -1;
  std::string output;
};

// This program on the tests `filter` names, as ctest's entry "entry".
ChildRun RunChild(const std::string& filter, const std::string& folder) {
  ChildRun run;
  int out[2];
  if (::pipe(out) != 0) return run;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::setenv(kChildVariable, "1", 1);
    ::setenv(test_support::kSkippedTestsDirVariable, folder.c_str(), 1);
    ::setenv(test_support::kTestNameVariable, "entry", 1);
    ::setenv(test_support::kSkipExitCodeVariable, "77", 1);
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
    const std::string filterWord = "--gtest_filter=" + filter;
    char* const argv[] = {const_cast<char*>("skip-report-child"), const_cast<char*>(filterWord.c_str()),
                          nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
  }
  ::close(out[1]);
  std::array<char, 512> buffer;
  for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) > 0;)
    run.output.append(buffer.data(), n);
  ::close(out[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  return run;
}

// A run that skipped some tests and ran others passes, and names the
// skipped ones with their reasons (on one line each) in its output and in
// its entry's list; one whose every test skipped ends with the skip code;
// one that skipped nothing leaves no list behind; the started program's
// part is never counted as a skip.
TEST(SkipReportTest, NamesWhatDidNotRunAndWhy) {
  test_support::TempFolder folder("lv-skip-report");
  const std::string lists = folder.File("skipped");
  const std::string list = lists + "/entry";
  const std::string line = "SkipReportChild.SkipsItself: needs what this machine lacks";

  const ChildRun mixed = RunChild("SkipReportChild.*", lists);
  EXPECT_EQ(mixed.status, 0) << mixed.output;
  EXPECT_NE(mixed.output.find("skipped: 1 test did not run\n  " + line + "\n"), std::string::npos)
      << mixed.output;
  EXPECT_EQ(folder.Read("skipped/entry"), line + "\n");

  const ChildRun skipped = RunChild("SkipReportChild.SkipsItself", lists);
  EXPECT_EQ(skipped.status, 77) << skipped.output;
  EXPECT_EQ(folder.Read("skipped/entry"), line + "\n");

  const ChildRun ran = RunChild("SkipReportChild.Runs", lists);
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(ran.output.find("skipped:"), std::string::npos) << ran.output;
  EXPECT_FALSE(std::filesystem::exists(list));

  EXPECT_TRUE(test_support::IsStartedProgramsPart("the started program's part"));
  EXPECT_TRUE(test_support::IsStartedProgramsPart("the second program's part"));
  EXPECT_FALSE(test_support::IsStartedProgramsPart("needs root"));
}

}  // namespace
