// The machine's load as the tests scale their periods by it: a busy
// program sharing this test's one core makes it about two, and the
// periods follow.
#include "support/machine_load.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(MachineLoadTest, ABusyProgramOnTheSameCoreIsSeen) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  int core = 0;
  while (core < CPU_SETSIZE && !CPU_ISSET(core, &all)) ++core;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  // This thread and a busy child on one core of those this test may use.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const pid_t busy = ::fork();
  if (busy == 0) {
    for (volatile unsigned i = 0;; i = i + 1) {
    }
  }
  ASSERT_GT(busy, 0);
  const double shared = test_support::LoadFactor();
  ::kill(busy, SIGKILL);
  ::waitpid(busy, nullptr, 0);
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_GE(shared, 1.5);
  EXPECT_LE(shared, 8.0);
}

TEST(MachineLoadTest, PeriodsAreScaledAndRoundedUp) {
  EXPECT_EQ(test_support::ScaledMilliseconds("800,600,700", 1.0), "800,600,700");
  EXPECT_EQ(test_support::ScaledMilliseconds("800,600,700", 2.5), "2000,1500,1750");
  EXPECT_EQ(test_support::ScaledMilliseconds("3", 1.1), "4");
}

}  // namespace
