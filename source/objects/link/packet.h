// Packet records: one Orbel frame inside the library, with its own lock,
// the port it came in on or went out of, the ports it is to go out of, its
// timing, its decoded fields and the named values that decoders and script
// attach to it.
//
//   RawPacket     the bare frame buffer a serial port fills byte by byte
//   PacketBase    + the intrusive count, the delay, the decoded form and the
//                 link to a script object; lives in a small block
//   COMPacket     + the script function called once the packet was sent
//
// Records are held by ref<> and handed along by ref copies, never copied.
//
// Threads: the bytes and the header fields may be used from any thread (the
// bytes under the record's lock, the header fields atomically). The decoded
// fields and named values are written by the one thread that decodes the
// packet before it hands the packet on, and are not locked.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/dispatch_ex_params.h"
#include "common/lock.h"
#include "common/refcounted.h"
#include "objects/base/allocator.h"
#include "objects/base/git_ref.h"
#include "objects/link/frames.h"

struct IPacket;  // the packet script object's interface
class PacketBase;

// ---- The delay of new packets ----

constexpr DWORD kDefaultPacketDelay = 30;

// The delay that new packets get: the Global object's packet delay while a
// Global object exists, else kDefaultPacketDelay. The Global object sets it
// when it starts and when its PacketDelay changes, and clears it at its
// teardown. Any thread.
DWORD NewPacketDelay();
void SetNewPacketDelay(DWORD ms);
void ClearNewPacketDelay();

// ---- RawPacket ----

class RawPacket {
 public:
  RawPacket();
  virtual ~RawPacket() = default;
  RawPacket(const RawPacket&) = delete;
  RawPacket& operator=(const RawPacket&) = delete;

  // An empty frame with the header at its defaults: no port (-1),
  // destination ports 3, times and expected length 0.
  void Reset();

  // A hold of the record's lock that counts in its lock depth, for a holder
  // that uses the record as one step over several calls (the port from
  // copying the bytes to the end of the wait after writing them). The lock
  // is recursive; the record must outlive the hold.
  class CountedLock {
   public:
    explicit CountedLock(const RawPacket& packet);
    ~CountedLock();
    CountedLock(const CountedLock&) = delete;
    CountedLock& operator=(const CountedLock&) = delete;

   private:
    const RawPacket& packet_;
  };
  // Counted holds outstanding; for diagnostics.
  LONG LockDepth() const { return lockDepth_.load(std::memory_order_acquire); }

  // ---- Bytes, each under the lock ----
  size_t Count() const;
  // 0 for an index beyond the bytes.
  BYTE GetAt(size_t index) const;
  // False (and nothing changes) for an index beyond the bytes.
  bool SetAt(size_t index, BYTE value);
  // Adds a received byte; true once the frame has its expected length.
  bool Append(BYTE value);
  // Replaces every byte; the expected length becomes the count.
  void SetBytes(const BYTE* bytes, size_t count);
  void SetBytes(const std::vector<BYTE>& bytes) { SetBytes(bytes.data(), bytes.size()); }
  // Copies min(n, Count()) bytes from the start; answers how many.
  size_t GetBytes(BYTE* out, size_t n) const;
  std::vector<BYTE> Bytes() const;
  // Removes the byte at `index`; nothing for an index beyond the bytes.
  void RemoveAt(size_t index);
  // Grows or shrinks to `n` bytes; new bytes are 0xFF.
  void Resize(size_t n);
  // The completion rules of frames that script assembles (objects/link/frames.h).
  bool CompleteShortFrame(ShortFrameKinds kinds);
  bool CompleteLongFrame();

  // The other record's bytes, times, port number and destination ports; the
  // expected length becomes the count. Safe against a copy the other way
  // at the same time (the two locks are never held together).
  void CopyFrom(const RawPacket& other);
  // Same count and same bytes (the port's test for the echo of its frame).
  bool SameBytes(const RawPacket& other) const;

  // ---- Header ----
  // The port the frame arrived on or was last written to (its bit in the
  // destination mask), -1 for none.
  LONG PortNumber() const { return portNumber_.load(std::memory_order_relaxed); }
  void SetPortNumber(LONG port) { portNumber_.store(port, std::memory_order_relaxed); }
  DWORD DestinationPorts() const { return destinationPorts_.load(std::memory_order_relaxed); }
  void SetDestinationPorts(DWORD mask) { destinationPorts_.store(mask, std::memory_order_relaxed); }
  // Tick of the first received byte; for a sent packet, of its writing.
  DWORD FirstByteTime() const { return firstByteTime_.load(std::memory_order_relaxed); }
  void SetFirstByteTime(DWORD tick) { firstByteTime_.store(tick, std::memory_order_relaxed); }
  // Tick of the latest received byte (the receiver's inter-byte time-out).
  DWORD LastByteTime() const { return lastByteTime_.load(std::memory_order_relaxed); }
  void SetLastByteTime(DWORD tick) { lastByteTime_.store(tick, std::memory_order_relaxed); }
  // The length the receiver waits for.
  LONG ExpectedLength() const { return expectedLength_.load(std::memory_order_relaxed); }
  void SetExpectedLength(LONG length) { expectedLength_.store(length, std::memory_order_relaxed); }

 protected:
  CLockable* LockObject() const { return &lock_; }
  // The bytes themselves, for a caller that holds the lock.
  const std::vector<BYTE>& LockedBytes() const { return bytes_; }

 private:
  mutable CCriticalSectionEx lock_;
  mutable std::atomic<LONG> lockDepth_{0};
  std::vector<BYTE> bytes_;  // guarded by lock_
  std::atomic<LONG> portNumber_{-1};
  std::atomic<DWORD> destinationPorts_{3};
  std::atomic<DWORD> firstByteTime_{0};
  std::atomic<DWORD> lastByteTime_{0};
  std::atomic<LONG> expectedLength_{0};
};

