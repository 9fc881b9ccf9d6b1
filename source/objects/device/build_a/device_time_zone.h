// Build A's device time zone: when the scheduler's locale is set, the
// locale's time zone (a Windows key name, "W. Europe Standard Time") is
// made the system's zone.
//
// ICU maps the name to a zone of the system's zone database (as the
// scheduler's own zone rules do, ZoneIdForWindowsName); a name it does not
// know, like an empty name, changes nothing. The zone goes through the
// time-zone service, and that is all: the system's clock counts UTC, which
// a change of zone does not touch, so the wall clock shows the same moment
// in the new zone at once. (A clock that counted local time would have to
// be set back to its old reading after the change; setting this one back
// would move the panel's time by the difference of the two zones.)
//
// Threads: the thread that sets the scheduler's locale.
#pragma once

#include <string>

#include "platform/device/time_zone.h"

class BuildATimeZone {
 public:
  // The service is not owned and outlives this object.
  explicit BuildATimeZone(platform::device::TimeZoneService* zones);

  // Applies the zone of that Windows key name. True when the zone was
  // changed; false (with the reason in `error`, empty when there was
  // nothing to do) otherwise.
  bool ApplyTimeZone(const std::u16string& windowsZoneName, std::string* error);

 private:
  platform::device::TimeZoneService* zones_;
};
