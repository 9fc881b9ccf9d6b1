// Time zones: n-th weekdays, POSIX rules in the record's form, the bias of
// a date in southern and northern zones (the system's zone database and the
// registry's override), every zone ICU names by a Windows key name against
// the C library's own conversion, date values.
#include "objects/scheduler/time_zone.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unicode/ures.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "objects/objects_test_support.h"
#include "platform/base/strings.h"
#include "platform/registry/registry.h"
#include "support/temp_folder.h"

namespace {

using objects_test::DateOf;

// The registry in a temporary folder for the life of the object, with the
// time zones' rules written into it.
class TimeZoneRegistry {
 public:
  TimeZoneRegistry() {
    folder_ = temp_.path();
    ::setenv("LUMIVANE_REGISTRY_DIR", folder_.c_str(), 1);
  }
  ~TimeZoneRegistry() { ::unsetenv("LUMIVANE_REGISTRY_DIR"); }

  // A zone's "TZI" value: biases, then the standard and daylight rules
  // (month, weekday, occurrence).
  void SetZone(const std::u16string& name, LONG bias, LONG daylightBias, SYSTEMTIME standard,
               SYSTEMTIME daylight) {
    BYTE tzi[44] = {};
    auto putLong = [&](int at, LONG v) {
      for (int i = 0; i < 4; ++i) tzi[at + i] = static_cast<BYTE>(static_cast<DWORD>(v) >> (8 * i));
    };
    auto putTime = [&](int at, const SYSTEMTIME& t) {
      const WORD w[8] = {t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                         t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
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
  test_support::TempFolder temp_{"lv_time_zone_test"};
  std::string folder_;
};

// Sets an environment variable (or clears it, for null) for the life of
// the object; TZ is taken up by the C library at once.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnvironment() { Set(old_ ? old_->c_str() : nullptr); }
  void Set(const char* value) {
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
    tzset();
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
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
      {1, 0, 10, 2023, 1},                       // the month starts on that weekday
      {1, 0, 10, 2024, 6},                       // first Sunday of October 2024
      {2, 0, 3, 2024, 10},                       // second Sunday of March
      {5, 0, 3, 2024, 31},                       // the last is the fifth
      {5, 0, 10, 2024, 27},                      // the last is the fourth
      {5, 4, 2, 2024, 29},                       // leap February's fifth Thursday
      {4, 6, 2, 2021, 27},  {6, 0, 1, 2024, 0},  // no sixth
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

TEST(TimeZoneTest, SouthernZoneFromTheZoneDatabase) {
  TimeZoneRegistry registry;  // empty: the zone database's rules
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

TEST(TimeZoneTest, NorthernZonesFromTheZoneDatabase) {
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
  ExpectBiases(
      zone, {{"saturday", 2024, 3, 9, 300}, {"second sunday", 2024, 3, 10, 240}, {"july", 2024, 7, 1, 240}});
  // No daylight saving at all: the plain bias.
  LoadTimeZone(u"China Standard Time", &zone);
  ExpectBiases(zone, {{"winter", 2024, 1, 15, -480}, {"summer", 2024, 7, 15, -480}});
}

TEST(TimeZoneTest, RegistryValuesOverrideTheZoneDatabase) {
  TimeZoneRegistry registry;
  // Bias -600, daylight -60 from the first Sunday of October, standard from
  // the first Sunday of April, under a name the database knows with other
  // rules.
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

// The zone the C library takes from TZ (a zone id, a path, a rule, or
// empty for universal time), else from /etc/localtime.
TEST(TimeZoneTest, ThePlatformZoneIsTheCLibrarys) {
  struct {
    const char* tz;
    LONG bias;
    int daylightMonth;
    const char* name;
  } const cases[] = {
      {":America/New_York", 300, 3, "America/New_York"},
      {"Asia/Kolkata", -330, 0, "Asia/Kolkata"},
      {"/usr/share/zoneinfo/Australia/Sydney", -600, 10, "/usr/share/zoneinfo/Australia/Sydney"},
      {"<+05>-5", -300, 0, "<+05>-5"},
      {"", 0, 0, "UTC"},
  };
  ScopedEnvironment tz("TZ", nullptr);
  for (const auto& c : cases) {
    tz.Set(c.tz);
    TIME_ZONE_INFORMATION zone{};
    GetPlatformTimeZone(&zone);
    EXPECT_EQ(zone.Bias, c.bias) << c.tz;
    EXPECT_EQ(zone.DaylightDate.wMonth, c.daylightMonth) << c.tz;
    EXPECT_EQ(platform::ToUtf8(zone.StandardName), std::string(c.name).substr(0, 31))
        << c.tz;  // the record's room
  }

  // The machine's own zone: today's bias is the C library's offset now
  // (away from a change).
  tz.Set(nullptr);
  TIME_ZONE_INFORMATION zone{};
  GetPlatformTimeZone(&zone);
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const time_t threeDays = 3 * 24 * 3600;
  tm before{}, after{};
  const time_t earlier = now - threeDays, later = now + threeDays;
  localtime_r(&earlier, &before);
  localtime_r(&later, &after);
  if (before.tm_gmtoff == local.tm_gmtoff && after.tm_gmtoff == local.tm_gmtoff) {
    EXPECT_EQ(BiasAt(zone, true, DateOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)),
              -local.tm_gmtoff / 60);
  }
}

// The bias on the 10th and 15th of every month agrees with the C library's
// offset under the same TZ: zone names are file names with their exact
// letters ("nz" is no zone, so universal time, where "NZ" is New
// Zealand), and a rule whose two changes fall in one month is in daylight
// time for the rest of the year when the end comes before the start.
TEST(TimeZoneTest, TheBiasIsTheCLibrarys) {
  const char* const zones[] = {
      "nz",                       // no zone file of that name: universal time
      "NZ",                       // the zone file
      "XST-10XDT,M3.5.0,M3.1.0",  // daylight time but in March
      "XST5XDT,M4.1.0,M4.4.0",    // daylight time in April only
      // Both changes on one day: daylight time all year when the end (at
      // daylight time) comes before the start (at standard time), as the
      // same hour does; standard time all year when it comes after.
      "CET-1CEST,M1.2.0,M1.2.0",
      "XST5XDT,M6.1.0/1,M6.1.0/5",
      "XST-10XDT,M10.1.0/3,M10.1.0/2",
      "Europe/Berlin",
      "Australia/Sydney",
  };
  ScopedEnvironment tz("TZ", nullptr);
  for (const char* zoneName : zones) {
    tz.Set(zoneName);
    TIME_ZONE_INFORMATION zone{};
    GetPlatformTimeZone(&zone);
    for (int month = 1; month <= 12; ++month) {
      for (int day : {10, 15}) {
        tm noon{};
        noon.tm_year = 2024 - 1900;
        noon.tm_mon = month - 1;
        noon.tm_mday = day;
        noon.tm_hour = 12;
        const time_t at = timegm(&noon);
        tm local{};
        localtime_r(&at, &local);
        EXPECT_EQ(BiasAt(zone, true, DateOf(2024, month, day)), -local.tm_gmtoff / 60)
            << zoneName << " 2024-" << month << "-" << day;
      }
    }
  }
}

// A zone file of version `version` ('\0' for 1) whose rule is `rule`; `cut`
// bytes are taken off its end.
std::string ZoneFile(char version, const std::string& rule, size_t cut = 0) {
  auto header = [&] {
    std::string h = "TZif";
    h += version;
    h += std::string(15, '\0');
    const unsigned counts[6] = {0, 0, 0, 0, 1, 4};  // one local time type, four name bytes
    for (unsigned count : counts) {
      for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>(count >> shift & 0xFF);
    }
    return h;
  };
  const std::string data("\0\0\0\0\0\0UTC\0", 10);  // offset 0, not daylight, name "UTC"
  std::string file = header() + data;
  if (version != '\0') file += header() + data + "\n" + rule + "\n";
  file.resize(file.size() - cut);
  return file;
}

// Zone files that cannot be read keep the platform's zone; TZDIR moves the
// database, as it does for the C library.
TEST(TimeZoneTest, DamagedZoneFilesKeepThePlatformZone) {
  TimeZoneRegistry registry;
  test_support::TempFolder zoneFiles("lv_zone_files");
  const std::string folder = zoneFiles.path();
  const std::string id = ZoneIdForWindowsName(u"Eastern Standard Time");
  ASSERT_FALSE(id.empty());
  std::filesystem::create_directories(std::filesystem::path(folder + "/" + id).parent_path());
  ScopedEnvironment tzdir("TZDIR", folder.c_str());
  ScopedEnvironment tz("TZ", "<+03>-3");

  struct {
    const char* name;
    std::string file;
    LONG bias;  // -180: the platform's zone
  } const cases[] = {
      {"a readable file", ZoneFile('2', "<+07>-7"), -420},
      {"not a zone file", "not a zone file at all", -180},
      {"version 1, without a rule", ZoneFile('\0', ""), -180},
      {"cut short", ZoneFile('2', "<+07>-7", 12), -180},
      {"without its closing line end", ZoneFile('2', "<+07>-7", 1), -180},
      {"a rule that is none", ZoneFile('3', "<+07>"), -180},
  };
  for (const auto& c : cases) {
    std::ofstream(folder + "/" + id, std::ios::binary | std::ios::trunc) << c.file;
    TIME_ZONE_INFORMATION zone{};
    LoadTimeZone(u"Eastern Standard Time", &zone);
    EXPECT_EQ(zone.Bias, c.bias) << c.name;
  }
}

// ---- POSIX rules ----

struct RuleCase {
  const char* rule;
  LONG bias;
  LONG daylightBias;
  int daylightMonth, daylightWeek, daylightWeekday, daylightHour;  // the start; month 0 for none
  int standardMonth, standardWeek, standardWeekday, standardHour;  // the end
  const char* daylightName;
};

TEST(TimeZoneTest, PosixRulesMapOntoTheRecord) {
  const RuleCase cases[] = {
      {"<+05>-5", -300, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
      {"EST5", 300, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
      {"EST5EDT,M3.2.0,M11.1.0", 300, -60, 3, 2, 0, 2, 11, 1, 0, 2, "EDT"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, 3, 5, 0, 2, 10, 5, 0, 3, "CEST"},
      // Half-hour offsets, half an hour of daylight saving.
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", -630, -30, 10, 1, 0, 2, 4, 1, 0, 2, "+11"},
      {"NST3:30NDT,M3.2.0,M11.1.0", 210, -60, 3, 2, 0, 2, 11, 1, 0, 2, "NDT"},
      // Winter is the daylight period (negative saving).
      {"IST-1GMT0,M10.5.0,M3.5.0/1", -60, 60, 10, 5, 0, 2, 3, 5, 0, 1, "GMT"},
      // Times beyond the day stay on the rule's day.
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", 120, -60, 3, 5, 0, 23, 10, 5, 0, 0, "-01"},
      {"EET-2EEST,M4.5.5/0,M10.5.4/24", -120, -60, 4, 5, 5, 0, 10, 5, 4, 0, "EEST"},
      {"EET-2EEST,M3.4.4/50,M10.4.4/50", -120, -60, 3, 4, 4, 2, 10, 4, 4, 2, "EEST"},
      // Daylight time all year; fixed days of the year the record cannot hold.
      {"EST5EDT,0/0,J365/25", 240, 0, 0, 0, 0, 0, 0, 0, 0, 0, "EDT"},
      {"<+0330>-3:30<+0430>,J79/24,J263/24", -210, 0, 0, 0, 0, 0, 0, 0, 0, 0, "+0430"},
      // No dates: the C library's default.
      {"EST5EDT", 300, -60, 3, 2, 0, 2, 11, 1, 0, 2, "EDT"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.rule);
    TIME_ZONE_INFORMATION zone{};
    ASSERT_TRUE(ZoneFromPosixRule(c.rule, &zone));
    EXPECT_EQ(zone.Bias, c.bias);
    EXPECT_EQ(zone.StandardBias, 0);
    EXPECT_EQ(zone.DaylightBias, c.daylightBias);
    EXPECT_EQ(zone.DaylightDate.wMonth, c.daylightMonth);
    EXPECT_EQ(zone.DaylightDate.wDay, c.daylightWeek);
    EXPECT_EQ(zone.DaylightDate.wDayOfWeek, c.daylightWeekday);
    EXPECT_EQ(zone.DaylightDate.wHour, c.daylightHour);
    EXPECT_EQ(zone.StandardDate.wMonth, c.standardMonth);
    EXPECT_EQ(zone.StandardDate.wDay, c.standardWeek);
    EXPECT_EQ(zone.StandardDate.wDayOfWeek, c.standardWeekday);
    EXPECT_EQ(zone.StandardDate.wHour, c.standardHour);
    EXPECT_EQ(platform::ToUtf8(zone.DaylightName), c.daylightName);
  }

  for (const char* bad :
       {"", "5", "EST", "ES5", "<+05-5", "<+05>", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0",
        "EST5EDT,M3.2.7,M11.1.0", "EST5EDT,M3.2.0", "EST5EDT,M3.2.0,M11.1.0,", "EST5EDT,M3.2.0/200,M11.1.0",
        "EST5EDT,J0,J365", "EST25", "EST5:60"}) {
    TIME_ZONE_INFORMATION zone{};
    zone.Bias = 12345;
    EXPECT_FALSE(ZoneFromPosixRule(bad, &zone)) << bad;
    EXPECT_EQ(zone.Bias, 12345) << bad;
  }
}

// ---- The system's zone database against the C library ----

// Every Windows zone name in ICU's mapping.
std::vector<std::u16string> WindowsZoneNames() {
  std::vector<std::u16string> names;
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* bundle = ures_openDirect(nullptr, "windowsZones", &status);
  UResourceBundle* map = ures_getByKey(bundle, "mapTimezones", nullptr, &status);
  for (int32_t i = 0; U_SUCCESS(status) && i < ures_getSize(map); ++i) {
    UResourceBundle* entry = ures_getByIndex(map, i, nullptr, &status);
    if (U_SUCCESS(status)) names.push_back(platform::FromUtf8(ures_getKey(entry)));
    ures_close(entry);
  }
  ures_close(map);
  ures_close(bundle);
  return names;
}

// The C library's offset east of universal time, in seconds, at `when`
// (in the zone TZ names), and the local date there.
long OffsetAt(time_t when, tm* local = nullptr) {
  tm fields{};
  localtime_r(&when, &fields);
  if (local) *local = fields;
  return fields.tm_gmtoff;
}

// For every zone ICU names by a Windows key name: on the 5th and 20th of
// every month, at noon universal time, for ten years around this one, the
// bias of the local date equals the C library's offset for the zone id,
// except within three days of a change (the record's bias holds for whole
// days, and rules that change past midnight stay on their day).
//
// A zone file's rule is the one that holds since the zone's last change, so
// from this year on every zone must agree. Years before may differ where a
// zone's rules changed (Almaty, Mexico, Cairo, ...) or made an exception
// (Chile in 2022): those zones are compared for their current rule only,
// and listed. Morocco and Palestine leave their rule around Ramadan, each
// year on other dates, which no yearly rule expresses (their files list
// each of those changes): for them the Ramadan weeks may differ, at most
// three of the year's days compared.
TEST(TimeZoneTest, EveryWindowsZoneFollowsTheSystemZoneDatabase) {
  TimeZoneRegistry registry;
  const std::vector<std::u16string> names = WindowsZoneNames();
  ASSERT_GT(names.size(), 100u);
  const time_t now = time(nullptr);
  tm today{};
  gmtime_r(&now, &today);
  const int thisYear = today.tm_year + 1900;
  const int firstYear = thisYear - 5;
  const int lastYear = thisYear + 4;
  const std::u16string kRamadanZones[] = {u"Morocco Standard Time", u"West Bank Standard Time"};

  ScopedEnvironment tz("TZ", nullptr);
  std::vector<std::string> currentRuleOnly;
  for (const std::u16string& name : names) {
    const std::string windowsName = platform::ToUtf8(name);
    const std::string id = ZoneIdForWindowsName(name);
    ASSERT_FALSE(id.empty()) << windowsName;
    TIME_ZONE_INFORMATION zone{};
    LoadTimeZone(name, &zone);
    EXPECT_EQ(std::u16string(zone.StandardName), name.substr(0, 31));
    tz.Set((":" + id).c_str());
    const bool ramadanZone =
        std::find(std::begin(kRamadanZones), std::end(kRamadanZones), name) != std::end(kRamadanZones);

    int lastDifferentPastYear = 0;
    for (int year = firstYear; year <= lastYear; ++year) {
      std::vector<std::string> differences;
      for (int month = 1; month <= 12; ++month) {
        for (int day : {5, 20}) {
          tm utc{};
          utc.tm_year = year - 1900;
          utc.tm_mon = month - 1;
          utc.tm_mday = day;
          utc.tm_hour = 12;
          const time_t when = timegm(&utc);
          tm local{};
          const long offset = OffsetAt(when, &local);
          const time_t threeDays = 3 * 24 * 3600;
          if (OffsetAt(when - threeDays) != offset || OffsetAt(when + threeDays) != offset) continue;
          const LONG bias = BiasAt(zone, true, DateOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
          if (bias != -offset / 60) {
            differences.push_back(std::to_string(year) + "-" + std::to_string(month) + "-" +
                                  std::to_string(day) + ": bias " + std::to_string(bias) +
                                  ", the C library " + std::to_string(-offset / 60));
          }
        }
      }
      if (differences.empty()) continue;
      if (year < thisYear) {
        lastDifferentPastYear = year;
      } else if (!ramadanZone || differences.size() > 3) {
        for (const std::string& difference : differences)
          ADD_FAILURE() << windowsName << " (" << id << ") " << difference;
      }
    }
    if (lastDifferentPastYear) {
      currentRuleOnly.push_back(windowsName + " (" + id + ") from " +
                                std::to_string(lastDifferentPastYear + 1));
    }
  }
  std::string listed;
  for (const std::string& zone : currentRuleOnly) listed += "\n  " + zone;
  std::printf("Zones compared for their current rule only:%s\n", listed.c_str());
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
