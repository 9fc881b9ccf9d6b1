/*
 * Converts between SYSTEMTIME, DATE (days counted from 30 December 1899, with the time of day as
 * the fraction) and script Date objects, and builds TIME_ZONE_INFORMATION records that BiasAt then
 * evaluates for a given date. Date conversions go through a day count since 1 January 1970, offset
 * by kDateEpoch. A zone record is filled in three layers by LoadTimeZone: the platform's default
 * zone from ICU, then the ICU zone mapped from the Windows name, then the registry's TZI value for
 * that name. ICU's yearly rules are turned into the record's "k-th weekday of a month" form, and
 * BiasAt expands that form back into a day with NthWeekday.
 */
#include "objects/time_zone.h"

#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/dtrule.h>
#include <unicode/timezone.h>
#include <unicode/tzrule.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "common/dispatch_helpers.h"
#include "objects/sun_times.h"
#include "platform/com/variant_convert.h"
#include "platform/registry/registry.h"

namespace {

// Days since 1 January 1970 of a proleptic Gregorian date.
long DaysFromCivil(long y, unsigned m, unsigned d) {
  // Counts the year from March, so a leap day is the last day of its year; 15 February 2000 is
  // taken as day 351 of year 1999.
  y -= m <= 2;
  // Floors toward minus infinity, so negative years fall into the right 400-year era.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year: 1 March gives 0, and 1 February gives (153*11+2)/5 = 337.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Traced for 1 January 1970: era 4, yoe 369, doy 306, doe 135080, so 584388 + 135080 − 719468 =
  // 0.
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, long* y, unsigned* m, unsigned* d) {
  z += 719468;
  // Inverse of DaysFromCivil: the same shift to a March-based count, with era floored as above.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days within the era before dividing by 365, so the last day of a leap year
  // stays in that year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long>(yoe) + era * 400 + (*m <= 2);
}

// The day count of the DATE epoch; subtracting it turns days since 1970 into DATE days.
const long kDateEpoch = DaysFromCivil(1899, 12, 30);

int DaysInMonth(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Expects month in 1..12; February gives 29 only in a leap year.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// ---- ICU rules in the record's form ----

// A yearly rule as "the k-th weekday of a month". ICU's "weekday on or after
// day d" is exact for d = 1, 8, 15, 22 and "on or before the month's last
// day" is the last; other anchors (a few zones use them) take the nearest
// occurrence, which moves the change by at most a few days. Fixed dates
// cannot be written this way: false.
bool RuleToSystemTime(const icu::AnnualTimeZoneRule& rule, SYSTEMTIME* date) {
  const icu::DateTimeRule* when = rule.getRule();
  if (!when) return false;
  *date = {};
  date->wMonth = static_cast<WORD>(when->getRuleMonth() + 1);
  // ICU counts weekdays from 1 for Sunday, while the record counts from 0.
  date->wDayOfWeek = static_cast<WORD>(when->getRuleDayOfWeek() - 1);
  const int dayOfMonth = when->getRuleDayOfMonth();
  switch (when->getDateRuleType()) {
    case icu::DateTimeRule::DOW: {
      const int week = when->getRuleWeekInMonth();
      // A negative week (counted from the month's end) and any week past 4 both become 5, meaning
      // the last one.
      date->wDay = static_cast<WORD>(week < 0 || week > 4 ? 5 : week);
      break;
    }
    case icu::DateTimeRule::DOW_GEQ_DOM:
      // From the 25th onward the occurrence is taken as the month's last.
      if (dayOfMonth >= 25) {
        date->wDay = 5;
      } else {
        // The 1st, 8th, 15th and 22nd give weeks 1 to 4 exactly; any other day d gives d/7+1, so
        // "on or after the 10th" becomes week 2.
        const int k = (dayOfMonth - 1) % 7 == 0 ? (dayOfMonth - 1) / 7 + 1 : dayOfMonth / 7 + 1;
        date->wDay = static_cast<WORD>(k < 1 ? 1 : k > 4 ? 4 : k);
      }
      break;
    case icu::DateTimeRule::DOW_LEQ_DOM:
      // "On or before the 21st" gives 21/7 = 3; from the 28th on it gives the last; below 7 it
      // gives 1.
      date->wDay = static_cast<WORD>(dayOfMonth >= 28 ? 5 : dayOfMonth / 7 < 1 ? 1 : dayOfMonth / 7);
      break;
    default:
      return false;
  }
  const int32_t millis = when->getRuleMillisInDay();
  // Seconds are dropped, and 24:00 wraps to hour 0.
  date->wHour = static_cast<WORD>(millis / 3600000 % 24);
  date->wMinute = static_cast<WORD>(millis / 60000 % 60);
  return true;
}

void CopyName(const icu::UnicodeString& from, WCHAR (&to)[32]) {
  std::memset(to, 0, sizeof to);
  // Keeps at most 31 characters so the zeroed last slot stays the terminator.
  const int32_t length = from.length() < 31 ? from.length() : 31;
  for (int32_t i = 0; i < length; ++i) to[i] = static_cast<WCHAR>(from.charAt(i));
}

void CopyName(const std::u16string& from, WCHAR (&to)[32]) {
  std::memset(to, 0, sizeof to);
  const size_t length = from.size() < 31 ? from.size() : 31;
  for (size_t i = 0; i < length; ++i) to[i] = from[i];
}

// The zone's rules as they stand now; the names are left to the caller.
bool FillFromIcu(const icu::TimeZone& tz, TIME_ZONE_INFORMATION* zone) {
  const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&tz);
  if (!basic) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::InitialTimeZoneRule* initial = nullptr;
  icu::AnnualTimeZoneRule* standard = nullptr;
  icu::AnnualTimeZoneRule* daylight = nullptr;
  // The rules come back owned by the caller and are wrapped at once, so every return below frees
  // them.
  basic->getSimpleRulesNear(icu::Calendar::getNow(), initial, standard, daylight, status);
  std::unique_ptr<icu::InitialTimeZoneRule> ownInitial(initial);
  std::unique_ptr<icu::AnnualTimeZoneRule> ownStandard(standard);
  std::unique_ptr<icu::AnnualTimeZoneRule> ownDaylight(daylight);
  if (U_FAILURE(status) || !initial) return false;

  TIME_ZONE_INFORMATION filled{};
  if (standard && daylight) {
    // ICU gives offsets in ms east of UTC, while the record wants minutes west; a raw offset of
    // +3600000 gives Bias −60.
    filled.Bias = -standard->getRawOffset() / 60000;
    filled.DaylightBias = -daylight->getDSTSavings() / 60000;
    if (!RuleToSystemTime(*standard, &filled.StandardDate) || !RuleToSystemTime(*daylight, &filled.DaylightDate)) {
      // No rule of the record's form: standard time all year.
      filled.StandardDate = {};
      filled.DaylightDate = {};
      filled.DaylightBias = 0;
    }
  } else {
    // Without a yearly pair, any saving in effect is folded into the single Bias.
    filled.Bias = -(initial->getRawOffset() + initial->getDSTSavings()) / 60000;
  }
  // filled started zeroed, so the caller's names are copied in before the whole record is
  // replaced.
  std::memcpy(filled.StandardName, zone->StandardName, sizeof filled.StandardName);
  std::memcpy(filled.DaylightName, zone->DaylightName, sizeof filled.DaylightName);
  *zone = filled;
  return true;
}

bool LoadFromIcu(const std::u16string& windowsName, TIME_ZONE_INFORMATION* zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString id;
  // A null region asks ICU for the default zone of that Windows name.
  icu::TimeZone::getIDForWindowsID(icu::UnicodeString(windowsName.data(), static_cast<int32_t>(windowsName.size())),
                                   nullptr, id, status);
  if (U_FAILURE(status) || id.isEmpty()) return false;
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(id));
  // An id that ICU cannot resolve yields the unknown zone rather than null.
  if (!tz || *tz == icu::TimeZone::getUnknown()) return false;
  if (!FillFromIcu(*tz, zone)) return false;
  icu::UnicodeString daylightName;
  // Only the daylight name comes from ICU; LoadTimeZone sets the standard name.
  tz->getDisplayName(true, icu::TimeZone::LONG, icu::Locale::getEnglish(), daylightName);
  CopyName(daylightName, zone->DaylightName);
  return true;
}

