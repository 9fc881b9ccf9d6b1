/*
 * Lists the machine's serial ports from sysfs and gives each a COM number, and reads and writes
 * the stored port choice in the current user's registry. EnumerateSerialPorts walks the tty class
 * folder, takes friendly names from the by-id links, and numbers the ports that are not ttyS<N>
 * from the mappings ReadMappings loads. StorePortChoice writes those mappings back, so a chosen
 * port that is not a ttyS port keeps its number on the next listing. ReadStoredPort and
 * StorePortChoice use the same key and the same defaults of 3 and 4.
 */
#include "devicelink/deploy/serial_ports.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "platform/base/strings.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"

namespace devicelink {

namespace {

constexpr const char16_t* kPortsKey = u"Software\\Lumivane\\RazurOduzi\\";
constexpr const char16_t* kMappingKey = u"Software\\Lumivane\\RazurOduzi\\SerialDevices";

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The "COM<N>" mappings: device path -> number.
std::map<std::string, DWORD> ReadMappings() {
  std::map<std::string, DWORD> mappings;
  platform::RegKey key;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kMappingKey, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return mappings;
  for (DWORD index = 0;; ++index) {
    char16_t name[256] = {};
    DWORD nameLength = 256;
    BYTE data[1024] = {};
    // One char16_t of the buffer is kept back and the buffer starts zeroed, so the string data
    // always ends in a zero that WideLength can stop at, even when the stored value has none.
    DWORD size = sizeof data - sizeof(char16_t);
    DWORD type = 0;
    // The loop ends at the first index that does not return success, which includes stepping past
    // the last value.
    if (RegEnumValue(key.Get(), index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
      break;
    const std::string valueName = platform::ToUtf8(std::u16string(name, nameLength));
    // Only REG_SZ values named COM followed by digits count, so "COM" alone, "COMX" or a DWORD
    // value is passed over.
    if (type != REG_SZ || valueName.size() < 4 || (valueName.compare(0, 3, "COM") != 0) ||
        !AllDigits(valueName.substr(3))) {
      continue;
    }
    const auto* text = reinterpret_cast<const char16_t*>(data);
    // The map is keyed by the stored path: "COM18" = "/dev/ttyUSB0" becomes /dev/ttyUSB0 -> 18.
    // When two names map one path, the value enumerated later wins.
    mappings[platform::ToUtf8(std::u16string(text, platform::WideLength(text)))] =
        static_cast<DWORD>(std::stoul(valueName.substr(3)));
  }
  return mappings;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

bool EnumerateSerialPorts(std::vector<SerialPortInfo>* ports, std::string* error,
                          const SerialPortRoots& roots) {
  // The list is cleared first, so a failed listing leaves it empty.
  ports->clear();
  DIR* dir = ::opendir(roots.sysClassTty.c_str());
  if (!dir) {
    if (error) *error = "The serial ports cannot be listed: " + roots.sysClassTty + " cannot be read";
    return false;
  }
  std::vector<std::string> names;
  while (dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st {};
    // A tty with hardware (or a driver) behind it has a "device" link.
    if (::stat((roots.sysClassTty + "/" + name + "/device").c_str(), &st) != 0) continue;
    // The kernel lists every ttyS slot, so a ttyS port whose type is unreadable, empty or 0 is
    // left out.
    if (StartsWith(name, "ttyS") && AllDigits(name.substr(4))) {
      const std::string type = ReadFirstLine(roots.sysClassTty + "/" + name + "/type");
      if (type.empty() || type == "0") continue;
    }
    names.push_back(name);
  }
  ::closedir(dir);

  // Friendly names from the by-id links: target's last component -> link name.
  std::map<std::string, std::string> byId;
  if (DIR* ids = ::opendir(roots.serialById.c_str())) {
    while (dirent* item = ::readdir(ids)) {
      const std::string name = item->d_name;
      if (name.empty() || name[0] == '.') continue;
      char target[PATH_MAX] = {};
      // Reads one byte less than the buffer holds because readlink adds no terminator; the
      // returned length is used instead.
      const ssize_t n = ::readlink((roots.serialById + "/" + name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string t(target, static_cast<std::size_t>(n));
      // Only the target's last component is kept (../../ttyUSB0 -> ttyUSB0) so it matches the tty
      // names above. When two links point at one tty, the link read later wins.
      byId[t.substr(t.find_last_of('/') + 1)] = name;
    }
    ::closedir(ids);
  }

  // Every number a ttyS port takes (N+1) and every mapped number is reserved before any free
  // number is handed out, so a new device never takes one of them.
  const std::map<std::string, DWORD> mappings = ReadMappings();
  std::set<DWORD> used;
  for (const std::string& name : names) {
    if (StartsWith(name, "ttyS") && AllDigits(name.substr(4)))
      used.insert(static_cast<DWORD>(std::stoul(name.substr(4))) + 1);
  }
  for (const auto& mapping : mappings) used.insert(mapping.second);
  // Sorting by name makes unmapped devices get their numbers in name order, so the same devices
  // and mappings always give the same numbers.
  std::sort(names.begin(), names.end());
  // Free numbers start at 17. With ttyS0 and ttyS16 present and nothing mapped, used is {1, 17},
  // so the first unmapped device gets 18 and the next gets 19.
  DWORD next = 17;
  for (const std::string& name : names) {
    SerialPortInfo port;
    port.device = roots.dev + "/" + name;
    if (StartsWith(name, "ttyS") && AllDigits(name.substr(4))) {
      port.number = static_cast<DWORD>(std::stoul(name.substr(4))) + 1;
    } else if (mappings.count(port.device)) {
      // A device with a stored mapping keeps the number the registry gives it.
      port.number = mappings.at(port.device);
    } else {
      while (used.count(next)) ++next;
      port.number = next;
      used.insert(next);
    }
    port.portName = u"COM" + platform::FromUtf8(std::to_string(port.number));
    const auto id = byId.find(name);
    port.friendlyName =
        port.portName + u" - " + platform::FromUtf8(id != byId.end() ? id->second : port.device);
    ports->push_back(std::move(port));
  }
  // The list is sorted again by number, because name order puts ttyS10 (COM11) before ttyS2
  // (COM3).
  std::sort(ports->begin(), ports->end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.number < b.number; });
  return true;
}

DWORD ReadStoredPort(int which) {
  // Any `which` other than 0 reads Port1. The fallbacks match the 3 and 4 that StorePortChoice
  // writes when no port is chosen.
  const DWORD fallback = which == 0 ? 3 : 4;
  platform::RegKey key;
  // The key is opened with create rights, so it is made when missing, and a missing value then
  // gives the fallback.
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kPortsKey, 0, nullptr, 0,
                     KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, key.Out(),
                     nullptr) != ERROR_SUCCESS) {
    return fallback;
  }
  return platform::ReadRegistryDword(key.Get(), which == 0 ? u"Port0" : u"Port1").value_or(fallback);
}

bool StorePortChoice(const SerialPortInfo* network, const SerialPortInfo* auxiliary) {
  platform::RegKey key;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kPortsKey, 0, nullptr, 0,
                     KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, key.Out(),
                     nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // A null port, or one numbered 0, stores the default and is skipped in the mapping loop below.
  const DWORD port0 = network && network->number ? network->number : 3;
  const DWORD port1 = auxiliary && auxiliary->number ? auxiliary->number : 4;
  bool ok = RegSetValueEx(key.Get(), u"Port0", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port0),
                          sizeof port0) == ERROR_SUCCESS;
  // The write comes before `&& ok`, so Port1 is written even when Port0 failed, and a failure of
  // either makes the result false.
  ok = RegSetValueEx(key.Get(), u"Port1", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port1),
                     sizeof port1) == ERROR_SUCCESS &&
       ok;
  for (const SerialPortInfo* port : {network, auxiliary}) {
    if (!port || !port->number) continue;
    platform::RegKey mapping;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kMappingKey, 0, nullptr, 0,
                       KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, mapping.Out(),
                       nullptr) != ERROR_SUCCESS) {
      ok = false;
      continue;
    }
    const std::u16string name = port->portName;
    // The port's own device is /dev/ttyS<N-1>, the inverse of the N+1 numbering. The number is at
    // least 1 here, so N-1 does not wrap.
    const std::string own = "/dev/ttyS" + std::to_string(port->number - 1);
    if (port->device == own) {
      // The own device needs no mapping, and any mapping that sent this number elsewhere is
      // removed. The delete's result is not counted in `ok`.
      RegDeleteValue(mapping.Get(), name.c_str());
    } else {
      const std::u16string path = platform::FromUtf8(port->device);
      // The size includes the terminating zero: "/dev/ttyUSB0" is 12 units, stored as 26 bytes.
      ok = RegSetValueEx(mapping.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                         static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS &&
           ok;
    }
  }
  return ok;
}

}  // namespace devicelink
