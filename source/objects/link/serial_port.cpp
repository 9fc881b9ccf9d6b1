// The port thread, its receiver and its dispatch thread. The scriptable
// port (CPort) is in serial_port_object.cpp.
#include "objects/link/serial_port.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "objects/base/thread_pool.h"
#include "objects/events/global_link.h"
#include "objects/link/frames.h"
#include "objects/link/packet_object.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"

namespace {

bool StartsFrame(BYTE byte) {
  return byte == kLogicalFrameSync || byte == kPhysicalFrameSync || byte == kBlockFrameSync ||
         byte == kLongFrameSync;
}

// The length a frame starting with `byte` has, as far as one byte tells.
size_t LengthFromFirstByte(BYTE byte) {
  switch (byte) {
    case kLogicalFrameSync:
    case kPhysicalFrameSync:
    case kBlockFrameSync:
      return kShortFrameLength;
    case kLongFrameSync:
      return kMinLongFrameLength;
    default:
      return 1;
  }
}

// A complete frame whose check holds.
bool PassesCheck(const std::vector<BYTE>& frame) {
  if (frame.empty()) return false;
  if (frame[0] == kLongFrameSync) return LongFrameChecksumOk(frame.data(), frame.size());
  return ShortFrameChecksumOk(frame.data(), frame.size());
}

// Tells a packet's script function that it was written, on a pool thread.
class PacketSentTask final : public ThreadPoolTask {
 public:
  explicit PacketSentTask(PacketSentCall call) : call_(std::move(call)) {}
  void Run() override { call_.Deliver(MakePacketObject); }

 private:
  PacketSentCall call_;
};

// The name the port thread carries: the port's name (its device path, or
// "COM<N>"), or, when that is longer than the 15 bytes the system keeps, its
// last part, which tells one device from another.
std::string PortThreadName(const std::string& portName) {
  constexpr size_t kKept = 15;
  if (portName.size() <= kKept) return portName;
  const size_t slash = portName.find_last_of('/');
  return slash == std::string::npos || slash + 1 == portName.size() ? portName : portName.substr(slash + 1);
}

std::string ErrorText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

// ---- The port's log lines ----

// The lines a port logs, handed to the application from a pool thread (the
// port thread never waits for the application), one task at a time so that
// they arrive in the order the port wrote them.
class PortLogLines : public std::enable_shared_from_this<PortLogLines> {
 public:
  void Post(std::u16string line);

 private:
  friend class PortLogTask;
  void Drain();
  // A task that never ran (no pool, or the pool went first): its lines go
  // with it, and the next line starts a new task.
  void Abandon();

  std::mutex lock_;
  std::deque<std::u16string> lines_;  // guarded by lock_
  bool draining_ = false;             // guarded by lock_: a task is queued or running
};

class PortLogTask final : public ThreadPoolTask {
 public:
  explicit PortLogTask(std::shared_ptr<PortLogLines> lines) : lines_(std::move(lines)) {}
  ~PortLogTask() override {
    if (!ran_) lines_->Abandon();
  }
  void Run() override {
    ran_ = true;
    lines_->Drain();
  }

 private:
  std::shared_ptr<PortLogLines> lines_;
  bool ran_ = false;
};

void PortLogLines::Post(std::u16string line) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(std::move(line));
    if (draining_) return;
    draining_ = true;
  }
  QueueCurrentGlobalTask(std::make_unique<PortLogTask>(shared_from_this()));
}

void PortLogLines::Drain() {
  for (;;) {
    std::u16string line;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (lines_.empty()) {
        draining_ = false;
        return;
      }
      line = std::move(lines_.front());
      lines_.pop_front();
    }
    LogToGlobal(line);
  }
}

void PortLogLines::Abandon() {
  std::lock_guard<std::mutex> guard(lock_);
  lines_.clear();
  draining_ = false;
}

// ---- FrameReceiver ----

void FrameReceiver::Feed(BYTE byte, DWORD now, std::vector<ReceivedFrame>& out) {
  input_.push_back(TimedByte{byte, now});
  while (!input_.empty()) {
    const TimedByte next = input_.front();
    input_.pop_front();
    Step(next, out);
  }
}

