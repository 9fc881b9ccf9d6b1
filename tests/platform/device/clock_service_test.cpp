// The clock service: a local time becomes the moment it names, and the
// clock call (never the real one here) gets it, with a clear message when
// the program lacks the right to set the clock.
#include "platform/device/clock_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/clock_guard.h"
#include "support/scoped_env.h"
#include "support/service_doubles.h"
#include "support/temp_folder.h"

namespace {

using platform::device::LinuxClockService;
using platform::device::LocalTime;

// Runs the test in the time zone `zone`, and gives the old one back.
class ClockZoneTest : public ::testing::Test {
 protected:
  void UseZone(const char* zone) {
    if (const char* old = getenv("TZ")) oldZone_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  void TearDown() override {
    if (oldZone_) {
      setenv("TZ", oldZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> oldZone_;
};

// What the clock call was given.
struct ClockCall {
  clockid_t clock;
  timespec moment;
};

TEST_F(ClockZoneTest, LocalTimeInTheSystemsZone) {
  UseZone("UTC0");
  timespec moment{};
  std::string error;
  ASSERT_TRUE(platform::device::LocalTimeToTimespec({2015, 12, 31, 23, 59, 58, 500}, &moment, &error))
      << error;
  EXPECT_EQ(moment.tv_sec, 1451606398);
  EXPECT_EQ(moment.tv_nsec, 500000000L);
  // The same wall-clock time an hour east of it is an hour earlier.
  UseZone("CET-1");
  ASSERT_TRUE(platform::device::LocalTimeToTimespec({2015, 12, 31, 23, 59, 58, 500}, &moment, &error))
      << error;
  EXPECT_EQ(moment.tv_sec, 1451606398 - 3600);
}

// Where the zone's offset changes: a time the wall clock shows twice (the
// hour the clocks go back) is its first moment, still in summer time; one
// it skips (the hour the clocks go forward) is read with the offset before
// the change, so the clock shows it an hour later. Both edges, in a zone
// of each hemisphere, with the seconds either side of them.
TEST_F(ClockZoneTest, TimesTheZoneShowsTwiceOrSkipsFollowOneRule) {
  using platform::device::LocalTimeFit;
  struct Case {
    const char* zone;
    LocalTime time;
    time_t moment;
    LocalTime shown;
    LocalTimeFit fit;
  } cases[] = {
      // Berlin, 29 March 2026: 02:00 CET becomes 03:00 CEST.
      {"Europe/Berlin",
       {2026, 3, 29, 1, 59, 59, 0},
       1774745999,
       {2026, 3, 29, 1, 59, 59, 0},
       LocalTimeFit::kOnce},
      {"Europe/Berlin",
       {2026, 3, 29, 2, 30, 0, 0},
       1774747800,
       {2026, 3, 29, 3, 30, 0, 0},
       LocalTimeFit::kSkipped},
      {"Europe/Berlin",
       {2026, 3, 29, 3, 0, 0, 0},
       1774746000,
       {2026, 3, 29, 3, 0, 0, 0},
       LocalTimeFit::kOnce},
      // Berlin, 25 October 2026: 03:00 CEST becomes 02:00 CET.
      {"Europe/Berlin",
       {2026, 10, 25, 1, 59, 59, 0},
       1792886399,
       {2026, 10, 25, 1, 59, 59, 0},
       LocalTimeFit::kOnce},
      {"Europe/Berlin",
       {2026, 10, 25, 2, 0, 0, 0},
       1792886400,
       {2026, 10, 25, 2, 0, 0, 0},
       LocalTimeFit::kTwice},
      {"Europe/Berlin",
       {2026, 10, 25, 2, 30, 0, 0},
       1792888200,
       {2026, 10, 25, 2, 30, 0, 0},
       LocalTimeFit::kTwice},
      {"Europe/Berlin",
       {2026, 10, 25, 3, 0, 0, 0},
       1792893600,
       {2026, 10, 25, 3, 0, 0, 0},
       LocalTimeFit::kOnce},
      // Hobart, 5 April 2026: 03:00 AEDT becomes 02:00 AEST.
      {"Australia/Hobart",
       {2026, 4, 5, 2, 30, 0, 0},
       1775316600,
       {2026, 4, 5, 2, 30, 0, 0},
       LocalTimeFit::kTwice},
      {"Australia/Hobart",
       {2026, 4, 5, 3, 0, 0, 0},
       1775322000,
       {2026, 4, 5, 3, 0, 0, 0},
       LocalTimeFit::kOnce},
      // Hobart, 4 October 2026: 02:00 AEST becomes 03:00 AEDT.
      {"Australia/Hobart",
       {2026, 10, 4, 1, 59, 59, 0},
       1791043199,
       {2026, 10, 4, 1, 59, 59, 0},
       LocalTimeFit::kOnce},
      {"Australia/Hobart",
       {2026, 10, 4, 2, 30, 0, 0},
       1791045000,
       {2026, 10, 4, 3, 30, 0, 0},
       LocalTimeFit::kSkipped},
      {"Australia/Hobart",
       {2026, 10, 4, 3, 0, 0, 0},
       1791043200,
       {2026, 10, 4, 3, 0, 0, 0},
       LocalTimeFit::kOnce},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + platform::device::LocalTimeText(c.time));
    UseZone(c.zone);
    timespec moment{};
    LocalTime shown;
    LocalTimeFit fit = LocalTimeFit::kOnce;
    std::string error;
    ASSERT_TRUE(platform::device::LocalTimeToTimespec(c.time, &moment, &error, &shown, &fit)) << error;
    EXPECT_EQ(moment.tv_sec, c.moment);
    EXPECT_EQ(platform::device::LocalTimeText(shown), platform::device::LocalTimeText(c.shown));
    EXPECT_EQ(fit, c.fit);
    // The clock is given that moment, and the note says what happened.
    std::vector<ClockCall> calls;
    LinuxClockService clock([&](clockid_t id, const timespec* set) {
      calls.push_back({id, *set});
      return 0;
    });
    ASSERT_TRUE(clock.SetLocalTime(c.time, &error)) << error;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].moment.tv_sec, c.moment);
    EXPECT_EQ(platform::device::LocalTimeNote(c.time).empty(), c.fit == LocalTimeFit::kOnce);
  }
  UseZone("Europe/Berlin");
  EXPECT_EQ(
      platform::device::LocalTimeNote({2026, 10, 25, 2, 30, 0, 0}),
      "The time 2026-10-25 02:30:00.000 comes twice in the panel's time zone (the clocks go back then): "
      "the clock was set to the first, at UTC+02:00 (summer time)");
  EXPECT_EQ(platform::device::LocalTimeNote({2026, 3, 29, 2, 30, 0, 0}),
            "The time 2026-03-29 02:30:00.000 does not exist in the panel's time zone (the clocks go forward "
            "then): the clock was set to 2026-03-29 03:30:00.000");
}

TEST_F(ClockZoneTest, RefusesDatesThatDoNotExist) {
  UseZone("UTC0");
  struct Case {
    const char* name;
    LocalTime time;
  } cases[] = {
      {"month 13", {2015, 13, 1, 0, 0, 0, 0}},
      {"month 0", {2015, 0, 1, 0, 0, 0, 0}},
      {"day 0", {2015, 1, 0, 0, 0, 0, 0}},
      {"30 February", {2015, 2, 30, 0, 0, 0, 0}},
      {"29 February of a common year", {2015, 2, 29, 0, 0, 0, 0}},
      {"hour 24", {2015, 1, 1, 24, 0, 0, 0}},
      {"minute 60", {2015, 1, 1, 0, 60, 0, 0}},
      {"1000 milliseconds", {2015, 1, 1, 0, 0, 0, 1000}},
      {"negative milliseconds", {2015, 1, 1, 0, 0, 0, -1}},
      {"before 1970", {1969, 12, 31, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<ClockCall> calls;
    LinuxClockService clock([&](clockid_t id, const timespec* moment) {
      calls.push_back({id, *moment});
      return 0;
    });
    std::string error;
    EXPECT_FALSE(clock.SetLocalTime(c.time, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_TRUE(calls.empty()) << c.name << ": the clock was set";
  }
  // A leap year has its 29 February.
  timespec moment{};
  EXPECT_TRUE(platform::device::LocalTimeToTimespec({2016, 2, 29, 12, 0, 0, 0}, &moment, nullptr));
}

TEST_F(ClockZoneTest, SetsTheRealTimeClock) {
  UseZone("UTC0");
  std::vector<ClockCall> calls;
  LinuxClockService clock([&](clockid_t id, const timespec* moment) {
    calls.push_back({id, *moment});
    return 0;
  });
  std::string error;
  ASSERT_TRUE(clock.SetLocalTime({2015, 12, 31, 23, 59, 58, 500}, &error)) << error;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].clock, CLOCK_REALTIME);
  EXPECT_EQ(calls[0].moment.tv_sec, 1451606398);
  EXPECT_EQ(calls[0].moment.tv_nsec, 500000000L);
}

TEST_F(ClockZoneTest, SaysWhyTheClockWasNotSet) {
  UseZone("UTC0");
  struct Case {
    int error;
    const char* message;
  } cases[] = {
      {EPERM,
       "The clock was not set: this program may not set it, and its clock unit did not either (timedated "
       "refuses while NTP keeps the clock; the unit's journal says why)"},
      {EINVAL, "The clock could not be set: Invalid argument"},
  };
  for (const Case& c : cases) {
    LinuxClockService clock([&](clockid_t, const timespec*) {
      errno = c.error;
      return -1;
    });
    std::string error;
    EXPECT_FALSE(clock.SetLocalTime({2015, 12, 31, 23, 59, 58, 500}, &error));
    EXPECT_EQ(error, c.message);
  }
}

// The system's own clock call with the doubles on (as in every test
// program): the moment is recorded and the machine's clock stays.
TEST_F(ClockZoneTest, TheSystemsCallIsOnlyRecordedUnderTheDoubles) {
  UseZone("UTC0");
  test_support::TempFolder temp("lv-clock-doubles");
  test_support::ServiceDoublesIn doubles(temp.path());
  const double before = test_support::WallClockOffset();
  LinuxClockService clock;
  std::string error;
  ASSERT_TRUE(clock.SetLocalTime({2001, 2, 3, 4, 5, 6, 7}, &error)) << error;
  EXPECT_EQ(doubles.Record(platform::device::kClockRecord),
            std::vector<std::string>{"CLOCK_REALTIME 981173106.007000000"});
  EXPECT_NEAR(test_support::WallClockOffset(), before, 1.0);
}

}  // namespace

namespace {

// A program without the right to set the clock starts the clock's unit for
// the moment (a stand-in of systemctl here, which records its words and
// answers as told), and reports the unit's refusal or failure as EPERM.
TEST(ClockUnitTest, StartsTheUnitOfTheMomentAndReportsItsFailure) {
  test_support::TempFolder folder("lv-clock-unit");
  const std::string systemctl = folder.File("systemctl");
  const std::string words = folder.File("words");
  struct Case {
    timespec moment;
    int status;  // the stand-in's
    int answer;
    const char* unit;  // null: nothing started
  } cases[] = {
      {{1765900000, 250000000}, 0, 0, "lumivane-clock@1765900000.250000.service"},
      {{0, 999}, 0, 0, "lumivane-clock@0.000000.service"},
      {{1765900000, 0}, 1, EPERM, "lumivane-clock@1765900000.000000.service"},  // refused, or NTP on
      {{-1, 0}, 0, EINVAL, nullptr},
      {{1765900000, 1000000000}, 0, EINVAL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.moment.tv_sec) + "." + std::to_string(c.moment.tv_nsec));
    std::ofstream(systemctl) << "#!/bin/sh\necho \"$@\" > '" << words << "'\nexit " << c.status << "\n";
    ASSERT_EQ(::chmod(systemctl.c_str(), 0700), 0);
    ::unlink(words.c_str());
    std::string reason;
    EXPECT_EQ(platform::device::SetClockThroughUnit(c.moment, &reason, systemctl), c.answer) << reason;
    std::ifstream in(words);
    std::string started;
    std::getline(in, started);
    EXPECT_EQ(started, c.unit ? std::string("start ") + c.unit : std::string());
    if (c.answer == EPERM) {
      EXPECT_EQ(reason,
                std::string("systemctl start ") + c.unit + ": \"" + systemctl + "\" ended with status 1");
    }
  }
}

// The machine's own systemctl (found through PATH) is never run in a test,
// where the system manager would have the machine's clock set: with the
// doubles on, the start is recorded; with them off, it is refused. A
// systemctl first in PATH that records its words shows it was not run.
TEST(ClockUnitTest, TheMachinesOwnSystemctlIsNeverRunInATest) {
  test_support::TempFolder folder("lv-clock-own");
  const std::string words = folder.File("words");
  std::ofstream(folder.File("systemctl")) << "#!/bin/sh\necho \"$@\" > '" << words << "'\n";
  ASSERT_EQ(::chmod(folder.File("systemctl").c_str(), 0700), 0);
  const char* path = std::getenv("PATH");
  test_support::ScopedVariable searched("PATH", folder.path() + ":" + (path ? path : ""));
  const timespec moment{1765900000, 250000000};
  std::string reason;
  {
    test_support::ServiceDoublesIn doubles(folder.File("doubles"));
    EXPECT_EQ(platform::device::SetClockThroughUnit(moment, &reason), 0) << reason;
    EXPECT_EQ(doubles.Record(platform::device::kClockRecord),
              std::vector<std::string>{"start lumivane-clock@1765900000.250000.service"});
  }
  {
    test_support::ServiceDoublesOff real;
    EXPECT_EQ(platform::device::SetClockThroughUnit(moment, &reason), EPERM);
    EXPECT_NE(reason.find("no service doubles folder"), std::string::npos) << reason;
  }
  EXPECT_FALSE(std::ifstream(words).good()) << "the systemctl found through PATH was run";
}

}  // namespace
