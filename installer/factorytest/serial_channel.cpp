#include "factorytest/serial_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "factorytest/text_rules.h"
#include "platform/base/strings.h"

namespace fabrio {
namespace COMMUNICATION_CHANNEL {

std::string DevicePathForPort(std::u16string_view portName) {
  if (!portName.empty() && portName[0] == u'/') return platform::ToUtf8(portName);
  if (portName.size() < 4 || !EqualsAsciiNoCase(portName.substr(0, 3), u"COM")) return {};
  DWORD number = 0;
  for (char16_t c : portName.substr(3)) {
    if (c < u'0' || c > u'9' || number > 100000) return {};
    number = number * 10 + static_cast<DWORD>(c - u'0');
  }
  return SerialDevicePath(number);
}

namespace {

[[noreturn]] void ThrowComms(const std::u16string& text) { throw CommsException(text); }

// The data bits, stop bits and parity the caller asked for, over the raw
// 8N1 line that the objects library sets up.
bool ApplyFraming(int fd, int dataBits, int stopBits, int parity) {
  if (dataBits == 8 && stopBits == 0 && parity == 0) return true;
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  settings.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
  switch (dataBits) {
    case 5:
      settings.c_cflag |= CS5;
      break;
    case 6:
      settings.c_cflag |= CS6;
      break;
    case 7:
      settings.c_cflag |= CS7;
      break;
    default:
      settings.c_cflag |= CS8;
      break;
  }
  if (stopBits == 2) settings.c_cflag |= CSTOPB;
  if (parity == 1) settings.c_cflag |= PARENB | PARODD;
  if (parity == 2) settings.c_cflag |= PARENB;
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// Whether the device is the terminal side of a pseudo-terminal pair.
bool IsPseudoTerminal(const struct stat& device) {
  // The kernel's pseudo-terminal slaves: majors 136 to 143.
  constexpr unsigned kFirstPtyMajor = 136;
  constexpr unsigned kPtyMajors = 8;
  return S_ISCHR(device.st_mode) && major(device.st_rdev) >= kFirstPtyMajor &&
         major(device.st_rdev) < kFirstPtyMajor + kPtyMajors;
}

}  // namespace

CSerialChannel::CSerialChannel(const std::string& devicePath, DWORD baud, ChunkConsumer consumer,
                               int dataBits, int stopBits, int parity, int flowControl,
                               LineGoneHandler onGone)
    : consumer_(std::move(consumer)), onGone_(std::move(onGone)) {
  std::string why;
  line_ = OpenSerialLine(devicePath, baud, &why);
  if (!line_.IsOpen()) {
    // With the system's reason: a missing device, one another program
    // holds, a user without access.
    const std::string prefix = devicePath + ": ";
    if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
    ThrowComms(platform::FromUtf8("Failed openning " + devicePath + (why.empty() ? "" : ": " + why)));
  }
  // A pseudo-terminal (a line bridged from elsewhere) keeps the terminal's
  // exclusive mode as long as its other end is open, after the process
  // that set it is gone: killed, the utility never clears it, and every
  // later open but root's is refused for good. On one the line is held by
  // the advisory lock alone, which ends with the process that holds it.
  struct stat device {};
  if (fstat(line_.Fd(), &device) == 0 && IsPseudoTerminal(device)) ioctl(line_.Fd(), TIOCNXCL);
  Start(baud, dataBits, stopBits, parity);
}

CSerialChannel::CSerialChannel(SerialLine line, DWORD baud, ChunkConsumer consumer, LineGoneHandler onGone)
    : line_(std::move(line)), consumer_(std::move(consumer)), onGone_(std::move(onGone)) {
  if (!line_.IsOpen()) ThrowComms(u"Failed openning the line");
  std::string why;
  if (!ConfigureSerialLine(line_.Fd(), baud, &why)) ThrowComms(u"SetCommState failed");
  const int flags = fcntl(line_.Fd(), F_GETFL);
  if (flags < 0 || fcntl(line_.Fd(), F_SETFL, flags | O_NONBLOCK) != 0) ThrowComms(u"SetCommState failed");
  Start(baud, 8, 0, 0);
}

void CSerialChannel::Start(DWORD baud, int dataBits, int stopBits, int parity) {
  if (!ApplyFraming(line_.Fd(), dataBits, stopBits, parity)) {
    line_.Close();
    ThrowComms(u"SetCommState failed");
  }
  // The module's boot monitor expects DTR and RTS raised (the objects
  // library's bus leaves them low); a pseudo-terminal has neither.
  int modemLines = TIOCM_DTR | TIOCM_RTS;
  ioctl(line_.Fd(), TIOCMBIS, &modemLines);
  PurgeSerialLine(line_.Fd());
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    line_.Close();
    ThrowComms(u"CreateEvent failed");
  }
  running_ = true;
  try {
    reader_ = std::thread([this] { ReaderThreadProc(); });
  } catch (...) {
    running_ = false;
    ::close(wake_[0]);
    ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    line_.Close();
    ThrowComms(u"CreateThread failed");
  }
}

CSerialChannel::~CSerialChannel() {
  try {
    Close();
  } catch (...) {
    // Close reports; a destructor never does.
  }
}

void CSerialChannel::ReaderThreadProc() {
  char buffer[kChunkSize];
  bool lineGone = false;  // hung up: wait for closing only
  while (running_.load(std::memory_order_acquire)) {
    pollfd watch[2] = {{wake_[0], POLLIN, 0}, {line_.Fd(), POLLIN, 0}};
    const int ready = ::poll(watch, lineGone ? 1 : 2, lineGone ? 100 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      lineGone = true;
      continue;
    }
    if (!running_.load(std::memory_order_acquire)) break;
    if (lineGone || watch[1].revents == 0) continue;
    // Each pass hands over at most one chunk and then looks at running
    // again, so closing ends the reader even while the line never pauses.
    const ssize_t n = ::read(line_.Fd(), buffer, sizeof buffer);
    if (n > 0) {
      try {
        consumer_(std::string(buffer, static_cast<size_t>(n)));
      } catch (...) {
        // The consumer's failure is its own; the line goes on being read.
      }
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // The far end hung up (or the descriptor is no longer a line): nothing
      // more comes, and polling it would only spin. Whoever reads the line
      // is told, after the last chunk.
      const std::string reason = n == 0 ? std::string("the far end hung up") : std::strerror(errno);
      lineGone = true;
      if (onGone_) {
        try {
          onGone_(reason);
        } catch (...) {
          // As the consumer's: its own.
        }
      }
    }
  }
}

void CSerialChannel::StopReader() {
  running_.store(false, std::memory_order_release);
  if (wake_[1] >= 0) {
    const char wake = 1;
    (void)!::write(wake_[1], &wake, 1);
  }
  if (reader_.joinable()) reader_.join();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

size_t CSerialChannel::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> hold(writeLock_);
  if (closed_ || !line_.IsOpen()) return 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(1000 + 10 * bytes.size());
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(line_.Fd(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) break;  // a line error: what went out so far
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watch{line_.Fd(), POLLOUT, 0};
    ::poll(&watch, 1, static_cast<int>(left.count()));
  }
  return done;
}

void CSerialChannel::Close() {
  std::lock_guard<std::mutex> hold(writeLock_);
  if (closed_) return;
  closed_ = true;
  StopReader();
  if (!line_.IsOpen()) return;
  const int fd = line_.Release();
  PurgeSerialLine(fd);
  int modemLines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &modemLines);
  ioctl(fd, TIOCNXCL);
  if (::close(fd) != 0 && errno != EINTR) throw CommsException(u"Comm Port closing failed");
}

}  // namespace COMMUNICATION_CHANNEL
}  // namespace fabrio
