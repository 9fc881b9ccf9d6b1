// The watchdog program's entry: options, its services and the log, then
// the run (watchdog/watchdog_program.h).
#include <signal.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/device/hardware_watchdog.h"
#include "platform/device/reboot.h"
#include "platform/device/service_notify.h"
#include "platform/kernel/program_version.h"
#include "watchdog/application.h"
#include "watchdog/protocol.h"
#include "watchdog/watchdog_log.h"
#include "watchdog/watchdog_program.h"

int main(int argc, char** argv) {
  // A stop request (SIGTERM, SIGINT) is taken by the run's own wait, which
  // closes the application and disarms the board's watchdog: blocked here,
  // before anything could start a thread that would let the signal end the
  // process on the spot.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A hang-up (of a terminal it was started from, or "kill -HUP"), a write
  // to a reader that has gone (standard error into a closed pipe) and the
  // signals that mean something only to a program that asks for them (the
  // user's, the timers', input ready, power) are no reason to end: dying
  // of them would leave the application unwatched and the board's watchdog
  // armed, to reboot the panel. The application starts with the default
  // handling again.
  for (int ignored : {SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR})
    ::signal(ignored, SIG_IGN);

  // The log's date and time follow the user's locale.
  std::setlocale(LC_TIME, "");

  watchdog::ProgramOptions options;
  std::string error;
  if (!watchdog::ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "watchdog: %s\n", error.c_str());
    return watchdog::kExitBadOptions;
  }
  if (options.help) {
    std::fputs(watchdog::ProgramUsage().c_str(), stdout);
    return watchdog::kExitNormally;
  }
  if (options.version) {
    std::printf("%s\n", platform::VersionLine("watchdog").c_str());
    return watchdog::kExitNormally;
  }

  platform::device::LinuxRebootService reboot(options.rebootCommand);
  platform::device::SystemdServiceNotify notify;
  std::unique_ptr<platform::device::LinuxHardwareWatchdog> hardware;
  struct stat status;
  // The hardware watchdog is fed when the board has one, by the panel's
  // supervisor alone: the watchdog the application starts on a PC never
  // arms the machine's own.
  if (options.panelSupervisor && !options.hardwareWatchdog.empty() &&
      ::stat(options.hardwareWatchdog.c_str(), &status) == 0) {
    hardware = std::make_unique<platform::device::LinuxHardwareWatchdog>(options.hardwareWatchdog);
  }
  watchdog::ProgramServices services;
  services.reboot = &reboot;
  services.notify = &notify;
  services.hardware = hardware.get();

  std::optional<watchdog::UdpDestination> udp;
  if (watchdog::UdpLoggingEnabled()) udp = options.udp;
  watchdog::WatchdogLog log(watchdog_protocol::DataFolder() + "/Watchdog.log", udp);

  const std::string folder = watchdog::OwnProgramFolder();
  const std::string application =
      (folder.empty() ? watchdog_protocol::DataFolder() + "/Razuroduzi Files" : folder) + "/" +
      watchdog_protocol::kApplicationProgram;
  return watchdog::RunWatchdog(options, services, &log, application);
}
