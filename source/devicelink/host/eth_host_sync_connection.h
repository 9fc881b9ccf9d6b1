// One accepted link connection of the host, served on a thread of its own:
// the pairing challenge first, then the packets routed to the operations
// they open or belong to.
//
// Before the client has answered the challenge (its nonce and its proof
// of the panel's pairing secret, pairing.h) the connection answers nothing
// but ptPing. A right answer gets the panel's own proof, and from then on
// every frame both ways is sealed; a received frame whose seal does not
// hold ends the connection. A wrong answer waits a delay that grows with
// the failures of the client's address (PairingGate), is answered with
// nack(ptChallengeAnswer, kErrorAccessDenied), and the connection is
// closed.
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
#include "platform/kernel/event_fd.h"

namespace devicelink::host {

// The growing delay for wrong pairing answers, per source address: the
// first waits `base`, each further one twice the one before, up to
// `limit`; a right answer from the address starts it over. Any thread.
class PairingGate {
 public:
  PairingGate(std::uint32_t baseMs, std::uint32_t limitMs) : baseMs_(baseMs), limitMs_(limitMs) {}
  // Records a failure; the delay to wait before answering it.
  std::uint32_t Failed(in_addr_t address);
  void Passed(in_addr_t address);

 private:
  const std::uint32_t baseMs_;
  const std::uint32_t limitMs_;
  std::mutex lock_;
  std::map<in_addr_t, std::uint32_t> failures_;  // under lock_
};

class CEthHostSyncConnection : public PacketSink {
 public:
  // `socket` is the accepted connection (the connection closes it);
  // `finished` is called on the connection's thread as it ends.
  CEthHostSyncConnection(int socket, const sockaddr_in& peer, const HostServices& services,
                         const PairingSecret& secret, PairingGate* gate, std::function<void()> finished);
  ~CEthHostSyncConnection() override;
  CEthHostSyncConnection(const CEthHostSyncConnection&) = delete;
  CEthHostSyncConnection& operator=(const CEthHostSyncConnection&) = delete;

  bool Start();
  // Asks the thread to end and joins it.
  void Stop();
  bool Finished() const { return finished_.load(); }

  void SendPacket(const CSyncPacket& packet) override;

 private:
  void Run();
  void Dispatch(const CSyncPacket& packet);
  void CheckAnswer(const CSyncPacket& packet);
  std::uint32_t NewOperationId();
  void StartOperation(std::unique_ptr<CSyncOperation> operation, const CSyncPacket& packet);
  void RemoveOperation(std::uint32_t id);

  const int socket_;
  const sockaddr_in peer_;
  const HostServices& services_;
  const PairingSecret secret_;
  PairingGate* const gate_;
  const std::function<void()> finishedCall_;
  platform::EventFd stop_;
  std::thread thread_;
  std::atomic<bool> finished_{false};

  // The connection's thread only.
  CPacketSocket buffer_;
  PanelHandshake handshake_;
  std::unique_ptr<SessionSeal> seal_;  // from the pairing on
  bool paired_ = false;
  bool closing_ = false;
  std::map<std::uint32_t, std::unique_ptr<CSyncOperation>> operations_;
  std::uint32_t nextOperationId_ = 1;
};

}  // namespace devicelink::host
