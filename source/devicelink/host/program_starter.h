// Program starts for the desktop's deploy: the panel's own programs that a
// deploy needs, the panel application and the watchdog, from the program
// folder, and nothing else. The desktop names them as its old system did
// ("\NANDFLASH\Razuroduzi Files\Kestro.exe": a folder, which does not
// count, the ending ".exe" and any letter case), and gives no words: a
// start with any command-line word is refused, so that no peer can hand a
// program a root, a folder or a port of its choosing.
//
// On a panel the panel application belongs to the service manager: its
// unit (watchdog.service, which runs the watchdog and through it the
// application) is named, and a start of either program asks the manager to
// start that unit instead, so that the application runs as the unit runs
// it (its user, folders, display and serial line), never as the host's
// user in the host's sandbox. Without a unit (a desktop, the tests) the
// program itself is started from the program folder.
//
// Threads: any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform::device {
class ServiceManager;
}

namespace devicelink::host {

// The programs a start may run, by their names in the program folder.
inline constexpr const char* kStartablePrograms[] = {"kestro", "watchdog"};

class ProgramStarter {
 public:
  // Programs of `programFolder`; or, with a `panelUnit`, that unit through
  // `manager` (which outlives the starter), the manager's refusals told to
  // `log`.
  explicit ProgramStarter(std::string programFolder, std::string panelUnit = std::string(),
                          platform::device::ServiceManager* manager = nullptr,
                          std::function<void(const std::string&)> log = nullptr)
      : folder_(std::move(programFolder)),
        panelUnit_(std::move(panelUnit)),
        manager_(manager),
        log_(std::move(log)) {}
  // 0, or the platform error: kAccessDenied for a program that is not one
  // of the startable ones or a command line with words in it, the error of
  // a program that is missing or fails to start, or of the manager's
  // refusal to start the unit.
  std::uint32_t Start(const std::u16string& program, const std::u16string& commandLine);
  // Collects the programs that have ended (without waiting).
  void Reap();

 private:
  const std::string folder_;
  const std::string panelUnit_;
  platform::device::ServiceManager* const manager_;
  const std::function<void(const std::string&)> log_;
  std::mutex lock_;
  std::vector<pid_t> running_;
};

}  // namespace devicelink::host