void FrameReceiver::Reset() {
  bytes_.clear();
  expected_ = 0;
  input_.clear();
}

void FrameReceiver::Step(TimedByte byte, std::vector<ReceivedFrame>& out) {
  if (!bytes_.empty()) {
    if (byte.time - lastTime_ > timeout_) {
      // The byte is cut again after whatever the fragment gives back.
      input_.push_front(byte);
      Finish(/*timedOut=*/true, out);
      return;
    }
    bytes_.push_back(byte.value);
    lastTime_ = byte.time;
    if (bytes_.size() == 2 && bytes_[0] == kLongFrameSync) {
      expected_ = size_t{byte.value} * 4 + 4;  // at most 1,024 bytes
      bytes_.reserve(expected_);
    }
    if (bytes_.size() >= expected_) Finish(/*timedOut=*/false, out);
    return;
  }
  // A frame's bytes take one allocation, not one per doubling.
  expected_ = LengthFromFirstByte(byte.value);
  bytes_.reserve(expected_);
  bytes_.push_back(byte.value);
  firstTime_ = lastTime_ = byte.time;
  if (expected_ == 1) Finish(/*timedOut=*/false, out);
}

void FrameReceiver::Finish(bool timedOut, std::vector<ReceivedFrame>& out) {
  ReceivedFrame frame;
  frame.bytes.swap(bytes_);
  frame.firstByteTime = firstTime_;
  frame.lastByteTime = lastTime_;
  frame.timedOut = timedOut;
  expected_ = 0;
  if (timedOut || !PassesCheck(frame.bytes)) {
    for (size_t i = 1; i < frame.bytes.size(); ++i) {
      if (!StartsFrame(frame.bytes[i])) continue;
      // Cut again from there, ahead of the bytes still waiting, with the
      // time the frame had reached (so a time-out still applies to them).
      for (size_t j = frame.bytes.size(); j-- > i;)
        input_.push_front(TimedByte{frame.bytes[j], frame.lastByteTime});
      frame.bytes.resize(i);
      break;
    }
  }
  out.push_back(std::move(frame));
}

// ---- The sent notification ----

void DeliverSentCallOnPool(PacketSentCall call) {
  if (!call) return;
  QueueCurrentGlobalTask(std::make_unique<PacketSentTask>(std::move(call)));
}

// ---- CPacketDispatchThread ----

CPacketDispatchThread::CPacketDispatchThread(CComPort& listener)
    : Thread("PacketDispatch"), listener_(listener) {}

CPacketDispatchThread::~CPacketDispatchThread() { Stop(); }

void CPacketDispatchThread::Queue(ReceivedFrame frame, LONG portNumber, DWORD destinationPorts) {
  bool idle;
  {
    CLockGuard guard(&lock_);
    // Only a thread that found the queue empty and is not handing a frame
    // on can be waiting: otherwise it looks at the queue again before it
    // waits, and a burst of frames costs one wake-up, not one each.
    idle = queue_.empty() && !busy_;
    queue_.push_back(Entry{std::move(frame), portNumber, destinationPorts});
  }
  if (idle) wake_.Set();
}

size_t CPacketDispatchThread::Pending() const {
  CLockGuard guard(&lock_);
  return queue_.size() + (busy_ ? 1 : 0);
}

DWORD CPacketDispatchThread::Run() {
  const platform::HANDLE handles[] = {StopEvent(), wake_.Handle()};
  for (;;) {
    if (platform::WaitForMultiple(handles, 2, platform::WaitMode::kAny, platform::INFINITE) !=
        platform::WAIT_OBJECT_0 + 1) {
      break;
    }
    // One wake-up may stand for many frames: every queued frame is handed
    // on, each outside the lock, so the port thread can queue the next
    // while filters and script run.
    for (;;) {
      if (WaitForStop(0)) break;
      Entry entry;
      {
        CLockGuard guard(&lock_);
        if (queue_.empty()) {
          busy_ = false;
          break;
        }
        entry = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
      }
      Dispatch(entry);
    }
    if (WaitForStop(0)) break;
  }
  // Frames left behind belong to a port that is going away.
  CLockGuard guard(&lock_);
  queue_.clear();
  busy_ = false;
  return 0;
}

