#include "objects/device/build_a/device_time_zone.h"

#include <time.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <ctime>
#include <memory>

#include "objects/scheduler/time_zone.h"
#include "platform/base/strings.h"

namespace {

bool ReadSystemLocalTime(platform::device::LocalTime* now) {
  timespec moment{};
  if (::clock_gettime(CLOCK_REALTIME, &moment) != 0) return false;
  std::tm local{};
  const time_t seconds = moment.tv_sec;
  if (!::localtime_r(&seconds, &local)) return false;
  now->year = local.tm_year + 1900;
  now->month = local.tm_mon + 1;
  now->day = local.tm_mday;
  now->hour = local.tm_hour;
  now->minute = local.tm_min;
  now->second = local.tm_sec;
  now->milliseconds = static_cast<int>(moment.tv_nsec / 1000000);
  return true;
}

// The same moment as the wall time `wall` in the zone `zoneId`, expressed as
// a local time of the process's own zone: what the clock service, which
// reads a local time in the process's zone, must be given so that the new
// zone shows `wall`. The process may still run in the old zone (the C
// library reads its zone once), so the moment is found through ICU. False
// when ICU does not know the zone or the moment cannot be expressed.
bool InProcessZone(const platform::device::LocalTime& wall, const std::string& zoneId,
                   platform::device::LocalTime* local) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
  if (!zone || *zone == icu::TimeZone::getUnknown()) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(zone.release(), status);
  if (U_FAILURE(status)) return false;
  calendar.clear();
  calendar.set(wall.year, wall.month - 1, wall.day, wall.hour, wall.minute, wall.second);
  calendar.set(UCAL_MILLISECOND, wall.milliseconds);
  const UDate moment = calendar.getTime(status);  // milliseconds since 1970 UTC
  if (U_FAILURE(status)) return false;
  const double seconds = std::floor(moment / 1000.0);
  const time_t whole = static_cast<time_t>(seconds);
  std::tm parts{};
  if (!::localtime_r(&whole, &parts)) return false;
  local->year = parts.tm_year + 1900;
  local->month = parts.tm_mon + 1;
  local->day = parts.tm_mday;
  local->hour = parts.tm_hour;
  local->minute = parts.tm_min;
  local->second = parts.tm_sec;
  local->milliseconds = static_cast<int>(moment - seconds * 1000.0);
  return true;
}

}  // namespace

BuildATimeZone::BuildATimeZone(platform::device::TimeZoneService* zones,
                               platform::device::ClockService* clock, ReadLocalTime readLocalTime)
    : zones_(zones), clock_(clock), readLocalTime_(std::move(readLocalTime)) {
  if (!readLocalTime_) readLocalTime_ = ReadSystemLocalTime;
}

bool BuildATimeZone::ApplyTimeZone(const std::u16string& windowsZoneName, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  error->clear();
  if (windowsZoneName.empty()) return false;
  const std::string zoneId = ZoneIdForWindowsName(windowsZoneName);
  if (zoneId.empty()) {
    *error = "the time zone \"" + platform::ToUtf8(windowsZoneName) + "\" is not known";
    return false;
  }
  if (!zones_) {
    *error = "no time-zone service";
    return false;
  }

  // The wall time before the change, set back after it.
  platform::device::LocalTime wallTime;
  const bool noted = readLocalTime_(&wallTime);
  if (!zones_->SetZone(zoneId, error)) return false;
  platform::device::LocalTime local;
  if (!noted) {
    *error = "the local time could not be read, so the clock was not set back";
  } else if (!InProcessZone(wallTime, zoneId, &local)) {
    *error = "the wall time cannot be found in the zone " + zoneId + ", so the clock was not set back";
  } else if (clock_ && !clock_->SetLocalTime(local, error)) {
    *error = "the clock was not set back: " + *error;
  }
  return true;
}
