#include "support/loopback_port.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>

namespace {

// Whether another test process could claim `port` of `type` now.
bool ClaimableElsewhere(const std::string& type, unsigned short port) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const std::string name = std::string(1, '\0') + "lumivane-test-port-" + type + "-" + std::to_string(port);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address),
                            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
  ::close(fd);
  return bound;
}

// The ports are never ones the kernel hands out to sockets bound to port 0
// (another test's listener or connection could take them at any moment),
// are each given once, and stay claimed against the other test processes.
TEST(FreeLoopbackPort, OutsideTheKernelsRangeGivenOnceAndClaimed) {
  int low = 0, high = 0;
  test_support::loopback_port_detail::EphemeralRange(&low, &high);
  for (const auto& [type, name] : {std::pair<int, std::string>{SOCK_STREAM, "tcp"}, {SOCK_DGRAM, "udp"}}) {
    SCOPED_TRACE(name);
    std::set<unsigned short> given;
    for (int i = 0; i < 100; ++i) {
      const unsigned short port = test_support::FreeLoopbackPort(type);
      ASSERT_NE(port, 0);
      EXPECT_TRUE(port < low || port > high) << port << " is in the kernel's range " << low << "-" << high;
      EXPECT_TRUE(given.insert(port).second) << port << " was given twice";
      EXPECT_FALSE(ClaimableElsewhere(name, port)) << port;
    }
  }
}

}  // namespace
