#include "kestro/crash_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "panel_process.h"
#include "support/temp_folder.h"
#include "watchdog/capped_log.h"

namespace {

std::string FormattedLine(int64_t seconds, long offset, const char* message, size_t size = 128) {
  std::string out(size, '\0');
  const size_t length = crash_guard::FormatLogLine(seconds, offset, message, out.data(), out.size());
  out.resize(length);
  return out;
}

TEST(CrashGuardTest, LogLinesCarryTheLocalDateAndTimeBeforeTheMessage) {
  struct Case {
    int64_t seconds;
    long offset;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, "01/01/70 00:00:00\t-\tm\n"},
      // 2024-02-29 23:59:59 UTC: a leap day, and an hour east is the next day.
      {1709251199, 0, "02/29/24 23:59:59\t-\tm\n"},
      {1709251199, 3600, "03/01/24 00:59:59\t-\tm\n"},
      // West of UTC, back over the year's end.
      {1704067200, -5 * 3600, "12/31/23 19:00:00\t-\tm\n"},
      {1796217909, 0, "12/02/26 13:25:09\t-\tm\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormattedLine(c.seconds, c.offset, "m"), c.expected);
  }
}

TEST(CrashGuardTest, ALineTooLongForItsBufferIsCutAndStillEnds) {
  const std::string line = FormattedLine(0, 0, "a long message that does not fit", 30);
  EXPECT_EQ(line, "01/01/70 00:00:00\t-\ta long m\n");
}

TEST(CrashGuardTest, SignalsMapToTheirExceptionCodesInTheMessage) {
  struct Case {
    int signal;
    const char* message;
  };
  const Case cases[] = {
      {SIGSEGV, "Exception caught C0000005\r\n"}, {SIGILL, "Exception caught C000001D\r\n"},
      {SIGBUS, "Exception caught 80000002\r\n"},  {SIGFPE, "Exception caught C0000094\r\n"},
      {SIGABRT, "Exception caught 40000015\r\n"}, {SIGTERM, "Exception caught C0000001\r\n"},
  };
  for (const Case& c : cases) {
    char out[32];
    const size_t length =
        crash_guard::FormatExceptionMessage(crash_guard::ExceptionCodeForSignal(c.signal), out);
    EXPECT_EQ(std::string(out, length), c.message);
  }
}

TEST(CrashGuardTest, WriteLogLineAppendsAndAMissingFolderIsSkipped) {
  test_support::TempFolder temp("lv-kestro-log");
  const std::string path = temp.path() + "/Exception.log";
  crash_guard::WriteLogLine(path, "first");
  crash_guard::WriteLogLine(path, "second\r\n");
  const std::string content = kestro_test::ReadWholeFile(path);
  ASSERT_EQ(content.size(), 2 * 20 + 5 + 1 + 8 + 1) << content;
  EXPECT_EQ(content.substr(17, 9), "\t-\tfirst\n");
  EXPECT_EQ(content.substr(content.size() - 12), "\t-\tsecond\r\n\n");
  // Logging never fails its caller.
  crash_guard::WriteLogLine(temp.path() + "/missing/Exception.log", "lost");
}

// The log of a panel that crashes or hibernates again and again, for
// months, stays within its cap: the older lines move to "Exception.log.1",
// which the next move replaces.
TEST(CrashGuardTest, TheLogKeepsToItsCap) {
  test_support::TempFolder temp("lv-kestro-log-cap");
  const std::string path = temp.path() + "/Exception.log";
  const std::string message(1000, 'x');
  const size_t lineSize = 20 + message.size() + 1;
  const size_t lines = 3 * watchdog::kLogFileCapBytes / lineSize;
  for (size_t i = 0; i < lines; ++i) crash_guard::WriteLogLine(path, message);
  crash_guard::WriteLogLine(path, "the last");
  EXPECT_LE(std::filesystem::file_size(path), watchdog::kLogFileCapBytes);
  EXPECT_LE(std::filesystem::file_size(path + ".1"), watchdog::kLogFileCapBytes);
  EXPECT_GT(std::filesystem::file_size(path + ".1"), watchdog::kLogFileCapBytes - lineSize);
  EXPECT_FALSE(std::filesystem::exists(path + ".2"));
  const std::string text = kestro_test::ReadWholeFile(path);
  EXPECT_EQ(text.substr(text.size() - 12), "\t-\tthe last\n");
}

// Recurses until the stack runs out; the frame's array keeps each call big
// and the use after the call keeps the compiler from looping instead.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int RecurseForever(int depth) {
  volatile char frame[1024];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  return RecurseForever(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

// A stack overflow is caught on the guard's own stack and logged like any
// crash, as is an abort, and the process ends with 255; here in a child
// process of the test's, which the test makes crash (the shipped program
// has no way to be made to crash).
TEST(CrashGuardTest, AStackOverflowOrAnAbortIsLoggedAndEndsWith255) {
  struct Case {
    const char* name;
    void (*crash)();
    const char* line;
  } cases[] = {
      {"stack overflow", [] { ::_exit(RecurseForever(0) == 0 ? 4 : 5); },
       "\t-\tException caught C0000005\r\n\n"},
      {"abort", [] { std::abort(); }, "\t-\tException caught 40000015\r\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder temp("lv-kestro-crash");
    const std::string path = temp.path() + "/Exception.log";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!crash_guard::Install(path)) ::_exit(3);
      c.crash();
      ::_exit(6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    const std::string text = kestro_test::ReadWholeFile(path);
    EXPECT_EQ(text.size(), 17 + std::string(c.line).size()) << text;
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
}

}  // namespace
