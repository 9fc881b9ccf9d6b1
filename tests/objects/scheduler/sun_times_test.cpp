// Sun times: the calculation to the second, polar day and night, and the
// scheduler's script methods on real script Dates.
#include "objects/scheduler/sun_times.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/com/apartment.h"
#include "platform/script/script_test_util.h"

namespace {

// 00:00:01 local on that date, as schedules ask.
std::time_t LocalDate(int year, int month, int day) {
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_sec = 1;
  // The -1 leaves mktime to decide from the zone's own rules whether daylight time holds on that
  // date, so the result is one second past local midnight either way.
  when.tm_isdst = -1;
  return std::mktime(&when);
}

struct Clock {
  int year, month, day, hour, minute, second;
};

// localtime_r reads the time in the test machine's zone; 1900 is added to the year and 1 to the
// zero-based month so the fields read as written dates.
Clock Local(std::time_t time) {
  std::tm parts{};
  localtime_r(&time, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::string ClockText(const Clock& c) {
  char text[40];
  // Nineteen characters, "YYYY-MM-DD HH:MM:SS", the same form the cases and Show use, so results
  // compare as plain strings.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return text;
}

// Latitude 0, longitude 0: day 80 is 21 March and day 172 is 21 June in 2009.
struct SunCase {
  const char* name;
  int month, day;
  // Minutes as in the zone record: bias 0 gives sunrise 06:04:04 on day 80, and -600 gives
  // 16:04:04, ten hours later, while -330 gives 11:34:04.
  LONG bias;
  const char* sunrise;
  const char* sunset;
};

TEST(SunTimesTest, EquatorTimesToTheSecond) {
  const SunCase cases[] = {
      {"day 80", 3, 21, 0, "2009-03-21 06:04:04", "2009-03-21 18:10:35"},
      {"day 172", 6, 21, 0, "2009-06-21 05:57:59", "2009-06-21 18:05:21"},
      // Ten hours ahead of universal time: the sunset wraps into the same
      // date's early hours.
      {"bias -600", 3, 21, -600, "2009-03-21 16:04:04", "2009-03-21 04:10:35"},
      // Half-hour zones keep their half hour.
      {"bias -330", 3, 21, -330, "2009-03-21 11:34:04", "2009-03-21 23:40:35"},
  };
  SunCalculator sun;
  // Each case asks for sunrise and sunset on the same LocalDate, and the case name labels any
  // failure.
  for (const SunCase& c : cases) {
    std::time_t rise = 0, set = 0;
    ASSERT_EQ(sun.SunriseLocal(LocalDate(2009, c.month, c.day), c.bias, &rise), S_OK) << c.name;
    ASSERT_EQ(sun.SunsetLocal(LocalDate(2009, c.month, c.day), c.bias, &set), S_OK) << c.name;
    EXPECT_EQ(ClockText(Local(rise)), c.sunrise) << c.name;
    EXPECT_EQ(ClockText(Local(set)), c.sunset) << c.name;
  }
}

TEST(SunTimesTest, FirstDayOfTheYearIsComputed) {
  SunCalculator sun;
  // At 51.5 degrees on day 1 both times must be real numbers with sunrise before sunset.
  sun.latitude = 51.5;
  EXPECT_TRUE(std::isfinite(sun.SunriseUT(1)));
  EXPECT_TRUE(std::isfinite(sun.SunsetUT(1)));
  EXPECT_LT(sun.SunriseUT(1), sun.SunsetUT(1));
}

TEST(SunTimesTest, PolarDayAndNightFail) {
  SunCalculator sun;
  // At 80 degrees the solstices give no crossing: a NaN from SunriseUT goes with E_FAIL from both
  // local methods, in winter and summer alike.
  sun.latitude = 80;
  std::time_t result = 0;
  // Midwinter: the sun never rises.
  EXPECT_TRUE(std::isnan(sun.SunriseUT(DayOfYear(12, 21, false))));
  EXPECT_EQ(sun.SunriseLocal(LocalDate(2009, 12, 21), 0, &result), E_FAIL);
  EXPECT_EQ(sun.SunsetLocal(LocalDate(2009, 12, 21), 0, &result), E_FAIL);
  // Midsummer: it never sets.
  EXPECT_EQ(sun.SunriseLocal(LocalDate(2009, 6, 21), 0, &result), E_FAIL);
  EXPECT_EQ(sun.SunsetLocal(LocalDate(2009, 6, 21), 0, &result), E_FAIL);
}

// ---- Script methods on real Dates ----

class SunScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script engine lives in this single-threaded apartment; TearDown resets the engine before
    // CoUninitialize so its objects go while COM is still up.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    engine_ = std::make_unique<script_test::TestEngine>();
    // Script Dates reach C++ as date values, so the methods' Date objects
    // are stood in for by objects that forward to a real Date.
    ASSERT_EQ(
        engine_->Run(u"function Box(date) { var o = { date: date };"
                     u"  ['getDate', 'getMonth', 'getFullYear', 'getHours', 'getMinutes', 'getSeconds',"
                     u"   'getMilliseconds', 'setHours', 'setMinutes', 'setSeconds'].forEach(function (m) {"
                     u"    o[m] = function (v) { return date[m](v); }; });"
                     u"  return o; }"),
        S_OK);
  }
  void TearDown() override {
    engine_.reset();
    CoUninitialize();
  }

  // A script value kept in a global variable, and its IDispatch.
  ComPtr<IDispatch> Make(const std::u16string& variable, const std::u16string& expression) {
    // Assigning to a global variable keeps the Box alive and lets Show read its date later; a
    // value that is not an object yields a null pointer after the failed expectation.
    EXPECT_EQ(engine_->Run(variable + u" = " + expression + u";"), S_OK);
    ComVariant value = engine_->Eval(variable);
    EXPECT_EQ(value.vt, VT_DISPATCH);
    return ComPtr<IDispatch>(value.vt == VT_DISPATCH ? value.pdispVal : nullptr);
  }
  std::string Show(const std::u16string& variable) {
    // p pads to two digits and getMonth is zero-based, hence the +1, so the text matches
    // ClockText.
    return engine_->EvalText(
        u"(function (d) { function p(n) { return (n < 10 ? '0' : '') + n; } return "
        u"d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' + "
        u"p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds()); })(" +
        variable + u".date)");
  }

  std::unique_ptr<script_test::TestEngine> engine_;
};

TEST_F(SunScriptTest, SunriseSunsetTimesChangesOnlyTheTimesOfDay) {
  // Script months count from zero: 2 is March, 6 July and 10 November.
  ComPtr<IDispatch> day = Make(u"day", u"Box(new Date(2008, 2, 1, 12, 0, 0))");
  ComPtr<IDispatch> rise = Make(u"rise", u"Box(new Date(2010, 6, 4, 1, 2, 3))");
  ComPtr<IDispatch> set = Make(u"set", u"Box(new Date(2011, 10, 9, 1, 2, 3))");
  SunPlace place;
  place.latitude = -42.88;
  place.longitude = 147.33;
  // Every date gets -660, the same bias the expected times below are computed with.
  place.biasAt = [](DATE) { return LONG{-660}; };

  ASSERT_EQ(ScriptSunriseSunsetTimes(place, day.Get(), rise.Get(), set.Get()), S_OK);

  SunCalculator sun;
  sun.latitude = place.latitude;
  sun.longitude = place.longitude;
  std::time_t expectRise = 0, expectSet = 0;
  ASSERT_EQ(sun.SunriseLocal(LocalDate(2008, 3, 1), -660, &expectRise), S_OK);
  ASSERT_EQ(sun.SunsetLocal(LocalDate(2008, 3, 1), -660, &expectSet), S_OK);
  // substr(11) drops the date, leaving the time of day: rise and set keep their own dates and take
  // the times computed for day's date, 1 March 2008.
  const std::string riseTime = ClockText(Local(expectRise)).substr(11);
  const std::string setTime = ClockText(Local(expectSet)).substr(11);
  EXPECT_EQ(Show(u"rise"), "2010-07-04 " + riseTime);
  EXPECT_EQ(Show(u"set"), "2011-11-09 " + setTime);
  EXPECT_EQ(Show(u"day"), "2008-03-01 12:00:00");
  // A null rise or set Date is refused with E_POINTER.
  EXPECT_EQ(ScriptSunriseSunsetTimes(place, day.Get(), nullptr, set.Get()), E_POINTER);
}

TEST_F(SunScriptTest, SunriseTimeReturnsTheSameDate) {
  ComPtr<IDispatch> day = Make(u"day", u"Box(new Date(2009, 2, 21, 12, 0, 0))");
  SunPlace place;  // equator, bias 0
  IDispatch* result = nullptr;
  ASSERT_EQ(ScriptSunriseTime(place, day.Get(), &result), S_OK);
  // The result is the very object passed in, changed in place, and the caller holds a reference it
  // must release.
  EXPECT_EQ(result, day.Get());
  result->Release();
  EXPECT_EQ(Show(u"day"), "2009-03-21 06:04:04");
  ASSERT_EQ(ScriptSunsetTime(place, day.Get(), &result), S_OK);
  result->Release();
  EXPECT_EQ(Show(u"day"), "2009-03-21 18:10:35");
  EXPECT_EQ(ScriptSunsetTime(place, day.Get(), nullptr), E_POINTER);
}

TEST_F(SunScriptTest, FailuresLeaveTheDatesAlone) {
  ComPtr<IDispatch> winter = Make(u"winter", u"Box(new Date(2009, 11, 21, 12, 0, 0))");
  ComPtr<IDispatch> other = Make(u"other", u"Box(new Date(2009, 0, 2, 3, 4, 5))");
  ComPtr<IDispatch> notDate = Make(u"notDate", u"({ a: 1 })");
  SunPlace arctic;
  arctic.latitude = 80;
  IDispatch* result = nullptr;

  // A polar failure returns E_FAIL before any Date is written, so winter keeps 12:00:00.
  EXPECT_EQ(ScriptSunriseTime(arctic, winter.Get(), &result), E_FAIL);
  EXPECT_EQ(Show(u"winter"), "2009-12-21 12:00:00");
  // The same object passed as both rise and set stays untouched when the sun never rises.
  EXPECT_EQ(ScriptSunriseSunsetTimes(arctic, winter.Get(), other.Get(), other.Get()), E_FAIL);
  EXPECT_EQ(Show(u"other"), "2009-01-02 03:04:05");
  // Not a Date: read as 30 December 1899, before any sun time.
  EXPECT_EQ(ScriptSunriseTime(SunPlace{}, notDate.Get(), &result), E_FAIL);
  // No object is handed back when the call fails.
  EXPECT_EQ(result, nullptr);
}

}  // namespace
