// Discovery: the device list's lines, a host answering on 127.0.0.1, and the
// deploy target finding and reaching it (the real host on a network of its
// own is found in host/namespace_discovery_test.cpp).
#include "devicelink/discovery.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "devicelink/eth_deploy.h"
#include "memory_code_store.h"
#include "platform/kernel/clock.h"
#include "scripted_peer.h"
#include "support/wait_until.h"

namespace {

using devicelink::CSyncPacket;
using devicelink::DiscoveryOptions;
using devicelink::DiscoveryResponder;
using devicelink::HostIdentity;
using devicelink::SyncAddress;

TEST(Discovery, DeviceListLines) {
  struct Case {
    const char* name;
    SyncAddress address;
    std::uint32_t serial;
    std::u16string deviceName;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"named", SyncAddress::Make(10, 0, 0, 7, 1456), 1234, u"Lobby", "Lobby - Serial:1234"},
      {"no name shows the address", SyncAddress::Make(192, 168, 1, 20, 1456), 77, u"",
       "192.168.1.20 port 1456 - Serial:77"},
      {"serial shown signed", SyncAddress::Make(10, 0, 0, 7, 1456), 0xFFFFFFFFu, u"P", "P - Serial:-1"},
      {"low byte of each character", SyncAddress::Make(10, 0, 0, 7, 1456), 1, u"A\u0142B",
       "A\x42"
       "B - Serial:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(devicelink::DeviceText(c.address, c.serial, c.deviceName), c.expected);
  }
}

TEST(Discovery, ResponderAnswersWithTheReceivingInterface) {
  DiscoveryResponder responder(HostIdentity{4711, u"Panel One", 1456});
  std::string error;
  ASSERT_TRUE(responder.Open(0, &error)) << error;
  ASSERT_TRUE(responder.Start());

  DiscoveryOptions options;
  options.destinations = {SyncAddress::Loopback(responder.BoundPort())};
  options.sourcePort = 0;
  options.localAddresses = [] { return std::vector<SyncAddress>{SyncAddress::Loopback(0)}; };
  devicelink::CEthDiscover discover(options);
  ASSERT_EQ(discover.OpenSockets(), 1u);
  ASSERT_TRUE(discover.Start());
  discover.SendDiscover();

  CSyncPacket answer;
  ASSERT_TRUE(discover.WaitPacket(&answer, test_support::kLongWaitMs));
  EXPECT_EQ(answer.type, devicelink::ptDiscoverResponse);
  devicelink::PayloadReader reader(answer.payload);
  SyncAddress endpoint;
  std::uint32_t serial = 0;
  std::u16string name;
  ASSERT_TRUE(reader.ReadSyncAddress(&endpoint));
  ASSERT_TRUE(reader.ReadBE32(&serial));
  ASSERT_TRUE(reader.ReadSyncString(&name));
  EXPECT_EQ(endpoint, SyncAddress::Make(127, 0, 0, 1, 1456));
  EXPECT_EQ(serial, 4711u);
  EXPECT_EQ(name, u"Panel One");
  EXPECT_EQ(answer.sender, SyncAddress::Loopback(responder.BoundPort()));
  discover.Stop();

  // Anything but a request is dropped without an answer.
  CSyncPacket ping(devicelink::ptPing, 0);
  EXPECT_FALSE(devicelink::BuildDiscoverResponse(ping, SyncAddress::Loopback(0), HostIdentity{}, &answer));
}

// A datagram socket on a loopback address of its own (every 127.x.y.z is
// this machine's), as a source of discovery requests.
class RequestSource {
 public:
  explicit RequestSource(std::uint8_t last) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = SyncAddress::Make(127, 0, 1, last, 0).ToSockaddr();
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  ~RequestSource() { ::close(fd_); }
  void Ask(std::uint16_t port, int times) {
    CSyncPacket request(devicelink::ptDiscover, 0);
    devicelink::WriteSyncAddress(request.payload,
                                 SyncAddress::Make(127, 0, 1, 1, devicelink::kDiscoveryPort));
    const std::vector<std::uint8_t> frame = request.Serialised();
    const sockaddr_in to = SyncAddress::Loopback(port).ToSockaddr();
    for (int i = 0; i < times; ++i)
      ::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_ = -1;
};

// Serves until `requests` more requests have been answered or withheld;
// answers how many were answered.
int ServeRequests(DiscoveryResponder& responder, std::size_t requests) {
  int answered = 0;
  const std::size_t withheld = responder.Withheld();
  test_support::WaitUntil([&] {
    answered += responder.ServeReadable();
    return answered + (responder.Withheld() - withheld) >= requests;
  });
  return answered;
}

TEST(Discovery, AnswersAreBoundedPerSourceAndInAll) {
  platform::ManualClock clock(1000);
  platform::ScopedClock useClock(clock);
  const unsigned perSource = DiscoveryResponder::kAnswersPerSourceBurst;
  {
    // A long name makes each answer many times its request.
    DiscoveryResponder responder(HostIdentity{4711, std::u16string(60, u'P'), 1456});
    std::string error;
    ASSERT_TRUE(responder.Open(0, &error)) << error;
    RequestSource flood(2), desktop(3);
    flood.Ask(responder.BoundPort(), 100);
    EXPECT_EQ(ServeRequests(responder, 100), static_cast<int>(perSource));
    // Another address is not held up by the flood's.
    desktop.Ask(responder.BoundPort(), 1);
    EXPECT_EQ(ServeRequests(responder, 1), 1);
    // The flood gets one more answer when its time has come, and no more.
    clock.Advance(DiscoveryResponder::kAnswerPerSourceMs);
    flood.Ask(responder.BoundPort(), 10);
    EXPECT_EQ(ServeRequests(responder, 10), 1);
  }
  {
    // Many sources together get no more than the answers in all.
    DiscoveryResponder responder(HostIdentity{4711, u"Panel", 1456});
    std::string error;
    ASSERT_TRUE(responder.Open(0, &error)) << error;
    std::vector<std::unique_ptr<RequestSource>> sources;
    for (std::uint8_t last = 10; last < 30; ++last) {
      sources.push_back(std::make_unique<RequestSource>(last));
      sources.back()->Ask(responder.BoundPort(), static_cast<int>(perSource));
    }
    EXPECT_EQ(ServeRequests(responder, 20 * perSource), static_cast<int>(DiscoveryResponder::kAnswersBurst));
  }
}

TEST(Discovery, TheDeployTargetFindsAndReachesAHost) {
  devicelink::PairingSecret secret;
  std::string error;
  ASSERT_TRUE(devicelink::PairingSecret::Generate(&secret, &error));
  devicelink_test::ScriptedPeer host(devicelink_test::RapiPeer(), secret);
  DiscoveryResponder responder(HostIdentity{99, u"Hall", host.port()});
  ASSERT_TRUE(responder.Open(0, &error)) << error;
  ASSERT_TRUE(responder.Start());

  devicelink::EthDeployOptions options;
  options.discovery.destinations = {SyncAddress::Loopback(responder.BoundPort())};
  options.discovery.sourcePort = 0;
  options.discovery.localAddresses = [] { return std::vector<SyncAddress>{SyncAddress::Loopback(0)}; };
  options.discovery.quietMs = 3000;
  options.store = std::make_shared<devicelink_test::MemoryCodeStore>(99, secret.Code());
  options.requestTimeoutMs = test_support::kLongWaitMs;
  devicelink::CEthDeploy target(options);
  std::vector<std::u16string> devices{u"USB device"};
  EXPECT_TRUE(target.EnumDevices(devices));
  ASSERT_EQ(devices, (std::vector<std::u16string>{u"USB device", u"Hall - Serial:99"}));
  EXPECT_TRUE(target.Connect(devices[1]));
  EXPECT_TRUE(target.CreateDirectory(u"\\temp"));
}

}  // namespace
