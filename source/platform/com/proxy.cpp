// Stubs and proxies: calls into an STA's objects from other threads.
#include "platform/com/proxy.h"

#include <cstring>
#include <vector>

namespace platform {

// ---- Stub ----

Stub::Stub(std::shared_ptr<Apartment> home, ComPtr<IUnknown> identity, ComPtr<IDispatch> dispatch,
           ComPtr<IDispatchEx> dispatchEx)
    : home_(std::move(home)),
      identityKey_(identity.Get()),
      unknown_(identity.Detach()),
      dispatch_(dispatch.Detach()),
      dispatchEx_(dispatchEx.Detach()),
      hasDispatch_(dispatch_ != nullptr),
      hasDispatchEx_(dispatchEx_ != nullptr) {}

// Tells the home apartment to Forget this stub; home_ is a shared_ptr, so the apartment is still
// alive for the call.
Stub::~Stub() { home_->Forget(this); }

// Marks the stub disconnected before emptying it, so any proxy call that checks connected()
// afterwards answers RPC_E_DISCONNECTED. The caller receives the three raw references
// (IDispatchEx, then IDispatch, then the identity last) and must Release each of them.
std::vector<IUnknown*> Stub::TakeReferences() {
  std::vector<IUnknown*> references;
  connected_.store(false, std::memory_order_release);
  if (dispatchEx_) references.push_back(std::exchange(dispatchEx_, nullptr));
  if (dispatch_) references.push_back(std::exchange(dispatch_, nullptr));
  if (unknown_) references.push_back(std::exchange(unknown_, nullptr));
  return references;
}

// Reuses the current proxy only if TryAddRef can still take a reference. A proxy whose count
// already reached 0 is inside Release, on its way to ForgetProxy and delete, so it is replaced.
// The new Proxy starts at count 1, which the returned ComPtr adopts.
ComPtr<Proxy> Stub::GetProxy(const std::shared_ptr<Stub>& self) {
  std::lock_guard<std::mutex> lock(proxyMutex_);
  if (proxy_ && proxy_->TryAddRef()) return ComPtr<Proxy>::Adopt(proxy_);
  proxy_ = new Proxy(self);
  return ComPtr<Proxy>::Adopt(proxy_);
}

// Clears proxy_ only while it still names the dying proxy; if GetProxy has already installed a
// newer one, that one stays. The shared mutex orders this against GetProxy.
void Stub::ForgetProxy(Proxy* proxy) {
  std::lock_guard<std::mutex> lock(proxyMutex_);
  if (proxy_ == proxy) proxy_ = nullptr;
}

// ---- a marshalled Invoke ----

namespace {

// True for types that may carry interface pointers: any array, IDispatch, IUnknown and VARIANT.
// For example, VT_I4 gives false, so a VT_BYREF|VT_I4 argument is shared; VT_VARIANT gives true,
// so VT_BYREF|VT_VARIANT is copied.
bool IsInterfaceType(VARTYPE vt) {
  VARTYPE base = vt & VT_TYPEMASK;
  return (vt & VT_ARRAY) || base == VT_DISPATCH || base == VT_UNKNOWN || base == VT_VARIANT;
}

// The arguments, result and exception record of one Invoke on their way to
// the home thread and back. Prepare and Finish run on the caller's thread,
// Enter and Leave on the home thread, in that order; Enter and Leave are
// skipped when the call never ran.
class InvokeFrame {
 public:
  InvokeFrame() = default;
  InvokeFrame(const InvokeFrame&) = delete;
  InvokeFrame& operator=(const InvokeFrame&) = delete;
  // kShared slots hold the caller's own VARIANT, so clearing them would free the caller's memory.
  // The EXCEPINFO strings are null after Finish has handed them over, so they are freed only once.
  ~InvokeFrame() {
    // Whatever is left holds travelling pointers only (or nothing).
    for (Slot& slot : slots_) {
      if (slot.kind != Slot::kShared) VariantClear(&slot.value);
    }
    VariantClear(&result_);
    SysFreeString(excep_.bstrSource);
    SysFreeString(excep_.bstrDescription);
    SysFreeString(excep_.bstrHelpFile);
  }

