/*
 * Gathers the computer's network interfaces with getifaddrs into InterfaceAddress records, then
 * picks one IPv4 address from that list for a module to reach. StationAddress joins the two steps.
 * ChooseStationAddress takes the list as an argument, so it can be run on a made-up list.
 */
#include "factorytest/station_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/base/strings.h"

namespace fabrio {

std::vector<InterfaceAddress> ListInterfaceAddresses() {
  std::vector<InterfaceAddress> interfaces;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return interfaces;
  // getifaddrs gives one entry per interface and address family, so the same name can come more
  // than once; an entry that is not IPv4 stays in the list with an empty address.
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name) continue;
    InterfaceAddress item;
    item.name = entry->ifa_name;
    item.up = (entry->ifa_flags & IFF_UP) != 0;
    item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    item.running = (entry->ifa_flags & IFF_RUNNING) != 0;
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) item.address = text;
    }
    interfaces.push_back(std::move(item));
  }
  // The strings were copied into the records, so the system's list can be freed here.
  freeifaddrs(list);
  return interfaces;
}

std::u16string ChooseStationAddress(const std::vector<InterfaceAddress>& interfaces,
                                    const std::u16string& interfaceName, std::u16string* error) {
  if (interfaceName.empty()) {
    // One with a link first: an interface that is up with its cable
    // unplugged has an address no module can reach.
    for (const bool needLink : {true, false}) {
      for (const InterfaceAddress& item : interfaces) {
        if (item.up && (item.running || !needLink) && !item.loopback && !item.address.empty())
          return platform::FromUtf8(item.address);
      }
    }
    return {};
  }
  const std::string name = platform::ToUtf8(interfaceName);
  bool found = false;
  bool up = false;
  for (const InterfaceAddress& item : interfaces) {
    if (item.name != name) continue;
    found = true;
    up = up || item.up;
    if (item.up && !item.address.empty()) return platform::FromUtf8(item.address);
  }
  if (error) {
    if (!found) {
      *error = u"There is no network interface " + interfaceName;
    } else if (!up) {
      *error = u"The network interface " + interfaceName + u" is down";
    } else {
      *error = u"The network interface " + interfaceName + u" has no IPv4 address";
    }
  }
  return {};
}

std::u16string StationAddress(const std::u16string& interfaceName, std::u16string* error) {
  return ChooseStationAddress(ListInterfaceAddresses(), interfaceName, error);
}

}  // namespace fabrio
