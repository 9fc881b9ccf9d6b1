#include "support/loopback_port.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <set>

namespace {

// The ports are never ones the kernel hands out to sockets bound to port 0
// (another test's listener or connection could take them at any moment),
// are each given once, and stay claimed against the other test processes.
TEST(FreeLoopbackPort, OutsideTheKernelsRangeGivenOnceAndClaimed) {
  namespace detail = test_support::loopback_port_detail;
  int low = 0, high = 0;
  detail::EphemeralRange(&low, &high);
  for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
    SCOPED_TRACE(type == SOCK_STREAM ? "TCP" : "UDP");
    std::set<unsigned short> given;
    for (int i = 0; i < 100; ++i) {
      const unsigned short port = test_support::FreeLoopbackPort(type);
      ASSERT_NE(port, 0);
      EXPECT_TRUE(port < low || port > high) << port << " is in the kernel's range " << low << "-" << high;
      EXPECT_TRUE(given.insert(port).second) << port << " was given twice";
      EXPECT_FALSE(detail::Claim(type, port)) << port << " could be claimed again";
    }
  }
}

}  // namespace
