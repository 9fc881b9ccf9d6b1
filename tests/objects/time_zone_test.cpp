// Time zones: n-th weekdays, the bias of a date in southern and northern
// zones (ICU's rules and the registry's override), date values.
#include "objects/time_zone.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "objects_test_support.h"
#include "platform/registry/registry.h"

namespace {

using objects_test::DateOf;

// The registry in a temporary folder for the life of the object, with the
// time zones' rules written into it.
class TimeZoneRegistry {
 public:
  TimeZoneRegistry() {
    char pattern[] = "/tmp/lv_time_zone_test_XXXXXX";
    folder_ = mkdtemp(pattern) ? pattern : "";
    ::setenv("LUMIVANE_REGISTRY_DIR", folder_.c_str(), 1);
  }
  ~TimeZoneRegistry() {
    ::unsetenv("LUMIVANE_REGISTRY_DIR");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // A zone's "TZI" value: biases, then the standard and daylight rules
  // (month, weekday, occurrence).
  void SetZone(const std::u16string& name, LONG bias, LONG daylightBias, SYSTEMTIME standard, SYSTEMTIME daylight) {
    BYTE tzi[44] = {};
    auto putLong = [&](int at, LONG v) {
      for (int i = 0; i < 4; ++i) tzi[at + i] = static_cast<BYTE>(static_cast<DWORD>(v) >> (8 * i));
    };
    auto putTime = [&](int at, const SYSTEMTIME& t) {
      const WORD w[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
      for (int i = 0; i < 8; ++i) {
        tzi[at + 2 * i] = static_cast<BYTE>(w[i]);
        tzi[at + 2 * i + 1] = static_cast<BYTE>(w[i] >> 8);
      }
    };
    putLong(0, bias);
    putLong(4, 0);
    putLong(8, daylightBias);
    putTime(12, standard);
    putTime(28, daylight);
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kTimeZonesKey) + name;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(key, u"TZI", 0, REG_BINARY, tzi, sizeof tzi), ERROR_SUCCESS);
    RegCloseKey(key);
  }

