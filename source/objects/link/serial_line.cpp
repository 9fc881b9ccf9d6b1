#include "objects/link/serial_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/base/strings.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/registry/reg_key.h"

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// Whether the device is the terminal side of a pseudo-terminal pair: the
// kernel's pseudo-terminal slaves have the majors 136 to 143.
bool IsPseudoTerminal(const struct stat& device) {
  constexpr unsigned kFirstPtyMajor = 136;
  constexpr unsigned kPtyMajors = 8;
  return S_ISCHR(device.st_mode) && major(device.st_rdev) >= kFirstPtyMajor &&
         major(device.st_rdev) < kFirstPtyMajor + kPtyMajors;
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

bool BaudConstant(DWORD baud, speed_t* speed) {
  static const struct {
    DWORD baud;
    speed_t speed;
  } kSpeeds[] = {
      {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
  };
  for (const auto& entry : kSpeeds) {
    if (entry.baud == baud) {
      *speed = entry.speed;
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- Port numbers and device paths ----

DWORD ReadNetworkPortNumber() {
  platform::RegKey key;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kRazurOduziKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                     nullptr, key.Out(), nullptr) != ERROR_SUCCESS) {
    return kDefaultNetworkPortNumber;
  }
  return platform::ReadRegistryDword(key.Get(), kNetworkPortValue).value_or(kDefaultNetworkPortNumber);
}

std::string SerialDevicePath(DWORD portNumber, std::string* error) {
  if (portNumber == 0) {
    SetError(error, "there is no serial port 0");
    return {};
  }
  const std::u16string valueName = u"COM" + platform::FromUtf8(std::to_string(portNumber));
  platform::RegKey key;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kSerialDevicesKey, 0, KEY_READ, key.Out()) == ERROR_SUCCESS) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    const LONG probe = RegQueryValueEx(key.Get(), valueName.c_str(), nullptr, &type, nullptr, &size);
    if (probe == ERROR_SUCCESS) {
      const std::string setting = "the setting " + platform::ToUtf8(valueName) +
                                  " under HKEY_CURRENT_USER\\" + platform::ToUtf8(kSerialDevicesKey);
      if (type != REG_SZ) {
        SetError(error, setting + " is not a string");
        return {};
      }
      std::u16string text(size / sizeof(char16_t) + 1, u'\0');
      DWORD bytes = static_cast<DWORD>(text.size() * sizeof(char16_t));
      if (RegQueryValueEx(key.Get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                          &bytes) != ERROR_SUCCESS) {
        SetError(error, setting + " cannot be read");
        return {};
      }
      text.resize(platform::WideLength(text.c_str()));
      const std::string path = platform::ToUtf8(text);
      if (path.empty() || path[0] != '/') {
        SetError(error, setting + " is not an absolute device path: \"" + path + "\"");
        return {};
      }
      return path;
    }
  }
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

// ---- SerialLine ----

SerialLine& SerialLine::operator=(SerialLine&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int SerialLine::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void SerialLine::Close() {
  if (fd_ < 0) return;
  // The terminal's exclusive mode outlives the descriptor on some drivers;
  // the advisory lock ends with it.
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

SerialLine OpenSerialLine(const std::string& path, DWORD baud, std::string* error) {
  if (path.empty() || path[0] != '/') {
    SetError(error, "not an absolute device path: \"" + path + "\"");
    return {};
  }
  SerialLine line(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!line.IsOpen()) {
    const int cause = errno;
    // A terminal in exclusive use refuses the open itself.
    SetError(error, cause == EBUSY ? path + " is in use by another program" : path + ": " + ErrnoText(cause));
    return {};
  }
  struct stat info {};
  if (fstat(line.Fd(), &info) != 0 || !S_ISCHR(info.st_mode)) {
    SetError(error, path + " is not a serial device");
    return {};
  }
  if (flock(line.Fd(), LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    // Closed as it is: the exclusive mode on the line is its holder's (an
    // open that passed it is root's), not this open's to clear.
    ::close(line.Release());
    SetError(error,
             cause == EWOULDBLOCK ? path + " is in use by another program" : path + ": " + ErrnoText(cause));
    return {};
  }
  std::string why;
  if (!ConfigureSerialLine(line.Fd(), baud, &why)) {
    SetError(error, path + ": " + why);
    return {};
  }
  // Programs that do not take the advisory lock are kept out as well, by
  // the terminal's exclusive mode. Not on a pseudo-terminal (a line bridged
  // from elsewhere, a bus peer on the other end): there the mode lasts as
  // long as the other end is open, after this process is gone. Killed (by
  // the watchdog, say), it never clears it, and every later open but
  // root's, the next kestro's among them, would be refused. The advisory
  // lock alone holds such a line; it ends with the process that holds it.
  if (!IsPseudoTerminal(info)) ioctl(line.Fd(), TIOCEXCL);
  return line;
}

bool ConfigureSerialLine(int fd, DWORD baud, std::string* error) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    SetError(error, "not a terminal (" + ErrnoText(errno) + ")");
    return false;
  }
  speed_t speed;
  if (!BaudConstant(baud, &speed)) {
    SetError(error, "unsupported baud rate " + std::to_string(baud));
    return false;
  }
  cfmakeraw(&settings);
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  // Reads return at once with what has arrived; the port thread waits by
  // poll, never in read.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
      tcsetattr(fd, TCSANOW, &settings) != 0) {
    SetError(error, "line settings refused (" + ErrnoText(errno) + ")");
    return false;
  }
  // Modem lines stay low, as the bus interface expects; a pseudo-terminal
  // has none, so a refusal here is no failure.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &lines);
  return true;
}

void PurgeSerialLine(int fd) {
  if (fd >= 0 && isatty(fd)) tcflush(fd, TCIOFLUSH);
}

// ---- LineClock ----

namespace {

class SystemClockImpl final : public LineClock {
 public:
  DWORD Now() const override { return platform::GetTickCount(); }
  DWORD Wait(const platform::HANDLE* objects, DWORD count, DWORD timeoutMs) override {
    const DWORD result = platform::WaitForMultiple(objects, count, platform::WaitMode::kAny,
                                                   timeoutMs == kForever ? platform::INFINITE : timeoutMs);
    if (result < platform::WAIT_OBJECT_0 + count) return result - platform::WAIT_OBJECT_0;
    if (result == platform::WAIT_TIMEOUT) return count;
    return count + 1;
  }
};

}  // namespace

LineClock& SystemLineClock() {
  // Never destroyed: a port thread that waits on it may still run while
  // the program ends.
  static SystemClockImpl& clock = *new SystemClockImpl;
  return clock;
}

ManualLineClock::~ManualLineClock() = default;

DWORD ManualLineClock::Wait(const platform::HANDLE* objects, DWORD count, DWORD timeoutMs) {
  if (count + 1 > platform::MAXIMUM_WAIT_OBJECTS) return count + 1;
  const platform::HANDLE wake =
      platform::CreateEvent(platform::EventReset::kAuto, platform::EventState::kNotSignalled);
  if (!wake) return count + 1;
  std::vector<platform::HANDLE> all(objects, objects + count);
  all.push_back(wake);

  const bool timed = timeoutMs != kForever;
  const DWORD start = Now();
  Waiter self{wake, timed ? start + timeoutMs : kForever, start, false};
  {
    std::lock_guard<std::mutex> guard(mutex_);
    waiters_.push_back(&self);
  }
  DWORD result = count + 1;
  for (;;) {
    bool expired;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      self.seen = Now();
      expired = timed && self.seen - start >= timeoutMs;
      self.blocked = !expired;
    }
    changed_.notify_all();
    if (expired) {
      // What is ready at the deadline still counts, as with a real wait.
      const DWORD ready = platform::WaitForMultiple(objects, count, platform::WaitMode::kAny, 0);
      result = ready < platform::WAIT_OBJECT_0 + count ? ready - platform::WAIT_OBJECT_0 : count;
      break;
    }
    // An Advance between the check above and this wait has already set the
    // wake event, so no step of the clock is missed.
    const DWORD ready =
        platform::WaitForMultiple(all.data(), count + 1, platform::WaitMode::kAny, platform::INFINITE);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      self.blocked = false;
    }
    if (ready < platform::WAIT_OBJECT_0 + count) {
      result = ready - platform::WAIT_OBJECT_0;
      break;
    }
    if (ready != platform::WAIT_OBJECT_0 + count) break;  // the wait failed
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (*it == &self) {
        waiters_.erase(it);
        break;
      }
    }
  }
  changed_.notify_all();
  platform::CloseHandle(wake);
  return result;
}

void ManualLineClock::WakeAll() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (Waiter* waiter : waiters_) platform::SetEvent(waiter->wake);
}

void ManualLineClock::Advance(DWORD ms) {
  now_.fetch_add(ms, std::memory_order_acq_rel);
  WakeAll();
}

void ManualLineClock::Set(DWORD tick) {
  now_.store(tick, std::memory_order_release);
  WakeAll();
}

bool ManualLineClock::WaitForWaiter(DWORD deadline, DWORD boundMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(boundMs), [&] {
    for (const Waiter* waiter : waiters_) {
      if (waiter->blocked && waiter->seen == Now() && waiter->deadline == deadline) return true;
    }
    return false;
  });
}
