// The network settings: the networkd file for DHCP and for a fixed
// address, the checks that keep a setting from adding lines of its own, the
// atomic replacement of the file and the reload command that follows.
//
// The addresses are only text stored and written into files: nothing is
// sent to them and no name is looked up. Name servers are taken from the
// ranges reserved for documentation (192.0.2.0/24, 198.51.100.0/24,
// 203.0.113.0/24), the panel's own addresses from private ranges.
#include "platform/device/network_settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "platform/device/quoted_text.h"
#include "support/scoped_env.h"
#include "support/service_doubles.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

using platform::device::NetworkConfig;
using platform::device::NetworkdLink;
using platform::device::NetworkdSettings;

NetworkConfig FixedAddress(std::vector<std::string> servers) {
  NetworkConfig config;
  config.dhcp = false;
  config.address = "192.168.1.20";
  config.subnetMask = "255.255.255.0";
  config.gateway = "192.168.1.1";
  config.dnsServers = std::move(servers);
  return config;
}

std::string ReadNetworkFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NetworkSettingsTest, PrefixFromSubnetMask) {
  struct Case {
    const char* mask;
    int prefix;
  } cases[] = {
      {"255.255.255.0", 24},
      {"255.255.0.0", 16},
      {"255.255.255.255", 32},
      {"0.0.0.0", 0},
      {"255.255.255.252", 30},
      {"128.0.0.0", 1},
      // Not masks.
      {"255.0.255.0", -1},
      {"255.255.255.1", -1},
      {"", -1},
      {"255.255.255", -1},
      {"24", -1},
      {"255.255.255.0\n", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::device::PrefixFromSubnetMask(c.mask), c.prefix) << c.mask;
}

TEST(NetworkSettingsTest, FileText) {
  NetworkConfig dhcp;
  dhcp.dhcp = true;
  dhcp.address = "10.0.0.9";  // a static address left over is not written
  dhcp.dnsServers = {"10.0.0.2"};
  struct Case {
    const char* name;
    NetworkConfig config;
    const char* text;
  } cases[] = {
      {"DHCP", dhcp, "[Match]\nName=eth1\n\n[Network]\nDHCP=yes\n"},
      {"fixed address, two name servers", FixedAddress({"192.168.1.2", "198.51.100.53"}),
       "[Match]\nName=eth1\n\n[Network]\nAddress=192.168.1.20/24\nGateway=192.168.1.1\n"
       "DNS=192.168.1.2\nDNS=198.51.100.53\n"},
      {"the first name server empty: the second stays", FixedAddress({"", "203.0.113.53"}),
       "[Match]\nName=eth1\n\n[Network]\nAddress=192.168.1.20/24\nGateway=192.168.1.1\nDNS=203.0.113.53\n"},
      {"no name servers", FixedAddress({"", ""}),
       "[Match]\nName=eth1\n\n[Network]\nAddress=192.168.1.20/24\nGateway=192.168.1.1\n"},
      {"an IPv6 name server", FixedAddress({"2001:db8::53"}),
       "[Match]\nName=eth1\n\n[Network]\nAddress=192.168.1.20/24\nGateway=192.168.1.1\nDNS=2001:db8::53\n"},
  };
  for (Case& c : cases) {
    std::string text, error;
    ASSERT_TRUE(platform::device::NetworkFileText("eth1", c.config, &text, &error))
        << c.name << ": " << error;
    EXPECT_EQ(text, c.text) << c.name;
  }
  // No gateway.
  NetworkConfig noGateway = FixedAddress({});
  noGateway.gateway.clear();
  std::string text;
  ASSERT_TRUE(platform::device::NetworkFileText("eth1", noGateway, &text, nullptr));
  EXPECT_EQ(text, "[Match]\nName=eth1\n\n[Network]\nAddress=192.168.1.20/24\n");
}

TEST(NetworkSettingsTest, RefusesValuesThatAreNotAddresses) {
  struct Case {
    const char* name;
    std::string interfaceName;
    NetworkConfig config;
    const char* reason;
  } cases[] = {
      {"a line added to the address", "eth0", FixedAddress({}),
       "\"192.168.1.20\\nDNS=6.6.6.6\" is not an IP address"},
      {"no address", "eth0", FixedAddress({}), "\"\" is not an IP address"},
      {"a mask with a hole", "eth0", FixedAddress({}), "\"255.0.255.0\" is not a subnet mask"},
      {"a gateway that is a name", "eth0", FixedAddress({}), "\"router\" is not a gateway address"},
      {"a name server with a line of its own", "eth0", FixedAddress({"192.0.2.53", "198.51.100.53\n[Route]"}),
       "\"198.51.100.53\\n[Route]\" is not a name server address"},
      {"an interface name with a slash", "../eth0", FixedAddress({}),
       "\"../eth0\" is not a network interface name"},
      {"an empty interface name", "", FixedAddress({}), "\"\" is not a network interface name"},
      {"an interface name with a line of its own", "eth0\n[Route]", FixedAddress({}),
       "\"eth0\\n[Route]\" is not a network interface name"},
      // networkd reads its Name= as patterns: these would match other
      // interfaces (every one, every one but eth0, eth0 to eth9).
      {"a pattern for every interface", "*", FixedAddress({}), "\"*\" is not a network interface name"},
      {"a pattern for all but one", "!eth0", FixedAddress({}), "\"!eth0\" is not a network interface name"},
      {"a pattern for ten", "eth[0-9]", FixedAddress({}), "\"eth[0-9]\" is not a network interface name"},
      {"a pattern for any one character", "eth?", FixedAddress({}),
       "\"eth?\" is not a network interface name"},
      {"an escape of the pattern", "eth\\0", FixedAddress({}),
       "\"eth\\\\0\" is not a network interface name"},
  };
  cases[0].config.address = "192.168.1.20\nDNS=6.6.6.6";
  cases[1].config.address = "";
  cases[2].config.subnetMask = "255.0.255.0";
  cases[3].config.gateway = "router";
  for (Case& c : cases) {
    std::string text, error;
    EXPECT_FALSE(platform::device::NetworkFileText(c.interfaceName, c.config, &text, &error)) << c.name;
    EXPECT_EQ(error, c.reason) << c.name;
  }
}

// A value in a message is quoted on one line, whatever it holds.
TEST(NetworkSettingsTest, QuotedTextIsOneLine) {
  struct Case {
    std::string text;
    const char* quoted;
  } cases[] = {
      {"eth0", "\"eth0\""},
      {"", "\"\""},
      {"a\nb\r\tc", "\"a\\nb\\r\\tc\""},
      {std::string("nul\0bell\x07"
                   "del\x7F",
                   13),
       "\"nul\\x00bell\\x07del\\x7F\""},
      {"say \"hi\" \\ back", "\"say \\\"hi\\\" \\\\ back\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // text beyond ASCII stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(platform::device::QuotedText(c.text), c.quoted);
}

class NetworkdSettingsTest : public ::testing::Test {
 protected:
  // The folder is open to others, as networkd's folders are.
  NetworkdSettingsTest() { std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755)); }

  NetworkdSettings::Options Options(const std::string& reloadCommand) const {
    NetworkdSettings::Options options;
    options.interfaceName = "eth0";
    options.folder = folder_.path();
    options.reloadCommand = reloadCommand;
    options.takeTimeLimitMs = 300;
    options.readLink = [this](const std::string& name) { return networkd_(name); };
    return options;
  }
  // networkd as it answers when it has taken the file the commit wrote
  // (a state written anew at each look).
  NetworkdLink Taken() const {
    NetworkdLink link;
    link.exists = true;
    link.setupState = "configured";
    link.networkFile = folder_.File("10-eth0.network");
    link.stateStamp = ++stamps_;
    link.ipv4Addresses = {"192.168.1.20/24"};
    link.ipv4Gateways = {"192.168.1.1"};
    return link;
  }
  // The reloads a command of reloadCounter() ran.
  int Reloads() const {
    std::ifstream in(folder_.File("reloads"));
    return static_cast<int>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  }
  std::string ReloadCounter() const { return "/bin/sh -c \"echo >> '" + folder_.File("reloads") + "'\""; }
  // The names of the folder's files.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The real service's own code, on a folder and commands of the test's.
  test_support::ServiceDoublesOff real_;
  test_support::TempFolder folder_{"lv-networkd"};
  mutable std::int64_t stamps_ = 0;
  std::function<NetworkdLink(const std::string&)> networkd_ = [this](const std::string&) { return Taken(); };
};

TEST_F(NetworkdSettingsTest, WritesTheFileThenRunsTheReloadCommand) {
  const std::string marker = folder_.File("reloaded marker");
  NetworkdSettings network(Options("touch \"" + marker + "\""));
  EXPECT_EQ(network.FilePath(), folder_.File("10-eth0.network"));
  std::string error;
  ASSERT_TRUE(network.Apply(FixedAddress({"", "203.0.113.53"}), &error)) << error;
  EXPECT_EQ(
      ReadNetworkFile(network.FilePath()),
      "[Match]\nName=eth0\n\n[Network]\nAddress=192.168.1.20/24\nGateway=192.168.1.1\nDNS=203.0.113.53\n");
  EXPECT_TRUE(std::filesystem::exists(marker));
  // Applied again, the file is replaced whole and no temporary file stays.
  std::filesystem::remove(marker);
  NetworkConfig dhcp;
  ASSERT_TRUE(network.Apply(dhcp, &error)) << error;
  EXPECT_EQ(ReadNetworkFile(network.FilePath()), "[Match]\nName=eth0\n\n[Network]\nDHCP=yes\n");
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(Files(), (std::vector<std::string>{"10-eth0.network", "reloaded marker"}));
}

// A reload that fails, or is still running when its time is up (it is then
// ended), fails the commit, and the settings on disk go back to those the
// network was applied with: the old file, or none when there was none.
TEST_F(NetworkdSettingsTest, AFailedReloadPutsThePreviousSettingsBack) {
  const std::string previous =
      "[Match]\nName=eth0\n\n[Network]\nAddress=192.168.1.20/24\nGateway=192.168.1.1\nDNS=203.0.113.53\n";
  // The commands that end by themselves get a limit no busy machine comes
  // near, so that they fail for their own reason; the one that never ends
  // gets a short one.
  struct Case {
    const char* command;
    const char* error;
    unsigned limitMs;
  } cases[] = {
      {"/bin/false", "The network reload command \"/bin/false\" ended with status 1", 120000},
      {"/bin/sh -c \"kill -9 $$\"", "The network reload command \"/bin/sh\" was ended by signal 9", 120000},
      {"no-such-reload-program-here",
       "The network reload command \"no-such-reload-program-here\" could not be "
       "started: No such file or directory",
       120000},
      {"/bin/sleep 600",
       "The network reload command \"/bin/sleep\" did not finish within 300 ms and was ended", 300},
  };
  // The program that is nowhere is looked for in the system's folders only:
  // a folder of the user's PATH that the user may not enter would make the
  // search end in "Permission denied" instead.
  test_support::ScopedVariable path("PATH", "/usr/bin:/bin");
  for (const bool hadFile : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.command) + (hadFile ? ", over a file" : ", over none"));
      std::filesystem::remove(folder_.File("10-eth0.network"));
      std::string error;
      if (hadFile) {
        ASSERT_TRUE(NetworkdSettings(Options("/bin/true")).Apply(FixedAddress({"", "203.0.113.53"}), &error));
      }
      NetworkdSettings::Options options = Options(c.command);
      options.reloadTimeLimitMs = c.limitMs;
      NetworkdSettings network(options);
      EXPECT_FALSE(network.Apply(FixedAddress({"192.0.2.53"}), &error));
      EXPECT_EQ(error, std::string(c.error) + ": the previous network settings were put back");
      if (hadFile) {
        EXPECT_EQ(ReadNetworkFile(network.FilePath()), previous);
      } else {
        EXPECT_FALSE(std::filesystem::exists(network.FilePath()));
      }
      EXPECT_EQ(Files().size(), hadFile ? 1u : 0u);
    }
  }
  // A command line that cannot be split is refused before anything is
  // written.
  std::filesystem::remove(folder_.File("10-eth0.network"));
  std::string error;
  EXPECT_FALSE(NetworkdSettings(Options("touch \"unclosed")).Apply(FixedAddress({}), &error));
  EXPECT_EQ(error, "the command line \"touch \\\"unclosed\" has a quote that is not closed");
  EXPECT_TRUE(Files().empty());
}