 private:
  std::string folder_;
};

SYSTEMTIME Rule(int month, int weekday, int occurrence) {
  SYSTEMTIME t{};
  t.wMonth = static_cast<WORD>(month);
  t.wDayOfWeek = static_cast<WORD>(weekday);
  t.wDay = static_cast<WORD>(occurrence);
  t.wHour = 2;
  return t;
}

TEST(TimeZoneTest, NthWeekday) {
  struct {
    int k, w, m, y, day;
  } const cases[] = {
      {1, 0, 10, 2023, 1},   // the month starts on that weekday
      {1, 0, 10, 2024, 6},   // first Sunday of October 2024
      {2, 0, 3, 2024, 10},   // second Sunday of March
      {5, 0, 3, 2024, 31},   // the last is the fifth
      {5, 0, 10, 2024, 27},  // the last is the fourth
      {5, 4, 2, 2024, 29},   // leap February's fifth Thursday
      {4, 6, 2, 2021, 27},
      {6, 0, 1, 2024, 0},  // no sixth
      {0, 0, 1, 2024, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NthWeekday(c.k, c.w, c.m, c.y), c.day) << c.k << "/" << c.w << "/" << c.m << "/" << c.y;
  }
}

struct BiasCase {
  const char* name;
  int year, month, day;
  LONG bias;
};

void ExpectBiases(const TIME_ZONE_INFORMATION& zone, std::initializer_list<BiasCase> cases) {
  for (const BiasCase& c : cases) {
    EXPECT_EQ(BiasAt(zone, true, DateOf(c.year, c.month, c.day)), c.bias) << c.name;
  }
}

TEST(TimeZoneTest, SouthernZoneFromIcu) {
  TimeZoneRegistry registry;  // empty: ICU's rules
  TIME_ZONE_INFORMATION zone{};
  LoadTimeZone(u"AUS Eastern Standard Time", &zone);
  EXPECT_EQ(std::u16string(zone.StandardName), u"AUS Eastern Standard Time");
  // Daylight time from the first Sunday of October to the first Sunday of
  // April.
  ExpectBiases(zone, {{"summer", 2024, 1, 15, -660},
                      {"winter", 2024, 7, 15, -600},
                      {"day before standard", 2024, 4, 6, -660},
                      {"standard day", 2024, 4, 7, -600},
                      {"day before daylight", 2024, 10, 5, -600},
                      {"daylight day", 2024, 10, 6, -660},
                      {"new year's eve", 2024, 12, 31, -660}});
  EXPECT_EQ(BiasAt(zone, false, DateOf(2024, 1, 15)), -600);
}

TEST(TimeZoneTest, NorthernZonesFromIcu) {
  TimeZoneRegistry registry;
  TIME_ZONE_INFORMATION zone{};
  LoadTimeZone(u"W. Europe Standard Time", &zone);
  ExpectBiases(zone, {{"winter", 2024, 1, 15, -60},
                      {"summer", 2024, 7, 15, -120},
                      {"day before daylight", 2024, 3, 30, -60},
                      {"daylight day", 2024, 3, 31, -120},
                      {"day before standard", 2024, 10, 26, -120},
                      {"standard day", 2024, 10, 27, -60}});
  // The second Sunday of March counts entirely as daylight time.
  LoadTimeZone(u"Eastern Standard Time", &zone);
  ExpectBiases(zone, {{"saturday", 2024, 3, 9, 300}, {"second sunday", 2024, 3, 10, 240}, {"july", 2024, 7, 1, 240}});
  // No daylight saving at all: the plain bias.
  LoadTimeZone(u"China Standard Time", &zone);
  ExpectBiases(zone, {{"winter", 2024, 1, 15, -480}, {"summer", 2024, 7, 15, -480}});
}

TEST(TimeZoneTest, RegistryValuesOverrideIcu) {
  TimeZoneRegistry registry;
  // Bias -600, daylight -60 from the first Sunday of October, standard from
  // the first Sunday of April, under a name ICU also knows with other rules.
  registry.SetZone(u"W. Europe Standard Time", -600, -60, Rule(4, 0, 1), Rule(10, 0, 1));
  TIME_ZONE_INFORMATION zone{};
  LoadTimeZone(u"w. europe standard time", &zone);  // key names in any case
  ExpectBiases(zone, {{"january", 2024, 1, 15, -660}, {"july", 2024, 7, 15, -600}});
  EXPECT_EQ(BiasAt(zone, false, DateOf(2024, 1, 15)), -600);

  // A name only the registry knows.
  registry.SetZone(u"Panel Test Zone", 300, -60, Rule(11, 0, 1), Rule(3, 0, 2));
  LoadTimeZone(u"Panel Test Zone", &zone);
  ExpectBiases(zone, {{"second sunday", 2024, 3, 10, 240}, {"first sunday", 2024, 11, 3, 300}});
}

TEST(TimeZoneTest, UnknownOrEmptyNamesKeepThePlatformZone) {
  TimeZoneRegistry registry;
  TIME_ZONE_INFORMATION platformZone{};
  GetPlatformTimeZone(&platformZone);
  for (const char16_t* name : {u"", u"No Such Zone Anywhere"}) {
    TIME_ZONE_INFORMATION zone{};
    LoadTimeZone(name, &zone);
    EXPECT_EQ(zone.Bias, platformZone.Bias);
    EXPECT_EQ(zone.DaylightDate.wMonth, platformZone.DaylightDate.wMonth);
  }
}

TEST(TimeZoneTest, DamagedRulesGiveThePlainBias) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = -600;
  zone.DaylightBias = -60;
  zone.StandardDate = Rule(4, 0, 1);
  zone.DaylightDate = Rule(10, 0, 1);
  EXPECT_EQ(BiasAt(zone, true, DateOf(2024, 1, 15)), -660);
  zone.DaylightDate = Rule(13, 0, 1);  // no such month
  EXPECT_EQ(BiasAt(zone, true, DateOf(2024, 1, 15)), -600);
  zone.DaylightDate = Rule(10, 9, 1);  // no such weekday
  EXPECT_EQ(BiasAt(zone, true, DateOf(2024, 1, 15)), -600);
  zone.DaylightDate = Rule(10, 0, 6);  // no such occurrence
  EXPECT_EQ(BiasAt(zone, true, DateOf(2024, 1, 15)), -600);
}

TEST(TimeZoneTest, DateValuesRoundTrip) {
  EXPECT_EQ(DateOf(1899, 12, 30), 0.0);
  EXPECT_EQ(DateOf(1900, 1, 1), 2.0);
  EXPECT_EQ(DateOf(2008, 3, 1), 39508.0);
  SYSTEMTIME time{2008, 3, 0, 1, 18, 30, 15, 0};
  DATE date = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(time, &date));
  SYSTEMTIME back{};
  ASSERT_TRUE(VariantTimeToSystemTime(date, &back));
  EXPECT_EQ(back.wYear, 2008);
  EXPECT_EQ(back.wDay, 1);
  EXPECT_EQ(back.wDayOfWeek, 6);  // a Saturday
  EXPECT_EQ(back.wHour, 18);
  EXPECT_EQ(back.wMinute, 30);
  EXPECT_EQ(back.wSecond, 15);
  // Before the epoch the time of day still counts forward.
  ASSERT_TRUE(SystemTimeToVariantTime(SYSTEMTIME{1899, 12, 0, 29, 6, 0, 0, 0}, &date));
  EXPECT_EQ(date, -1.25);
  time.wMonth = 13;
  EXPECT_FALSE(SystemTimeToVariantTime(time, &date));
}

}  // namespace
