// IDispatchEx over a dynamic-member table, for open scriptable objects.
//
//   IDispatchExImplRaw       members only
//   IDispatchExImpl<I>       the dispatch table of interface I first, then
//                            the object's own member table
//   IDispatchExImpl2<I>      as IDispatchExImpl<I>, but the member table is
//                            supplied by the object (MemberTable)
//
// The bases implement IDispatch and IDispatchEx but not IUnknown; they
// compose with platform::ComObject, which answers the base's interface and
// IDispatch / IDispatchEx through it:
//
//   class CDispExObject : public platform::ComObject<IDispatchExImplRaw> { ... };
//   class CConfigOb : public platform::ComObject<IDispatchExImpl<IConfig>> { ... };
//
// The dispatch table plays the type library's part. IDispatchExImpl<I, T>
// takes it from T::DispatchMembers() (a platform::DispTable<T>): by default
// T is I, so the interface declares its own table over its methods, as a
// type library describes an interface; a class with script-visible members
// of its own passes itself as T instead (CRTP).
//
// Unknown names become new empty members (expando, set at construction);
// GetIDsOfNames matches names without regard to case (the default name
// flags). Declared members answer first and cannot be deleted or enumerated:
// GetNextDispID lists the dynamic members only.
//
// Threads: like the table, the bases take no lock; an object called from
// several threads guards its calls itself.
#pragma once

#include <type_traits>

#include "common/dispatch_ex_params.h"
#include "platform/base/strings.h"
#include "platform/com/dispatch_table.h"

namespace dispatch_ex_detail {

inline std::u16string_view BstrView(BSTR text) { return std::u16string_view(text, SysStringLen(text)); }

// What the three bases share: the expando bit, the default name flags and
// the IDispatchEx methods that only concern the member table.
class DispatchExState {
 public:
  // Whether unknown names become new members on lookup.
  bool Expando() const { return expando_; }
  void SetExpando(bool on) { expando_ = on; }
  // The name flags of GetIDsOfNames, which has none of its own.
  DWORD DefaultNameFlags() const { return defaultNameFlags_; }
  void SetDefaultNameFlags(DWORD flags) { defaultNameFlags_ = flags; }

  // The member of that name, created empty when it is missing (or deleted)
  // and expando is set.
  HRESULT LookupOrCreate(CDispatchExParams& table, std::u16string_view name, DWORD flags, DISPID* id) const {
    HRESULT hr = table.LookupName(name, flags, id);
    if (hr != DISP_E_UNKNOWNNAME || !expando_) return hr;
    ComVariant empty;
    hr = table.SetValue(name, flags, &empty, id);
    if (FAILED(hr)) *id = DISPID_UNKNOWN;
    return hr;
  }

  static HRESULT MemberProperties(const CDispatchExParams& table, DISPID id, DWORD* props) {
    if (!props) return E_POINTER;
    // The fetch mask is not applied: the stored name flags are the answer.
    return table.LookupMember(id, nullptr, nullptr, props);
  }
  static HRESULT MemberName(const CDispatchExParams& table, DISPID id, BSTR* name) {
    if (!name) return E_POINTER;
    *name = nullptr;
    return table.LookupMember(id, name, nullptr, nullptr);
  }
  static HRESULT NoNameSpaceParent(IUnknown** parent) {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    return E_NOTIMPL;
  }
  static HRESULT NoTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  static HRESULT NoTypeInfo(ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }

 private:
  bool expando_ = true;
  DWORD defaultNameFlags_ = fdexNameCaseInsensitive;
};

}  // namespace dispatch_ex_detail

