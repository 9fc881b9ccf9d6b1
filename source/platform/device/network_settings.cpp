#include "platform/device/network_settings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/device/doubles/service_doubles.h"
#include "platform/device/quoted_text.h"
#include "platform/device/run_command.h"
#include "platform/files/files.h"

namespace platform::device {

namespace {

bool ParseIpv4(const std::string& text, in_addr* address) {
  return inet_pton(AF_INET, text.c_str(), address) == 1;
}

// networkd runs as a user of its own: the file is readable by all,
// whatever the umask and the mode an older file had.
constexpr mode_t kNetworkFileMode = 0644;

// Writes `text` to a temporary file beside `path` and renames it over
// `path`, so that networkd reads either the old file or the new one; then
// gives it its mode.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
  std::error_code failure = platform::AtomicWriteFile(path, text, kNetworkFileMode);
  if (!failure && ::chmod(path.c_str(), kNetworkFileMode) != 0)
    failure = std::error_code(errno, std::generic_category());
  if (failure && error) *error = "Cannot write the network file " + path + ": " + failure.message();
  return !failure;
}

// The file's text as it is now; none when there is no such file (or it
// cannot be read).
std::optional<std::string> CurrentText(const std::string& path) {
  std::string text;
  if (platform::ReadWholeFile(path, &text)) return std::nullopt;
  return text;
}

// Puts the file back as it was before: its old text, or no file.
bool PutBack(const std::string& path, const std::optional<std::string>& old) {
  if (old) return ReplaceFile(path, *old, nullptr);
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// The note of a commit under way beside the file: what to put back should
// the process not live to finish it. Its first line says whether there was
// a file ("previous", its text follows) or none ("none").
std::string JournalPath(const std::string& path) { return path + ".uncommitted"; }
constexpr char kJournalPrevious[] = "previous\n";
constexpr char kJournalNone[] = "none\n";

bool WriteJournal(const std::string& path, const std::optional<std::string>& old, std::string* error) {
  const std::error_code failure = platform::AtomicWriteFile(
      JournalPath(path), old ? kJournalPrevious + *old : std::string(kJournalNone), 0600);
  if (failure && error) *error = "Cannot write the network file " + path + ": " + failure.message();
  return !failure;
}

void DropJournal(const std::string& path) { ::unlink(JournalPath(path).c_str()); }

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

bool IsIpv4Address(const std::string& text) {
  in_addr address{};
  // inet_pton stops at a terminator: a text with one inside is no address.
  return text.find('\0') == std::string::npos && ParseIpv4(text, &address);
}

bool IsNameServerAddress(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// 1 to 15 characters, no slash, no blank, nothing that would end the line,
// and nothing networkd reads in a Name= as a pattern ("*", "?", "[...]", a
// leading "!", a backslash), which would match other interfaces too.
bool IsInterfaceName(const std::string& name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == ':' || static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '!' || c == '\\') return false;
  }
  return true;
}

int PrefixFromSubnetMask(const std::string& mask) {
  in_addr address{};
  if (!IsIpv4Address(mask) || !ParseIpv4(mask, &address)) return -1;
  const std::uint32_t bits = ntohl(address.s_addr);
  // Contiguous: the inverted mask plus one is a power of two.
  const std::uint32_t inverted = ~bits;
  if ((inverted & (inverted + 1)) != 0) return -1;
  int prefix = 0;
  for (std::uint32_t b = bits; b != 0; b <<= 1) ++prefix;
  return prefix;
}

bool NetworkFileText(const std::string& interfaceName, const NetworkConfig& config, std::string* text,
                     std::string* error) {
  const auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!IsInterfaceName(interfaceName))
    return fail(QuotedText(interfaceName) + " is not a network interface name");
  std::string file = "[Match]\nName=" + interfaceName + "\n\n[Network]\n";
  if (config.dhcp) {
    file += "DHCP=yes\n";
  } else {
    if (!IsIpv4Address(config.address)) return fail(QuotedText(config.address) + " is not an IP address");
    const int prefix = PrefixFromSubnetMask(config.subnetMask);
    if (prefix < 0) return fail(QuotedText(config.subnetMask) + " is not a subnet mask");
    file += "Address=" + config.address + "/" + std::to_string(prefix) + "\n";
    if (!config.gateway.empty()) {
      if (!IsIpv4Address(config.gateway))
        return fail(QuotedText(config.gateway) + " is not a gateway address");
      file += "Gateway=" + config.gateway + "\n";
    }
    for (const std::string& server : config.dnsServers) {
      if (server.empty()) continue;
      if (!IsNameServerAddress(server)) return fail(QuotedText(server) + " is not a name server address");
      file += "DNS=" + server + "\n";
    }
  }
  *text = file;
  return true;
}