  // Caller's thread: copies the arguments in travelling form.
  HRESULT Prepare(const DISPPARAMS* params) {
    // A null DISPPARAMS leaves zero slots, and Enter then builds an empty parameter block.
    if (!params) return S_OK;
    if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
    // Named arguments are the first cNamedArgs entries of rgvarg, so there cannot be more of them
    // than cArgs. The DISPID array is borrowed, not copied.
    if (params->cNamedArgs > params->cArgs || (params->cNamedArgs && !params->rgdispidNamedArgs)) {
      return E_INVALIDARG;
    }
    named_ = params->rgdispidNamedArgs;
    namedCount_ = params->cNamedArgs;
    // Slots start as empty kValue, so if a copy fails partway the slots not yet reached clear to
    // nothing in the destructor.
    slots_.resize(params->cArgs);
    for (UINT i = 0; i < params->cArgs; ++i) {
      const VARIANT& arg = params->rgvarg[i];
      Slot& slot = slots_[i];
      VariantInit(&slot.value);
      slot.originalVt = arg.vt;
      if (arg.vt & VT_BYREF) {
        if (!IsInterfaceType(static_cast<VARTYPE>(arg.vt & ~VT_BYREF))) {
          // Plain data: the callee writes straight into the caller's
          // memory while the caller waits.
          slot.kind = Slot::kShared;
          slot.value = arg;
          continue;
        }
        slot.kind = Slot::kByRef;
        // Takes an owned copy of the referenced value. The callee later writes through a pointer
        // into this copy, and Finish moves the result back to the caller.
        RETURN_IF_FAILED(VariantCopyInd(&slot.value, &arg));
      } else {
        slot.kind = Slot::kValue;
        RETURN_IF_FAILED(VariantCopy(&slot.value, &arg));
      }
      // A failure here returns from Prepare, so the call never reaches the home thread.
      RETURN_IF_FAILED(ExportVariant(&slot.value));
    }
    return S_OK;
  }

  // Home thread: the arguments as the callee sees them.
  DISPPARAMS* Enter() {
    // args_.data() is stored in params_, so args_ must not be resized while the callee runs.
    args_.resize(slots_.size());
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      if (slot.kind != Slot::kShared) ImportVariant(&slot.value);
      if (slot.kind == Slot::kByRef) {
        VariantInit(&args_[i]);
        args_[i].vt = slot.originalVt;
        // A VT_BYREF|VT_VARIANT argument gets a VARIANT*. Any other by-reference type gets the
        // payload address: for example, VT_BYREF|VT_DISPATCH receives &slot.value.pdispVal, used
        // as an IDispatch**.
        if ((slot.originalVt & ~VT_BYREF) == VT_VARIANT) {
          args_[i].pvarVal = &slot.value;
        } else {
          // Every payload of a VARIANT starts at the same address.
          args_[i].byref = &slot.value.llVal;
        }
      } else {
        args_[i] = slot.value;  // borrowed: the slot keeps ownership
      }
    }
    // named_ points into the caller's DISPPARAMS, which stays valid because the caller waits for
    // the call to finish.
    params_ = DISPPARAMS{args_.empty() ? nullptr : args_.data(), named_, static_cast<UINT>(args_.size()),
                         namedCount_};
    return &params_;
  }
  VARIANT* result() { return &result_; }
  EXCEPINFO* excep() { return &excep_; }
  UINT* argErr() { return &argErr_; }

