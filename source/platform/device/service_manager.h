// Asking the service manager to start or stop one of its units: how the
// link host hands the panel application back to systemd during a deploy
// (stopped before the programs are replaced, started again afterwards),
// when the application runs as a unit of its own.
//
//   platform::device::SystemdServiceManager manager;
//   std::string error;
//   if (manager.StopUnit("watchdog.service", &error) != 0) log(error);
//
// Each call returns as soon as the manager has taken the job (as
// `systemctl --no-block` does): the unit may still be on its way. An
// unprivileged caller needs the manager's leave for exactly these units
// and verbs (on a panel, a polkit rule for the host's user).
//
// With the service doubles on (doubles/service_doubles.h) nothing reaches
// the manager: each call appends "start <unit>" or "stop <unit>" to the
// "service-manager" record and succeeds.
//
// Threads: any thread; each call uses a connection of its own.
#pragma once

#include <string>

namespace platform::device {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // 0 once the manager has taken the job, else the errno value of the
  // failure (EINVAL for a name that is no service unit's, EACCES when the
  // manager refuses), with the reason in `error`.
  virtual int StartUnit(const std::string& unit, std::string* error) = 0;
  virtual int StopUnit(const std::string& unit, std::string* error) = 0;
};

// Through systemd's manager object on the system bus.
class SystemdServiceManager final : public ServiceManager {
 public:
  int StartUnit(const std::string& unit, std::string* error) override;
  int StopUnit(const std::string& unit, std::string* error) override;
};

// Whether `name` is a service unit's name as systemd takes it: letters,
// digits and ":-_.\@", ending in ".service" after at least one of them, at
// most 255 characters ("watchdog.service").
bool IsServiceUnitName(const std::string& name);

}  // namespace platform::device
