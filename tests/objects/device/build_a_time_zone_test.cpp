// Build A's device time zone: the locale's Windows zone name becomes the
// system's zone through the time-zone service; names the zone database
// does not know change nothing. The clock is never touched: it counts UTC,
// which a change of zone leaves as it is (the real program's run, with the
// clock's double, is in tests/kestro/device_build_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/device/build_a/device_time_zone.h"
#include "platform/base/strings.h"

namespace build_a_time_zone_test {

TEST(BuildATimeZoneTest, TheLocalesZoneBecomesTheSystems) {
  struct Case {
    const char16_t* windowsName;
    const char* zone;  // null: nothing changes
  } cases[] = {
      {u"W. Europe Standard Time", "Europe/Berlin"},
      {u"Tasmania Standard Time", "Australia/Hobart"},
      {u"Nowhere Standard Time", nullptr},  // no such zone
      {u"", nullptr},                       // the locale names none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.windowsName));
    platform::device::RecordingTimeZoneService zones;
    BuildATimeZone timeZone(&zones);
    std::string error;
    EXPECT_EQ(timeZone.ApplyTimeZone(c.windowsName, &error), c.zone != nullptr) << error;
    EXPECT_TRUE(error.empty() || !c.zone) << error;
    if (c.zone) {
      EXPECT_EQ(zones.zones, std::vector<std::string>{c.zone});
    } else {
      EXPECT_TRUE(zones.zones.empty());
    }
  }
}

TEST(BuildATimeZoneTest, ARefusedZoneSaysWhy) {
  platform::device::RecordingTimeZoneService zones;
  zones.refused = {"Europe/Berlin"};
  BuildATimeZone timeZone(&zones);
  std::string error;
  EXPECT_FALSE(timeZone.ApplyTimeZone(u"W. Europe Standard Time", &error));
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

}  // namespace build_a_time_zone_test
