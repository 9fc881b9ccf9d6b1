// Values crossing between script and C++.
//
//   script -> VARIANT: a number that is a 32-bit integer -> VT_I4, other
//   numbers -> VT_R8; string -> VT_BSTR; true/false -> VT_BOOL; null ->
//   VT_NULL; undefined -> VT_EMPTY; Date -> VT_DATE (local time, as JScript
//   passes dates); a view of a C++ object -> that object (VT_DISPATCH, or
//   VT_UNKNOWN when it has no IDispatch); a VBArray -> VT_ARRAY (a copy);
//   any other object, array or function -> VT_DISPATCH of its IDispatchEx
//   view.
//
//   VARIANT -> script: the reverse, with every integer and floating type,
//   currency and decimal as numbers, VT_ERROR DISP_E_PARAMNOTFOUND (a
//   missing optional argument) as undefined, other VT_ERRORs as their
//   number, by-reference values as what they point to, VT_ARRAY as a
//   VBArray object (toArray() gives a script array); a view of a script
//   object comes back as the script object itself.
//
// These run inside the runtime (they may raise script errors).
#pragma once

#include "platform/script/heap.h"

namespace platform::script {

void PushVariant(duk_context* ctx, const VARIANT& value);
// The script value of a C++ object (null for null).
void PushObject(duk_context* ctx, IUnknown* object);
// Fills *out (which holds nothing) with the value at idx; new views of
// script objects belong to `owner`.
void ToVariant(duk_context* ctx, duk_idx_t idx, Engine* owner, VARIANT* out);

// Whether script -> VARIANT makes the number a VT_I4 (a 32-bit integer,
// not -0) rather than a VT_R8.
bool IsInt32(double d);

// DATE (local days since 1899-12-30) and script time values (UTC ms).
double DateToTimeValue(DATE date);
DATE TimeValueToDate(double timeValue);

}  // namespace platform::script
