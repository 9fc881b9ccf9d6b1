/*
 * Every frame the library or script sends passes through this handler's outgoing filter list. It
 * then goes to the single network port, and a copy loops back through the incoming list. Frames
 * the port hands to OnPacketReceived go through the incoming list as well. The constructor wires
 * the port, the receiver link and the built-in filters. OpenPort and ClosePort set `started_`,
 * which get_Port and SendPacket check. Destroy unhooks the receiver before it tears down the lists
 * and the port. SendPacket takes either a packet object or a script byte sequence, which
 * PacketFromScriptBytes turns into a COMPacket.
 */
#include "objects/link/network_handler.h"

#include <algorithm>
#include <new>
#include <vector>

#include "common/dispatch_helpers.h"
#include "objects/events/global_link.h"
#include "objects/link/builtin_filters.h"
#include "objects/link/frames.h"
#include "objects/link/packet_object.h"

CNetworkHandler::CNetworkHandler(LineClock& clock)
    : inFilters_(CreatePacketFilters()),
      outFilters_(CreatePacketFilters()),
      port_(platform::MakeComObject<CPort>(clock)) {
  port_->put_PortNumber(ReadNetworkPortNumber());
  port_->SetPortBit(kNetworkPortBit);
  port_->SetSendQueueLimit(kSendQueueLimit);
  // The port keeps a plain pointer to the handler as its receiver; Destroy clears it before the
  // lists go away.
  port_->SetReceiver(this);
  inFilters_->AddFilter(ref<FilterBase>(new DefaultPacketFilters()));
  outFilters_->AddFilter(ref<FilterBase>(new DefaultOutgoingFilters()));
  port_->AddFilter(ref<FilterBase>(new BlockLongExceptMe()));
}

CNetworkHandler::~CNetworkHandler() { Destroy(); }

platform::DispTable<CNetworkHandler> CNetworkHandler::DispatchMembers() {
  static const platform::DispMember<CNetworkHandler> kMembers[] = {
      platform::DispProp(u"Port", DISPID_NETWORKHANDLER_PORT, &CNetworkHandler::GetPortForScript),
      platform::DispProp(u"InFilters", DISPID_NETWORKHANDLER_INFILTERS,
                         &CNetworkHandler::GetInFiltersForScript),
      platform::DispProp(u"OutFilters", DISPID_NETWORKHANDLER_OUTFILTERS,
                         &CNetworkHandler::GetOutFiltersForScript),
      platform::DispMethod(u"SendPacket", DISPID_NETWORKHANDLER_SENDPACKET, &CNetworkHandler::SendPacket),
  };
  return kMembers;
}

HRESULT CNetworkHandler::QueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_INetworkHandler) {
    *ppv = static_cast<INetworkHandler*>(this);
    AddRef();
    return S_OK;
  }
  return DispatchObject::QueryInterface(riid, ppv);
}

// ---- Opening and closing ----

HRESULT CNetworkHandler::OpenPort() {
  const HRESULT hr = port_->Open();
  // Started even when Open fails, so get_Port and SendPacket keep working and packets wait in the
  // port's queue.
  started_.store(true, std::memory_order_release);
  return hr;
}

HRESULT CNetworkHandler::OpenPortOnLine(SerialLine line, std::string name) {
  const bool opened = port_->Line().OpenLine(std::move(line), kNetworkPortBit, std::move(name));
  started_.store(true, std::memory_order_release);
  return opened ? S_OK : E_FAIL;
}

HRESULT CNetworkHandler::ClosePort() {
  // Cleared before the close, so SendPacket answers S_FALSE while the port shuts.
  started_.store(false, std::memory_order_release);
  return port_->Close();
}

// ---- Sending and receiving ----

LONG CNetworkHandler::Send(ref<PacketBase> packet) {
  if (!packet) return 0;
  // A result of 1 means an outgoing filter consumed the packet. It is then neither queued nor
  // looped back.
  if (outFilters_->Process(packet) == 1) return 1;

  if (packet->HasResponse()) {
    // The exchange listens for its answer from now on, but only once the
    // port reports its question written: its own loop-back copy below must
    // pass it unanswered.
    if (auto* filter = dynamic_cast<FilterBase*>(packet.Get())) {
      filter->SetEnable(0);
      inFilters_->AddFilter(ref<FilterBase>(filter));
    }
  }

  // The copy is taken before the packet is stamped with the network bit and handed to the port. It
  // keeps the port number the packet had.
  ref<PacketBase> copy(new COMPacket());
  copy->CopyFrom(*packet);

  // Only masks that hold bit 1 reach the port: the default mask 3 does, a mask of 2 does not. The
  // loop-back below runs either way.
  if (packet->DestinationPorts() & kNetworkPortBit) {
    packet->SetPortNumber(static_cast<LONG>(kNetworkPortBit));
    port_->Send(packet);
  }

  // The copy is bound for no port, and QuickDecode fills its typed fields so that incoming filters
  // can match on them.
  copy->SetDestinationPorts(0);
  copy->QuickDecode();
  return inFilters_->RunFilters(copy) ? 1 : 0;
}

