// The proxy of an object that lives in a single-threaded apartment, as the
// other threads see it. It answers IUnknown, and IDispatch and IDispatchEx
// when the real object does; each call runs on the object's home thread
// while the calling thread waits (see apartment_internal.h for who may do
// what on which thread). Interface pointers in arguments, results and
// by-reference values are carried across as proxies (or as themselves when
// they are agile or of the MTA) and become real objects again when they
// arrive home.
//
// What does not cross: the caller's IServiceProvider of InvokeEx (the
// callee sees none) and type information (none exists on this platform).
// Once the home apartment has shut down, every call answers
// RPC_E_DISCONNECTED.
#pragma once

#include <atomic>
#include <memory>

#include "platform/com/apartment_internal.h"

namespace platform {

class Proxy final : public IDispatchEx {
 public:
  explicit Proxy(std::shared_ptr<Stub> stub) : stub_(std::move(stub)) {}

  const std::shared_ptr<Stub>& stub() const { return stub_; }
  // For the stub's single proxy: a reference only if this one is still alive.
  bool TryAddRef();

  // IUnknown
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  // IDispatch
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHOD(GetIDsOfNames)
  (REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  STDMETHOD(Invoke)
  (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // IDispatchEx
  STDMETHOD(GetDispID)(BSTR bstrName, DWORD grfdex, DISPID* pid) override;
  STDMETHOD(InvokeEx)
  (DISPID id, LCID lcid, WORD wFlags, DISPPARAMS* pdp, VARIANT* pvarRes, EXCEPINFO* pei,
   IServiceProvider* pspCaller) override;
  STDMETHOD(DeleteMemberByName)(BSTR bstrName, DWORD grfdex) override;
  STDMETHOD(DeleteMemberByDispID)(DISPID id) override;
  STDMETHOD(GetMemberProperties)(DISPID id, DWORD grfdexFetch, DWORD* pgrfdex) override;
  STDMETHOD(GetMemberName)(DISPID id, BSTR* pbstrName) override;
  STDMETHOD(GetNextDispID)(DWORD grfdex, DISPID id, DISPID* pid) override;
  STDMETHOD(GetNameSpaceParent)(IUnknown** ppunk) override;

 private:
  ~Proxy() = default;

  // Runs `call` on the home thread against the live object.
  template <typename Call>
  HRESULT OnHome(Call&& call);

  const std::shared_ptr<Stub> stub_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace platform
