#include "devicelink/host/eth_host_sync_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "devicelink/host/application_keeper.h"
#include "platform/kernel/clock.h"

namespace devicelink::host {

namespace {

// The longest a wait lasts before the connection looks at the tick again:
// the tick may be a test's own, which moves without waking anyone.
constexpr DWORD kSessionClockLookMs = 1000;

}  // namespace

std::uint32_t PairingGate::Failed(in_addr_t address) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = failures_.find(address);
  if (found == failures_.end()) {
    if (failures_.size() >= kMaxAddresses) {
      failures_.erase(order_.front());
      order_.erase(order_.begin());
    }
    order_.push_back(address);
  }
  const std::uint32_t count = ++failures_[address];
  std::uint64_t delay = baseMs_;
  for (std::uint32_t i = 1; i < count && delay < limitMs_; ++i) delay *= 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, limitMs_));
}

void PairingGate::Passed(in_addr_t address) {
  std::lock_guard<std::mutex> guard(lock_);
  if (failures_.erase(address)) order_.erase(std::find(order_.begin(), order_.end(), address));
}

CEthHostSyncConnection::CEthHostSyncConnection(CPacketSocket socket, std::unique_ptr<SessionSeal> seal,
                                               const HostServices& services, SessionLimits limits,
                                               std::function<void()> finished, std::uint64_t session,
                                               std::uint32_t address)
    : services_(services),
      limits_(limits),
      finishedCall_(std::move(finished)),
      session_(session),
      address_(address),
      socket_(std::move(socket)),
      seal_(std::move(seal)),
      handles_(limits.maxHandles) {}

CEthHostSyncConnection::~CEthHostSyncConnection() { Stop(); }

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
  CSyncPacket sealed = packet;
  seal_->Seal(&sealed);
  if (!SendSyncPacket(socket_.fd(), sealed)) closing_ = true;
}

bool CEthHostSyncConnection::ServeFrames() {
  CSyncPacket packet;
  ParseResult result;
  while (!closing_ && (result = socket_.Next(&packet)) == ParseResult::kPacket) {
    // A frame whose seal does not hold comes from someone other than the
    // desktop that paired: the connection ends.
    if (!seal_->Open(&packet)) return false;
    lastHeard_ = platform::GetTickCount();
    // The keeper of the panel application hears of the desktop's every
    // request, and of the time it takes.
    if (services_.keeper) services_.keeper->Serving(session_, lastHeard_);
    Dispatch(packet);
    if (services_.keeper) services_.keeper->Served(session_, platform::GetTickCount());
  }
  return !closing_ && result != ParseResult::kMalformed;
}

void CEthHostSyncConnection::Run() {
  lastHeard_ = platform::GetTickCount();
  if (services_.keeper) services_.keeper->SessionStarted(session_, address_);
  // What came right behind the pairing answer is served first.
  bool going = ServeFrames();
  while (going) {
    const DWORD heard = platform::GetTickCount() - lastHeard_;
    if (heard >= limits_.idleMs) break;  // silent too long
    pollfd fds[2] = {{socket_.fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min(limits_.idleMs - heard, kSessionClockLookMs)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (!fds[0].revents) continue;
    const ReadOutcome read = socket_.Receive();
    // What came together with the desktop's end is read but not carried
    // out (PacketSink::PeerGone).
    peerGone_ = read.closed;
    going = ServeFrames() && !read.closed;
  }
  // Every operation still open is closed on this thread, as it ran here.
  for (auto& [id, operation] : operations_) operation->Close();
  operations_.clear();
  ::shutdown(socket_.fd(), SHUT_RDWR);
  if (services_.keeper) services_.keeper->SessionEnded(session_, platform::GetTickCount());
  finished_.store(true);
  if (finishedCall_) finishedCall_();
}

void CEthHostSyncConnection::Dispatch(const CSyncPacket& packet) {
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
  if (operations_.size() >= limits_.maxOperations) {
    SendPacket(MakeNack(0, packet.type, error::kTooManyOpenFiles));
    return;
  }
  StartOperation(MakeOperation(packet.type, this, NewOperationId(), services_, &handles_), packet);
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
