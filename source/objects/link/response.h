// Packets with response: a question frame that waits for its answer and is
// repeated, with a doubling wait, until the answer comes or its tries run
// out.
//
//   COMFilterWithResponse   one exchange: at once the packet that is sent
//                           (COMPacket), the incoming filter that knows the
//                           answer (COMFilter), the listener the port tells
//                           when the question was written, and the handler
//                           of its time-out timers
//   PacketTimeOutTimer      the time-out of one port: writes the question
//                           again, doubling its wait, until tries run out
//   RetryPresetPacket       ready-made preset request and its answer pattern
//   RetryRequestLevelPacket ready-made logical level request
//
// How one exchange runs: the network handler's Send adds the filter part,
// disabled, to its incoming list and queues the question; the port writes
// it and tells OnPacketSent (which enables the filter and starts the port's
// timer, one time-out from that write); then either an incoming frame
// matches (OnMatch: answered, the filter leaves its list), or the timer
// fires (OnTimeout: the question is queued again with a doubled wait, or
// the exchange gives up and calls its on-time-out function), or the port
// drops the question from its full queue (OnPacketCancelled: the exchange
// ends silently).
//
// With tries n and time-out T the question is written at most n times, and
// after its k-th write the exchange waits T x 2^(k-1) ms from that write.
//
// Threads: OnPacketSent on the port thread, OnMatch on the thread that runs
// the incoming list, OnTimeout and PacketTimeOutTimer::Retry on the
// schedule thread, OnPacketCancelled on the sending thread that overflowed
// the queue. The exchange's lock guards its map of timers; the flags are
// single atomics. Lock order: the packet's lock (the port holds it while it
// reports the write), then the exchange's, then the scheduler's queue lock.
// The on-time-out function is a global-interface-table registration called
// from the schedule thread through its apartment, never under a lock of the
// exchange.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "objects/base/git_ref.h"
#include "objects/link/filters.h"
#include "objects/link/packet.h"
#include "objects/link/standard_frames.h"
#include "objects/timers/timers.h"

class PacketTimeOutTimer final : public TimerBase {
 public:
  PacketTimeOutTimer() = default;

  // Current time-out and period `timeoutMs`, one-shot, `tries` writes in
  // all, the question and the identifier of the port it goes out of.
  void Setup(LONG timeoutMs, LONG tries, ref<PacketBase> packet, LONG port);
  // Schedule thread: counts a try; when one is left, doubles the wait
  // (the timer turns periodic) and queues the question again straight on
  // its port (no outgoing filters of the handler, no loop-back). False when
  // no try is left or the port cannot be found: the exchange gives up.
  bool Retry();

  LONG TriesLeft() const { return triesLeft_.load(std::memory_order_acquire); }
  LONG CurrentTimeout() const { return currentTimeout_.load(std::memory_order_acquire); }
  LONG PortId() const { return port_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;  // guards packet_
  ref<PacketBase> packet_;
  std::atomic<LONG> port_{0};
  std::atomic<LONG> triesLeft_{0};
  std::atomic<LONG> currentTimeout_{0};
};

class COMFilterWithResponse : public COMFilter,
                              public COMPacket,
                              public PacketListener,
                              public TimeoutHandler {
 public:
  static constexpr LONG kDefaultTries = 3;
  static constexpr LONG kDefaultTimeoutMs = 100;

  COMFilterWithResponse(LONG tries = kDefaultTries, LONG timeoutMs = kDefaultTimeoutMs);
  ~COMFilterWithResponse() override;

  // Filter part enabled and not marked for destruction, its script object
  // let go; packet part back to its defaults; not answered; this object
  // listens for the question's writes.
  void Reset() override;

  bool HasResponse() const override { return true; }

  // ---- The exchange ----
  void OnPacketSent(ref<PacketBase> packet) override;
  void OnPacketCancelled(ref<PacketBase> packet) override;
  void OnTimeout(ref<TimerBase> timer) override;
  LONG OnMatch(const ref<PacketBase>& packet) override;
  // Stops the timer's firing for this exchange and empties its port's
  // entry (when it still holds that timer).
  void RemoveTimerEntry(const ref<TimerBase>& timer);

  bool Answered() const { return answered_.load(std::memory_order_acquire); }
  LONG Tries() const { return tries_.load(std::memory_order_relaxed); }
  void SetTries(LONG tries) { tries_.store(tries, std::memory_order_relaxed); }
  LONG TimeoutMs() const { return timeout_.load(std::memory_order_relaxed); }
  void SetTimeoutMs(LONG ms) { timeout_.store(ms, std::memory_order_relaxed); }

  // The function called, with the packet's script object as its argument
  // and `this`, when the exchange gives up. Set on a thread where it is
  // valid; null clears it. The registration's failure is answered.
  HRESULT SetOnTimeout(IDispatch* function);
  // For the calling thread, counted; null (S_OK) when none.
  HRESULT GetOnTimeout(IDispatch** function) const;

  // The timer of a port, for diagnostics and tests; none when there is no
  // entry or it was emptied.
  ref<PacketTimeOutTimer> TimerOfPort(LONG port) const;

 protected:
  // Lets go of the script functions, the packet-sent function, the timers
  // and the on-time-out function (the destructor).
  void Detach();

 private:
  std::atomic<LONG> tries_;
  std::atomic<LONG> timeout_;
  std::atomic<bool> answered_{false};
  mutable std::mutex lock_;  // guards timers_ and onTimeout_
  std::map<LONG, ref<PacketTimeOutTimer>> timers_;
  CComGITPtr2<IDispatch> onTimeout_;
};

// 1C area 00 63 00 00 join check; answered by 1C area * 62 * * join *.
class RetryPresetPacket final : public COMFilterWithResponse {
 public:
  RetryPresetPacket(BYTE area, BYTE join, LONG tries, LONG timeoutMs);
  void Reset() override;

 private:
  const BYTE area_;
  const BYTE join_;
};

// 1C area channel 61 00 00 join check (channel as the frame carries it);
// answered by 1C area channel 60 * * join *.
class RetryRequestLevelPacket final : public COMFilterWithResponse {
 public:
  RetryRequestLevelPacket(BYTE area, BYTE join, BYTE channelByte, LONG tries, LONG timeoutMs);
  void Reset() override;

 private:
  const BYTE area_;
  const BYTE join_;
  const BYTE channelByte_;
};

// The maker the standard frames use for their requests with a retry delay.
class RetryRequestMaker final : public IRetryRequestMaker {
 public:
  ref<PacketBase> MakeRetryPresetRequest(BYTE area, BYTE join, LONG tries, LONG timeoutMs) override;
  ref<PacketBase> MakeRetryLevelRequest(BYTE area, BYTE join, BYTE channelByte, LONG tries,
                                        LONG timeoutMs) override;
};

// One maker for the process.
IRetryRequestMaker& DefaultRetryRequestMaker();
