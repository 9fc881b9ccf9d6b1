// Interface pointers and VARIANTs crossing apartments.
#include <utility>

#include "platform/com/apartment_internal.h"
#include "platform/com/proxy.h"

namespace platform {

Proxy* AsProxy(IUnknown* object) { return object ? dynamic_cast<Proxy*>(object) : nullptr; }

HRESULT ExportInterface(IUnknown* object, ComPtr<Proxy>& proxy) {
  proxy = nullptr;
  // A proxy travels as itself. A proxy left null means the caller passes the pointer on unchanged.
  if (!object || AsProxy(object)) return S_OK;
  std::shared_ptr<Apartment> here = CurrentApartment();
  if (!here) return S_OK;  // the MTA's objects are called directly
  if (ComPtr<IAgileObject>::QueryFrom(object)) return S_OK;
  std::shared_ptr<Stub> stub = here->StubFor(object);
  // Without a stub the export fails as disconnected instead of passing the raw pointer on.
  if (!stub) return RPC_E_DISCONNECTED;
  proxy = stub->GetProxy(stub);
  return S_OK;
}

Stub* StubHomedHere(IUnknown* object) {
  Proxy* proxy = AsProxy(object);
  if (!proxy) return nullptr;
  Stub* stub = proxy->stub().get();
  // Only a connected stub homed on the calling thread counts. On its home thread a proxy is
  // unwrapped to the real object.
  return stub->home().IsCurrent() && stub->connected() ? stub : nullptr;
}

HRESULT ImportInterface(IUnknown* travelling, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!travelling) return E_INVALIDARG;
  if (Stub* stub = StubHomedHere(travelling)) return stub->unknown()->QueryInterface(riid, ppv);
  if (Proxy* proxy = AsProxy(travelling)) {
    if (!proxy->stub()->connected()) return RPC_E_DISCONNECTED;
  }
  return travelling->QueryInterface(riid, ppv);
}

namespace {

size_t ElementCount(const SAFEARRAY* array) {
  // 2 by 3 gives 6. Zero dimensions, or any empty one, give 0.
  size_t n = array->cDims ? 1 : 0;
  for (USHORT d = 0; d < array->cDims; ++d) n *= array->rgsabound[d].cElements;
  return n;
}

// Applies `each` to every VARIANT or interface cell of an array of them.
template <typename OnVariant, typename OnInterface>
HRESULT ForEachCell(SAFEARRAY* array, OnVariant onVariant, OnInterface onInterface) {
  if (!array) return S_OK;
  const VARTYPE element = array->vt;
  if (element != VT_VARIANT && element != VT_DISPATCH && element != VT_UNKNOWN) return S_OK;
  void* data = nullptr;
  RETURN_IF_FAILED(SafeArrayAccessData(array, &data));
  HRESULT hr = S_OK;
  const size_t n = ElementCount(array);
  // Stops at the first failing cell, and later cells stay as they were.
  for (size_t i = 0; i < n && SUCCEEDED(hr); ++i) {
    if (element == VT_VARIANT) {
      hr = onVariant(static_cast<VARIANT*>(data) + i);
    } else {
      hr = onInterface(static_cast<IUnknown**>(data) + i, element);
    }
  }
  // Reached on failure too, so a successful SafeArrayAccessData is always undone.
  SafeArrayUnaccessData(array);
  return hr;
}

// The same pointer as the type it was stored as (proxies are all three).
IUnknown* AsStored(Proxy* proxy, VARTYPE type) {
  // A VT_DISPATCH cell must hold the IDispatch pointer, whose address can differ from the IUnknown
  // one.
  return type == VT_DISPATCH ? static_cast<IUnknown*>(static_cast<IDispatch*>(proxy)) : proxy;
}

HRESULT ExportCell(IUnknown** cell, VARTYPE type) {
  ComPtr<Proxy> proxy;
  RETURN_IF_FAILED(ExportInterface(*cell, proxy));
  if (proxy) {
    (*cell)->Release();
    *cell = AsStored(proxy.Detach(), type);
  }
  return S_OK;
}

HRESULT ImportCell(IUnknown** cell, VARTYPE type) {
  if (Stub* stub = StubHomedHere(*cell)) {
    // If the stub has no pointer of the stored type, the proxy stays in the cell.
    IUnknown* real = type == VT_DISPATCH ? static_cast<IUnknown*>(stub->dispatch()) : stub->unknown();
    if (real) {
      real->AddRef();
      (*cell)->Release();
      *cell = real;
    }
  }
  return S_OK;
}

HRESULT ImportVariantCell(VARIANT* v) {
  ImportVariant(v);
  return S_OK;
}

}  // namespace

HRESULT ExportVariant(VARIANT* v) {
  if (!v) return S_OK;
  if (v->vt & VT_BYREF) {
    // Plain data may be shared while the caller waits; a reference to an
    // interface pointer (inside an array, say) has no safe way across.
    const VARTYPE base = static_cast<VARTYPE>(v->vt & ~VT_BYREF);
    const bool interfaces =
        (base & VT_ARRAY) || base == VT_DISPATCH || base == VT_UNKNOWN || base == VT_VARIANT;
    return interfaces ? DISP_E_BADVARTYPE : S_OK;
  }
  // Array cells of type VARIANT recurse through ExportVariant, so nested arrays and their
  // interfaces are exported too.
  if (v->vt & VT_ARRAY) return ForEachCell(v->parray, &ExportVariant, &ExportCell);
  if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) return ExportCell(&v->punkVal, v->vt);
  return S_OK;
}

void ImportVariant(VARIANT* v) {
  // By-reference values are left as they are, matching export, which lets only plain data through
  // by reference.
  if (!v || (v->vt & VT_BYREF)) return;
  if (v->vt & VT_ARRAY) {
    // The result is dropped. Only a failing SafeArrayAccessData can stop this, and then the array
    // stays unconverted.
    ForEachCell(v->parray, &ImportVariantCell, &ImportCell);
  } else if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) {
    ImportCell(&v->punkVal, v->vt);
  }
}

}  // namespace platform
