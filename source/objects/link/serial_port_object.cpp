// The scriptable port (CPort); the threads behind it are in serial_port.cpp.
#include <new>

#include "objects/base/allocator.h"
#include "objects/events/global_link.h"
#include "objects/link/packet_object.h"
#include "objects/link/serial_port.h"
#include "platform/base/format.h"

CPort::CPort(LineClock& clock)
    : inFilters_(CreatePacketFilters()), outFilters_(CreatePacketFilters()), port_(*this, clock) {}

// The destructor calls Destroy, so a port destroyed earlier through IDestroy is shut down again
// here, while its filter lists are destroyed only once.
CPort::~CPort() { Destroy(); }

platform::DispTable<CPort> CPort::DispatchMembers() {
  // The table is built once and shared by every CPort, and each string is the exact name a script
  // uses for that member, so renaming an entry changes what scripts must call.
  static const platform::DispMember<CPort> kMembers[] = {
      platform::DispProp(u"PortNumber", DISPID_PORT_PORTNUMBER, &CPort::get_PortNumber,
                         &CPort::put_PortNumber),
      platform::DispMethod(u"Open", DISPID_PORT_OPEN, &CPort::Open),
      platform::DispMethod(u"Close", DISPID_PORT_CLOSE, &CPort::Close),
      platform::DispProp(u"PacketsRecieved", DISPID_PORT_PACKETSRECIEVED, &CPort::get_PacketsRecieved),
      platform::DispProp(u"PacketsSent", DISPID_PORT_PACKETSSENT, &CPort::get_PacketsSent),
      platform::DispProp(u"PacketsCancelled", DISPID_PORT_PACKETSCANCELLED, &CPort::get_PacketsCancelled),
      platform::DispProp(u"BytesSent", DISPID_PORT_BYTESSENT, &CPort::get_BytesSent),
      platform::DispProp(u"BytesRecieved", DISPID_PORT_BYTESRECIEVED, &CPort::get_BytesRecieved),
      platform::DispProp(u"PacketsChecksumError", DISPID_PORT_PACKETSCHECKSUMERROR,
                         &CPort::get_PacketsChecksumError),
      platform::DispProp(u"PacketsQueued", DISPID_PORT_PACKETSQUEUED, &CPort::get_PacketsQueued),
      platform::DispProp(u"PacketsTimedout", DISPID_PORT_PACKETSTIMEDOUT, &CPort::get_PacketsTimedout),
      platform::DispProp(u"PacketsAllocated", DISPID_PORT_PACKETSALLOCATED, &CPort::get_PacketsAllocated),
      platform::DispProp(u"PacketsFreed", DISPID_PORT_PACKETSFREED, &CPort::get_PacketsFreed),
      platform::DispProp(u"isOpen", DISPID_PORT_ISOPEN, &CPort::get_isOpen),
      platform::DispProp(u"InFilters", DISPID_PORT_INFILTERS, &CPort::GetInFiltersForScript),
      platform::DispProp(u"OutFilters", DISPID_PORT_OUTFILTERS, &CPort::GetOutFiltersForScript),
      platform::DispMethod(u"SendPacket", DISPID_PORT_SENDPACKET, &CPort::SendPacket),
  };
  return kMembers;
}

// ---- The library's side ----

LONG CPort::Send(const ref<PacketBase>& packet) {
  // A null packet skips filtering and sending, but the in-filters are still cleaned up below.
  if (packet) {
    // A packet an out-filter consumed is not sent, and nothing else happens.
    if (outFilters_ && outFilters_->Process(packet) == 1) return 0;
    port_.EnqueueSend(packet);
  }
  // Cleanup of the in-filters runs after every Send, whether the packet was sent, consumed by an
  // out-filter or null, and Send always returns 0.
  if (inFilters_) inFilters_->Cleanup();
  return 0;
}

// Returns 1 only when an in-filter consumed the packet, and 0 when it was rejected, forwarded or
// dropped.
LONG CPort::OnPacketReceived(const ref<PacketBase>& packet) {
  // Wrong checksums, noise bytes and fragments all end here.
  if (!packet->Decoded().Has(kFlagChecksum)) {
    // A packet without a valid checksum is only counted, and neither the in-filters nor the
    // receiver see it.
    port_.CountChecksumError();
    return 0;
  }
  // A packet consumed by an in-filter never reaches the receiver.
  if (inFilters_ && inFilters_->Process(packet) == 1) return 1;
  // With no receiver set, a valid unconsumed packet is dropped and 0 is still returned.
  if (PortReceiver* receiver = receiver_.load(std::memory_order_acquire))
    receiver->OnPacketReceived(packet, PortBit());
  return 0;
}

// Filters added from the library go to the in-filter list only, and they are ignored if that list
// could not be created.
void CPort::AddFilter(const ref<FilterBase>& filter) {
  if (inFilters_) inFilters_->AddFilter(filter);
}

// ---- IPort ----

