// Automation types: BSTR, VARIANT, SAFEARRAY, DISPPARAMS, EXCEPINFO and the
// dispatch interfaces. Functions that work on them are declared here and
// implemented in bstr.cpp, variant.cpp and safearray.cpp.
#pragma once

#include <string_view>

#include "platform/com/unknown.h"

using BSTR = OLECHAR*;  // length-prefixed (bytes, 32 bits) and NUL-terminated
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DATE = double;  // days since 1899-12-30, fraction = time of day
using DISPID = std::int32_t;
using MEMBERID = DISPID;

// True is -1, with every bit of the 16-bit value set, not 1. A VARIANT_BOOL compared with 1 never
// matches VARIANT_TRUE, so test against VARIANT_FALSE instead.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The low twelve bits (VT_TYPEMASK) name the base type, and VT_ARRAY and VT_BYREF are flags ORed
// onto it. For example, VT_BYREF | VT_I4 is 0x4003, and 0x4003 & VT_TYPEMASK gives 3, which is
// VT_I4.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// Currency as a fixed-point integer with four decimal places: 12.34 is held as 123400.
struct CY {
  std::int64_t int64;  // value x 10000
};

struct DECIMAL {
  USHORT wReserved;
  BYTE scale;
  BYTE sign;
  ULONG Hi32;
  ULONGLONG Lo64;
};

// One dimension holds cElements indices starting at lLbound. So {5, 1} covers 1 to 5, and the
// upper bound is lLbound + cElements - 1.
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

// rgsabound is declared with one entry. An array of cDims dimensions therefore needs room for
// cDims bounds past the end of the struct.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  VARTYPE vt;  // element type (kept here rather than in a hidden prefix)
  SAFEARRAYBOUND rgsabound[1];
};

struct IDispatch;

// vt selects which union member is live, and the three reserved words bring the union to offset 8.
// With VT_BYREF set, the matching pointer member is used instead, for example plVal for VT_BYREF |
// VT_I4.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
  };
};
using VARIANTARG = VARIANT;

// Accessors in the style the system's code uses.
#define V_VT(v) ((v)->vt)
// Each macro names a union field without checking vt, so V_BSTR on a VT_I4 variant reads the same
// bytes as lVal.
#define V_BSTR(v) ((v)->bstrVal)
#define V_I4(v) ((v)->lVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_R8(v) ((v)->dblVal)

// For f(a, b), rgvarg[0] is b and rgvarg[1] is a. Named arguments take the first cNamedArgs slots,
// with rgdispidNamedArgs[i] naming rgvarg[i]. DispTable::Invoke accepts a named argument only as
// the new value of a put.
struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// Dispatch flags and well-known DISPIDs.
constexpr WORD DISPATCH_METHOD = 0x1;
// The flags are bits and may be combined: a caller may pass DISPATCH_METHOD | DISPATCH_PROPERTYGET
// (3). DispTable::Invoke then uses the member's method when it has one and its getter otherwise.
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr WORD DISPATCH_CONSTRUCT = 0x4000;

constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
// The single named argument of a property put carries this DISPID. DispTable::Invoke answers
// DISP_E_PARAMNOTFOUND to a put without it.
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
constexpr DISPID DISPID_EVALUATE = -5;
constexpr DISPID DISPID_CONSTRUCTOR = -6;
constexpr DISPID DISPID_DESTRUCTOR = -7;
constexpr DISPID DISPID_COLLECT = -8;
constexpr DISPID DISPID_STARTENUM = DISPID_UNKNOWN;
constexpr DISPID DISPID_THIS = -613;

// IDispatchEx name flags.
constexpr DWORD fdexNameCaseSensitive = 0x00000001;
constexpr DWORD fdexNameEnsure = 0x00000002;
constexpr DWORD fdexNameImplicit = 0x00000004;
constexpr DWORD fdexNameCaseInsensitive = 0x00000008;
constexpr DWORD fdexNameInternal = 0x00000010;
constexpr DWORD fdexNameNoDynamicProperties = 0x00000020;
// GetNextDispID flags.
constexpr DWORD fdexEnumDefault = 0x00000001;
constexpr DWORD fdexEnumAll = 0x00000002;
// GetMemberProperties flags.
constexpr DWORD fdexPropCanGet = 0x00000001;
constexpr DWORD fdexPropCannotGet = 0x00000002;
constexpr DWORD fdexPropCanPut = 0x00000004;
constexpr DWORD fdexPropCannotPut = 0x00000008;
constexpr DWORD fdexPropCanPutRef = 0x00000010;
constexpr DWORD fdexPropCannotPutRef = 0x00000020;
constexpr DWORD fdexPropNoSideEffects = 0x00000040;
constexpr DWORD fdexPropDynamicType = 0x00000080;
constexpr DWORD fdexPropCanCall = 0x00000100;
constexpr DWORD fdexPropCannotCall = 0x00000200;
constexpr DWORD fdexPropCanConstruct = 0x00000400;
constexpr DWORD fdexPropCannotConstruct = 0x00000800;
constexpr DWORD fdexPropCanSourceEvents = 0x00001000;
constexpr DWORD fdexPropCannotSourceEvents = 0x00002000;
// ORs the six Can bits: 0x1 | 0x4 | 0x10 | 0x100 | 0x400 | 0x1000 = 0x1515.
constexpr DWORD grfdexPropCanAll = fdexPropCanGet | fdexPropCanPut | fdexPropCanPutRef | fdexPropCanCall |
                                   fdexPropCanConstruct | fdexPropCanSourceEvents;

