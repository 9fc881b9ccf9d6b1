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

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/device/quoted_text.h"
#include "support/service_doubles.h"
#include "support/temp_folder.h"

namespace {

using platform::device::NetworkConfig;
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
  NetworkdSettings::Options Options(const std::string& reloadCommand) const {
    NetworkdSettings::Options options;
    options.interfaceName = "eth0";
    options.folder = folder_.path();
    options.reloadCommand = reloadCommand;
    return options;
  }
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
  struct Case {
    const char* command;
    const char* error;
  } cases[] = {
      {"/bin/false", "The network reload command \"/bin/false\" ended with status 1"},
      {"/bin/sh -c \"kill -9 $$\"", "The network reload command \"/bin/sh\" was ended by signal 9"},
      {"no-such-reload-program-here",
       "The network reload command \"no-such-reload-program-here\" could not be "
       "started: No such file or directory"},
      {"/bin/sleep 600",
       "The network reload command \"/bin/sleep\" did not finish within 300 ms and was ended"},
  };
  for (const bool hadFile : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.command) + (hadFile ? ", over a file" : ", over none"));
      std::filesystem::remove(folder_.File("10-eth0.network"));
      std::string error;
      if (hadFile) {
        ASSERT_TRUE(NetworkdSettings(Options("/bin/true")).Apply(FixedAddress({"", "203.0.113.53"}), &error));
      }
      NetworkdSettings::Options options = Options(c.command);
      options.reloadTimeLimitMs = 300;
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