TEST_F(NetworkdSettingsTest, NeitherFileNorReloadForBadSettingsOrFolder) {
  const std::string marker = folder_.File("marker");
  NetworkdSettings network(Options("touch " + marker));
  NetworkConfig bad = FixedAddress({});
  bad.subnetMask = "255.255.0.255";
  std::string error;
  EXPECT_FALSE(network.Apply(bad, &error));
  EXPECT_TRUE(Files().empty());

  NetworkdSettings::Options elsewhere = Options("touch " + marker);
  elsewhere.folder = folder_.File("missing-folder");
  NetworkdSettings nowhere(elsewhere);
  EXPECT_FALSE(nowhere.Apply(FixedAddress({}), &error));
  EXPECT_NE(error.find("Cannot write the network file " + folder_.File("missing-folder/10-eth0.network")),
            std::string::npos)
      << error;
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The folder and the reload command are settings: junk in them is refused
// before anything is written or run, in a message of one line.
TEST_F(NetworkdSettingsTest, RefusesAFolderOrCommandThatIsJunk) {
  const std::string marker = folder_.File("marker");
  struct Case {
    std::string folder;
    std::string command;
    std::string reason;
  } cases[] = {
      {"relative/network", "touch " + marker,
       "The network folder \"relative/network\" is not an absolute path"},
      {"", "touch " + marker, "The network folder \"\" is not an absolute path"},
      {folder_.path() + "\nx", "touch " + marker,
       "The network folder \"" + folder_.path() + "\\nx\" is not an absolute path"},
      {folder_.path(), "touch " + marker + "\nreboot",
       "The network reload command \"touch " + marker + "\\nreboot\" holds a control character"},
  };
  for (const Case& c : cases) {
    NetworkdSettings::Options options = Options(c.command);
    options.folder = c.folder;
    NetworkdSettings network(options);
    std::string error;
    EXPECT_FALSE(network.Apply(FixedAddress({}), &error)) << c.reason;
    EXPECT_EQ(error, c.reason);
    EXPECT_TRUE(Files().empty()) << c.reason;
  }
}

// networkd runs as a user of its own: the file is readable by all whatever
// the umask and the mode of the file it replaces.
TEST_F(NetworkdSettingsTest, TheFileIsReadableByNetworkdWhateverTheUmaskAndTheOldMode) {
  const mode_t umask = ::umask(0077);
  NetworkdSettings network(Options("/bin/true"));
  std::string error;
  for (const bool hadFile : {false, true}) {
    SCOPED_TRACE(hadFile ? "over a file of mode 0600" : "a new file");
    std::filesystem::remove(network.FilePath());
    if (hadFile) {
      std::ofstream(network.FilePath()) << "old";
      ::chmod(network.FilePath().c_str(), 0600);
    }
    EXPECT_TRUE(network.Apply(FixedAddress({}), &error)) << error;
    struct stat status {};
    ASSERT_EQ(::stat(network.FilePath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
  }
  ::umask(umask);
}

// The commit answers true only once networkd has taken the new file for the
// link; otherwise the old file is put back and networkd told to read it
// again (a second reload), and the answer says what networkd did instead.
TEST_F(NetworkdSettingsTest, AnswersOnlyOnceNetworkdHasTakenTheFile) {
  const std::string previous =
      "[Match]\nName=eth0\n\n[Network]\nAddress=192.168.1.20/24\nGateway=192.168.1.1\nDNS=203.0.113.53\n";
  const std::string other = folder_.File("20-first.network");
  const std::string path = folder_.File("10-eth0.network");
  const std::string failed = "systemd-networkd did not take the network file " + path + " for \"eth0\": ";
  const std::string back = ": the previous network settings were put back";
  struct Case {
    const char* name;
    std::function<NetworkdLink()> networkd;
    std::string error;  // empty: taken
  } cases[] = {
      {"taken", [&] { return Taken(); }, ""},
      {"another file",
       [&] {
         NetworkdLink link = Taken();
         link.networkFile = other;
         return link;
       },
       failed + "within 300 ms the link was configured, with " + other + back},
      {"unmanaged",
       [&] {
         NetworkdLink link = Taken();
         link.setupState = "unmanaged";
         link.networkFile.clear();
         return link;
       },
       failed + "within 300 ms the link was unmanaged, with no network file" + back},
      {"failed",
       [&] {
         NetworkdLink link = Taken();
         link.setupState = "failed";
         return link;
       },
       failed + "within 300 ms the link was failed" + back},
      {"no interface", [] { return NetworkdLink{}; }, failed + "there is no such interface" + back},
      {"not the address",
       [&] {
         NetworkdLink link = Taken();
         link.ipv4Addresses = {"192.168.1.21/24"};
         return link;
       },
       failed + "within 300 ms the link (configured) did not get 192.168.1.20/24" + back},
      // A gateway networkd cannot reach (outside the subnet): the address
      // is there, the route never comes.
      {"not the gateway",
       [&] {
         NetworkdLink link = Taken();
         link.ipv4Gateways = {"192.168.1.254"};
         return link;
       },
       failed + "within 300 ms the link (configured) got no route through the gateway 192.168.1.1" + back},
      {"its state not written since the reload (the old file's)",
       [&] {
         NetworkdLink link = Taken();
         link.stateStamp = 7;
         return link;
       },
       failed + "within 300 ms networkd wrote no new state of the link" + back},
  };
  std::ofstream(other) << "[Match]\nName=eth0\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path) << previous;
    std::filesystem::remove(folder_.File("reloads"));
    networkd_ = [&](const std::string& name) {
      EXPECT_EQ(name, "eth0");
      return c.networkd();
    };
    NetworkdSettings network(Options(ReloadCounter()));
    std::string error;
    NetworkConfig config = FixedAddress({});
    EXPECT_EQ(network.Apply(config, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ReadNetworkFile(path),
              c.error.empty()
                  ? "[Match]\nName=eth0\n\n[Network]\nAddress=192.168.1.20/24\nGateway=192.168.1.1\n"
                  : previous);
    EXPECT_EQ(Reloads(), c.error.empty() ? 1 : 2);
    EXPECT_FALSE(std::filesystem::exists(path + ".uncommitted"));
  }
}

// A file networkd cannot read (a folder on its way closed to others) is
// refused at once, without waiting for networkd.
TEST_F(NetworkdSettingsTest, AFileNetworkdCannotReadIsRefusedAtOnce) {
  const std::string closed = folder_.File("closed");
  std::filesystem::create_directory(closed);
  std::filesystem::permissions(closed, std::filesystem::perms(0750));
  NetworkdSettings::Options options = Options(ReloadCounter());
  options.folder = closed;
  options.takeTimeLimitMs = 60000;
  NetworkdSettings network(options);
  std::string error;
  EXPECT_FALSE(network.Apply(NetworkConfig{}, &error));
  EXPECT_EQ(error, "systemd-networkd did not take the network file " + closed +
                       "/10-eth0.network for \"eth0\": " + "it cannot read it: the folder " + closed +
                       " is closed to other users (mode 0750): the previous network settings were put back");
  EXPECT_FALSE(std::filesystem::exists(closed + "/10-eth0.network"));
  EXPECT_EQ(Reloads(), 2);
}

// A commit whose process is killed in the middle of its reload: the reload
// dies with it, the note beside the file says what was there before, and
// the next start puts that back and has networkd read it.
TEST_F(NetworkdSettingsTest, ACommitCutShortIsPutBackAtTheNextStart) {
  const std::string previous = "[Match]\nName=eth0\n\n[Network]\nDHCP=yes\n";
  const std::string reloadPid = folder_.File("reload.pid");
  for (const bool hadFile : {true, false}) {
    SCOPED_TRACE(hadFile ? "over a file" : "over none");
    std::filesystem::remove(folder_.File("10-eth0.network"));
    std::filesystem::remove(reloadPid);
    if (hadFile) std::ofstream(folder_.File("10-eth0.network")) << previous;
    NetworkdSettings::Options options = Options("/bin/sh -c \"echo $$ > '" + reloadPid + ".new' && mv '" +
                                                reloadPid + ".new' '" + reloadPid + "' && exec sleep 600\"");
    options.reloadTimeLimitMs = 600000;
    const pid_t committer = ::fork();
    ASSERT_GE(committer, 0);
    if (committer == 0) {
      std::string error;
      NetworkdSettings(options).Apply(FixedAddress({}), &error);
      ::_exit(0);
    }
    std::string pid;
    ASSERT_TRUE(test_support::WaitUntil([&] {
      pid = ReadNetworkFile(reloadPid);
      return !pid.empty();
    }));
    ::kill(committer, SIGKILL);
    int status = 0;
    ::waitpid(committer, &status, 0);
    // The reload went with its process.
    EXPECT_TRUE(test_support::WaitUntil([&] { return ::kill(std::stoi(pid), 0) != 0; }));
    ::kill(std::stoi(pid), SIGKILL);  // should it still run, it runs no longer than the test
    EXPECT_NE(ReadNetworkFile(folder_.File("10-eth0.network")), previous);
    ASSERT_TRUE(std::filesystem::exists(folder_.File("10-eth0.network.uncommitted")));

    std::filesystem::remove(folder_.File("reloads"));
    NetworkdSettings next(Options(ReloadCounter()));
    std::string report;
    EXPECT_TRUE(next.RecoverUnfinishedCommit(&report));
    EXPECT_EQ(report, "A network commit was cut short: the previous network settings were put back in " +
                          folder_.File("10-eth0.network"));
    if (hadFile) {
      EXPECT_EQ(ReadNetworkFile(folder_.File("10-eth0.network")), previous);
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder_.File("10-eth0.network")));
    }
    EXPECT_FALSE(std::filesystem::exists(folder_.File("10-eth0.network.uncommitted")));
    EXPECT_EQ(Reloads(), 1);
    // Once only.
    EXPECT_FALSE(next.RecoverUnfinishedCommit(&report));
  }
}

// The panel's defaults (/etc/systemd/network, "networkctl reload") with the
// doubles on: the file goes to their scratch root and the reload is only
// recorded.
TEST(NetworkdSettingsDoublesTest, DefaultsGoToTheScratchRootAndTheRecord) {
  test_support::TempFolder temp("lv-networkd-doubles");
  test_support::ServiceDoublesIn doubles(temp.path());
  NetworkdSettings network{NetworkdSettings::Options{}};
  EXPECT_EQ(network.FilePath(), temp.path() + "/etc/systemd/network/10-eth0.network");
  std::string error;
  ASSERT_TRUE(network.Apply(NetworkConfig{}, &error)) << error;
  EXPECT_EQ(ReadNetworkFile(network.FilePath()), "[Match]\nName=eth0\n\n[Network]\nDHCP=yes\n");
  EXPECT_EQ(doubles.Record(platform::device::kNetworkRecord), std::vector<std::string>{"networkctl reload"});
}

}  // namespace
