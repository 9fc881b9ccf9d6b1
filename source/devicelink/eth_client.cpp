#include "devicelink/eth_client.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "platform/kernel/clock.h"

namespace devicelink {

namespace {

// How often a wait looks at the tick again: waits are measured on the
// process's tick, which a test may move by hand.
constexpr DWORD kWaitSliceMs = 20;

// How a connect that was under way ended.
enum class ConnectEnd { kMade, kFailed, kTimedOut };

// Waits for a non-blocking connect in slices, so that a stop is seen
// while a host that does not answer keeps the connect pending.
ConnectEnd WaitConnected(int fd, DWORD timeoutMs, const std::function<bool()>& stopped) {
  const DWORD start = platform::GetTickCount();
  pollfd wait{fd, POLLOUT, 0};
  int ready = 0;
  for (;;) {
    if (stopped()) return ConnectEnd::kFailed;
    const DWORD elapsed = platform::GetTickCount() - start;
    if (elapsed >= timeoutMs) return ConnectEnd::kTimedOut;
    ready = ::poll(&wait, 1, static_cast<int>(std::min(timeoutMs - elapsed, kWaitSliceMs)));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return ConnectEnd::kFailed;
  }
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return ConnectEnd::kFailed;
  return error == 0 ? ConnectEnd::kMade : error == ETIMEDOUT ? ConnectEnd::kTimedOut : ConnectEnd::kFailed;
}

}  // namespace

CEthClientConnection::CEthClientConnection() = default;

CEthClientConnection::~CEthClientConnection() { Close(); }

void CEthClientConnection::StopReceiver() {
  if (thread_.joinable()) {
    stop_.Signal();
    thread_.join();
  }
  stop_.Drain();
}

void CEthClientConnection::Close() {
  StopReceiver();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  seal_.reset();
  std::lock_guard<std::mutex> hold(lock_);
  queue_.clear();
  open_ = false;
}

bool CEthClientConnection::IsOpen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return open_;
}

bool CEthClientConnection::ConnectTo(const SyncAddress& target, DWORD timeoutMs) {
  // An answer that named no address means this machine's own host on its
  // fallback port.
  const SyncAddress address = target.IsAny() ? SyncAddress::Loopback(255) : target;
  Close();
  operationId_ = 0;
  if (!stop_.valid()) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  const sockaddr_in peer = address.ToSockaddr();
  int connected;
  do {
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    const ConnectEnd end = errno == EINPROGRESS
                               ? WaitConnected(fd, timeoutMs, [this] { return StopRequested(); })
                               : ConnectEnd::kFailed;
    if (end != ConnectEnd::kMade) {
      // No answer at all, from a panel that answered its discovery: it
      // takes in no connections at the moment, or the way to it is cut.
      if (end == ConnectEnd::kTimedOut) lastError_ = kErrorConnectTimedOut;
      ::close(fd);
      return false;
    }
  }
  socket_ = fd;
  received_ = CPacketSocket();
  {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
  }
  thread_ = std::thread([this, fd] { Run(fd); });
  return true;
}

void CEthClientConnection::Adopt(CEthClientConnection& other) {
  Close();
  // Whatever its receiver read before it stopped stays in its queue and
  // its buffer, and comes along.
  other.StopReceiver();
  socket_ = other.socket_;
  other.socket_ = -1;
  seal_ = std::move(other.seal_);
  lastError_ = other.lastError_;
  sendFailed_ = other.sendFailed_;
  operationId_ = other.operationId_;
  received_ = std::move(other.received_);
  std::deque<CSyncPacket> queued;
  bool open = false;
  {
    std::lock_guard<std::mutex> hold(other.lock_);
    queued.swap(other.queue_);
    open = other.open_;
    other.open_ = false;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.swap(queued);
    open_ = open;
  }
  if (socket_ >= 0 && open) thread_ = std::thread([this, fd = socket_] { Run(fd); });
}