  // Home thread, after the call: what goes back, in travelling form.
  HRESULT Leave(HRESULT hr) {
    // The deferred fill-in runs here on the home thread and is then cleared, so the caller never
    // receives a function pointer to call.
    if (excep_.pfnDeferredFillIn) {
      excep_.pfnDeferredFillIn(&excep_);
      excep_.pfnDeferredFillIn = nullptr;
    }
    // By-value copies are dropped here, where their objects are local. By-reference values are
    // exported for the trip back; one that fails to export is cleared, and Finish then hands the
    // caller an empty value or null.
    for (Slot& slot : slots_) {
      if (slot.kind == Slot::kValue) {
        VariantClear(&slot.value);
      } else if (slot.kind == Slot::kByRef && FAILED(ExportVariant(&slot.value))) {
        VariantClear(&slot.value);
      }
    }
    // A failed export of the result overrides only a success. If the callee returns S_OK but the
    // export fails with E_OUTOFMEMORY, the caller gets E_OUTOFMEMORY; if the callee itself failed,
    // its code is kept.
    HRESULT exported = ExportVariant(&result_);
    if (FAILED(exported)) {
      VariantClear(&result_);
      if (SUCCEEDED(hr)) return exported;
    }
    return hr;
  }

  // Caller's thread, after a call that ran: results and by-reference
  // values into the caller's places.
  void Finish(const DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    // Only kByRef slots go back: kShared was written in place, and kValue slots were already
    // cleared in Leave.
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      if (slot.kind != Slot::kByRef) continue;
      ImportVariant(&slot.value);
      const VARIANT& arg = params->rgvarg[i];
      const VARTYPE base = static_cast<VARTYPE>(arg.vt & ~VT_BYREF);
      // Releases the caller's old value before overwriting it. For arrays and interfaces, a value
      // whose type the callee changed yields null: for example, a VT_BYREF|VT_DISPATCH argument
      // left VT_EMPTY sets *ppdispVal to null.
      if (base == VT_VARIANT) {
        VariantClear(arg.pvarVal);
        *arg.pvarVal = slot.value;
      } else if (base & VT_ARRAY) {
        if (*arg.pparray) SafeArrayDestroy(*arg.pparray);
        *arg.pparray = slot.value.vt == base ? slot.value.parray : nullptr;
        if (slot.value.vt != base) VariantClear(&slot.value);
      } else {
        if (*arg.ppunkVal) (*arg.ppunkVal)->Release();
        *arg.ppunkVal = slot.value.vt == base ? slot.value.punkVal : nullptr;
        if (slot.value.vt != base) VariantClear(&slot.value);
      }
      // The value now belongs to the caller, so the destructor must not clear it.
      VariantInit(&slot.value);  // moved out
    }
    ImportVariant(&result_);
    if (result) {
      *result = result_;
      VariantInit(&result_);
    }
    if (excep) {
      *excep = excep_;
      // Zeroing hands the BSTRs to the caller, so the destructor frees only nulls.
      std::memset(&excep_, 0, sizeof excep_);
    }
    if (argErr) *argErr = argErr_;
  }

 private:
  struct Slot {
    enum Kind { kValue, kShared, kByRef } kind = kValue;
    VARTYPE originalVt = VT_EMPTY;
    // kValue: an owned copy; kByRef: the referenced value, owned;
    // kShared: the caller's by-reference VARIANT itself.
    VARIANT value{};
  };
  std::vector<Slot> slots_;
  std::vector<VARIANT> args_;
  DISPID* named_ = nullptr;
  UINT namedCount_ = 0;
  DISPPARAMS params_{};
  VARIANT result_{VT_EMPTY, 0, 0, 0, {}};
  EXCEPINFO excep_{};
  UINT argErr_ = 0;
};

}  // namespace

// ---- Proxy ----

