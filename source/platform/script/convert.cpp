/*
 * Converts values between COM VARIANTs and script in both directions. PushVariant switches on the
 * type tag and hands by-reference values to PushByRef, arrays to PushSafeArray and objects to
 * PushObject. PushObject returns the original script object when the pointer is the heap's view of
 * one, so identity survives a round trip. ToVariant goes the other way, trying in turn a C++
 * object view, a VBArray and a VarDate, and wraps any other object in a new IDispatchEx view. DATE
 * and script time values are converted through local day counts using the runtime's time-zone
 * offset.
 */
#include "platform/script/convert.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/com/variant_convert.h"
#include "platform/script/builtins.h"
#include "platform/script/host_object.h"
#include "platform/script/script_object.h"

namespace platform::script {
namespace {

constexpr double kMsPerDay = 86400000.0;
constexpr double kDaysTo1970 = 25569.0;  // 1899-12-30 to 1970-01-01

// A DECIMAL's 28 digits may lose precision in a double, and a failed conversion raises its
// HRESULT. The result needs no clearing, since a VT_R8 owns nothing.
void PushNumberOf(duk_context* ctx, const VARIANT& value) {
  // Types without a direct mapping (decimal and the like) go through the
  // platform's conversion.
  VARIANT number;
  VariantInit(&number);
  HRESULT hr = VariantChangeType(&number, &value, 0, VT_R8);
  if (FAILED(hr)) ThrowHResult(ctx, hr);
  duk_push_number(ctx, number.dblVal);
}

// A null pointer gives undefined rather than a dereference. The view copies only the bytes its
// base type uses: VT_R4 shares lVal's 4-byte slot, while VT_DATE and VT_CY share llVal's 8-byte
// slot.
void PushByRef(duk_context* ctx, const VARIANT& value) {
  auto base = static_cast<VARTYPE>(value.vt & ~VT_BYREF);
  if (!value.byref) {
    duk_push_undefined(ctx);
    return;
  }
  // VT_ARRAY is a flag combined with the element type, so it is tested with & rather than ==.
  if (base & VT_ARRAY) {
    PushSafeArray(ctx, *value.pparray);
    return;
  }
  if (base == VT_VARIANT) {
    PushVariant(ctx, *value.pvarVal);
    return;
  }
  // A borrowed view of the value pointed to.
  VARIANT view;
  VariantInit(&view);
  view.vt = base;
  switch (base) {
    case VT_I1:
    case VT_UI1:
      view.bVal = *value.pbVal;
      break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      view.iVal = *value.piVal;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4:
    case VT_HRESULT:
      view.lVal = *value.plVal;
      break;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      view.llVal = *value.pllVal;
      break;
    case VT_BSTR:
      view.bstrVal = *value.pbstrVal;
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      view.punkVal = *value.ppunkVal;
      break;
    case VT_DECIMAL:
      SetVariantDecimal(&view, *static_cast<const DECIMAL*>(value.byref));
      break;
    default:
      ThrowHResult(ctx, DISP_E_BADVARTYPE);
  }
  PushVariant(ctx, view);
}

}  // namespace

// The range test is negated so that NaN fails it, and passing it also keeps the int32 cast
// defined. -0 is excluded so that it crosses as VT_R8 with its sign intact. For example, 3.0 gives
// true, while 3.5 and 2147483648 give false.
bool IsInt32(double d) {
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) return false;
  // In range, the conversion cuts off the fraction: only a whole number
  // comes back unchanged.
  if (d != static_cast<double>(static_cast<int32_t>(d))) return false;
  return !(d == 0 && std::signbit(d));
}

