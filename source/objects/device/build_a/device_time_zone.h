// Build A's device time zone: when the scheduler's locale is set, the
// locale's time zone (a Windows key name, "W. Europe Standard Time") is
// made the system's zone, and the wall clock keeps its reading across the
// change (a panel set to 14:05 still shows 14:05 in the new zone).
//
// ICU maps the name to a zone of the system's zone database (as the
// scheduler's own zone rules do, ZoneIdForWindowsName); a name it does not
// know, like an empty name, changes nothing. The zone goes through the
// time-zone service; then the clock service is given the moment at which
// the new zone shows the noted wall time, as a local time of the process's
// own zone (the one the clock service reads it in).
//
// Threads: the thread that sets the scheduler's locale.
#pragma once

#include <functional>
#include <string>

#include "platform/device/clock_service.h"
#include "platform/device/time_zone.h"

class BuildATimeZone {
 public:
  // The local wall time now; false when it cannot be read.
  using ReadLocalTime = std::function<bool(platform::device::LocalTime* now)>;

  // The services are not owned and outlive this object. `readLocalTime`
  // null: the system's clock in the process's zone.
  BuildATimeZone(platform::device::TimeZoneService* zones, platform::device::ClockService* clock,
                 ReadLocalTime readLocalTime = nullptr);

  // Applies the zone of that Windows key name. True when the zone was
  // changed; false (with the reason in `error`, empty when there was
  // nothing to do) otherwise. A zone that changed while the clock could
  // not be set back answers true, with the clock's reason in `error`.
  bool ApplyTimeZone(const std::u16string& windowsZoneName, std::string* error);

 private:
  platform::device::TimeZoneService* zones_;
  platform::device::ClockService* clock_;
  ReadLocalTime readLocalTime_;
};
