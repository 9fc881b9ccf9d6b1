/*
 * Implements the PacketWithResponse script object, which shows one COMFilterWithResponse exchange
 * both as a filter and as a packet. The constructor makes the exchange and a private CPacketOb
 * view that shows the exchange's packet part, then points both of the exchange's script links at
 * this object. Names are looked up first in the declared filter and exchange table, and any other
 * name goes to the view. The IPacket members all forward to the view, and the exchange members
 * reach the exchange through Exchange() under mutex_. Destroy empties exchange_, sets destroyed_
 * and clears the back links, after which the forwarders answer E_FAIL.
 */
#include "objects/link/packet_with_response.h"

#include <new>

#include "objects/base/class_registration.h"
#include "objects/base/git_ref.h"

CPacketWithResponse::CPacketWithResponse()
    : exchange_(new COMFilterWithResponse()), packetView_(platform::MakeComObject<CPacketOb>()) {
  exchange_->Reset();
  // Port mask 1, the same destination a new Packet object starts with.
  exchange_->SetDestinationPorts(1);
  // The record given to the view is the exchange itself, on its COMPacket side, so the view's
  // bytes, fields and named values are the exchange's packet part.
  packetView_->AttachPacket(dcast_ref<COMPacket>(ref<COMFilterWithResponse>(exchange_)));
  // Script functions, packet-sent and time-out callbacks see this object,
  // not the view.
  exchange_->PacketBase::SetScriptObject(static_cast<IPacket*>(this));
  // This is the counted link: from here the exchange keeps this object alive until Destroy clears
  // it.
  exchange_->COMFilter::SetScriptObject(static_cast<IPacketWithResponse*>(this));
}

// Destroy returns S_OK at once when exchange_ is already empty, so an object that script has
// already destroyed passes through here without further work.
CPacketWithResponse::~CPacketWithResponse() { Destroy(); }

// The rows that a PacketFilter object has, followed by Retries, Timeout and OnTimeout with their
// fixed DISPIDs 731, 732 and 735; the static array is built once.
platform::DispTable<CPacketWithResponse> CPacketWithResponse::DispatchMembers() {
  using C = CPacketWithResponse;
  using platform::DispProp;
  static const platform::DispMember<C> kMembers[] = {
      LV_PACKET_FILTER_DISPATCH_ROWS(C),
      DispProp(u"Retries", DISPID_PACKETWITHRESPONSE_RETRIES, &C::get_Retries, &C::put_Retries),
      DispProp(u"Timeout", DISPID_PACKETWITHRESPONSE_TIMEOUT, &C::get_Timeout, &C::put_Timeout),
      DispProp(u"OnTimeout", DISPID_PACKETWITHRESPONSE_ONTIMEOUT, &C::get_OnTimeout, &C::put_OnTimeout),
  };
  return kMembers;
}

// Hands back a counted copy made under mutex_, so a caller keeps the exchange alive even if
// Destroy empties exchange_ right after; null once Destroy has run.
ref<COMFilterWithResponse> CPacketWithResponse::Exchange() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exchange_;
}

CPacketOb* CPacketWithResponse::PacketView() const {
  // The raw pointer stays usable for the call because Destroy never resets packetView_ and the
  // caller holds this object.
  return destroyed_.load(std::memory_order_acquire) ? nullptr : packetView_.Get();
}

// The cast goes through IPacketWithResponse, so the answer is that interface's IPacketFilter base;
// a null ppv falls through to ComObject's answer.
STDMETHODIMP CPacketWithResponse::QueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IPacketFilter) {
    IPacketFilter* filter = static_cast<IPacketWithResponse*>(this);
    filter->AddRef();
    *ppv = filter;
    return S_OK;
  }
  return ComObject::QueryInterface(riid, ppv);
}

// ---- Names and calls ----
//
// The declared members of the filter and the exchange come first; any
// other name is the packet's (its members, its bytes by decimal name, its
// named values), resolved and called by the packet view. The packet's own
// DISPIDs lie apart from the declared ones (its named values start high),
// so one DISPID space serves both.

STDMETHODIMP CPacketWithResponse::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                                DISPID* ids) {
  // Only one name per call, so named arguments cannot be resolved through this object.
  if (count != 1) return DISP_E_NONAMEDARGS;
  if (!names || !names[0] || !ids) return E_INVALIDARG;
  // Declared names win: a named value that shares a filter or exchange member's name is never
  // reached through this object.
  if (SUCCEEDED(LookupTypeName(names[0], ids))) return S_OK;
  CPacketOb* view = PacketView();
  // After Destroy an undeclared name is reported unknown rather than E_FAIL.
  return view ? view->GetIDsOfNames(riid, names, count, lcid, ids) : DISP_E_UNKNOWNNAME;
}

STDMETHODIMP CPacketWithResponse::Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params,
                                         VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  // No argument position is reported and riid is ignored; plain IDispatch callers take the same
  // path as IDispatchEx callers, with no caller.
  if (argErr) *argErr = static_cast<UINT>(-1);
  return InvokeEx(id, lcid, flags, params, result, excep, nullptr);
}

