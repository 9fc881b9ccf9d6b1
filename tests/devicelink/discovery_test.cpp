// Discovery: the device list's lines, a host answering on 127.0.0.1, the
// deploy target finding and reaching it, and two hosts answering from
// network namespaces the test makes.
#include "devicelink/discovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "devicelink/eth_deploy.h"
#include "memory_code_store.h"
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

// Two hosts in network namespaces of their own, each joined to the
// client's namespace by a veth pair. The requests go to the hosts' own
// addresses, never to a broadcast address.
class NetworkNamespaces {
 public:
  NetworkNamespaces() : prefix_("lvd" + std::to_string(::getpid())) {}
  ~NetworkNamespaces() {
    for (const std::string& name : made_) Run("ip netns del " + name + " 2>/dev/null");
  }

  // False when the machine lets this process make no namespaces.
  bool Make(const std::string& suffix) {
    const std::string name = Name(suffix);
    if (!Run("ip netns add " + name + " 2>/dev/null")) return false;
    made_.push_back(name);
    return Run("ip -n " + name + " link set lo up");
  }
  std::string Name(const std::string& suffix) const { return prefix_ + suffix; }
  static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

  // Runs `body` on the calling thread inside the namespace; sockets made
  // there stay in it.
  template <typename Body>
  bool Inside(const std::string& suffix, Body body) {
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = ::open(("/run/netns/" + Name(suffix)).c_str(), O_RDONLY | O_CLOEXEC);
    bool entered = home >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0;
    if (entered) body();
    const bool back = home < 0 || ::setns(home, CLONE_NEWNET) == 0;
    if (home >= 0) ::close(home);
    if (there >= 0) ::close(there);
    EXPECT_TRUE(back) << "the test thread could not return to its own network namespace";
    return entered;
  }

 private:
  std::string prefix_;
  std::vector<std::string> made_;
};

TEST(Discovery, TwoHostsInOtherNamespacesAnswerInOrder) {
  NetworkNamespaces spaces;
  if (!spaces.Make("c")) {
    GTEST_SKIP() << "network namespaces cannot be made here (`ip netns add` needs root or CAP_SYS_ADMIN "
                    "with a writable /run/netns); the discovery-across-namespaces test does not run";
  }
  ASSERT_TRUE(spaces.Make("a"));
  ASSERT_TRUE(spaces.Make("b"));
  const std::string c = spaces.Name("c");
  for (const std::string side : {"a", "b"}) {
    const std::string host = spaces.Name(side);
    const std::string net = side == "a" ? "10.231.1." : "10.231.2.";
    ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + c + " link add name v" + side + " type veth peer name h" +
                                       side + " netns " + host));
    ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + c + " addr add " + net + "1/24 dev v" + side));
    ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + c + " link set v" + side + " up"));
    ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + host + " addr add " + net + "2/24 dev h" + side));
    ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + host + " link set h" + side + " up"));
  }

  DiscoveryResponder first(HostIdentity{101, u"First", 1456});
  DiscoveryResponder second(HostIdentity{202, u"", 1456});
  std::string error;
  ASSERT_TRUE(
      spaces.Inside("a", [&] { EXPECT_TRUE(first.Open(devicelink::kDiscoveryPort, &error)) << error; }));
  ASSERT_TRUE(
      spaces.Inside("b", [&] { EXPECT_TRUE(second.Open(devicelink::kDiscoveryPort, &error)) << error; }));

  // The first host answers, and only then the second: the order the
  // client sees is fixed.
  std::thread hosts([&] {
    for (DiscoveryResponder* responder : {&first, &second}) {
      int answered = 0;
      while (answered == 0) {
        pollfd wait{responder->fd(), POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(test_support::kLongWaitMs)) <= 0) return;
        answered = responder->ServeReadable();
      }
    }
  });

  std::vector<devicelink::DiscoveredDevice> devices;
  std::vector<SyncAddress> locals;
  ASSERT_TRUE(spaces.Inside("c", [&] {
    locals = devicelink::ListLocalAddresses();
    DiscoveryOptions options;
    options.destinations = {SyncAddress::Make(10, 231, 1, 2, devicelink::kDiscoveryPort),
                            SyncAddress::Make(10, 231, 2, 2, devicelink::kDiscoveryPort)};
    devices = devicelink::DiscoverDevices(options);
  }));
  hosts.join();

  EXPECT_EQ(locals, (std::vector<SyncAddress>{SyncAddress::Make(10, 231, 1, 1, 0),
                                              SyncAddress::Make(10, 231, 2, 1, 0)}))
      << "the client's addresses, without loopback";
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].text, "First - Serial:101");
  EXPECT_EQ(devices[0].address, SyncAddress::Make(10, 231, 1, 2, 1456));
  EXPECT_EQ(devices[0].serial, 101u);
  EXPECT_EQ(devices[1].text, "10.231.2.2 port 1456 - Serial:202");
  EXPECT_EQ(devices[1].address, SyncAddress::Make(10, 231, 2, 2, 1456));
}

}  // namespace
