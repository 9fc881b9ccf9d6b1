// Panels found the way a desktop finds them: the real zirovod-host on a
// network of its own (a network namespace the test makes), the desktop's
// discovery in another, the two joined by a veth pair, and the desktop's
// request a real broadcast from its address on that link. The desktop then
// pairs with the panel it found and deploys a folder to it. Only the
// namespaces' own addresses are used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "devicelink/discovery.h"
#include "devicelink/eth_deploy.h"
#include "devicelink/host/host_fixture.h"
#include "devicelink/memory_code_store.h"
#include "platform/kernel/clock.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace devicelink::host_test {
namespace {

// Network namespaces of the test, removed when it ends.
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
  // Each line of `lines` as a command of `ip` in the namespace, in one go.
  bool Batch(const std::string& suffix, const std::string& lines, const std::string& scratch) {
    const std::string file = scratch + "/ip-batch";
    std::ofstream(file) << lines;
    return Run("ip -n " + Name(suffix) + " -b " + file);
  }

  // Runs `body` on the calling thread inside the namespace; sockets made
  // there stay in it.
  template <typename Body>
  bool Inside(const std::string& suffix, Body body) {
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = ::open(("/run/netns/" + Name(suffix)).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = home >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0;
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

// One segment: a bridge in the panel's namespace ("p", 10.231.1.2, with
// `panelLines` more of its own) and on it the links of the desktop ("d",
// 10.231.1.1, link "vd") and of each other machine (`others`, link
// "v<name>").
::testing::AssertionResult MakeSegment(NetworkNamespaces& spaces, const std::vector<std::string>& others,
                                       const std::string& panelLines, const std::string& scratch) {
  const std::string panel = spaces.Name("p");
  if (!spaces.Batch("p",
                    "link add br0 type bridge\n"
                    "link set br0 up\n"
                    "addr add 10.231.1.2/16 dev br0\n" +
                        panelLines,
                    scratch))
    return ::testing::AssertionFailure() << "the panel's bridge";
  std::vector<std::string> ends{"d"};
  ends.insert(ends.end(), others.begin(), others.end());
  for (const std::string& end : ends) {
    if (!NetworkNamespaces::Run("ip -n " + spaces.Name(end) + " link add name v" + end +
                                " type veth peer name p" + end + " netns " + panel) ||
        !NetworkNamespaces::Run("ip -n " + panel + " link set p" + end + " master br0 up"))
      return ::testing::AssertionFailure() << "the link of " << end;
  }
  if (!spaces.Batch("d", "addr add 10.231.1.1/16 dev vd\nlink set vd up\n", scratch))
    return ::testing::AssertionFailure() << "the desktop's address";
  return ::testing::AssertionSuccess();
}

// Where the panel is: on a computer of its own on the desktop's network,
// or on the desktop's own computer, beside it, on the same ports (the
// guide's way of trying a deploy on one computer: desktop and host share
// the discovery port, the desktop's broadcast reaches the host on its own
// computer, and the host's answer to the desktop's address comes to the
// desktop rather than to the host).
class NamespaceDeployTest : public testing::TestWithParam<bool> {
 protected:
  bool Beside() const { return GetParam(); }
};

TEST_P(NamespaceDeployTest, TheDesktopFindsTheRealHostByBroadcastAndDeploysToIt) {
  const std::string ip = kestro_test::FindOnPath("ip");
  NetworkNamespaces spaces;
  if (ip.empty() || !spaces.Make("d")) {
    GTEST_SKIP() << "network namespaces cannot be made here (`ip netns add` needs root or CAP_SYS_ADMIN "
                    "with a writable /run/netns): the discovery across a network does not run";
  }
  ASSERT_TRUE(spaces.Make("p"));
  const std::string desktop = spaces.Name("d");
  const std::string panel = spaces.Name(Beside() ? "d" : "p");
  // The desktop's side 10.231.1.1 and, on a computer of its own, the
  // panel's 10.231.1.2, on one link.
  ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + desktop + " link add name vd type veth peer name vp netns " +
                                     spaces.Name("p")));
  ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + desktop + " addr add 10.231.1.1/24 dev vd"));
  ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + desktop + " link set vd up"));
  if (!Beside()) {
    ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + panel + " addr add 10.231.1.2/24 dev vp"));
  }
  ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + spaces.Name("p") + " link set vp up"));

  // The panel: the real host, on the ports a panel uses.
  PanelFolders folders;
  HostProcess host(folders, {"--sync-port", "1456", "--discovery-port", "3421"},
                   {ip, "netns", "exec", panel});
  ASSERT_TRUE(host.Serving()) << host.process().Errors();
  EXPECT_EQ(host.SyncPort(), kSyncPort);
  EXPECT_EQ(host.DiscoveryPort(), kDiscoveryPort);
  const std::string code = PairingCodeOf(folders);
  ASSERT_FALSE(code.empty());

  // The desktop as it is: discovery from each of its addresses to the
  // broadcast address, the panel's code known.
  ASSERT_TRUE(spaces.Inside("d", [&] {
    EXPECT_EQ(ListLocalAddresses(), (std::vector<SyncAddress>{SyncAddress::Make(10, 231, 1, 1, 0)}));
    EthDeployOptions options;
    options.requestTimeoutMs = kAnswerMs;
    options.store = std::make_shared<devicelink_test::MemoryCodeStore>(4242, code);
    CEthDeploy target(options);
    std::vector<std::u16string> devices;
    EXPECT_TRUE(target.EnumDevices(devices));
    ASSERT_EQ(devices, (std::vector<std::u16string>{u"Lobby - Serial:4242"}));
    ASSERT_TRUE(target.Connect(devices[0]));
    EXPECT_TRUE(target.CreateDirectory(u"\\NANDFLASH\\Razuroduzi Files"));
  }));
  struct stat status {};
  EXPECT_EQ(::stat((folders.root + "/Razuroduzi Files").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Where, NamespaceDeployTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "OnTheDesktopsOwnComputer" : "OnAComputerOfItsOwn";
                         });

