// The guards every test program runs under: the clock guard fails a test
// during which the wall clock moved against the monotonic clock by more
// than a second, and the service doubles are on for the whole program.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(ServiceDoublesTest, AreOnForEveryTestProgram) {
  const std::string folder = platform::device::ServiceDoublesFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_TRUE(platform::device::RecordServiceCall(platform::device::kRebootRecord, "reboot"));
}

}  // namespace
