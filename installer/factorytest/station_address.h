// The station's address that a module on the test line can reach: what
// the built-in variable "$IP" gives, so that a script can tell the module
// where to fetch its image ("tftp $IP $ImageFile"). It is the IPv4 address
// of the network interface that reaches the modules' network: the one the
// setting "NetworkInterface" names, or, without one, the first interface
// that is up with a link (else the first that is up), not the loopback and
// has an IPv4 address (the address of the computer's own name is often a
// loopback address, which no module can reach).
//
//   std::u16string why;
//   const std::u16string ip = StationAddress(u"eth1", &why);  // "10.0.0.1"
//
// Threads: any.
#pragma once

#include <string>
#include <vector>

namespace fabrio {

// One IPv4 address of a network interface, or an interface without one
// (address empty).
struct InterfaceAddress {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::string address;  // dotted, "10.0.0.1"
  bool running = true;  // it has a link (a cable, a carrier)
};

// This computer's interfaces and their IPv4 addresses, in the system's
// order.
std::vector<InterfaceAddress> ListInterfaceAddresses();

// The address that `interfaceName` names among `interfaces` (see above);
// empty, with the reason in *error, when the named interface is missing,
// down or has no IPv4 address. Empty without an error when no interface is
// named and none qualifies.
std::u16string ChooseStationAddress(const std::vector<InterfaceAddress>& interfaces,
                                    const std::u16string& interfaceName, std::u16string* error);

// ChooseStationAddress on this computer's interfaces.
std::u16string StationAddress(const std::u16string& interfaceName, std::u16string* error);

}  // namespace fabrio
