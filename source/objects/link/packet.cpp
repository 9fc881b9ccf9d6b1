/*
 * Holds a frame's bytes under a per-record lock (RawPacket). It adds the decoded fields, the link
 * to a script object and the sent notifications (PacketBase), plus a script function to call once
 * the frame is sent (COMPacket). A process-wide delay, read at each PacketBase reset, gives new
 * packets their delay. When a packet goes out, MarkSent stamps its port and time and tells its
 * listener. It then returns a PacketSentCall, whose Deliver later calls the script function with
 * an object built by the caller's maker.
 */
#include "objects/link/packet.h"

#include <algorithm>
#include <new>

#include "common/dispatch_helpers.h"

// ---- The delay of new packets ----

namespace {

// 0 would be a valid delay, so "no Global object" has a mark of its own.
constexpr std::int64_t kNoGlobalDelay = -1;
std::atomic<std::int64_t> g_newPacketDelay{kNoGlobalDelay};

}  // namespace

DWORD NewPacketDelay() {
  const std::int64_t delay = g_newPacketDelay.load(std::memory_order_relaxed);
  // After SetNewPacketDelay(0) this returns 0, not the default.
  return delay == kNoGlobalDelay ? kDefaultPacketDelay : static_cast<DWORD>(delay);
}

// A DWORD widened to 64 bits is never negative, so no stored delay can equal the -1 mark.
void SetNewPacketDelay(DWORD ms) { g_newPacketDelay.store(ms, std::memory_order_relaxed); }
void ClearNewPacketDelay() { g_newPacketDelay.store(kNoGlobalDelay, std::memory_order_relaxed); }

// ---- RawPacket ----

RawPacket::RawPacket() { Reset(); }

void RawPacket::Reset() {
  CLockGuard guard(&lock_);
  bytes_.clear();
  SetFirstByteTime(0);
  SetLastByteTime(0);
  SetExpectedLength(0);
  SetPortNumber(-1);
  // Mask 3 holds bits 1 and 2, so the network bit 1 is among them.
  SetDestinationPorts(3);
}

RawPacket::CountedLock::CountedLock(const RawPacket& packet) : packet_(packet) {
  packet_.lock_.Lock();
  // Counted only while the lock is owned: raised after Lock and lowered before Unlock.
  packet_.lockDepth_.fetch_add(1, std::memory_order_acq_rel);
}

RawPacket::CountedLock::~CountedLock() {
  packet_.lockDepth_.fetch_sub(1, std::memory_order_acq_rel);
  packet_.lock_.Unlock();
}

size_t RawPacket::Count() const {
  CLockGuard guard(&lock_);
  return bytes_.size();
}

BYTE RawPacket::GetAt(size_t index) const {
  CLockGuard guard(&lock_);
  // Out-of-range reads give 0 instead of failing.
  return index < bytes_.size() ? bytes_[index] : 0;
}

bool RawPacket::SetAt(size_t index, BYTE value) {
  CLockGuard guard(&lock_);
  if (index >= bytes_.size()) return false;
  bytes_[index] = value;
  return true;
}

bool RawPacket::Append(BYTE value) {
  CLockGuard guard(&lock_);
  bytes_.push_back(value);
  // True once the count reaches the expected length: with 8 expected, the eighth byte returns
  // true. With 0 expected, as after Reset, every append returns true.
  return static_cast<LONG>(bytes_.size()) >= ExpectedLength();
}

void RawPacket::SetBytes(const BYTE* bytes, size_t count) {
  CLockGuard guard(&lock_);
  bytes_.assign(bytes, bytes + count);
  // The expected length follows the given bytes, so the frame counts as complete.
  SetExpectedLength(static_cast<LONG>(count));
}

size_t RawPacket::GetBytes(BYTE* out, size_t n) const {
  CLockGuard guard(&lock_);
  const size_t count = std::min(n, bytes_.size());
  std::copy_n(bytes_.begin(), count, out);
  return count;
}

std::vector<BYTE> RawPacket::Bytes() const {
  CLockGuard guard(&lock_);
  return bytes_;
}

void RawPacket::RemoveAt(size_t index) {
  CLockGuard guard(&lock_);
  if (index < bytes_.size()) bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(index));
}

void RawPacket::Resize(size_t n) {
  CLockGuard guard(&lock_);
  // Growth fills with 0xFF; shrinking drops bytes from the end.
  bytes_.resize(n, 0xFF);
}

bool RawPacket::CompleteShortFrame(ShortFrameKinds kinds) {
  CLockGuard guard(&lock_);
  return ::CompleteShortFrame(bytes_, kinds);
}

bool RawPacket::CompleteLongFrame() {
  CLockGuard guard(&lock_);
  return ::CompleteLongFrame(bytes_);
}

void RawPacket::CopyFrom(const RawPacket& other) {
  // Copying onto itself only resets the expected length to the present count.
  if (&other == this) {
    SetExpectedLength(static_cast<LONG>(Count()));
    return;
  }
  // Taken from the other record under its lock alone, then stored under
  // ours alone: two records copied into each other at once cannot wait for
  // each other's lock.
  std::vector<BYTE> bytes = other.Bytes();
  CLockGuard guard(&lock_);
  bytes_ = std::move(bytes);
  SetFirstByteTime(other.FirstByteTime());
  SetLastByteTime(other.LastByteTime());
  SetPortNumber(other.PortNumber());
  SetDestinationPorts(other.DestinationPorts());
  SetExpectedLength(static_cast<LONG>(bytes_.size()));
}

