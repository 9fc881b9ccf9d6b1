#include "platform/device/network_settings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/device/doubles/service_doubles.h"
#include "platform/device/quoted_text.h"
#include "platform/device/run_command.h"
#include "platform/files/files.h"

namespace platform::device {

namespace {

bool ParseIpv4(const std::string& text, in_addr* address) {
  return inet_pton(AF_INET, text.c_str(), address) == 1;
}

// Writes `text` to a temporary file beside `path` and renames it over
// `path`, so that networkd reads either the old file or the new one.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
  const std::error_code failure = platform::AtomicWriteFile(path, text, 0644);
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
  if (old) return !platform::AtomicWriteFile(path, *old, 0644);
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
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
  // not be applied.
  const std::optional<std::string> old = CurrentText(path);
  if (!ReplaceFile(path, text, error)) return false;
  if (words.empty()) return true;
  // A test: the reload is recorded, not run.
  if (ServiceDoublesOn()) return RecordServiceCall(kNetworkRecord, options_.reloadCommand, error);
  const CommandOutcome outcome = RunAndWait(words, std::chrono::milliseconds(options_.reloadTimeLimitMs));
  if (outcome.Succeeded()) return true;
  const bool putBack = PutBack(path, old);
  if (error)
    *error = "The network reload command " + outcome.Describe(words) +
             (putBack ? ": the previous network settings were put back"
                      : ": the previous network settings could not be put back in " + path);
  return false;
}

}  // namespace platform::device
