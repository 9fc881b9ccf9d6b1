// The serial port list over a made-up /sys/class/tty and by-id folder, and
// storing a choice as the port number plus its device mapping.
#include "devicelink/deploy/serial_ports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/base/strings.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class SerialPortsTest : public ::testing::Test {
 protected:
  // Points the port roots at a fake tty tree and a by-id folder, both under a temp folder.
  SerialPortsTest() {
    roots.sysClassTty = (fs::path(sys.path()) / "tty").string();
    roots.serialById = (fs::path(sys.path()) / "by-id").string();
    fs::create_directories(roots.serialById);
    Tty("ttyS0", "4");
    Tty("ttyS1", "0");  // listed by the kernel, no hardware
    Tty("ttyUSB0", "");
    Tty("ttyACM0", "");
    fs::create_directories(fs::path(roots.sysClassTty) / "tty1");  // no device behind it
    // The by-id link to ttyUSB0 gives that port its friendly name in the listing.
    fs::create_symlink("../../ttyUSB0", fs::path(roots.serialById) / "usb-FTDI_Cable-if00-port0");
  }
  // Every tty gets a device folder. A type file is written only when a type is given, ended with a
  // newline.
  void Tty(const std::string& name, const std::string& type) {
    const fs::path folder = fs::path(roots.sysClassTty) / name;
    fs::create_directories(folder / "device");
    if (!type.empty()) std::ofstream(folder / "type") << type << "\n";
  }
  static std::u16string Mapping(const char16_t* name) {
    platform::RegKey key;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\SerialDevices", 0, KEY_READ,
                     key.Out()) != ERROR_SUCCESS) {
      return u"<no key>";
    }
    char16_t buffer[256] = {};
    // Two bytes are held back so the last char16_t stays zero and the value read is always
    // terminated.
    DWORD size = sizeof buffer - 2;
    DWORD type = 0;
    if (RegQueryValueEx(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS) {
      return u"<none>";
    }
    return buffer;
  }
  test_support::TempFolder registry{"serial-reg"};
  test_support::ScopedVariable registryDir{"LUMIVANE_REGISTRY_DIR", registry.path()};
  test_support::TempFolder sys{"serial-sys"};
  devicelink::SerialPortRoots roots;
};

TEST_F(SerialPortsTest, ListsRealPortsWithNumbersAndFriendlyNames) {
  // An earlier choice mapped COM20 to the ACM device: it keeps that number.
  {
    platform::RegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\SerialDevices", 0, nullptr,
                             0, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr),
              ERROR_SUCCESS);
    const std::u16string path = u"/dev/ttyACM0";
    // The size is in bytes and counts the terminator, two bytes per char16_t.
    RegSetValueEx(key.Get(), u"COM20", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                  static_cast<DWORD>((path.size() + 1) * 2));
  }
  std::vector<devicelink::SerialPortInfo> ports;
  std::string error;
  ASSERT_TRUE(devicelink::EnumerateSerialPorts(&ports, &error, roots)) << error;
  // ttyS1 (type 0) and tty1 (no device folder) are left out, leaving three ports.
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].friendlyName, u"COM1 - /dev/ttyS0");
  // The USB port shows its by-id name rather than its /dev path.
  EXPECT_EQ(ports[1].friendlyName, u"COM17 - usb-FTDI_Cable-if00-port0");
  EXPECT_EQ(ports[1].device, "/dev/ttyUSB0");
  EXPECT_EQ(ports[2].portName, u"COM20");
  EXPECT_EQ(ports[2].device, "/dev/ttyACM0");
}

TEST_F(SerialPortsTest, StoresNumbersAndTheDeviceMapping) {
  // With nothing stored, the two slots read 3 and 4.
  EXPECT_EQ(devicelink::ReadStoredPort(0), 3u);
  EXPECT_EQ(devicelink::ReadStoredPort(1), 4u);
  std::vector<devicelink::SerialPortInfo> ports;
  ASSERT_TRUE(devicelink::EnumerateSerialPorts(&ports, nullptr, roots));
  // Storing a choice writes its number to slot 0, leaves slot 1 alone, and maps its port name to
  // the device path.
  ASSERT_TRUE(devicelink::StorePortChoice(&ports[1], nullptr));
  EXPECT_EQ(devicelink::ReadStoredPort(0), ports[1].number);
  EXPECT_EQ(devicelink::ReadStoredPort(1), 4u);
  EXPECT_EQ(Mapping(ports[1].portName.c_str()), platform::FromUtf8(ports[1].device));
  // The same choice listed again keeps its number.
  std::vector<devicelink::SerialPortInfo> again;
  ASSERT_TRUE(devicelink::EnumerateSerialPorts(&again, nullptr, roots));
  EXPECT_EQ(again[1].number, ports[1].number);

  // A ttyS port needs no mapping; one left for its number is removed.
  devicelink::SerialPortInfo s0 = ports[0];
  ASSERT_TRUE(devicelink::StorePortChoice(&s0, &s0));
  // The ttyS0 choice stores its number, 1.
  EXPECT_EQ(devicelink::ReadStoredPort(0), 1u);
  EXPECT_EQ(Mapping(u"COM1"), u"<none>");
}

TEST_F(SerialPortsTest, AnUnreadableListIsAnErrorWithAnEmptyList) {
  roots.sysClassTty = (fs::path(sys.path()) / "missing").string();
  // The list starts with one entry so the test can see that a failure clears it.
  std::vector<devicelink::SerialPortInfo> ports(1);
  std::string error;
  EXPECT_FALSE(devicelink::EnumerateSerialPorts(&ports, &error, roots));
  EXPECT_TRUE(ports.empty());
  EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

}  // namespace
