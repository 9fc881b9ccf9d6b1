// VARIANT conversions (VariantChangeType) and comparison (VarCmp).
//
// Every conversion is computed into a temporary first: a failure leaves the
// destination as it was, and converting a variant in place works because the
// source has been copied before the destination is cleared.
#include "platform/com/variant_convert.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/base/strings.h"
#include "platform/com/ptr.h"
#include "platform/com/variant_number.h"

using platform::number::Exact;
using platform::number::i128;
using platform::number::Num;
using platform::number::ParseStatus;
using platform::number::u128;
namespace number = platform::number;

namespace platform {

// The static_assert pins the layout the copy relies on. wReserved overlaps vt, so it is zeroed to
// give a plain DECIMAL value.
DECIMAL GetVariantDecimal(const VARIANT& v) {
  static_assert(sizeof(DECIMAL) == sizeof(VARIANT), "a decimal fills the variant");
  DECIMAL d;
  std::memcpy(&d, &v, sizeof d);
  d.wReserved = 0;
  return d;
}

// The copy overwrites vt with the decimal's reserved word, so vt has to be set afterwards.
void SetVariantDecimal(VARIANT* v, const DECIMAL& d) {
  std::memcpy(v, &d, sizeof d);
  v->vt = VT_DECIMAL;
}

std::u16string DoubleToText(double value) { return number::DoubleText(value); }

}  // namespace platform

namespace {

// Width in bits and signedness of an integer VARTYPE, used for the range checks in FromNum.
struct IntType {
  int bits;
  bool isSigned;
};

// VT_INT and VT_UINT are treated as 32-bit, like VT_I4 and VT_UI4. For any other type it returns
// false and leaves t unset.
bool IntegerType(VARTYPE vt, IntType* t) {
  switch (vt) {
    case VT_I1:
      *t = {8, true};
      return true;
    case VT_UI1:
      *t = {8, false};
      return true;
    case VT_I2:
      *t = {16, true};
      return true;
    case VT_UI2:
      *t = {16, false};
      return true;
    case VT_I4:
    case VT_INT:
      *t = {32, true};
      return true;
    case VT_UI4:
    case VT_UINT:
      *t = {32, false};
      return true;
    case VT_I8:
      *t = {64, true};
      return true;
    case VT_UI8:
      *t = {64, false};
      return true;
    default:
      return false;
  }
}

// Types that ToNum reads as numbers, with EMPTY reading as 0. VT_ERROR is not in this list,
// although ToNum reads it.
bool IsNumericSource(VARTYPE vt) {
  IntType t;
  if (IntegerType(vt, &t)) return true;
  switch (vt) {
    case VT_EMPTY:
    case VT_BOOL:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
    case VT_DECIMAL:
      return true;
    default:
      return false;
  }
}

bool IsObject(VARTYPE vt) { return vt == VT_DISPATCH || vt == VT_UNKNOWN; }

// Target types a value can be converted to.
bool IsValidTarget(VARTYPE vt) {
  // A reference is never a target, because the result is always an owned value.
  if (vt & VT_BYREF) return false;
  if (vt & VT_ARRAY) return true;  // converts only from the same array type
  return vt == VT_EMPTY || vt == VT_NULL || vt == VT_BSTR || vt == VT_ERROR || IsNumericSource(vt) ||
         IsObject(vt);
}

// A null BSTR reads as empty text.
std::u16string_view TextOf(const VARIANT& v) {
  return v.bstrVal ? std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string_view();
}

// out is written only on success, so a failed allocation leaves it as it was.
HRESULT MakeText(std::u16string_view text, VARIANT* out) {
  BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!s) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = s;
  return S_OK;
}