void CPacketDispatchThread::Dispatch(Entry& entry) {
  try {
    ref<PacketBase> packet(new COMPacket());
    packet->SetBytes(entry.frame.bytes);
    packet->SetFirstByteTime(entry.frame.firstByteTime);
    packet->SetLastByteTime(entry.frame.lastByteTime);
    packet->SetPortNumber(entry.portNumber);
    packet->SetDestinationPorts(entry.destinationPorts);
    listener_.OnPacketReceived(std::move(packet));
  } catch (...) {
    // Out of memory for one frame, or a failure in a filter: that frame is
    // lost, the thread stays in service.
  }
}

// ---- CComPort ----

// Until it first opens, the port has no name of its own; its thread takes
// the port's name when it starts.
CComPort::CComPort(LineClock& clock)
    : Thread("SerialPort"),
      clock_(clock),
      sentSink_(DeliverSentCallOnPool),
      log_(std::make_shared<PortLogLines>()),
      dispatch_(*this) {}

CComPort::~CComPort() {
  Shutdown();
  // Packets still queued go without their cancel notification.
}

std::string CComPort::LastOpenError() const {
  std::lock_guard<std::mutex> guard(openLock_);
  return lastOpenError_;
}

std::string CComPort::PortName() const {
  std::lock_guard<std::mutex> guard(nameLock_);
  return portName_;
}

void CComPort::SetSendQueueLimit(DWORD limit) {
  CLockGuard guard(&queueLock_);
  sendQueueLimit_ = limit == 0 ? 1 : limit;
}

void CComPort::SetSentCallSink(PacketSentSink sink) {
  std::lock_guard<std::mutex> guard(sinkLock_);
  sentSink_ = sink ? std::move(sink) : PacketSentSink(DeliverSentCallOnPool);
}

bool CComPort::Open(DWORD portNumber, DWORD portBit) {
  std::lock_guard<std::mutex> guard(openLock_);
  CloseLocked();
  portNumber_.store(portNumber, std::memory_order_relaxed);
  std::string error;
  const std::string path = SerialDevicePath(portNumber, &error);
  {
    std::lock_guard<std::mutex> name(nameLock_);
    portName_ = path.empty() ? "COM" + std::to_string(portNumber) : path;
  }
  SerialLine line;
  if (!path.empty()) line = OpenSerialLine(path, baudRate_, &error);
  if (!line.IsOpen()) {
    // A device that is named is tried again until it opens: one that
    // another program holds, or that comes late (a USB adapter enumerated
    // after the start), is not left unopened for the rest of the run.
    if (!path.empty()) StartWaitingLocked(portNumber, portBit);
    lastOpenError_ = error;
    return false;
  }
  reopenPortNumber_ = portNumber;
  return StartLocked(std::move(line), portBit);
}