bool Proxy::TryAddRef() {
  // Increments only from a nonzero count. On failure, compare_exchange_weak reloads n, so a
  // concurrent Release that reaches 0 ends the loop with false.
  ULONG n = refs_.load(std::memory_order_relaxed);
  while (n != 0) {
    if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

// IDispatch and IDispatchEx are answered by the proxy only when the stub holds them. Any other IID
// is answered only on the home thread of a connected stub, by the real object, which returns its
// own pointer rather than the proxy.
STDMETHODIMP Proxy::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown) {
    *ppv = static_cast<IUnknown*>(this);
  } else if (riid == IID_IDispatch && stub_->hasDispatch()) {
    *ppv = static_cast<IDispatch*>(this);
  } else if (riid == IID_IDispatchEx && stub_->hasDispatchEx()) {
    *ppv = static_cast<IDispatchEx*>(this);
  } else if (stub_->home().IsCurrent() && stub_->connected()) {
    // On its home thread a proxy may answer for the real object.
    return stub_->unknown()->QueryInterface(riid, ppv);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) Proxy::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

// ForgetProxy runs before delete, so GetProxy, which holds the same lock, never finds a freed
// pointer in proxy_.
STDMETHODIMP_(ULONG) Proxy::Release() {
  const ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) {
    stub_->ForgetProxy(this);
    delete this;
  }
  return n;
}

// connected is checked on the calling thread to skip the trip when possible. It is checked again
// on the home thread because TakeReferences may run while the call waits.
template <typename Call>
HRESULT Proxy::OnHome(Call&& call) {
  Stub& stub = *stub_;
  if (!stub.connected()) return RPC_E_DISCONNECTED;
  return stub.home().Call([&]() -> HRESULT {
    if (!stub.connected()) return RPC_E_DISCONNECTED;
    return call(stub);
  });
}

// No type information crosses, so the proxy reports none.
STDMETHODIMP Proxy::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

STDMETHODIMP Proxy::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP Proxy::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) {
  // The caller's name and DISPID arrays are passed as they are; they hold plain data and stay
  // valid while the caller waits.
  return OnHome([&](Stub& stub) {
    return stub.dispatch() ? stub.dispatch()->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId)
                           : E_NOINTERFACE;
  });
}

STDMETHODIMP Proxy::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  Stub& stub = *stub_;
  // On the home thread the call goes straight to the object, with no frame and no copying.
  if (stub.home().IsCurrent()) {
    if (!stub.connected()) return RPC_E_DISCONNECTED;
    if (!stub.dispatch()) return E_NOINTERFACE;
    return stub.dispatch()->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo,
                                   puArgErr);
  }
  InvokeFrame frame;
  RETURN_IF_FAILED(frame.Prepare(pDispParams));
  // ran records whether Enter and Leave happened. When the stub is disconnected or has no
  // IDispatch, Finish is skipped and the caller's by-reference values stay untouched.
  bool ran = false;
  HRESULT hr = OnHome([&](Stub& home) {
    if (!home.dispatch()) return E_NOINTERFACE;
    ran = true;
    DISPPARAMS* params = frame.Enter();
    HRESULT called = home.dispatch()->Invoke(
        dispIdMember, riid, lcid, wFlags, params, pVarResult ? frame.result() : nullptr,
        pExcepInfo ? frame.excep() : nullptr, puArgErr ? frame.argErr() : nullptr);
    return frame.Leave(called);
  });
  // Finish runs even when hr is a failure, so by-reference outputs and the exception record of a
  // failed call still reach the caller.
  if (ran) frame.Finish(pDispParams, pVarResult, pExcepInfo, puArgErr);
  return hr;
}

STDMETHODIMP Proxy::GetDispID(BSTR bstrName, DWORD grfdex, DISPID* pid) {
  return OnHome([&](Stub& stub) {
    return stub.dispatchEx() ? stub.dispatchEx()->GetDispID(bstrName, grfdex, pid) : E_NOINTERFACE;
  });
}

