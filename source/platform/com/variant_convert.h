// Helpers beside the VARIANT conversions of automation.h
// (VariantChangeType, VarCmp).
//
// Conversions never depend on the process locale: numbers are read and
// written with "." as the decimal separator, so that the system's files read
// the same everywhere. Dates are written "YYYY-MM-DD HH:MM:SS" (the date
// alone at midnight, the time alone on day 0) and read back in that form.
#pragma once

#include <string>

#include "platform/com/automation.h"

// VarCmp flag: compare texts without regard to case.
constexpr ULONG NORM_IGNORECASE = 0x1;

namespace platform {

// A VT_DECIMAL value fills the whole VARIANT: its reserved word is the vt
// field. These move one in and out without aliasing the union.
DECIMAL GetVariantDecimal(const VARIANT& v);
// v must hold nothing that needs clearing; v->vt becomes VT_DECIMAL.
void SetVariantDecimal(VARIANT* v, const DECIMAL& d);

// The shortest text that reads back as the same double ("0.1", "1E+20",
// "-2.5E-07"); integers below 1E+15 are written without exponent.
std::u16string DoubleToText(double value);

}  // namespace platform
