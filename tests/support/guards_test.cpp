// The guards every test program runs under: the machine bar refuses the
// calls that set the clock or restart the machine here and in every
// program started from here, the clock guard fails a test during which the
// wall clock moved against the monotonic clock by more than a second, and
// the service doubles are on for the whole program.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "machine_bar.h"
#include "support/clock_guard.h"
#include "support/service_doubles.h"

namespace {

TEST(ClockGuardTest, FailsTheTestOnlyWhenTheClockMovedMoreThanASecond) {
  struct Case {
    const char* name;
    double moved;  // seconds between the test's start and end
    bool fails;
  } cases[] = {
      {"still", 0.0, false},
      {"a slew within the tolerance", 0.9, false},
      {"stepped back nine hours", -32400.0, true},
      {"stepped forward", 2.0, true},
  };
  const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double offset = 1000.0;
    test_support::ClockGuard guard([&] { return offset; });
    guard.OnTestStart(test);
    offset += c.moved;
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      guard.OnTestEnd(test);
    }
    ASSERT_EQ(failures.size(), c.fails ? 1 : 0);
    if (c.fails) {
      EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
      EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("the machine's clock moved by"),
                std::string::npos);
    }
  }
}

// A reader put off between its reads of the two clocks (a busy machine)
// must not see the wall clock move: the reading is taken again.
TEST(ClockGuardTest, AReaderPutOffBetweenItsReadsSeesNoMove) {
  double monotonic = 500.0;
  int reads = 0;
  auto read = [&](clockid_t clock) {
    // Each read takes a microsecond; the third read, the end of the first
    // bracket, comes after the thread was put off for 4.456 s.
    monotonic += ++reads == 3 ? 4.456 : 1e-6;
    const double value = clock == CLOCK_REALTIME ? monotonic + 1000.0 : monotonic;
    timespec t{};
    t.tv_sec = static_cast<time_t>(value);
    t.tv_nsec = static_cast<long>((value - static_cast<double>(t.tv_sec)) * 1e9);
    return t;
  };
  EXPECT_NEAR(test_support::WallClockOffsetFrom(read), 1000.0, 1e-3);
  EXPECT_GT(reads, 3) << "the put-off reading was not taken again";
}

TEST(ServiceDoublesTest, AreOnForEveryTestProgram) {
  const std::string folder = platform::device::ServiceDoublesFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_TRUE(platform::device::RecordServiceCall(platform::device::kRebootRecord, "reboot"));
}

// The bar holds in this program and in a program it starts with an empty
// environment (where the doubles' variables are gone), whatever the user:
// the kernel answers every barred call with EACCES. The probes change
// nothing where the bar is missing (an invalid time, a restart without
// its magic numbers, reads of the clock's adjustment).
TEST(MachineBarTest, RefusesTheClockAndRestartHereAndInWhatThisStarts) {
  std::string here;
  EXPECT_TRUE(test_support::ProbeMachineBar(&here)) << here;

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], 1);
    char* const argv[] = {const_cast<char*>("probe"), const_cast<char*>(test_support::kMachineBarProbe),
                          nullptr};
    char* const noEnvironment[] = {nullptr};
    ::execve("/proc/self/exe", argv, noEnvironment);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string started;
  std::array<char, 512> buffer;
  for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) > 0;) started.append(buffer.data(), n);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << started;
}

}  // namespace
