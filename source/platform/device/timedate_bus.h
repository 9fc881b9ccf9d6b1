// Asking systemd-timedated, over the system bus, to set the machine's clock
// or its time zone: how a program that may not set them itself (the panel
// programs and the link host, each running as a user of its own) has them
// set, with the leave polkit gives its user for timedated's actions
// "org.freedesktop.timedate1.set-time" and "...set-timezone" (the panel's
// polkit rules, packaging/). timedated refuses a time while a time service
// keeps the clock (NTP on).
//
//   std::string reason;
//   if (platform::device::AskTimedatedToSetTime(moment, "", &reason) != 0) log(reason);
//
// `bus` names the bus to ask ("unix:path=..."); empty, the system bus,
// which is never reached where machine changes are barred
// (ClockAndRebootDoublesOn, service_doubles.h): the call then goes to the
// test's stand-in for the system bus (TestSystemBusAddress, system_bus.h),
// or, without one, answers EPERM and asks nothing. Tests give a bus of
// their own. Each call, its connection included, is bounded by the system
// bus's call limit (10 s, system_bus.h) and tells the wait hook there.
//
// Threads: any thread; each call uses a connection of its own.
#pragma once

#include <time.h>

#include <string>

namespace platform::device {

// Each answers 0 once timedated has done it, else the errno value of the
// failure (EACCES when polkit refused, EPERM where machine changes are
// barred, ETIMEDOUT when the bus or timedated did not answer within the
// limit), with the reason in `reason` (may be null).
int AskTimedatedToSetTime(const timespec& moment, const std::string& bus, std::string* reason);
int AskTimedatedToSetZone(const std::string& zoneId, const std::string& bus, std::string* reason);

}  // namespace platform::device
