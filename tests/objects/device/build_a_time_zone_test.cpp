// Build A's device time zone: the locale's Windows zone name becomes the
// system's zone through the time-zone service, and the wall clock is set
// back to the reading it had; names the zone database does not know change
// nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "objects/device/build_a/device_time_zone.h"
#include "platform/base/strings.h"

namespace build_a_time_zone_test {

using platform::device::LocalTime;

class RecordingClock final : public platform::device::ClockService {
 public:
  std::vector<LocalTime> set;
  bool SetLocalTime(const LocalTime& time, std::string*) override {
    set.push_back(time);
    return true;
  }
};

// A wall time a moment before the clocks go forward in much of Europe.
const LocalTime kWallTime{2026, 3, 29, 1, 59, 30, 250};

// The test's process runs in universal time (as the clock service reads its
// local times), whatever the machine's zone is.
class UniversalTimeProcess {
 public:
  UniversalTimeProcess() {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UniversalTimeProcess() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The clock is given the moment at which the new zone shows the wall time
// the panel showed before, here as universal time.
TEST(BuildATimeZoneTest, TheZoneChangesAndTheWallTimeStays) {
  UniversalTimeProcess utc;
  struct Case {
    const char16_t* windowsName;
    const char* zone;  // null: nothing changes
    LocalTime clockSetTo;
  } cases[] = {
      {u"W. Europe Standard Time", "Europe/Berlin", {2026, 3, 29, 0, 59, 30, 250}},  // still winter time
      {u"Tokyo Standard Time", "Asia/Tokyo", {2026, 3, 28, 16, 59, 30, 250}},
      {u"Nowhere Standard Time", nullptr, {}},  // no such zone
      {u"", nullptr, {}},                       // the locale names none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.windowsName));
    platform::device::RecordingTimeZoneService zones;
    RecordingClock clock;
    BuildATimeZone timeZone(&zones, &clock, [&](LocalTime* now) {
      *now = kWallTime;
      return true;
    });
    std::string error;
    EXPECT_EQ(timeZone.ApplyTimeZone(c.windowsName, &error), c.zone != nullptr) << error;
    EXPECT_TRUE(error.empty() || !c.zone) << error;
    if (c.zone) {
      EXPECT_EQ(zones.zones, std::vector<std::string>{c.zone});
      ASSERT_EQ(clock.set.size(), 1u);
      const LocalTime& t = clock.set[0];
      EXPECT_TRUE(t == c.clockSetTo) << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":"
                                     << t.minute << ":" << t.second << "." << t.milliseconds;
    } else {
      EXPECT_TRUE(zones.zones.empty());
      EXPECT_TRUE(clock.set.empty());
    }
  }
}

// A zone the service refuses leaves the clock alone.
TEST(BuildATimeZoneTest, ARefusedZoneLeavesTheClock) {
  platform::device::RecordingTimeZoneService zones;
  zones.refused = {"Europe/Berlin"};
  RecordingClock clock;
  BuildATimeZone timeZone(&zones, &clock, [](LocalTime* now) {
    *now = kWallTime;
    return true;
  });
  std::string error;
  EXPECT_FALSE(timeZone.ApplyTimeZone(u"W. Europe Standard Time", &error));
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  EXPECT_TRUE(clock.set.empty());
}

}  // namespace build_a_time_zone_test