NetworkdLink ReadNetworkdLink(const std::string& interfaceName) {
  NetworkdLink link;
  const unsigned index = ::if_nametoindex(interfaceName.c_str());
  if (index == 0) return link;
  link.exists = true;
  // The link's state as networkd writes it for its own tools (networkctl
  // and sd-network read the same file): "ADMIN_STATE=configured",
  // "NETWORK_FILE=/etc/systemd/network/10-eth0.network".
  const std::string stateFile = "/run/systemd/netif/links/" + std::to_string(index);
  std::string state;
  if (!platform::ReadWholeFile(stateFile, &state)) {
    size_t start = 0;
    while (start < state.size()) {
      const size_t end = std::min(state.find('\n', start), state.size());
      const std::string line = state.substr(start, end - start);
      if (line.rfind("ADMIN_STATE=", 0) == 0) link.setupState = line.substr(12);
      if (line.rfind("NETWORK_FILE=", 0) == 0) link.networkFile = line.substr(13);
      start = end + 1;
    }
    struct stat status {};
    if (::stat(stateFile.c_str(), &status) == 0)
      link.stateStamp =
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  }
  ifaddrs* addresses = nullptr;
  if (::getifaddrs(&addresses) == 0) {
    for (const ifaddrs* a = addresses; a; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || interfaceName != a->ifa_name) continue;
      char address[INET_ADDRSTRLEN] = {};
      char mask[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, address,
                  sizeof address);
      if (a->ifa_netmask)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr, mask,
                    sizeof mask);
      link.ipv4Addresses.push_back(std::string(address) + "/" + std::to_string(PrefixFromSubnetMask(mask)));
    }
    ::freeifaddrs(addresses);
  }
  // The kernel's routes of the main table, one a line after a heading:
  // "eth0\t00000000\t0101A8C0\t0003\t...", the gateway as the address's
  // 32 bits in this machine's order.
  std::string routes;
  if (!platform::ReadWholeFile("/proc/net/route", &routes)) {
    size_t start = routes.find('\n');
    while (start != std::string::npos && start + 1 < routes.size()) {
      const size_t end = std::min(routes.find('\n', start + 1), routes.size());
      char name[IFNAMSIZ + 1] = {};
      unsigned destination = 0, gateway = 0, flags = 0;
      if (std::sscanf(routes.substr(start + 1, end - start - 1).c_str(), "%16s %x %x %x", name, &destination,
                      &gateway, &flags) == 4 &&
          interfaceName == name && (flags & RTF_GATEWAY)) {
        in_addr address{};
        address.s_addr = gateway;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        link.ipv4Gateways.push_back(text);
      }
      start = end < routes.size() ? end : std::string::npos;
    }
  }
  return link;
}

