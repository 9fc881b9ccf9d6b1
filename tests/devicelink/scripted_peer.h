// A scripted host for the client's tests: a TCP listener on 127.0.0.1 that
// accepts one connection, sends what it is told to send on accept, and
// hands every packet it receives to the test's script, which answers
// through the peer. Everything it received stays for the test to check.
//
// Given the panel's pairing secret, it is a panel as the desktop expects
// one: it opens each connection with the pairing challenge, answers the
// desktop's proof as a panel does (a wrong one with a nack and the end of
// the connection), and from then on opens the seal of every frame it
// receives (one that does not hold ends the connection) and seals every
// frame it sends with Send. The pairing's own frames are not recorded nor
// given to the script.
//
// Threads: the script runs on the peer's own thread; Send, SendRaw and
// CloseConnection may be called from the script or from the test's thread.
#pragma once

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "devicelink/packet.h"
#include "devicelink/packet_socket.h"
#include "devicelink/pairing.h"
#include "platform/kernel/event_fd.h"

namespace devicelink_test {

using devicelink::CSyncPacket;

class ScriptedPeer {
 public:
  using Script = std::function<void(const CSyncPacket& request, ScriptedPeer& peer)>;

  explicit ScriptedPeer(Script script, std::vector<CSyncPacket> onAccept = {})
      : ScriptedPeer(std::move(script), std::nullopt, std::move(onAccept)) {}
  ScriptedPeer(Script script, std::optional<devicelink::PairingSecret> secret,
               std::vector<CSyncPacket> onAccept = {})
      : script_(std::move(script)), secret_(std::move(secret)), onAccept_(std::move(onAccept)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() {
    stop_.Signal();
    thread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    if (connection_ >= 0) ::close(connection_);
    for (int silent : silent_) ::close(silent);
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  devicelink::SyncAddress address() const { return devicelink::SyncAddress::Loopback(port_); }

  void Send(const CSyncPacket& packet) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!sendSeal_) {
      SendLocked(packet.Serialised());
      return;
    }
    CSyncPacket sealed = packet;
    sendSeal_->Seal(&sealed);
    SendLocked(sealed.Serialised());
  }
  void SendRaw(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    SendLocked(bytes);
  }
  // Ends the connection from the host's side.
  void CloseConnection() {
    std::lock_guard<std::mutex> hold(lock_);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
  }

  std::vector<CSyncPacket> Received() const {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }
  std::size_t ReceivedCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return received_.size();
  }
  std::size_t Accepted() const {
    std::lock_guard<std::mutex> hold(lock_);
    return accepted_;
  }
  // The first `count` connections are closed as soon as they are taken,
  // before a word is said (a crowded host making room).
  void CloseFirstConnections(std::size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    closeFirst_ = count;
  }
  // The first `count` connections are taken and kept, but nothing is said
  // on them: their challenge never comes (a host too crowded to get to
  // them in time).
  void SilenceFirstConnections(std::size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    silenceFirst_ = count;
  }

 private:
  void Run() {
    pollfd waits[2] = {{stop_.fd(), POLLIN, 0}, {listener_, POLLIN, 0}};
    devicelink::CPacketSocket buffer;
    for (;;) {
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[0].revents) return;
      if (!waits[1].revents) continue;
      if (waits[1].fd == listener_) {
        const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) continue;
        {
          std::lock_guard<std::mutex> hold(lock_);
          if (accepted_ < closeFirst_) {
            ++accepted_;
            ::close(accepted);
            continue;
          }
          if (accepted_ < silenceFirst_) {
            ++accepted_;
            silent_.push_back(accepted);
            continue;
          }
          if (connection_ >= 0) ::close(connection_);
          connection_ = accepted;
          ++accepted_;
          sendSeal_.reset();
        }
        buffer.Clear();
        receiveSeal_.reset();
        if (secret_) {
          CSyncPacket challenge;
          handshake_.Challenge(&challenge);
          Send(challenge);
        }
        for (const CSyncPacket& packet : onAccept_) Send(packet);
        waits[1].fd = accepted;
        continue;
      }
      const devicelink::ReadOutcome read = buffer.ReadFrom(waits[1].fd);
      CSyncPacket packet;
      while (buffer.Next(&packet) == devicelink::ParseResult::kPacket) {
        if (secret_ && !Paired(packet)) break;
        {
          std::lock_guard<std::mutex> hold(lock_);
          received_.push_back(packet);
        }
        if (script_) script_(packet, *this);
      }
      // After a close, wait for the next connection.
      if (read.closed) waits[1].fd = listener_;
    }
  }

  void SendLocked(const std::vector<std::uint8_t>& bytes) {
    if (connection_ >= 0) ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // The pairing as a panel does it: false for a packet that is not to go
  // further (the pairing's own, one before it, or one whose seal fails).
  bool Paired(CSyncPacket& packet) {
    if (receiveSeal_) {
      if (receiveSeal_->Open(&packet)) return true;
      CloseConnection();
      return false;
    }
    if (packet.type != devicelink::ptChallengeAnswer) return false;
    CSyncPacket accept;
    std::unique_ptr<devicelink::SessionSeal> seal;
    if (!handshake_.Check(*secret_, packet, &accept, &seal)) {
      Send(devicelink::MakeNack(0, devicelink::ptChallengeAnswer, devicelink::kErrorAccessDenied));
      CloseConnection();
      return false;
    }
    Send(accept);
    // One seal object per direction: this thread opens, Send seals.
    std::unique_ptr<devicelink::SessionSeal> sending;
    handshake_.Check(*secret_, packet, &accept, &sending);
    {
      std::lock_guard<std::mutex> hold(lock_);
      sendSeal_ = std::move(sending);
    }
    receiveSeal_ = std::move(seal);
    return false;
  }

  Script script_;
  std::optional<devicelink::PairingSecret> secret_;
  devicelink::PanelHandshake handshake_;                  // the peer's thread
  std::unique_ptr<devicelink::SessionSeal> receiveSeal_;  // the peer's thread
  std::vector<CSyncPacket> onAccept_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  platform::EventFd stop_;
  std::thread thread_;
  mutable std::mutex lock_;
  int connection_ = -1;                                // under lock_
  std::vector<CSyncPacket> received_;                  // under lock_
  std::size_t accepted_ = 0;                           // under lock_
  std::size_t closeFirst_ = 0;                         // under lock_
  std::size_t silenceFirst_ = 0;                       // under lock_
  std::vector<int> silent_;                            // under lock_
  std::unique_ptr<devicelink::SessionSeal> sendSeal_;  // under lock_
};

// A peer that serves ptRapi with operation 7 and acknowledges every other
// request of the operation with ack(type, 0) unless the test's script
// answers it first (the script returns true when it did).
inline ScriptedPeer::Script RapiPeer(
    std::function<bool(const CSyncPacket&, ScriptedPeer&)> script = nullptr) {
  return [script](const CSyncPacket& request, ScriptedPeer& peer) {
    if (request.type == devicelink::ptRapi) {
      peer.Send(devicelink::MakeAck(0, devicelink::ptRapi, 7));
      return;
    }
    if (script && script(request, peer)) return;
    peer.Send(devicelink::MakeAck(request.operationId, request.type, 0));
  };
}

}  // namespace devicelink_test
