/*
 * Runs one request-and-answer exchange on the link. The same object is the question packet that is
 * sent, the filter that recognises its answer, and the handler of per-port time-out timers.
 * OnPacketSent enables the filter and starts the port's timer. OnTimeout either has the timer
 * resend with a doubled wait, or ends the exchange and calls the script's on-time-out function.
 * OnMatch marks the exchange answered and ends it. Timers sit in a map keyed by port under lock_,
 * and an ended exchange's entry is set to null rather than erased.
 */
#include "objects/link/response.h"

#include <new>
#include <vector>

#include "common/dispatch_helpers.h"
#include "objects/link/frames.h"
#include "objects/link/network_handler.h"
#include "objects/link/packet_object.h"

// ---- PacketTimeOutTimer ----

void PacketTimeOutTimer::Setup(LONG timeoutMs, LONG tries, ref<PacketBase> packet, LONG port) {
  // The timeout is stored together with the period so that Retry doubles from the wait actually in
  // use.
  currentTimeout_.store(timeoutMs, std::memory_order_release);
  SetPeriod(timeoutMs);
  SetOneShot(1);
  triesLeft_.store(tries, std::memory_order_release);
  port_.store(port, std::memory_order_release);
  std::lock_guard<std::mutex> lock(mutex_);
  packet_ = std::move(packet);
}

bool PacketTimeOutTimer::Retry() {
  // The count of tries includes the first write. With tries 3 and T 100: the first firing leaves 2
  // and resends with a 200 ms wait, the second leaves 1 and resends with 400 ms, and the third
  // reaches 0, so the exchange gives up after three writes.
  if (triesLeft_.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) return false;
  const LONG doubled = currentTimeout_.load(std::memory_order_acquire) * 2;
  currentTimeout_.store(doubled, std::memory_order_release);
  SetPeriod(doubled);
  // Periodic from here on, so the timer fires again after the doubled period without another
  // Start.
  SetOneShot(0);

  ComPtr<CPort> port = FindPortOfGlobal(static_cast<DWORD>(port_.load(std::memory_order_acquire)));
  if (!port) return false;
  ref<PacketBase> packet;
  {
    // The packet is copied under mutex_ and sent after the lock is released, so Send never runs
    // while mutex_ is held.
    std::lock_guard<std::mutex> lock(mutex_);
    packet = packet_;
  }
  if (!packet) return false;
  port->Send(packet);
  return true;
}

// ---- COMFilterWithResponse ----

COMFilterWithResponse::COMFilterWithResponse(LONG tries, LONG timeoutMs)
    : tries_(tries), timeout_(timeoutMs) {
  // Calls the base Reset explicitly; a derived constructor calls its own Reset afterwards, which
  // runs this one a second time.
  COMFilterWithResponse::Reset();
}

COMFilterWithResponse::~COMFilterWithResponse() { Detach(); }

void COMFilterWithResponse::Reset() {
  COMFilter::Reset();
  PacketBase::Reset();
  answered_.store(false, std::memory_order_release);
  SetSentListener(this);
}

void COMFilterWithResponse::OnPacketSent(ref<PacketBase> /*packet*/) {
  // Enabled only now: the loop-back copy of the question, which the
  // sending thread runs through the incoming list, is not its answer.
  StoreEnable(1);
  const LONG port = PortNumber();
  std::lock_guard<std::mutex> lock(lock_);
  auto entry = timers_.find(port);
  ref<PacketTimeOutTimer> timer;
  // The first write on a port creates that port's timer, bound to this packet and handler. A
  // resend on the same port finds the existing entry instead.
  if (entry == timers_.end()) {
    timer = new PacketTimeOutTimer();
    timer->Init();
    timer->Setup(timeout_.load(std::memory_order_relaxed), tries_.load(std::memory_order_relaxed),
                 ref<PacketBase>(this), port);
    timer->SetHandler(ref<TimeoutHandler>(this));
    timers_.emplace(port, timer);
  } else {
    // An emptied entry: the exchange has ended on this port.
    timer = entry->second;
  }
  // A null entry means the exchange has ended on this port, so no timer is restarted.
  if (timer) {
    timer->Stop();
    timer->Start();
  }
}

void COMFilterWithResponse::OnPacketCancelled(ref<PacketBase> /*packet*/) { SetDestroyNow(1); }

void COMFilterWithResponse::OnTimeout(ref<TimerBase> timer) {
  // The answer arrived before this firing, so the exchange ends without another try.
  if (answered_.load(std::memory_order_acquire)) {
    SetDestroyNow(1);
    RemoveTimerEntry(timer);
    return;
  }
  auto* packetTimer = dynamic_cast<PacketTimeOutTimer*>(timer.Get());
  if (!packetTimer) return;
  if (packetTimer->Retry()) return;

  // Giving up.
  SetDestroyNow(1);
  // The handler is detached and the timer stopped before the script runs, so no further firing
  // reaches this object.
  timer->ReleaseHandler();
  timer->Stop();
  ComPtr<IDispatch> object;
  if (IPacket* scriptObject = PacketBase::ScriptObject()) object = ComPtr<IDispatch>::QueryFrom(scriptObject);
  if (object) {
    CComGITPtr2<IDispatch> callback;
    {
      std::lock_guard<std::mutex> lock(lock_);
      try {
        // The registration is copied under lock_ and called after the lock is released, so the
        // script never runs under it.
        callback = onTimeout_;
      } catch (...) {
        // No copy, no call: the exchange still ends.
      }
    }
    ComPtr<IDispatch> function;
    if (!callback.IsEmpty() && SUCCEEDED(callback.CopyTo(&function)) && function) {
      ComVariant result;
      // Its answer and its failures change nothing.
      CallFunctionWithThis(function.Get(), ComVariant(object.Get()), &result, object.Get());
    }
  }
  SetDestroyNow(1);
  RemoveTimerEntry(timer);
}