// VariantChangeType flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// Type information is not provided on this platform: every object answers
// GetTypeInfoCount with 0. The interface exists so signatures stay the same.
struct ITypeInfo : IUnknown {};
LV_INTERFACE_ID(ITypeInfo, 0x00020401, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Names are resolved once with GetIDsOfNames, and members are then called by DISPID through
// Invoke. DispTable answers DISP_E_UNKNOWNINTERFACE unless riid is IID_NULL.
struct IDispatch : IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) = 0;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  // pVarResult may be null when the caller wants no result; the dispatch tables then free the
  // callee's value. puArgErr receives a position in rgvarg, not in source order: with three
  // arguments, a failure in the first source argument reports 2.
  STDMETHOD(Invoke)
  (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};
LV_INTERFACE_ID(IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IServiceProvider : IUnknown {
  STDMETHOD(QueryService)(REFGUID guidService, REFIID riid, void** ppv) = 0;
};
LV_INTERFACE_ID(IServiceProvider, 0x6D5140C1, 0x7436, 0x11CE, 0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA);

struct IDispatchEx : IDispatch {
  STDMETHOD(GetDispID)(BSTR bstrName, DWORD grfdex, DISPID* pid) = 0;
  STDMETHOD(InvokeEx)
  (DISPID id, LCID lcid, WORD wFlags, DISPPARAMS* pdp, VARIANT* pvarRes, EXCEPINFO* pei,
   IServiceProvider* pspCaller) = 0;
  STDMETHOD(DeleteMemberByName)(BSTR bstrName, DWORD grfdex) = 0;
  STDMETHOD(DeleteMemberByDispID)(DISPID id) = 0;
  STDMETHOD(GetMemberProperties)(DISPID id, DWORD grfdexFetch, DWORD* pgrfdex) = 0;
  STDMETHOD(GetMemberName)(DISPID id, BSTR* pbstrName) = 0;
  STDMETHOD(GetNextDispID)(DWORD grfdex, DISPID id, DISPID* pid) = 0;
  STDMETHOD(GetNameSpaceParent)(IUnknown** ppunk) = 0;
};
LV_INTERFACE_ID(IDispatchEx, 0xA6EF9860, 0xC720, 0x11D0, 0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9);

struct IEnumVARIANT : IUnknown {
  STDMETHOD(Next)(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
  STDMETHOD(Skip)(ULONG celt) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumVARIANT** ppEnum) = 0;
};
LV_INTERFACE_ID(IEnumVARIANT, 0x00020404, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// ---- BSTR (bstr.cpp) ----
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // text may be null: uninitialised, terminated
// The length is in bytes and may be odd. Bytes are copied as given, a null pointer gives a
// zero-filled string, and a spare byte past the two-byte terminator keeps an odd-sized string
// terminated.
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
// Both reallocations build the new string before freeing the old one, so text may point into
// *target. On failure they return FALSE and leave *target as it was.
int SysReAllocString(BSTR* target, const OLECHAR* text);
int SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// Both lengths are read from the prefix, with 0 for a null BSTR. A 5-byte string from
// SysAllocStringByteLen has SysStringByteLen 5 and SysStringLen 2, since the byte count is divided
// by two.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace platform {
// The text a BSTR holds (a null BSTR is empty text).
inline std::u16string_view BstrText(BSTR text) {
  // The length comes from the prefix, not the terminator, so embedded NULs are kept: a BSTR of a,
  // NUL, b gives a view of size 3. The view borrows the BSTR and is valid only until that BSTR is
  // freed.
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}
// The same, copied.
inline std::u16string BstrString(BSTR text) { return std::u16string(BstrText(text)); }
}  // namespace platform

// ---- VARIANT (variant.cpp, variant_convert.cpp) ----
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// VariantCopyInd follows VT_BYREF to the value. In<VARIANT> uses it so that a VARIANT parameter
// reaches the callee holding the referenced value.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt);
HRESULT VarCmp(VARIANT* left, VARIANT* right, LCID lcid, ULONG flags);

// ---- SAFEARRAY (safearray.cpp) ----
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* lbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* ubound);
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* indices, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* indices, void* value);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
