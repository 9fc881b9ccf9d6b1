// Panels found the way a desktop finds them: the real zirovod-host on a
// network of its own (a network namespace the test makes), the desktop's
// discovery in another, the two joined by a veth pair, and the desktop's
// request a real broadcast from its address on that link. The desktop then
// pairs with the panel it found and deploys a folder to it. Only the
// namespaces' own addresses are used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "devicelink/eth_deploy.h"
#include "devicelink/host/host_fixture.h"
#include "devicelink/memory_code_store.h"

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

TEST(NamespaceDiscoveryTest, TheDesktopFindsTheRealHostByBroadcastAndDeploysToIt) {
  const std::string ip = kestro_test::FindOnPath("ip");
  NetworkNamespaces spaces;
  if (ip.empty() || !spaces.Make("d")) {
    GTEST_SKIP() << "network namespaces cannot be made here (`ip netns add` needs root or CAP_SYS_ADMIN "
                    "with a writable /run/netns): the discovery across a network does not run";
  }
  ASSERT_TRUE(spaces.Make("p"));
  const std::string desktop = spaces.Name("d");
  const std::string panel = spaces.Name("p");
  // The desktop's side 10.231.1.1, the panel's 10.231.1.2, on one link.
  ASSERT_TRUE(
      NetworkNamespaces::Run("ip -n " + desktop + " link add name vd type veth peer name vp netns " + panel));
  ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + desktop + " addr add 10.231.1.1/24 dev vd"));
  ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + desktop + " link set vd up"));
  ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + panel + " addr add 10.231.1.2/24 dev vp"));
  ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + panel + " link set vp up"));

  // The panel: the real host on its own network, on the ports a panel uses.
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

 private:
  void Run() {
    CSyncPacket request(ptDiscover, 0);
    WriteSyncAddress(request.payload, sources_.front());
    const std::vector<std::uint8_t> frame = request.Serialised();
    const sockaddr_in to = panel_.ToSockaddr();
    const auto every = std::chrono::microseconds(1000000 / perSecond_);
    auto next = std::chrono::steady_clock::now();
    for (std::size_t i = 0; !stop_; ++i) {
      if (SendFromAddress(socket_, to, sources_[i % sources_.size()].ToSockaddr().sin_addr, frame,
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
  ASSERT_TRUE(spaces.Batch("p",
                           "link add br0 type bridge\n"
                           "link set br0 up\n"
                           "addr add 10.231.1.2/16 dev br0\n"
                           "route add blackhole 10.232.0.0/16\n",
                           folders.temp.path()));
  for (const auto& [space, end] :
       {std::make_pair(desktop, std::string("d")), std::make_pair(crowd, std::string("a"))}) {
    ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + space + " link add name v" + end +
                                       " type veth peer name p" + end + " netns " + panel));
    ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + panel + " link set p" + end + " master br0 up"));
  }
  ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + desktop + " addr add 10.231.1.1/16 dev vd"));
  ASSERT_TRUE(NetworkNamespaces::Run("ip -n " + desktop + " link set vd up"));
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
}

}  // namespace
}  // namespace devicelink::host_test
