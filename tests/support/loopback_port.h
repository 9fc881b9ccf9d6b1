// A port of 127.0.0.1 that nobody uses at this moment, for a program under
// test to listen on: TCP, or UDP with SOCK_DGRAM; 0 when none is found.
//
// A port the kernel hands out (a bind to port 0) may be handed out again
// the moment it is let go, to any socket of the machine: a test running at
// the same time would then listen, or connect from, where this test's
// program means to listen, and this test would talk to that one. So the
// port is picked outside the kernel's range for such ports
// (ip_local_port_range), and claimed for the life of this test process by
// an abstract local socket named after it, which the other test processes
// of the machine respect. The claim is let go when the process ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace test_support {

namespace loopback_port_detail {

// The kernel's range of ports it hands out: [low, high].
inline void EphemeralRange(int* low, int* high) {
  *low = 32768;
  *high = 60999;
  if (FILE* file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
    int a = 0, b = 0;
    if (std::fscanf(file, "%d %d", &a, &b) == 2 && a > 0 && a <= b && b <= 65535) {
      *low = a;
      *high = b;
    }
    std::fclose(file);
  }
}

// Claims `port` of `type` among the test processes of this network
// namespace; the claim's socket stays open until the process ends.
inline bool Claim(int type, unsigned short port) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string name = std::string(type == SOCK_DGRAM ? "udp" : "tcp") + "-" + std::to_string(port);
  const std::string abstractName = std::string(1, '\0') + "lumivane-test-port-" + name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, abstractName.data(), abstractName.size());
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstractName.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // held on purpose
}

// Whether a socket of `type` can be bound to 127.0.0.1:`port` right now
// (0: the kernel's choice, answered in *port).
inline bool Bindable(int type, unsigned short* port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(*port);
  socklen_t size = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (bound) *port = ntohs(address.sin_port);
  ::close(fd);
  return bound;
}

}  // namespace loopback_port_detail

inline unsigned short FreeLoopbackPort(int type = SOCK_STREAM) {
  namespace detail = loopback_port_detail;
  int low = 0, high = 0;
  detail::EphemeralRange(&low, &high);
  // Below the kernel's range where there is room, else above it.
  int first = 10000, last = low - 1;
  if (last - first < 1000) {
    first = high + 1;
    last = 65535;
  }
  if (last - first >= 1000) {
    std::random_device seed;
    std::mt19937 pick(seed() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> within(first, last);
    for (int attempt = 0; attempt < 1000; ++attempt) {
      unsigned short port = static_cast<unsigned short>(within(pick));
      if (detail::Claim(type, port) && detail::Bindable(type, &port)) return port;
    }
  }
  // No room outside the kernel's range: its choice, as a last resort.
  unsigned short port = 0;
  return detail::Bindable(type, &port) ? port : 0;
}

}  // namespace test_support
