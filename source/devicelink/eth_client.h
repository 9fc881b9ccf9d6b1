// The desktop's connection to a panel's host: one TCP connection with a
// receiving thread that cuts the stream into packets and queues them, and
// request/answer transactions on the caller's thread.
//
// A client has one request outstanding at a time, but for the chunks of a
// copy, which go out several at once (SendRequest, WaitAnswer) and are
// answered in the order they were sent; an answer is matched to
// its request by the request type that every ack and nack begins with. An
// ack or nack for another type is a late answer to an earlier request that
// timed out, and is dropped.
//
// Pair answers the host's pairing challenge and checks the host's proof
// (pairing.h); from then on every frame both ways is sealed, and a frame
// whose seal does not hold ends the connection.
//
// Waits count milliseconds on the process's tick (platform/kernel/clock.h),
// so a test may drive them with its own clock, and end early when the
// owner's stop flag is set.
//
// Threads: every public method on the owner's thread (the deploy thread);
// the receiving thread ("EthClient") only fills the queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devicelink/packet.h"
#include "devicelink/packet_socket.h"
#include "devicelink/pairing.h"
#include "platform/base/types.h"
#include "platform/kernel/event_fd.h"

namespace devicelink {

// The last error of a connect that had no answer within its wait.
constexpr DWORD kErrorConnectTimedOut = 10060;

class CEthClientConnection {
 public:
  CEthClientConnection();
  ~CEthClientConnection();
  CEthClientConnection(const CEthClientConnection&) = delete;
  CEthClientConnection& operator=(const CEthClientConnection&) = delete;

  // Closes any current connection, connects (at most `timeoutMs`) and
  // starts the receiving thread. The address 0.0.0.0 means 127.0.0.1 port
  // 255. False when the connection could not be made; the last error is
  // then kErrorConnectTimedOut when no answer came within the wait.
  bool ConnectTo(const SyncAddress& address, DWORD timeoutMs);
  // Stops the receiving thread, closes the socket and empties the queue.
  void Close();
  // False once the peer has closed, the stream was malformed, or after Close.
  bool IsOpen() const;

  // How a pairing went.
  enum class PairResult {
    kPaired,    // both sides proved the secret; the session is sealed
    kRefused,   // the host refused the desktop's proof (last error kErrorAccessDenied)
    kBusy,      // the host serves as many desktops as it will (last error kErrorBusy)
    kUnproven,  // a word other than the challenge, no answer to ours, or the host's proof
                // was wrong (kErrorPanelUnproven)
    kClosed,    // the host closed the connection before the pairing was over, or sent no
                // challenge within the wait: it takes no more connections at the moment
                // (last error kErrorBusy)
  };
  // The pairing handshake on a connection just made: waits at most
  // `challengeMs` for the host's challenge, answers it and waits at most
  // `answerMs` for the host's answer, whose proof it checks. On anything
  // but kPaired the connection is closed.
  PairResult Pair(const PairingSecret& secret, DWORD challengeMs, DWORD answerMs);
  bool Paired() const { return seal_ != nullptr; }

  // The waits of one address's link: the connect, the host's challenge
  // and its answer (Pair), and the pause before a connection the host
  // closed unpaired is made once more.
  struct LinkWaits {
    DWORD connectMs = 5000;
    DWORD challengeMs = 5000;
    DWORD answerMs = 35000;
    DWORD closedPauseMs = 250;
  };
  // How the link to one address went.
  struct LinkAttempt {
    bool reached = false;  // a connection was made
    PairResult result = PairResult::kUnproven;
    DWORD lastError = 1;
  };
  // Links with every one of `addresses` at once, each on a connection of
  // its own: connects, pairs, and, when the host closes the connection
  // before the pairing is over, connects once more after a pause and then
  // counts it busy. The first to pair becomes this connection and the
  // others give up at once, so no address that answers late, or never,
  // holds up another: the whole takes no longer than the waits of one
  // address. The addresses are started in their order. Returns the index
  // of the one that paired, or -1 when none did; `attempts` (when given)
  // tells how each went, in the order of `addresses`.
  int PairFirst(const std::vector<SyncAddress>& addresses, const PairingSecret& secret,
                const LinkWaits& waits, std::vector<LinkAttempt>* attempts);

