// The panel's clock: setting the system time from a local date and time
// (as the user or a project sees it, in the system's time zone).
//
//   platform::device::LinuxClockService clock;
//   std::string error;
//   if (!clock.SetLocalTime({2015, 12, 31, 23, 59, 58, 500}, &error)) log(error);
//
// Setting the clock needs the right to do so (CAP_SYS_TIME); a program
// without it starts the clock's unit (SetClockThroughUnit), and when that is
// refused too, the call fails with a message that says so.
//
// Threads: any thread.
#pragma once

#include <time.h>

#include <functional>
#include <string>

namespace platform::device {

// A local date and time; month 1-12, day 1-31.
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;

  bool operator==(const LocalTime& other) const {
    return year == other.year && month == other.month && day == other.day && hour == other.hour &&
           minute == other.minute && second == other.second && milliseconds == other.milliseconds;
  }
};

// How a local time fits the zone's rules at its date.
enum class LocalTimeFit {
  kOnce,     // the wall clock shows it once
  kTwice,    // the hour the clocks go back shows it twice: its first moment is taken
  kSkipped,  // the clocks go forward over it: it is read with the offset before the change
};

// The moment a local time names, in the system's time zone. False, with the
// reason, for a field out of its range (second 60 is allowed: a leap
// second) or a time the system cannot represent. Where the zone's offset
// changes, the same rule holds in every zone and on every system: a time
// the wall clock shows twice (the hour the clocks go back) names its first
// moment, the earlier one, still in summer time; a time it skips (the hour
// the clocks go forward) is read with the offset in force before the
// change, so the wall clock shows it later by the change (02:30 becomes
// 03:30). `shown` (when given) receives the wall time the moment shows,
// `fit` how the time fitted.
bool LocalTimeToTimespec(const LocalTime& time, timespec* moment, std::string* error,
                         LocalTime* shown = nullptr, LocalTimeFit* fit = nullptr);

// A line for the log when setting the clock to `time` did not set it to one
// plain moment: the time is shown twice (the first was taken) or skipped
// (and what the clock shows instead); empty otherwise, and for a time that
// cannot be set at all.
std::string LocalTimeNote(const LocalTime& time);

// "2026-03-29 02:30:00.000".
std::string LocalTimeText(const LocalTime& time);

class ClockService {
 public:
  virtual ~ClockService() = default;
  // False, with the reason, when the clock was not set.
  virtual bool SetLocalTime(const LocalTime& time, std::string* error) = 0;
  // Sets the clock to a moment, whatever the system's time zone. By
  // default through SetLocalTime with the moment's local time.
  virtual bool SetTime(const timespec& moment, std::string* error);
};

// The panel's way to set the clock without any right of its own: it starts
// the unit lumivane-clock@<moment>.service (packaging/), which has
// systemd-timedated set that moment, and waits for it, at most 20 s
// ("systemctl start", which asks polkit: the panel's rules let the host's
// and the panel programs' users start that unit and no other right of
// timedated's comes with it). 0 once set, else EPERM (the unit refused, or
// failed: timedated refuses while NTP keeps the clock), with the reason.
// `systemctl` names the program that starts it (tests give a stand-in).
// Wherever clock and reboot take their doubles (service_doubles.h), the
// machine's own systemctl is never run: the start is recorded in the
// "clock" record instead ("start <unit>"), and answered 0 once recorded.
inline constexpr char kSystemctl[] = "systemctl";
int SetClockThroughUnit(const timespec& moment, std::string* reason,
                        const std::string& systemctl = kSystemctl);

// The unit's name for a moment: "lumivane-clock@1765900000.250000.service".
std::string ClockUnitName(const timespec& moment);

// clock_settime(CLOCK_REALTIME), through SetMachineClock
// (machine_changes.h). The call itself can be replaced; wherever clock and
// reboot take their doubles (service_doubles.h), the default call records
// the moment in the "clock" record instead of setting the clock.
class LinuxClockService : public ClockService {
 public:
  using SetClock = std::function<int(clockid_t clock, const timespec* moment)>;
  // Null: the machine's clock (or the record, where the doubles are in force).
  explicit LinuxClockService(SetClock setClock = nullptr);
  bool SetLocalTime(const LocalTime& time, std::string* error) override;
  bool SetTime(const timespec& moment, std::string* error) override;

 private:
  SetClock setClock_;
};

}  // namespace platform::device
