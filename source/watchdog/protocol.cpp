#include "watchdog/protocol.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/kernel/local_bus.h"

namespace watchdog_protocol {

namespace {

// The file names in the protocol folder. None begins with the bus's own
// socket prefix, so the bus never takes them for its sockets.
std::string LockPath(const std::string& folder, std::u16string_view name) {
  return folder + "/" + platform::ToUtf8(name) + ".lock";
}
std::string ClosingFlagPath(const std::string& folder) {
  return folder + "/" + platform::ToUtf8(kClosingNicely) + ".flag";
}
std::string HibernatingFlagPath(const std::string& folder) {
  return folder + "/" + platform::ToUtf8(kHibernating) + ".flag";
}

std::string ProtocolErrnoText(const char* what, const std::string& path, int error) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(error);
}

// A decimal number of at most nine digits (so any value fits a DWORD and a
// pid_t) and nothing else.
bool ParseProtocolNumber(std::string_view text, unsigned long* value) {
  if (text.empty() || text.size() > 9) return false;
  unsigned long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<unsigned long>(c - '0');
  }
  *value = result;
  return true;
}

// "<period>,<wait>,<refresh>", each positive.
bool ParsePeriods(std::string_view text, TimerPeriods* periods) {
  unsigned long values[3];
  for (int i = 0; i < 3; ++i) {
    const size_t comma = i < 2 ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return false;
    if (!ParseProtocolNumber(text.substr(0, comma), &values[i]) || values[i] == 0) return false;
    text.remove_prefix(i < 2 ? comma + 1 : comma);
  }
  periods->periodMs = static_cast<DWORD>(values[0]);
  periods->waitMs = static_cast<DWORD>(values[1]);
  periods->refreshMs = static_cast<DWORD>(values[2]);
  return true;
}

}  // namespace

std::string DataFolder() {
  const char* data = std::getenv("LUMIVANE_DATA");
  if (data && data[0] != '\0') return data;
  return "/var/lib/lumivane";
}

TimerPeriods PeriodsFromEnvironment() {
  TimerPeriods periods;
  const char* text = std::getenv("LUMIVANE_WATCHDOG_PERIODS");
  if (text) {
    TimerPeriods parsed;
    if (ParsePeriods(text, &parsed)) periods = parsed;
  }
  return periods;
}

bool PrepareProtocolFolder(std::string* folder, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  const std::string path = platform::LocalBusFolderPath();
  if (!platform::PrepareLocalBusFolder(path, error)) return false;
  if (folder) *folder = path;
  return true;
}

// ---- NamedLock ----

NamedLock::~NamedLock() { Release(); }

NamedLock::Result NamedLock::Acquire(const std::string& folder, std::u16string_view name,
                                     std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (fd_ >= 0) return Result::kOwned;
  const std::string path = LockPath(folder, name);
  // O_NOFOLLOW: a link planted in the folder is refused, not followed.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = ProtocolErrnoText("cannot open the lock file", path, errno);
    return Result::kFailed;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return Result::kHeldElsewhere;
    *error = ProtocolErrnoText("cannot lock", path, code);
    return Result::kFailed;
  }
  fd_ = fd;
  return Result::kOwned;
}

std::string NamedLock::Path(const std::string& folder, std::u16string_view name) {
  return LockPath(folder, name);
}

void NamedLock::Release() {
  if (fd_ < 0) return;
  // The file stays: removing it could let a second holder lock a file that
  // a third process then replaces. Closing drops the lock.
  ::close(fd_);
  fd_ = -1;
}

bool NamedLock::IsHeld(const std::string& folder, std::u16string_view name) {
  NamedLock probe;
  return probe.Acquire(folder, name, nullptr) == Result::kHeldElsewhere;
}

// ---- The closing flag ----

bool SetClosingNicely(const std::string& folder) {
  const std::string path = ClosingFlagPath(folder);
  // Never waited on: a FIFO planted at the flag's name would hold the
  // open until a reader came (and the helper library's stop with it); it,
  // or anything else that is no regular file, is no flag.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat status;
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  ::close(fd);
  if (!regular) return false;
  // The flag is what counts; the message only wakes a waiting watchdog at
  // once, and nobody listening is no failure.
  platform::BroadcastMessage(kClosingNicely, 0, static_cast<platform::LPARAM>(::getpid()));
  return true;
}

