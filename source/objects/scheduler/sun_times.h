// Sunrise and sunset: the Almanac for Computers calculation with the
// official zenith of 90°50', for schedules that run at an offset from them
// and for the scheduler's script methods that set a Date's time of day to
// them.
//
// Results are deliberately computed with pi as 3.1415926, as the system has
// always done: sun-relative schedules keep firing at the seconds they did.
//
// Threads: no shared state. The script functions call the Date objects on
// the caller's thread.
#pragma once

#include <ctime>
#include <functional>

#include "objects/scheduler/calendar.h"
#include "platform/com/com.h"

enum class SunEvent { kSunrise, kSunset };

struct SunCalculator {
  static constexpr double kOfficialZenith = 90.83333333333333;

  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
  double zenith = kOfficialZenith;

  // Hours of universal time in [0, 24) on day of year `n`; not-a-number
  // when the sun does not reach the zenith that day (polar day or night).
  double SunriseUT(int n) const;
  double SunsetUT(int n) const;

  // The calendar time of the date of `time` (local calendar) at the local
  // time of day of sunrise or sunset, `biasMinutes` being the minutes to add
  // to local time to get universal time. A sun event that wraps past
  // midnight stays on the same date. E_FAIL for polar day or night and
  // dates before 1900, E_INVALIDARG for a time the C library cannot
  // represent.
  HRESULT SunriseLocal(std::time_t time, LONG biasMinutes, std::time_t* result) const;
  HRESULT SunsetLocal(std::time_t time, LONG biasMinutes, std::time_t* result) const;
};

// ---- The scheduler's script methods ----
//
// A script Date's day, read by ScriptDateToDate (time_zone.h), gets its
// sunrise or sunset at the place; `biasAt` gives the zone's bias of a date
// (BiasAt of the scheduler's locale). The Date objects are changed in place
// through "setHours", "setMinutes" and "setSeconds" (a missing method is
// skipped); on failure nothing is changed.

struct SunPlace {
  double latitude = 0;
  double longitude = 0;
  std::function<LONG(DATE)> biasAt;  // null: bias 0
};

// `day` gets the time of day of its sunrise (sunset); *result is `day` with
// a reference added. E_POINTER for a null result, E_FAIL for a day that
// cannot be read or has no such event.
HRESULT ScriptSunriseTime(const SunPlace& place, IDispatch* day, IDispatch** result);
HRESULT ScriptSunsetTime(const SunPlace& place, IDispatch* day, IDispatch** result);
// `sunrise` and `sunset` keep their dates and take the times of day of the
// sunrise and sunset of `day`. Both are computed before either is changed.
HRESULT ScriptSunriseSunsetTimes(const SunPlace& place, IDispatch* day, IDispatch* sunrise,
                                 IDispatch* sunset);
