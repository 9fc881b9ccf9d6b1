// Panels found the way a desktop finds them: the real zirovod-host on a
// network of its own (a network namespace the test makes), the desktop's
// discovery in another, the two joined by a veth pair, and the desktop's
// request a real broadcast from its address on that link. The desktop then
// pairs with the panel it found and deploys a folder to it. Only the
// namespaces' own addresses are used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace
}  // namespace devicelink::host_test
