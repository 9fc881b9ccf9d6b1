/*
 * Keeps the panel's network settings as registry values: each public call opens the Tcpip key
 * through a fresh TcpipKey, reads EnableDHCP to choose between the DHCP and static value names (or
 * the DHCPDNS and DNS lists), and reads or writes there. Text values come out as UTF-16 characters
 * cut at their first terminator; the two name servers travel as one REG_MULTI_SZ that
 * ServerPairChars builds and SplitServerPair takes apart.
 */
#include "frame/network_settings.h"

#include <cstring>
#include <vector>

#include "platform/registry/reg_key.h"

namespace {

constexpr char16_t kTcpipKey[] = u"Software\\Lumivane\\RazurOduzi\\Tcpip";
// Texts are read up to this many characters, as the settings pages do.
constexpr size_t kLongestText = 1024;

class TcpipKey {
 public:
  // A key that cannot be opened stays null.
  TcpipKey() {
    // Creates the key when it is missing; if that fails key_ stays empty and every member gives
    // its empty or default answer.
    RegCreateKeyEx(HKEY_CURRENT_USER, kTcpipKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                   nullptr, key_.Out(), nullptr);
  }

  bool IsOpen() const { return static_cast<bool>(key_); }

  // Two queries: the first learns the value's size in bytes, the second fills a buffer of that
  // size; a value of zero bytes counts as read, with no data.
  bool ReadRaw(const char16_t* name, DWORD* type, std::vector<BYTE>* data) const {
    if (!key_) return false;
    DWORD size = 0;
    if (RegQueryValueEx(key_.Get(), name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    data->assign(size, 0);
    if (size == 0) return true;
    return RegQueryValueEx(key_.Get(), name, nullptr, type, data->data(), &size) == ERROR_SUCCESS;
  }

  // The characters of a text value (REG_SZ or REG_MULTI_SZ), at most
  // kLongestText of them.
  std::u16string ReadChars(const char16_t* name, DWORD wantedType) const {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (!ReadRaw(name, &type, &data) || type != wantedType) return {};
    // Bytes become whole characters: 11 bytes give 5 characters, the odd byte dropped by the
    // division.
    std::u16string text(data.size() / sizeof(char16_t), u'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
    if (text.size() > kLongestText) text.resize(kLongestText);
    return text;
  }

  std::u16string ReadText(const char16_t* name) const {
    std::u16string text = ReadChars(name, REG_SZ);
    // Cutting at the first NUL drops the stored terminator and anything after it; ReadChars keeps
    // them, which the name server split needs.
    const size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    return text;
  }

  void WriteText(const char16_t* name, const std::u16string& text) const {
    if (!key_) return;
    RegSetValueEx(key_.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }

  void WriteDword(const char16_t* name, DWORD value) const {
    if (!key_) return;
    RegSetValueEx(key_.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }

  void WriteMulti(const char16_t* name, const std::u16string& first, const std::u16string& second) const {
    if (!key_) return;
    const std::u16string list = ServerPairChars(first, second);
    // The list already carries all its terminators, so its own size is written.
    RegSetValueEx(key_.Get(), name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                  static_cast<DWORD>(list.size() * sizeof(char16_t)));
  }

  // A read that gives no DWORD falls back to 1, so DHCP counts as on; only a DWORD other than 1
  // turns it off.
  bool DhcpOn() const { return platform::ReadRegistryDword(key_.Get(), u"EnableDHCP").value_or(1) == 1; }

 private:
  platform::RegKey key_;
};

// The list is chosen by the current DHCP state, so reads and writes of name servers always use the
// same value.
const char16_t* NameServerList(const TcpipKey& key) { return key.DhcpOn() ? u"DHCPDNS" : u"DNS"; }

void ReadNameServers(const TcpipKey& key, std::u16string* first, std::u16string* second) {
  SplitServerPair(key.ReadChars(NameServerList(key), REG_MULTI_SZ), first, second);
}

}  // namespace

// The switch answers each enumerator; the return after it covers a value outside the enum.
const char16_t* StaticSettingName(NetworkSetting setting) {
  switch (setting) {
    case NetworkSetting::kIPAddress:
      return u"IPAddress";
    case NetworkSetting::kSubnet:
      return u"SubnetMask";
    case NetworkSetting::kGateway:
      return u"DefaultGateway";
  }
  return u"IPAddress";
}

const char16_t* DhcpSettingName(NetworkSetting setting) {
  switch (setting) {
    case NetworkSetting::kIPAddress:
      return u"DHCPIPAddress";
    case NetworkSetting::kSubnet:
      return u"DHCPSubnetMask";
    case NetworkSetting::kGateway:
      return u"DHCPDefaultGateway";
  }
  return u"DHCPIPAddress";
}

// Example: "a" and "b" give a\0b\0\0, 5 characters; an empty first gives \0b\0\0, so "b" stays
// second.
std::u16string ServerPairChars(const std::u16string& first, const std::u16string& second) {
  std::u16string chars = first;
  chars.push_back(u'\0');
  chars += second;
  chars.push_back(u'\0');
  chars.push_back(u'\0');
  return chars;
}

// On a\0b\0\0 the first NUL is at 1: first is "a", the rest b\0\0 gives second "b". Text without a
// NUL is all first, second empty.
void SplitServerPair(const std::u16string& chars, std::u16string* first, std::u16string* second) {
  const size_t end = chars.find(u'\0');
  *first = chars.substr(0, end);
  second->clear();
  if (end == std::u16string::npos) return;
  const std::u16string rest = chars.substr(end + 1);
  *second = rest.substr(0, rest.find(u'\0'));
}

bool DesktopDhcpOn() {
  TcpipKey key;
  return key.DhcpOn();
}

void SetDesktopDhcp(long on) {
  TcpipKey key;
  // Turning DHCP off leaves the static values as they are; turning it on also empties the static
  // gateway.
  if (on == 0) {
    key.WriteDword(u"EnableDHCP", 0);
    return;
  }
  key.WriteDword(u"EnableDHCP", 1);
  key.WriteText(u"DefaultGateway", u"");
}

std::u16string GetDesktopNetworkSetting(NetworkSetting setting) {
  TcpipKey key;
  return key.ReadText(key.DhcpOn() ? DhcpSettingName(setting) : StaticSettingName(setting));
}

void SetDesktopNetworkSetting(NetworkSetting setting, const std::u16string& value) {
  TcpipKey key;
  // While DHCP is on the given gateway is ignored and the static one stored empty.
  if (setting == NetworkSetting::kGateway && key.DhcpOn()) {
    key.WriteText(StaticSettingName(setting), u"");
    return;
  }
  key.WriteText(StaticSettingName(setting), value);
}

std::u16string GetDesktopNameServer(NameServer which) {
  TcpipKey key;
  std::u16string first, second;
  ReadNameServers(key, &first, &second);
  return which == NameServer::kFirst ? first : second;
}

void SetDesktopNameServer(NameServer which, const std::u16string& value) {
  TcpipKey key;
  // Read both servers, replace one and write both back, so the other keeps its value.
  if (!key.IsOpen()) return;
  std::u16string first, second;
  ReadNameServers(key, &first, &second);
  (which == NameServer::kFirst ? first : second) = value;
  key.WriteMulti(NameServerList(key), first, second);
}
