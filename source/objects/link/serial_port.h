// The serial port: the library's link to the Orbel bus, a half-duplex line
// on which every frame a station sends comes back to it.
//
//   FrameReceiver          cuts the received byte stream into frames
//   CComPort               the port thread (named after its device): reads
//                          and cuts, drops the echo of its own last frame,
//                          writes queued packets with the line timing, and
//                          opens its device again when it has gone
//   CPacketDispatchThread  ("PacketDispatch") runs everything after a frame
//                          is cut, so a slow filter or script never holds
//                          up the line
//   CHalfDuplexPort        the port thread of a CPort: decodes what it
//                          received and hands it to its CPort
//   CPort                  the scriptable port (IPort): its number, its two
//                          filter lists, its counters
//
// Receive road: port thread (cut, echo test) -> dispatch queue -> dispatch
// thread -> CPort::OnPacketReceived (checksum test, the port's in-filters)
// -> the port's receiver (the network handler). Send road: CPort::Send (the
// port's out-filters) -> the bounded send queue -> port thread.
//
// Line timing: a packet is written only once the line has been quiet (no
// byte read, nothing written) for 30 ms; after it the port writes nothing
// for bytes x 10000 / baud ms (ten bit times a byte) plus the packet's own
// delay. A frame's bytes may be at most 60 ms apart; a later byte first
// ends the frame it would have continued.
//
// A lost line (the device gone: a USB adapter pulled out, the far end of a
// pty closed; a read or write that fails, a hang-up) is logged once with
// the device and the reason. A port opened by its number opens its device
// again (the path its setting names at each try), first 100 ms after the
// loss, then after pauses that double up to 3.2 s, until it is back, and
// logs that once. Frames sent while the line is away are kept, as they are
// while the port is closed, up to the send queue's limit (the oldest
// cancelled beyond it), and go out, oldest first, once the line that came
// back has been quiet for the idle gap: what a user pressed last is what
// the bus gets, and a short pull of the cable loses nothing. The line that
// comes back says how many frames waited and how many were dropped. A line
// given by the caller (OpenLine) has no path to open again: it is logged
// and left until the port is closed or opened anew.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/event.h"
#include "common/lock.h"
#include "common/thread.h"
#include "objects/base/data_context.h"
#include "objects/base/module_lock.h"
#include "objects/link/filters.h"
#include "objects/link/packet.h"
#include "objects/link/serial_line.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/object.h"

// ---- Cutting frames ----

// One frame as the receiver cut it.
struct ReceivedFrame {
  std::vector<BYTE> bytes;
  DWORD firstByteTime = 0;
  DWORD lastByteTime = 0;
  // Ended by the inter-byte time-out before it had its length.
  bool timedOut = false;
};

// The receiver's state machine. The first byte tells a frame's length: 8
// for 0x1C, 0x5C and 0x6C; for 0xAC the second byte b1 gives b1 x 4 + 4;
// any other byte is a frame of its own (noise, which fails every check
// later). A byte that comes more than the inter-byte time-out after the one
// before it (exactly the time-out still belongs to the frame) ends the
// unfinished frame as it is and starts a new one; an unfinished frame waits
// for that byte, however long.
//
// Resynchronising: a frame that has its length but fails its checksum (or
// a timed-out fragment) was usually begun by a stray byte and has swallowed
// the start of a real frame. Its bytes up to the next byte that can start a
// frame are passed on as one bad frame, and the rest is cut again, so the
// real frame is still found. A frame that passes its checksum is never
// touched.
//
// Not thread-safe: the port thread owns it.
class FrameReceiver {
 public:
  explicit FrameReceiver(DWORD interByteTimeoutMs = 60) : timeout_(interByteTimeoutMs) {}

  // Takes one byte that arrived at tick `now`; appends the frames it
  // completes to `out` (none, one, or several when resynchronising).
  void Feed(BYTE byte, DWORD now, std::vector<ReceivedFrame>& out);
  // Forgets an unfinished frame.
  void Reset();
  // Bytes of the unfinished frame.
  size_t Pending() const { return bytes_.size(); }

 private:
  struct TimedByte {
    BYTE value;
    DWORD time;
  };
  void Step(TimedByte byte, std::vector<ReceivedFrame>& out);
  void Finish(bool timedOut, std::vector<ReceivedFrame>& out);

  DWORD timeout_;
  std::vector<BYTE> bytes_;
  DWORD firstTime_ = 0;
  DWORD lastTime_ = 0;
  size_t expected_ = 0;
  std::deque<TimedByte> input_;  // bytes still to cut, in order
};

