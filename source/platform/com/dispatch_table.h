// Dispatch tables: the DISPIDs, names and C++ members of a dual interface,
// declared once per class. They play the type library's part: IDispatch
// (and the script engine, which needs nothing else) resolves names and calls
// members through them.
//
//   class CFoo : public platform::DispatchObject<CFoo, IFoo> {
//    public:
//     static platform::DispTable<CFoo> DispatchMembers() {
//       static const platform::DispMember<CFoo> kMembers[] = {
//           platform::DispProp(u"Name", 1, &CFoo::get_Name, &CFoo::put_Name),
//           platform::DispProp(u"Count", 2, &CFoo::get_Count),  // read-only
//           platform::DispMethod(u"Send", 3, &CFoo::Send, platform::DispOptional{1}),
//       };
//       return kMembers;
//     }
//     ...
//   };
//
// Parameters are converted from the caller's VARIANTs to the C++ types with
// VariantChangeType: LONG (INT), ULONG (UINT), VARIANT_BOOL, BYTE, CHAR,
// USHORT, LONGLONG, ULONGLONG, double, float, BSTR, VARIANT, IDispatch*,
// IUnknown*. A trailing pointer to one of these types is the [out, retval]
// result. VARIANT_BOOL and SHORT are the same C++ type, as are DATE and
// double: a 16-bit parameter is always a boolean (VT_BOOL) and a double is
// always VT_R8; members that need a 16-bit number or a date take a VARIANT.
// The last VARIANT parameters of a method may be declared optional: when the
// caller leaves them out they arrive as VT_ERROR holding
// DISP_E_PARAMNOTFOUND.
#pragma once

#include <cstring>
#include <functional>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/base/strings.h"
#include "platform/com/object.h"
#include "platform/com/ptr.h"

