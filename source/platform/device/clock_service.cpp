#include "platform/device/clock_service.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/device/doubles/service_doubles.h"
#include "platform/device/machine_changes.h"
#include "platform/device/run_command.h"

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

namespace {

// The zone's offset from UTC, in seconds east, at `moment`; false when it
// cannot be told.
bool OffsetAt(time_t moment, long* offset, tm* parts = nullptr) {
  tm local{};
  if (!localtime_r(&moment, &local)) return false;
  *offset = local.tm_gmtoff;
  if (parts) *parts = local;
  return true;
}

// "+02:00".
std::string OffsetText(long seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  const long minutes = (seconds < 0 ? -seconds : seconds) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
  return text;
}

}  // namespace

bool LocalTimeToTimespec(const LocalTime& time, timespec* moment, std::string* error, LocalTime* shown,
                         LocalTimeFit* fit) {
  if (!ClockFieldInRange(time.month, 1, 12) || !ClockFieldInRange(time.day, 1, 31) ||
      !ClockFieldInRange(time.hour, 0, 23) || !ClockFieldInRange(time.minute, 0, 59) ||
      !ClockFieldInRange(time.second, 0, 60) || !ClockFieldInRange(time.milliseconds, 0, 999) ||
      !ClockFieldInRange(time.year, 1970, 9999)) {
    if (error) *error = "The date or time is out of range";
    return false;
  }
  // 1. The fields as if they were UTC: the wall time's own count of
  //    seconds.
  tm parts{};
  parts.tm_year = time.year - 1900;
  parts.tm_mon = time.month - 1;
  parts.tm_mday = time.day;
  parts.tm_hour = time.hour;
  parts.tm_min = time.minute;
  parts.tm_sec = time.second;
  const time_t wall = timegm(&parts);
  // A day past the month's end (30 February) comes back as another date.
  if (parts.tm_mday != time.day || parts.tm_mon != time.month - 1) {
    if (error) *error = "The month has no such day";
    return false;
  }
  // 2. The offsets a day before and a day after (no zone is further than
  //    a day from UTC, and none changes its offset twice within two days):
  //    each gives a moment, which counts when the zone has that offset
  //    then.
  long before = 0;
  long after = 0;
  if (!OffsetAt(wall - 86400, &before) || !OffsetAt(wall + 86400, &after)) {
    if (error) *error = "The date or time cannot be represented";
    return false;
  }
  const time_t withBefore = wall - before;
  const time_t withAfter = wall - after;
  long offset = 0;
  const bool beforeFits = OffsetAt(withBefore, &offset) && offset == before;
  const bool afterFits = OffsetAt(withAfter, &offset) && offset == after;
  // 3. Both: shown twice, the first moment; one: that one; neither:
  //    skipped, with the offset before the change.
  time_t seconds = withBefore;
  LocalTimeFit how = LocalTimeFit::kOnce;
  if (beforeFits && afterFits && withBefore != withAfter) {
    how = LocalTimeFit::kTwice;
    seconds = withBefore < withAfter ? withBefore : withAfter;
  } else if (afterFits && !beforeFits) {
    seconds = withAfter;
  } else if (!beforeFits && !afterFits) {
    how = LocalTimeFit::kSkipped;
  }
  moment->tv_sec = seconds;
  moment->tv_nsec = static_cast<long>(time.milliseconds) * 1000000L;
  if (fit) *fit = how;
  if (shown) {
    tm local{};
    if (!OffsetAt(seconds, &offset, &local)) {
      *shown = time;
    } else {
      *shown = LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,    local.tm_hour,
                         local.tm_min,         local.tm_sec,     time.milliseconds};
    }
  }
  return true;
}

std::string LocalTimeNote(const LocalTime& time) {
  timespec moment{};
  LocalTime shown;
  LocalTimeFit fit = LocalTimeFit::kOnce;
  if (!LocalTimeToTimespec(time, &moment, nullptr, &shown, &fit)) return {};
  switch (fit) {
    case LocalTimeFit::kOnce:
      return {};
    case LocalTimeFit::kTwice: {
      long offset = 0;
      tm local{};
      OffsetAt(moment.tv_sec, &offset, &local);
      return "The time " + LocalTimeText(time) +
             " comes twice in the panel's time zone (the clocks go back then): the clock was set to the "
             "first, at UTC" +
             OffsetText(offset) + (local.tm_isdst > 0 ? " (summer time)" : "");
    }
    case LocalTimeFit::kSkipped:
      return "The time " + LocalTimeText(time) +
             " does not exist in the panel's time zone (the clocks go forward then): the clock was set to " +
             LocalTimeText(shown);
  }
  return {};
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

std::string ClockUnitName(const timespec& moment) {
  char name[96];
  std::snprintf(name, sizeof name, "lumivane-clock@%" PRId64 ".%06ld.service",
                static_cast<std::int64_t>(moment.tv_sec), moment.tv_nsec / 1000);
  return name;
}

int SetClockThroughUnit(const timespec& moment, std::string* reason, const std::string& systemctl) {
  if (moment.tv_sec < 0 || moment.tv_nsec < 0 || moment.tv_nsec >= 1000000000) {
    if (reason) *reason = "the moment cannot be set";
    return EINVAL;
  }
  const std::vector<std::string> words = {systemctl, "start", ClockUnitName(moment)};
  // A test: the system manager would have timedated set the machine's
  // clock, which no bar on this process could stop. Only a stand-in runs.
  if (systemctl == kSystemctl && ClockAndRebootDoublesOn()) {
    if (RecordServiceCall(kClockRecord, "start " + words[2], reason)) return 0;
    return EPERM;
  }
  const CommandOutcome outcome = RunAndWait(words, std::chrono::seconds(20));
  if (outcome.Succeeded()) return 0;
  if (reason) *reason = "systemctl start " + words[2] + ": " + outcome.Describe(words);
  return EPERM;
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
  // EPERM: the program may not set the clock itself and the clock's unit
  // it then starts was refused or failed; the reason is in that unit's
  // journal, not in this program's rights.
  if (error) {
    *error = failure == EPERM
                 ? "The clock was not set: this program may not set it, and its clock unit did not either "
                   "(timedated refuses while NTP keeps the clock; the unit's journal says why)"
                 : std::string("The clock could not be set: ") + std::strerror(failure);
  }
  return false;
}

}  // namespace platform::device
