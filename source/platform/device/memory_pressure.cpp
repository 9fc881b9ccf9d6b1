#include "platform/device/memory_pressure.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "platform/device/quoted_text.h"

namespace platform::device {

namespace {

// The file systems whose files take a pressure trigger.
constexpr long kProcMagic = 0x9fa0;
constexpr long kCgroup2Magic = 0x63677270;

constexpr char kSystemPressure[] = "/proc/pressure/memory";
constexpr char kCgroupPressureName[] = "memory.pressure";

// The kernel takes windows of whole multiples of this from processes
// without the right to tune pressure triggers.
constexpr unsigned kWindowStepMs = 2000;
constexpr unsigned kLongestWindowMs = 10000;

// Whether the file held by `held` (an O_PATH descriptor of a regular file
// on `fileSystem`) is a memory pressure file of the kernel: the system's,
// or a cgroup's, by what the descriptor names, however the setting spelt
// it.
bool IsMemoryPressureFile(int held, long fileSystem) {
  char named[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(held);
  const ssize_t length = ::readlink(link.c_str(), named, sizeof named - 1);
  if (length <= 0) return false;
  const std::string path(named, static_cast<size_t>(length));
  if (fileSystem == kProcMagic) return path == kSystemPressure;
  if (fileSystem != kCgroup2Magic) return false;
  const size_t slash = path.rfind('/');
  return slash != std::string::npos && path.compare(slash + 1, std::string::npos, kCgroupPressureName) == 0;
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::string DefaultMemoryPressureSource(const std::string& ownCgroups, const std::string& cgroupRoot) {
  std::ifstream cgroups(ownCgroups);
  for (std::string line; std::getline(cgroups, line);) {
    // The unified hierarchy's line: "0::/system.slice/watchdog.service".
    if (line.rfind("0::", 0) != 0) continue;
    std::string path = line.substr(3);
    if (path.empty() || path.front() != '/') break;
    if (path == "/") path.clear();  // the root has no pressure file of its own
    const std::string file = cgroupRoot + path + "/memory.pressure";
    struct stat status;
    if (!path.empty() && ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return file;
    break;
  }
  return kSystemPressure;
}

bool MemoryPressureTrigger(const MemoryPressureOptions& options, std::string* trigger, std::string* error) {
  if (options.windowMs < kWindowStepMs || options.windowMs > kLongestWindowMs ||
      options.windowMs % kWindowStepMs != 0)
    return Fail(error, "the memory pressure window of " + std::to_string(options.windowMs) +
                           " ms is not 2000, 4000, 6000, 8000 or 10000 ms");
  if (options.stallMs < 1 || options.stallMs > options.windowMs)
    return Fail(error, "the memory pressure stall of " + std::to_string(options.stallMs) +
                           " ms is not from 1 ms to the window (" + std::to_string(options.windowMs) +
                           " ms)");
  *trigger =
      "full " + std::to_string(options.stallMs * 1000ull) + " " + std::to_string(options.windowMs * 1000ull);
  return true;
}

MemoryPressureWatch::~MemoryPressureWatch() { Stop(); }

bool MemoryPressureWatch::Start(const MemoryPressureOptions& options, std::function<void()> onPressure,
                                std::string* error) {
  Stop();
  const std::string& source = options.source;
  if (source.empty() || source.front() != '/' || HasControlCharacter(source))
    return Fail(error, "the memory pressure source " + QuotedText(source) + " is not an absolute path");
  std::string trigger;
  if (!MemoryPressureTrigger(options, &trigger, error)) return false;

  // 1. What the path names is looked at before it is opened for reading
  //    and writing: opening a device node may act (a watchdog device arms,
  //    a serial port raises its modem lines), so a setting that names one
  //    is refused untouched. The path is held without opening what it
  //    names, and that same file is opened afterwards.
  int held;
  do {
    held = ::open(source.c_str(), O_PATH | O_CLOEXEC);
  } while (held < 0 && errno == EINTR);
  if (held < 0)
    return Fail(error,
                "cannot open the memory pressure source " + QuotedText(source) + ": " + std::strerror(errno));
  struct stat status;
  struct statfs system;
  if (::fstat(held, &status) != 0 || ::fstatfs(held, &system) != 0) {
    const int failure = errno;
    ::close(held);
    return Fail(error, "cannot look at the memory pressure source " + QuotedText(source) + ": " +
                           std::strerror(failure));
  }
  // Only the memory pressure files take the trigger: any other file of
  // /proc or of a cgroup would take the text as a command of its own
  // (a process's name, a tunable of the kernel, a cgroup's members).
  const bool pressureFile =
      S_ISREG(status.st_mode) && IsMemoryPressureFile(held, static_cast<long>(system.f_type));
  if (!S_ISFIFO(status.st_mode) && !pressureFile) {
    ::close(held);
    return Fail(error, "the memory pressure source " + QuotedText(source) +
                           " is neither a memory pressure file of the kernel (/proc/pressure/memory, a "
                           "cgroup's memory.pressure) nor a FIFO");
  }
  // 2. The file held, opened.
  const std::string heldPath = "/proc/self/fd/" + std::to_string(held);
  int fd;
  do {
    fd = ::open(heldPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  const int openFailure = errno;
  ::close(held);
  if (fd < 0)
    return Fail(error, "cannot open the memory pressure source " + QuotedText(source) + ": " +
                           std::strerror(openFailure));
  if (S_ISFIFO(status.st_mode)) {
    events_ = POLLIN;
    drain_ = true;
  } else {
    // The kernel takes the trigger with its terminator.
    const ssize_t written = ::write(fd, trigger.c_str(), trigger.size() + 1);
    if (written < 0) {
      const int failure = errno;
      ::close(fd);
      return Fail(error, "the memory pressure source " + QuotedText(source) + " refused the trigger \"" +
                             trigger + "\": " + std::strerror(failure));
    }
    events_ = POLLPRI;
    drain_ = false;
  }
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_ < 0) {
    const int failure = errno;
    ::close(fd);
    return Fail(error,
                std::string("cannot make the memory pressure watch's stop event: ") + std::strerror(failure));
  }
  source_ = fd;
  thread_ = std::thread([this, onPressure = std::move(onPressure)] { Run(onPressure); });
  return true;
}

void MemoryPressureWatch::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    const ssize_t written = ::write(stop_, &one, sizeof one);
    static_cast<void>(written);
    thread_.join();
  }
  if (source_ >= 0) ::close(source_);
  if (stop_ >= 0) ::close(stop_);
  source_ = stop_ = -1;
}

void MemoryPressureWatch::Run(std::function<void()> onPressure) {
  for (;;) {
    pollfd fds[2] = {{stop_, POLLIN, 0}, {source_, events_, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    // A source that went wrong (the trigger gone with its cgroup) would
    // wake the poll at once, for ever: the watch ends instead.
    if (fds[1].revents & (POLLERR | POLLNVAL)) return;
    if (!(fds[1].revents & events_)) continue;
    if (drain_) {
      char bytes[256];
      while (::read(source_, bytes, sizeof bytes) > 0) {
      }
    }
    if (onPressure) onPressure();
  }
}

}  // namespace platform::device
