// The script objects of the packet filters (the engine they show is in
// objects/link/filters.h):
//
//   PacketFilterMembers  the IPacketFilter members of any script object that
//                        shows a COMFilter, written once: the PacketFilter
//                        object and the packet with response
//                        (objects/link/packet_with_response.h) both take it
//   CPacketFilter        the script object (coclass PacketFilter)
//   match objects        ready-made MatchesPacket functions (area, join,
//                        opcode)
//
// Threads: every object here is free-threaded; the filter it shows guards
// its own state.
#pragma once

#include <mutex>
#include <type_traits>

#include "common/dispatch_ex_impl.h"
#include "objects/base/data_context.h"
#include "objects/base/module_lock.h"
#include "objects/link/filters.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/object.h"

// A match object: called like a script function (DISPID_VALUE, the packet
// object as its argument, `this` as the named argument DISPID_THIS), it
// answers 1 for a packet it accepts, else 0.
struct _IMatchPacket : IDispatch {
  STDMETHOD(Match)(IDispatch* packet, IDispatch* thisObject, LONG* result) = 0;
};
LV_INTERFACE_ID(_IMatchPacket, 0xE25D3071, 0x3CF9, 0x4DCD, 0xB6, 0x47, 0xC6, 0x8A, 0xC5, 0x94, 0xAE, 0x7C);

// ---- The IPacketFilter members over a filter ----
//
// What each member does, for any object that shows a COMFilter. `filter` is
// the object's filter, null once the object has been torn down: then every
// call answers E_FAIL. A missing out pointer answers E_POINTER first; out
// pointers to interfaces and strings are set to null before anything else
// can fail.
namespace packet_filter_members {

HRESULT GetDestroyNow(COMFilter* filter, LONG* value);
HRESULT PutDestroyNow(COMFilter* filter, LONG value);
HRESULT GetPriority(COMFilter* filter, LONG* value);
HRESULT PutPriority(COMFilter* filter, LONG value);
HRESULT GetFunction(COMFilter* filter, FilterFunction which, IDispatch** function);
HRESULT PutFunction(COMFilter* filter, FilterFunction which, IDispatch* function);
HRESULT GetName(COMFilter* filter, BSTR* name);
HRESULT PutName(COMFilter* filter, BSTR name);
HRESULT GetCallbacks(COMFilter* filter, IDispatch** collection);
HRESULT GetPacketToMatch(COMFilter* filter, VARIANT* pattern);
HRESULT PutPacketToMatch(COMFilter* filter, VARIANT pattern);
HRESULT GetEnable(COMFilter* filter, LONG* value);
HRESULT PutEnable(COMFilter* filter, LONG value);

}  // namespace packet_filter_members

// The mixin that gives a script object the IPacketFilter members, so that
// every object showing a filter answers them alike. `Interface` is
// IPacketFilter or an interface derived from it; the object derives from
// IDispatchExImpl<PacketFilterMembers<Interface, Derived>, Derived> and
// gives its filter, counted, through
//
//   ref<F> ShownFilter() const;   // F derives from COMFilter; none once torn down
//
// Each member holds that reference for the length of its call. The
// object's dispatch table lists the members with
// LV_PACKET_FILTER_DISPATCH_ROWS(Derived).
template <typename Interface, typename Derived>
class PacketFilterMembers : public Interface {
  static_assert(std::is_base_of_v<IPacketFilter, Interface>, "an interface derived from IPacketFilter");

 public:
  STDMETHODIMP get_DestroyNow(LONG* value) override {
    return packet_filter_members::GetDestroyNow(Self().ShownFilter().Get(), value);
  }
  STDMETHODIMP put_DestroyNow(LONG value) override {
    return packet_filter_members::PutDestroyNow(Self().ShownFilter().Get(), value);
  }
  STDMETHODIMP get_Priority(LONG* value) override {
    return packet_filter_members::GetPriority(Self().ShownFilter().Get(), value);
  }
  STDMETHODIMP put_Priority(LONG value) override {
    return packet_filter_members::PutPriority(Self().ShownFilter().Get(), value);
  }
  STDMETHODIMP get_FilterPacket(IDispatch** function) override {
    return GetFunction(FilterFunction::kFilterPacket, function);
  }
  STDMETHODIMP put_FilterPacket(IDispatch* function) override {
    return PutFunction(FilterFunction::kFilterPacket, function);
  }
  STDMETHODIMP get_MatchesPacket(IDispatch** function) override {
    return GetFunction(FilterFunction::kMatchesPacket, function);
  }
  STDMETHODIMP put_MatchesPacket(IDispatch* function) override {
    return PutFunction(FilterFunction::kMatchesPacket, function);
  }
  STDMETHODIMP get_OnFilterMatches(IDispatch** function) override {
    return GetFunction(FilterFunction::kOnFilterMatches, function);
  }
  STDMETHODIMP put_OnFilterMatches(IDispatch* function) override {
    return PutFunction(FilterFunction::kOnFilterMatches, function);
  }
  STDMETHODIMP get_OnFilterMatchFailed(IDispatch** function) override {
    return GetFunction(FilterFunction::kOnFilterMatchFailed, function);
  }
  STDMETHODIMP put_OnFilterMatchFailed(IDispatch* function) override {
    return PutFunction(FilterFunction::kOnFilterMatchFailed, function);
  }
  STDMETHODIMP get_Name(BSTR* name) override {
    return packet_filter_members::GetName(Self().ShownFilter().Get(), name);
  }
  STDMETHODIMP put_Name(BSTR name) override {
    return packet_filter_members::PutName(Self().ShownFilter().Get(), name);
  }
  STDMETHODIMP get_Callbacks(IDispatch** collection) override {
    return packet_filter_members::GetCallbacks(Self().ShownFilter().Get(), collection);
  }
  STDMETHODIMP get_PacketToMatch(VARIANT* pattern) override {
    return packet_filter_members::GetPacketToMatch(Self().ShownFilter().Get(), pattern);
  }
  STDMETHODIMP put_PacketToMatch(VARIANT pattern) override {
    return packet_filter_members::PutPacketToMatch(Self().ShownFilter().Get(), pattern);
  }
  STDMETHODIMP get_Enable(LONG* value) override {
    return packet_filter_members::GetEnable(Self().ShownFilter().Get(), value);
  }
  STDMETHODIMP put_Enable(LONG value) override {
    return packet_filter_members::PutEnable(Self().ShownFilter().Get(), value);
  }

