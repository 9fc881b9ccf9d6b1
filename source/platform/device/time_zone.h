// The panel's system time zone: making a zone of the system's zone
// database ("Europe/Berlin") the zone the system runs in.
//
//   platform::device::LinuxTimeZoneService zones;        // the /etc/localtime link
//   std::string error;
//   if (!zones.SetZone("Europe/Berlin", &error)) log(error);
//
// Changing the zone does not move the clock: the same moment then reads as
// another wall time. A caller that wants the wall time kept notes it first
// and sets the clock back to it afterwards (ClockService, clock_service.h).
//
// With the service doubles on (service_doubles.h) a zone command is
// recorded, not run, and the link "/etc/localtime" is made in the doubles'
// scratch root, or, where the test gives a stand-in for the system bus
// (TestSystemBusAddress, system_bus.h), timedated is asked there, as a
// panel program asks it; the zone is recorded either way.
//
// Only zone ids are taken: words of letters, digits and "_+-" joined by
// single slashes, no "." or ".." part, and the zone's file must exist in the
// zone database. Any other text is refused before anything is changed, so a
// name from a project file cannot point the link elsewhere or add words to
// the command.
//
// Threads: any thread; one change at a time per service.
#pragma once

#include <string>
#include <vector>

namespace platform::device {

// Whether `zoneId` has the form of a zone id (see above); says nothing of
// whether the database has it.
bool IsTimeZoneId(const std::string& zoneId);

class TimeZoneService {
 public:
  virtual ~TimeZoneService() = default;
  // False, with the reason, when the zone was not changed.
  virtual bool SetZone(const std::string& zoneId, std::string* error) = 0;
};

class LinuxTimeZoneService final : public TimeZoneService {
 public:
  struct Options {
    // Where the system's files are: the link is root + "etc/localtime", the
    // zone files are under root + zoneDatabase. Tests give a folder of
    // their own.
    std::string root = "/";
    std::string zoneDatabase = "usr/share/zoneinfo";
    // Empty: the link is replaced here. Otherwise a command line (for
    // example "timedatectl set-timezone"), split into words and run
    // without a shell with the zone id as its last word.
    std::string command;
  };

  LinuxTimeZoneService();
  explicit LinuxTimeZoneService(Options options);

  // The link: a new symbolic link to the zone's file (relative to the
  // link's folder, so that it resolves inside the root) under a temporary
  // name beside the old one, renamed over it, so that the old link stays
  // whole until the new one is in place. Then the process's own zone is
  // read again (tzset).
  bool SetZone(const std::string& zoneId, std::string* error) override;

 private:
  Options options_;
};

// A service that records the zones it is given, for tests; it refuses the
// zones listed in `refused`.
class RecordingTimeZoneService final : public TimeZoneService {
 public:
  std::vector<std::string> zones;
  std::vector<std::string> refused;

  bool SetZone(const std::string& zoneId, std::string* error) override;
};

}  // namespace platform::device
