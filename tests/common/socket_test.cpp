#include "common/socket.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common_test_util.h"
#include "platform/kernel/wait.h"

namespace {

using common_test::kLongWaitMs;
using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;
using platform::WaitForSingle;

// Owns a selection event for the length of a test.
struct Selection {
  platform::HANDLE handle;
  explicit Selection(platform::HANDLE h) : handle(h) {}
  ~Selection() { platform::CloseHandle(handle); }
};

// Waits for the next network events of a selected socket.
long NextEvents(Socket& socket, const Selection& selection, NetworkEvents* details = nullptr) {
  if (WaitForSingle(selection.handle, kLongWaitMs) != WAIT_OBJECT_0) return -1;
  NetworkEvents events;
  if (!socket.EnumEvents(selection.handle, &events)) return -2;
  if (details) *details = events;
  return events.events;
}

CSocketAddress LocalAddressOf(const Socket& socket) {
  CSocketAddress address;
  EXPECT_TRUE(socket.GetLocalAddress(&address));
  return address;
}

// A listening socket on 127.0.0.1 with a port of the system's choice.
class TcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener_.CreateStream());
    CSocketAddress any;
    any.SetLoopback(0);
    ASSERT_TRUE(listener_.Bind(any));
    ASSERT_TRUE(listener_.Listen(1));
    address_ = LocalAddressOf(listener_);
    ASSERT_NE(address_.Port(), 0);
  }

  // A connected pair: `client` connected to the listener, `server` accepted.
  void Connect(Socket& client, Socket& server) {
    ASSERT_TRUE(client.CreateStream());
    ASSERT_TRUE(client.Connect(address_));
    CSocketAddress peer;
    SOCKET accepted = listener_.Accept(&peer);
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_EQ(peer.ToString().rfind("127.0.0.1 port ", 0), 0u);
    server.Attach(accepted);
  }

  Socket listener_;
  CSocketAddress address_;
};