  // Sends the whole frame (sealed once paired); false when there is no
  // connection or it failed.
  bool Send(const CSyncPacket& packet);
  // The oldest queued packet of any type, waiting at most `timeoutMs`.
  bool WaitPacket(CSyncPacket* out, DWORD timeoutMs);
  // Sends `request` and waits for its answer (see above). False when the
  // time ran out (the last error is then left as it was).
  bool Transact(const CSyncPacket& request, CSyncPacket* answer, DWORD timeoutMs);

  // For the chunks of a copy, which go out several at a time: sends a
  // request whose payload is `head` followed by `body`, built (and sealed)
  // in a frame buffer the connection keeps, so that no buffer is made per
  // request; `sendMs` bounds the wait for room in the socket. False as Send.
  bool SendRequest(std::uint8_t type, std::uint32_t operationId, const std::uint8_t* head,
                   std::size_t headSize, const std::uint8_t* body, std::size_t bodySize, DWORD sendMs);
  // Waits at most `timeoutMs` for the answer to a request of
  // `requestType` sent earlier, as Transact does: the requests in flight
  // are answered in the order they were sent, and an ack or nack of
  // another type is a late answer, dropped.
  bool WaitAnswer(std::uint8_t requestType, CSyncPacket* answer, DWORD timeoutMs);
  // Sends ptRapi and keeps the operation id its ack gives; 0 on failure.
  DWORD OpenOperation(DWORD timeoutMs);

  static bool IsAckFor(const CSyncPacket& packet, std::uint8_t requestType);
  static bool IsNackFor(const CSyncPacket& packet, std::uint8_t requestType);
  // The ack's second word; the last error becomes 0.
  DWORD AckValue(const CSyncPacket& packet);
  // The nack's error, 0x80000001 for a nack that carries 0; it becomes the
  // last error.
  DWORD NackError(const CSyncPacket& packet);

  // A flag the owner sets to end the work: a connect or a wait for a
  // packet that sees it set gives up at once, as if its time had run out.
  // Null: never stopped.
  void SetStopFlag(const std::atomic<bool>* stop) { stopFlag_ = stop; }

  DWORD LastError() const { return lastError_; }
  void SetLastError(DWORD error) { lastError_ = error; }
  DWORD OperationId() const { return operationId_; }

 private:
  void Run(int socket);
  // Takes over `other`'s connection as it stands (its socket, seal, queue
  // and the bytes its receiver had read); `other` is left closed.
  void Adopt(CEthClientConnection& other);
  // Ends the connection from this side: the receiving thread sees the end.
  void Break();
  // The oldest queued packet, waiting until `timeoutMs` after the tick `start`.
  bool TakePacket(CSyncPacket* out, DWORD start, DWORD timeoutMs);
  // The answer to a request of `requestType`, waiting until `timeoutMs`
  // after the tick `start`.
  bool TakeAnswer(std::uint8_t requestType, CSyncPacket* answer, DWORD start, DWORD timeoutMs);
  void StopReceiver();
  bool StopRequested() const { return stopFlag_ && stopFlag_->load(); }

  int socket_ = -1;
  platform::EventFd stop_;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable queued_;
  std::deque<CSyncPacket> queue_;  // under lock_
  bool open_ = false;              // under lock_
  CPacketSocket received_;         // the receiving thread's while it runs: bytes not yet a whole frame
  const std::atomic<bool>* stopFlag_ = nullptr;
  DWORD lastError_ = 0;
  DWORD operationId_ = 0;
  bool sendFailed_ = false;            // the last Send did not go out
  std::unique_ptr<SessionSeal> seal_;  // the owner's: seals what it sends, opens what it takes
  std::vector<std::uint8_t> frame_;    // the owner's: the frame SendRequest builds, kept between calls
};

}  // namespace devicelink
