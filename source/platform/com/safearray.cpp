// SAFEARRAY: a block of elements of one type with 1..n dimensions, each with
// its own lower bound.
//
// Bounds are stored in rgsabound last dimension first (rgsabound[0] is the
// last dimension given to SafeArrayCreate), as code that walks rgsabound by
// hand expects. Index vectors passed to Get/PutElement name the dimensions in
// the order given to SafeArrayCreate, and the first dimension varies fastest
// in memory.
//
// The array owns what its elements hold: BSTRs are copied in and out,
// interface pointers are counted, VARIANTs are copied.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/com/automation.h"

namespace {

// fFeatures bits: what the elements own.
constexpr USHORT kFeatureBstr = 0x0100;
constexpr USHORT kFeatureUnknown = 0x0200;
constexpr USHORT kFeatureDispatch = 0x0400;
constexpr USHORT kFeatureVariant = 0x0800;
constexpr USHORT kFeatureHaveVartype = 0x0080;

// Size of one element, 0 for a type arrays cannot hold.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return sizeof(IUnknown*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    default:
      return 0;
  }
}

USHORT Features(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return kFeatureHaveVartype | kFeatureBstr;
    case VT_UNKNOWN:
      return kFeatureHaveVartype | kFeatureUnknown;
    case VT_DISPATCH:
      return kFeatureHaveVartype | kFeatureDispatch;
    case VT_VARIANT:
      return kFeatureHaveVartype | kFeatureVariant;
    default:
      return kFeatureHaveVartype;
  }
}

size_t HeaderSize(UINT dims) { return sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND); }

// Number of elements over all dimensions; false on overflow.
bool ElementCount(const SAFEARRAY* psa, size_t* count) {
  size_t n = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    size_t e = psa->rgsabound[i].cElements;
    if (e != 0 && n > std::numeric_limits<size_t>::max() / e) return false;
    n *= e;
  }
  *count = n;
  return true;
}

size_t TotalElements(const SAFEARRAY* psa) {
  size_t n = 0;
  ElementCount(psa, &n);
  return n;
}

void* ElementAt(SAFEARRAY* psa, size_t index) {
  return static_cast<char*>(psa->pvData) + index * psa->cbElements;
}

// Releases what one element owns and zeroes it.
void ClearElement(SAFEARRAY* psa, void* cell) {
  switch (psa->vt) {
    case VT_BSTR: {
      BSTR* s = static_cast<BSTR*>(cell);
      SysFreeString(*s);
      *s = nullptr;
      break;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      IUnknown** p = static_cast<IUnknown**>(cell);
      if (IUnknown* old = *p) {
        *p = nullptr;
        old->Release();
      }
      break;
    }
    case VT_VARIANT:
      VariantClear(static_cast<VARIANT*>(cell));
      break;
    default:
      std::memset(cell, 0, psa->cbElements);
      break;
  }
}

// Copies one element from source to an empty target cell.
HRESULT CopyElement(VARTYPE vt, ULONG size, const void* from, void* to) {
  switch (vt) {
    case VT_BSTR: {
      BSTR s = *static_cast<const BSTR*>(from);
      BSTR copy = nullptr;
      if (s) {
        copy = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
        if (!copy) return E_OUTOFMEMORY;
      }
      *static_cast<BSTR*>(to) = copy;
      return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      IUnknown* p = *static_cast<IUnknown* const*>(from);
      if (p) p->AddRef();
      *static_cast<IUnknown**>(to) = p;
      return S_OK;
    }
    case VT_VARIANT: {
      VARIANT* v = static_cast<VARIANT*>(to);
      VariantInit(v);
      return VariantCopy(v, static_cast<const VARIANT*>(from));
    }
    default:
      std::memcpy(to, from, size);
      return S_OK;
  }
}

// Offset (in elements) of the cell named by indices, or DISP_E_BADINDEX.
HRESULT CellIndex(const SAFEARRAY* psa, const LONG* indices, size_t* index) {
  if (!indices) return E_INVALIDARG;
  size_t offset = 0;
  size_t stride = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
    // Computed in 64 bits: the difference of two LONGs may not fit in one.
    std::int64_t rel = static_cast<std::int64_t>(indices[d]) - b.lLbound;
    if (rel < 0 || rel >= static_cast<std::int64_t>(b.cElements)) return DISP_E_BADINDEX;
    offset += static_cast<size_t>(rel) * stride;
    stride *= b.cElements;
  }
  *index = offset;
  return S_OK;
}

SAFEARRAY* AllocDescriptor(VARTYPE vt, UINT dims) {
  ULONG size = ElementSize(vt);
  if (size == 0 || dims == 0 || dims > 0xFFFF) return nullptr;
  void* block = std::calloc(1, HeaderSize(dims));
  if (!block) return nullptr;
  SAFEARRAY* psa = static_cast<SAFEARRAY*>(block);
  psa->cDims = static_cast<USHORT>(dims);
  psa->fFeatures = Features(vt);
  psa->cbElements = size;
  psa->vt = vt;
  return psa;
}