 protected:
  PacketFilterMembers() = default;
  ~PacketFilterMembers() = default;

 private:
  const Derived& Self() const { return static_cast<const Derived&>(*this); }
  HRESULT GetFunction(FilterFunction which, IDispatch** function) const {
    return packet_filter_members::GetFunction(Self().ShownFilter().Get(), which, function);
  }
  HRESULT PutFunction(FilterFunction which, IDispatch* function) {
    return packet_filter_members::PutFunction(Self().ShownFilter().Get(), which, function);
  }
};

// platform::ComObject answers the mixin under the interface it implements.
template <typename Interface, typename Derived>
struct InterfaceId<PacketFilterMembers<Interface, Derived>> {
  static constexpr const IID& value = uuidof<Interface>();
};

// The dispatch table rows of the IPacketFilter members, for a class C that
// takes PacketFilterMembers.
#define LV_PACKET_FILTER_DISPATCH_ROWS(C)                                                                    \
  platform::DispProp(u"DestroyNow", DISPID_PACKETFILTER_DESTROYNOW, &C::get_DestroyNow, &C::put_DestroyNow), \
      platform::DispProp(u"Priority", DISPID_PACKETFILTER_PRIORITY, &C::get_Priority, &C::put_Priority),     \
      platform::DispProp(u"FilterPacket", DISPID_PACKETFILTER_FILTERPACKET, &C::get_FilterPacket,            \
                         &C::put_FilterPacket),                                                              \
      platform::DispProp(u"MatchesPacket", DISPID_PACKETFILTER_MATCHESPACKET, &C::get_MatchesPacket,         \
                         &C::put_MatchesPacket),                                                             \
      platform::DispProp(u"OnFilterMatches", DISPID_PACKETFILTER_ONFILTERMATCHES, &C::get_OnFilterMatches,   \
                         &C::put_OnFilterMatches),                                                           \
      platform::DispProp(u"OnFilterMatchFailed", DISPID_PACKETFILTER_ONFILTERMATCHFAILED,                    \
                         &C::get_OnFilterMatchFailed, &C::put_OnFilterMatchFailed),                          \
      platform::DispProp(u"Name", DISPID_PACKETFILTER_NAME, &C::get_Name, &C::put_Name),                     \
      platform::DispProp(u"Callbacks", DISPID_PACKETFILTER_CALLBACKS, &C::get_Callbacks),                    \
      platform::DispProp(u"PacketToMatch", DISPID_PACKETFILTER_PACKETTOMATCH, &C::get_PacketToMatch,         \
                         &C::put_PacketToMatch),                                                             \
      platform::DispProp(u"Enable", DISPID_PACKETFILTER_ENABLE, &C::get_Enable, &C::put_Enable)

// ---- CPacketFilter: the script object ----

class CPacketFilter final
    : public platform::ComObject<
          IDispatchExImpl<PacketFilterMembers<IPacketFilter, CPacketFilter>, CPacketFilter>, IDestroy,
          IReadOnlyTest, _IInternalFilter, IAgileObject> {
 public:
  // With a new COMFilter of its own, linked to this object.
  CPacketFilter();

  static platform::DispTable<CPacketFilter> DispatchMembers();

  // The filter; none after Destroy.
  ref<COMFilter> Filter() const;
  ref<COMFilter> ShownFilter() const { return Filter(); }

  // ---- IDestroy: unlinks the filter from this object and lets it go ----
  STDMETHODIMP Destroy() override;

  // ---- IReadOnlyTest: every call allowed, results never wrapped ----
  STDMETHODIMP TestInvoke(DISPID* id, DISPPARAMS* params, WORD* flags) override;
  STDMETHODIMP TestResult(DISPID id) override;

  // ---- _IInternalFilter ----
  STDMETHODIMP GetFilter(FilterBase** filter) override;

 private:
  ~CPacketFilter() override;

  mutable std::mutex mutex_;  // guards filter_
  ref<COMFilter> filter_;
  CModuleObjectLock moduleLock_;
};

// Makes PacketFilter creatable (objects/base/class_registration.h).
HRESULT RegisterPacketFilterClass();

// ---- Match objects (Global's MatchLogicalAreaJoin and
// MatchLogicalAreaLinkJoin) ----

// Accepts logical frames of at least 7 bytes with the opcode, to the area
// (or to area 0, or to `baseLinkArea` when one is given), whose join shares
// a bit with `join`.
HRESULT CreateMatchLogicalAreaJoin(LONG area, BYTE join, BYTE opcode, IDispatch** match);
HRESULT CreateMatchLogicalAreaLinkJoin(LONG baseLinkArea, LONG area, BYTE join, BYTE opcode,
                                       IDispatch** match);