namespace platform {

// An optional argument the caller left out (VT_ERROR, DISP_E_PARAMNOTFOUND).
inline bool IsOmitted(const VARIANT& value) {
  return value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND;
}

// How many trailing VARIANT parameters of a method the caller may leave out.
struct DispOptional {
  UINT count;
};

namespace dispatch_detail {

// The caller's arguments in source order (DISPPARAMS holds them last first).
struct Args {
  VARIANT* rgvarg;
  UINT count;
  VARIANT* result;
  UINT* argErr;
  const VARIANT* At(UINT i) const { return i < count ? &rgvarg[count - 1 - i] : nullptr; }
};

// Scalar types: their VARIANT type and field.
template <typename P>
struct Scalar {
  static constexpr bool supported = false;
};
#define LV_DISP_SCALAR(Type, Vt, field)                    \
  template <>                                              \
  struct Scalar<Type> {                                    \
    static constexpr bool supported = true;                \
    static constexpr VARTYPE vt = Vt;                      \
    static Type Read(const VARIANT& v) { return v.field; } \
    static void Write(VARIANT* v, Type x) {                \
      v->vt = Vt;                                          \
      v->field = x;                                        \
    }                                                      \
  }
LV_DISP_SCALAR(LONG, VT_I4, lVal);
LV_DISP_SCALAR(ULONG, VT_UI4, ulVal);
LV_DISP_SCALAR(VARIANT_BOOL, VT_BOOL, boolVal);
LV_DISP_SCALAR(BYTE, VT_UI1, bVal);
LV_DISP_SCALAR(CHAR, VT_I1, cVal);
LV_DISP_SCALAR(USHORT, VT_UI2, uiVal);
LV_DISP_SCALAR(LONGLONG, VT_I8, llVal);
LV_DISP_SCALAR(ULONGLONG, VT_UI8, ullVal);
LV_DISP_SCALAR(double, VT_R8, dblVal);
LV_DISP_SCALAR(float, VT_R4, fltVal);
#undef LV_DISP_SCALAR

// An in-parameter of type P, converted from the caller's VARIANT and kept
// alive (with whatever it owns) until the call returns.
template <typename P>
struct In {
  static_assert(Scalar<P>::supported, "unsupported dispatch parameter type");
  P value{};
  HRESULT Load(const VARIANT* arg) {
    // A value of the parameter's own type is taken as it is: converting it
    // would only copy it.
    if (arg && arg->vt == Scalar<P>::vt) {
      value = Scalar<P>::Read(*arg);
      return S_OK;
    }
    ComVariant converted;
    RETURN_IF_FAILED(VariantChangeType(&converted, arg, 0, Scalar<P>::vt));
    value = Scalar<P>::Read(converted);
    return S_OK;
  }
  P Get() const { return value; }
};

template <>
struct In<BSTR> {
  ComVariant held;
  HRESULT Load(const VARIANT* arg) { return VariantChangeType(&held, arg, 0, VT_BSTR); }
  BSTR Get() const { return held.bstrVal; }
};

// Objects: a null script value (VT_NULL) is a null pointer.
template <typename I, VARTYPE Vt>
struct InObject {
  ComVariant held;
  HRESULT Load(const VARIANT* arg) {
    if (arg->vt == VT_NULL) return S_OK;
    return VariantChangeType(&held, arg, 0, Vt);
  }
  I* Get() const { return held.vt == Vt ? static_cast<I*>(held.punkVal) : nullptr; }
};
template <>
struct In<IDispatch*> : InObject<IDispatch, VT_DISPATCH> {};
template <>
struct In<IUnknown*> : InObject<IUnknown, VT_UNKNOWN> {};

template <>
struct In<VARIANT> {
  ComVariant held;
  HRESULT Load(const VARIANT* arg) {
    if (!arg) {  // an optional argument the caller left out
      held.vt = VT_ERROR;
      held.scode = DISP_E_PARAMNOTFOUND;
      return S_OK;
    }
    return VariantCopyInd(&held, arg);
  }
  // The callee borrows the value, as an [in] VARIANT is passed.
  VARIANT Get() const { return held; }
};

template <typename P>
using Plain = std::remove_cv_t<std::remove_reference_t<P>>;

template <typename P>
constexpr bool kIsInType = Scalar<P>::supported || std::is_same_v<P, BSTR> || std::is_same_v<P, VARIANT> ||
                           std::is_same_v<P, IDispatch*> || std::is_same_v<P, IUnknown*>;

// A trailing pointer to an in-type is the [out, retval] result.
template <typename P>
constexpr bool kIsResult = std::is_pointer_v<P>&& kIsInType<std::remove_pointer_t<P>>;

// The result of type R: receives the callee's value and moves it into the
// caller's VARIANT (or frees it when the caller wants none).
template <typename R>
struct Out {
  R value{};
  R* Ptr() { return &value; }
  void MoveTo(VARIANT* out) { Scalar<R>::Write(out, value); }
};
template <>
struct Out<BSTR> {
  BSTR value = nullptr;
  ~Out() { SysFreeString(value); }
  BSTR* Ptr() { return &value; }
  void MoveTo(VARIANT* out) {
    out->vt = VT_BSTR;
    out->bstrVal = std::exchange(value, nullptr);
  }
};
template <typename I, VARTYPE Vt>
struct OutObject {
  I* value = nullptr;
  ~OutObject() {
    if (value) value->Release();
  }
  I** Ptr() { return &value; }
  void MoveTo(VARIANT* out) {
    out->vt = Vt;
    out->punkVal = std::exchange(value, nullptr);
  }
};
template <>
struct Out<IDispatch*> : OutObject<IDispatch, VT_DISPATCH> {};
template <>
struct Out<IUnknown*> : OutObject<IUnknown, VT_UNKNOWN> {};
template <>
struct Out<VARIANT> {
  ComVariant value;
  VARIANT* Ptr() { return &value; }
  void MoveTo(VARIANT* out) { value.Detach(out); }
};

template <typename X>
struct Identity {
  using type = X;
};
template <typename... A>
struct Last {
  using type = void;
};
template <typename A0, typename... A>
struct Last<A0, A...> {
  using type = typename std::conditional_t<sizeof...(A) == 0, Identity<A0>, Last<A...>>::type;
};

template <typename... A>
constexpr bool HasResult() {
  if constexpr (sizeof...(A) == 0) {
    return false;
  } else {
    return kIsResult<Plain<typename Last<A...>::type>>;
  }
}

// Number of VARIANT parameters at the end of the first n parameters.
template <typename... A>
constexpr UINT TrailingVariants(size_t n) {
  constexpr bool isVariant[] = {std::is_same_v<Plain<A>, VARIANT>..., false};
  UINT count = 0;
  while (n > 0 && isVariant[n - 1]) {
    ++count;
    --n;
  }
  return count;
}

template <typename C, typename... A, size_t... I>
HRESULT Call(HRESULT (C::*pmf)(A...), C* self, const Args& args, std::index_sequence<I...>) {
  using Params = std::tuple<Plain<A>...>;
  std::tuple<In<std::tuple_element_t<I, Params>>...> ins;
  HRESULT hr = S_OK;
  auto load = [&](auto& in, UINT index) {
    if (FAILED(hr)) return;
    hr = in.Load(args.At(index));
    if (FAILED(hr) && args.argErr) *args.argErr = args.count - 1 - index;
  };
  (load(std::get<I>(ins), static_cast<UINT>(I)), ...);
  (void)load;  // a call without parameters loads nothing
  if (FAILED(hr)) return hr;
  if constexpr (sizeof...(I) < sizeof...(A)) {
    using R = std::remove_pointer_t<std::tuple_element_t<sizeof...(A) - 1, Params>>;
    Out<R> out;
    hr = (self->*pmf)(std::get<I>(ins).Get()..., out.Ptr());
    if (SUCCEEDED(hr) && args.result) out.MoveTo(args.result);
    return hr;
  } else {
    return (self->*pmf)(std::get<I>(ins).Get()...);
  }
}

}  // namespace dispatch_detail

// One way to call a member (get, put or method), bound to class T: a plain
// function for the member's signature, handed the member function itself
// (kept here as its bytes: every member function pointer has one size).
template <typename T>
struct DispCall {
  HRESULT (*invoke)(const DispCall& call, T* self, const dispatch_detail::Args& args) = nullptr;
  alignas(void*) unsigned char member[2 * sizeof(void*)] = {};
  UINT params = 0;    // parameters the caller passes (the result excluded)
  UINT required = 0;  // of which the caller may not leave out
  explicit operator bool() const { return invoke != nullptr; }
  HRESULT operator()(T* self, const dispatch_detail::Args& args) const { return invoke(*this, self, args); }
};

template <typename T, typename C, typename... A>
DispCall<T> MakeDispCall(HRESULT (C::*pmf)(A...), UINT optional = 0) {
  static_assert(std::is_base_of_v<C, T>, "the member belongs to another class");
  constexpr bool hasResult = dispatch_detail::HasResult<A...>();
  constexpr size_t inCount = sizeof...(A) - (hasResult ? 1 : 0);
  DispCall<T> call;
  call.params = static_cast<UINT>(inCount);
  UINT optionalVariants = dispatch_detail::TrailingVariants<A...>(inCount);
  call.required = call.params - (optional < optionalVariants ? optional : optionalVariants);
  using Member = HRESULT (C::*)(A...);
  static_assert(sizeof(Member) <= sizeof(call.member), "a member function pointer of another size");
  std::memcpy(call.member, &pmf, sizeof pmf);
  call.invoke = [](const DispCall<T>& self, T* object, const dispatch_detail::Args& args) {
    Member member;
    std::memcpy(&member, self.member, sizeof member);
    return dispatch_detail::Call(member, static_cast<C*>(object), args, std::make_index_sequence<inCount>{});
  };
  return call;
}

// What the table helpers below produce; converted to DispMember<T> for the
// class that holds the table.
template <typename Get, typename Put>
struct DispPropSpec {
  const char16_t* name;
  DISPID id;
  Get get;
  Put put;
};
template <typename Method>
struct DispMethodSpec {
  const char16_t* name;
  DISPID id;
  Method method;
  UINT optional;
};

// One row of a dispatch table.
template <typename T>
struct DispMember {
  const char16_t* name = nullptr;
  DISPID id = DISPID_UNKNOWN;
  DispCall<T> get;
  DispCall<T> put;
  DispCall<T> method;