void COMFilterWithResponse::RemoveTimerEntry(const ref<TimerBase>& timer) {
  auto* packetTimer = dynamic_cast<PacketTimeOutTimer*>(timer.Get());
  if (!packetTimer) return;
  packetTimer->SetOneShot(1);
  packetTimer->SetEnabled(0);
  packetTimer->ReleaseHandler();
  std::lock_guard<std::mutex> lock(lock_);
  auto entry = timers_.find(packetTimer->PortId());
  // The pointer is compared so that an older timer cannot empty an entry that now holds a
  // different timer.
  if (entry != timers_.end() && entry->second.Get() == packetTimer) entry->second = nullptr;
}

LONG COMFilterWithResponse::OnMatch(const ref<PacketBase>& packet) {
  // The filter is disabled and answered_ is set before the base match runs, so a timer firing
  // meanwhile ends the exchange instead of resending.
  SetEnable(0);
  answered_.store(true, std::memory_order_release);
  const LONG consumed = COMFilter::OnMatch(packet);
  SetDestroyNow(1);
  return consumed;
}

HRESULT COMFilterWithResponse::SetOnTimeout(IDispatch* function) {
  CComGITPtr2<IDispatch> registration;
  // A null function leaves the registration empty, so the swap clears the callback. The old
  // registration is released when this function returns, after the lock.
  if (function) RETURN_IF_FAILED(registration.Attach(function));
  std::lock_guard<std::mutex> lock(lock_);
  std::swap(onTimeout_, registration);
  return S_OK;
}

HRESULT COMFilterWithResponse::GetOnTimeout(IDispatch** function) const {
  if (!function) return E_POINTER;
  *function = nullptr;
  std::lock_guard<std::mutex> lock(lock_);
  if (onTimeout_.IsEmpty()) return S_OK;
  return onTimeout_.CopyTo(function);
}

ref<PacketTimeOutTimer> COMFilterWithResponse::TimerOfPort(LONG port) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto entry = timers_.find(port);
  return entry == timers_.end() ? ref<PacketTimeOutTimer>() : entry->second;
}

void COMFilterWithResponse::Detach() {
  COMFilter::Clear();
  ClearPacketSent();
  // Timers and callback are swapped out under lock_, and their handlers are released outside it.
  std::map<LONG, ref<PacketTimeOutTimer>> timers;
  CComGITPtr2<IDispatch> onTimeout;
  {
    std::lock_guard<std::mutex> lock(lock_);
    timers.swap(timers_);
    std::swap(onTimeout, onTimeout_);
  }
  for (auto& entry : timers) {
    if (entry.second) entry.second->ReleaseHandler();
  }
}

// ---- The ready-made requests ----

namespace {

void BuildRequest(COMFilterWithResponse& request, const BYTE (&question)[7],
                  const std::vector<WORD>& answer) {
  BYTE frame[8];
  std::copy(question, question + 7, frame);
  // The eighth byte is the checksum of the first seven.
  frame[7] = ShortFrameChecksum(frame, 7);
  request.SetBytes(frame, 8);
  request.ClearPattern();
  request.AppendPattern(answer);
}

constexpr WORD kAny = kPatternAnyByte;

}  // namespace

RetryPresetPacket::RetryPresetPacket(BYTE area, BYTE join, LONG tries, LONG timeoutMs)
    : COMFilterWithResponse(tries, timeoutMs), area_(area), join_(join) {
  RetryPresetPacket::Reset();
}

void RetryPresetPacket::Reset() {
  COMFilterWithResponse::Reset();
  // With area 0x05 and join 0x10, the question is 1C 05 00 63 00 00 10 plus its checksum, and any
  // frame 1C 05 ? 62 ? ? 10 ? answers it.
  BuildRequest(*this, {0x1C, area_, 0x00, 0x63, 0x00, 0x00, join_},
               {0x1C, area_, kAny, 0x62, kAny, kAny, join_, kAny});
}

RetryRequestLevelPacket::RetryRequestLevelPacket(BYTE area, BYTE join, BYTE channelByte, LONG tries,
                                                 LONG timeoutMs)
    : COMFilterWithResponse(tries, timeoutMs), area_(area), join_(join), channelByte_(channelByte) {
  RetryRequestLevelPacket::Reset();
}

void RetryRequestLevelPacket::Reset() {
  COMFilterWithResponse::Reset();
  BuildRequest(*this, {0x1C, area_, channelByte_, 0x61, 0x00, 0x00, join_},
               {0x1C, area_, channelByte_, 0x60, kAny, kAny, join_, kAny});
}

ref<PacketBase> RetryRequestMaker::MakeRetryPresetRequest(BYTE area, BYTE join, LONG tries, LONG timeoutMs) {
  ref<PacketBase> made;  // none when it cannot be made
  // made is assigned only when construction completes; otherwise it stays empty.
  platform::CallGuarded([&] { made = new RetryPresetPacket(area, join, tries, timeoutMs); });
  return made;
}

ref<PacketBase> RetryRequestMaker::MakeRetryLevelRequest(BYTE area, BYTE join, BYTE channelByte, LONG tries,
                                                         LONG timeoutMs) {
  ref<PacketBase> made;  // none when it cannot be made
  platform::CallGuarded(
      [&] { made = new RetryRequestLevelPacket(area, join, channelByte, tries, timeoutMs); });
  return made;
}

IRetryRequestMaker& DefaultRetryRequestMaker() {
  // A function-local static, built once on first use; C++ makes that first construction safe
  // across threads.
  static RetryRequestMaker maker;
  return maker;
}
