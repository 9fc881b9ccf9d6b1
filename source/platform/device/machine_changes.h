// The only two calls of the system that change the machine itself: setting
// its clock and restarting it. Each looks at the bar on machine changes at
// the moment of the call (ClockAndRebootDoublesOn, service_doubles.h):
// in every test, and in every program a test starts, each refuses with
// EPERM and changes nothing, whichever path led to it. Below that bar,
// the test kit has the kernel refuse the calls themselves to every test
// program and all it starts (tests/support/main/machine_bar.h), so that
// none reaches them even with its environment cleared. The services above
// them (LinuxClockService, LinuxRebootService) take their doubles before
// they get here; this is the last stop.
#pragma once

#include <time.h>

namespace platform::device {

// clock_settime: 0 once set, -1 with errno otherwise. A process without
// the right to set the clock (EPERM) starts the clock's unit instead, which
// has systemd-timedated set it (SetClockThroughUnit, clock_service.h); EPERM
// when that too is refused. Any other refusal is final: the tests' kernel bar on these
// calls (tests/support/main/machine_bar.h) answers EACCES, so that a
// program under it never turns to the clock's unit.
int SetMachineClock(clockid_t clock, const timespec* moment);

// The kernel's restart. Returns only when the machine did not restart;
// errno says why.
void RestartMachine();

}  // namespace platform::device
