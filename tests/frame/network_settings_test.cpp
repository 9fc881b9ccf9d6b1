// The panel's network settings as the desktop keeps them in its registry.
#include "frame/network_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/startup_test_folder.h"
#include "platform/base/strings.h"

namespace {

// Every case reads and writes under this key in the current user's hive, so each helper below
// looks in the same place that the settings functions use.
constexpr char16_t kTcpip[] = u"Software\\Lumivane\\RazurOduzi\\Tcpip";

class NetworkSettingsTest : public startup_test::TempFolderTest {
 protected:
  // The first query passes no buffer so that only the size in bytes comes back; the vector is then
  // sized at bytes / 2 UTF-16 units and filled by a second query. The result is empty when the key
  // is missing or the value is not REG_MULTI_SZ, so the cases can tell a stored list from no list
  // at all.
  std::vector<char16_t> ReadMulti(const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kTcpip, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    DWORD type = 0;
    DWORD size = 0;
    std::vector<char16_t> data;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
      data.resize(size / sizeof(char16_t));
      RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    }
    RegCloseKey(key);
    return data;
  }
  // The markers "(no key)" and "(missing)" differ from any stored text, including the empty
  // string, so a gateway stored as empty is not mistaken for one that was never written.
  std::string Static(const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kTcpip, 0, KEY_READ, &key) != ERROR_SUCCESS) return "(no key)";
    char16_t text[256] = {};
    DWORD size = sizeof text;
    DWORD type = 0;
    const LONG result = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? platform::ToUtf8(text) : "(missing)";
  }
};

// The stored value reads as off only when it is a DWORD other than 1: a missing value and a text
// "0" both still count as on.
TEST_F(NetworkSettingsTest, DhcpCountsAsOnUnlessStoredOff) {
  EXPECT_TRUE(DesktopDhcpOn());  // missing
  SetText(HKEY_CURRENT_USER, kTcpip, u"EnableDHCP", u"0");
  EXPECT_TRUE(DesktopDhcpOn());  // not a DWORD
  SetDword(HKEY_CURRENT_USER, kTcpip, u"EnableDHCP", 2);
  EXPECT_FALSE(DesktopDhcpOn());  // only 1 is on
  SetDesktopDhcp(0);
  EXPECT_FALSE(DesktopDhcpOn());
  SetText(HKEY_CURRENT_USER, kTcpip, u"DefaultGateway", u"10.0.0.1");
  // A script's true is -1.
  SetDesktopDhcp(-1);
  EXPECT_TRUE(DesktopDhcpOn());
  // Turning DHCP on also stores the static gateway as empty, even though a gateway was written
  // just before.
  EXPECT_EQ(Static(u"DefaultGateway"), "");
}

// While DHCP is on, reading an address gives the DHCP value (DHCPIPAddress), not the static one;
// once DHCP is off, the static value comes back.
TEST_F(NetworkSettingsTest, ReadsTheDhcpValuesWhileDhcpIsOn) {
  SetText(HKEY_CURRENT_USER, kTcpip, u"IPAddress", u"192.0.2.10");
  SetText(HKEY_CURRENT_USER, kTcpip, u"DHCPIPAddress", u"192.0.2.99");
  EXPECT_EQ(platform::ToUtf8(GetDesktopNetworkSetting(NetworkSetting::kIPAddress)), "192.0.2.99");
  SetDesktopDhcp(0);
  EXPECT_EQ(platform::ToUtf8(GetDesktopNetworkSetting(NetworkSetting::kIPAddress)), "192.0.2.10");
  // A static value that was never stored reads back as an empty string.
  EXPECT_EQ(platform::ToUtf8(GetDesktopNetworkSetting(NetworkSetting::kSubnet)), "");
  // Setting always writes the static value.
  SetDesktopNetworkSetting(NetworkSetting::kSubnet, u"255.255.255.0");
  EXPECT_EQ(Static(u"SubnetMask"), "255.255.255.0");
}

TEST_F(NetworkSettingsTest, WithDhcpOnTheGatewayIsStoredEmptyAndDnsGoesToTheDhcpList) {
  SetDesktopNetworkSetting(NetworkSetting::kGateway, u"192.0.2.1");
  EXPECT_EQ(Static(u"DefaultGateway"), "");
  SetDesktopNameServer(NameServer::kFirst, u"192.0.2.53");
  const std::vector<char16_t> list = ReadMulti(u"DHCPDNS");
  const std::u16string expected(u"192.0.2.53\0\0\0", 13);
  EXPECT_EQ(std::u16string(list.begin(), list.end()), expected);
  // With DHCP on, the static list gets no value at all.
  EXPECT_TRUE(ReadMulti(u"DNS").empty());
}

TEST_F(NetworkSettingsTest, NameServersKeepTheOtherOne) {
  SetDesktopDhcp(0);
  // The second server is written first, so writing the first one afterwards has to keep the stored
  // second entry in the list.
  SetDesktopNameServer(NameServer::kSecond, u"192.0.2.2");
  SetDesktopNameServer(NameServer::kFirst, u"192.0.2.1");
  EXPECT_EQ(platform::ToUtf8(GetDesktopNameServer(NameServer::kFirst)), "192.0.2.1");
  EXPECT_EQ(platform::ToUtf8(GetDesktopNameServer(NameServer::kSecond)), "192.0.2.2");
  const std::vector<char16_t> list = ReadMulti(u"DNS");
  // first, zero, second, zero, zero: (9 + 9) * 2 + 6 bytes.
  EXPECT_EQ(list.size() * sizeof(char16_t), 42u);
}

}  // namespace