// Little-endian, matching the byte order of the stored value.
LONG ReadLong(const BYTE* p) {
  return static_cast<LONG>(static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
                           static_cast<DWORD>(p[3]) << 24);
}

SYSTEMTIME ReadSystemTime(const BYTE* p) {
  WORD w[8];
  for (int i = 0; i < 8; ++i) w[i] = static_cast<WORD>(p[2 * i] | p[2 * i + 1] << 8);
  return SYSTEMTIME{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
}

bool LoadFromRegistry(const std::u16string& name, TIME_ZONE_INFORMATION* zone) {
  const std::u16string path = std::u16string(kTimeZonesKey) + name;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // Three LONG biases followed by two 16-byte SYSTEMTIMEs: 12 + 16 + 16 = 44.
  BYTE tzi[44];
  DWORD size = sizeof tzi;
  DWORD type = 0;
  // A value of any other size is rejected, leaving zone untouched.
  const bool read = RegQueryValueEx(key, u"TZI", nullptr, &type, tzi, &size) == ERROR_SUCCESS && size == sizeof tzi;
  if (read) {
    *zone = {};
    zone->Bias = ReadLong(tzi);
    zone->StandardBias = ReadLong(tzi + 4);
    zone->DaylightBias = ReadLong(tzi + 8);
    zone->StandardDate = ReadSystemTime(tzi + 12);
    zone->DaylightDate = ReadSystemTime(tzi + 28);
    CopyName(name, zone->StandardName);
    // At most 64 bytes; the last character stays the terminator.
    BYTE daylight[64] = {};
    DWORD daylightSize = sizeof daylight;
    if (RegQueryValueEx(key, u"Dlt", nullptr, &type, daylight, &daylightSize) == ERROR_SUCCESS) {
      // Pairs bytes into UTF-16 units, stopping at 31 characters; an odd trailing byte is dropped.
      for (DWORD i = 0; i + 1 < daylightSize && i / 2 < 31; i += 2) {
        zone->DaylightName[i / 2] = static_cast<WCHAR>(daylight[i] | daylight[i + 1] << 8);
      }
    }
  }
  RegCloseKey(key);
  return read;
}

bool IsRule(const SYSTEMTIME& date) {
  // Checks the record's rule form: a month, week 1 to 5 and a weekday 0 to 6.
  return date.wMonth >= 1 && date.wMonth <= 12 && date.wDay >= 1 && date.wDay <= 5 && date.wDayOfWeek <= 6;
}

}  // namespace