// "a.b.c.d".
std::string Dotted(const SyncAddress& address) {
  const std::string text = address.ToString();
  return text.substr(0, text.find(' '));
}

// Discovery requests from many addresses of one namespace's link to the
// panel, a steady number a second in turn from each, on a thread of their
// own, until the flood goes; the answers that come back are counted.
class DiscoveryFlood {
 public:
  // `socket` was made in the flooding namespace, where every source is an
  // address of its own.
  DiscoveryFlood(int socket, std::vector<SyncAddress> sources, SyncAddress panel, int perSecond)
      : socket_(socket), sources_(std::move(sources)), panel_(panel), perSecond_(perSecond) {
    thread_ = std::thread([this] { Run(); });
  }
  ~DiscoveryFlood() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
  }
  std::size_t Sent() const { return sent_; }
  std::size_t Answers() const { return answers_; }
  // Stops sending (the flood goes on counting answers).
  void Halt() { halted_ = true; }

 private:
  void Run() {
    CSyncPacket request(ptDiscover, 0);
    WriteSyncAddress(request.payload, sources_.front());
    const std::vector<std::uint8_t> frame = request.Serialised();
    const sockaddr_in to = panel_.ToSockaddr();
    const auto every = std::chrono::microseconds(1000000 / perSecond_);
    auto next = std::chrono::steady_clock::now();
    for (std::size_t i = 0; !stop_; ++i) {
      if (!halted_ && SendFromAddress(socket_, to, sources_[i % sources_.size()].ToSockaddr().sin_addr, frame,
                                      MSG_DONTWAIT) > 0)
        ++sent_;
      std::uint8_t answer[kMaxDatagramBytes];
      while (::recv(socket_, answer, sizeof answer, MSG_DONTWAIT) > 0) ++answers_;
      next += every;
      std::this_thread::sleep_until(next);
    }
  }

  int socket_;
  std::vector<SyncAddress> sources_;
  SyncAddress panel_;
  int perSecond_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> halted_{false};
  std::atomic<std::size_t> sent_{0};
  std::atomic<std::size_t> answers_{0};
  std::thread thread_;
};