// ---- Decoded form ----

// The decoded fields (objects/link/frames.h) and the named values ("Level",
// "Preset", ... and members that script adds; DISPIDs from 10000).
struct DecodedPacket : FrameFields {
  DecodedPacket() { namedValues.SetFirstDispID(kFirstNamedValueDispID); }
  static constexpr DISPID kFirstNamedValueDispID = 10000;
  CDispatchExParams namedValues;
};

// Told when a packet it watches has been written or dropped from a full
// send queue; runs on the thread that did it, under the packet's lock.
class PacketListener {
 public:
  virtual void OnPacketSent(ref<PacketBase> packet) {}
  virtual void OnPacketCancelled(ref<PacketBase> packet) {}

 protected:
  virtual ~PacketListener() = default;
};

// Makes the script object that a packet's script function receives (the
// packet script object's maker); null when none can be made.
using PacketObjectMaker = std::function<ComPtr<IDispatch>(const ref<PacketBase>& packet)>;

// The script side of one sent notification: the packet and its packet-sent
// function, taken out of the record under its lock, to be delivered after
// the lock is released, on a thread that may wait for script (never the
// port thread: the serial line does not wait for script). Empty when the
// packet has no function.
class PacketSentCall {
 public:
  PacketSentCall() = default;
  PacketSentCall(ref<PacketBase> packet, std::shared_ptr<const CComGITPtr2<IDispatch>> function)
      : packet_(std::move(packet)), function_(std::move(function)) {}

  explicit operator bool() const { return function_ != nullptr; }
  const ref<PacketBase>& Packet() const { return packet_; }

  // Calls the function with a new script object for the packet (the record
  // shared, not copied) as its one argument; the function's result is
  // dropped. The thread must have joined COM. Answers the call's code, or
  // the failure that prevented it (E_FAIL when there is nothing to call or
  // no script object could be made).
  HRESULT Deliver(const PacketObjectMaker& makeObject) const;

 private:
  ref<PacketBase> packet_;
  std::shared_ptr<const CComGITPtr2<IDispatch>> function_;
};

// ---- PacketBase ----

class PacketBase : public RawPacket, public virtual RefCounted, public SmallBlockPooled {
 public:
  PacketBase();
  ~PacketBase() override;

  // The header back to its defaults (times, port, destination ports, flags,
  // listener, delay = NewPacketDelay(); a linked script object is unlinked).
  // The bytes are not touched: RawPacket::Reset empties them.
  virtual void Reset();

  // Called by the port right after writing the frame, under the record's
  // lock: sets the port number and the time of writing, then NotifySent.
  // Answers the script call, which the port hands to a thread that may wait
  // for script; it never waits for that call while it holds the lock.
  [[nodiscard]] PacketSentCall MarkSent(LONG port, DWORD time);
  // Tells the sent listener, if any.
  virtual void NotifySent();
  virtual void NotifyCancelled();
  // True in the packets that wait for an answer.
  virtual bool HasResponse() const { return false; }

  // At 0 the script link, if still set, is cleared and the record is
  // destroyed; its memory goes back to the small-block allocator.
  LONG Release() override;

  // Links the packet's script object (not counted; while linked, the record
  // holds one reference on itself). Null unlinks. The caller holds a
  // reference of its own.
  void SetScriptObject(IPacket* object);
  IPacket* ScriptObject() const;

  // Not counted: the listener outlives the packet's being sent or dropped.
  void SetSentListener(PacketListener* listener) { listener_.store(listener, std::memory_order_release); }
  PacketListener* SentListener() const { return listener_.load(std::memory_order_acquire); }

  // Extra quiet time in ms that the port waits after writing the packet.
  DWORD Delay() const { return delay_.load(std::memory_order_relaxed); }
  void SetDelay(DWORD ms) { delay_.store(ms, std::memory_order_relaxed); }

  DecodedPacket& Decoded() { return decoded_; }
  const DecodedPacket& Decoded() const { return decoded_; }
  // Stores a copy of the value as the named value `name` (names match with
  // case), creating it when new. Raises std::bad_alloc when out of memory;
  // answers a failed value copy.
  HRESULT SetField(std::u16string_view name, const VARIANT& value);
  // Rebuilds the decoded fields from the bytes (objects/link/frames.h).
  void QuickDecode();
  // The check byte of an 8-byte frame over b0 to b6.
  BYTE Checksum() const;

 protected:
  // The script call for a sent notification; none here.
  virtual PacketSentCall TakeSentCall() { return {}; }

 private:
  std::atomic<DWORD> delay_{kDefaultPacketDelay};
  DecodedPacket decoded_;
  IPacket* scriptObject_ = nullptr;  // guarded by the lock
  std::atomic<PacketListener*> listener_{nullptr};
};

// ---- COMPacket ----

// The record behind every script-visible packet.
class COMPacket : public PacketBase {
 public:
  COMPacket() = default;

  // The script property PacketSent. Set on a thread where `function` is
  // valid (script's own); it is registered in the global interface table so
  // that any thread can call it. Null clears it.
  HRESULT SetPacketSent(IDispatch* function);
  // The function as a pointer valid on the calling thread, counted for the
  // caller; null (S_OK) when none is set.
  HRESULT GetPacketSent(IDispatch** function) const;
  void ClearPacketSent() { SetPacketSent(nullptr); }
  bool HasPacketSent() const;

 protected:
  PacketSentCall TakeSentCall() override;

 private:
  // Shared with the sent calls under way, so that replacing it never waits
  // for one; guarded by the lock.
  std::shared_ptr<const CComGITPtr2<IDispatch>> packetSent_;
};