// ---- Date values ----

bool SystemTimeToVariantTime(const SYSTEMTIME& time, DATE* date) {
  // Day 31 passes for every month; the day is added as an offset, so 31 April rolls over into 1
  // May.
  if (time.wYear < 100 || time.wYear > 9999 || time.wMonth < 1 || time.wMonth > 12 || time.wDay < 1 ||
      time.wDay > 31 || time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59) {
    return false;
  }
  const long days = DaysFromCivil(time.wYear, time.wMonth, 1) + (time.wDay - 1) - kDateEpoch;
  const double fraction = (time.wHour * 3600.0 + time.wMinute * 60.0 + time.wSecond) / 86400.0;
  // Before the epoch the whole days count down while the time of day still
  // counts up.
  *date = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
  return true;
}

bool VariantTimeToSystemTime(DATE date, SYSTEMTIME* time) {
  if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0) return false;
  double whole = std::trunc(date);
  // Takes the magnitude of the fraction, matching the sign rule above, and rounds to whole
  // seconds.
  long seconds = std::lround(std::fabs(date - whole) * 86400.0);
  // Rounding can reach a full day, e.g. 0.9999999 gives 86400; that carries into the next day at
  // 00:00:00, or into the previous day for negative values.
  if (seconds >= 86400) {
    seconds -= 86400;
    whole += date < 0 ? -1 : 1;
  }
  long y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(static_cast<long>(whole) + kDateEpoch, &y, &m, &d);
  if (y < 100 || y > 9999) return false;
  const long days = static_cast<long>(whole) + kDateEpoch;
  *time = {};
  time->wYear = static_cast<WORD>(y);
  time->wMonth = static_cast<WORD>(m);
  time->wDay = static_cast<WORD>(d);
  // Adding 7 lifts negative remainders; day 0 maps to 4, which is Thursday.
  time->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);  // 1 January 1970 was a Thursday
  time->wHour = static_cast<WORD>(seconds / 3600);
  time->wMinute = static_cast<WORD>(seconds / 60 % 60);
  time->wSecond = static_cast<WORD>(seconds % 60);
  return true;
}