// A crowd on the panel's segment asks the panel for discovery answers all
// the time: 64 machines of their own (their answers come back to them),
// then 1000 forged sources (their answers go nowhere). The desktop's
// discovery finds the panel every time all the same, and the crowd gets no
// more than each source's own allowance.
TEST(NamespaceDiscoveryTest, FloodsFromManySourcesNeverCostTheDesktopItsAnswer) {
  const std::string ip = kestro_test::FindOnPath("ip");
  NetworkNamespaces spaces;
  if (ip.empty() || !spaces.Make("d")) {
    GTEST_SKIP() << "network namespaces cannot be made here (`ip netns add` needs root or CAP_SYS_ADMIN "
                    "with a writable /run/netns): the floods do not run";
  }
  ASSERT_TRUE(spaces.Make("p"));
  ASSERT_TRUE(spaces.Make("a"));
  const std::string desktop = spaces.Name("d");
  const std::string panel = spaces.Name("p");
  const std::string crowd = spaces.Name("a");
  // One segment: a bridge in the panel's namespace with the desktop's and
  // the crowd's links on it. The panel 10.231.1.2, the desktop 10.231.1.1,
  // the crowd's machines 10.231.2.1-64; the forged sources 10.232.x.y, which
  // the panel's answers never reach (its route for them is a black hole, so
  // they make no neighbour entries either).
  PanelFolders folders;
  ASSERT_TRUE(MakeSegment(spaces, {"a"}, "route add blackhole 10.232.0.0/16\n", folders.temp.path()));
  std::vector<SyncAddress> machines, forged;
  std::string lines;
  for (int i = 1; i <= 64; ++i) {
    machines.push_back(SyncAddress::Make(10, 231, 2, static_cast<std::uint8_t>(i), 0));
    lines += "addr add " + Dotted(machines.back()) + "/16 dev va\n";
  }
  for (int i = 0; i < 1000; ++i) {
    forged.push_back(SyncAddress::Make(10, 232, static_cast<std::uint8_t>(i / 250),
                                       static_cast<std::uint8_t>(1 + i % 250), 0));
    lines += "addr add " + Dotted(forged.back()) + "/16 dev va\n";
  }
  lines += "link set va up\n";
  ASSERT_TRUE(spaces.Batch("a", lines, folders.temp.path()));

  HostProcess host(folders, {"--sync-port", "1456", "--discovery-port", "3421"},
                   {ip, "netns", "exec", panel});
  ASSERT_TRUE(host.Serving()) << host.process().Errors();
  int floodSocket = -1;
  ASSERT_TRUE(spaces.Inside("a", [&] { floodSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }));
  ASSERT_GE(floodSocket, 0);
  const SyncAddress panelAddress = SyncAddress::Make(10, 231, 1, 2, kDiscoveryPort);

  // The desktop's own discovery, as EnumDevices runs it: its requests are
  // broadcasts from its address; it finds the panel or not.
  const auto discoveries = [&](int runs) {
    int found = 0;
    EXPECT_TRUE(spaces.Inside("d", [&] {
      EthDeployOptions options;
      options.discovery.quietMs = 500;
      options.store = std::make_shared<devicelink_test::MemoryCodeStore>(4242, "");
      for (int run = 0; run < runs; ++run) {
        CEthDeploy target(options);
        std::vector<std::u16string> devices;
        target.EnumDevices(devices);
        found += devices == std::vector<std::u16string>{u"Lobby - Serial:4242"};
      }
    }));
    return found;
  };

  {
    // The crowd's 64 machines, 100 requests a second in all.
    DiscoveryFlood flood(floodSocket, machines, panelAddress, 100);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(discoveries(10), 10) << "found the panel in a flood from 64 machines";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() + 1;
    // Each machine had its burst and then its share, no more.
    EXPECT_LE(flood.Answers(),
              static_cast<std::size_t>(64 * (DiscoveryResponder::kAnswersPerSourceBurst +
                                             seconds * 1000 / DiscoveryResponder::kAnswerPerSourceMs + 1)));
    EXPECT_GT(flood.Sent(), 0u);
    floodSocket = -1;
  }
  int forgedSocket = -1;
  ASSERT_TRUE(spaces.Inside("a", [&] { forgedSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }));
  {
    // 1000 forged sources, 150 requests a second in all.
    DiscoveryFlood flood(forgedSocket, forged, panelAddress, 150);
    EXPECT_EQ(discoveries(10), 10) << "found the panel in a flood from 1000 forged sources";
    EXPECT_GT(flood.Sent(), 0u);
  }
  // The answers to forged sources the panel has no route to fail, and the
  // panel's log says so.
  const std::string errors = host.process().Errors();
  EXPECT_NE(errors.find("a discovery answer to 10.232."), std::string::npos) << errors;
  EXPECT_NE(errors.find("could not be sent"), std::string::npos) << errors;
}