std::string WhyOthersCannotRead(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return path + " cannot be found: " + std::strerror(errno);
  const std::string file = resolved;
  // Every folder on the way, from the top, must let others through.
  for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return folder + " cannot be looked at: " + std::strerror(errno);
    if (!(status.st_mode & S_IXOTH))
      return "the folder " + folder + " is closed to other users (mode " + ModeText(status.st_mode) + ")";
  }
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return file + " cannot be looked at: " + std::strerror(errno);
  if (!(status.st_mode & S_IROTH))
    return "the file " + file + " cannot be read by other users (mode " + ModeText(status.st_mode) + ")";
  return std::string();
}

NetworkdSettings::NetworkdSettings(Options options) : options_(std::move(options)) {}

std::string NetworkdSettings::FileName() const {
  return options_.fileName.empty() ? "10-" + options_.interfaceName + ".network" : options_.fileName;
}

std::string NetworkdSettings::FilePath() const { return ScratchRootPath(options_.folder + "/" + FileName()); }

bool NetworkdSettings::Apply(const NetworkConfig& config, std::string* error) {
  const auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // The file's folder and the reload command are settings too: checked
  // before anything is written or run.
  if (options_.folder.empty() || options_.folder.front() != '/' || HasControlCharacter(options_.folder))
    return fail("The network folder " + QuotedText(options_.folder) + " is not an absolute path");
  if (HasControlCharacter(options_.reloadCommand))
    return fail("The network reload command " + QuotedText(options_.reloadCommand) +
                " holds a control character");
  std::string text;
  if (!NetworkFileText(options_.interfaceName, config, &text, error)) return false;
  std::vector<std::string> words;
  if (!SplitCommandLine(options_.reloadCommand, &words, error)) return false;
  std::string noPlace;
  const std::string path = ScratchRootPath(options_.folder + "/" + FileName(), &noPlace);
  if (path.empty()) return fail("Cannot write the network file: " + noPlace);
  // The settings the network runs with now, put back should the new ones
  // not be applied; noted beside the file until the commit is done.
  const std::optional<std::string> old = CurrentText(path);
  if (!WriteJournal(path, old, error)) return false;
  const bool reloads = !words.empty() && !ServiceDoublesOn();
  const std::int64_t stampBefore = reloads ? ReadLink().stateStamp : 0;
  if (!ReplaceFile(path, text, error)) {
    PutBack(path, old);
    DropJournal(path);
    return false;
  }
  if (words.empty()) {
    DropJournal(path);
    return true;
  }
  // A test: the reload is recorded, not run.
  if (!reloads) {
    DropJournal(path);
    return RecordServiceCall(kNetworkRecord, options_.reloadCommand, error);
  }
  const CommandOutcome outcome = RunAndWait(words, std::chrono::milliseconds(options_.reloadTimeLimitMs));
  std::string why;
  if (outcome.Succeeded() && WaitUntilTaken(path, config, !old || *old != text, stampBefore, &why)) {
    DropJournal(path);
    return true;
  }
  const bool putBack = PutBack(path, old);
  const std::string back = putBack ? ": the previous network settings were put back"
                                   : ": the previous network settings could not be put back in " + path;
  if (!outcome.Succeeded()) {
    DropJournal(path);
    return fail("The network reload command " + outcome.Describe(words) + back);
  }
  // networkd read the new file, or tried to: it reads the old one again.
  const CommandOutcome again = RunAndWait(words, std::chrono::milliseconds(options_.reloadTimeLimitMs));
  DropJournal(path);
  return fail("systemd-networkd did not take the network file " + path + " for " +
              QuotedText(options_.interfaceName) + ": " + why + back +
              (again.Succeeded() ? std::string() : " (its reload " + again.Describe(words) + ")"));
}

NetworkdLink NetworkdSettings::ReadLink() const {
  return options_.readLink ? options_.readLink(options_.interfaceName)
                           : ReadNetworkdLink(options_.interfaceName);
}