bool RawPacket::SameBytes(const RawPacket& other) const {
  // Same pattern as CopyFrom: the other record's lock is released before this one is taken.
  if (&other == this) return true;
  const std::vector<BYTE> theirs = other.Bytes();
  CLockGuard guard(&lock_);
  return bytes_ == theirs;
}

// ---- PacketSentCall ----

HRESULT PacketSentCall::Deliver(const PacketObjectMaker& makeObject) const {
  // The function, the packet and the maker are each required; a missing one gives E_FAIL.
  if (!function_ || !packet_ || !makeObject) return E_FAIL;
  ComPtr<IDispatch> function;
  RETURN_IF_FAILED(function_->GetDispatch(&function));
  ComPtr<IDispatch> object = makeObject(packet_);
  if (!object) return E_FAIL;
  return CallScriptCallback(function.Get(), ComVariant(object.Get()), nullptr);
}

// ---- PacketBase ----

PacketBase::PacketBase() { PacketBase::Reset(); }

PacketBase::~PacketBase() = default;

void PacketBase::Reset() {
  SetFirstByteTime(0);
  SetPortNumber(-1);
  SetDestinationPorts(3);
  // Only the flags are cleared: the fields keep old values, which mean nothing while their flags
  // are clear.
  decoded_.flags = 0;
  SetScriptObject(nullptr);
  SetSentListener(nullptr);
  // The delay is read fresh at each reset, so a later SetNewPacketDelay reaches only packets reset
  // afterwards.
  SetDelay(NewPacketDelay());
}

PacketSentCall PacketBase::MarkSent(LONG port, DWORD time) {
  SetPortNumber(port);
  SetFirstByteTime(time);
  NotifySent();
  // The listener hears of the sending before the script call is taken.
  return TakeSentCall();
}

void PacketBase::NotifySent() {
  if (PacketListener* listener = SentListener()) listener->OnPacketSent(ref<PacketBase>(this));
}

void PacketBase::NotifyCancelled() {
  if (PacketListener* listener = SentListener()) listener->OnPacketCancelled(ref<PacketBase>(this));
}

LONG PacketBase::Release() {
  const LONG count = DecrementCount();
  if (count != 0) return count;
  {
    // The script object normally unlinks itself before it lets the record
    // go; a link still set here holds no reference any more.
    CountedLock hold(*this);
    // Cleared without a Release: the link holds no reference by now.
    scriptObject_ = nullptr;
  }
  delete this;
  return 0;
}

void PacketBase::SetScriptObject(IPacket* object) {
  // The new link's reference is taken before the old one's is given up, and
  // given up outside the lock: it may be the reference that keeps the
  // record alive only when the caller breaks its own promise to hold one.
  if (object) AddRef();
  IPacket* old;
  {
    CLockGuard guard(LockObject());
    old = scriptObject_;
    scriptObject_ = object;
  }
  if (old) Release();
}

IPacket* PacketBase::ScriptObject() const {
  CLockGuard guard(LockObject());
  return scriptObject_;
}

HRESULT PacketBase::SetField(std::u16string_view name, const VARIANT& value) {
  const HRESULT hr = decoded_.namedValues.SetValue(name, grfdexPropCanAll, &value, nullptr);
  // Running out of memory becomes an exception; any other failure is returned.
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  return hr;
}

void PacketBase::QuickDecode() {
  CLockGuard guard(LockObject());
  const std::vector<BYTE>& bytes = LockedBytes();
  // Decoded under the same lock that guards the bytes, so a concurrent write cannot change them
  // partway through.
  QuickDecodeFrame(bytes.data(), bytes.size(), decoded_);
}

BYTE PacketBase::Checksum() const {
  BYTE head[7];
  // At most seven bytes are read; a shorter frame, say five bytes, has its missing bytes summed as
  // 0.
  const size_t count = GetBytes(head, sizeof head);
  return ShortFrameChecksum(head, count);
}

// ---- COMPacket ----

HRESULT COMPacket::SetPacketSent(IDispatch* function) {
  // Registered (and the old one revoked) outside the lock: neither may wait
  // on the record.
  std::shared_ptr<const CComGITPtr2<IDispatch>> registered;
  if (function) {
    auto reference = std::make_shared<CComGITPtr2<IDispatch>>();
    // A failed registration returns before the swap, so the old function stays in place.
    RETURN_IF_FAILED(reference->Attach(function));
    registered = std::move(reference);
  }
  {
    CLockGuard guard(LockObject());
    // After the swap `registered` holds the old registration, which is released once the guard is
    // gone.
    packetSent_.swap(registered);
  }
  return S_OK;
}

HRESULT COMPacket::GetPacketSent(IDispatch** function) const {
  if (!function) return E_POINTER;
  *function = nullptr;
  std::shared_ptr<const CComGITPtr2<IDispatch>> registered;
  {
    CLockGuard guard(LockObject());
    registered = packetSent_;
  }
  // With no function set, the answer is S_OK and a null pointer.
  if (!registered) return S_OK;
  return registered->GetDispatch(function);
}

bool COMPacket::HasPacketSent() const {
  CLockGuard guard(LockObject());
  return packetSent_ != nullptr;
}

PacketSentCall COMPacket::TakeSentCall() {
  std::shared_ptr<const CComGITPtr2<IDispatch>> function;
  {
    CLockGuard guard(LockObject());
    function = packetSent_;
  }
  // No registered function gives an empty call.
  if (!function) return {};
  return PacketSentCall(ref<PacketBase>(this), std::move(function));
}
