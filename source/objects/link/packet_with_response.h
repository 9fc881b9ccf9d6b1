// The script object of a packet with response: `new
// ActiveXObject("Lumivane.PacketWithResponse")`.
//
// One object shows one exchange (COMFilterWithResponse, objects/link/response.h)
// from both of its sides: the filter that recognises the answer (the
// IPacketFilter members, as on a PacketFilter object) and the question
// packet (the IPacket members, bytes by index and named values, as on a
// Packet object), plus the exchange's own Retries, Timeout and OnTimeout.
// Sent through the network handler it is queued like any packet and its
// filter part joins the incoming list until it is answered or gives up.
//
// Links: the object holds its exchange; the exchange's filter part holds
// the object (the `this` of its script functions) and its packet part
// points back at it (the argument and `this` of OnTimeout). IDestroy breaks
// the cycle, as it does for a PacketFilter object.
//
// Threads: free-threaded like the Packet and PacketFilter objects. The
// OnTimeout function is registered for every thread and is called from the
// schedule thread into the apartment that set it.
#pragma once

#include <atomic>
#include <mutex>

#include "objects/base/data_context.h"
#include "objects/link/filter_objects.h"
#include "objects/link/packet_object.h"
#include "objects/link/response.h"
#include "platform/com/object.h"

constexpr DISPID DISPID_PACKETWITHRESPONSE_RETRIES = 731;
constexpr DISPID DISPID_PACKETWITHRESPONSE_TIMEOUT = 732;
constexpr DISPID DISPID_PACKETWITHRESPONSE_ONTIMEOUT = 735;

// Every member answers E_FAIL once the object has been torn down and
// E_POINTER for a missing out pointer.
struct IPacketWithResponse : IPacketFilter {
  // Writes in all, the first included; 1 or less means one write.
  STDMETHOD(get_Retries)(LONG* tries) = 0;
  STDMETHOD(put_Retries)(LONG tries) = 0;
  // The wait after the first write, ms; it doubles after each repeat.
  STDMETHOD(get_Timeout)(LONG* ms) = 0;
  STDMETHOD(put_Timeout)(LONG ms) = 0;
  // Called with the object as its argument and `this` when the exchange
  // gives up without an answer. Null when none / clears it.
  STDMETHOD(get_OnTimeout)(IDispatch** function) = 0;
  STDMETHOD(put_OnTimeout)(IDispatch* function) = 0;
};
LV_INTERFACE_ID(IPacketWithResponse, 0x49C7CBFE, 0x2E46, 0x4D18, 0xBF, 0x78, 0x46, 0x40, 0x49, 0x09, 0xD0,
                0x23);

class CPacketWithResponse final
    : public platform::ComObject<
          IDispatchExImpl<PacketFilterMembers<IPacketWithResponse, CPacketWithResponse>, CPacketWithResponse>,
          IPacket, _IInternalFilter, _IInternalPacket, IDestroy, IAgileObject> {
  using Impl =
      IDispatchExImpl<PacketFilterMembers<IPacketWithResponse, CPacketWithResponse>, CPacketWithResponse>;

 public:
  // A new exchange: 3 tries, 100 ms, going to port 1.
  CPacketWithResponse();

  static platform::DispTable<CPacketWithResponse> DispatchMembers();

  // The exchange; none after Destroy.
  ref<COMFilterWithResponse> Exchange() const;
  // The exchange's filter part shows through the IPacketFilter members
  // (PacketFilterMembers).
  ref<COMFilterWithResponse> ShownFilter() const { return Exchange(); }

  // Also answers IPacketFilter.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

  // ---- IDispatch / IDispatchEx, shared by both dual interfaces: the
  // filter and exchange members by their names, everything else (packet
  // members, bytes, named values) as the packet shows it ----
  STDMETHODIMP GetTypeInfoCount(UINT* count) override { return Impl::GetTypeInfoCount(count); }
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return Impl::GetTypeInfo(index, lcid, info);
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override;
  STDMETHODIMP GetDispID(BSTR name, DWORD flags, DISPID* id) override;
  STDMETHODIMP InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) override;
  STDMETHODIMP DeleteMemberByName(BSTR name, DWORD flags) override;
  STDMETHODIMP DeleteMemberByDispID(DISPID id) override;
  STDMETHODIMP GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) override;
  STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override;
  STDMETHODIMP GetNextDispID(DWORD flags, DISPID id, DISPID* next) override;
  STDMETHODIMP GetNameSpaceParent(IUnknown** parent) override { return Impl::GetNameSpaceParent(parent); }

  // ---- IPacketWithResponse ----
  STDMETHODIMP get_Retries(LONG* tries) override;
  STDMETHODIMP put_Retries(LONG tries) override;
  STDMETHODIMP get_Timeout(LONG* ms) override;
  STDMETHODIMP put_Timeout(LONG ms) override;
  STDMETHODIMP get_OnTimeout(IDispatch** function) override;
  STDMETHODIMP put_OnTimeout(IDispatch* function) override;

  // ---- IPacket: the exchange's packet part, as a Packet object shows it ----
  LV_IPACKET_MEMBERS()

  // ---- _IInternalFilter / _IInternalPacket: the exchange ----
  STDMETHODIMP GetFilter(FilterBase** filter) override;
  STDMETHODIMP GetPacket(PacketBase** packet) override;

  // ---- IDestroy: unlinks the exchange from this object; a second call
  // does nothing ----
  STDMETHODIMP Destroy() override;

 private:
  ~CPacketWithResponse() override;

  // The packet view while the object is not torn down, else null.
  CPacketOb* PacketView() const;

  CModuleObjectLock moduleLock_;
  mutable std::mutex mutex_;  // guards exchange_
  ref<COMFilterWithResponse> exchange_;
  // Shows the exchange's packet part: the packet members, byte names and
  // named values are its. Never handed out.
  ComPtr<CPacketOb> packetView_;
  std::atomic<bool> destroyed_{false};
};

// Makes PacketWithResponse creatable (the library's class registry; see
// objects/base/class_registration.h).
HRESULT RegisterPacketWithResponseClass();
