#include "watchdog/decisions.h"

namespace watchdog {

WaitResult Decide(RunState* state, DWORD now, const DecisionLimits& limits) {
  WaitResult result = WaitResult::kRestart;
  state->finalAction = FinalAction::kReboot;
  if (state->failureSeen && static_cast<DWORD>(now - state->applicationStart) < limits.applicationMs) {
    result = WaitResult::kStop;
    state->finalAction = static_cast<DWORD>(now - state->watchdogStart) < limits.watchdogMs
                             ? FinalAction::kPanicStart
                             : FinalAction::kReboot;
  }
  state->failureSeen = true;
  return result;
}

Steps WatchPeriod::TimerExpired(DWORD now) {
  if (confirmed_) return Failure(now, messages::kNotAFalseAlarm);
  Steps steps;
  if (count_ != 0) steps.log.emplace_back(messages::kNotResponding);
  steps.refreshTimer = true;
  steps.askAlive = true;
  ++count_;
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
  steps.result = Decide(state_, now, limits_);
  steps.leave = true;
  return steps;
}

Steps WatchPeriod::ImAlive(DWORD now, bool refreshed) {
  Steps steps;
  if (count_ > 1) steps.log.emplace_back(messages::kFalseAlarm);
  count_ = 0;
  if (refreshed) {
    confirmed_ = false;
    return steps;
  }
  steps.log.emplace_back(messages::kCouldNotRefresh);
  steps.result = Decide(state_, now, limits_);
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

Steps WatchPeriod::Failure(DWORD now, const char* line) {
  Steps steps;
  steps.result = Decide(state_, now, limits_);
  steps.log.emplace_back(line);
  steps.leave = true;
  return steps;
}

}  // namespace watchdog
