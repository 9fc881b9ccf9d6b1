// Rebooting the panel: the registry's hives are flushed and the file
// systems synced first, then the kernel is asked to restart the board, or
// a configured command does it (for example "systemctl reboot", so that the
// service manager stops the other services in order). With the service
// doubles on (service_doubles.h) the reboot is recorded, never done.
//
// Threads: any thread.
#pragma once

#include <string>

namespace platform::device {

class RebootService {
 public:
  virtual ~RebootService() = default;
  // Returns only when the reboot could not be asked for (with the reason)
  // or, for a command, once the command has ended (true when it succeeded:
  // the reboot is then under way).
  virtual bool Reboot(std::string* error) = 0;
};

class LinuxRebootService final : public RebootService {
 public:
  // An empty command: the kernel's restart (needs CAP_SYS_BOOT). Otherwise
  // a command line, split into words, run without a shell.
  explicit LinuxRebootService(std::string command = "") : command_(std::move(command)) {}
  bool Reboot(std::string* error) override;

 private:
  std::string command_;
};

// The steps before any reboot: flush the registry's hives in the panel's
// order and sync the file systems.
void PrepareForReboot();

}  // namespace platform::device
