// The panel's link host: what the desktop finds by discovery and deploys to
// over the Ethernet link. One thread watches the TCP listener, the
// discovery socket (the wildcard address, answering each request with the
// address of the interface it came in on) and the kernel's address changes;
// every accepted connection is served on a thread of its own
// (eth_host_sync_connection.h) and released once that thread has been joined.
//
//   HostOptions options;
//   options.rootFolder = ...; options.dataFolder = ...;
//   CEthHost host(options);
//   if (!host.Start(&error)) ...;
//   ... host.Stop();  // joins every thread
//
// Threads: Start, Stop and the destructor on the owner's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devicelink/discovery.h"
#include "devicelink/host/eth_host_sync_connection.h"
#include "devicelink/host/sync_operation.h"
#include "devicelink/pairing.h"
#include "platform/kernel/event_fd.h"

namespace platform::device {
class ClockService;
}

namespace devicelink::host {

struct HostOptions {
  // The panel's files ("\NANDFLASH\..." and the rest) live beneath it.
  std::string rootFolder;
  // The pairing secret's folder; it must not lie beneath the root, where a
  // client could read it.
  std::string dataFolder;
  // The panel's own programs, the only ones a program start runs.
  std::string programFolder = "/opt/lumivane";
  // The installed helper library, the only library an invoke loads.
  std::string helperLibrary = "/opt/lumivane/libreapex.so";
  std::uint16_t syncPort = kSyncPort;            // 0: any free port
  std::uint16_t discoveryPort = kDiscoveryPort;  // 0: any free port
  std::uint32_t serial = 0;
  std::u16string name;
  // The delay before a wrong pairing answer is refused: this long the
  // first time for an address, doubling up to the limit.
  std::uint32_t pairingDelayMs = 250;
  std::uint32_t pairingDelayLimitMs = 30000;
  // Null: the system's clock.
  platform::device::ClockService* clock = nullptr;
  // One line per event worth telling; null: standard error.
  std::function<void(const std::string&)> log;
};

class CEthHost {
 public:
  explicit CEthHost(HostOptions options);
  ~CEthHost();
  CEthHost(const CEthHost&) = delete;
  CEthHost& operator=(const CEthHost&) = delete;

  // Reads (or makes) the pairing secret, opens the root, the listener and
  // the discovery socket and starts the host's thread. False, with the
  // reason, when any of them fails.
  bool Start(std::string* error);
  // Stops the host's thread, then every connection, joining each.
  void Stop();

  std::uint16_t SyncPort() const { return syncPort_; }
  std::uint16_t DiscoveryPort() const;
  // Connections whose threads still run or wait to be joined.
  size_t ConnectionCount();

 private:
  void Run();
  void Accept();
  void ReapConnections();
  void FollowAddresses();
  void Log(const std::string& line);

  HostOptions options_;
  std::unique_ptr<PanelRoot> root_;
  std::unique_ptr<ProgramStarter> programs_;
  std::unique_ptr<platform::device::ClockService> ownClock_;
  HostServices services_;
  PairingSecret secret_;
  std::unique_ptr<PairingGate> gate_;
  std::unique_ptr<DiscoveryResponder> responder_;
  int listener_ = -1;
  int netlink_ = -1;
  std::uint16_t syncPort_ = 0;
  std::string addresses_;  // the host thread's: the addresses last served
  platform::EventFd stop_;
  platform::EventFd ended_;  // a connection's thread has ended
  std::thread thread_;
  std::mutex lock_;
  std::list<std::unique_ptr<CEthHostSyncConnection>> connections_;  // under lock_
};

}  // namespace devicelink::host
