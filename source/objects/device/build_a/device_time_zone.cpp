/*
 * Maps a Windows time-zone key name to a zone id with ZoneIdForWindowsName and hands that id to
 * the time-zone service, which sets the system's zone.
 */
#include "objects/device/build_a/device_time_zone.h"

#include "objects/scheduler/time_zone.h"
#include "platform/base/strings.h"

BuildATimeZone::BuildATimeZone(platform::device::TimeZoneService* zones) : zones_(zones) {}

bool BuildATimeZone::ApplyTimeZone(const std::u16string& windowsZoneName, std::string* error) {
  std::string ignored;
  // A null error pointer is pointed at a local string, so the later steps can write their reason
  // without checking it.
  if (!error) error = &ignored;
  error->clear();
  if (windowsZoneName.empty()) return false;
  const std::string zoneId = ZoneIdForWindowsName(windowsZoneName);
  if (zoneId.empty()) {
    *error = "the time zone \"" + platform::ToUtf8(windowsZoneName) + "\" is not known";
    return false;
  }
  if (!zones_) {
    *error = "no time-zone service";
    return false;
  }
  return zones_->SetZone(zoneId, error);
}
