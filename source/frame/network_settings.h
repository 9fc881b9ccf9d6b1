// The panel's network settings as the desktop keeps them: registry values
// under HKEY_CURRENT_USER "Software\Lumivane\RazurOduzi\Tcpip", so that a
// project that sets them can be tried on the desktop. Nothing is applied to
// this computer's own network.
//
//   EnableDHCP                        REG_DWORD 1 = on; missing or not a DWORD counts as on
//   IPAddress, SubnetMask,
//   DefaultGateway                    REG_SZ, the static settings
//   DHCPIPAddress, DHCPSubnetMask,
//   DHCPDefaultGateway                REG_SZ, shown while DHCP is on
//   DNS, DHCPDNS                      REG_MULTI_SZ: first and second name server
//
// A key that cannot be opened or created makes every call do nothing
// (reads give their empty answers). Threads: any thread.
#pragma once

#include <string>

// Which setting of the address, mask or gateway.
enum class NetworkSetting { kIPAddress, kSubnet, kGateway };
enum class NameServer { kFirst, kSecond };

// The value names of a setting: the static one and the one DHCP gave.
// The panel keeps the same values under its adapter's key.
const char16_t* StaticSettingName(NetworkSetting setting);
const char16_t* DhcpSettingName(NetworkSetting setting);

// The two name servers as a REG_MULTI_SZ holds them: the first string, its
// terminator, the second, its terminator and one more. An empty first
// server keeps its place, so the second is not lost.
std::u16string ServerPairChars(const std::u16string& first, const std::u16string& second);
// The first string of the value's characters and the string after its
// terminator; both empty for empty characters.
void SplitServerPair(const std::u16string& chars, std::u16string* first, std::u16string* second);

// DHCP counts as on when EnableDHCP is the DWORD 1, missing, or not a
// DWORD; any other DWORD is off.
bool DesktopDhcpOn();
// 0 turns DHCP off; anything else turns it on and empties DefaultGateway.
void SetDesktopDhcp(long on);

// The DHCP value while DHCP is on, else the static one; empty when missing.
std::u16string GetDesktopNetworkSetting(NetworkSetting setting);
// Stores the static value; a gateway is stored empty while DHCP is on.
void SetDesktopNetworkSetting(NetworkSetting setting, const std::u16string& value);

// DHCPDNS while DHCP is on, else DNS.
std::u16string GetDesktopNameServer(NameServer which);
// Replaces one server and writes both back to the list that GetDesktopNameServer reads.
void SetDesktopNameServer(NameServer which, const std::u16string& value);