STDMETHODIMP Proxy::InvokeEx(DISPID id, LCID lcid, WORD wFlags, DISPPARAMS* pdp, VARIANT* pvarRes,
                             EXCEPINFO* pei, IServiceProvider* pspCaller) {
  Stub& stub = *stub_;
  if (stub.home().IsCurrent()) {
    if (!stub.connected()) return RPC_E_DISCONNECTED;
    if (!stub.dispatchEx()) return E_NOINTERFACE;
    return stub.dispatchEx()->InvokeEx(id, lcid, wFlags, pdp, pvarRes, pei, pspCaller);
  }
  InvokeFrame frame;
  RETURN_IF_FAILED(frame.Prepare(pdp));
  bool ran = false;
  HRESULT hr = OnHome([&](Stub& home) {
    if (!home.dispatchEx()) return E_NOINTERFACE;
    ran = true;
    DISPPARAMS* params = frame.Enter();
    // The caller's IServiceProvider does not cross; the callee receives null.
    HRESULT called = home.dispatchEx()->InvokeEx(id, lcid, wFlags, params, pvarRes ? frame.result() : nullptr,
                                                 pei ? frame.excep() : nullptr, nullptr);
    return frame.Leave(called);
  });
  // InvokeEx has no argument-error out parameter, so none is filled.
  if (ran) frame.Finish(pdp, pvarRes, pei, nullptr);
  return hr;
}

STDMETHODIMP Proxy::DeleteMemberByName(BSTR bstrName, DWORD grfdex) {
  return OnHome([&](Stub& stub) {
    return stub.dispatchEx() ? stub.dispatchEx()->DeleteMemberByName(bstrName, grfdex) : E_NOINTERFACE;
  });
}

STDMETHODIMP Proxy::DeleteMemberByDispID(DISPID id) {
  return OnHome([&](Stub& stub) {
    return stub.dispatchEx() ? stub.dispatchEx()->DeleteMemberByDispID(id) : E_NOINTERFACE;
  });
}

STDMETHODIMP Proxy::GetMemberProperties(DISPID id, DWORD grfdexFetch, DWORD* pgrfdex) {
  return OnHome([&](Stub& stub) {
    return stub.dispatchEx() ? stub.dispatchEx()->GetMemberProperties(id, grfdexFetch, pgrfdex)
                             : E_NOINTERFACE;
  });
}

STDMETHODIMP Proxy::GetMemberName(DISPID id, BSTR* pbstrName) {
  return OnHome([&](Stub& stub) {
    return stub.dispatchEx() ? stub.dispatchEx()->GetMemberName(id, pbstrName) : E_NOINTERFACE;
  });
}

STDMETHODIMP Proxy::GetNextDispID(DWORD grfdex, DISPID id, DISPID* pid) {
  return OnHome([&](Stub& stub) {
    return stub.dispatchEx() ? stub.dispatchEx()->GetNextDispID(grfdex, id, pid) : E_NOINTERFACE;
  });
}

STDMETHODIMP Proxy::GetNameSpaceParent(IUnknown** ppunk) {
  if (!ppunk) return E_POINTER;
  *ppunk = nullptr;
  Stub& stub = *stub_;
  if (stub.home().IsCurrent()) {
    if (!stub.connected()) return RPC_E_DISCONNECTED;
    if (!stub.dispatchEx()) return E_NOINTERFACE;
    return stub.dispatchEx()->GetNameSpaceParent(ppunk);
  }
  // The parent travels as a VARIANT so that ExportVariant and ImportVariant carry the interface
  // the same way they carry Invoke results.
  VARIANT parent;
  VariantInit(&parent);
  HRESULT hr = OnHome([&](Stub& home) {
    if (!home.dispatchEx()) return E_NOINTERFACE;
    IUnknown* unk = nullptr;
    HRESULT called = home.dispatchEx()->GetNameSpaceParent(&unk);
    parent.vt = VT_UNKNOWN;
    // A pointer returned alongside a failure is released, so only a successful call carries one
    // back.
    parent.punkVal = SUCCEEDED(called) ? unk : nullptr;
    if (FAILED(called) && unk) unk->Release();
    HRESULT exported = ExportVariant(&parent);
    if (FAILED(exported)) {
      VariantClear(&parent);
      return exported;
    }
    return called;
  });
  ImportVariant(&parent);
  // The pointer is handed over only on success while it is still VT_UNKNOWN; otherwise whatever
  // arrived is cleared.
  if (SUCCEEDED(hr) && parent.vt == VT_UNKNOWN) {
    *ppunk = parent.punkVal;
  } else {
    VariantClear(&parent);
  }
  return hr;
}

}  // namespace platform
