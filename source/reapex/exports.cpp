#include "reapex/exports.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/base/strings.h"
#include "platform/device/clock_service.h"
#include "platform/device/service_manager.h"
#include "platform/kernel/local_bus.h"
#include "reapex/clock_input.h"
#include "reapex/installer.h"
#include "reapex/panel_application.h"
#include "reapex/regular_file.h"
#include "reapex/services.h"
#include "reapex/text_input.h"
#include "reapex/trace.h"
#include "reapex/version_note.h"
#include "watchdog/protocol.h"

namespace reapex {

namespace {

// The installer's command line on the system the desktop was written for
// held 256 characters: "/noui /noaskdest ", the path in double quotes and
// the terminator. A longer path is refused, as it was there.
constexpr std::size_t kMaxInstallerPathUnits = 256 - 17 - 2 - 1;

std::uint32_t ReadWord32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutWord32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Waits for the process behind `pidfd` to end, at most `milliseconds`.
bool WaitForEnd(int pidfd, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd fd{pidfd, POLLIN, 0};
    const int result = ::poll(&fd, 1, left > 0 ? static_cast<int>(left) : 0);
    if (result > 0) return true;
    if (result == 0 || errno != EINTR) return false;
  }
}

// CeReapex's result when the application could not be stopped.
constexpr std::int32_t kStopFailed = 1;
// How long a killed application is given to be gone.
constexpr int kKilledEndMs = 5000;

// The application belongs to the service manager: the manager stops its
// unit (the watchdog's orderly stop asks the application to close and
// disarms the board's watchdog), so nothing starts the application again
// in the middle of a deploy. The stop is not waited for beyond the time
// the application is given to close.
std::int32_t StopPanelUnit(const Services& services) {
  // Held before the stop, so that the wait is for this process.
  pid_t pid = 0;
  const int pidfd = OpenPanelApplication(services, &pid);
  platform::device::SystemdServiceManager manager;
  std::string error;
  const int refused = manager.StopUnit(services.panelUnit, &error);
  if (refused != 0)
    std::fprintf(stderr, "CeReapex: %s\n", error.c_str());
  else if (pidfd >= 0)
    WaitForEnd(pidfd, services.closeWaitMs);
  if (pidfd >= 0) ::close(pidfd);
  return refused != 0 ? kStopFailed : 0;
}

}  // namespace

std::int32_t SetLocalTimeExport(std::uint32_t inputSize, const std::uint8_t* input, std::uint32_t* outputSize,
                                std::uint8_t**) {
  TraceFile trace("SetTime.out");
  trace.Write("Testing CeSetLocalTime\r\n");
  if (outputSize) *outputSize = 0;
  ClockInput time;
  if (!ReadClockInput(inputSize, input, &time)) {
    trace.Write("Testing SYSTEMTIME is wrong size\r\n");
    return 0;
  }
  if (!WithinClockYears(time.time)) {
    trace.Write("SetLocalTime failed: the year " + std::to_string(time.time.year) + " is outside " +
                std::to_string(kFirstClockYear) + " to " + std::to_string(kLastClockYear) + "\r\n");
    return 0;
  }
  const Services services = CurrentServices();
  platform::device::LinuxClockService systemClock;
  platform::device::ClockService* clock = services.clock ? services.clock : &systemClock;
  std::string error;
  bool set = false;
  if (time.utc) {
    // The desktop's moment, whatever zone this panel is in.
    trace.Write("UTC, the desktop's offset " + std::to_string(time.offsetMinutes) + " minutes\r\n");
    timespec moment{};
    if (!UtcMoment(time.time, &moment)) {
      error = "The date or time is out of range";
    } else {
      set = clock->SetTime(moment, &error);
    }
  } else {
    set = clock->SetLocalTime(time.time, &error);
  }
  if (!set) {
    trace.Write("SetLocalTime failed: " + error + "\r\n");
    return 0;
  }
  // A local time the panel's zone shows twice, or skips, was set by the
  // clock's rule (the first; read with the offset before the change): the
  // trace and the host's journal say so.
  if (!time.utc) {
    const std::string note = platform::device::LocalTimeNote(time.time);
    if (!note.empty()) {
      trace.Write(note + "\r\n");
      std::fprintf(stderr, "CeSetLocalTime: %s\n", note.c_str());
    }
  }
  return 1;
}

std::int32_t GetFileVersionExport(std::uint32_t inputSize, const std::uint8_t* input,
                                  std::uint32_t* outputSize, std::uint8_t** output) {
  TraceFile trace("Test.out");
  trace.Write("Testing CEGetFileVersion\r\n");
  if (outputSize) *outputSize = 0;
  if (output) *output = nullptr;
  const std::optional<std::u16string> path = ReadTerminatedText(inputSize, input);
  if (!path) {
    trace.Write("The path is not a terminated text\r\n");
    return 0;
  }
  std::string error;
  const std::optional<FileVersion> version = ReadVersionNote(platform::ToUtf8(*path), &error);
  if (!version) {
    trace.Write(error + "\r\n");
    return 0;
  }
  char line[1024];
  std::snprintf(line, sizeof line, "Version note %8.8X%8.8X \r\n", static_cast<unsigned>(version->fileHigh),
                static_cast<unsigned>(version->fileLow));
  trace.Write(std::string_view(line));
  if (!outputSize || !output) return 0;
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(16, 1));
  if (!bytes) return 0;
  PutWord32(bytes, version->fileLow);
  PutWord32(bytes + 4, version->fileHigh);
  PutWord32(bytes + 8, version->productLow);
  PutWord32(bytes + 12, version->productHigh);
  *output = bytes;
  *outputSize = 16;
  return 0;
}