// The entries of a namespace's neighbour table, whatever their state.
std::size_t NeighbourEntries(const std::string& space) {
  FILE* list = ::popen(("ip -4 -n " + space + " neigh show nud all 2>/dev/null").c_str(), "r");
  if (!list) return 0;
  std::size_t lines = 0;
  for (int c; (c = std::fgetc(list)) != EOF;) lines += c == '\n';
  ::pclose(list);
  return lines;
}

// Forged sources on the panel's own link that no machine holds: the
// panel's answer to each waits in its kernel for the address to resolve,
// holding send memory and a neighbour entry, until resolving gives up
// seconds later. A desktop that paired with the panel, and one that never
// did, each find it all the same in the desktop's own discovery, under a
// few hundred such sources asking fast and under thousands, and the
// panel's neighbour table stays far from full (the kernel's table is the
// machine's, shared by every namespace: a flood that would fill it is
// stopped first). The panel tells its log that it held strangers back.
TEST(NamespaceDiscoveryTest, ForgedSourcesOnThePanelsLinkNeverBlindADesktop) {
  const std::string ip = kestro_test::FindOnPath("ip");
  NetworkNamespaces spaces;
  if (ip.empty() || !spaces.Make("d")) {
    GTEST_SKIP() << "network namespaces cannot be made here (`ip netns add` needs root or CAP_SYS_ADMIN "
                    "with a writable /run/netns): the forged floods do not run";
  }
  ASSERT_TRUE(spaces.Make("p"));
  ASSERT_TRUE(spaces.Make("a"));
  ASSERT_TRUE(spaces.Make("n"));
  const std::string panel = spaces.Name("p");
  // One segment, a bridge in the panel's namespace: the panel 10.231.1.2,
  // the desktop that pairs 10.231.1.1, a desktop that never pairs
  // 10.231.1.3, the forger 10.231.3.1; the forged sources are 10.231.100.1
  // and on, on the same link, held by no one.
  PanelFolders folders;
  ASSERT_TRUE(MakeSegment(spaces, {"a", "n"}, "", folders.temp.path()));
  ASSERT_TRUE(spaces.Batch("a", "addr add 10.231.3.1/16 dev va\nlink set va up\n", folders.temp.path()));
  ASSERT_TRUE(spaces.Batch("n", "addr add 10.231.1.3/16 dev vn\nlink set vn up\n", folders.temp.path()));

  HostProcess host(folders, {"--sync-port", "1456", "--discovery-port", "3421"},
                   {ip, "netns", "exec", panel});
  ASSERT_TRUE(host.Serving()) << host.process().Errors();
  const std::string code = PairingCodeOf(folders);
  ASSERT_FALSE(code.empty());
  EthDeployOptions options;
  options.discovery.quietMs = 500;
  // The panel's answers broadcast under the flood keep coming: each
  // discovery lasts until this long after its last request.
  options.discovery.longestMs = 1000;
  options.requestTimeoutMs = kAnswerMs;
  options.store = std::make_shared<devicelink_test::MemoryCodeStore>(4242, code);
  const std::vector<std::u16string> lobby{u"Lobby - Serial:4242"};
  // The desktop deploys to the panel once: it pairs.
  ASSERT_TRUE(spaces.Inside("d", [&] {
    CEthDeploy target(options);
    std::vector<std::u16string> devices;
    target.EnumDevices(devices);
    ASSERT_EQ(devices, lobby);
    EXPECT_TRUE(target.Connect(devices[0]));
  }));
  // The desktop's own discovery in namespace `space`, `runs` times: how
  // often it found the panel.
  const auto found = [&](const std::string& space, int runs) {
    int times = 0;
    EXPECT_TRUE(spaces.Inside(space, [&] {
      for (int run = 0; run < runs; ++run) {
        CEthDeploy target(options);
        std::vector<std::u16string> devices;
        target.EnumDevices(devices);
        times += devices == lobby;
      }
    }));
    return times;
  };

  const SyncAddress panelAddress = SyncAddress::Make(10, 231, 1, 2, kDiscoveryPort);
  // The forger asks from a port of its own, or from the port desktops ask
  // from, as a desktop that never paired would.
  struct Case {
    int sources;
    int perSecond;
    bool desktopsPort;
  };
  for (const Case& c : {Case{250, 400, false}, Case{5000, 1000, true}}) {
    std::vector<SyncAddress> forged;
    for (int i = 0; i < c.sources; ++i) {
      forged.push_back(SyncAddress::Make(10, 231, static_cast<std::uint8_t>(100 + i / 250),
                                         static_cast<std::uint8_t>(1 + i % 250), 0));
    }
    // The forger sends from addresses it does not hold (a transparent
    // socket), so nothing answers for them on the link.
    int socket = -1;
    ASSERT_TRUE(spaces.Inside("a", [&] {
      socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      ASSERT_EQ(::setsockopt(socket, SOL_IP, IP_TRANSPARENT, &on, sizeof on), 0);
      if (!c.desktopsPort) return;
      const sockaddr_in from = SyncAddress::Make(0, 0, 0, 0, kDiscoveryPort).ToSockaddr();
      ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    }));
    ASSERT_GE(socket, 0);
    DiscoveryFlood flood(socket, forged, panelAddress, c.perSecond);
    std::atomic<bool> watching{true};
    std::atomic<std::size_t> mostEntries{0};
    std::thread watch([&] {
      while (watching) {
        const std::size_t entries = NeighbourEntries(panel);
        mostEntries = std::max<std::size_t>(mostEntries, entries);
        if (entries > 600) flood.Halt();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    // The flood has filled whatever it fills.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int paired = found("d", 20);
    const int stranger = found("n", 20);
    watching = false;
    watch.join();
    std::printf(
        "%d forged sources, %d requests a second: the panel found in %d of 20 discoveries by the desktop "
        "that paired, %d of 20 by one that never did, its neighbour table at most %zu entries\n",
        c.sources, c.perSecond, paired, stranger, mostEntries.load());
    EXPECT_GE(paired, 19) << "the desktop that paired found the panel in " << paired
                          << " of 20 discoveries under " << c.sources << " forged sources at " << c.perSecond
                          << " requests a second";
    EXPECT_GE(stranger, 19) << "the desktop that never paired found the panel in " << stranger
                            << " of 20 discoveries under " << c.sources << " forged sources at "
                            << c.perSecond << " requests a second";
    // Far from the 1024 entries the kernel holds by default.
    EXPECT_LT(mostEntries, 384u) << "the panel's neighbour table under " << c.sources << " forged sources";
    EXPECT_GT(flood.Sent(), 0u);
  }
  EXPECT_NE(host.process().Errors().find("discovery answers to strangers are held back"), std::string::npos)
      << host.process().Errors();
}

// Requests from the desktops' port that get no answer of their own (here:
// a source past its allowance) are answered on their link instead, by an
// answer broadcast to the desktops' port, at most one every
// kBroadcastAnswerMs on an interface: a request within that time is
// answered once it is over. The panel's responder runs in the test, on
// the test's clock.
TEST(NamespaceDiscoveryTest, RequestsWithoutAnAnswerOfTheirOwnAreAnsweredByOneBroadcastAtATime) {
  const std::string ip = kestro_test::FindOnPath("ip");
  NetworkNamespaces spaces;
  if (ip.empty() || !spaces.Make("d")) {
    GTEST_SKIP() << "network namespaces cannot be made here (`ip netns add` needs root or CAP_SYS_ADMIN "
                    "with a writable /run/netns): the broadcast answers are not tried";
  }
  ASSERT_TRUE(spaces.Make("p"));
  test_support::TempFolder scratch("lv-broadcast-answers");
  ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + spaces.Name("d") +
                                     " link add name vd type veth peer name vp netns " + spaces.Name("p")));
  ASSERT_TRUE(spaces.Batch("d", "addr add 10.231.1.1/24 dev vd\nlink set vd up\n", scratch.path()));
  ASSERT_TRUE(spaces.Batch("p", "addr add 10.231.1.2/24 dev vp\nlink set vp up\n", scratch.path()));

  platform::ManualClock clock(1000);
  platform::ScopedClock useClock(clock);
  DiscoveryResponder responder(HostIdentity{4242, u"Lobby", kSyncPort});
  std::string error;
  ASSERT_TRUE(spaces.Inside("p", [&] { ASSERT_TRUE(responder.Open(kDiscoveryPort, &error)) << error; }));
  // The desktop: its request socket, and one that hears what is broadcast
  // to its port.
  int asker = -1, hearer = -1;
  ASSERT_TRUE(spaces.Inside("d", [&] {
    const int on = 1;
    asker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    hearer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::setsockopt(asker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(hearer, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in self = SyncAddress::Make(10, 231, 1, 1, kDiscoveryPort).ToSockaddr();
    const sockaddr_in everyone = SyncAddress::Make(255, 255, 255, 255, kDiscoveryPort).ToSockaddr();
    ASSERT_EQ(::bind(asker, reinterpret_cast<const sockaddr*>(&self), sizeof self), 0);
    ASSERT_EQ(::bind(hearer, reinterpret_cast<const sockaddr*>(&everyone), sizeof everyone), 0);
  }));
  ASSERT_GE(asker, 0);
  ASSERT_GE(hearer, 0);
  CSyncPacket request(ptDiscover, 0);
  WriteSyncAddress(request.payload, SyncAddress::Make(10, 231, 1, 1, kDiscoveryPort));
  const std::vector<std::uint8_t> frame = request.Serialised();
  const sockaddr_in panel = SyncAddress::Make(10, 231, 1, 2, kDiscoveryPort).ToSockaddr();
  // One request, served: whether it had an answer of its own.
  const auto ask = [&] {
    ::sendto(asker, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&panel), sizeof panel);
    pollfd wait{responder.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&wait, 1, test_support::kLongWaitMs), 1);
    return responder.ServeReadable();
  };
  // What the desktop heard broadcast within `ms`: the endpoint named.
  const auto heard = [&](int ms) {
    pollfd wait{hearer, POLLIN, 0};
    if (::poll(&wait, 1, ms) != 1) return std::string("nothing");
    std::uint8_t datagram[kMaxDatagramBytes];
    const ssize_t n = ::recv(hearer, datagram, sizeof datagram, 0);
    CSyncPacket answer;
    if (n <= 0 || ParseFrame(datagram, static_cast<std::size_t>(n), &answer) != ParseResult::kPacket)
      return std::string("no packet");
    PayloadReader reader(answer.payload);
    SyncAddress named;
    std::uint32_t serial = 0;
    std::u16string name;
    if (answer.type != ptDiscoverResponse || !reader.ReadSyncAddress(&named) || !reader.ReadBE32(&serial) ||
        !reader.ReadSyncString(&name))
      return std::string("no answer");
    return DeviceText(named, serial, name) + " at " + named.ToString();
  };
  const std::string lobby = "Lobby - Serial:4242 at 10.231.1.2 port 1456";

  for (unsigned i = 0; i < DiscoveryResponder::kAnswersPerSourceBurst; ++i) EXPECT_EQ(ask(), 1);
  EXPECT_EQ(heard(0), "nothing") << "answered on its own, nothing is broadcast";
  // Past its allowance: the link hears the answer at once...
  EXPECT_EQ(ask(), 0);
  EXPECT_EQ(heard(test_support::kLongWaitMs), lobby);
  // ... and the next one, too soon after it, when the time is over.
  clock.Advance(50);
  EXPECT_EQ(ask(), 0);
  EXPECT_EQ(ask(), 0);
  EXPECT_EQ(responder.UntilDue(clock.TickCount()), DiscoveryResponder::kBroadcastAnswerMs - 50);
  clock.Advance(DiscoveryResponder::kBroadcastAnswerMs - 51);
  EXPECT_EQ(responder.ServeDue(clock.TickCount()), 0);
  EXPECT_EQ(heard(100), "nothing");
  clock.Advance(1);
  EXPECT_EQ(responder.ServeDue(clock.TickCount()), 1);
  EXPECT_EQ(heard(test_support::kLongWaitMs), lobby);
  EXPECT_FALSE(responder.UntilDue(clock.TickCount()));
  EXPECT_EQ(heard(100), "nothing") << "two requests in the wait, one answer";
  EXPECT_EQ(responder.Broadcast(), 2u);
  EXPECT_EQ(responder.Unsent(), 0u);
  ::close(asker);
  ::close(hearer);
}

// A rogue on the panel's segment, with no code of its own, answers every
// discovery request a moment after the panel does, in the panel's name:
// twenty answers naming addresses of the segment that no machine holds,
// and one naming an endpoint of its own that takes connections and says
// nothing. The desktop lists the panel once, and its connect reaches the
// real panel at once, whatever the rogue named.
TEST(NamespaceDiscoveryTest, ARogueAnsweringInThePanelsNameNeitherDoublesItNorHoldsUpTheConnect) {
  const std::string ip = kestro_test::FindOnPath("ip");
  NetworkNamespaces spaces;
  if (ip.empty() || !spaces.Make("d")) {
    GTEST_SKIP() << "network namespaces cannot be made here (`ip netns add` needs root or CAP_SYS_ADMIN "
                    "with a writable /run/netns): the rogue does not run";
  }
  ASSERT_TRUE(spaces.Make("p"));
  ASSERT_TRUE(spaces.Make("r"));
  const std::string desktop = spaces.Name("d");
  const std::string panel = spaces.Name("p");
  const std::string rogue = spaces.Name("r");
  // One segment: the panel 10.231.1.2 (on the bridge), the desktop
  // 10.231.1.1, the rogue 10.231.4.1; 10.231.200.x is held by no one.
  PanelFolders folders;
  ASSERT_TRUE(MakeSegment(spaces, {"r"}, "", folders.temp.path()));
  ASSERT_TRUE(spaces.Batch("r", "addr add 10.231.4.1/16 dev vr\nlink set vr up\n", folders.temp.path()));

  HostProcess host(folders, {"--sync-port", "1456", "--discovery-port", "3421"},
                   {ip, "netns", "exec", panel});
  ASSERT_TRUE(host.Serving()) << host.process().Errors();
  const std::string code = PairingCodeOf(folders);
  ASSERT_FALSE(code.empty());

  // The rogue: a listener that takes connections into its queue and never
  // speaks, and its answers to every request it hears.
  int silent = -1, requests = -1;
  ASSERT_TRUE(spaces.Inside("r", [&] {
    silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in listenAt = SyncAddress::Make(10, 231, 4, 1, kSyncPort).ToSockaddr();
    ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr*>(&listenAt), sizeof listenAt), 0);
    ASSERT_EQ(::listen(silent, 64), 0);
    requests = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(requests, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const sockaddr_in any = SyncAddress::Make(0, 0, 0, 0, kDiscoveryPort).ToSockaddr();
    ASSERT_EQ(::bind(requests, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  }));
  std::atomic<bool> rogueDone{false};
  std::atomic<int> rogueAnswered{0};
  std::thread answering([&] {
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i <= 20; ++i) {
      const SyncAddress named = i < 20 ? SyncAddress::Make(10, 231, 200, static_cast<std::uint8_t>(1 + i), 0)
                                       : SyncAddress::Make(10, 231, 4, 1, 0);
      CSyncPacket answer;
      BuildDiscoverResponse(CSyncPacket(ptDiscover, 0), named, HostIdentity{4242, u"Lobby", kSyncPort},
                            &answer);
      frames.push_back(answer.Serialised());
    }
    while (!rogueDone) {
      pollfd wait{requests, POLLIN, 0};
      if (::poll(&wait, 1, 20) <= 0) continue;
      std::uint8_t datagram[kMaxDatagramBytes];
      sockaddr_in from{};
      socklen_t size = sizeof from;
      if (::recvfrom(requests, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &size) <= 0)
        continue;
      // After the panel's answer, so the rogue's are the latest.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (const std::vector<std::uint8_t>& frame : frames)
        ::sendto(requests, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                 sizeof from);
      ++rogueAnswered;
    }
  });

  ASSERT_TRUE(spaces.Inside("d", [&] {
    EthDeployOptions options;
    options.discovery.quietMs = 500;
    options.requestTimeoutMs = kAnswerMs;
    options.store = std::make_shared<devicelink_test::MemoryCodeStore>(4242, code);
    CEthDeploy target(options);
    std::vector<std::u16string> devices;
    target.EnumDevices(devices);
    EXPECT_EQ(devices, std::vector<std::u16string>{u"Lobby - Serial:4242"});
    EXPECT_GT(rogueAnswered, 0);
    // The connect, on a thread of its own so that a connect held up ends
    // the test instead of hanging it.
    std::atomic<bool> stop{false};
    target.SetStopFlag(&stop);
    std::atomic<bool> connected{false}, ended{false};
    std::thread connecting([&] {
      connected = target.Connect(u"Lobby - Serial:4242");
      ended = true;
    });
    EXPECT_TRUE(test_support::WaitUntil([&] { return ended.load(); },
                                        std::chrono::milliseconds(test_support::kLongWaitMs)))
        << "the connect was held up by the rogue's answers";
    stop = true;
    connecting.join();
    target.SetStopFlag(nullptr);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(target.CreateDirectory(u"\\NANDFLASH\\Razuroduzi Files"));
  }));
  rogueDone = true;
  answering.join();
  ::close(silent);
  ::close(requests);
  struct stat status {};
  EXPECT_EQ(::stat((folders.root + "/Razuroduzi Files").c_str(), &status), 0);
}

}  // namespace
}  // namespace devicelink::host_test