// Example: -1.25 is day -1 at 06:00. trunc gives -1, and fabs gives the fraction 0.25, adding 6
// hours rather than subtracting them. The local zone offset is then removed to give UTC
// milliseconds, rounded to whole milliseconds.
double DateToTimeValue(DATE date) {
  if (!std::isfinite(date)) return std::numeric_limits<double>::quiet_NaN();
  // The integer part counts days (backwards before 1899-12-30); the
  // fraction is the time of day whatever the sign.
  double day = std::trunc(date);
  double fraction = std::fabs(date - day);
  double local = (day - kDaysTo1970) * kMsPerDay + std::round(fraction * kMsPerDay);
  return local - duk::LocalOffsetMs(local);
}

// floor gives whole days and a fraction in [0,1). Below day 0 the fraction is subtracted, so that
// its magnitude is still the time of day. Example: 06:00 on day -1 gives -1 - 0.25 = -1.25, the
// inverse of DateToTimeValue.
DATE TimeValueToDate(double timeValue) {
  if (!std::isfinite(timeValue)) return std::numeric_limits<double>::quiet_NaN();
  double local = timeValue + duk::LocalOffsetMs(timeValue);
  double days = std::floor(local / kMsPerDay);
  double fraction = (local - days * kMsPerDay) / kMsPerDay;
  double dayNumber = days + kDaysTo1970;
  return dayNumber >= 0 ? dayNumber + fraction : dayNumber - fraction;
}

void PushObject(duk_context* ctx, IUnknown* object) {
  if (!object) {
    duk_push_null(ctx);
    return;
  }
  // A script object that crossed into C++ comes back as itself rather than as a wrapper around its
  // wrapper.
  if (ScriptObject* view = HeapOf(ctx).ViewOf(object)) {
    view->Push(ctx);
    return;
  }
  PushHostObject(ctx, object);
}

void PushVariant(duk_context* ctx, const VARIANT& value) {
  // Tested before VT_ARRAY, because a by-reference array carries both flags and must be
  // dereferenced first.
  if (value.vt & VT_BYREF) {
    PushByRef(ctx, value);
    return;
  }
  if (value.vt & VT_ARRAY) {
    PushSafeArray(ctx, value.parray);
    return;
  }
  switch (value.vt) {
    case VT_EMPTY:
    case VT_VOID:
      duk_push_undefined(ctx);
      break;
    case VT_NULL:
      duk_push_null(ctx);
      break;
    case VT_BOOL:
      // Any non-zero boolVal counts as true, not only VARIANT_TRUE.
      duk_push_boolean(ctx, value.boolVal != VARIANT_FALSE);
      break;
    case VT_I1:
      duk_push_int(ctx, static_cast<signed char>(value.cVal));
      break;
    case VT_UI1:
      duk_push_uint(ctx, value.bVal);
      break;
    case VT_I2:
      duk_push_int(ctx, value.iVal);
      break;
    case VT_UI2:
      duk_push_uint(ctx, value.uiVal);
      break;
    case VT_I4:
    case VT_INT:
    case VT_HRESULT:
      duk_push_int(ctx, value.lVal);
      break;
    case VT_UI4:
    case VT_UINT:
      duk_push_uint(ctx, value.ulVal);
      break;
    case VT_I8:
      duk_push_number(ctx, static_cast<double>(value.llVal));
      break;
    case VT_UI8:
      duk_push_number(ctx, static_cast<double>(value.ullVal));
      break;
    case VT_R4:
      duk_push_number(ctx, value.fltVal);
      break;
    case VT_R8:
      duk_push_number(ctx, value.dblVal);
      break;
    case VT_CY:
      // Currency is a 64-bit integer scaled by 10000, so 12345 becomes 1.2345.
      duk_push_number(ctx, static_cast<double>(value.cyVal.int64) / 10000.0);
      break;
    case VT_DATE:
      duk::PushDate(ctx, DateToTimeValue(value.date));
      break;
    case VT_BSTR:
      // A null BSTR is the empty string. The length comes from SysStringLen, so embedded null
      // characters are kept.
      PushText(ctx, std::u16string_view(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal)));
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      PushObject(ctx, value.punkVal);
      break;
    case VT_ERROR:
      // DISP_E_PARAMNOTFOUND marks an omitted optional argument.
      if (value.scode == DISP_E_PARAMNOTFOUND) {
        duk_push_undefined(ctx);
      } else {
        duk_push_int(ctx, value.scode);
      }
      break;
    case VT_DECIMAL:
      PushNumberOf(ctx, value);
      break;
    default:
      ThrowHResult(ctx, DISP_E_BADVARTYPE);
  }
}

