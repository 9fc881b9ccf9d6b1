// The serial ports of this machine for the port choice, and storing the
// choice.
//
// A port is a tty under /sys/class/tty with a device behind it (a serial
// port of the 8250 kind only when its type is not 0: the kernel lists such
// ports whether or not hardware answers). Its number: ttyS<N> is COM<N+1>
// (the device a port number opens when no mapping names another); any
// other device (ttyUSB0, ttyACM0, ...) keeps the number a "COM<N>" mapping
// under "Software\Lumivane\RazurOduzi\SerialDevices" already gives it,
// else gets the first number above 16 that nothing uses. Friendly name:
// "COM<N> - " and the device's name under /dev/serial/by-id when it has
// one, else its /dev path.
//
// Storing: Port0 and Port1 (REG_DWORD) under
// HKEY_CURRENT_USER "Software\Lumivane\RazurOduzi\"; a device that is not
// the port number's own /dev/ttyS<N-1> gets its "COM<N>" mapping, and a
// mapping that would send a ttyS port's number elsewhere is removed.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace devicelink {

struct SerialPortInfo {
  std::u16string portName;      // "COM<N>"
  std::u16string friendlyName;  // shown to the user
  DWORD number = 0;
  std::string device;  // /dev path
};

struct SerialPortRoots {
  std::string sysClassTty = "/sys/class/tty";
  std::string serialById = "/dev/serial/by-id";
  std::string dev = "/dev";
};

// Fills `ports` sorted by number. False, with the reason in *error, when
// the list cannot be read (the list is then empty).
bool EnumerateSerialPorts(std::vector<SerialPortInfo>* ports, std::string* error,
                          const SerialPortRoots& roots = SerialPortRoots());

// Port0 (3 when missing or not a REG_DWORD) and Port1 (4 likewise).
DWORD ReadStoredPort(int which);
// Stores the chosen ports: null for no choice (3 for Port0, 4 for Port1).
bool StorePortChoice(const SerialPortInfo* network, const SerialPortInfo* auxiliary);

}  // namespace devicelink