bool CComPort::StartWaitingLocked(DWORD portNumber, DWORD portBit) {
  if (shutDown_) return false;
  portBit_.store(portBit, std::memory_order_relaxed);
  reopenPortNumber_ = portNumber;
  lineName_ = PortName();
  receiver_.Reset();
  lastSent_.Reset();
  lineLost_ = true;
  neverOpened_ = true;
  lastTryAt_ = clock_.Now();
  reopenPause_ = kReopenFirstPauseMs;
  cancelledAtLoss_ = counters_.packetsCancelled.load(std::memory_order_relaxed);
  if (dispatch_.GetState() != Thread::kRunning && !dispatch_.Start()) return false;
  open_.store(false, std::memory_order_release);
  // Before the thread runs: it may open the line at its first try.
  waitsForLine_.store(true, std::memory_order_release);
  if (!Start()) {
    waitsForLine_.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

bool CComPort::OpenLine(SerialLine line, DWORD portBit, std::string name) {
  std::lock_guard<std::mutex> guard(openLock_);
  CloseLocked();
  {
    std::lock_guard<std::mutex> guard(nameLock_);
    portName_ = name;
  }
  if (!line.IsOpen()) {
    lastOpenError_ = name + ": no line";
    return false;
  }
  reopenPortNumber_ = 0;
  return StartLocked(std::move(line), portBit);
}

bool CComPort::StartLocked(SerialLine line, DWORD portBit) {
  const std::string portName = PortName();
  if (shutDown_) {
    lastOpenError_ = portName + ": the port has been shut down";
    return false;
  }
  portBit_.store(portBit, std::memory_order_relaxed);
  line_ = std::move(line);
  lineReadable_.Reset(platform::CreateFdWaitable(line_.Fd(), POLLIN, platform::FdOwnership::kBorrowed));
  if (!lineReadable_.Get()) {
    lastOpenError_ = portName + ": cannot watch the line";
    line_.Close();
    return false;
  }
  // What waited on the line before it was opened is stale. Dropped here,
  // before Open returns, so nothing that comes after it is lost.
  PurgeSerialLine(line_.Fd());
  // A frame begun before the last close will never be finished.
  receiver_.Reset();
  lineName_ = portName;
  lineIsTerminal_ = isatty(line_.Fd()) == 1;
  lineLost_ = false;
  neverOpened_ = false;
  if (dispatch_.GetState() != Thread::kRunning && !dispatch_.Start()) {
    lastOpenError_ = portName + ": cannot start the dispatch thread";
    lineReadable_.Close();
    line_.Close();
    return false;
  }
  // Open before the thread runs: a line it finds gone at once is not then
  // marked open again behind it.
  open_.store(true, std::memory_order_release);
  if (!Start()) {
    open_.store(false, std::memory_order_release);
    lastOpenError_ = portName + ": cannot start the port thread";
    lineReadable_.Close();
    line_.Close();
    return false;
  }
  lastOpenError_.clear();
  return true;
}

void CComPort::Close() {
  std::lock_guard<std::mutex> guard(openLock_);
  CloseLocked();
}

void CComPort::CloseLocked() {
  // The port thread is joined before the line it uses goes.
  Stop();
  waitsForLine_.store(false, std::memory_order_release);
  open_.store(false, std::memory_order_release);
  lineReadable_.Close();
  line_.Close();
}

void CComPort::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(openLock_);
    shutDown_ = true;
    CloseLocked();
  }
  // Joined outside the lock: a filter running on the dispatch thread may
  // still ask the port something that takes it.
  dispatch_.Stop();
}

void CComPort::EnqueueSend(ref<PacketBase> packet) {
  if (!packet) return;
  std::vector<ref<PacketBase>> cancelled;
  {
    CLockGuard guard(&queueLock_);
    while (!sendQueue_.empty() && sendQueue_.size() >= sendQueueLimit_) {
      cancelled.push_back(std::move(sendQueue_.front()));
      sendQueue_.pop_front();
      counters_.packetsCancelled.fetch_add(1, std::memory_order_relaxed);
    }
    counters_.packetsQueued.fetch_add(1, std::memory_order_relaxed);
    sendQueue_.push_back(std::move(packet));
  }
  queued_.Set();
  // Told outside the queue's lock, under each packet's own.
  for (const ref<PacketBase>& old : cancelled) {
    RawPacket::CountedLock hold(*old);
    old->NotifyCancelled();
  }
}

size_t CComPort::QueuedCount() const {
  CLockGuard guard(&queueLock_);
  return sendQueue_.size();
}

ref<PacketBase> CComPort::Dequeue() {
  CLockGuard guard(&queueLock_);
  if (sendQueue_.empty()) return nullptr;
  ref<PacketBase> packet = std::move(sendQueue_.front());
  sendQueue_.pop_front();
  return packet;
}