int CEthClientConnection::PairFirst(const std::vector<SyncAddress>& addresses, const PairingSecret& secret,
                                    const LinkWaits& waits, std::vector<LinkAttempt>* attempts) {
  Close();
  operationId_ = 0;
  const std::size_t count = addresses.size();
  std::vector<std::unique_ptr<CEthClientConnection>> links;
  for (std::size_t i = 0; i < count; ++i) links.push_back(std::make_unique<CEthClientConnection>());
  std::vector<LinkAttempt> results(count);
  // Set once one paired, or the owner stopped: the others give up.
  std::atomic<bool> settled{false};
  std::mutex lock;
  std::condition_variable changed;
  std::size_t finished = 0;  // under lock
  int winner = -1;           // under lock
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers.emplace_back([&, i] {
      CEthClientConnection& link = *links[i];
      LinkAttempt& attempt = results[i];
      link.SetStopFlag(&settled);
      for (int round = 0;; ++round) {
        link.SetLastError(1);
        if (!link.ConnectTo(addresses[i], waits.connectMs)) break;
        attempt.reached = true;
        attempt.result = link.Pair(secret, waits.challengeMs, waits.answerMs);
        if (attempt.result != PairResult::kClosed) break;
        // Closed before the pairing was over: the host made room for other
        // connections. Once more, after a moment; then it is busy.
        if (round == 1 || settled) {
          attempt.result = PairResult::kBusy;
          link.SetLastError(kErrorBusy);
          break;
        }
        const DWORD start = platform::GetTickCount();
        while (!settled && platform::GetTickCount() - start < waits.closedPauseMs) {
          std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waits.closedPauseMs, kWaitSliceMs)));
        }
      }
      attempt.lastError = link.LastError();
      std::lock_guard<std::mutex> hold(lock);
      ++finished;
      if (attempt.reached && attempt.result == PairResult::kPaired && winner < 0) {
        winner = static_cast<int>(i);
        settled = true;
      }
      changed.notify_all();
    });
  }
  int paired = -1;
  {
    std::unique_lock<std::mutex> hold(lock);
    while (winner < 0 && finished < count) {
      if (StopRequested()) settled = true;
      changed.wait_for(hold, std::chrono::milliseconds(kWaitSliceMs));
    }
    settled = true;
    paired = winner;
  }
  for (std::thread& worker : workers) worker.join();
  if (paired >= 0) Adopt(*links[paired]);
  if (attempts) *attempts = std::move(results);
  return paired;
}

void CEthClientConnection::Run(int socket) {
  pthread_setname_np(pthread_self(), "EthClient");
  CPacketSocket& buffer = received_;
  pollfd waits[2] = {{stop_.fd(), POLLIN, 0}, {socket, POLLIN, 0}};
  bool ended = false;
  while (!ended) {
    const int ready = ::poll(waits, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[0].revents) return;  // stopped by the owner, who closes the socket
    if (!waits[1].revents) continue;
    // Whatever arrived is read and queued before a close is acted on.
    const ReadOutcome read = buffer.ReadFrom(socket);
    CSyncPacket packet;
    ParseResult result;
    while ((result = buffer.Next(&packet)) == ParseResult::kPacket) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back(std::move(packet));
      }
      queued_.notify_all();
      packet = CSyncPacket();
    }
    ended = read.closed || result == ParseResult::kMalformed;
  }
  // The peer closed, or sent a frame no host would: the connection is over.
  // The owner closes the descriptor; shutting it down here makes its sends
  // fail at once.
  ::shutdown(socket, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = false;
  }
  queued_.notify_all();
}

void CEthClientConnection::Break() {
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  std::lock_guard<std::mutex> hold(lock_);
  queue_.clear();
  open_ = false;
}

bool CEthClientConnection::Send(const CSyncPacket& packet) {
  sendFailed_ = true;
  if (socket_ < 0) return false;
  if (!seal_) {
    sendFailed_ = !SendSyncPacket(socket_, packet);
  } else {
    CSyncPacket sealed = packet;
    seal_->Seal(&sealed);
    sendFailed_ = !SendSyncPacket(socket_, sealed);
  }
  return !sendFailed_;
}

