// The watchdog program: keeps the panel application running. It starts the
// application beside its own executable or finds the running one, keeps
// the application's watchdog timer, watches the process and the closing
// flag, asks a silent application whether it lives, and after a failure
// restarts it, starts it once in panic mode (and watches that instance as
// it watches the application, rebooting the panel when it ends by itself
// or stops answering) or reboots the panel. An
// application that ended to give its memory back (the hibernation flag) is
// restarted as planned, which is no failure; one that cannot be started is
// tried again after a growing pause. While it runs it feeds the board's
// hardware watchdog and the service manager's, so the board's watchdog is
// never left disarmed with nothing running.
//
// Threads: Run on one thread, which must not have a bus listener of its
// own; the program takes its queue.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "watchdog/decisions.h"
#include "watchdog/watchdog_log.h"

namespace platform::device {
class HardwareWatchdog;
class RebootService;
class ServiceNotify;
}  // namespace platform::device

namespace watchdog {

// The longest the application's timer may stay paused without a renewal.
// Its pauses are each bounded: a call on the system bus by its call limit
// (10 s), a clock set by its unit's start (20 s), a network commit by its
// reload (20 s), networkd taking the file (5 s) and, when it did not, the
// reload that puts the old file back (20 s). A calibration screen waits
// for the user, but the application renews its pause while it waits, and
// every new pause (one nested in another, or one on another thread)
// renews it too. So only an application that hung inside a pause outlives
// the limit.
inline constexpr DWORD kLongestPauseMs = 60000;

struct ProgramOptions {
  DWORD startPauseMs = 2000;    // after starting the application, before opening its timer
  DWORD reopenPauseMs = 1000;   // before the second try to open the timer
  DWORD restartPauseMs = 6000;  // after a failure, before the restart
  DWORD rebootPauseMs = 2000;   // after the reboot line, before the reboot
  DecisionLimits limits;
  // An application that has not announced its timer this long after its
  // start has hung on its way up (a slow one, a large project on a busy
  // board, announces it well within it).
  DWORD startLimitMs = 60000;
  // A pause of the timer not renewed this long: the timer runs again.
  DWORD pauseLimitMs = kLongestPauseMs;
  std::string rebootCommand;                       // empty: the kernel's restart
  std::string hardwareWatchdog = "/dev/watchdog";  // empty: none
  int hardwareTimeoutSeconds = 30;
  UdpDestination udp;
  // Only the panel's supervisor (the watchdog its systemd unit starts, with
  // --panel-supervisor) reboots the machine and arms the board's watchdog.
  // Another (the one the application starts beside it, on a PC say) says
  // so in its log where it would reboot, and ends.
  bool panelSupervisor = false;
  bool help = false;
  // "--version": print the version and end.
  bool version = false;
};

// The options from the environment (LUMIVANE_WATCHDOG_PAUSES,
// LUMIVANE_WATCHDOG_LIMITS, LUMIVANE_REBOOT_COMMAND,
// LUMIVANE_HARDWARE_WATCHDOG, LUMIVANE_WATCHDOG_UDP: the program may be
// started by the application, with no command line) and then the command
// line, which wins. False, with the reason, for an option or value it
// does not know.
bool ParseProgramOptions(const std::vector<std::string>& arguments, ProgramOptions* options,
                         std::string* error);
std::string ProgramUsage();

// The exit codes. The program's own set-up failing (its bus folder cannot
// be made, say) is a failure, so that a service manager starts it again.
inline constexpr int kExitNormally = 0;
inline constexpr int kExitRebooting = 1;
inline constexpr int kExitCannotStart = 1;
// Not the panel's supervisor: it ended where it would have rebooted.
inline constexpr int kExitWouldReboot = 1;
inline constexpr int kExitBadOptions = 2;

struct ProgramServices {
  platform::device::RebootService* reboot = nullptr;
  platform::device::HardwareWatchdog* hardware = nullptr;  // null: none
  platform::device::ServiceNotify* notify = nullptr;       // null: none
};

// Runs the program to its end and answers its exit code. `applicationPath`
// is the application's executable.
int RunWatchdog(const ProgramOptions& options, const ProgramServices& services, WatchdogLog* log,
                const std::string& applicationPath);

}  // namespace watchdog
