// HRESULT and the status codes the system uses, with their platform values
// (script and logs show them as numbers, so the values matter).
#pragma once

#include <cstdint>

using HRESULT = std::int32_t;
using SCODE = std::int32_t;

// Success is any non-negative value, so S_FALSE (1) succeeds too, while a code with its top bit
// set is negative and fails.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Going through uint32 turns a hex literal above the int32 range, such as 0x80004005, into the
// negative HRESULT with the same bits.
#define LV_HR(x) static_cast<HRESULT>(static_cast<std::uint32_t>(x))

// S_FALSE is a success that reports a short or negative answer, as when an enumerator's Next
// returns fewer elements than asked. Test with SUCCEEDED, or compare with S_OK where the
// difference matters.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = LV_HR(0x80004001);
constexpr HRESULT E_NOINTERFACE = LV_HR(0x80004002);
constexpr HRESULT E_POINTER = LV_HR(0x80004003);
constexpr HRESULT E_ABORT = LV_HR(0x80004004);
constexpr HRESULT E_FAIL = LV_HR(0x80004005);
constexpr HRESULT E_UNEXPECTED = LV_HR(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = LV_HR(0x80070005);
constexpr HRESULT E_HANDLE = LV_HR(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = LV_HR(0x8007000E);
constexpr HRESULT E_INVALIDARG = LV_HR(0x80070057);

// As with the codes above, each of these has its top bit set and so counts as a failure.
constexpr HRESULT CLASS_E_NOAGGREGATION = LV_HR(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = LV_HR(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = LV_HR(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = LV_HR(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = LV_HR(0x800401F3);
constexpr HRESULT CO_E_OBJNOTCONNECTED = LV_HR(0x800401FD);
constexpr HRESULT RPC_E_CHANGED_MODE = LV_HR(0x80010106);
constexpr HRESULT RPC_E_WRONG_THREAD = LV_HR(0x8001010E);
constexpr HRESULT RPC_E_DISCONNECTED = LV_HR(0x80010108);
constexpr HRESULT RPC_E_SERVER_DIED_DNE = LV_HR(0x80010012);
constexpr HRESULT RPC_E_CALL_REJECTED = LV_HR(0x80010001);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = LV_HR(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = LV_HR(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = LV_HR(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = LV_HR(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = LV_HR(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = LV_HR(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = LV_HR(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = LV_HR(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = LV_HR(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = LV_HR(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = LV_HR(0x8002000C);
constexpr HRESULT DISP_E_ARRAYISLOCKED = LV_HR(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = LV_HR(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = LV_HR(0x8002000F);
constexpr HRESULT DISP_E_BADCALLEE = LV_HR(0x80020010);
constexpr HRESULT DISP_E_NOTACOLLECTION = LV_HR(0x80020011);
constexpr HRESULT DISP_E_DIVBYZERO = LV_HR(0x80020012);

constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = LV_HR(0x8002802B);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = LV_HR(0x8002801D);

// Script engine codes.
constexpr HRESULT SCRIPT_E_REPORTED = LV_HR(0x80020101);
constexpr HRESULT OLESCRIPT_E_SYNTAX = LV_HR(0x80020101);

// VarCmp results.
constexpr HRESULT VARCMP_LT = 0;
// VarCmp results are ordinals, not status codes. All are non-negative, so SUCCEEDED holds for
// each, and VARCMP_LT and VARCMP_EQ share their values with S_OK and S_FALSE.
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;

// The bits HResultFromErrno sets above the errno value.
constexpr HRESULT HRESULT_FROM_ERRNO_BASE = LV_HR(0x80070000);
// An errno value as an HRESULT of the Win32 facility (0x8007xxxx), as the
// system reports operating-system failures.
constexpr HRESULT HResultFromErrno(int err) {
  // Zero maps to S_OK. Otherwise only the low 16 bits of err are kept, so errno 2 gives 0x80070002
  // and -1 gives 0x8007FFFF.
  return err == 0 ? S_OK : LV_HR(0x80070000u | (static_cast<std::uint32_t>(err) & 0xFFFFu));
}

// Propagate a failed HRESULT to the caller.
#define RETURN_IF_FAILED(expr)         \
  do {                                 \
    HRESULT lv_hr_ = (expr);           \
    if (FAILED(lv_hr_)) return lv_hr_; \
  } while (0)
