#include "platform/device/clock_service.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/device/doubles/service_doubles.h"
#include "platform/device/machine_changes.h"

namespace platform::device {

namespace {

bool ClockFieldInRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

std::string LocalTimeText(const LocalTime& time) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", time.year, time.month, time.day,
                time.hour, time.minute, time.second, time.milliseconds);
  return text;
}

bool LocalTimeToTimespec(const LocalTime& time, timespec* moment, std::string* error, LocalTime* shown) {
  if (!ClockFieldInRange(time.month, 1, 12) || !ClockFieldInRange(time.day, 1, 31) ||
      !ClockFieldInRange(time.hour, 0, 23) || !ClockFieldInRange(time.minute, 0, 59) ||
      !ClockFieldInRange(time.second, 0, 60) || !ClockFieldInRange(time.milliseconds, 0, 999) ||
      !ClockFieldInRange(time.year, 1970, 9999)) {
    if (error) *error = "The date or time is out of range";
    return false;
  }
  tm parts{};
  parts.tm_year = time.year - 1900;
  parts.tm_mon = time.month - 1;
  parts.tm_mday = time.day;
  parts.tm_hour = time.hour;
  parts.tm_min = time.minute;
  parts.tm_sec = time.second;
  parts.tm_isdst = -1;  // the zone's rules decide whether summer time applies
  errno = 0;
  const time_t seconds = mktime(&parts);
  if (seconds == static_cast<time_t>(-1) && errno != 0) {
    if (error) *error = "The date or time cannot be represented";
    return false;
  }
  // A day past the month's end (30 February) comes back as another date.
  if (parts.tm_mday != time.day || parts.tm_mon != time.month - 1) {
    if (error) *error = "The month has no such day";
    return false;
  }
  moment->tv_sec = seconds;
  moment->tv_nsec = static_cast<long>(time.milliseconds) * 1000000L;
  if (shown) {
    // mktime moved a skipped time to the wall time its moment shows.
    *shown = LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,    parts.tm_hour,
                       parts.tm_min,         parts.tm_sec,     time.milliseconds};
  }
  return true;
}

LinuxClockService::LinuxClockService(SetClock setClock) : setClock_(std::move(setClock)) {
  if (setClock_) return;
  // Which clock is set is decided at each call, not when the service is
  // made: one made before a test barred machine changes stays barred.
  setClock_ = [](clockid_t clock, const timespec* moment) {
    if (!ClockAndRebootDoublesOn()) return SetMachineClock(clock, moment);
    // A test: the moment is recorded, the machine's clock stays as it is.
    char line[96];
    std::snprintf(line, sizeof line, "%s %" PRId64 ".%09ld",
                  clock == CLOCK_REALTIME ? "CLOCK_REALTIME" : "clock",
                  static_cast<std::int64_t>(moment->tv_sec), moment->tv_nsec);
    if (RecordServiceCall(kClockRecord, line)) return 0;
    errno = EIO;
    return -1;
  };
}

bool ClockService::SetTime(const timespec& moment, std::string* error) {
  tm parts{};
  const time_t seconds = moment.tv_sec;
  if (!localtime_r(&seconds, &parts)) {
    if (error) *error = "The date or time cannot be represented";
    return false;
  }
  return SetLocalTime({parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                       parts.tm_sec, static_cast<int>(moment.tv_nsec / 1000000)},
                      error);
}

bool LinuxClockService::SetLocalTime(const LocalTime& time, std::string* error) {
  timespec moment{};
  if (!LocalTimeToTimespec(time, &moment, error)) return false;
  return SetTime(moment, error);
}

bool LinuxClockService::SetTime(const timespec& moment, std::string* error) {
  errno = 0;
  if (setClock_(CLOCK_REALTIME, &moment) == 0) return true;
  const int failure = errno;
  if (error) {
    *error = failure == EPERM ? "Setting the clock needs the right to do so (CAP_SYS_TIME)"
                              : std::string("The clock could not be set: ") + std::strerror(failure);
  }
  return false;
}

}  // namespace platform::device