// ---- Counters ----

// Plain counts since construction, never reset; any thread may read them.
struct PortCounters {
  std::atomic<ULONG> packetsReceived{0};   // frames cut, echoes and fragments included
  std::atomic<ULONG> packetsCancelled{0};  // pushed out of a full send queue
  std::atomic<ULONG> packetsSent{0};       // write attempts
  std::atomic<ULONG> packetsQueued{0};
  std::atomic<ULONG> packetsChecksumError{0};
  std::atomic<ULONG> bytesSent{0};  // as the device reported them written
  std::atomic<ULONG> bytesReceived{0};
  std::atomic<ULONG> packetsTimedOut{0};  // fragments ended by the inter-byte time-out
};

// Where the port hands the script side of a sent notification: to a
// thread that may wait for script. The port thread never delivers it.
using PacketSentSink = std::function<void(PacketSentCall call)>;

// The default: a task on the current Global's thread pool; dropped when
// there is no Global (there is then no page to tell).
void DeliverSentCallOnPool(PacketSentCall call);

class CComPort;
class PortLogLines;

// ---- The dispatch thread ----

class CPacketDispatchThread : public Thread {
 public:
  explicit CPacketDispatchThread(CComPort& listener);
  ~CPacketDispatchThread() override;

  // Port thread: queues a cut frame and wakes the thread.
  void Queue(ReceivedFrame frame, LONG portNumber, DWORD destinationPorts);
  // Frames queued and not yet handed on (the one being handed on
  // included); for tests and diagnostics.
  size_t Pending() const;

 protected:
  DWORD Run() override;

 private:
  struct Entry {
    ReceivedFrame frame;
    LONG portNumber;
    DWORD destinationPorts;
  };
  void Dispatch(Entry& entry);

  CComPort& listener_;
  mutable CCriticalSectionEx lock_;  // guards queue_ and busy_; never held while a frame is handed on
  std::deque<Entry> queue_;
  bool busy_ = false;
  CAutoEvent wake_;
};

// ---- The port thread ----

class CComPort : public Thread {
 public:
  static constexpr DWORD kIdleGapMs = 30;
  static constexpr DWORD kInterByteTimeoutMs = 60;
  static constexpr DWORD kDefaultSendQueueLimit = 64;
  // The most of a packet that is written.
  static constexpr size_t kMaxWriteBytes = 1024;
  // The pauses before the tries to open a lost device again: the first,
  // doubled after each failed try up to the longest.
  static constexpr DWORD kReopenFirstPauseMs = 100;
  static constexpr DWORD kReopenLongestPauseMs = 3200;
  // The longest a write waits (real time) for room in a full device buffer.
  static constexpr DWORD kWriteStallMs = 1000;

  explicit CComPort(LineClock& clock = SystemLineClock());
  ~CComPort() override;

  // ---- Opening and closing: any thread, serialised among themselves ----

  // Opens the device of port `portNumber` (objects/link/serial_line.h) and
  // starts the threads; closes first when open. False, with the reason in
  // LastOpenError, when the device cannot be opened; a device that is
  // named but busy or missing (held by another program, a USB adapter not
  // there yet) is then tried again as a lost line is, until it opens or the
  // port is closed, and the port's log says when it opened.
  bool Open(DWORD portNumber, DWORD portBit);
  // Whether a device that could not be opened is being tried again.
  bool WaitsForItsLine() const { return waitsForLine_.load(std::memory_order_acquire); }
  // The same with a line opened (and set up) elsewhere: a pseudo-terminal
  // or a socket in tests. `name` is what PortName answers.
  bool OpenLine(SerialLine line, DWORD portBit, std::string name);
  // Stops the port thread and closes the device. Queued packets stay queued
  // for the next Open; frames already cut are still handed on.
  void Close();
  // Close, and the dispatch thread stopped (joined) as well: the last step
  // before the object goes; every later Open fails. Frames not yet handed
  // on are dropped.
  void Shutdown();

