// The watchdog timer "Garvok" as the watchdog program keeps it for the
// application: a period within which it must be refreshed, and a further
// wait after which, still unrefreshed, its default action (ending the
// application) is due. The application starts, stops and refreshes it with
// bus messages; the watchdog refreshes it too when it asks the application
// whether it lives. Only ticks go in: the program reads its clock, the
// tests move theirs.
//
// A pause (the application's stop) is bounded: a pause the application
// has not renewed (with another stop) within the pause limit is overdue,
// and the program then takes the timer as running again, so that an
// application that hung inside its pause is asked and ended as any hung
// one is.
//
// Threads: one thread at a time.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/base/types.h"
#include "watchdog/protocol.h"

namespace watchdog {

class WatchdogTimer {
 public:
  // Opens the announced timer, running and just refreshed: the application
  // starts its timer as soon as it has announced it, and a start sent
  // before this program listened would otherwise be lost.
  void Open(const watchdog_protocol::TimerAnnouncement& announcement, DWORD now);
  // How long a pause may last unrenewed (0: for ever).
  void SetPauseLimit(DWORD ms) { pauseLimitMs_ = ms; }
  void Close();
  bool IsOpen() const { return open_; }
  bool IsRunning() const { return open_ && running_; }
  pid_t Application() const { return application_; }
  const watchdog_protocol::TimerPeriods& Periods() const { return periods_; }

  // A command of the application; false when no timer is open.
  bool Command(watchdog_protocol::TimerCommand command, DWORD now);
  // False when no timer is open.
  bool Refresh(DWORD now);

  // Running and not refreshed within its period.
  bool Expired(DWORD now) const;
  // Running, not refreshed within its period and its wait, and the action
  // not yet taken since the last refresh.
  bool DefaultActionDue(DWORD now) const;
  void DefaultActionTaken() { actionTaken_ = true; }
  // Expired, with the default action still to come.
  bool DefaultActionPending(DWORD now) const { return Expired(now) && !actionTaken_; }

  // Paused, and not renewed within the pause limit.
  bool PauseOverdue(DWORD now) const;
  // Ends an overdue pause as the application's start would: running, just
  // refreshed.
  void EndPause(DWORD now);

  // Milliseconds from `now` to the next moment its state changes (the
  // expiry, else the default action; in a pause, its limit), or none while
  // nothing is to come.
  std::optional<DWORD> NextChangeIn(DWORD now) const;

 private:
  DWORD SinceRefresh(DWORD now) const { return static_cast<DWORD>(now - lastRefresh_); }

  bool open_ = false;
  bool running_ = false;
  bool actionTaken_ = false;
  pid_t application_ = 0;
  watchdog_protocol::TimerPeriods periods_;
  DWORD lastRefresh_ = 0;
  DWORD pauseLimitMs_ = 0;
  DWORD pausedAt_ = 0;  // the last stop
};

}  // namespace watchdog
