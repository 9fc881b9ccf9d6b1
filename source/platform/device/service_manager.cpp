#include "platform/device/service_manager.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

#include "platform/device/doubles/service_doubles.h"
#include "platform/device/system_bus.h"

namespace platform::device {

namespace {

// Asks the manager's `method` ("StartUnit", "StopUnit") for `unit`; `verb`
// is what the record says ("start", "stop").
int AskManager(const char* method, const char* verb, const std::string& unit, std::string* error) {
  if (!IsServiceUnitName(unit)) {
    if (error) *error = "\"" + unit + "\" is no service unit's name";
    return EINVAL;
  }
  if (ServiceDoublesOn()) {
    std::string failure;
    if (RecordServiceCall(kServiceManagerRecord, std::string(verb) + " " + unit, &failure)) return 0;
    if (error) *error = failure;
    return EIO;
  }

  // "replace": a stop still under way when the start comes (or the other
  // way round) gives way to the newer wish. The answer comes once the job
  // is queued, after the manager has checked the caller's right; the call,
  // its connection included, is bounded (system_bus.h).
  const SystemBusCall call{"org.freedesktop.systemd1",
                           "/org/freedesktop/systemd1",
                           "org.freedesktop.systemd1.Manager",
                           method,
                           "the service manager",
                           std::string("the service manager did not ") + verb + " " + unit};
  return CallOnSystemBus(
      call, std::string(),
      [&](sd_bus_message* message) {
        return ::sd_bus_message_append(message, "ss", unit.c_str(), "replace");
      },
      error);
}

}  // namespace

int SystemdServiceManager::StartUnit(const std::string& unit, std::string* error) {
  return AskManager("StartUnit", "start", unit, error);
}

int SystemdServiceManager::StopUnit(const std::string& unit, std::string* error) {
  return AskManager("StopUnit", "stop", unit, error);
}

bool IsServiceUnitName(const std::string& name) {
  static const char kSuffix[] = ".service";
  const std::size_t suffix = sizeof kSuffix - 1;
  if (name.size() <= suffix || name.size() > 255 || name.compare(name.size() - suffix, suffix, kSuffix) != 0)
    return false;
  for (std::size_t i = 0; i < name.size() - suffix; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && (c == 0 || !std::strchr(":-_.\\@", c))) return false;
  }
  return true;
}

}  // namespace platform::device
