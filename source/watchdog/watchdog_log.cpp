#include "watchdog/watchdog_log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/strings.h"
#include "platform/registry/registry.h"
#include "watchdog/capped_log.h"

namespace watchdog {

std::optional<UdpDestination> ParseUdpDestination(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  const std::string address(text.substr(0, colon));
  in_addr parsed;
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return std::nullopt;
  const std::string_view portText = text.substr(colon + 1);
  if (portText.size() > 5) return std::nullopt;
  unsigned long port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  UdpDestination destination;
  destination.address = parsed.s_addr;
  destination.port = static_cast<in_port_t>(port);
  return destination;
}

bool UdpLoggingEnabled() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\Razuroduzi\\Options", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  BYTE data[64] = {};
  DWORD type = REG_NONE;
  DWORD size = sizeof data;
  const LONG result = RegQueryValueEx(key, u"UDPLogging", nullptr, &type, data, &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return false;
  if (type == REG_DWORD) {
    // A number of four bytes, read as ReadRegistryDword reads one.
    DWORD number = 0;
    if (size != sizeof number) return false;
    std::memcpy(&number, data, sizeof number);
    return number == 1;
  }
  if (type != REG_SZ) return false;
  // UTF-16LE text, its terminator included or not: equal to "true" in any
  // letter case, and nothing after the word.
  std::u16string text;
  for (DWORD i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return platform::EqualsNoCase(text, u"true");
}

WatchdogLog::WatchdogLog(std::string file, std::optional<UdpDestination> udp)
    : file_(std::move(file)),
      older_(OlderLogPath(file_)),
      udp_(udp),
      now_([] { return std::time(nullptr); }) {
  if (!udp_) return;
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  // Only the broadcast address needs the right to broadcast; any other
  // destination goes out as a plain datagram.
  if (udp_->address == htonl(INADDR_BROADCAST)) {
    const int on = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
}

WatchdogLog::~WatchdogLog() {
  if (socket_ >= 0) ::close(socket_);
}

void WatchdogLog::Write(std::string_view message) {
  const std::time_t now = now_();
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[128];
  const size_t stampSize = std::strftime(stamp, sizeof stamp, "%x %X", &local);
  std::string line(stamp, stampSize);
  line += "\t-\t";
  line += message;
  line += '\n';

  // One write, so that a line is never split by another writer's; the file
  // kept to its cap.
  AppendCappedLine(file_.c_str(), older_.c_str(), line.data(), line.size(), capBytes_);

  if (socket_ >= 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = udp_->address;
    to.sin_port = htons(udp_->port);
    ::sendto(socket_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
}

}  // namespace watchdog