  // True while the port holds a working line (false while a lost one is
  // away).
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }
  std::string LastOpenError() const;
  std::string PortName() const;
  DWORD PortNumber() const { return portNumber_.load(std::memory_order_relaxed); }
  DWORD PortBit() const { return portBit_.load(std::memory_order_relaxed); }

  // At least 1. Any thread.
  void SetSendQueueLimit(DWORD limit);
  // Replaces the default (DeliverSentCallOnPool); null restores it. Any
  // thread.
  void SetSentCallSink(PacketSentSink sink);

  // ---- Any thread ----

  // Appends the packet to the send queue; a full queue first drops its
  // oldest packets, each told with NotifyCancelled. A missing packet is
  // ignored.
  void EnqueueSend(ref<PacketBase> packet);
  size_t QueuedCount() const;
  const PortCounters& Counters() const { return counters_; }
  // Frames cut and not yet handed on; for tests and diagnostics.
  size_t DispatchPending() const { return dispatch_.Pending(); }
  // Dispatch thread: a received packet dropped for its checksum.
  void CountChecksumError();

 protected:
  DWORD Run() override;
  // Dispatch thread: a received frame, outside every lock of the port.
  // The base lets it go. A class that replaces it calls Shutdown in its
  // own destructor, so that the dispatch thread has ended before it goes.
  virtual void OnPacketReceived(ref<PacketBase> packet);

 private:
  friend class CPacketDispatchThread;

  // ---- Port thread ----
  // Reads what has arrived, each read stamped with the tick after it; true
  // when a byte was read.
  bool ReadAvailable();
  // The line is gone: let go of it, tell it once.
  void LoseLine(const std::string& reason);
  // While the line is lost: waits for the next try to open it again (for
  // good, when the port cannot open it itself) and tries. False when a stop
  // was asked (or the wait itself failed).
  bool AwaitLine();
  void TryReopen();
  // Logs a line from a pool thread, after the port's earlier lines.
  void PostLog(std::u16string line);
  void CompleteFrame(ReceivedFrame& frame);
  // Writes the oldest queued packet when the line allows; otherwise *waitMs
  // is how long until it may (LineClock::kForever with nothing queued).
  bool TrySendNext(DWORD now, DWORD* waitMs);
  void WritePacket(const ref<PacketBase>& packet, DWORD now);
  // The bytes written; *error is the errno of a write that failed for good
  // (0 when none did).
  size_t WriteBytes(const std::vector<BYTE>& bytes, int* error);
  // False when a stop cut the wait short.
  bool WaitUntil(DWORD due);

  // Under openLock_.
  bool StartLocked(SerialLine line, DWORD portBit);
  // Starts the threads without a line: the port thread tries to open port
  // `portNumber`'s device as it would a lost one. False when they cannot
  // be started.
  bool StartWaitingLocked(DWORD portNumber, DWORD portBit);
  void CloseLocked();
  ref<PacketBase> Dequeue();
  // Back to the front of the send queue (a write that reached no line).
  void Requeue(ref<PacketBase> packet);

  LineClock& clock_;
  mutable std::mutex openLock_;  // serialises Open, Close and Shutdown
  // Changed while the port thread is stopped, or by the port thread itself.
  SerialLine line_;
  COwnedHandle lineReadable_;
  mutable std::mutex nameLock_;  // guards portName_: the port thread renames a line it opens again
  std::string portName_;
  std::string lastOpenError_;  // guarded by openLock_
  bool shutDown_ = false;      // guarded by openLock_
  std::atomic<bool> open_{false};
  std::atomic<DWORD> portNumber_{0};
  std::atomic<DWORD> portBit_{1};
  std::mutex sinkLock_;  // guards sentSink_
  PacketSentSink sentSink_;

  // The send queue.
  mutable CCriticalSectionEx queueLock_;
  std::deque<ref<PacketBase>> sendQueue_;          // guarded by queueLock_
  DWORD sendQueueLimit_ = kDefaultSendQueueLimit;  // guarded by queueLock_
  CAutoEvent queued_;                              // set when a packet is queued

  // Port thread state.
  FrameReceiver receiver_{kInterByteTimeoutMs};
  ref<PacketBase> lastSent_;  // kept until its echo comes back
  DWORD lastLineActivity_ = 0;
  DWORD baudRate_ = kDefaultBaudRate;
  std::string lineName_;  // the port name, for the port thread's own use
  bool lineIsTerminal_ = true;
  // The port number whose device is opened again after a loss; 0 for a
  // line given by the caller. Set while the port thread is stopped.
  DWORD reopenPortNumber_ = 0;
  bool lineLost_ = false;
  std::atomic<bool> waitsForLine_{false};
  DWORD lastTryAt_ = 0;  // the loss, then each try to open the line again
  DWORD reopenPause_ = kReopenFirstPauseMs;
  ULONG cancelledAtLoss_ = 0;
  // The line has not been open yet: the device was busy or missing when the
  // port was opened, and the port thread tries it as it tries a lost one.
  bool neverOpened_ = false;
  std::shared_ptr<PortLogLines> log_;

  PortCounters counters_;
  CPacketDispatchThread dispatch_;
};