// The value of a numeric source (EMPTY counts as 0).
bool ToNum(const VARIANT& v, Num* n) {
  *n = Num{};
  // Integers become exact values at scale 0, and reals keep their double with real set. CY is its
  // 64-bit count at scale 4, so 12.5, stored as 125000, reads as 125000 × 10^-4.
  switch (v.vt) {
    case VT_EMPTY:
      return true;
    case VT_I1:
      n->x = number::FromInteger(static_cast<signed char>(v.cVal));
      return true;
    case VT_UI1:
      n->x = number::FromInteger(v.bVal);
      return true;
    case VT_I2:
      n->x = number::FromInteger(v.iVal);
      return true;
    case VT_UI2:
      n->x = number::FromInteger(v.uiVal);
      return true;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      n->x = number::FromInteger(v.lVal);
      return true;
    case VT_UI4:
    case VT_UINT:
      n->x = number::FromInteger(v.ulVal);
      return true;
    case VT_I8:
      n->x = number::FromInteger(v.llVal);
      return true;
    case VT_UI8:
      n->x = number::FromInteger(v.ullVal);
      return true;
    case VT_BOOL:
      // Any nonzero boolVal reads as -1, the value of VARIANT_TRUE.
      n->x = number::FromInteger(v.boolVal ? -1 : 0);
      return true;
    case VT_R4:
      n->real = true;
      n->d = v.fltVal;
      return true;
    case VT_R8:
    case VT_DATE:
      n->real = true;
      n->d = v.dblVal;
      return true;
    case VT_CY:
      n->x = number::FromInteger(v.cyVal.int64);
      n->x.scale = 4;
      return true;
    case VT_DECIMAL: {
      DECIMAL d = platform::GetVariantDecimal(v);
      // A scale above 28 is not a valid decimal and is refused.
      if (d.scale > 28) return false;
      n->x.neg = (d.sign & 0x80) != 0;
      // The 96-bit mantissa is Hi32 placed above Lo64.
      n->x.mag = (static_cast<u128>(d.Hi32) << 64) | d.Lo64;
      n->x.scale = d.scale;
      return true;
    }
    default:
      return false;
  }
}

// A real goes through DoubleToExact, which fails for NaN, infinities and doubles too large for an
// exact value.
bool NumToExact(const Num& n, Exact* x) {
  if (!n.real) {
    *x = n.x;
    return true;
  }
  return number::DoubleToExact(n.d, x);
}