void CComPort::Requeue(ref<PacketBase> packet) {
  ref<PacketBase> cancelled;
  {
    CLockGuard guard(&queueLock_);
    if (sendQueue_.size() >= sendQueueLimit_) {
      // A full queue has no room for the oldest packet: it is the one that goes.
      counters_.packetsCancelled.fetch_add(1, std::memory_order_relaxed);
      cancelled = std::move(packet);
    } else {
      sendQueue_.push_front(std::move(packet));
    }
  }
  if (cancelled) {
    RawPacket::CountedLock hold(*cancelled);
    cancelled->NotifyCancelled();
  }
}

void CComPort::CountChecksumError() {
  counters_.packetsChecksumError.fetch_add(1, std::memory_order_relaxed);
}

void CComPort::OnPacketReceived(ref<PacketBase> packet) {}

// ---- The port thread ----

DWORD CComPort::Run() {
  platform::SetCurrentThreadName(PortThreadName(lineName_).c_str());
  for (;;) {
    if (WaitForStop(0)) break;
    if (lineLost_) {
      if (!AwaitLine()) break;
      continue;
    }
    // Receiving comes first: a packet goes out only in a pass that read
    // nothing, and reading renews the line activity.
    if (ReadAvailable() || lineLost_) continue;
    const DWORD now = clock_.Now();
    DWORD waitMs = LineClock::kForever;
    if (TrySendNext(now, &waitMs) || lineLost_) continue;

    const platform::HANDLE handles[] = {StopEvent(), queued_.Handle(), lineReadable_.Get()};
    const DWORD woke = clock_.Wait(handles, 3, waitMs);
    if (woke == 0) break;
    if (woke > 3) return 1;  // nothing left to wait with
  }
  return 0;
}

bool CComPort::ReadAvailable() {
  BYTE buffer[256];
  DWORD now = clock_.Now();
  bool any = false;
  std::vector<ReceivedFrame> frames;
  for (;;) {
    const ssize_t n = ::read(line_.Fd(), buffer, sizeof buffer);
    if (n > 0) {
      // Stamped when they were read, not when the pass began: bytes that
      // came in a long gap after the last ones must not look older.
      now = clock_.Now();
      any = true;
      counters_.bytesReceived.fetch_add(static_cast<ULONG>(n), std::memory_order_relaxed);
      for (ssize_t i = 0; i < n; ++i) receiver_.Feed(buffer[i], now, frames);
      for (ReceivedFrame& frame : frames) CompleteFrame(frame);
      frames.clear();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    std::string failure;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      failure = ErrorText(errno);
    } else if (n == 0 && !lineIsTerminal_) {
      // A terminal reads 0 when nothing has come; any other stream only at
      // its end.
      failure = "the far end closed the line";
    } else if (!any) {
      // Nothing to read: a terminal that has hung up (adapter unplugged,
      // the far end of a pty closed) says so only through poll.
      pollfd entry{line_.Fd(), POLLIN, 0};
      if (poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL))) failure = "hung up";
    }
    if (any) lastLineActivity_ = now;
    if (!failure.empty()) LoseLine(failure);
    break;
  }
  return any;
}

void CComPort::LoseLine(const std::string& reason) {
  if (lineLost_) return;
  lineLost_ = true;
  open_.store(false, std::memory_order_release);
  lastTryAt_ = clock_.Now();
  reopenPause_ = kReopenFirstPauseMs;
  cancelledAtLoss_ = counters_.packetsCancelled.load(std::memory_order_relaxed);
  // Neither the echo of the last frame written nor the rest of a frame cut
  // off will come on the line that comes back.
  lastSent_.Reset();
  receiver_.Reset();
  // The device is let go at once, so that it can come back (a device node
  // is not made anew while it is held).
  lineReadable_.Close();
  line_.Close();
  if (reopenPortNumber_ != 0) {
    PostLog(
        platform::FormatW(u"Serial port %S: the line is lost (%S); it is opened again as soon as the device "
                          u"is back, and frames sent meanwhile wait for it\r\n",
                          lineName_.c_str(), reason.c_str()));
  } else {
    PostLog(
        platform::FormatW(u"Serial port %S: the line is lost (%S); it was given to the port, which has no "
                          u"device path to open, so it is not opened again\r\n",
                          lineName_.c_str(), reason.c_str()));
  }
}