CEthClientConnection::PairResult CEthClientConnection::Pair(const PairingSecret& secret, DWORD challengeMs,
                                                            DWORD answerMs) {
  const auto unproven = [this] {
    lastError_ = kErrorPanelUnproven;
    Close();
    return PairResult::kUnproven;
  };
  // A host that closes a connection it has not paired yet is crowded (it
  // makes room for others), which a time-out or a wrong word is not.
  const auto closed = [this] {
    lastError_ = kErrorBusy;
    Close();
    return PairResult::kClosed;
  };
  seal_.reset();
  // 1. The host speaks first: its nonce. Anything else is no panel of ours;
  // but nothing at all within the wait proves nothing: a crowded host takes
  // connections late (or closes them), as a busy one does.
  CSyncPacket challenge;
  if (!WaitPacket(&challenge, challengeMs)) return StopRequested() ? unproven() : closed();
  if (challenge.type != ptChallenge || challenge.operationId != 0 || challenge.payload.size() != kNonceSize) {
    return unproven();
  }
  NonceBytes panelNonce{};
  NonceBytes desktopNonce{};
  std::copy(challenge.payload.begin(), challenge.payload.end(), panelNonce.begin());
  if (!RandomBytes(desktopNonce.data(), desktopNonce.size())) return unproven();

  // 2. Our nonce and our proof.
  CSyncPacket answer(ptChallengeAnswer, 0);
  const HmacBytes proof = DesktopProof(secret, panelNonce, desktopNonce);
  answer.payload.assign(desktopNonce.begin(), desktopNonce.end());
  answer.payload.insert(answer.payload.end(), proof.begin(), proof.end());
  CSyncPacket reply;
  lastError_ = 1;
  if (!Transact(answer, &reply, answerMs)) {
    return (IsOpen() && !sendFailed_) || StopRequested() ? unproven() : closed();
  }
  if (IsNackFor(reply, ptChallengeAnswer)) {
    const DWORD error = NackError(reply);
    Close();
    return error == kErrorBusy ? PairResult::kBusy : PairResult::kRefused;
  }

  // 3. The host's proof, checked before anything more is said: a host that
  // cannot give it does not know the panel's code.
  const HmacBytes expected = PanelProof(secret, panelNonce, desktopNonce);
  if (!IsAckFor(reply, ptChallengeAnswer) || reply.payload.size() != 8 + kProofSize ||
      !ConstantTimeEqual(reply.payload.data() + 8, expected.data(), expected.size())) {
    return unproven();
  }
  AckValue(reply);
  seal_ = std::make_unique<SessionSeal>(DeriveSessionKeys(secret, panelNonce, desktopNonce),
                                        SessionSeal::Side::kDesktop);
  return PairResult::kPaired;
}

bool CEthClientConnection::WaitPacket(CSyncPacket* out, DWORD timeoutMs) {
  return TakePacket(out, platform::GetTickCount(), timeoutMs);
}

bool CEthClientConnection::TakePacket(CSyncPacket* out, DWORD start, DWORD timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (!queue_.empty()) {
      *out = std::move(queue_.front());
      queue_.pop_front();
      if (!seal_) return true;
      hold.unlock();
      if (seal_->Open(out)) return true;
      // Not from the panel we paired with: nothing more is taken from
      // this connection.
      lastError_ = kErrorPanelUnproven;
      Break();
      return false;
    }
    if (!open_ || StopRequested()) return false;
    const DWORD elapsed = platform::GetTickCount() - start;
    if (elapsed >= timeoutMs) return false;
    queued_.wait_for(hold, std::chrono::milliseconds(std::min(timeoutMs - elapsed, kWaitSliceMs)));
  }
}

bool CEthClientConnection::Transact(const CSyncPacket& request, CSyncPacket* answer, DWORD timeoutMs) {
  // The wait counts from before the send, so an answer (or the time) that
  // comes at once is never missed.
  const DWORD start = platform::GetTickCount();
  if (!Send(request)) return false;
  return TakeAnswer(request.type, answer, start, timeoutMs);
}

