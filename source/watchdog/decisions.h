// The watchdog program's decisions, apart from any process, file or clock:
// what one watching period does with each thing it sees, and what follows
// a failure. The program feeds it what happened and carries out the steps
// it answers; the tests feed it a made-up history.
//
// Threads: one thread at a time per object.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace watchdog {

// The log lines, exactly as the panel's tools look for them.
namespace messages {
inline constexpr char kStarting[] = "<WatchdogStarting>Starting watchdog</WatchdogStarting>";
inline constexpr char kAlreadyRunning[] =
    "<WatchdogMessage>Touch Panel application already running</WatchdogMessage>";
inline constexpr char kStartingPanic[] =
    "<WatchdogPanic>Starting Touch Panel application in panic mode</WatchdogPanic>";
inline constexpr char kStartingApplication[] =
    "<WatchdogMessage>Starting Touch Panel application</WatchdogMessage>";
inline constexpr char kStartFailed[] =
    "<WatchdogError>Failed to start Touch Panel application</WatchdogError>";
inline constexpr char kNotResponding[] =
    "<WatchdogWarning>Touch Panel application did not respond. Refreshing watchdog and Sending RUALIVE "
    "Message to "
    "determine if it was a false alarm</WatchdogWarning>";
inline constexpr char kNotAFalseAlarm[] =
    "<WatchdogError>Did not recieve IAMALIVE Message. Not a false alarm. Touch Panel application not "
    "responding</WatchdogError>";
inline constexpr char kClosedNicely[] =
    "<WatchdogClose>Closing Nicely Event Signaled. Touch Panel application closed nicely</WatchdogClose>";
inline constexpr char kClosedUnexpectedly[] =
    "<WatchdogError>Touch Panel application closed unexpectedly</WatchdogError>";
inline constexpr char kFalseAlarm[] =
    "<WatchdogMessage>Recieved IAMALIVE Message. Watchdog failure was false alarm.</WatchdogMessage>";
inline constexpr char kCouldNotRefresh[] = "<WatchdogError>Could not refresh watchdog</WatchdogError>";
inline constexpr char kReboot[] = "<WatchdogReboot>Restart Touch Panel</WatchdogReboot>";
// The lock says an application runs, but no process of the application's
// name is there to watch.
inline constexpr char kNotFound[] = "<WatchdogError>Touch Panel application not found</WatchdogError>";
// The application still runs, but has not announced its timer within the
// start limit: it is ended, and that is a failure.
inline constexpr char kDidNotStart[] =
    "<WatchdogError>Touch Panel application did not start in time (no watchdog timer). Ending "
    "it</WatchdogError>";
// The application paused its timer (a call on the system bus, a network
// commit, a calibration screen) and has not ended or renewed the pause
// within the pause limit: the timer runs again, and an application that
// hung inside its pause is asked and ended as any hung one is.
inline constexpr char kPausedTooLong[] =
    "<WatchdogWarning>Touch Panel application paused its watchdog timer for too long. The timer runs "
    "again</WatchdogWarning>";
// The application ended to give its memory back (the system's hibernation
// request): a planned restart, no failure.
inline constexpr char kHibernated[] =
    "<WatchdogMessage>Touch Panel application hibernated. Restarting it</WatchdogMessage>";
}  // namespace messages

// kStayUp: instead of a reboot that would come too soon after the last
// one for a failure, the panel stays up with the application in panic mode,
// started again whenever it fails.
enum class FinalAction { kNone = 0, kReboot = 1, kPanicStart = 2, kStayUp = 3 };
enum class WaitResult { kRestart, kStop };

// The two limits of the decision after a failure.
struct DecisionLimits {
  DWORD applicationMs = 30000;  // a failure sooner after the application's start is final
  DWORD watchdogMs = 60000;     // a final failure sooner after the watchdog's start panic-starts
};

// What lives for the whole run. Ticks are compared by unsigned difference,
// so they may wrap.
struct RunState {
  DWORD watchdogStart = 0;
  DWORD applicationStart = 0;
  bool failureSeen = false;
  FinalAction finalAction = FinalAction::kReboot;
  // Planned restarts in a row that each came sooner than the application
  // limit after their application's start.
  unsigned quickPlannedRestarts = 0;
};

// A planned restart's pause grows to at most this many times the restart
// pause.
inline constexpr DWORD kLongestPlannedPauseFactor = 10;

// The pause before a planned restart at tick `now` (the application ended
// to give its memory back): `restartPauseMs` after an application that ran
// at least the application limit; after one that ended sooner, twice the
// pause before, up to kLongestPlannedPauseFactor times `restartPauseMs`.
// So memory that stays short restarts the application at a bounded rate,
// and never leads to a panic start or a reboot.
DWORD PlannedRestartPause(RunState* state, DWORD now, DWORD restartPauseMs, const DecisionLimits& limits);

// The pause before the next try after the application could not be
// started at all (its program missing, say): the restart pause, doubled
// after each failed try in a row (`failedTries`, from 1), up to
// kLongestPlannedPauseFactor times the restart pause.
DWORD StartRetryPause(unsigned failedTries, DWORD restartPauseMs);

// After a failure at tick `now`: the first failure restarts; a later one
// within the application limit of the application's start stops, with a
// panic start while the watchdog is younger than its limit and a reboot
// after it. Sets the final action and the failure-seen mark.
WaitResult Decide(RunState* state, DWORD now, const DecisionLimits& limits);

// What the program is to do after an event of the watching period, in
// this order: write the lines, refresh the timer, ask the application
// whether it lives; then wait again, or leave with `result`.
struct Steps {
  std::vector<std::string> log;
  bool refreshTimer = false;
  bool askAlive = false;
  bool leave = false;
  WaitResult result = WaitResult::kRestart;
};

// One watching period: from opening the timer to the restart or stop.
// The period of the last resort (the instance started in panic mode) has
// nothing to fall back on: each of its failures stops, with a reboot.
class WatchPeriod {
 public:
  enum class Kind { kNormal, kLastResort };
  WatchPeriod(RunState* state, const DecisionLimits& limits, Kind kind = Kind::kNormal)
      : state_(state), limits_(limits), kind_(kind) {}

  // The timer was not refreshed within its period. The first expiry asks
  // silently, the second and third ask with a warning, and the fourth
  // without an answer in between is a failure.
  Steps TimerExpired(DWORD now);
  // The application set the closing flag: stop, with no final action.
  Steps ClosingNicely();
  // The application's process ended (or cannot be watched).
  Steps ProcessEnded(DWORD now, const char* line = messages::kClosedUnexpectedly);
  // The application's process ended after it said it hibernates: a planned
  // restart, which counts as no failure.
  Steps Hibernated();
  // The application answered. `refreshed`: the program refreshed the timer
  // on the answer (it does so before asking for the steps).
  Steps ImAlive(DWORD now, bool refreshed);
  // The program was asked to end: stop, with no final action.
  Steps Quit();

  int QuestionCount() const { return count_; }
  bool Confirmed() const { return confirmed_; }

 private:
  Steps Failure(DWORD now, const char* line);
  // Decide, or for the last resort: stop with a reboot.
  WaitResult DecideFailure(DWORD now);

  RunState* state_;
  DecisionLimits limits_;
  Kind kind_;
  int count_ = 0;
  bool confirmed_ = false;
};

}  // namespace watchdog