void ToVariant(duk_context* ctx, duk_idx_t idx, Engine* owner, VARIANT* out) {
  // Runs for every argument of every call into C++: plain values take no
  // call that they do not need, and are written in place (each branch sets
  // the type once the value is whole, so an error leaves *out empty).
  VARIANT& v = *out;
  std::memset(&v, 0, sizeof v);
  v.vt = VT_EMPTY;
  double number = 0;
  // The type and, for a number, its value come from one lookup of the stack slot.
  switch (duk::TypeAndNumber(ctx, idx, &number)) {
    case DUK_TYPE_NULL:
      v.vt = VT_NULL;
      break;
    case DUK_TYPE_BOOLEAN:
      v.vt = VT_BOOL;
      v.boolVal = duk_get_boolean(ctx, idx) ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case DUK_TYPE_NUMBER:
      if (IsInt32(number)) {
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(number);
      } else {
        v.vt = VT_R8;
        v.dblVal = number;
      }
      break;
    case DUK_TYPE_STRING: {
      // In this runtime symbols report DUK_TYPE_STRING; they are left as VT_EMPTY.
      if (duk_is_symbol(ctx, idx)) break;
      std::u16string text = TextAt(ctx, idx);
      v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!v.bstrVal) ThrowHResult(ctx, E_OUTOFMEMORY);
      v.vt = VT_BSTR;
      break;
    }
    case DUK_TYPE_OBJECT:
    case DUK_TYPE_BUFFER:
    case DUK_TYPE_LIGHTFUNC: {
      // Normalized because the checks below push values, which would shift a negative index.
      idx = duk_normalize_index(ctx, idx);
      if (HostObject* host = HostObjectAt(ctx, idx)) {
        if (host->dispatch) {
          v.vt = VT_DISPATCH;
          v.pdispVal = host->dispatch.Get();
        } else {
          v.vt = VT_UNKNOWN;
          v.punkVal = host->identity.Get();
        }
        // The VARIANT takes its own reference, which clearing it releases.
        v.punkVal->AddRef();
        break;
      }
      // The VARIANT owns the copy, so changes C++ makes to the array never reach the script's
      // VBArray.
      if (SAFEARRAY* copy = VBArrayCopyAt(ctx, idx)) {
        VARTYPE elements = VT_VARIANT;
        SafeArrayGetVartype(copy, &elements);
        v.vt = static_cast<VARTYPE>(VT_ARRAY | elements);
        v.parray = copy;
        break;
      }
      // A Date crosses as an object, as the callee may change it in place;
      // d.getVarDate() is how script hands over a VT_DATE.
      if (double timeValue; VarDateAt(ctx, idx, &timeValue)) {
        v.vt = VT_DATE;
        v.date = TimeValueToDate(timeValue);
        break;
      }
      if (!duk_get_heapptr(ctx, idx)) {
        // A function without an object of its own: give it one.
        duk_dup(ctx, idx);
        duk_to_object(ctx, -1);
        // The replace puts the new object into the argument's own slot, so the wrap below sees an
        // object with a heap pointer.
        duk_replace(ctx, idx);
      }
      // The view belongs to `owner`; Detach passes its reference on to the VARIANT.
      ComPtr<ScriptObject> view = HeapOf(ctx).Wrap(ctx, idx, owner);
      v.vt = VT_DISPATCH;
      v.pdispVal = static_cast<IDispatchEx*>(view.Detach());
      break;
    }
    default:  // undefined, none, pointers
      break;
  }
}

}  // namespace platform::script