// Members only. There is no type information (GetTypeInfoCount 0).
class IDispatchExImplRaw : public IDispatchEx, public dispatch_ex_detail::DispatchExState {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override { return NoTypeInfoCount(count); }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override { return NoTypeInfo(info); }

  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return DISP_E_NONAMEDARGS;
    if (!names || !names[0] || !ids) return E_INVALIDARG;
    return LookupOrCreate(MemberTable(), names[0], DefaultNameFlags(), ids);
  }

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override {
    if (argErr) *argErr = static_cast<UINT>(-1);
    return InvokeEx(id, lcid, flags, params, result, excep, nullptr);
  }

  STDMETHODIMP GetDispID(BSTR name, DWORD flags, DISPID* id) override {
    if (!id) return E_POINTER;
    return LookupOrCreate(MemberTable(), dispatch_ex_detail::BstrView(name), flags, id);
  }

  STDMETHODIMP InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) override {
    return MemberTable().DoInvokeEx(id, lcid, flags, params, result, excep, caller);
  }

  STDMETHODIMP DeleteMemberByName(BSTR name, DWORD flags) override {
    return MemberTable().DeleteByName(dispatch_ex_detail::BstrView(name), flags);
  }
  STDMETHODIMP DeleteMemberByDispID(DISPID id) override { return MemberTable().DeleteByDispID(id); }
  STDMETHODIMP GetMemberProperties(DISPID id, DWORD, DWORD* props) override {
    return MemberProperties(MemberTable(), id, props);
  }
  STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override { return MemberName(MemberTable(), id, name); }
  STDMETHODIMP GetNextDispID(DWORD flags, DISPID id, DISPID* next) override {
    return MemberTable().NextDispID(flags, id, next);
  }
  STDMETHODIMP GetNameSpaceParent(IUnknown** parent) override { return NoNameSpaceParent(parent); }

  // The object's member table.
  virtual CDispatchExParams& MemberTable() { return members_; }

 protected:
  IDispatchExImplRaw() = default;
  virtual ~IDispatchExImplRaw() = default;

 private:
  CDispatchExParams members_;
};

namespace dispatch_ex_detail {

// The interface's dispatch table first, then the member table; see the top
// of the file. The two concrete bases below differ only in who owns the
// member table and when the declared DISPIDs are reserved in it.
template <typename I, typename T, typename Derived>
class DispatchExTypedBase : public I, public DispatchExState {
  static_assert(std::is_base_of_v<IDispatchEx, I>, "a dual interface derived from IDispatchEx");

 public:
  // No type information exists on this platform; the dispatch table stands
  // in for it.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override { return NoTypeInfoCount(count); }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override { return NoTypeInfo(info); }

  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return DISP_E_NONAMEDARGS;
    if (!names || !names[0] || !ids) return E_INVALIDARG;
    RETURN_IF_FAILED(EnsureTypeIdsReserved());
    if (SUCCEEDED(LookupTypeName(names[0], ids))) return S_OK;
    return LookupOrCreate(MemberTable(), names[0], DefaultNameFlags(), ids);
  }

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override {
    if (argErr) *argErr = static_cast<UINT>(-1);
    return this->InvokeEx(id, lcid, flags, params, result, excep, nullptr);
  }

  STDMETHODIMP GetDispID(BSTR name, DWORD flags, DISPID* id) override {
    if (!id) return E_POINTER;
    RETURN_IF_FAILED(EnsureTypeIdsReserved());
    // Declared names match without regard to case whatever the caller asks.
    if (SUCCEEDED(LookupTypeName(BstrView(name), id))) return S_OK;
    return LookupOrCreate(MemberTable(), BstrView(name), flags, id);
  }

