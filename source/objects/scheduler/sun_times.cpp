#include "objects/scheduler/sun_times.h"

#include <cmath>

#include "common/dispatch_helpers.h"
#include "objects/scheduler/time_zone.h"

namespace {

// Not M_PI: published sun times were computed with this value.
constexpr double kPi = 3.1415926;
double Rad(double degrees) { return degrees * kPi / 180; }
double Deg(double radians) { return radians * 180 / kPi; }

double SunUT(const SunCalculator& sun, int n, SunEvent event) {
  // The longitude in hours, and an approximate time of the event.
  const double lngHour = sun.longitude / 15;
  const double t = n + ((event == SunEvent::kSunrise ? 6 : 18) - lngHour) / 24;
  // The sun's mean anomaly and true longitude.
  const double M = 0.9856 * t - 3.289;
  const double L = std::fmod(0.020 * std::sin(Rad(2 * M)) + (1.916 * std::sin(Rad(M)) + M) + 282.634, 360);
  // Right ascension and declination.
  double RA = Deg(std::atan(0.91764 * std::tan(Rad(L))));
  const double sinDec = 0.39782 * std::sin(Rad(L));
  const double cosDec = std::cos(Rad(Deg(std::asin(sinDec))));
  // The local hour angle; not-a-number when the sun never gets there.
  const double cosH = (std::cos(Rad(sun.zenith)) - sinDec * std::sin(Rad(sun.latitude))) /
                      (cosDec * std::cos(Rad(sun.latitude)));
  const double H =
      event == SunEvent::kSunrise ? (360 - Deg(std::acos(cosH))) / 15 : Deg(std::acos(cosH)) / 15;
  // The right ascension in the quadrant of L, in hours.
  RA = (RA + (std::floor(L / 90) * 90 - std::floor(RA / 90) * 90)) / 15;
  // Universal time in [0, 24).
  double UT = H + RA - 0.06571 * t - 6.622 - lngHour;
  if (UT < 0) UT += 24;
  if (UT >= 24) UT -= 24;
  return UT;
}

HRESULT SunLocal(const SunCalculator& sun, std::time_t time, LONG biasMinutes, SunEvent event,
                 std::time_t* result) {
  std::tm date{};
  if (!localtime_r(&time, &date)) date = std::tm{0, 0, 0, 0, -1, -1900, 0, 0, 0, 0, nullptr};
  const int year = date.tm_year + 1900;
  const int month = date.tm_mon + 1;
  const int n = month >= 1 && month <= 12 ? DayOfYear(month, date.tm_mday, IsLeapYear(year)) : 0;

  // Minutes, not whole hours: zones such as +05:30 keep their half hour.
  double u = SunUT(sun, n, event) - biasMinutes / 60.0;
  if (std::isnan(u)) return E_FAIL;  // polar day or night
  if (u < 0) u += 24;
  u = std::fmod(u, 24);
  if (u < 0) u += 24;  // a bias of more than a day
  const int h = static_cast<int>(u);
  const int m = static_cast<int>((u - h) * 60);
  const int s = static_cast<int>(((u - h) * 60 - m) * 60);

  if (year < 1900 || month < 1 || month > 12 || date.tm_mday < 1 || date.tm_mday > 31 || h > 23 || m > 59 ||
      s > 59) {
    return E_FAIL;
  }
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = date.tm_mday;
  when.tm_hour = h;
  when.tm_min = m;
  when.tm_sec = s;
  when.tm_isdst = -1;
  const std::time_t made = std::mktime(&when);
  if (made == static_cast<std::time_t>(-1)) return E_INVALIDARG;
  *result = made;
  return S_OK;
}

// The calendar time of the script Date's day and the sun event on it.
HRESULT ScriptSunTime(const SunPlace& place, IDispatch* day, SunEvent event, std::time_t* result) {
  const DateValue value = ScriptDateToDate(day);
  SYSTEMTIME parts{};
  if (!value.valid || !VariantTimeToSystemTime(value.value, &parts) || parts.wYear < 1900) return E_FAIL;
  std::tm when{};
  when.tm_year = parts.wYear - 1900;
  when.tm_mon = parts.wMonth - 1;
  when.tm_mday = parts.wDay;
  when.tm_hour = parts.wHour;
  when.tm_min = parts.wMinute;
  when.tm_sec = parts.wSecond;
  when.tm_isdst = -1;
  const std::time_t time = std::mktime(&when);
  if (time == static_cast<std::time_t>(-1)) return E_FAIL;

  SunCalculator sun;
  sun.latitude = place.latitude;
  sun.longitude = place.longitude;
  const LONG bias = place.biasAt ? place.biasAt(value.value) : 0;
  return SunLocal(sun, time, bias, event, result);
}

void SetTimeOfDay(IDispatch* date, std::time_t time) {
  std::tm parts{};
  if (!localtime_r(&time, &parts)) parts.tm_hour = parts.tm_min = parts.tm_sec = -1;
  // A Date without one of these methods is left as it is for that part.
  CallMethodByName1(date, u"setHours", ComVariant(static_cast<LONG>(parts.tm_hour)), nullptr);
  CallMethodByName1(date, u"setMinutes", ComVariant(static_cast<LONG>(parts.tm_min)), nullptr);
  CallMethodByName1(date, u"setSeconds", ComVariant(static_cast<LONG>(parts.tm_sec)), nullptr);
}

HRESULT ScriptSunEventTime(const SunPlace& place, IDispatch* day, SunEvent event, IDispatch** result) {
  if (!result) return E_POINTER;
  std::time_t time = 0;
  const HRESULT hr = ScriptSunTime(place, day, event, &time);
  if (FAILED(hr)) return hr;
  SetTimeOfDay(day, time);
  day->AddRef();
  *result = day;
  return S_OK;
}

}  // namespace

double SunCalculator::SunriseUT(int n) const { return SunUT(*this, n, SunEvent::kSunrise); }
double SunCalculator::SunsetUT(int n) const { return SunUT(*this, n, SunEvent::kSunset); }

HRESULT SunCalculator::SunriseLocal(std::time_t time, LONG biasMinutes, std::time_t* result) const {
  return SunLocal(*this, time, biasMinutes, SunEvent::kSunrise, result);
}

HRESULT SunCalculator::SunsetLocal(std::time_t time, LONG biasMinutes, std::time_t* result) const {
  return SunLocal(*this, time, biasMinutes, SunEvent::kSunset, result);
}

HRESULT ScriptSunriseTime(const SunPlace& place, IDispatch* day, IDispatch** result) {
  return ScriptSunEventTime(place, day, SunEvent::kSunrise, result);
}

HRESULT ScriptSunsetTime(const SunPlace& place, IDispatch* day, IDispatch** result) {
  return ScriptSunEventTime(place, day, SunEvent::kSunset, result);
}

HRESULT ScriptSunriseSunsetTimes(const SunPlace& place, IDispatch* day, IDispatch* sunrise,
                                 IDispatch* sunset) {
  if (!sunrise || !sunset) return E_POINTER;
  std::time_t rise = 0;
  std::time_t set = 0;
  HRESULT hr = ScriptSunTime(place, day, SunEvent::kSunrise, &rise);
  if (SUCCEEDED(hr)) hr = ScriptSunTime(place, day, SunEvent::kSunset, &set);
  if (FAILED(hr)) return hr;
  SetTimeOfDay(sunrise, rise);
  SetTimeOfDay(sunset, set);
  return S_OK;
}
