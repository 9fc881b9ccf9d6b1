// What a test program did not run, said where it cannot be missed: a
// GoogleTest listener that notes every test that skipped itself
// (GTEST_SKIP() << "why") with its reason, and at the program's end
//
// - writes them, one "Suite.Test: why" a line, after a "skipped:" heading
//   to the program's output, and to the file LV_SKIPPED_TESTS_DIR/<name>
//   when the caller names that folder (ctest does, for ./test.sh to name
//   every test that did not run at the end of its run; <name> is the ctest
//   entry, LV_TEST_NAME, else the program's name). A run that skipped
//   nothing removes its file, so an old list never stands for a new run;
// - answers whether every test it ran skipped itself, for the program to
//   end with ctest's skip code (LV_SKIP_EXIT_CODE): ctest then shows the
//   entry as not run rather than passed.
//
// A test that is only the part a program started by another test runs
// (it skips itself unless that program's variables are set, with a reason
// ending in "program's part") is no skip: it runs in the other test.
//
// Every test program installs it (support/main/test_main.cpp).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

constexpr char kSkippedTestsDirVariable[] = "LV_SKIPPED_TESTS_DIR";
constexpr char kTestNameVariable[] = "LV_TEST_NAME";
constexpr char kSkipExitCodeVariable[] = "LV_SKIP_EXIT_CODE";

// True for the reason of a test that runs only inside a program another
// test starts.
inline bool IsStartedProgramsPart(const std::string& reason) {
  const std::string tail = "program's part";
  return reason.size() >= tail.size() && reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0;
}

// The reason a skipped test gave (its skip's message), on one line.
inline std::string SkipReason(const ::testing::TestResult& result) {
  std::string reason;
  for (int i = 0; i < result.total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result.GetTestPartResult(i);
    if (!part.skipped()) continue;
    reason = part.message();
    break;
  }
  // GoogleTest begins the message with "Skipped" and a line break.
  if (reason.rfind("Skipped\n", 0) == 0) reason.erase(0, 8);
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  return reason.empty() ? "no reason given" : reason;
}

class SkipReport : public ::testing::EmptyTestEventListener {
 public:
  // `file`: where the list goes (empty: the output alone).
  explicit SkipReport(std::string file = {}) : file_(std::move(file)) {}

  // From the environment ctest gives each entry.
  static std::string FileFromEnvironment(const char* program) {
    const char* folder = std::getenv(kSkippedTestsDirVariable);
    if (!folder || !*folder) return {};
    const char* name = std::getenv(kTestNameVariable);
    std::string entry = name && *name ? name : program;
    const size_t slash = entry.rfind('/');
    if (slash != std::string::npos) entry.erase(0, slash + 1);
    return std::string(folder) + "/" + entry;
  }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    const ::testing::TestResult& result = *info.result();
    if (!result.Skipped()) {
      ++ran_;
      return;
    }
    const std::string reason = SkipReason(result);
    if (IsStartedProgramsPart(reason)) return;
    skipped_.push_back(std::string(info.test_suite_name()) + "." + info.name() + ": " + reason);
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (!skipped_.empty()) {
      std::printf("skipped: %zu test%s did not run\n", skipped_.size(), skipped_.size() == 1 ? "" : "s");
      for (const std::string& line : skipped_) std::printf("  %s\n", line.c_str());
      std::fflush(stdout);
    }
    if (file_.empty()) return;
    if (skipped_.empty()) {
      ::unlink(file_.c_str());
      return;
    }
    // A run whose list cannot be written says so and fails nothing: the
    // list above is in its output.
    const size_t slash = file_.rfind('/');
    if (slash != std::string::npos) ::mkdir(file_.substr(0, slash).c_str(), 0755);  // made once, by any
    std::ofstream out(file_, std::ios::trunc);
    for (const std::string& line : skipped_) out << line << "\n";
    if (!out) std::fprintf(stderr, "cannot write the list of skipped tests to %s\n", file_.c_str());
  }

  const std::vector<std::string>& Skipped() const { return skipped_; }
  // Tests were skipped and none ran.
  bool AllSkipped() const { return ran_ == 0 && !skipped_.empty(); }

 private:
  std::string file_;
  std::vector<std::string> skipped_;
  int ran_ = 0;
};

// The exit code for a run in which every test skipped itself: the
// caller's skip code (LV_SKIP_EXIT_CODE, ctest's SKIP_RETURN_CODE), else
// the run's own (0).
inline int ExitCodeForAllSkipped(int code) {
  const char* skip = std::getenv(kSkipExitCodeVariable);
  if (code != 0 || !skip || !*skip) return code;
  return std::atoi(skip);
}

}  // namespace test_support