STDMETHODIMP CPacketWithResponse::GetDispID(BSTR name, DWORD flags, DISPID* id) {
  if (!id) return E_POINTER;
  if (SUCCEEDED(LookupTypeName(dispatch_ex_detail::BstrView(name), id))) return S_OK;
  CPacketOb* view = PacketView();
  return view ? view->GetDispID(name, flags, id) : DISP_E_UNKNOWNNAME;
}

STDMETHODIMP CPacketWithResponse::InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller) {
  const HRESULT hr = InvokeTypeMember(id, flags, params, result, nullptr);
  // Only not-found passes on to the view; any other failure of a declared member, such as a bad
  // argument, is final.
  if (hr != DISP_E_MEMBERNOTFOUND) return hr;
  CPacketOb* view = PacketView();
  return view ? view->InvokeEx(id, lcid, flags, params, result, excep, caller) : E_FAIL;
}

// These calls go to the view alone, with no look at the declared table, and all answer E_FAIL
// after Destroy.
STDMETHODIMP CPacketWithResponse::DeleteMemberByName(BSTR name, DWORD flags) {
  CPacketOb* view = PacketView();
  return view ? view->DeleteMemberByName(name, flags) : E_FAIL;
}

STDMETHODIMP CPacketWithResponse::DeleteMemberByDispID(DISPID id) {
  CPacketOb* view = PacketView();
  return view ? view->DeleteMemberByDispID(id) : E_FAIL;
}

STDMETHODIMP CPacketWithResponse::GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) {
  CPacketOb* view = PacketView();
  return view ? view->GetMemberProperties(id, fetch, props) : E_FAIL;
}

STDMETHODIMP CPacketWithResponse::GetMemberName(DISPID id, BSTR* name) {
  CPacketOb* view = PacketView();
  return view ? view->GetMemberName(id, name) : E_FAIL;
}

STDMETHODIMP CPacketWithResponse::GetNextDispID(DWORD flags, DISPID id, DISPID* next) {
  CPacketOb* view = PacketView();
  return view ? view->GetNextDispID(flags, id, next) : E_FAIL;
}

// ---- IPacketWithResponse ----

STDMETHODIMP CPacketWithResponse::get_Retries(LONG* tries) {
  if (!tries) return E_POINTER;
  // Each exchange member works on its own counted copy, so the exchange stays alive for the call
  // even if Destroy runs on another thread.
  ref<COMFilterWithResponse> exchange = Exchange();
  if (!exchange) return E_FAIL;
  *tries = exchange->Tries();
  return S_OK;
}

STDMETHODIMP CPacketWithResponse::put_Retries(LONG tries) {
  ref<COMFilterWithResponse> exchange = Exchange();
  if (!exchange) return E_FAIL;
  // The count is passed on unchecked.
  exchange->SetTries(tries);
  return S_OK;
}

STDMETHODIMP CPacketWithResponse::get_Timeout(LONG* ms) {
  if (!ms) return E_POINTER;
  ref<COMFilterWithResponse> exchange = Exchange();
  if (!exchange) return E_FAIL;
  *ms = exchange->TimeoutMs();
  return S_OK;
}

STDMETHODIMP CPacketWithResponse::put_Timeout(LONG ms) {
  ref<COMFilterWithResponse> exchange = Exchange();
  if (!exchange) return E_FAIL;
  exchange->SetTimeoutMs(ms);
  return S_OK;
}

STDMETHODIMP CPacketWithResponse::get_OnTimeout(IDispatch** function) {
  if (!function) return E_POINTER;
  *function = nullptr;
  ref<COMFilterWithResponse> exchange = Exchange();
  if (!exchange) return E_FAIL;
  return exchange->GetOnTimeout(function);
}

STDMETHODIMP CPacketWithResponse::put_OnTimeout(IDispatch* function) {
  ref<COMFilterWithResponse> exchange = Exchange();
  if (!exchange) return E_FAIL;
  return ComGuard([&] { return exchange->SetOnTimeout(function); });
}

// ---- IPacket: as the packet view answers ----

#define LV_PACKET_MEMBER(name, params, args)      \
  STDMETHODIMP CPacketWithResponse::name params { \
    CPacketOb* view = PacketView();               \
    return view ? view->name args : E_FAIL;       \
  }

