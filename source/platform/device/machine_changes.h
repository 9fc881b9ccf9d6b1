// The only two calls of the system that change the machine itself: setting
// its clock and restarting it. Each looks at the bar on machine changes at
// the moment of the call (ClockAndRebootDoublesOn, service_doubles.h):
// in every test, and in every program a test starts, each refuses with
// EPERM and changes nothing, whichever path led to it. The services above
// them (LinuxClockService, LinuxRebootService) take their doubles before
// they get here; this is the last stop.
#pragma once

#include <time.h>

namespace platform::device {

// clock_settime: 0 once set, -1 with errno otherwise. A process without
// the right to set the clock (EPERM) has systemd-timedated set the system
// clock instead, with polkit's leave (timedate_bus.h); EPERM when that too
// is refused.
int SetMachineClock(clockid_t clock, const timespec* moment);

// The kernel's restart. Returns only when the machine did not restart;
// errno says why.
void RestartMachine();

}  // namespace platform::device