bool NetworkdSettings::WaitUntilTaken(const std::string& path, const NetworkConfig& config, bool changed,
                                      std::int64_t stampBefore, std::string* why) const {
  // networkd runs as a user of its own: a file it cannot read it skips.
  const std::string unreadable = WhyOthersCannotRead(path);
  if (!unreadable.empty()) {
    *why = "it cannot read it: " + unreadable;
    return false;
  }
  const std::string address =
      config.dhcp ? std::string()
                  : config.address + "/" + std::to_string(PrefixFromSubnetMask(config.subnetMask));
  // A gateway networkd cannot reach on the link (outside the address's
  // subnet, say) it keeps waiting, without a word: only its route tells.
  const std::string gateway = config.dhcp ? std::string() : config.gateway;
  const auto lacks = [](const std::vector<std::string>& list, const std::string& item) {
    return !item.empty() && std::find(list.begin(), list.end(), item) == list.end();
  };
  // What the link still lacks, empty once networkd has taken the file: its
  // network file is this one, at work on the link or done; a new file's
  // once networkd wrote the link's state again since; a static address
  // once it is on the link, with the route through its gateway.
  const auto notYet = [&](const NetworkdLink& link) {
    const std::string state = link.setupState.empty() ? std::string("not known to it") : link.setupState;
    if (link.networkFile.empty()) return "the link was " + state + ", with no network file";
    if (!SameFile(link.networkFile, path)) return "the link was " + state + ", with " + link.networkFile;
    if (link.setupState != "configured" && link.setupState != "configuring") return "the link was " + state;
    if (changed && link.stateStamp == stampBefore)
      return std::string("networkd wrote no new state of the link");
    if (lacks(link.ipv4Addresses, address)) return "the link (" + state + ") did not get " + address;
    if (lacks(link.ipv4Gateways, gateway))
      return "the link (" + state + ") got no route through the gateway " + gateway;
    return std::string();
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.takeTimeLimitMs);
  for (;;) {
    const NetworkdLink link = ReadLink();
    if (!link.exists) {
      *why = "there is no such interface";
      return false;
    }
    const std::string missing = notYet(link);
    if (missing.empty()) return true;
    if (std::chrono::steady_clock::now() >= end) {
      *why = "within " + std::to_string(options_.takeTimeLimitMs) + " ms " + missing;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool NetworkdSettings::RecoverUnfinishedCommit(std::string* report) {
  if (options_.folder.empty() || options_.folder.front() != '/' || HasControlCharacter(options_.folder) ||
      !IsInterfaceName(options_.interfaceName))
    return false;
  const std::string path = ScratchRootPath(options_.folder + "/" + FileName());
  if (path.empty()) return false;
  std::string note;
  if (platform::ReadWholeFile(JournalPath(path), &note)) return false;
  std::optional<std::string> old;
  if (note.rfind(kJournalPrevious, 0) == 0) {
    old = note.substr(std::strlen(kJournalPrevious));
  } else if (note != kJournalNone) {
    // Not a note of ours whole (cut as it was written): the file stays.
    DropJournal(path);
    return false;
  }
  const bool putBack = PutBack(path, old);
  DropJournal(path);
  std::string said =
      putBack
          ? "A network commit was cut short: the previous network settings were put back in " + path
          : "A network commit was cut short: the previous network settings could not be put back in " + path;
  std::vector<std::string> words;
  std::string ignored;
  if (putBack && !HasControlCharacter(options_.reloadCommand) &&
      SplitCommandLine(options_.reloadCommand, &words, &ignored) && !words.empty()) {
    if (ServiceDoublesOn()) {
      RecordServiceCall(kNetworkRecord, options_.reloadCommand);
    } else {
      const unsigned limit = std::min(options_.reloadTimeLimitMs, 5000u);
      const CommandOutcome outcome = RunAndWait(words, std::chrono::milliseconds(limit));
      if (!outcome.Succeeded()) said += " (the network reload command " + outcome.Describe(words) + ")";
    }
  }
  if (report) *report = said;
  return true;
}

}  // namespace platform::device
