#include "platform/device/time_zone.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/device/doubles/service_doubles.h"
#include "platform/device/run_command.h"
#include "platform/device/system_bus.h"
#include "platform/device/timedate_bus.h"

namespace platform::device {

namespace {

std::string ZonePathJoin(std::string folder, const std::string& name) {
  if (folder.empty()) folder = "/";
  if (folder.back() != '/') folder += '/';
  return folder + name;
}

std::string ZonePathWithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The link's target, relative to the link's folder ("etc"): one ".." per
// part of "etc", then the database's path, so that it points into the same
// root wherever that root is mounted.
std::string ZoneLinkTarget(const std::string& zoneDatabase, const std::string& zoneId) {
  std::string database = zoneDatabase;
  while (!database.empty() && database.front() == '/') database.erase(0, 1);
  return ZonePathJoin("../" + ZonePathWithoutTrailingSlashes(database), zoneId);
}

bool ZoneFail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

bool IsTimeZoneId(const std::string& zoneId) {
  if (zoneId.empty() || zoneId.size() > 255) return false;
  size_t start = 0;
  while (start <= zoneId.size()) {
    size_t end = zoneId.find('/', start);
    if (end == std::string::npos) end = zoneId.size();
    const std::string part = zoneId.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part[0] == '-') return false;
    for (char c : part) {
      const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '+' || c == '-';
      if (!allowed) return false;
    }
    start = end + 1;
  }
  return true;
}

LinuxTimeZoneService::LinuxTimeZoneService() = default;

LinuxTimeZoneService::LinuxTimeZoneService(Options options) : options_(std::move(options)) {}

bool LinuxTimeZoneService::SetZone(const std::string& zoneId, std::string* error) {
  if (!IsTimeZoneId(zoneId)) return ZoneFail(error, "\"" + zoneId + "\" is not a time zone id");
  const std::string zoneFile = ZonePathJoin(ZonePathJoin(options_.root, options_.zoneDatabase), zoneId);
  struct stat st;
  if (::stat(zoneFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return ZoneFail(error, "the time zone " + zoneId + " is not in the zone database (" + zoneFile + ")");
  }

  if (!options_.command.empty()) {
    std::vector<std::string> words;
    std::string splitError;
    if (!SplitCommandLine(options_.command, &words, &splitError)) {
      return ZoneFail(error, "the time zone command cannot be read: " + splitError);
    }
    if (words.empty()) return ZoneFail(error, "the time zone command is blank");
    words.push_back(zoneId);
    // A test: the command is recorded, not run.
    if (ServiceDoublesOn()) return RecordServiceCall(kTimeZoneRecord, options_.command + " " + zoneId, error);
    const CommandOutcome outcome = RunAndWait(words);
    if (!outcome.Succeeded())
      return ZoneFail(error, "the time zone command failed: " + outcome.Describe(words));
    ::tzset();
    return true;
  }

  // A test that gives a stand-in for the system bus (system_bus.h) has the
  // zone set as a panel program that may not write the system's link has
  // it set: by timedated, there.
  if (ServiceDoublesOn() && !TestSystemBusAddress().empty()) {
    std::string reason;
    if (AskTimedatedToSetZone(zoneId, std::string(), &reason) != 0) return ZoneFail(error, reason);
    return RecordServiceCall(kTimeZoneRecord, zoneId + " systemd-timedated", error);
  }
  // With the doubles on, the system's own link is made in their scratch
  // root instead.
  std::string noPlace;
  const std::string link =
      ScratchRootPath(ZonePathJoin(ZonePathJoin(options_.root, "etc"), "localtime"), &noPlace);
  if (link.empty()) return ZoneFail(error, "cannot make the time zone link: " + noPlace);
  const std::string folder = link.substr(0, link.rfind('/'));
  const std::string target = ZoneLinkTarget(options_.zoneDatabase, zoneId);
  // A temporary link beside the old one, under a name no one else uses.
  std::random_device random;
  std::string temporary;
  int made = -1;
  for (int attempt = 0; attempt < 16 && made != 0; ++attempt) {
    temporary = ZonePathJoin(folder, ".localtime." + std::to_string(random()) + ".tmp");
    made = ::symlink(target.c_str(), temporary.c_str());
    if (made != 0 && errno != EEXIST) break;
  }
  if (made != 0) {
    const int failure = errno;
    // The system's own link, which this program may not write (it runs as
    // a user of its own): timedated sets the zone, with polkit's leave.
    if (link == "/etc/localtime" && (failure == EACCES || failure == EPERM || failure == EROFS)) {
      std::string reason;
      if (AskTimedatedToSetZone(zoneId, std::string(), &reason) != 0) return ZoneFail(error, reason);
      ::tzset();
      return true;
    }
    return ZoneFail(error, "cannot make the time zone link in " + folder + ": " + std::strerror(failure));
  }
  if (::rename(temporary.c_str(), link.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    return ZoneFail(error, "cannot replace " + link + ": " + reason);
  }
  if (ServiceDoublesOn()) return RecordServiceCall(kTimeZoneRecord, zoneId + " " + link, error);
  // The process itself reads its zone from the link (when TZ is not set).
  ::tzset();
  return true;
}

bool RecordingTimeZoneService::SetZone(const std::string& zoneId, std::string* error) {
  if (std::find(refused.begin(), refused.end(), zoneId) != refused.end()) {
    return ZoneFail(error, "the zone " + zoneId + " was refused");
  }
  zones.push_back(zoneId);
  return true;
}

}  // namespace platform::device