HRESULT CPort::get_PortNumber(ULONG* number) {
  if (!number) return E_POINTER;
  *number = portNumber_.load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT CPort::put_PortNumber(ULONG number) {
  // The number is only read when Open runs, so changing it on an open port takes effect at the
  // next Open.
  portNumber_.store(number, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CPort::Open() {
  // Once Destroy has run, the port cannot be reopened.
  if (destroyed_.load(std::memory_order_acquire)) return E_FAIL;
  const DWORD number = portNumber_.load(std::memory_order_relaxed);
  // The port is opened with this object's PortBit, the same bit OnPacketReceived passes to the
  // receiver.
  if (port_.Open(number, PortBit())) return S_OK;
  // The caller learns only E_FAIL; the reason goes to the log, where the
  // person setting up the panel looks for it.
  LogToGlobal(
      platform::FormatW(port_.WaitsForItsLine()
                            ? u"Serial port COM%u cannot be opened: %S; it is tried again until it opens\r\n"
                            : u"Serial port COM%u cannot be opened: %S\r\n",
                        number, port_.LastOpenError().c_str()));
  return E_FAIL;
}

HRESULT CPort::Close() {
  // Close reports success whatever state the port was in.
  port_.Close();
  return S_OK;
}

// Each counter is loaded on its own, so values read across several property calls do not form one
// consistent snapshot.
HRESULT CPort::GetCounter(ULONG* out, const std::atomic<ULONG>& counter) const {
  if (!out) return E_POINTER;
  *out = counter.load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT CPort::get_PacketsRecieved(ULONG* count) {
  return GetCounter(count, port_.Counters().packetsReceived);
}
HRESULT CPort::get_PacketsSent(ULONG* count) { return GetCounter(count, port_.Counters().packetsSent); }
HRESULT CPort::get_PacketsCancelled(ULONG* count) {
  return GetCounter(count, port_.Counters().packetsCancelled);
}
HRESULT CPort::get_BytesSent(ULONG* count) { return GetCounter(count, port_.Counters().bytesSent); }
HRESULT CPort::get_BytesRecieved(ULONG* count) { return GetCounter(count, port_.Counters().bytesReceived); }
HRESULT CPort::get_PacketsChecksumError(ULONG* count) {
  return GetCounter(count, port_.Counters().packetsChecksumError);
}
HRESULT CPort::get_PacketsQueued(ULONG* count) { return GetCounter(count, port_.Counters().packetsQueued); }
HRESULT CPort::get_PacketsTimedout(ULONG* count) {
  return GetCounter(count, port_.Counters().packetsTimedOut);
}

// These two properties report the small-block allocator's counts rather than a counter of this
// port.
HRESULT CPort::get_PacketsAllocated(LONG* count) {
  if (!count) return E_POINTER;
  *count = SmallBlockAllocCount();
  return S_OK;
}

HRESULT CPort::get_PacketsFreed(LONG* count) {
  if (!count) return E_POINTER;
  *count = SmallBlockFreeCount();
  return S_OK;
}

HRESULT CPort::get_isOpen(VARIANT_BOOL* open) {
  // A null pointer gives E_INVALIDARG here, where the other getters give E_POINTER.
  if (!open) return E_INVALIDARG;
  *open = port_.IsOpen() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// ---- _ICPort ----

HRESULT CPort::get_InFilters(IPacketFilters** filters) {
  if (!filters) return E_POINTER;
  *filters = nullptr;
  // After Destroy, or when the list could not be created, the result is S_OK with a null pointer,
  // so callers must check the pointer itself.
  if (inFilters_ && !destroyed_.load(std::memory_order_acquire)) {
    IPacketFilters* list = inFilters_.Get();
    // The added reference belongs to the caller, who must release it.
    list->AddRef();
    *filters = list;
  }
  return S_OK;
}

HRESULT CPort::get_OutFilters(IPacketFilters** filters) {
  if (!filters) return E_POINTER;
  *filters = nullptr;
  if (outFilters_ && !destroyed_.load(std::memory_order_acquire)) {
    IPacketFilters* list = outFilters_.Get();
    list->AddRef();
    *filters = list;
  }
  return S_OK;
}

HRESULT CPort::GetInFiltersForScript(IDispatch** filters) {
  if (!filters) return E_POINTER;
  ComPtr<IPacketFilters> list;
  // A null list from get_InFilters passes through as a null IDispatch with S_OK.
  RETURN_IF_FAILED(get_InFilters(&list));
  *filters = list.Detach();
  return S_OK;
}

HRESULT CPort::GetOutFiltersForScript(IDispatch** filters) {
  if (!filters) return E_POINTER;
  ComPtr<IPacketFilters> list;
  RETURN_IF_FAILED(get_OutFilters(&list));
  *filters = list.Detach();
  return S_OK;
}

HRESULT CPort::SendPacket(IDispatch* packet, LONG* result) {
  if (!packet) return E_INVALIDARG;
  // An object that answers IPacket is sent as the packet record it already holds, and nothing is
  // copied into a new packet.
  if (ComPtr<IPacket> object = ComPtr<IPacket>::QueryFrom(packet)) {
    ref<PacketBase> record = PacketOfScriptObject(packet);
    // The object answered IPacket but has no packet record behind it.
    if (!record) return E_NOINTERFACE;
    Send(record);
    if (result) *result = 0;
    return S_OK;
  }
  // Any other object is read as a packet object's Assign reads it (a script
  // array, a collection, an enumerable object) into a new packet.
  ComPtr<CPacketOb> object;
  // A failure while constructing the packet object is caught and reported as E_FAIL.
  if (FAILED(platform::CallGuarded([&] { object = platform::MakeComObject<CPacketOb>(); }))) return E_FAIL;
  const HRESULT hr = object->Assign(ComVariant(packet));
  // Only a successful Assign sends the packet, and the Assign result is what the caller gets back.
  if (SUCCEEDED(hr)) Send(object->Packet());
  return hr;
}

// ---- IDestroy ----

HRESULT CPort::Destroy() {
  // Shutdown and ClearOwner run on every call, and only the filter destruction below is guarded by
  // destroyed_.
  port_.Shutdown();
  port_.ClearOwner();
  // The exchange lets only the first caller destroy the filter lists, so the call from the
  // destructor after an explicit Destroy does not destroy them twice.
  if (!destroyed_.exchange(true, std::memory_order_acq_rel)) {
    if (inFilters_) inFilters_->Destroy();
    if (outFilters_) outFilters_->Destroy();
  }
  return S_OK;
}
