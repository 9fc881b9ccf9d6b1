// The kernel's own bar on the calls that change the machine itself, for
// every test program and every program it starts.
//
// The service doubles (platform/device/doubles/service_doubles.h) keep the
// system's code away from the machine's clock and its restart, but they
// hang on environment variables, which a test may clear for a program it
// starts. This bar does not: a seccomp filter, which the kernel hands on
// through fork and exec and which no program can lift, makes setting the
// clock (clock_settime, settimeofday, adjtimex, clock_adjtime) and the
// kernel's restart (reboot) fail with EACCES in the process and in all it
// starts, whatever their user or environment. EACCES, not EPERM: a
// program refused the clock with EPERM asks systemd-timedated instead
// (platform/device/machine_changes.h), which this bar must not invite.
//
// Reading the clock's adjustment (adjtimex with no change) is refused too:
// nothing the tests run needs it.
#pragma once

#include <string>

namespace test_support {

// Puts the bar on this process (and what it starts from now on); false,
// with the reason in *why, when the kernel would not. A process without
// the right to bar itself (not root) first gives up gaining rights through
// exec (no_new_privs), as the kernel asks; such a process could not set
// the clock or restart the machine anyway.
bool BarMachineChanges(std::string* why);

// Tries each barred call in a way that changes nothing even where the bar
// is missing (an invalid time, a restart without its magic numbers, a
// read of the clock's adjustment) and says, a line per call, how the
// kernel answered; true when every call met the bar (EACCES).
bool ProbeMachineBar(std::string* report);

// The argument on which a test program only probes the bar (above), prints
// its report and ends: 0 when barred.
inline constexpr char kMachineBarProbe[] = "--machine-bar-probe";

}  // namespace test_support