// Each member forwards its arguments unchanged, so pointer and range checks are the view's; after
// Destroy every one answers E_FAIL before any check.
LV_PACKET_MEMBER(get_Item, (VARIANT index, VARIANT* value), (index, value))
LV_PACKET_MEMBER(put_Item, (VARIANT index, VARIANT value), (index, value))
LV_PACKET_MEMBER(get__NewEnum, (IUnknown * *enumerator), (enumerator))
LV_PACKET_MEMBER(get_Count, (LONG * count), (count))
LV_PACKET_MEMBER(Add, (VARIANT value), (value))
LV_PACKET_MEMBER(Remove, (VARIANT index), (index))
LV_PACKET_MEMBER(Assign, (VARIANT value), (value))
LV_PACKET_MEMBER(get_PacketTime, (ULONG * tick), (tick))
LV_PACKET_MEMBER(put_PacketTime, (ULONG tick), (tick))
LV_PACKET_MEMBER(get_PortNumber, (ULONG * port), (port))
LV_PACKET_MEMBER(put_PortNumber, (ULONG port), (port))
LV_PACKET_MEMBER(GetSafeArray, (LONG varType, VARIANT* array), (varType, array))
LV_PACKET_MEMBER(get_PacketSent, (IDispatch * *function), (function))
LV_PACKET_MEMBER(put_PacketSent, (IDispatch * function), (function))
LV_PACKET_MEMBER(get_DestinationPorts, (ULONG * mask), (mask))
LV_PACKET_MEMBER(put_DestinationPorts, (ULONG mask), (mask))
LV_PACKET_MEMBER(GetByteEnum, (IEnumBYTE * *enumerator), (enumerator))
LV_PACKET_MEMBER(QuickDecode, (), ())
LV_PACKET_MEMBER(get_Delay, (ULONG * ms), (ms))
LV_PACKET_MEMBER(put_Delay, (ULONG ms), (ms))
LV_PACKET_MEMBER(get_Logical, (LONG * value), (value))
LV_PACKET_MEMBER(put_Logical, (LONG value), (value))
LV_PACKET_MEMBER(get_Opcode, (BYTE * value), (value))
LV_PACKET_MEMBER(put_Opcode, (BYTE value), (value))
LV_PACKET_MEMBER(get_Area, (LONG * value), (value))
LV_PACKET_MEMBER(put_Area, (LONG value), (value))
LV_PACKET_MEMBER(get_Join, (BYTE * value), (value))
LV_PACKET_MEMBER(put_Join, (BYTE value), (value))
LV_PACKET_MEMBER(get_DeviceCode, (BYTE * value), (value))
LV_PACKET_MEMBER(put_DeviceCode, (BYTE value), (value))
LV_PACKET_MEMBER(get_BoxNumber, (LONG * value), (value))
LV_PACKET_MEMBER(put_BoxNumber, (LONG value), (value))
LV_PACKET_MEMBER(get_Fade, (LONG * value), (value))
LV_PACKET_MEMBER(put_Fade, (LONG value), (value))
LV_PACKET_MEMBER(get_Channel, (LONG * value), (value))
LV_PACKET_MEMBER(put_Channel, (LONG value), (value))
LV_PACKET_MEMBER(get_Sync, (BYTE * value), (value))
LV_PACKET_MEMBER(put_Sync, (BYTE value), (value))
LV_PACKET_MEMBER(get_Block, (LONG * value), (value))
LV_PACKET_MEMBER(put_Block, (LONG value), (value))
LV_PACKET_MEMBER(DumpRefCount, (), ())

#undef LV_PACKET_MEMBER

// ---- The library's side ----

STDMETHODIMP CPacketWithResponse::GetFilter(FilterBase** filter) {
  if (!filter) return E_POINTER;
  // Unlike GetPacket, the filter is handed out counted: it is AddRef'd under the lock, and the
  // caller releases it.
  std::lock_guard<std::mutex> lock(mutex_);
  *filter = exchange_.Get();
  if (!*filter) return E_FAIL;
  (*filter)->AddRef();
  return S_OK;
}

STDMETHODIMP CPacketWithResponse::GetPacket(PacketBase** packet) {
  if (!packet) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *packet = exchange_.Get();
  return *packet ? S_OK : E_FAIL;
}

STDMETHODIMP CPacketWithResponse::Destroy() {
  ref<COMFilterWithResponse> exchange;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The exchange is taken out under the lock and the lock is released before unlinking, so the
    // SetScriptObject calls below never run while mutex_ is held.
    exchange = std::move(exchange_);
  }
  // Set with release after exchange_ is emptied, pairing with the acquire in PacketView; a second
  // call finds exchange_ empty and returns S_OK.
  destroyed_.store(true, std::memory_order_release);
  if (!exchange) return S_OK;
  // Both links are cleared only while they still point here. The filter's
  // link is the counted half of the cycle; the exchange itself lives on
  // while a list, the port queue or a timer still holds it, and then gives
  // up without calling anyone.
  IPacketFilter* asFilter = static_cast<IPacketWithResponse*>(this);
  if (exchange->COMFilter::ScriptObject().Get() == asFilter) exchange->COMFilter::SetScriptObject(nullptr);
  IPacket* asPacket = this;
  if (exchange->PacketBase::ScriptObject() == asPacket) exchange->PacketBase::SetScriptObject(nullptr);
  return S_OK;
}

HRESULT RegisterPacketWithResponseClass() {
  // Each instance made through the registry runs the constructor above and so gets its own new
  // exchange.
  return AddLibraryClass(LibraryClass::kPacketWithResponse, &platform::CreateInstanceOf<CPacketWithResponse>);
}