  template <typename Get, typename Put>
  DispMember(const DispPropSpec<Get, Put>& spec)
      : name(spec.name), id(spec.id) {  // NOLINT: table rows convert
    if constexpr (!std::is_same_v<Get, std::nullptr_t>) get = MakeDispCall<T>(spec.get);
    if constexpr (!std::is_same_v<Put, std::nullptr_t>) put = MakeDispCall<T>(spec.put);
  }
  template <typename Method>
  DispMember(const DispMethodSpec<Method>& spec) : name(spec.name), id(spec.id) {  // NOLINT
    method = MakeDispCall<T>(spec.method, spec.optional);
  }
};

// A read-write property: getter HRESULT (R*), setter HRESULT (V); either
// may take leading index parameters.
template <typename Get, typename Put>
DispPropSpec<Get, Put> DispProp(const char16_t* name, DISPID id, Get get, Put put) {
  return {name, id, get, put};
}
// A read-only property.
template <typename Get>
DispPropSpec<Get, std::nullptr_t> DispProp(const char16_t* name, DISPID id, Get get) {
  return {name, id, get, nullptr};
}
// A write-only property.
template <typename Put>
DispPropSpec<std::nullptr_t, Put> DispPropPut(const char16_t* name, DISPID id, Put put) {
  return {name, id, nullptr, put};
}
// A method; a trailing pointer parameter is its result.
template <typename Method>
DispMethodSpec<Method> DispMethod(const char16_t* name, DISPID id, Method method,
                                  DispOptional optional = DispOptional{0}) {
  return {name, id, method, optional.count};
}

// A class's table: a view of its static array of members.
template <typename T>
class DispTable {
 public:
  template <size_t N>
  DispTable(const DispMember<T> (&members)[N]) : members_(members), size_(N) {}  // NOLINT