TEST_F(TcpTest, ExchangeThroughSelectedEvents) {
  Selection accept(listener_.SelectEvents(FD_ACCEPT | FD_CONNECT | FD_CLOSE | FD_READ));
  ASSERT_NE(accept.handle, nullptr);
  EXPECT_EQ(WaitForSingle(accept.handle, 0), WAIT_TIMEOUT);

  Socket client;
  ASSERT_TRUE(client.CreateStream());
  ASSERT_TRUE(client.Connect(address_));
  EXPECT_EQ(NextEvents(listener_, accept), FD_ACCEPT);
  Socket server;
  server.Attach(listener_.Accept(nullptr));
  ASSERT_NE(server.Get(), INVALID_SOCKET);

  Selection reads(server.SelectEvents(FD_READ | FD_CLOSE));
  ASSERT_NE(reads.handle, nullptr);
  ASSERT_EQ(client.Send("hello telnet", 12), 12);
  EXPECT_EQ(NextEvents(server, reads), FD_READ);

  // Reported once: not again until the data is received.
  EXPECT_EQ(WaitForSingle(reads.handle, 0), WAIT_TIMEOUT);
  char buffer[64] = {};
  ASSERT_EQ(server.Recv(buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // Data is left after that receive, so FD_READ comes again.
  EXPECT_EQ(NextEvents(server, reads), FD_READ);
  ASSERT_EQ(server.Recv(buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer, 7), " telnet");
  // A selected socket does not block: nothing more to read is an error.
  EXPECT_EQ(server.Recv(buffer, sizeof buffer), SOCKET_ERROR);
  EXPECT_EQ(Socket::LastError(), EAGAIN);

  ASSERT_EQ(server.Send("ok", 2), 2);
  ASSERT_EQ(client.Recv(buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "ok");

  client.Close();
  EXPECT_EQ(NextEvents(server, reads), FD_CLOSE);
  EXPECT_EQ(server.Recv(buffer, sizeof buffer), 0);
  EXPECT_EQ(WaitForSingle(reads.handle, 0), WAIT_TIMEOUT);  // reported once
}

TEST_F(TcpTest, DataBeforeTheCloseIsReportedFirst) {
  Socket client, server;
  Connect(client, server);
  ASSERT_EQ(client.Send("bye", 3), 3);
  client.Close();
  Selection events(server.SelectEvents(FD_READ | FD_CLOSE));
  EXPECT_EQ(NextEvents(server, events), FD_READ);
  char buffer[8];
  ASSERT_EQ(server.Recv(buffer, sizeof buffer), 3);
  EXPECT_EQ(NextEvents(server, events), FD_CLOSE);
}

TEST_F(TcpTest, ConnectOnASelectedSocketReportsFdConnect) {
  Socket client;
  ASSERT_TRUE(client.CreateStream());
  Selection events(client.SelectEvents(FD_CONNECT | FD_READ | FD_CLOSE));
  EXPECT_EQ(WaitForSingle(events.handle, 0), WAIT_TIMEOUT);  // nothing pending before a connect
  if (!client.Connect(address_)) {
    EXPECT_EQ(Socket::LastError(), EINPROGRESS);
  }
  NetworkEvents details;
  EXPECT_EQ(NextEvents(client, events, &details), FD_CONNECT);
  EXPECT_EQ(details.connectError, 0);
}

TEST_F(TcpTest, RefusedConnectIsReportedWithItsError) {
  // A port that nobody listens on: the listener's, once it is closed.
  listener_.Close();
  Socket client;
  ASSERT_TRUE(client.CreateStream());
  Selection events(client.SelectEvents(FD_CONNECT | FD_READ | FD_CLOSE));
  if (client.Connect(address_)) {
    FAIL() << "connected to a closed port";
  }
  if (Socket::LastError() == EINPROGRESS) {
    NetworkEvents details;
    EXPECT_EQ(NextEvents(client, events, &details), FD_CONNECT);
    EXPECT_EQ(details.connectError, ECONNREFUSED);
  } else {
    EXPECT_EQ(Socket::LastError(), ECONNREFUSED);
  }
}

TEST_F(TcpTest, SendingToADroppedConnectionFailsWithoutASignal) {
  Socket client, server;
  Connect(client, server);
  server.Close();
  // The first sends may still be accepted by the local stack; the peer's
  // reset then makes the next one fail. A SIGPIPE would end the test run.
  ASSERT_TRUE(common_test::WaitUntil([&] { return client.Send("x", 1) == SOCKET_ERROR; }));
  EXPECT_TRUE(Socket::LastError() == EPIPE || Socket::LastError() == ECONNRESET) << Socket::LastError();
}

TEST_F(TcpTest, ClosingOrReselectingEndsASelection) {
  Socket client, server;
  Connect(client, server);
  Selection first(server.SelectEvents(FD_READ));
  Selection second(server.SelectEvents(FD_READ));
  ASSERT_EQ(client.Send("a", 1), 1);
  EXPECT_EQ(NextEvents(server, second), FD_READ);
  NetworkEvents events;
  EXPECT_FALSE(server.EnumEvents(first.handle, &events));  // replaced
  EXPECT_EQ(WaitForSingle(first.handle, 0), WAIT_TIMEOUT);

  server.Close();
  EXPECT_FALSE(server.EnumEvents(second.handle, &events));
  EXPECT_EQ(WaitForSingle(second.handle, 0), WAIT_TIMEOUT);
  Socket none;
  EXPECT_EQ(none.SelectEvents(FD_READ), nullptr);
}

TEST(UdpTest, DatagramExchangeOnLoopback) {
  Socket receiver, sender;
  ASSERT_TRUE(receiver.CreateDatagram());
  ASSERT_TRUE(sender.CreateDatagram());
  CSocketAddress loopback;
  loopback.SetLoopback(0);
  ASSERT_TRUE(receiver.Bind(loopback));
  ASSERT_TRUE(sender.Bind(loopback));
  EXPECT_EQ(sender.SetBroadcast(true), 0);  // the option only; nothing is broadcast
  EXPECT_EQ(sender.SetBroadcast(false), 0);

  // The discovery sockets' selection: FD_CONNECT and FD_CLOSE never fire
  // for a datagram socket, so the event stays quiet until data arrives.
  Selection events(receiver.SelectEvents(FD_READ | FD_CONNECT | FD_CLOSE));
  EXPECT_EQ(WaitForSingle(events.handle, 0), WAIT_TIMEOUT);

  const CSocketAddress to = LocalAddressOf(receiver);
  ASSERT_EQ(sender.SendTo("datagram", 8, to), 8);
  EXPECT_EQ(NextEvents(receiver, events), FD_READ);
  char buffer[1024];
  CSocketAddress from;
  ASSERT_EQ(receiver.RecvFrom(buffer, sizeof buffer, &from), 8);
  EXPECT_EQ(std::string(buffer, 8), "datagram");
  EXPECT_EQ(from.Port(), LocalAddressOf(sender).Port());
  EXPECT_EQ(from.ToString(), "127.0.0.1 port " + std::to_string(from.Port()));
  EXPECT_EQ(receiver.RecvFrom(buffer, sizeof buffer, &from), SOCKET_ERROR);  // none left
  EXPECT_EQ(WaitForSingle(events.handle, 0), WAIT_TIMEOUT);
}

TEST(SocketAddressTest, LayoutAndText) {
  CSocketAddress address;
  address.Set(10, 1, 2, 3, 1456);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
  const unsigned char expected[16] = {
      2,    0,           // family, host order
      0x05, 0xB0,        // port 1456, network order
      10,   1,    2, 3,  // address
      0,    0,    0, 0, 0, 0, 0, 0,
  };
  EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
  EXPECT_EQ(address.ToString(), "10.1.2.3 port 1456");
  EXPECT_EQ(address.Family(), 2);
  EXPECT_FALSE(address.IsAny());
  address.SetPort(23);
  EXPECT_EQ(address.Port(), 23);
  address.Clear();
  EXPECT_TRUE(address.IsAny());
  address.SetLoopback(49152);
  EXPECT_EQ(address.ToString(), "127.0.0.1 port 49152");
}

// Names are looked up only where the machine answers them itself:
// "localhost" by the system, any other name by a lookup the test puts in
// place of the system's, so that no test asks a name server.
std::vector<std::string> g_namesAsked;

// Knows one name and answers every other itself, as unknown: no name is
// passed on to the system's resolver.
int LookUpOnTheMachine(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  g_namesAsked.push_back(node);
  if (std::string(node) != "panel.test") return EAI_NONAME;
  // The known name's address, as a numeric address that never leaves the
  // machine to be read.
  addrinfo numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return ::getaddrinfo("192.0.2.7", service, &numeric, result);
}

class HostNameLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_namesAsked.clear();
    SetHostNameLookupForTesting(&LookUpOnTheMachine);
  }
  void TearDown() override { SetHostNameLookupForTesting(nullptr); }
};

TEST_F(HostNameLookupTest, ResolvedNamesAndFailedLookups) {
  CSocketAddress address;
  address.Set(1, 2, 3, 4, 99);
  ASSERT_TRUE(address.SetFromHostName("panel.test"));
  EXPECT_EQ(address.ToString(), "192.0.2.7 port 0");
  EXPECT_EQ(address.Family(), AF_INET);

  // A name that does not resolve leaves all 16 bytes zero.
  EXPECT_FALSE(address.SetFromHostName("unknown.test"));
  const unsigned char zero[16] = {};
  EXPECT_EQ(std::memcmp(&address, zero, 16), 0);
  EXPECT_EQ(g_namesAsked, (std::vector<std::string>{"panel.test", "unknown.test"}));

  // Nothing to look up: the lookup is not asked.
  address.Set(1, 2, 3, 4, 99);
  EXPECT_FALSE(address.SetFromHostName(""));
  EXPECT_EQ(std::memcmp(&address, zero, 16), 0);
  EXPECT_FALSE(address.SetFromHostName(nullptr));
  EXPECT_EQ(g_namesAsked.size(), 2u);
}

TEST(SocketAddressTest, LocalhostResolvesOnTheMachine) {
  CSocketAddress address;
  address.Set(1, 2, 3, 4, 99);
  ASSERT_TRUE(address.SetFromHostName("localhost"));
  EXPECT_EQ(address.ToString(), "127.0.0.1 port 0");
  EXPECT_EQ(address.Family(), AF_INET);
}

}  // namespace
