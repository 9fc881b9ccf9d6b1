// Discovery: the device list's lines, a host answering on 127.0.0.1, and the
// deploy target finding and reaching it (the real host on a network of its
// own is found in host/namespace_discovery_test.cpp).
#include "devicelink/discovery.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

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

// Discovery requests from any loopback address of this machine (every
// 127.x.y.z is its own): one socket, the source chosen per datagram.
class RequestSource {
 public:
  RequestSource() { fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
  ~RequestSource() { ::close(fd_); }
  void Ask(const SyncAddress& from, std::uint16_t port, int times) {
    CSyncPacket request(devicelink::ptDiscover, 0);
    devicelink::WriteSyncAddress(request.payload,
                                 SyncAddress::Make(127, 0, 1, 1, devicelink::kDiscoveryPort));
    const std::vector<std::uint8_t> frame = request.Serialised();
    const sockaddr_in to = SyncAddress::Loopback(port).ToSockaddr();
    for (int i = 0; i < times; ++i)
      devicelink::SendFromAddress(fd_, to, from.ToSockaddr().sin_addr, frame, 0);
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

TEST(Discovery, AnswersAreBoundedPerSourceAndNoCrowdOfSourcesCostsAnotherItsAnswer) {
  platform::ManualClock clock(1000);
  platform::ScopedClock useClock(clock);
  const unsigned perSource = DiscoveryResponder::kAnswersPerSourceBurst;
  RequestSource sources;
  const SyncAddress desktop = SyncAddress::Make(127, 0, 0, 3, 0);
  {
    // A long name makes each answer many times its request.
    DiscoveryResponder responder(HostIdentity{4711, std::u16string(60, u'P'), 1456});
    std::string error;
    ASSERT_TRUE(responder.Open(0, &error)) << error;
    const SyncAddress flood = SyncAddress::Make(127, 0, 0, 2, 0);
    sources.Ask(flood, responder.BoundPort(), 100);
    EXPECT_EQ(ServeRequests(responder, 100), static_cast<int>(perSource));
    // Another address is not held up by the flood's.
    sources.Ask(desktop, responder.BoundPort(), 1);
    EXPECT_EQ(ServeRequests(responder, 1), 1);
    // The flood gets one more answer when its time has come, and no more.
    clock.Advance(DiscoveryResponder::kAnswerPerSourceMs);
    sources.Ask(flood, responder.BoundPort(), 10);
    EXPECT_EQ(ServeRequests(responder, 10), 1);
  }
  {
    // A crowd of sources, more than are remembered, each asking twice with
    // no time passing: the remembered ones are answered twice, those beyond
    // share one small allowance (no newcomer pushes out a source still
    // spending its own, which would give it a whole one again). A desktop
    // that paired is answered after them, whatever they spent; a stranger
    // only once the oldest source's allowance would be whole again.
    DiscoveryResponder responder(HostIdentity{4711, u"Panel", 1456});
    std::string error;
    ASSERT_TRUE(responder.Open(0, &error)) << error;
    const int crowd = static_cast<int>(DiscoveryResponder::kMaxSources) + 500;
    int answered = 0;
    for (int i = 0; i < crowd; ++i) {
      sources.Ask(SyncAddress::Make(127, 1, static_cast<std::uint8_t>(i / 256),
                                    static_cast<std::uint8_t>(i % 256), 0),
                  responder.BoundPort(), 2);
      if (i % 64 == 63 || i == crowd - 1) answered += ServeRequests(responder, 2 * (i % 64 + 1));
    }
    EXPECT_EQ(answered,
              static_cast<int>(2 * DiscoveryResponder::kMaxSources + DiscoveryResponder::kCrowdBurst));
    const SyncAddress stranger = SyncAddress::Make(127, 0, 0, 5, 0);
    sources.Ask(stranger, responder.BoundPort(), 1);
    EXPECT_EQ(ServeRequests(responder, 1), 0);
    responder.RememberDesktop(desktop.ToSockaddr().sin_addr);
    sources.Ask(desktop, responder.BoundPort(), 2);
    EXPECT_EQ(ServeRequests(responder, 2), 0) << "a desktop is known by the port desktops ask from";
    clock.Advance(DiscoveryResponder::kAnswersPerSourceBurst * DiscoveryResponder::kAnswerPerSourceMs);
    sources.Ask(stranger, responder.BoundPort(), 1);
    EXPECT_EQ(ServeRequests(responder, 1), 1);
  }
}

// A desktop that paired is answered from an allowance of its own, asking
// from the desktops' port, whatever a crowd of new sources spent.
TEST(Discovery, ADesktopThatPairedIsAnsweredWhateverACrowdSpent) {
  platform::ManualClock clock(1000);
  platform::ScopedClock useClock(clock);
  const SyncAddress desktopAddress = SyncAddress::Make(127, 0, 0, 3, 0);
  const int desktop = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in bound = desktopAddress.ToSockaddr();
  socklen_t size = sizeof bound;
  ASSERT_EQ(::bind(desktop, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  ASSERT_EQ(::getsockname(desktop, reinterpret_cast<sockaddr*>(&bound), &size), 0);
  DiscoveryResponder responder(HostIdentity{4711, u"Panel", 1456}, ntohs(bound.sin_port));
  std::string error;
  ASSERT_TRUE(responder.Open(0, &error)) << error;
  RequestSource sources;
  const int crowd = static_cast<int>(DiscoveryResponder::kMaxSources) + 64;
  for (int i = 0; i < crowd; ++i) {
    sources.Ask(
        SyncAddress::Make(127, 2, static_cast<std::uint8_t>(i / 256), static_cast<std::uint8_t>(i % 256), 0),
        responder.BoundPort(), 1);
    if (i % 64 == 63) ServeRequests(responder, 64);
  }
  responder.RememberDesktop(bound.sin_addr);
  CSyncPacket request(devicelink::ptDiscover, 0);
  devicelink::WriteSyncAddress(request.payload, SyncAddress::Make(127, 0, 0, 3, devicelink::kDiscoveryPort));
  const std::vector<std::uint8_t> frame = request.Serialised();
  const sockaddr_in to = SyncAddress::Loopback(responder.BoundPort()).ToSockaddr();
  for (int i = 0; i < 3; ++i) {
    ASSERT_GT(
        ::sendto(desktop, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
        0);
  }
  EXPECT_EQ(ServeRequests(responder, 3), 3);
  ::close(desktop);
}

// A stranger sending requests in the desktop's name (its address, forged:
// UDP proves no source) from any port but the one desktops ask from spends
// an allowance of its own: the desktop's own request is answered all the
// same. Requests forged from the desktop's own port are answered to the
// desktop, which is all the answers it needs.
TEST(Discovery, AStrangerAskingInTheDesktopsNameFromAnotherPortCostsTheDesktopNothing) {
  platform::ManualClock clock(1000);
  platform::ScopedClock useClock(clock);
  const SyncAddress desktopAddress = SyncAddress::Make(127, 0, 0, 3, 0);
  const int desktop = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in bound = desktopAddress.ToSockaddr();
  socklen_t size = sizeof bound;
  ASSERT_EQ(::bind(desktop, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  ASSERT_EQ(::getsockname(desktop, reinterpret_cast<sockaddr*>(&bound), &size), 0);
  // The port the desktop asks from is the one desktops ask from.
  DiscoveryResponder responder(HostIdentity{4711, u"Panel", 1456}, ntohs(bound.sin_port));
  std::string error;
  ASSERT_TRUE(responder.Open(0, &error)) << error;

  RequestSource stranger;
  stranger.Ask(desktopAddress, responder.BoundPort(), 100);
  EXPECT_EQ(ServeRequests(responder, 100), static_cast<int>(DiscoveryResponder::kAnswersPerSourceBurst));

  CSyncPacket request(devicelink::ptDiscover, 0);
  devicelink::WriteSyncAddress(request.payload, SyncAddress::Make(127, 0, 0, 3, devicelink::kDiscoveryPort));
  const std::vector<std::uint8_t> frame = request.Serialised();
  const sockaddr_in to = SyncAddress::Loopback(responder.BoundPort()).ToSockaddr();
  ASSERT_GT(
      ::sendto(desktop, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  EXPECT_EQ(ServeRequests(responder, 1), 1);
  std::uint8_t answer[devicelink::kMaxDatagramBytes];
  EXPECT_GT(::recv(desktop, answer, sizeof answer, MSG_DONTWAIT), 0);
  ::close(desktop);
}

// A panel answering on loopback, and a desktop on 127.0.0.4 asking it from
// its discovery port (`bound`), which was free a moment ago.
class DesktopBesidePanel : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(responder.Open(0, &error)) << error;
    ASSERT_TRUE(responder.Start());
    const SyncAddress desktopAddress = SyncAddress::Make(127, 0, 0, 4, 0);
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bound = desktopAddress.ToSockaddr();
    socklen_t size = sizeof bound;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &size), 0);
    ::close(probe);
    options.destinations = {SyncAddress::Loopback(responder.BoundPort())};
    options.sourcePort = ntohs(bound.sin_port);
    options.localAddresses = [desktopAddress] { return std::vector<SyncAddress>{desktopAddress}; };
    options.quietMs = 300;
    options.longestMs = 1000;
  }

  DiscoveryResponder responder{HostIdentity{4711, u"Panel", 1456}};
  sockaddr_in bound{};
  DiscoveryOptions options;
};

// Anyone may send datagrams to the desktop's discovery port while it
// listens (or forge requests in its name, whose answers come to it): a
// stream of them, one within every quiet period, does not keep the
// desktop's discovery from ending, and what the panel answered is listed.
TEST_F(DesktopBesidePanel, AStreamOfDatagramsToTheDesktopDoesNotKeepItsDiscoveryGoing) {
  options.requests = 1;
  // Answers of another panel that keep coming, a third of the quiet period
  // apart, for as long as the test waits at most.
  std::atomic<bool> done{false};
  std::atomic<bool> stillComing{true};
  std::thread stream([&] {
    CSyncPacket answer;
    devicelink::BuildDiscoverResponse(CSyncPacket(devicelink::ptDiscover, 0),
                                      SyncAddress::Make(10, 9, 9, 9, 0), HostIdentity{9, u"Other", 1456},
                                      &answer);
    const std::vector<std::uint8_t> frame = answer.Serialised();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::kLongWaitMs);
    while (!done && std::chrono::steady_clock::now() < end) {
      ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&bound), sizeof bound);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stillComing = !!done;
    ::close(fd);
  });
  const std::vector<devicelink::DiscoveredDevice> devices = devicelink::DiscoverDevices(options);
  done = true;
  stream.join();
  EXPECT_TRUE(stillComing) << "the discovery ended only when the stream did";
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const devicelink::DiscoveredDevice& device) {
    return device.text == "Panel - Serial:4711";
  }));
}

// A host answering the desktop under thousands of names, as fast as it
// can send: the list keeps a bounded few of them and still the panel, and
// the run ends on time.
TEST_F(DesktopBesidePanel, AHostAnsweringUnderManyNamesGetsABoundedShareOfTheList) {
  // The rogue, on an address of its own, names 20,000 made-up panels.
  std::thread rogue([&] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = SyncAddress::Make(127, 0, 0, 9, 0).ToSockaddr();
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    for (int i = 0; i < 20000; ++i) {
      const std::string digits = std::to_string(i);
      CSyncPacket answer;
      devicelink::BuildDiscoverResponse(
          CSyncPacket(devicelink::ptDiscover, 0), SyncAddress::Make(127, 0, 0, 9, 0),
          HostIdentity{9, std::u16string(digits.begin(), digits.end()), 1456}, &answer);
      const std::vector<std::uint8_t> frame = answer.Serialised();
      ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&bound), sizeof bound);
    }
    ::close(fd);
  });
  const std::vector<devicelink::DiscoveredDevice> devices = devicelink::DiscoverDevices(options);
  rogue.join();
  EXPECT_LE(devices.size(), devicelink::kMaxAnswersPerSender + 1);
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const devicelink::DiscoveredDevice& device) {
    return device.text == "Panel - Serial:4711";
  }));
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
