// VARIANT lifetime: init, clear, copy. Conversions live in variant_convert.cpp.
#include <cstring>

#include "platform/com/automation.h"
#include "platform/com/variant_convert.h"

// Zeroes the whole union, not just vt, so no stale pointer or decimal bits remain. A null argument
// is ignored.
void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

// Frees whatever the variant owns, judged by its type: a SAFEARRAY, a BSTR or an interface
// reference. A by-reference variant owns nothing, and plain values need no release, so both are
// only reset.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr)) return hr;  // a locked array stays with its variant
    } else {
      switch (v->vt) {
        case VT_BSTR:
          SysFreeString(v->bstrVal);
          break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
          if (v->punkVal) v->punkVal->Release();
          break;
        default:
          break;
      }
    }
  }
  // After the release the variant is zeroed and left EMPTY, so clearing it a second time frees
  // nothing more.
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
  return hr;
}

// Builds the copy in tmp before touching dest, so a failed allocation leaves dest unchanged. A
// by-reference source copies only its pointer.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  VARIANT tmp;
  // The bitwise copy carries scalars and DECIMAL values as they are. Only owned resources are
  // duplicated below.
  std::memcpy(&tmp, src, sizeof tmp);
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      tmp.parray = nullptr;
      if (src->parray) RETURN_IF_FAILED(SafeArrayCopy(src->parray, &tmp.parray));
    } else if (src->vt == VT_BSTR) {
      if (src->bstrVal) {
        // Copies by byte length, so a BSTR holding embedded zeros or an odd byte count is
        // reproduced exactly.
        tmp.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                            SysStringByteLen(src->bstrVal));
        if (!tmp.bstrVal) return E_OUTOFMEMORY;
      }
    } else if (src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) {
      if (src->punkVal) src->punkVal->AddRef();
    }
  }
  // dest is released only once tmp owns its resources. If that release fails, tmp's new resources
  // are freed so nothing leaks.
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&tmp);
    return hr;
  }
  std::memcpy(dest, &tmp, sizeof tmp);
  return S_OK;
}

// Puts in dest an owned copy of the value a by-reference variant points at. A source that is not a
// reference is copied as VariantCopy does.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  if (!src->byref) return E_INVALIDARG;

  VARIANT value;
  VariantInit(&value);
  VARTYPE base = static_cast<VARTYPE>(src->vt & ~VT_BYREF);
  if (base == VT_VARIANT) {
    const VARIANT* inner = src->pvarVal;
    // A by-reference variant holding another by-reference value is not
    // dereferenced twice.
    if (inner->vt == (VT_VARIANT | VT_BYREF)) return E_INVALIDARG;
    // Copies the inner variant, dereferencing it too if it is a reference to a plain value.
    HRESULT hr = VariantCopyInd(&value, inner);
    if (FAILED(hr)) return hr;
  } else {
    value.vt = base;
    if (base & VT_ARRAY) {
      value.parray = *src->pparray;
    } else {
      switch (base) {
        case VT_I1:
        case VT_UI1:
          value.bVal = *src->pbVal;
          break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
          value.iVal = *src->piVal;
          break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
        case VT_R4:
          value.lVal = *src->plVal;
          break;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
        case VT_CY:
          value.llVal = *src->pllVal;
          break;
        case VT_BSTR:
          value.bstrVal = *src->pbstrVal;
          break;
        case VT_DECIMAL:
          platform::SetVariantDecimal(&value, *static_cast<const DECIMAL*>(src->byref));
          break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
          value.punkVal = *src->ppunkVal;
          break;
        default:
          return DISP_E_BADVARTYPE;
      }
    }
    // value borrows; copying makes it own.
    VARIANT owned;
    VariantInit(&owned);
    HRESULT hr = VariantCopy(&owned, &value);
    if (FAILED(hr)) return hr;
    value = owned;
  }
  if (dest == src) {
    std::memcpy(dest, &value, sizeof value);  // nothing of src is owned by reference
    return S_OK;
  }
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  std::memcpy(dest, &value, sizeof value);
  return S_OK;
}