  size_t size() const { return size_; }
  const DispMember<T>* begin() const { return members_; }
  const DispMember<T>* end() const { return members_ + size_; }

  // Names match without regard to case.
  const DispMember<T>* FindName(std::u16string_view name) const {
    for (const auto& m : *this) {
      if (EqualsNoCase(m.name, name)) return &m;
    }
    return nullptr;
  }
  const DispMember<T>* FindId(DISPID id) const {
    for (const auto& m : *this) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }

  // IDispatch::GetIDsOfNames: the member's DISPID for the first name;
  // parameter names are not known (DISPID_UNKNOWN).
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) const {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    const DispMember<T>* m = names[0] ? FindName(names[0]) : nullptr;
    if (m) {
      ids[0] = m->id;
    } else {
      hr = DISP_E_UNKNOWNNAME;
    }
    if (count > 1) hr = DISP_E_UNKNOWNNAME;
    return hr;
  }

  // IDispatch::Invoke on object self. Unknown DISPIDs, and flags the member
  // does not take, answer DISP_E_MEMBERNOTFOUND.
  HRESULT Invoke(T* self, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 UINT* argErr) const {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!params) return E_INVALIDARG;
    const DispMember<T>* m = FindId(id);
    if (!m) return DISP_E_MEMBERNOTFOUND;
    if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;

    const DispCall<T>* call = nullptr;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (!m->put) return DISP_E_MEMBERNOTFOUND;
      // The new value is the one argument named DISPID_PROPERTYPUT.
      if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
          params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
        return DISP_E_PARAMNOTFOUND;
      }
      call = &m->put;
      result = nullptr;  // a put has no result
    } else {
      if ((flags & DISPATCH_METHOD) && m->method) {
        call = &m->method;
      } else if ((flags & DISPATCH_PROPERTYGET) && m->get) {
        call = &m->get;
      } else {
        return DISP_E_MEMBERNOTFOUND;
      }
      if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    }
    if (params->cArgs < call->required || params->cArgs > call->params) return DISP_E_BADPARAMCOUNT;
    if (result && result->vt != VT_EMPTY) VariantClear(result);
    return CallGuarded([&] {
      return (*call)(self, dispatch_detail::Args{params->rgvarg, params->cArgs, result, argErr});
    });
  }

 private:
  const DispMember<T>* members_;
  size_t size_;
};

// IDispatch for class T over its table T::DispatchMembers(), on top of the
// reference count and QueryInterface of ComObject<Interfaces...>. There is
// no type information: GetTypeInfoCount answers 0.
template <typename T, typename... Interfaces>
class DispatchObject : public ComObject<Interfaces...> {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return T::DispatchMembers().GetIDsOfNames(riid, names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT* argErr) override {
    return T::DispatchMembers().Invoke(static_cast<T*>(this), id, riid, flags, params, result, argErr);
  }
};

}  // namespace platform