bool CComPort::AwaitLine() {
  const platform::HANDLE stop = StopEvent();
  if (reopenPortNumber_ == 0) {
    // Until the port is closed or opened anew.
    clock_.Wait(&stop, 1, LineClock::kForever);
    return false;
  }
  const DWORD since = clock_.Now() - lastTryAt_;
  if (since < reopenPause_) return clock_.Wait(&stop, 1, reopenPause_ - since) == 1;
  TryReopen();
  return true;
}

void CComPort::TryReopen() {
  const DWORD now = clock_.Now();
  lastTryAt_ = now;
  // The path the port's setting names now: the device may come back under
  // another name, and the setting may have been changed for it.
  std::string error;
  const std::string path = SerialDevicePath(reopenPortNumber_, &error);
  SerialLine line;
  if (!path.empty()) line = OpenSerialLine(path, baudRate_, &error);
  COwnedHandle readable;
  if (line.IsOpen()) {
    readable.Reset(platform::CreateFdWaitable(line.Fd(), POLLIN, platform::FdOwnership::kBorrowed));
  }
  if (!readable.Get()) {
    reopenPause_ = reopenPause_ >= kReopenLongestPauseMs / 2 ? kReopenLongestPauseMs : reopenPause_ * 2;
    return;
  }

  line_ = std::move(line);
  lineReadable_ = std::move(readable);
  PurgeSerialLine(line_.Fd());
  lineIsTerminal_ = isatty(line_.Fd()) == 1;
  // The line is watched for its idle gap afresh before anything is written:
  // another station may be in the middle of a frame.
  lastLineActivity_ = now;
  lineLost_ = false;
  if (path != lineName_) {
    lineName_ = path;
    {
      std::lock_guard<std::mutex> guard(nameLock_);
      portName_ = path;
    }
    platform::SetCurrentThreadName(PortThreadName(lineName_).c_str());
  }
  open_.store(true, std::memory_order_release);

  const size_t waiting = QueuedCount();
  const ULONG dropped = counters_.packetsCancelled.load(std::memory_order_relaxed) - cancelledAtLoss_;
  DWORD limit;
  {
    CLockGuard guard(&queueLock_);
    limit = sendQueueLimit_;
  }
  waitsForLine_.store(false, std::memory_order_release);
  std::u16string text = platform::FormatW(
      neverOpened_ ? u"Serial port %S: the line is open" : u"Serial port %S: the line is back",
      lineName_.c_str());
  neverOpened_ = false;
  if (waiting > 0) {
    text += platform::FormatW(
        waiting == 1 ? u"; 1 frame that waited is sent now" : u"; %u frames that waited are sent now",
        static_cast<unsigned>(waiting));
  }
  if (dropped == 1) {
    text += platform::FormatW(u" (1 older one was dropped: at most %u wait)", static_cast<unsigned>(limit));
  } else if (dropped > 1) {
    text += platform::FormatW(u" (%u older ones were dropped: at most %u wait)",
                              static_cast<unsigned>(dropped), static_cast<unsigned>(limit));
  }
  PostLog(text + u"\r\n");
}

void CComPort::PostLog(std::u16string line) { log_->Post(std::move(line)); }

void CComPort::CompleteFrame(ReceivedFrame& frame) {
  counters_.packetsReceived.fetch_add(1, std::memory_order_relaxed);
  if (frame.timedOut) counters_.packetsTimedOut.fetch_add(1, std::memory_order_relaxed);
  // The line gives back every frame this port writes: the first copy that
  // matches the frame written last is its echo. Each write drops at most
  // one echo, and a different frame in between does not cancel it.
  if (lastSent_ && lastSent_->Bytes() == frame.bytes) {
    lastSent_.Reset();
    return;
  }
  const DWORD bit = PortBit();
  dispatch_.Queue(std::move(frame), static_cast<LONG>(bit), 3u & ~bit);
}

