// One method call to a service on the system bus, bounded as a whole: the
// connection, the bus's handshake and the answer together take at most the
// call limit (10 s), whatever the bus does (one that accepts and never
// answers holds sd-bus's own handshake for 90 s, and its call for longer).
// The panel's calls of systemd-timedated (the clock, the time zone) and of
// the service manager go this way.
//
//   SystemBusCall call{"org.freedesktop.timedate1", "/org/freedesktop/timedate1",
//                      "org.freedesktop.timedate1", "SetTimezone", "systemd-timedated",
//                      "systemd-timedated did not set the time zone"};
//   std::string reason;
//   if (CallOnSystemBus(call, "", [&](sd_bus_message* m) { return sd_bus_message_append(m, "sb", zone, 0); },
//                       &reason) != 0) log(reason);
//
// A program whose thread must not be taken for hung while it waits (the
// panel application, whose UI thread keeps the watchdog's heartbeat) sets
// the wait hook: it is told when a call begins and when it has ended.
//
// Threads: any thread; each call uses a connection of its own. The hook is
// called on the calling thread.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string>

namespace platform::device {

// The call limit: 10 s, shortened (never lengthened) for tests by the
// environment variable LUMIVANE_BUS_CALL_LIMIT_MS.
std::uint64_t SystemBusCallLimitUsec();

// Told `true` before a call's connection is made and `false` once the call
// has ended, however it ended. Null: nobody is told.
using SystemBusWaitHook = std::function<void(bool waiting)>;
void SetSystemBusWaitHook(SystemBusWaitHook hook);

struct SystemBusCall {
  const char* destination;
  const char* path;
  const char* interface;
  const char* member;
  // The service's name in the reasons ("systemd-timedated").
  std::string service;
  // What a refusal's reason begins with ("systemd-timedated did not set
  // the clock"); the service's words follow.
  std::string refused;
};

// Calls `call` on the bus at `address` ("unix:path=..."; empty: the system
// bus), with the arguments `append` adds to the message. 0 once the service
// answered, else the errno value of the failure (ETIMEDOUT when the bus or
// the service did not answer within the limit, EACCES when it refused),
// with the reason in `reason` (may be null).
int CallOnSystemBus(const SystemBusCall& call, const std::string& address,
                    const std::function<int(sd_bus_message*)>& append, std::string* reason);

// The test's stand-in for the system bus: where the service doubles are
// on (doubles/service_doubles.h) and DBUS_SYSTEM_BUS_ADDRESS is exactly
// "unix:path=<socket>" with the socket inside the doubles' private folder
// (so never the machine's bus), that address; else empty.
std::string TestSystemBusAddress();

}  // namespace platform::device