class CPort;

// The port thread of a CPort: frames it receives are decoded and go to it.
class CHalfDuplexPort : public CComPort {
 public:
  CHalfDuplexPort(CPort& owner, LineClock& clock) : CComPort(clock), owner_(&owner) {}
  ~CHalfDuplexPort() override;

  // The owner hears of no more frames (its teardown).
  void ClearOwner() { owner_.store(nullptr, std::memory_order_release); }

 protected:
  void OnPacketReceived(ref<PacketBase> packet) override;

 private:
  std::atomic<CPort*> owner_;
};

// ---- The scriptable port ----

constexpr DISPID DISPID_PORT_PORTNUMBER = 0x65;
constexpr DISPID DISPID_PORT_OPEN = 0x66;
constexpr DISPID DISPID_PORT_CLOSE = 0x67;
constexpr DISPID DISPID_PORT_PACKETSRECIEVED = 0x68;
constexpr DISPID DISPID_PORT_PACKETSSENT = 0x69;
constexpr DISPID DISPID_PORT_PACKETSCANCELLED = 0x6A;
constexpr DISPID DISPID_PORT_BYTESSENT = 0x6B;
constexpr DISPID DISPID_PORT_BYTESRECIEVED = 0x6C;
constexpr DISPID DISPID_PORT_PACKETSCHECKSUMERROR = 0x6D;
constexpr DISPID DISPID_PORT_PACKETSQUEUED = 0x6E;
constexpr DISPID DISPID_PORT_PACKETSTIMEDOUT = 0x6F;
constexpr DISPID DISPID_PORT_PACKETSALLOCATED = 0x70;
constexpr DISPID DISPID_PORT_PACKETSFREED = 0x71;
constexpr DISPID DISPID_PORT_ISOPEN = 0x72;
constexpr DISPID DISPID_PORT_INFILTERS = 0x320;
constexpr DISPID DISPID_PORT_OUTFILTERS = 0x321;
constexpr DISPID DISPID_PORT_SENDPACKET = 0x322;

// Counter getters answer E_POINTER for a missing out pointer.
struct IPort : IDispatch {
  // A new number takes effect at the next Open.
  STDMETHOD(get_PortNumber)(ULONG* number) = 0;
  STDMETHOD(put_PortNumber)(ULONG number) = 0;
  // S_OK when the port thread runs; E_FAIL when the device cannot be opened.
  STDMETHOD(Open)() = 0;
  STDMETHOD(Close)() = 0;
  STDMETHOD(get_PacketsRecieved)(ULONG* count) = 0;
  STDMETHOD(get_PacketsSent)(ULONG* count) = 0;
  STDMETHOD(get_PacketsCancelled)(ULONG* count) = 0;
  STDMETHOD(get_BytesSent)(ULONG* count) = 0;
  STDMETHOD(get_BytesRecieved)(ULONG* count) = 0;
  STDMETHOD(get_PacketsChecksumError)(ULONG* count) = 0;
  STDMETHOD(get_PacketsQueued)(ULONG* count) = 0;
  STDMETHOD(get_PacketsTimedout)(ULONG* count) = 0;
  // Process-wide counts of the small-block allocator, not per port.
  STDMETHOD(get_PacketsAllocated)(LONG* count) = 0;
  STDMETHOD(get_PacketsFreed)(LONG* count) = 0;
  // E_INVALIDARG for a missing out pointer.
  STDMETHOD(get_isOpen)(VARIANT_BOOL* open) = 0;
};
LV_INTERFACE_ID(IPort, 0x404B277F, 0x741D, 0x4333, 0xA6, 0x87, 0x36, 0x88, 0x8B, 0xD2, 0xB2, 0x98);

struct _ICPort : IPort {
  // The port's filter lists (S_OK with none after the port's teardown).
  STDMETHOD(get_InFilters)(IPacketFilters** filters) = 0;
  STDMETHOD(get_OutFilters)(IPacketFilters** filters) = 0;
  // Sends a packet object, or a new packet filled from any other object
  // as a packet's Assign fills it, straight to this port: no handler
  // filters, no response filter, no loop-back. *result is 0.
  STDMETHOD(SendPacket)(IDispatch* packet, LONG* result) = 0;
};
LV_INTERFACE_ID(_ICPort, 0x1772D668, 0xF578, 0x48AB, 0x96, 0x48, 0x05, 0x36, 0xA1, 0x44, 0x67, 0x5F);