DateValue ScriptDateToDate(IDispatch* date) {
  static const char16_t* const kGetters[7] = {u"getDate",    u"getMonth",   u"getFullYear",    u"getHours",
                                              u"getMinutes", u"getSeconds", u"getMilliseconds"};
  ComVariant parts[7];
  for (int i = 0; i < 7; ++i) {
    if (!date || !CallMethodByName0(date, kGetters[i], &parts[i])) return DateValue{0.0, true};
  }
  WORD fields[7] = {};
  for (int i = 0; i < 7; ++i) {
    // A getter that answered nothing leaves its field at 0.
    if (parts[i].vt == VT_EMPTY) continue;
    ComVariant number;
    // An invalid Date answers NaN, which no field can hold.
    if (FAILED(VariantChangeType(&number, &parts[i], 0, VT_UI2))) return DateValue{0.0, false};
    fields[i] = number.uiVal;
  }
  SYSTEMTIME time{};
  time.wDay = fields[0];
  time.wMonth = static_cast<WORD>(fields[1] + 1);  // script months count from 0
  time.wYear = fields[2];
  time.wHour = fields[3];
  time.wMinute = fields[4];
  time.wSecond = fields[5];
  time.wMilliseconds = fields[6];

  DateValue result;
  SYSTEMTIME back{};
  // The round trip rejects fields that roll over, such as 31 April, which comes back as 1 May;
  // milliseconds are not compared.
  result.valid = SystemTimeToVariantTime(time, &result.value) && VariantTimeToSystemTime(result.value, &back) &&
                 back.wYear == time.wYear && back.wMonth == time.wMonth && back.wDay == time.wDay &&
                 back.wHour == time.wHour && back.wMinute == time.wMinute && back.wSecond == time.wSecond;
  return result;
}

// ---- Zone rules ----

int NthWeekday(int k, int w, int m, int y) {
  // Any argument out of range answers 0.
  if (k < 1 || k > 5 || w < 0 || w > 6 || m < 1 || m > 12) return 0;
  const long first = DaysFromCivil(y, static_cast<unsigned>(m), 1);
  const int firstWeekday = static_cast<int>(((first % 7) + 7 + 4) % 7);
  // With the 1st on a Thursday (4) and Sunday (0) wanted, this gives 1 + (0 − 4 + 7) % 7 = 4.
  const int firstMatch = 1 + (w - firstWeekday + 7) % 7;
  if (k < 5) return firstMatch + 7 * (k - 1);
  const int fifth = firstMatch + 28;
  // A month without a fifth such weekday falls back to the fourth.
  return fifth <= DaysInMonth(m, y) ? fifth : firstMatch + 21;
}

LONG BiasAt(const TIME_ZONE_INFORMATION& zone, bool useDaylightSaving, DATE date) {
  if (!useDaylightSaving) return zone.Bias;
  const SYSTEMTIME& daylight = zone.DaylightDate;
  const SYSTEMTIME& standard = zone.StandardDate;
  // Month 0 means a zone without daylight saving; anything else out of range
  // is a damaged record, read the same way.
  if (!IsRule(daylight) || !IsRule(standard)) return zone.Bias;
  SYSTEMTIME day{};
  if (!VariantTimeToSystemTime(date, &day)) return zone.Bias;

  const int y = day.wYear;
  const bool leap = IsLeapYear(y);
  const int d = DayOfYear(day.wMonth, day.wDay, leap);
  const int start =
      DayOfYear(daylight.wMonth, NthWeekday(daylight.wDay, daylight.wDayOfWeek, daylight.wMonth, y), leap);
  const int end = DayOfYear(standard.wMonth, NthWeekday(standard.wDay, standard.wDayOfWeek, standard.wMonth, y), leap);
  // Daylight saving starting later in the year than it ends means a southern zone, whose daylight
  // period wraps over New Year.
  const bool northern = daylight.wMonth <= standard.wMonth;
  // Compares whole days only, so the change counts from the start of its day; the rule's hour is
  // not used here.
  const bool inDaylight = northern ? (start <= d && d < end) : (d < end || d >= start);
  return zone.Bias + (inDaylight ? zone.DaylightBias : zone.StandardBias);
}

void GetPlatformTimeZone(TIME_ZONE_INFORMATION* zone) {
  *zone = {};
  // Starts from a zeroed record; if ICU cannot fill the rules, only the zone id remains, as the
  // standard name.
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createDefault());
  if (!tz) return;
  icu::UnicodeString id;
  tz->getID(id);
  CopyName(id, zone->StandardName);
  FillFromIcu(*tz, zone);
}

void LoadTimeZone(const std::u16string& name, TIME_ZONE_INFORMATION* zone) {
  // Always fills the platform zone first, so an empty or unknown name still leaves a usable
  // record.
  GetPlatformTimeZone(zone);
  if (name.empty()) return;
  // Once ICU knows the name, the given name replaces the ICU id as the standard name.
  if (LoadFromIcu(name, zone)) CopyName(name, zone->StandardName);
  // A registry key for the name overwrites the biases, dates and names; when the key is missing,
  // the earlier layers stay.
  LoadFromRegistry(name, zone);
}
