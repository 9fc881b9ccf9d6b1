/*
 * Turns what a watching period sees into Steps. Every failure goes through DecideFailure, which
 * calls Decide for a normal period and forces a stop with a reboot for the last resort. Decide and
 * the pause functions read and update the shared RunState, comparing ticks by unsigned difference
 * so a wrap does no harm.
 */
#include "watchdog/decisions.h"

namespace watchdog {

WaitResult Decide(RunState* state, DWORD now, const DecisionLimits& limits) {
  WaitResult result = WaitResult::kRestart;
  state->finalAction = FinalAction::kReboot;
  // Only a repeat failure within the application limit stops. For example, with the application
  // started at 1000, now at 20000 and a limit of 30000, 19000 < 30000, so the result is a stop.
  if (state->failureSeen && static_cast<DWORD>(now - state->applicationStart) < limits.applicationMs) {
    result = WaitResult::kStop;
    state->finalAction = static_cast<DWORD>(now - state->watchdogStart) < limits.watchdogMs
                             ? FinalAction::kPanicStart
                             : FinalAction::kReboot;
  }
  // The mark is set after the check, so a first failure always restarts.
  state->failureSeen = true;
  return result;
}

namespace {

DWORD Doubled(DWORD pauseMs, unsigned times, DWORD restartPauseMs) {
  const unsigned long long longest =
      static_cast<unsigned long long>(restartPauseMs) * kLongestPlannedPauseFactor;
  unsigned long long pause = pauseMs;
  // The doubling runs in 64 bits and ends at the cap, so a large count cannot overflow. For
  // example, 1000 doubled 5 times stops at 16000 and returns the cap of 10000.
  for (unsigned i = 0; i < times && pause < longest; ++i) pause *= 2;
  return static_cast<DWORD>(pause < longest ? pause : longest);
}

}  // namespace

DWORD PlannedRestartPause(RunState* state, DWORD now, DWORD restartPauseMs, const DecisionLimits& limits) {
  if (static_cast<DWORD>(now - state->applicationStart) >= limits.applicationMs) {
    state->quickPlannedRestarts = 0;
    return restartPauseMs;
  }
  // The first quick restart waits the plain pause (times 0), the second waits twice that, and so
  // on.
  const DWORD pause = Doubled(restartPauseMs, state->quickPlannedRestarts, restartPauseMs);
  ++state->quickPlannedRestarts;
  return pause;
}

DWORD StartRetryPause(unsigned failedTries, DWORD restartPauseMs) {
  // The first failed try waits the plain pause, and the third waits four times it.
  return Doubled(restartPauseMs, failedTries > 0 ? failedTries - 1 : 0, restartPauseMs);
}

Steps WatchPeriod::TimerExpired(DWORD now) {
  if (confirmed_) return Failure(now, messages::kNotAFalseAlarm);
  Steps steps;
  if (count_ != 0) steps.log.emplace_back(messages::kNotResponding);
  steps.refreshTimer = true;
  steps.askAlive = true;
  ++count_;
  // count_ reaches 3 on the third expiry, so a fourth expiry with no ImAlive in between takes the
  // confirmed branch.
  if (count_ > 2) confirmed_ = true;
  return steps;
}

Steps WatchPeriod::ClosingNicely() {
  state_->finalAction = FinalAction::kNone;
  Steps steps;
  steps.log.emplace_back(messages::kClosedNicely);
  steps.leave = true;
  steps.result = WaitResult::kStop;
  return steps;
}

Steps WatchPeriod::ProcessEnded(DWORD now, const char* line) {
  Steps steps;
  steps.log.emplace_back(line);
  steps.result = DecideFailure(now);
  steps.leave = true;
  return steps;
}

Steps WatchPeriod::Hibernated() {
  Steps steps;
  steps.log.emplace_back(messages::kHibernated);
  steps.result = WaitResult::kRestart;
  steps.leave = true;
  return steps;
}

Steps WatchPeriod::ImAlive(DWORD now, bool refreshed) {
  Steps steps;
  // A false alarm is logged only after an expiry that logged a warning (count 2 or more).
  if (count_ > 1) steps.log.emplace_back(messages::kFalseAlarm);
  count_ = 0;
  if (refreshed) {
    confirmed_ = false;
    return steps;
  }
  steps.log.emplace_back(messages::kCouldNotRefresh);
  steps.result = DecideFailure(now);
  steps.leave = true;
  return steps;
}

Steps WatchPeriod::Quit() {
  state_->finalAction = FinalAction::kNone;
  Steps steps;
  steps.leave = true;
  steps.result = WaitResult::kStop;
  return steps;
}

WaitResult WatchPeriod::DecideFailure(DWORD now) {
  if (kind_ == Kind::kNormal) return Decide(state_, now, limits_);
  state_->finalAction = FinalAction::kReboot;
  state_->failureSeen = true;
  return WaitResult::kStop;
}

Steps WatchPeriod::Failure(DWORD now, const char* line) {
  Steps steps;
  steps.result = DecideFailure(now);
  steps.log.emplace_back(line);
  steps.leave = true;
  return steps;
}

}  // namespace watchdog