// A numeric value to a numeric, boolean or error type.
HRESULT FromNum(const Num& n, VARTYPE vt, VARIANT* out) {
  IntType t;
  // VT_ERROR is handled as a signed 32-bit integer.
  if (IntegerType(vt, &t) || vt == VT_ERROR) {
    if (vt == VT_ERROR) t = {32, true};
    i128 v;
    // Rounds half to even first, so 2.5 becomes 2 and 3.5 becomes 4 before the range check.
    if (!number::RoundToInteger(n, &v)) return DISP_E_OVERFLOW;
    // The same reinterpretation applies to VT_ERROR: 4294967295 becomes 4294967295 - 4294967296 =
    // -1.
    const i128 umax = (i128(1) << t.bits) - 1;
    const i128 smax = (i128(1) << (t.bits - 1)) - 1;
    // "&HFFFF" read into 16 bits is -1: hex text gives the bits of the type.
    if ((n.hex || vt == VT_ERROR) && t.isSigned && v > smax && v <= umax) v -= umax + 1;
    const i128 lo = t.isSigned ? -smax - 1 : 0;
    const i128 hi = t.isSigned ? smax : umax;
    if (v < lo || v > hi) return DISP_E_OVERFLOW;
    out->vt = vt;
    // The union members share storage, so storing the unsigned member of that width also gives the
    // two's-complement bits of a signed target.
    switch (t.bits) {
      case 8:
        out->bVal = static_cast<BYTE>(v);
        break;
      case 16:
        out->uiVal = static_cast<USHORT>(v);
        break;
      case 32:
        out->ulVal = static_cast<ULONG>(v);
        break;
      default:
        out->ullVal = static_cast<ULONGLONG>(v);
        break;
    }
    return S_OK;
  }
  switch (vt) {
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
      // A value parsed from text uses the double that from_chars read, not one rebuilt from its
      // exact digits.
      double d = (n.real || n.textDouble) ? n.d : number::ExactToDouble(n.x);
      if (vt == VT_R4) {
        float f = static_cast<float>(d);
        // Only a finite double that turns infinite as a float counts as overflow. An infinite or
        // NaN source passes through.
        if (std::isinf(f) && std::isfinite(d)) return DISP_E_OVERFLOW;
        out->vt = VT_R4;
        out->fltVal = f;
        return S_OK;
      }
      if (vt == VT_DATE && !number::IsValidDate(d)) return DISP_E_OVERFLOW;
      out->vt = vt;
      out->dblVal = d;
      return S_OK;
    }
    case VT_BOOL:
      out->vt = VT_BOOL;
      // Any nonzero value is True, including an exact value that is nonzero only through its
      // sticky flag.
      out->boolVal = (n.real ? n.d != 0 : !number::IsZero(n.x)) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case VT_CY: {
      Exact x, y;
      // Rounds to four decimals, half to even: 1.23456 becomes 12346 at scale 4.
      if (!NumToExact(n, &x) || !number::RoundToScale(x, 4, &y)) return DISP_E_OVERFLOW;
      // The negative limit is one larger, so the most negative int64 can be reached.
      const u128 limit = y.neg ? u128(1) << 63 : (u128(1) << 63) - 1;
      if (y.mag > limit) return DISP_E_OVERFLOW;
      out->vt = VT_CY;
      out->cyVal.int64 =
          y.neg ? static_cast<std::int64_t>(u128(0) - y.mag) : static_cast<std::int64_t>(y.mag);
      return S_OK;
    }
    case VT_DECIMAL: {
      Exact x;
      if (!NumToExact(n, &x)) return DISP_E_OVERFLOW;
      // The most fractional digits that keep the mantissa within 96 bits.
      const u128 limit = u128(1) << 96;
      // A value parsed with 31 fractional digits is first tried at scale 28. A larger value then
      // gives up one digit per step until its mantissa is below 2^96.
      for (int scale = x.scale < 28 ? x.scale : 28; scale >= 0; --scale) {
        Exact y;
        if (!number::RoundToScale(x, scale, &y) || y.mag >= limit) continue;
        DECIMAL d{};
        d.scale = static_cast<BYTE>(scale);
        // Zero is never stored as negative.
        d.sign = (y.neg && y.mag != 0) ? 0x80 : 0;
        d.Hi32 = static_cast<ULONG>(y.mag >> 64);
        d.Lo64 = static_cast<ULONGLONG>(y.mag);
        platform::SetVariantDecimal(out, d);
        return S_OK;
      }
      return DISP_E_OVERFLOW;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Any simple value to text.
HRESULT ToText(const VARIANT& v, USHORT flags, VARIANT* out) {
  IntType t;
  if (IntegerType(v.vt, &t)) {
    Num n;
    // ToNum and RoundToInteger cannot fail for an integer type, which is why their results go
    // unchecked.
    ToNum(v, &n);
    i128 value = 0;
    number::RoundToInteger(n, &value);
    return MakeText(number::IntegerToText(value), out);
  }
  switch (v.vt) {
    case VT_EMPTY:
      return MakeText(u"", out);
    case VT_BOOL:
      // Either flag gives "True" or "False". Without them a boolean is written "-1" or "0", its
      // numeric value.
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
        return MakeText(v.boolVal ? u"True" : u"False", out);
      return MakeText(v.boolVal ? u"-1" : u"0", out);
    case VT_R4:
      return MakeText(number::FloatText(v.fltVal), out);
    case VT_R8:
      return MakeText(number::DoubleText(v.dblVal), out);
    case VT_DATE: {
      std::u16string text;
      if (!number::DateToText(v.date, &text)) return DISP_E_OVERFLOW;
      return MakeText(text, out);
    }
    case VT_CY:
    case VT_DECIMAL: {
      Num n;
      // A decimal with an invalid scale is refused as a bad type.
      if (!ToNum(v, &n)) return DISP_E_BADVARTYPE;
      return MakeText(number::ExactToText(n.x), out);
    }
    case VT_ERROR:
      // Error codes have no text form.
      return DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_BADVARTYPE;
  }
}

// Text to any simple type.
HRESULT FromText(const VARIANT& v, VARTYPE vt, VARIANT* out) {
  // For a boolean target, "true" or "false" is accepted in any case, with spaces and tabs around
  // it. Other text falls through to number parsing, so "0" gives False and "2" gives True.
  std::u16string_view text = TextOf(v);
  if (vt == VT_BOOL) {
    std::u16string_view word = text;
    while (!word.empty() && (word.front() == u' ' || word.front() == u'\t')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == u' ' || word.back() == u'\t')) word.remove_suffix(1);
    if (platform::EqualsNoCase(word, u"true") || platform::EqualsNoCase(word, u"false")) {
      out->vt = VT_BOOL;
      out->boolVal = platform::EqualsNoCase(word, u"true") ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }
  if (vt == VT_DATE) {
    double d;
    // Only the fixed form that TextToDate reads is accepted, so plain numeric text such as "45000"
    // is not a date.
    if (!number::TextToDate(text, &d)) return DISP_E_TYPEMISMATCH;
    out->vt = VT_DATE;
    out->date = d;
    return S_OK;
  }
  // Text never converts to VT_ERROR.
  if (vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  Num n;
  switch (number::ParseNumber(text, &n)) {
    case ParseStatus::kNotNumber:
      return DISP_E_TYPEMISMATCH;
    case ParseStatus::kOverflow:
      // Numeric text too large for any type still counts as nonzero for a boolean, so it converts
      // to True instead of failing.
      return vt == VT_BOOL ? FromNum(Num{true, 1.0, {}, false}, vt, out) : DISP_E_OVERFLOW;
    case ParseStatus::kOk:
      break;
  }
  return FromNum(n, vt, out);
}

// The value an object stands for: its DISPID_VALUE property.
HRESULT ValueOf(IUnknown* unk, VARIANT* out) {
  // The object must offer IDispatch. Its default property is read with no arguments.
  ComPtr<IDispatch> disp = ComPtr<IDispatch>::QueryFrom(unk);
  if (!disp) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, out,
                            nullptr, nullptr);
  // An object without a value has nothing to convert.
  if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME || hr == E_NOTIMPL) return DISP_E_TYPEMISMATCH;
  return hr;
}

// The order of the checks decides the outcome. A same-type pair is copied, arrays and NULL are
// settled next, then objects, then text, and numbers come last.
HRESULT Convert(const VARIANT& in, USHORT flags, VARTYPE vt, VARIANT* out) {
  const VARTYPE from = in.vt;
  if (vt == VT_EMPTY) return S_OK;  // out is already empty
  // A same-type copy is the only way an array converts.
  if (from == vt) return VariantCopy(out, &in);
  if ((from & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  // Only EMPTY converts to NULL, and NULL converts to nothing other than itself.
  if (from == VT_NULL || vt == VT_NULL) {
    if (from != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }

  // An object converting to an object queries the interface that vt names. A null pointer stays a
  // null pointer of the new type.
  if (IsObject(from)) {
    if (IsObject(vt)) {
      out->vt = vt;
      out->punkVal = nullptr;
      if (!in.punkVal) return S_OK;
      HRESULT hr = in.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                              reinterpret_cast<void**>(&out->punkVal));
      if (FAILED(hr)) {
        out->vt = VT_EMPTY;
        // E_NOINTERFACE becomes a type mismatch, and any other failure passes through unchanged.
        return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
      }
      return S_OK;
    }
    // With VARIANT_NOVALUEPROP, or with a null object, there is no value to read.
    if ((flags & VARIANT_NOVALUEPROP) || !in.punkVal) return DISP_E_TYPEMISMATCH;
    ComVariant value;
    RETURN_IF_FAILED(ValueOf(in.punkVal, &value));
    ComVariant resolved;
    // The value property may come back as a reference. VariantCopyInd resolves it into an owned
    // value.
    RETURN_IF_FAILED(VariantCopyInd(&resolved, &value));
    // The value of the value is not asked for: an object whose value is an
    // object does not convert.
    return Convert(resolved, flags | VARIANT_NOVALUEPROP, vt, out);
  }
  if (IsObject(vt)) {
    // Only EMPTY converts to an object, and it gives a null pointer.
    if (from != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    out->punkVal = nullptr;
    return S_OK;
  }

  // Text is handled before the numeric rules, so any simple source can become text and text can
  // convert to any simple target.
  if (vt == VT_BSTR) return ToText(in, flags, out);
  if (from == VT_BSTR) return FromText(in, vt, out);

  IntType t;
  // VT_ERROR converts only to and from integer types, so VT_ERROR to VT_R8 is a type mismatch.
  if (from == VT_ERROR) {
    if (!IntegerType(vt, &t)) return DISP_E_TYPEMISMATCH;
  } else if (vt == VT_ERROR) {
    if (!IntegerType(from, &t)) return DISP_E_TYPEMISMATCH;
  } else if (!IsNumericSource(from)) {
    return DISP_E_BADVARTYPE;
  }
  Num n;
  if (!ToNum(in, &n)) return DISP_E_BADVARTYPE;
  return FromNum(n, vt, out);
}

// VarCmp's view of a value's kind.
enum class CmpKind { kNumber, kText, kEmpty, kOther };

// EMPTY is tested first, because IsNumericSource counts it as a number too. VT_ERROR, NULL and
// objects are kOther.
CmpKind KindOf(VARTYPE vt) {
  if (vt == VT_EMPTY) return CmpKind::kEmpty;
  if (vt == VT_BSTR) return CmpKind::kText;
  if (IsNumericSource(vt)) return CmpKind::kNumber;
  return CmpKind::kOther;
}

HRESULT CmpResult(int c) { return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ; }

}  // namespace

// The locale argument is never read. Every step returns on failure before dest is cleared, so dest
// keeps its old value unless the conversion succeeds.
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID /*lcid*/, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsValidTarget(vt)) return DISP_E_BADVARTYPE;
  // Resolve references into an owned copy (this also makes dest == src safe).
  ComVariant in;
  RETURN_IF_FAILED(VariantCopyInd(&in, src));
  // Convert into a temporary.
  ComVariant out;
  RETURN_IF_FAILED(Convert(in, flags, vt, &out));
  // Only now give up the old value.
  RETURN_IF_FAILED(VariantClear(dest));
  return out.Detach(dest);
}

// Uses the user default locale, which the conversion ignores anyway.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}

// Orders numbers by value and texts by their characters (ordinal, or
// ignoring case with NORM_IGNORECASE); EMPTY is 0 beside a number and ""
// beside a text; a number is below any text; NULL on either side answers
// VARCMP_NULL, as does a NaN, which has no order.
HRESULT VarCmp(VARIANT* left, VARIANT* right, LCID /*lcid*/, ULONG flags) {
  // Both sides are resolved into owned copies first, so by-reference operands compare by the
  // values they point at.
  if (!left || !right) return E_INVALIDARG;
  ComVariant l, r;
  RETURN_IF_FAILED(VariantCopyInd(&l, left));
  RETURN_IF_FAILED(VariantCopyInd(&r, right));
  if (l.vt == VT_NULL || r.vt == VT_NULL) return VARCMP_NULL;
  CmpKind kl = KindOf(l.vt), kr = KindOf(r.vt);
  if (kl == CmpKind::kOther || kr == CmpKind::kOther) return DISP_E_TYPEMISMATCH;

  // EMPTY takes the kind of the other side: beside text it is "", and beside a number it is 0. Two
  // EMPTYs compare as numbers, both 0, and are equal.
  bool textL = kl == CmpKind::kText || (kl == CmpKind::kEmpty && kr == CmpKind::kText);
  bool textR = kr == CmpKind::kText || (kr == CmpKind::kEmpty && kl == CmpKind::kText);
  if (textL && textR) {
    std::u16string_view a = l.vt == VT_BSTR ? TextOf(l) : std::u16string_view();
    std::u16string_view b = r.vt == VT_BSTR ? TextOf(r) : std::u16string_view();
    // Without NORM_IGNORECASE the order is by UTF-16 code unit, so "B" sorts before "a".
    int c = (flags & NORM_IGNORECASE) ? platform::CompareNoCase(a, b) : a.compare(b);
    return CmpResult(c);
  }
  // When exactly one side is text, the text is the greater, so 5 compared with "1" is VARCMP_LT.
  if (textL != textR) return textL ? VARCMP_GT : VARCMP_LT;

  Num a, b;
  if (!ToNum(l, &a) || !ToNum(r, &b)) return DISP_E_BADVARTYPE;
  // If either side is a double, both are compared as doubles. Otherwise the exact decimals are
  // compared with no rounding, so CY 0.1 and DECIMAL 0.1 are equal.
  if (a.real || b.real) {
    double x = a.real ? a.d : number::ExactToDouble(a.x);
    double y = b.real ? b.d : number::ExactToDouble(b.x);
    if (std::isnan(x) || std::isnan(y)) return VARCMP_NULL;
    return CmpResult(x < y ? -1 : x > y ? 1 : 0);
  }
  return CmpResult(number::CompareExact(a.x, b.x));
}