LONG CNetworkHandler::OnPacketReceived(const ref<PacketBase>& packet, DWORD /*port*/) {
  if (!packet) return 0;
  // A received frame whose mask includes the network bit is sent out again before the incoming
  // filters see it.
  if (packet->DestinationPorts() & kNetworkPortBit) port_->Send(packet);
  inFilters_->Process(packet);
  return 0;
}

ComPtr<CPort> CNetworkHandler::FindPort(DWORD identifier) const {
  // The identifier must be exactly 1: 3 finds nothing here, though get_Port accepts it. Nothing is
  // found after Destroy.
  if (identifier != kNetworkPortBit || destroyed_.load(std::memory_order_acquire)) return {};
  return port_;
}

// ---- INetworkHandler ----

HRESULT CNetworkHandler::get_Port(ULONG portNum, IPort** port) {
  if (!port) return E_POINTER;
  *port = nullptr;
  // Only the bit is tested, so portNum 3 also returns the network port.
  if (!Started() || !(portNum & kNetworkPortBit)) return E_INVALIDARG;
  IPort* answer = port_.Get();
  answer->AddRef();
  *port = answer;
  return S_OK;
}

HRESULT CNetworkHandler::get_InFilters(IPacketFilters** filters) {
  if (!filters) return E_POINTER;
  IPacketFilters* list = inFilters_.Get();
  list->AddRef();
  *filters = list;
  return S_OK;
}

HRESULT CNetworkHandler::get_OutFilters(IPacketFilters** filters) {
  if (!filters) return E_POINTER;
  IPacketFilters* list = outFilters_.Get();
  list->AddRef();
  *filters = list;
  return S_OK;
}

HRESULT CNetworkHandler::GetPortForScript(ULONG portNum, IDispatch** port) {
  if (!port) return E_POINTER;
  ComPtr<IPort> answer;
  // get_Port's failure passes through unchanged. On success its reference moves to the caller
  // without a second AddRef.
  RETURN_IF_FAILED(get_Port(portNum, &answer));
  *port = answer.Detach();
  return S_OK;
}

HRESULT CNetworkHandler::GetInFiltersForScript(IDispatch** filters) {
  if (!filters) return E_POINTER;
  ComPtr<IPacketFilters> list;
  RETURN_IF_FAILED(get_InFilters(&list));
  *filters = list.Detach();
  return S_OK;
}

HRESULT CNetworkHandler::GetOutFiltersForScript(IDispatch** filters) {
  if (!filters) return E_POINTER;
  ComPtr<IPacketFilters> list;
  RETURN_IF_FAILED(get_OutFilters(&list));
  *filters = list.Detach();
  return S_OK;
}

namespace {

// One script value as a frame byte: numbers and numeric text from 0 to 255.
// Empty (a missing element) and null are not bytes.
bool ToByte(const VARIANT& value, BYTE* byte) {
  // Checked first, because an empty element would otherwise convert to 0.
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return false;
  ComVariant converted;
  // Values outside 0 to 255 (256, -1) fail the conversion; the text "12" gives 12.
  if (FAILED(VariantChangeType(&converted, &value, 0, VT_UI1))) return false;
  *byte = converted.bVal;
  return true;
}

// 0x3C is left out, so seven bytes starting with it get no check byte.
bool IsShortFrameSync(BYTE byte) { return byte == 0x1C || byte == 0x5C || byte == 0x6C; }

}  // namespace

