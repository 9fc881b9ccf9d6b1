// The watchdog program's log: every line is appended to "Watchdog.log" in
// the panel's data folder (the date, a blank, the time, a tab, "-", a tab,
// the message and a line feed; the file is opened and closed for every
// line, a line that cannot be written is dropped, and the file is kept to
// its cap, its older lines in "Watchdog.log.1": capped_log.h) and, when UDP
// logging is on, sent alone as one datagram.
//
// Threads: one thread at a time.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "watchdog/capped_log.h"

namespace watchdog {

// Where the datagrams go: the broadcast address and port of the panel's
// log listeners unless configured otherwise.
struct UdpDestination {
  in_addr_t address = htonl(INADDR_BROADCAST);
  in_port_t port = 49152;  // host order
};

// "a.b.c.d:port" (an IPv4 address in dotted form and a port from 1 to
// 65535); none for anything else.
std::optional<UdpDestination> ParseUdpDestination(std::string_view text);

// The setting "UDPLogging" of HKLM\Software\Lumivane\Razuroduzi\Options: on
// for a REG_DWORD 1 or a REG_SZ "true" in any letter case; anything else,
// or nothing, is off.
bool UdpLoggingEnabled();

class WatchdogLog {
 public:
  // `file`: the log file's path. `udp`: none for no datagrams.
  WatchdogLog(std::string file, std::optional<UdpDestination> udp);
  ~WatchdogLog();
  WatchdogLog(const WatchdogLog&) = delete;
  WatchdogLog& operator=(const WatchdogLog&) = delete;

  void Write(std::string_view message);

  // The time a line is stamped with; the local time unless a test sets it.
  void SetTimeSource(std::function<std::time_t()> now) { now_ = std::move(now); }
  // The file's cap (capped_log.h), for tests.
  void SetCapBytes(std::size_t capBytes) { capBytes_ = capBytes; }

 private:
  std::string file_;
  std::string older_;
  std::size_t capBytes_ = kLogFileCapBytes;
  std::optional<UdpDestination> udp_;
  int socket_ = -1;
  std::function<std::time_t()> now_;
};

}  // namespace watchdog