bool CEthClientConnection::WaitAnswer(std::uint8_t requestType, CSyncPacket* answer, DWORD timeoutMs) {
  return TakeAnswer(requestType, answer, platform::GetTickCount(), timeoutMs);
}

bool CEthClientConnection::SendRequest(std::uint8_t type, std::uint32_t operationId, const std::uint8_t* head,
                                       std::size_t headSize, const std::uint8_t* body, std::size_t bodySize,
                                       DWORD sendMs) {
  sendFailed_ = true;
  if (socket_ < 0) return false;
  // Length, operation id, type, the payload (and its seal), the trailer; the
  // buffer only grows, to the largest frame sent.
  const std::size_t payload = headSize + bodySize;
  const std::size_t size = payload + (seal_ ? kHmacSize : 0) + kFrameOverhead;
  frame_.resize(size);
  std::uint8_t* at = frame_.data();
  const auto put32 = [&at](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(value >> shift);
  };
  put32(static_cast<std::uint32_t>(size));
  put32(operationId);
  *at++ = type;
  if (headSize) std::memcpy(at, head, headSize);
  if (bodySize) std::memcpy(at + headSize, body, bodySize);
  const std::uint8_t* const payloadStart = at;
  at += payload;
  if (seal_) {
    const HmacBytes seal = seal_->NextSeal(operationId, type, payloadStart, payload);
    std::memcpy(at, seal.data(), seal.size());
    at += seal.size();
  }
  put32(0);
  sendFailed_ = !SendFrame(socket_, frame_.data(), frame_.size(), static_cast<int>(sendMs));
  return !sendFailed_;
}

bool CEthClientConnection::TakeAnswer(std::uint8_t requestType, CSyncPacket* answer, DWORD start,
                                      DWORD timeoutMs) {
  for (;;) {
    CSyncPacket packet;
    if (!TakePacket(&packet, start, timeoutMs)) return false;
    // A challenge is answered at connect only; one that comes later is not
    // an answer to anything.
    if (packet.type == ptChallenge) continue;
    if (packet.type != ptAck && packet.type != ptNack) {
      *answer = std::move(packet);
      return true;
    }
    std::uint32_t type = 0;
    if (ReadAckWords(packet, &type, nullptr) && type == requestType) {
      *answer = std::move(packet);
      return true;
    }
    // A late answer to an earlier request that timed out: dropped.
  }
}

DWORD CEthClientConnection::OpenOperation(DWORD timeoutMs) {
  lastError_ = 1;
  CSyncPacket answer;
  if (!Transact(CSyncPacket(ptRapi, 0), &answer, timeoutMs)) return 0;
  if (IsAckFor(answer, ptRapi)) {
    operationId_ = AckValue(answer);
    return operationId_;
  }
  if (answer.type == ptNack) NackError(answer);
  return 0;
}

bool CEthClientConnection::IsAckFor(const CSyncPacket& packet, std::uint8_t requestType) {
  std::uint32_t type = 0;
  return packet.type == ptAck && ReadAckWords(packet, &type, nullptr) && type == requestType;
}

bool CEthClientConnection::IsNackFor(const CSyncPacket& packet, std::uint8_t requestType) {
  std::uint32_t type = 0;
  return packet.type == ptNack && ReadAckWords(packet, &type, nullptr) && type == requestType;
}

DWORD CEthClientConnection::AckValue(const CSyncPacket& packet) {
  lastError_ = 0;
  std::uint32_t value = 0;
  ReadAckWords(packet, nullptr, &value);
  return value;
}

DWORD CEthClientConnection::NackError(const CSyncPacket& packet) {
  lastError_ = kErrorNackWithoutCode;
  std::uint32_t error = 0;
  if (ReadAckWords(packet, nullptr, &error) && error != 0) lastError_ = error;
  return lastError_;
}

}  // namespace devicelink