std::int32_t SetScreenModeExport(std::uint32_t inputSize, const std::uint8_t* input,
                                 std::uint32_t* outputSize, std::uint8_t** output) {
  if (inputSize == 20 && input) {
    DisplayTiming timing;
    for (std::size_t i = 0; i < timing.size(); ++i) timing[i] = ReadWord32(input + 4 * i);
    const Services services = CurrentServices();
    RecordingDisplayService stub(watchdog_protocol::DataFolder() + "/" + kScreenModeFile);
    DisplayService* display = services.display ? services.display : &stub;
    std::string error;
    display->SetTiming(timing, &error);  // the call has no result to give it in
  }
  if (outputSize) *outputSize = 0;
  if (output) *output = nullptr;
  return 0;
}

std::int32_t RegisterDllExport(std::uint32_t inputSize, const std::uint8_t* input) {
  const std::optional<std::u16string> path = ReadTerminatedText(inputSize, input);
  if (!path) return 0;
  // The library is opened once, as a regular file only and without
  // waiting (a FIFO at its name would hold the call), and that open file
  // is what is checked and loaded.
  struct stat status;
  std::string reason;
  const int fd = OpenRegularFileForReading(platform::ToUtf8(*path), &status, &reason);
  if (fd < 0) return 0;
  const std::string opened = "/proc/self/fd/" + std::to_string(fd);
  // Only the panel's own libraries, in the program folder: a library sent
  // to the panel elsewhere is never loaded.
  const std::string library = RealPath(opened);
  const std::string folder = RealPath(CurrentServices().programFolder);
  const std::size_t slash = library.rfind('/');
  if (library.empty() || folder.empty() || slash == std::string::npos ||
      library.substr(0, slash == 0 ? 1 : slash) != folder) {
    ::close(fd);
    return 0;
  }
  void* handle = ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (!handle) return 0;
  using Register = std::int32_t (*)();
  const auto registerServer = reinterpret_cast<Register>(::dlsym(handle, "DllRegisterServer"));
  const std::int32_t result = registerServer ? registerServer() : 0;
  ::dlclose(handle);
  return result;
}

std::int32_t LaunchInstallerExport(std::uint32_t inputSize, const std::uint8_t* input) {
  TraceFile trace("Installer.out");
  trace.Write("Testing CeLaunchInstaller\r\n");
  const std::optional<std::u16string> path = ReadTerminatedText(inputSize, input);
  if (!path) {
    trace.Write("Install Failed: the path is not a terminated text\r\n");
    return 0;
  }
  if (path->size() > kMaxInstallerPathUnits) {
    trace.Write("Install Failed: the path is too long\r\n");
    return 0;
  }
  const Services services = CurrentServices();
  const std::string archive = platform::ToUtf8(*path);
  trace.Write("Installing " + archive + " into " + services.programFolder + "\r\n");
  std::string error;
  if (!InstallArchive(archive, services.programFolder, &error)) {
    trace.Write("Install Failed: " + error + "\r\n");
    return 0;
  }
  trace.Write("Install Succeeded\r\n");
  return 1;
}

std::int32_t ReapexExport(std::uint32_t* outputSize) {
  if (outputSize) *outputSize = 0;
  const Services services = CurrentServices();
  if (!services.panelUnit.empty()) return StopPanelUnit(services);
  pid_t pid = 0;
  const int pidfd = OpenPanelApplication(services, &pid);
  if (pidfd < 0) return 0;
  // The request to close goes to the application alone, never to every
  // program on the bus (the desktop may run on the same machine).
  platform::PostMessageToProcess(pid, u"Lumivane_Shutdown_Nicely", 0, 0);
  std::int32_t result = 0;
  if (!WaitForEnd(pidfd, services.closeWaitMs)) {
    // Still running: the watchdog is told first that this end is wanted,
    // so that it does not start the application again.
    std::string folder;
    if (watchdog_protocol::PrepareProtocolFolder(&folder, nullptr))
      watchdog_protocol::SetClosingNicely(folder);
    if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0 ||
        !WaitForEnd(pidfd, kKilledEndMs)) {
      std::fprintf(stderr, "CeReapex: the panel application (process %d) could not be ended\n",
                   static_cast<int>(pid));
      result = kStopFailed;
    }
  }
  ::close(pidfd);
  return result;
}

}  // namespace reapex
