/*
 * Keeps one announced timer's state from tick counts passed in by the caller. Open arms it just
 * refreshed; commands and Refresh move its last refresh or its pause start. The const queries
 * compare elapsed ticks with the period, with the period plus wait, or with the pause limit.
 * Elapsed time is an unsigned difference, so it stays right across a wrap of the tick counter.
 */
#include "watchdog/watchdog_timer.h"

namespace watchdog {

using watchdog_protocol::TimerCommand;

void WatchdogTimer::Open(const watchdog_protocol::TimerAnnouncement& announcement, DWORD now) {
  open_ = true;
  running_ = true;
  actionTaken_ = false;
  application_ = announcement.application;
  periods_ = announcement.periods;
  lastRefresh_ = now;
}

void WatchdogTimer::Close() {
  open_ = false;
  running_ = false;
  actionTaken_ = false;
  application_ = 0;
}

bool WatchdogTimer::Command(TimerCommand command, DWORD now) {
  if (!open_) return false;
  switch (command) {
    case TimerCommand::kStart:
      running_ = true;
      return Refresh(now);
    case TimerCommand::kStop:
      // A stop inside a pause renews it.
      running_ = false;
      pausedAt_ = now;
      return true;
    case TimerCommand::kRefresh:
      return Refresh(now);
  }
  return false;
}

bool WatchdogTimer::Refresh(DWORD now) {
  if (!open_) return false;
  lastRefresh_ = now;
  // Clearing the flag lets DefaultActionDue fire again once the next period plus wait has passed.
  actionTaken_ = false;
  return true;
}

bool WatchdogTimer::Expired(DWORD now) const { return IsRunning() && SinceRefresh(now) >= periods_.periodMs; }

bool WatchdogTimer::DefaultActionDue(DWORD now) const {
  return IsRunning() && !actionTaken_ && SinceRefresh(now) >= periods_.periodMs + periods_.waitMs;
}

bool WatchdogTimer::PauseOverdue(DWORD now) const {
  return open_ && !running_ && pauseLimitMs_ != 0 && static_cast<DWORD>(now - pausedAt_) >= pauseLimitMs_;
}

void WatchdogTimer::EndPause(DWORD now) {
  if (!open_) return;
  running_ = true;
  Refresh(now);
}

std::optional<DWORD> WatchdogTimer::NextChangeIn(DWORD now) const {
  if (open_ && !running_ && pauseLimitMs_ != 0) {
    const DWORD since = static_cast<DWORD>(now - pausedAt_);
    return since < pauseLimitMs_ ? pauseLimitMs_ - since : 0;
  }
  if (!IsRunning()) return std::nullopt;
  const DWORD since = SinceRefresh(now);
  if (since < periods_.periodMs) return periods_.periodMs - since;
  // Expired with the action already taken: nothing changes until a refresh.
  if (actionTaken_) return std::nullopt;
  const DWORD action = periods_.periodMs + periods_.waitMs;
  // For example, with period 1000, wait 500 and 1200 ms since the refresh, 300 is left; from 1500
  // on it returns 0, meaning the action is due now.
  return since < action ? action - since : 0;
}

}  // namespace watchdog
