// What JScript adds to the language, on every engine's global object:
//
//   new ActiveXObject(progId)  an object of a registered class (class
//                              registry); failure raises "Automation server
//                              can't create object" with the creation
//                              HRESULT as its number
//   new Enumerator(coll)       atEnd(), moveNext(), item(), moveFirst() over
//                              the collection's DISPID_NEWENUM enumerator
//   new VBArray(safeArray)     a SAFEARRAY from C++: toArray(), getItem(i...),
//                              lbound(d), ubound(d), dimensions()
//   error.number, .description the JScript names of an error's code and text
#pragma once

#include "platform/script/heap.h"

namespace platform::script {

// Heap-wide prototypes (made at heap creation).
void PushEnumeratorPrototype(duk_context* ctx);
void PushVBArrayPrototype(duk_context* ctx);

// Installs the constructors and error members on the global object of the
// context's own environment.
void InstallGlobals(duk_context* ctx);

// A VBArray over a copy of the array.
void PushSafeArray(duk_context* ctx, SAFEARRAY* array);

// A VarDate, the value of Date.prototype.getVarDate(): the script's way of
// handing C++ a VT_DATE (a Date itself crosses as an object, which a callee
// may read and change). True with its time value when `idx` is one.
bool VarDateAt(duk_context* ctx, duk_idx_t idx, double* timeValue);
// A copy of the array of the VBArray at idx (the caller owns it), or null
// when the value is no VBArray.
SAFEARRAY* VBArrayCopyAt(duk_context* ctx, duk_idx_t idx);

}  // namespace platform::script