bool CComPort::TrySendNext(DWORD now, DWORD* waitMs) {
  {
    CLockGuard guard(&queueLock_);
    if (sendQueue_.empty()) {
      *waitMs = LineClock::kForever;
      return false;
    }
  }
  const DWORD quiet = now - lastLineActivity_;
  if (quiet < kIdleGapMs) {
    *waitMs = kIdleGapMs - quiet;
    return false;
  }
  ref<PacketBase> packet = Dequeue();
  if (!packet) {
    *waitMs = LineClock::kForever;
    return false;
  }
  WritePacket(packet, now);
  return true;
}

void CComPort::WritePacket(const ref<PacketBase>& packet, DWORD now) {
  PacketSentCall call;
  DWORD due;
  int failure = 0;
  bool reachedLine = true;
  {
    RawPacket::CountedLock hold(*packet);
    std::vector<BYTE> bytes(kMaxWriteBytes);
    bytes.resize(packet->GetBytes(bytes.data(), bytes.size()));
    // A packet without bytes is dropped without a trace.
    if (bytes.empty()) return;
    // Ten bit times a byte on the line, then the gap the packet asks for.
    due = now + static_cast<DWORD>(bytes.size() * 10000 / baudRate_) + packet->Delay();
    const size_t written = WriteBytes(bytes, &failure);
    reachedLine = written > 0 || failure == 0;
    if (reachedLine) {
      // A failed write still counts, is still remembered for its echo and
      // still waits out its time: the line may have taken part of it.
      counters_.packetsSent.fetch_add(1, std::memory_order_relaxed);
      counters_.bytesSent.fetch_add(static_cast<ULONG>(written), std::memory_order_relaxed);
      lastSent_ = packet;
      call = packet->MarkSent(static_cast<LONG>(PortBit()), now);
    }
  }
  // Nothing of it reached a line that is gone: it waits for the line to
  // come back, first in the queue.
  if (!reachedLine) Requeue(packet);
  if (failure != 0) LoseLine(ErrorText(failure));
  lastLineActivity_ = clock_.Now();
  // The packet's lock is free again before its script function is told,
  // and that happens on another thread: the line never waits for script.
  if (call) {
    PacketSentSink sink;
    {
      std::lock_guard<std::mutex> guard(sinkLock_);
      sink = sentSink_;
    }
    sink(std::move(call));
  }
  if (!lineLost_) WaitUntil(due);
}

size_t CComPort::WriteBytes(const std::vector<BYTE>& bytes, int* error) {
  *error = 0;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(line_.Fd(), bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The device's buffer is full: wait a bounded (real) time for room.
      COwnedHandle writable(
          platform::CreateFdWaitable(line_.Fd(), POLLOUT, platform::FdOwnership::kBorrowed));
      const platform::HANDLE handles[] = {StopEvent(), writable.Get()};
      if (writable.Get() && platform::WaitForMultiple(handles, 2, platform::WaitMode::kAny, kWriteStallMs) ==
                                platform::WAIT_OBJECT_0 + 1) {
        continue;
      }
    } else if (n < 0) {
      *error = errno;
    }
    break;
  }
  return written;
}

bool CComPort::WaitUntil(DWORD due) {
  const platform::HANDLE stop = StopEvent();
  for (;;) {
    const DWORD now = clock_.Now();
    const LONG left = static_cast<LONG>(due - now);
    if (left <= 0) return true;
    const DWORD woke = clock_.Wait(&stop, 1, static_cast<DWORD>(left));
    if (woke == 0) return false;
    if (woke > 1) return true;  // the wait itself failed: do not spin
  }
}

// ---- CHalfDuplexPort ----

CHalfDuplexPort::~CHalfDuplexPort() {
  // The dispatch thread calls the override below: it ends first.
  Shutdown();
}

void CHalfDuplexPort::OnPacketReceived(ref<PacketBase> packet) {
  CPort* owner = owner_.load(std::memory_order_acquire);
  if (!owner) return;
  packet->QuickDecode();
  owner->OnPacketReceived(packet);
}
