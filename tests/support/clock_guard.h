// A guard against tests that change the machine's clock: a GoogleTest
// listener that notes how far the wall clock (CLOCK_REALTIME) stands from
// the monotonic clock when each test starts, and fails the test when that
// distance has moved by more than a second by the time it ends (the
// fixture's tear-down included). The monotonic clock is never set, so the
// distance moves only when something set the wall clock (or a time
// service slewed it far, which no test machine does within one test).
//
// Every test program installs it (support/main/test_main.cpp).
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace test_support {

// CLOCK_REALTIME - CLOCK_MONOTONIC, in seconds. The wall clock is read
// between two reads of the monotonic clock and set against their middle;
// a reading whose two monotonic reads lie far apart (the thread was put
// off between them on a busy machine) is taken again, so that a pause of
// the reader is never mistaken for a step of the clock. `read` reads a
// clock (the guard's own test gives a stand-in).
inline double WallClockOffsetFrom(const std::function<timespec(clockid_t)>& read) {
  auto seconds = [](const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; };
  double offset = 0;
  double widest = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const double before = seconds(read(CLOCK_MONOTONIC));
    const double wall = seconds(read(CLOCK_REALTIME));
    const double after = seconds(read(CLOCK_MONOTONIC));
    const double width = after - before;
    // The narrowest bracket so far wins; one within a millisecond is
    // good enough to stop at.
    if (attempt == 0 || width < widest) {
      offset = wall - (before + width / 2);
      widest = width;
    }
    if (widest < 1e-3) break;
  }
  return offset;
}

// The same, from the machine's clocks.
inline double WallClockOffset() {
  return WallClockOffsetFrom([](clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return now;
  });
}

// What a step of the wall clock is said to be, for the failure message.
inline std::string DescribeClockStep(double seconds) {
  char text[160];
  std::snprintf(text, sizeof text,
                "the machine's clock moved by %+.3f s during this test (CLOCK_REALTIME - CLOCK_MONOTONIC); "
                "a test never sets the real clock",
                seconds);
  return text;
}

class ClockGuard : public ::testing::EmptyTestEventListener {
 public:
  // The largest move a test may make without failing.
  static constexpr double kToleranceSeconds = 1.0;

  // `offset` reads the distance between the clocks (the guard's own test
  // gives a stand-in).
  explicit ClockGuard(std::function<double()> offset = WallClockOffset) : offset_(std::move(offset)) {}

  void OnTestStart(const ::testing::TestInfo&) override { before_ = offset_(); }

  // Runs before the result printer's own OnTestEnd (test_main.cpp appends
  // the guard after it, and a test's end is heard in reverse order), so a
  // failure added here shows in the test's result line.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const double moved = offset_() - before_;
    if (std::fabs(moved) > kToleranceSeconds) {
      ADD_FAILURE_AT(test.file(), test.line()) << DescribeClockStep(moved);
    }
  }

 private:
  std::function<double()> offset_;
  double before_ = 0;
};

}  // namespace test_support