bool ResetClosingNicely(const std::string& folder) {
  const std::string path = ClosingFlagPath(folder);
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool IsClosingNicely(const std::string& folder) {
  struct stat status;
  return ::lstat(ClosingFlagPath(folder).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// ---- The hibernation flag ----
//
// One line: "<pid>\n".

bool SetHibernating(const std::string& folder) {
  const std::string line = std::to_string(static_cast<long>(::getpid())) + "\n";
  return !platform::AtomicWriteFile(HibernatingFlagPath(folder), line, 0600);
}

bool ResetHibernating(const std::string& folder) {
  return ::unlink(HibernatingFlagPath(folder).c_str()) == 0 || errno == ENOENT;
}

std::optional<pid_t> HibernatingApplication(const std::string& folder) {
  int fd;
  do {
    fd = ::open(HibernatingFlagPath(folder).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  char buffer[16];
  ssize_t size;
  do {
    size = ::read(fd, buffer, sizeof buffer);
  } while (size < 0 && errno == EINTR);
  ::close(fd);
  if (size <= 1 || size == static_cast<ssize_t>(sizeof buffer) || buffer[size - 1] != '\n')
    return std::nullopt;
  unsigned long pid = 0;
  if (!ParseProtocolNumber(std::string_view(buffer, static_cast<size_t>(size - 1)), &pid) || pid == 0)
    return std::nullopt;
  return static_cast<pid_t>(pid);
}

// ---- The timer's announcement ----
//
// One line: "garvok <pid> <period> <wait> <refresh>\n".

bool AnnounceTimer(const std::string& folder, const TimerAnnouncement& timer) {
  if (timer.application <= 0) return false;
  const std::string path = TimerAnnouncementPath(folder);
  char line[96];
  std::snprintf(line, sizeof line, "garvok %ld %lu %lu %lu\n", static_cast<long>(timer.application),
                static_cast<unsigned long>(timer.periods.periodMs),
                static_cast<unsigned long>(timer.periods.waitMs),
                static_cast<unsigned long>(timer.periods.refreshMs));
  return !platform::AtomicWriteFile(path, line, 0600);
}

std::optional<TimerAnnouncement> ReadTimerAnnouncement(const std::string& folder) {
  const std::string path = TimerAnnouncementPath(folder);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  char buffer[128];
  size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + size, sizeof buffer - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
    if (size == sizeof buffer) break;
  }
  ::close(fd);
  // Anything longer than a line of the format, or not exactly the format,
  // is refused as a whole.
  if (size == 0 || size == sizeof buffer || buffer[size - 1] != '\n') return std::nullopt;
  std::string_view text(buffer, size - 1);
  constexpr std::string_view kTag = "garvok ";
  if (text.substr(0, kTag.size()) != kTag) return std::nullopt;
  text.remove_prefix(kTag.size());
  unsigned long values[4];
  for (int i = 0; i < 4; ++i) {
    const size_t space = i < 3 ? text.find(' ') : text.size();
    if (space == std::string_view::npos) return std::nullopt;
    if (!ParseProtocolNumber(text.substr(0, space), &values[i]) || values[i] == 0) return std::nullopt;
    text.remove_prefix(i < 3 ? space + 1 : space);
  }
  TimerAnnouncement timer;
  timer.application = static_cast<pid_t>(values[0]);
  timer.periods.periodMs = static_cast<DWORD>(values[1]);
  timer.periods.waitMs = static_cast<DWORD>(values[2]);
  timer.periods.refreshMs = static_cast<DWORD>(values[3]);
  return timer;
}

bool RemoveTimerAnnouncement(const std::string& folder) {
  const std::string path = TimerAnnouncementPath(folder);
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::string TimerAnnouncementPath(const std::string& folder) {
  return folder + "/" + platform::ToUtf8(kWatchdogTimer) + ".timer";
}

bool SendTimerCommand(TimerCommand command) {
  return platform::BroadcastMessage(kWatchdogTimer, static_cast<platform::WPARAM>(command),
                                    static_cast<platform::LPARAM>(::getpid())) >= 0;
}

}  // namespace watchdog_protocol