HRESULT CNetworkHandler::PacketFromScriptBytes(IDispatch* object, ref<PacketBase>* packet) {
  ComVariant lengthValue;
  if (!GetPropertyByName(object, u"length", &lengthValue)) return E_INVALIDARG;
  ComVariant lengthNumber;
  if (FAILED(VariantChangeType(&lengthNumber, &lengthValue, 0, VT_I4))) return E_INVALIDARG;
  const LONG length = lengthNumber.lVal;
  // Accepted lengths run from 1 to kMaxFrameLength (1024).
  if (length < 1 || static_cast<size_t>(length) > kMaxFrameLength) return E_INVALIDARG;

  std::vector<BYTE> bytes;
  // One spare slot for the check byte that may be appended below.
  bytes.reserve(static_cast<size_t>(length) + 1);
  ComVariant enumValue;
  // An object without _NewEnum is read element by element, by index.
  if (!GetPropertyByDispId(object, DISPID_NEWENUM, &enumValue)) {
    // A script array: its elements by their decimal names.
    for (LONG index = 0; index < length; ++index) {
      ComVariant element;
      BYTE byte = 0;
      // One missing or non-byte element fails the whole call, and nothing is sent.
      if (!GetPropertyByIndexName(object, index, &element) || !ToByte(element, &byte))
        return DISP_E_TYPEMISMATCH;
      bytes.push_back(byte);
    }
  } else {
    if (enumValue.vt != VT_UNKNOWN || !enumValue.punkVal) return E_INVALIDARG;
    ComPtr<IEnumVARIANT> enumerator = ComPtr<IEnumVARIANT>::QueryFrom(enumValue.punkVal);
    if (!enumerator) return E_INVALIDARG;
    // At most `length` bytes; an enumerator that ends sooner gives fewer.
    while (bytes.size() < static_cast<size_t>(length)) {
      VARIANT batch[10];
      // Asks for at most 10 and never more than remain: a length of 23 fetches 10, 10, then 3.
      const ULONG want = static_cast<ULONG>(std::min<size_t>(10, static_cast<size_t>(length) - bytes.size()));
      for (ULONG i = 0; i < want; ++i) VariantInit(&batch[i]);
      ULONG fetched = 0;
      const HRESULT hr = enumerator->Next(want, batch, &fetched);
      // A failed Next counts as an empty batch, which ends the loop below.
      if (FAILED(hr)) fetched = 0;
      bool converted = true;
      // The bound on `want` guards against an enumerator reporting more than it was asked for.
      for (ULONG i = 0; i < fetched && i < want; ++i) {
        BYTE byte = 0;
        // After the first bad element the rest are not converted, but every slot is still cleared.
        if (converted && ToByte(batch[i], &byte)) {
          bytes.push_back(byte);
        } else {
          converted = false;
        }
      }
      for (ULONG i = 0; i < want; ++i) VariantClear(&batch[i]);
      if (!converted) return DISP_E_TYPEMISMATCH;
      // S_FALSE or a short batch means the enumerator has run out.
      if (hr != S_OK || fetched < want) break;
    }
    // Only the enumerator path can end empty, since the index path needs length 1 or more.
    if (bytes.empty()) return E_INVALIDARG;
  }

  // Seven bytes starting with 0x1C, 0x5C or 0x6C get their check byte appended. Eight bytes are
  // left exactly as given.
  if (bytes.size() == kShortFrameLength - 1 && IsShortFrameSync(bytes[0]))
    bytes.push_back(ShortFrameChecksum(bytes.data(), bytes.size()));

  // A COMPacket, so that script filters on the way see its bytes.
  ref<PacketBase> made;
  // A failure while making the record ends the call with E_FAIL.
  if (FAILED(platform::CallGuarded([&] { made = new COMPacket(); }))) return E_FAIL;
  made->SetBytes(bytes);
  *packet = std::move(made);
  return S_OK;
}

HRESULT CNetworkHandler::SendPacket(IDispatch* object, LONG* result) {
  // Before the start *result is not written at all. After it, it is zeroed first.
  if (!Started()) return S_FALSE;
  if (result) *result = 0;
  if (!object) return E_INVALIDARG;

  // Anything that answers IPacket is sent through its record, and the record's consumed flag is
  // reported.
  if (ComPtr<IPacket> packetObject = ComPtr<IPacket>::QueryFrom(object)) {
    ref<PacketBase> record = PacketOfScriptObject(object);
    if (!record) return E_NOINTERFACE;
    const LONG consumed = Send(record);
    if (result) *result = consumed;
    return S_OK;
  }

  ref<PacketBase> packet;
  RETURN_IF_FAILED(PacketFromScriptBytes(object, &packet));
  // The byte path drops Send's answer, so *result stays 0.
  Send(packet);
  return S_OK;
}

// ---- IDestroy ----

HRESULT CNetworkHandler::Destroy() {
  // The exchange lets only the first caller through, even when calls overlap.
  if (destroyed_.exchange(true, std::memory_order_acq_rel)) return S_OK;
  started_.store(false, std::memory_order_release);
  port_->Close();
  // No frame reaches the lists once they are torn down.
  port_->SetReceiver(nullptr);
  // The lists are torn down only after the receiver is unhooked, and the port is torn down last.
  inFilters_->Destroy();
  outFilters_->Destroy();
  port_->Destroy();
  return S_OK;
}

// ---- IReadOnlyTest ----

HRESULT CNetworkHandler::TestInvoke(DISPID*, DISPPARAMS*, WORD*) { return S_OK; }

HRESULT CNetworkHandler::TestResult(DISPID id) {
  // Only the two filter lists count as read-only views.
  return id == DISPID_NETWORKHANDLER_INFILTERS || id == DISPID_NETWORKHANDLER_OUTFILTERS ? S_OK : E_FAIL;
}

// ---- The Global's handler ----

ComPtr<CPort> FindPortOfGlobal(DWORD identifier) {
  GlobalHold global;
  if (!global) return {};
  // A Global that does not offer IGlobalNetworkLink yields no port.
  auto* link = dynamic_cast<IGlobalNetworkLink*>(global.Get());
  CNetworkHandler* handler = link ? link->NetworkHandler() : nullptr;
  return handler ? handler->FindPort(identifier) : ComPtr<CPort>();
}
