// The watchdog timer "Garvok" as the watchdog program keeps it for the
// application: a period within which it must be refreshed, and a further
// wait after which, still unrefreshed, its default action (ending the
// application) is due. The application starts, stops and refreshes it with
// bus messages; the watchdog refreshes it too when it asks the application
// whether it lives. Only ticks go in: the program reads its clock, the
// tests move theirs.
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

  // Milliseconds from `now` to the next moment its state changes (the
  // expiry, else the default action), or none while nothing is to come.
  std::optional<DWORD> NextChangeIn(DWORD now) const;

 private:
  DWORD SinceRefresh(DWORD now) const { return static_cast<DWORD>(now - lastRefresh_); }

  bool open_ = false;
  bool running_ = false;
  bool actionTaken_ = false;
  pid_t application_ = 0;
  watchdog_protocol::TimerPeriods periods_;
  DWORD lastRefresh_ = 0;
};

}  // namespace watchdog
