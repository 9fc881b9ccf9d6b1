#include "devicelink/host/eth_host_sync_connection.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace devicelink::host {

std::uint32_t PairingGate::Failed(in_addr_t address) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::uint32_t count = ++failures_[address];
  std::uint64_t delay = baseMs_;
  for (std::uint32_t i = 1; i < count && delay < limitMs_; ++i) delay *= 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, limitMs_));
}

void PairingGate::Passed(in_addr_t address) {
  std::lock_guard<std::mutex> guard(lock_);
  failures_.erase(address);
}

CEthHostSyncConnection::CEthHostSyncConnection(int socket, const sockaddr_in& peer,
                                               const HostServices& services, const PairingSecret& secret,
                                               PairingGate* gate, std::function<void()> finished)
    : socket_(socket),
      peer_(peer),
      services_(services),
      secret_(secret),
      gate_(gate),
      finishedCall_(std::move(finished)) {}

CEthHostSyncConnection::~CEthHostSyncConnection() {
  Stop();
  ::close(socket_);
}

bool CEthHostSyncConnection::Start() {
  if (!stop_.valid()) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void CEthHostSyncConnection::Stop() {
  stop_.Signal();
  if (thread_.joinable()) thread_.join();
}

void CEthHostSyncConnection::SendPacket(const CSyncPacket& packet) {
  if (closing_) return;
  bool sent = false;
  if (seal_) {
    CSyncPacket sealed = packet;
    seal_->Seal(&sealed);
    sent = SendSyncPacket(socket_, sealed);
  } else {
    sent = SendSyncPacket(socket_, packet);
  }
  if (!sent) closing_ = true;
}

void CEthHostSyncConnection::Run() {
  // The challenge goes out at once; nothing but ping is served before the
  // right answer is back.
  CSyncPacket challenge;
  if (handshake_.Challenge(&challenge)) {
    SendPacket(challenge);
  } else {
    closing_ = true;
  }
  while (!closing_) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (!fds[0].revents) continue;
    const ReadOutcome read = buffer_.ReadFrom(socket_);
    CSyncPacket packet;
    ParseResult result;
    while (!closing_ && (result = buffer_.Next(&packet)) == ParseResult::kPacket) {
      // Once paired, a frame whose seal does not hold comes from someone
      // other than the desktop that paired: the connection ends.
      if (seal_ && !seal_->Open(&packet)) {
        closing_ = true;
        break;
      }
      Dispatch(packet);
    }
    if (closing_ || result == ParseResult::kMalformed || read.closed) break;
  }
  // Every operation still open is closed on this thread, as it ran here.
  for (auto& [id, operation] : operations_) operation->Close();
  operations_.clear();
  ::shutdown(socket_, SHUT_RDWR);
  finished_.store(true);
  if (finishedCall_) finishedCall_();
}

void CEthHostSyncConnection::CheckAnswer(const CSyncPacket& packet) {
  CSyncPacket accept;
  std::unique_ptr<SessionSeal> seal;
  if (handshake_.Check(secret_, packet, &accept, &seal)) {
    gate_->Passed(peer_.sin_addr.s_addr);
    paired_ = true;
    SendPacket(accept);  // the last frame without a seal
    seal_ = std::move(seal);
    return;
  }
  // Guessing costs more time with every wrong answer from the address.
  const std::uint32_t delay = gate_->Failed(peer_.sin_addr.s_addr);
  pollfd stop = {stop_.fd(), POLLIN, 0};
  while (::poll(&stop, 1, static_cast<int>(delay)) < 0 && errno == EINTR) {
  }
  SendPacket(MakeNack(0, ptChallengeAnswer, kErrorAccessDenied));
  closing_ = true;
}

void CEthHostSyncConnection::Dispatch(const CSyncPacket& packet) {
  if (!paired_) {
    if (packet.operationId == 0 && packet.type == ptPing)
      SendPacket(CSyncPacket(ptPong, 0));
    else if (packet.operationId == 0 && packet.type == ptChallengeAnswer)
      CheckAnswer(packet);
    return;
  }
  if (packet.operationId != 0) {
    const auto found = operations_.find(packet.operationId);
    if (found == operations_.end()) return;  // no such operation: ignored
    if (packet.type == ptKillOperation || !found->second->OnPacket(packet))
      RemoveOperation(packet.operationId);
    return;
  }
  if (packet.type == ptPing) {
    SendPacket(CSyncPacket(ptPong, 0));
    return;
  }
  if (!OpensOperation(packet.type)) return;  // nothing to open: ignored
  StartOperation(MakeOperation(packet.type, this, NewOperationId(), services_), packet);
}

std::uint32_t CEthHostSyncConnection::NewOperationId() {
  while (nextOperationId_ == 0 || operations_.count(nextOperationId_)) ++nextOperationId_;
  return nextOperationId_++;
}

void CEthHostSyncConnection::StartOperation(std::unique_ptr<CSyncOperation> operation,
                                            const CSyncPacket& packet) {
  const std::uint32_t id = operation->id();
  if (operations_.count(id)) RemoveOperation(id);
  CSyncOperation* opened = operation.get();
  operations_[id] = std::move(operation);
  if (!opened->Open(packet)) RemoveOperation(id);
}

void CEthHostSyncConnection::RemoveOperation(std::uint32_t id) {
  const auto found = operations_.find(id);
  if (found == operations_.end()) return;
  found->second->Close();
  operations_.erase(found);
}

}  // namespace devicelink::host
