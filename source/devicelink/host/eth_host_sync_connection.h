// One paired link connection of the host, served on a thread of its own:
// the packets the desktop sends, routed to the operations they open or
// belong to. The host's thread pairs a connection (eth_host.h) and then
// hands it here with its session's seal: every frame received must open
// under the seal (one that does not ends the connection) and every frame
// sent is sealed.
//
// A connection that hears nothing for its idle time is closed; the socket
// also has TCP keepalive, so a desktop that vanished is noticed sooner.
//
// Threads: the host's thread makes, starts, stops and destroys a
// connection; everything else runs on the connection's own thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "devicelink/host/sync_operation.h"
#include "devicelink/packet_socket.h"
#include "devicelink/pairing.h"
#include "platform/base/types.h"
#include "platform/kernel/event_fd.h"

namespace devicelink::host {

// The growing delay for wrong pairing answers, per source address: the
// first waits `base`, each further one twice the one before, up to
// `limit`; a right answer from the address starts it over. It remembers at
// most kMaxAddresses addresses (the oldest go first). Any thread.
class PairingGate {
 public:
  static constexpr std::size_t kMaxAddresses = 1024;
  PairingGate(std::uint32_t baseMs, std::uint32_t limitMs) : baseMs_(baseMs), limitMs_(limitMs) {}
  // Records a failure; the delay to wait before answering it.
  std::uint32_t Failed(in_addr_t address);
  void Passed(in_addr_t address);

 private:
  const std::uint32_t baseMs_;
  const std::uint32_t limitMs_;
  std::mutex lock_;
  std::map<in_addr_t, std::uint32_t> failures_;  // under lock_
  std::vector<in_addr_t> order_;                 // under lock_: the addresses as they came
};

// What one paired connection may take: it is closed after `idleMs`
// without a word; it holds at most `maxOperations` operations and
// `maxHandles` open files and keys at once (a request beyond them is
// answered nack(type, kTooManyOpenFiles)), so that one desktop can neither
// hold the host's descriptors nor make it grow without end.
struct SessionLimits {
  DWORD idleMs = 30 * 60 * 1000;
  std::size_t maxOperations = 16;
  std::size_t maxHandles = 32;
};

class CEthHostSyncConnection : public PacketSink {
 public:
  // `socket` is the paired connection, with what it received after the
  // pairing answer; `finished` is called on the connection's thread as it
  // ends.
  // `session` numbers it among the host's connections and `address` is
  // its desktop's (IPv4, network order).
  CEthHostSyncConnection(CPacketSocket socket, std::unique_ptr<SessionSeal> seal,
                         const HostServices& services, SessionLimits limits, std::function<void()> finished,
                         std::uint64_t session = 0, std::uint32_t address = 0);
  ~CEthHostSyncConnection() override;
  CEthHostSyncConnection(const CEthHostSyncConnection&) = delete;
  CEthHostSyncConnection& operator=(const CEthHostSyncConnection&) = delete;

  bool Start();
  // Asks the thread to end and joins it.
  void Stop();
  // Asks the thread to end, without waiting: it ends at once between
  // requests, and once the request under way is over.
  void RequestStop() { stop_.Signal(); }
  bool Finished() const { return finished_.load(); }

  void SendPacket(const CSyncPacket& packet) override;
  bool PeerGone() const override { return peerGone_; }
  std::uint64_t SessionId() const override { return session_; }

 private:
  void Run();
  // Serves every whole frame held; false when the connection is to end.
  bool ServeFrames();
  void Dispatch(const CSyncPacket& packet);
  std::uint32_t NewOperationId();
  void StartOperation(std::unique_ptr<CSyncOperation> operation, const CSyncPacket& packet);
  void RemoveOperation(std::uint32_t id);

  const HostServices& services_;
  const SessionLimits limits_;
  const std::function<void()> finishedCall_;
  const std::uint64_t session_;
  const std::uint32_t address_;
  platform::EventFd stop_;
  std::thread thread_;
  std::atomic<bool> finished_{false};

  // The connection's thread only (the host's before Start).
  CPacketSocket socket_;
  std::unique_ptr<SessionSeal> seal_;
  DWORD lastHeard_ = 0;
  bool closing_ = false;
  bool peerGone_ = false;  // the desktop's end has been read
  HandleBudget handles_;   // before the operations, which give back to it as they go
  std::map<std::uint32_t, std::unique_ptr<CSyncOperation>> operations_;
  std::uint32_t nextOperationId_ = 1;
};

}  // namespace devicelink::host
