// Time zones as the scheduler uses them: a zone is a standard bias and, for
// zones with daylight saving, two yearly rules ("the n-th weekday of a
// month") at which daylight time starts and ends. The bias of a date is what
// turns the universal times of the sun calculation into local times of day.
//
// Zones are named by their Windows key names (as locale files name them).
// ICU maps those names to zone ids; the rules come from the system's zone
// database (the zone files under /usr/share/zoneinfo, or TZDIR, kept
// current by the system): the POSIX rule at the end of a zone's file, the
// rule that holds from its last listed change on. Values under the
// local-machine registry key kTimeZonesKey override the database for the
// zones they name.
//
// Also here: date values (days since 30 December 1899, as VT_DATE holds
// them) and how a script Date object is read into one.
//
// Threads: everything here is free of shared state and may run on any
// thread; ScriptDateToDate calls the Date object on the caller's thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/com.h"

// A calendar time. In a zone rule, wYear is 0, wDay is the occurrence (1..4,
// 5 for the last) and wDayOfWeek the weekday (0 Sunday).
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// Biases are minutes to add to local time to get universal time.
struct TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};

// Under HKEY_LOCAL_MACHINE; a zone's key holds "TZI" (44 bytes: bias,
// standard bias, daylight bias, standard date, daylight date, little-endian)
// and "Dlt" (the daylight name).
inline constexpr const char16_t* kTimeZonesKey =
    u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\";

// ---- Date values ----

// False for fields out of range (month 1..12, day 1..31, hour 0..23, minute
// and second 0..59, year 100..9999); milliseconds are ignored. A day past the
// month's end rolls into the next month, as the platform's conversion does.
bool SystemTimeToVariantTime(const SYSTEMTIME& time, DATE* date);
// To the nearest second; false outside years 100..9999.
bool VariantTimeToSystemTime(DATE date, SYSTEMTIME* time);

struct DateValue {
  DATE value = 0.0;
  bool valid = false;
};

// Reads a script Date through its "getDate" … "getMilliseconds" methods.
// When any call fails the value is 0.0 (30 December 1899) and valid; when
// the parts do not form a real date (an invalid Date, 31 February) it is
// invalid.
DateValue ScriptDateToDate(IDispatch* date);

// ---- Zone rules ----

// The day of the month of the k-th (1..4) or last (5) weekday w (0 Sunday)
// of month m (1..12) of year y; 0 for any other k.
int NthWeekday(int k, int w, int m, int y);

// Minutes to add to local time to get universal time on the date. Without
// daylight saving (not wanted, or the zone has no rules) the plain bias all
// year. The transition days count entirely as the new period. When both
// changes fall on one day, the year is daylight time when the end comes
// before the start on that day (their hours, in the times that hold before
// each), else standard time, as the C library has it.
LONG BiasAt(const TIME_ZONE_INFORMATION& zone, bool useDaylightSaving, DATE date);

// A POSIX zone rule ("EST5EDT,M3.2.0,M11.1.0", "<+05>-5",
// "CET-1CEST,M3.5.0,M10.5.0/3") in the record's form: the standard offset
// is the bias; a daylight period given as "month, week, weekday" days
// becomes the daylight date (its start), the standard date (its end) and
// the daylight bias; daylight time all year ("...,0/0,J365/25") is a plain
// bias of the daylight offset; periods given by day of the year, which the
// record cannot hold, leave standard time all year. The daylight name is
// the rule's daylight designation; the standard name is left empty. False,
// with the record untouched, for text that is no such rule.
bool ZoneFromPosixRule(std::string_view rule, TIME_ZONE_INFORMATION* zone);

// The zone id whose file holds the rules of that Windows key name (ICU's
// mapping, for the world as a whole), or of another name ICU knows for the
// same zone when the database lacks the first; empty when there is none.
std::string ZoneIdForWindowsName(const std::u16string& windowsName);

// The zone the system itself runs in, as the C library finds it (TZ, else
// /etc/localtime; universal time when neither can be read), its rule as it
// stands now. The standard name is the zone's id (or TZ's text).
void GetPlatformTimeZone(TIME_ZONE_INFORMATION* zone);

// The zone of that Windows key name: the platform's zone first; then, for a
// name that is not empty, the database's rule for its zone; then the
// registry's "TZI" and "Dlt" values of the name, when present, replace
// them. An unknown name, or a zone file that cannot be read, keeps the
// platform's zone. The standard name is the given name.
void LoadTimeZone(const std::u16string& name, TIME_ZONE_INFORMATION* zone);