  STDMETHODIMP InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) override {
    RETURN_IF_FAILED(EnsureTypeIdsReserved());
    HRESULT hr = InvokeTypeMember(id, flags, params, result, nullptr);
    if (hr != DISP_E_MEMBERNOTFOUND) return hr;
    return MemberTable().DoInvokeEx(id, lcid, flags, params, result, excep, caller);
  }

  STDMETHODIMP DeleteMemberByName(BSTR name, DWORD flags) override {
    return MemberTable().DeleteByName(BstrView(name), flags);
  }
  STDMETHODIMP DeleteMemberByDispID(DISPID id) override { return MemberTable().DeleteByDispID(id); }
  STDMETHODIMP GetMemberProperties(DISPID id, DWORD, DWORD* props) override {
    return MemberProperties(MemberTable(), id, props);
  }
  STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override { return MemberName(MemberTable(), id, name); }
  STDMETHODIMP GetNextDispID(DWORD flags, DISPID id, DISPID* next) override {
    return MemberTable().NextDispID(flags, id, next);
  }
  STDMETHODIMP GetNameSpaceParent(IUnknown** parent) override { return NoNameSpaceParent(parent); }

  virtual CDispatchExParams& MemberTable() = 0;

 protected:
  DispatchExTypedBase() = default;
  virtual ~DispatchExTypedBase() = default;

  static platform::DispTable<T> TypeTable() { return T::DispatchMembers(); }

  // A declared member's DISPID (names without regard to case).
  HRESULT LookupTypeName(std::u16string_view name, DISPID* id) const {
    const platform::DispMember<T>* m = TypeTable().FindName(name);
    if (!m) return DISP_E_UNKNOWNNAME;
    *id = m->id;
    return S_OK;
  }

  // A call of a declared member; DISP_E_MEMBERNOTFOUND when the DISPID is
  // not declared or the member does not take these flags.
  HRESULT InvokeTypeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argErr) {
    platform::DispTable<T> table = TypeTable();
    if (!table.FindId(id)) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return table.Invoke(static_cast<T*>(this), id, IID_NULL, flags, params ? params : &none, result, argErr);
  }

  // Keeps the dynamic members' DISPIDs clear of the declared ones.
  HRESULT EnsureTypeIdsReserved() {
    if (!static_cast<Derived*>(this)->TypeIdsWanted()) return S_OK;
    RETURN_IF_FAILED(MemberTable().ReserveTypeInfoDispIDs(TypeTable()));
    static_cast<Derived*>(this)->TypeIdsDone();
    return S_OK;
  }
};

}  // namespace dispatch_ex_detail

template <typename I, typename T = I>
class IDispatchExImpl : public dispatch_ex_detail::DispatchExTypedBase<I, T, IDispatchExImpl<I, T>> {
  using Base = dispatch_ex_detail::DispatchExTypedBase<I, T, IDispatchExImpl<I, T>>;
  friend Base;

 public:
  CDispatchExParams& MemberTable() override { return members_; }

 protected:
  IDispatchExImpl() = default;

 private:
  // Once, on the first call through IDispatch or IDispatchEx: members stored
  // before then keep their DISPIDs.
  bool TypeIdsWanted() const { return !typeIdsReserved_; }
  void TypeIdsDone() { typeIdsReserved_ = true; }

  CDispatchExParams members_;
  bool typeIdsReserved_ = false;
};

template <typename I, typename T = I>
class IDispatchExImpl2 : public dispatch_ex_detail::DispatchExTypedBase<I, T, IDispatchExImpl2<I, T>> {
  using Base = dispatch_ex_detail::DispatchExTypedBase<I, T, IDispatchExImpl2<I, T>>;
  friend Base;

 public:
  // The member table in use now; the object may change it (a packet object
  // shows the named values of the record it holds).
  CDispatchExParams& MemberTable() override = 0;

 protected:
  IDispatchExImpl2() = default;

 private:
  // Only a table that was not given a numbering of its own (next DISPID
  // still 1 or less) is moved above the declared DISPIDs, so a packet's
  // decoded fields keep theirs from 10000. Asked on every call, because the
  // object may supply another table later.
  bool TypeIdsWanted() { return MemberTable().NextNewDispID() <= 1; }
  void TypeIdsDone() {}
};

// platform::ComObject answers each base under the interface it implements.
template <>
struct InterfaceId<IDispatchExImplRaw> {
  static constexpr const IID& value = IID_IDispatchEx;
};
template <typename I, typename T>
struct InterfaceId<IDispatchExImpl<I, T>> {
  static constexpr const IID& value = uuidof<I>();
};
template <typename I, typename T>
struct InterfaceId<IDispatchExImpl2<I, T>> {
  static constexpr const IID& value = uuidof<I>();
};