// Allocates zeroed data for the descriptor's bounds.
bool AllocData(SAFEARRAY* psa) {
  size_t count = 0;
  if (!ElementCount(psa, &count)) return false;
  if (count > std::numeric_limits<size_t>::max() / psa->cbElements) return false;
  size_t bytes = count * psa->cbElements;
  // calloc(0) may answer null; an empty array still gets a block so that
  // AccessData always hands out a valid pointer.
  psa->pvData = std::calloc(bytes ? bytes : 1, 1);
  return psa->pvData != nullptr;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  if (!bounds) return nullptr;
  SAFEARRAY* psa = AllocDescriptor(vt, dims);
  if (!psa) return nullptr;
  for (UINT i = 0; i < dims; ++i) psa->rgsabound[dims - 1 - i] = bounds[i];
  if (!AllocData(psa)) {
    std::free(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (__atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE) != 0) return DISP_E_ARRAYISLOCKED;
  if (psa->pvData) {
    size_t n = TotalElements(psa);
    if (psa->vt == VT_BSTR || psa->vt == VT_UNKNOWN || psa->vt == VT_DISPATCH || psa->vt == VT_VARIANT) {
      for (size_t i = 0; i < n; ++i) ClearElement(psa, ElementAt(psa, i));
    }
    std::free(psa->pvData);
  }
  std::free(psa);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!psa) return S_OK;
  SAFEARRAY* copy = AllocDescriptor(psa->vt, psa->cDims);
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
  if (!AllocData(copy)) {
    std::free(copy);
    return E_OUTOFMEMORY;
  }
  size_t n = TotalElements(psa);
  for (size_t i = 0; i < n; ++i) {
    HRESULT hr = CopyElement(psa->vt, psa->cbElements, ElementAt(psa, i), ElementAt(copy, i));
    if (FAILED(hr)) {
      SafeArrayDestroy(copy);  // cells not yet copied are zero and clear to nothing
      return hr;
    }
  }
  *out = copy;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
  if (!psa || !vt) return E_INVALIDARG;
  *vt = psa->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* lbound) {
  if (!psa || !lbound) return E_INVALIDARG;
  if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
  *lbound = psa->rgsabound[psa->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* ubound) {
  if (!psa || !ubound) return E_INVALIDARG;
  if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - dim];
  // An empty dimension has an upper bound one below its lower bound.
  *ubound = static_cast<LONG>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  ULONG previous = __atomic_fetch_add(&psa->cLocks, 1u, __ATOMIC_ACQ_REL);
  if (previous == std::numeric_limits<ULONG>::max()) {
    __atomic_fetch_sub(&psa->cLocks, 1u, __ATOMIC_ACQ_REL);
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  ULONG current = __atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE);
  do {
    if (current == 0) return E_UNEXPECTED;
  } while (!__atomic_compare_exchange_n(&psa->cLocks, &current, current - 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE));
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
  if (!psa || !data) return E_INVALIDARG;
  RETURN_IF_FAILED(SafeArrayLock(psa));
  *data = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// value receives a new copy the caller owns (a BSTR, a counted reference or
// a VARIANT); whatever it held before is overwritten, not freed.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* indices, void* value) {
  if (!psa || !value) return E_INVALIDARG;
  size_t index = 0;
  RETURN_IF_FAILED(CellIndex(psa, indices, &index));
  RETURN_IF_FAILED(SafeArrayLock(psa));
  HRESULT hr = CopyElement(psa->vt, psa->cbElements, ElementAt(psa, index), value);
  SafeArrayUnlock(psa);
  return hr;
}

// value is the element itself for plain types, a BSTR for VT_BSTR, an
// interface pointer for VT_UNKNOWN/VT_DISPATCH and a VARIANT* for VT_VARIANT.
// The array stores its own copy; the old element is released.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* indices, void* value) {
  if (!psa) return E_INVALIDARG;
  size_t index = 0;
  RETURN_IF_FAILED(CellIndex(psa, indices, &index));
  // A null BSTR or interface pointer is a valid element; other types need a
  // value to copy.
  if (!value && psa->vt != VT_BSTR && psa->vt != VT_UNKNOWN && psa->vt != VT_DISPATCH) return E_INVALIDARG;
  RETURN_IF_FAILED(SafeArrayLock(psa));
  alignas(VARIANT) unsigned char fresh[sizeof(VARIANT) > sizeof(DECIMAL) ? sizeof(VARIANT) : sizeof(DECIMAL)];
  HRESULT hr = S_OK;
  switch (psa->vt) {
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
      // The caller passes the pointer itself, not its address.
      hr = CopyElement(psa->vt, psa->cbElements, &value, fresh);
      break;
    default:
      hr = CopyElement(psa->vt, psa->cbElements, value, fresh);
      break;
  }
  if (SUCCEEDED(hr)) {
    void* cell = ElementAt(psa, index);
    // The new value is made first so that putting an element's own value
    // back (the same BSTR or object) never frees it before it is copied.
    ClearElement(psa, cell);
    std::memcpy(cell, fresh, psa->cbElements);
  }
  SafeArrayUnlock(psa);
  return hr;
}