// Where a port passes the frames that passed its checksum test and that its
// own in-filters did not consume: the network handler.
class PortReceiver {
 public:
  // Dispatch thread; `port` is the port's bit. The answer is not used.
  virtual LONG OnPacketReceived(const ref<PacketBase>& packet, DWORD port) = 0;

 protected:
  ~PortReceiver() = default;
};

// Free-threaded: page script, event handlers and the library call it from
// their own threads.
class CPort final : public platform::DispatchObject<CPort, _ICPort, IDestroy, IAgileObject> {
 public:
  explicit CPort(LineClock& clock = SystemLineClock());

  static platform::DispTable<CPort> DispatchMembers();

  // ---- The library's side ----

  // Any thread: the out-filters, then the send queue unless one consumed
  // the packet; then the in-filters marked for destruction leave. 0.
  LONG Send(const ref<PacketBase>& packet);
  // Dispatch thread: 1 when an in-filter consumed the packet. A packet
  // whose checksum flag is clear is counted and dropped.
  LONG OnPacketReceived(const ref<PacketBase>& packet);
  void AddFilter(const ref<FilterBase>& filter);
  // Straight to the send queue.
  void EnqueuePacket(const ref<PacketBase>& packet) { port_.EnqueueSend(packet); }

  // Not counted: the receiver closes (or tears down) the port before it
  // goes, and clears this first when it goes without doing so.
  void SetReceiver(PortReceiver* receiver) { receiver_.store(receiver, std::memory_order_release); }
  void SetPortBit(DWORD bit) { portBit_.store(bit, std::memory_order_relaxed); }
  DWORD PortBit() const { return portBit_.load(std::memory_order_relaxed); }
  void SetSendQueueLimit(DWORD limit) { port_.SetSendQueueLimit(limit); }
  // The port thread object (counters, OpenLine in tests).
  CHalfDuplexPort& Line() { return port_; }
  CPacketFilters* InFilterList() const { return inFilters_.Get(); }
  CPacketFilters* OutFilterList() const { return outFilters_.Get(); }

  // ---- IPort ----
  STDMETHODIMP get_PortNumber(ULONG* number) override;
  STDMETHODIMP put_PortNumber(ULONG number) override;
  STDMETHODIMP Open() override;
  STDMETHODIMP Close() override;
  STDMETHODIMP get_PacketsRecieved(ULONG* count) override;
  STDMETHODIMP get_PacketsSent(ULONG* count) override;
  STDMETHODIMP get_PacketsCancelled(ULONG* count) override;
  STDMETHODIMP get_BytesSent(ULONG* count) override;
  STDMETHODIMP get_BytesRecieved(ULONG* count) override;
  STDMETHODIMP get_PacketsChecksumError(ULONG* count) override;
  STDMETHODIMP get_PacketsQueued(ULONG* count) override;
  STDMETHODIMP get_PacketsTimedout(ULONG* count) override;
  STDMETHODIMP get_PacketsAllocated(LONG* count) override;
  STDMETHODIMP get_PacketsFreed(LONG* count) override;
  STDMETHODIMP get_isOpen(VARIANT_BOOL* open) override;

  // ---- _ICPort ----
  STDMETHODIMP get_InFilters(IPacketFilters** filters) override;
  STDMETHODIMP get_OutFilters(IPacketFilters** filters) override;
  STDMETHODIMP SendPacket(IDispatch* packet, LONG* result) override;

  // ---- IDestroy: closes the port and empties its filter lists ----
  STDMETHODIMP Destroy() override;

 private:
  ~CPort() override;

  // The table's forms of the filter getters (it hands out IDispatch).
  HRESULT GetInFiltersForScript(IDispatch** filters);
  HRESULT GetOutFiltersForScript(IDispatch** filters);
  HRESULT GetCounter(ULONG* out, const std::atomic<ULONG>& counter) const;

  // Kept until the destructor, so that the library may use them from any
  // thread; teardown empties them.
  const ComPtr<CPacketFilters> inFilters_;
  const ComPtr<CPacketFilters> outFilters_;
  std::atomic<DWORD> portNumber_{0xFFFFFFFF};
  std::atomic<DWORD> portBit_{1};
  std::atomic<PortReceiver*> receiver_{nullptr};
  std::atomic<bool> destroyed_{false};
  CModuleObjectLock moduleLock_;
  // Last: its threads are stopped before anything above goes.
  CHalfDuplexPort port_;
};
