// Builders and a printer for VARIANTs in tests.
#pragma once

#include <ostream>
#include <string>

#include "platform/base/strings.h"
#include "platform/com/ptr.h"
#include "platform/com/variant_convert.h"

namespace testing_variants {

inline ComVariant Empty() { return ComVariant(); }
inline ComVariant Null() {
  ComVariant v;
  // The null is marked only through vt, with no payload to set or free.
  v.vt = VT_NULL;
  return v;
}
inline ComVariant Str(std::u16string_view s) { return ComVariant(s); }
inline ComVariant I4(LONG x) { return ComVariant(x); }
inline ComVariant R8(double x) { return ComVariant(x); }
inline ComVariant Bool(bool b) { return ComVariant(b); }

// Of writes value, cast to the slot's width, into the union member that matches vt. For a vt with
// no case here, only vt is set and no member is written.
template <typename T>
ComVariant Of(VARTYPE vt, T value) {
  ComVariant v;
  v.vt = vt;
  switch (vt) {
    case VT_I1:
      v.cVal = static_cast<CHAR>(value);
      break;
    case VT_UI1:
      v.bVal = static_cast<BYTE>(value);
      break;
    case VT_I2:
      v.iVal = static_cast<SHORT>(value);
      break;
    case VT_UI2:
      v.uiVal = static_cast<USHORT>(value);
      break;
    case VT_I4:
    // VT_INT and VT_ERROR share the signed 32-bit slot lVal with VT_I4.
    case VT_INT:
    case VT_ERROR:
      v.lVal = static_cast<LONG>(value);
      break;
    case VT_UI4:
    case VT_UINT:
      v.ulVal = static_cast<ULONG>(value);
      break;
    case VT_I8:
      v.llVal = static_cast<LONGLONG>(value);
      break;
    case VT_UI8:
      v.ullVal = static_cast<ULONGLONG>(value);
      break;
    case VT_R4:
      v.fltVal = static_cast<float>(value);
      break;
    case VT_R8:
    // A VT_DATE keeps its value in the same double slot as VT_R8.
    case VT_DATE:
      v.dblVal = static_cast<double>(value);
      break;
    case VT_BOOL:
      // The cast takes value as it is, so Of(VT_BOOL, 1) stores 1 rather than the -1 of
      // VARIANT_TRUE.
      v.boolVal = static_cast<VARIANT_BOOL>(value);
      break;
    case VT_CY:
      // The raw 64-bit currency count, scaled by 10000: Of(VT_CY, 15000) stands for 1.5.
      v.cyVal.int64 = static_cast<LONGLONG>(value);
      break;
    default:
      break;
  }
  return v;
}

// A decimal from its parts: mantissa (low 64 bits), scale, sign.
inline ComVariant Dec(ULONGLONG lo, BYTE scale, bool negative = false, ULONG hi = 0) {
  ComVariant v;
  // d{} zeroes the reserved field and every part that is not set below.
  DECIMAL d{};
  d.Lo64 = lo;
  d.Hi32 = hi;
  d.scale = scale;
  // The value is the 96-bit mantissa divided by 10^scale, with 0x80 in sign making it negative:
  // Dec(15, 1, true) is -1.5.
  d.sign = negative ? 0x80 : 0;
  platform::SetVariantDecimal(&v, d);
  return v;
}

// A readable form: "I4:12", "BSTR:\"x\"", "DECIMAL:-15e-1".
inline std::string Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
      return "EMPTY";
    case VT_NULL:
      return "NULL";
    case VT_I1:
      return "I1:" + std::to_string(v.cVal);
    case VT_UI1:
      return "UI1:" + std::to_string(v.bVal);
    case VT_I2:
      return "I2:" + std::to_string(v.iVal);
    case VT_UI2:
      return "UI2:" + std::to_string(v.uiVal);
    case VT_I4:
      return "I4:" + std::to_string(v.lVal);
    case VT_INT:
      return "INT:" + std::to_string(v.intVal);
    case VT_UI4:
      return "UI4:" + std::to_string(v.ulVal);
    case VT_UINT:
      return "UINT:" + std::to_string(v.uintVal);
    case VT_I8:
      return "I8:" + std::to_string(v.llVal);
    case VT_UI8:
      return "UI8:" + std::to_string(v.ullVal);
    case VT_ERROR:
      return "ERROR:" + std::to_string(v.scode);
    case VT_BOOL:
      // The raw VARIANT_BOOL is printed, so a variant holding -1 shows as "BOOL:-1".
      return "BOOL:" + std::to_string(v.boolVal);
    case VT_CY:
      return "CY:" + std::to_string(v.cyVal.int64);
    case VT_BSTR:
      // A null bstrVal prints as empty quotes. The length comes from SysStringLen, so characters
      // after an embedded NUL are printed too.
      return "BSTR:\"" +
             platform::ToUtf8(v.bstrVal ? std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal))
                                        : std::u16string_view()) +
             "\"";
    case VT_DISPATCH:
      return "DISPATCH";
    case VT_UNKNOWN:
      return "UNKNOWN";
    case VT_DECIMAL: {
      // Every part is printed: a decimal with sign set, Hi32 0, Lo64 15 and scale 1 gives
      // "DECIMAL:-0:15e-1".
      DECIMAL d = platform::GetVariantDecimal(v);
      return std::string("DECIMAL:") + (d.sign ? "-" : "") + std::to_string(d.Hi32) + ":" +
             std::to_string(d.Lo64) + "e-" + std::to_string(d.scale);
    }
    default: {
      // Floats are formatted here because std::to_string keeps only six decimals. %.9g and %.17g
      // give enough digits for a float and a double to be told apart.
      char buf[64];
      if (v.vt == VT_R4) {
        snprintf(buf, sizeof buf, "R4:%.9g", v.fltVal);
      } else if (v.vt == VT_R8 || v.vt == VT_DATE) {
        snprintf(buf, sizeof buf, "%s:%.17g", v.vt == VT_R8 ? "R8" : "DATE", v.dblVal);
      } else {
        // Any other type prints its vt number, for example "vt 8209".
        snprintf(buf, sizeof buf, "vt %u", v.vt);
      }
      return buf;
    }
  }
}

}  // namespace testing_variants
