// The panel's network settings applied to the system: a systemd-networkd
// ".network" file for the panel's Ethernet interface, then the command that
// makes networkd read it again.
//
//   platform::device::NetworkdSettings::Options options;   // eth0, /etc/systemd/network, networkctl reload
//   platform::device::NetworkdSettings network(options);
//   platform::device::NetworkConfig config;
//   config.dhcp = false;
//   config.address = "192.168.1.20"; config.subnetMask = "255.255.255.0";
//   config.gateway = "192.168.1.1"; config.dnsServers = {"192.168.1.2"};
//   std::string error;
//   if (!network.Apply(config, &error)) log(error);
//
// Every value is checked to be what it says (an IPv4 address, a contiguous
// subnet mask, an IPv4 or IPv6 name server, an interface name, an absolute
// folder, a reload command without control characters), so a setting can
// never add lines of its own to the file or to a message: every error is
// one line, with the value in it quoted (quoted_text.h). The file is
// written to a temporary file beside it and renamed over the old one. The
// reload command has a time limit: one that fails, or is still running
// when its time is up (it is then ended), fails the whole, and the file is
// put back as it was (or removed, when there was none), so that the
// settings on disk stay those the network was last applied with. With the
// service doubles on (service_doubles.h) a file below /etc goes to their
// scratch root and the reload command is recorded, not run.
//
// Threads: any thread; one Apply at a time per object.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::device {

struct NetworkConfig {
  bool dhcp = true;
  // The static settings, looked at only without DHCP (with DHCP the
  // addresses and the name servers come from the DHCP server). An empty
  // gateway means none.
  std::string address;
  std::string subnetMask;
  std::string gateway;
  // The name servers in order; empty entries are skipped.
  std::vector<std::string> dnsServers;
};

// The prefix length of a contiguous IPv4 subnet mask ("255.255.255.0" is
// 24); -1 for anything else.
int PrefixFromSubnetMask(const std::string& mask);

// Whether the text is exactly what it says, with nothing around it: an IPv4
// address in dotted form; a name server's address (IPv4 or IPv6); a network
// interface's name as the kernel takes it (1 to 15 characters, no slash,
// colon, blank or control character), without the characters networkd reads
// in a name as a pattern (* ? [ ] ! and the backslash).
bool IsIpv4Address(const std::string& text);
bool IsNameServerAddress(const std::string& text);
bool IsInterfaceName(const std::string& name);

// The ".network" file's text for `interfaceName`. False, with the reason,
// for a value that is not what it should be.
bool NetworkFileText(const std::string& interfaceName, const NetworkConfig& config, std::string* text,
                     std::string* error);

// What systemd-networkd tells of one link (the state it keeps for its own
// tools in /run/systemd/netif/links: the link's setup state and the network
// file it took for it), and what the kernel tells of its IPv4 addresses and
// routes.
struct NetworkdLink {
  bool exists = false;      // there is such an interface
  std::string setupState;   // "configured", "configuring", "unmanaged", "failed", "linger", "pending", ...
  std::string networkFile;  // as networkd found it (a link in its folder, say); empty: none
  // A mark that changes whenever networkd writes the link's state again.
  std::int64_t stateStamp = 0;
  std::vector<std::string> ipv4Addresses;  // "192.168.1.20/24"
  // The gateways of the link's IPv4 routes in the main table ("192.168.1.1").
  std::vector<std::string> ipv4Gateways;
};
using NetworkdLinkReader = std::function<NetworkdLink(const std::string& interfaceName)>;
// The machine's own.
NetworkdLink ReadNetworkdLink(const std::string& interfaceName);

// Why a user other than the file's owner and group (systemd-networkd's)
// cannot read `path`: the folder on its way it may not enter, or the file
// itself; empty when it can.
std::string WhyOthersCannotRead(const std::string& path);

class NetworkSettings {
 public:
  virtual ~NetworkSettings() = default;
  // Writes and applies the settings. False, with the reason, when the file
  // could not be written or the reload command failed (or ran out of time);
  // the settings on disk are then those of before.
  virtual bool Apply(const NetworkConfig& config, std::string* error) = 0;
};

class NetworkdSettings : public NetworkSettings {
 public:
  struct Options {
    std::string interfaceName = kDefaultInterface;
    // An absolute path.
    std::string folder = kDefaultFolder;
    // The file's name in the folder; empty: "10-<interface>.network".
    std::string fileName;
    // Split into words and run without a shell; empty: none is run.
    std::string reloadCommand = kDefaultReloadCommand;
    // How long the reload command may run.
    unsigned reloadTimeLimitMs = kDefaultReloadTimeLimitMs;
    // After the reload, how long networkd may take to take the file.
    unsigned takeTimeLimitMs = kDefaultTakeTimeLimitMs;
    // networkd's view of the link; null: ReadNetworkdLink. Asked only
    // after a reload command that ran.
    NetworkdLinkReader readLink;
  };
  static constexpr char kDefaultInterface[] = "eth0";
  static constexpr char kDefaultFolder[] = "/etc/systemd/network";
  static constexpr char kDefaultReloadCommand[] = "networkctl reload";
  // networkd takes a reload in well under a second; a command that has not
  // ended after this long has hung.
  static constexpr unsigned kDefaultReloadTimeLimitMs = 20000;
  // networkd configures a link within milliseconds of the reload.
  static constexpr unsigned kDefaultTakeTimeLimitMs = 5000;

  explicit NetworkdSettings(Options options);
  bool Apply(const NetworkConfig& config, std::string* error) override;
  // The file Apply writes (empty when the service doubles have no folder
  // to put it in).
  std::string FilePath() const;

  // After a process that was killed in the middle of a commit: puts the
  // file back as it was before that commit and runs the reload command
  // (bounded by its time limit, at most 5 s), so that networkd runs with it
  // again. False when there was nothing to recover; `report` (may be
  // null) says what was done.
  bool RecoverUnfinishedCommit(std::string* report);

 private:
  std::string FileName() const;
  // networkd's view of the interface (Options::readLink).
  NetworkdLink ReadLink() const;
  // Waits until networkd has taken the file at `path` for the interface.
  bool WaitUntilTaken(const std::string& path, const NetworkConfig& config, bool changed,
                      std::int64_t stampBefore, std::string* why) const;

  const Options options_;
};

}  // namespace platform::device
