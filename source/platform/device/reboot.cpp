#include "platform/device/reboot.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/device/doubles/service_doubles.h"
#include "platform/device/machine_changes.h"
#include "platform/device/run_command.h"
#include "platform/registry/registry.h"

namespace platform::device {

void PrepareForReboot() {
  RegFlushKey(HKEY_LOCAL_MACHINE);
  RegFlushKey(HKEY_CURRENT_USER);
  RegFlushKey(HKEY_CLASSES_ROOT);
  RegFlushKey(HKEY_USERS);
  ::sync();
}

bool LinuxRebootService::Reboot(std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  std::vector<std::string> words;
  if (!command_.empty()) {
    if (!SplitCommandLine(command_, &words, error)) return false;
    if (words.empty()) {
      *error = "the reboot command is blank";
      return false;
    }
  }
  PrepareForReboot();
  // The kernel's own reboot is barred in every test; a reboot command only
  // while the doubles are on, so that a test of this code may run one that
  // is a harmless stand-in.
  if (ServiceDoublesOn() || (words.empty() && ClockAndRebootDoublesOn())) {
    // A test: the reboot (and the command that would do it) is recorded.
    return RecordServiceCall(kRebootRecord, command_.empty() ? "reboot" : "reboot " + command_, error);
  }
  if (words.empty()) {
    RestartMachine();
    *error = std::string("the kernel refused to reboot: ") + std::strerror(errno);
    return false;
  }
  const CommandOutcome outcome = RunAndWait(words);
  if (!outcome.Succeeded()) {
    *error = "the reboot command failed: " + outcome.Describe(words);
    return false;
  }
  return true;
}

}  // namespace platform::device
