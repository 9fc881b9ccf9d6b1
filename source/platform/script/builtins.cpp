/*
 * Implements the JScript additions ActiveXObject, Enumerator and VBArray, plus
 * Date.prototype.getVarDate and the number and description members of Error.prototype. Enumerator
 * and VBArray objects are plain script objects. Each takes its prototype from a slot the heap
 * keeps and carries a raw pointer (to an EnumRecord or a SAFEARRAY) under a private key. Their
 * methods find that pointer again from `this`. Each object's finalizer clears the key, then hands
 * the COM resources to the heap's deferred release. The conversion code reaches VBArrays and
 * VarDates through PushSafeArray, VBArrayCopyAt and VarDateAt.
 */
#include "platform/script/builtins.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/variant_convert.h"
#include "platform/script/array_sort.h"
#include "platform/script/convert.h"
#include "platform/script/host_object.h"

namespace platform::script {
namespace {

// These are the property keys under which the per-object pointers and the VarDate time value are
// stored. A value without the key is treated as not being that kind of object.
constexpr char kEnumKey[] = "\xFFlvEnum";
constexpr char kArrayKey[] = "\xFFlvArray";
constexpr char kVarDateKey[] = "\xFFlvVarDate";

// ---- Enumerator ----

struct EnumRecord {
  // Stays null when the constructor is given no collection. Fetch then treats the enumeration as
  // finished, and moveFirst does nothing.
  ComPtr<IEnumVARIANT> items;
  // Holds the value item() returns and owns what it holds. Fetch clears it before each Next, so
  // the previous value is released rather than overwritten.
  ComVariant current;
  // Starts true, so an Enumerator without a collection reports atEnd() at once. Only a fetch that
  // returns exactly one item sets it false.
  bool atEnd = true;
};

// Anything other than S_OK with one item ends the enumeration and leaves current empty, so item()
// then yields undefined. That covers S_FALSE at the end, an error, or a null enumerator.
void Fetch(EnumRecord& record) {
  record.current.Clear();
  ULONG got = 0;
  HRESULT hr = record.items ? record.items->Next(1, &record.current, &got) : S_FALSE;
  record.atEnd = hr != S_OK || got != 1;
  if (record.atEnd) record.current.Clear();
}

// Leaves the value stack as it found it. A non-object `this`, or an object whose pointer is
// missing or cleared, raises a type mismatch instead of returning.
EnumRecord& EnumeratorThis(duk_context* ctx) {
  duk_push_this(ctx);
  EnumRecord* record = nullptr;
  if (duk_is_object(ctx, -1)) {
    duk_get_prop_literal(ctx, -1, kEnumKey);
    record = static_cast<EnumRecord*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
  }
  duk_pop(ctx);
  if (!record) ThrowHResult(ctx, DISP_E_TYPEMISMATCH, nullptr, u"Enumerator object expected");
  return *record;
}

duk_ret_t EnumeratorAtEnd(duk_context* ctx) {
  duk_push_boolean(ctx, EnumeratorThis(ctx).atEnd);
  return 1;
}

duk_ret_t EnumeratorMoveNext(duk_context* ctx) {
  EnumRecord& record = EnumeratorThis(ctx);
  // Once at the end, the enumerator stays there; only moveFirst can restart it.
  if (!record.atEnd) Fetch(record);
  return 0;
}

duk_ret_t EnumeratorItem(duk_context* ctx) {
  EnumRecord& record = EnumeratorThis(ctx);
  // Returning 0 makes the call's result undefined.
  if (record.atEnd) return 0;
  PushVariant(ctx, record.current);
  return 1;
}

// A Reset is followed at once by a Fetch, so atEnd() and item() describe the first element
// straight after.
duk_ret_t EnumeratorMoveFirst(duk_context* ctx) {
  EnumRecord& record = EnumeratorThis(ctx);
  if (record.items) {
    record.items->Reset();
    Fetch(record);
  }
  return 0;
}

// The finalizer runs with the object at index 0. It stores null under the key first, so a second
// run finds no pointer and returns. The enumerator pointer is moved into a VT_UNKNOWN variant, the
// form DeferRelease takes.
duk_ret_t FinalizeEnumerator(duk_context* ctx) {
  duk_get_prop_literal(ctx, 0, kEnumKey);
  auto* record = static_cast<EnumRecord*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  if (!record) return 0;
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_literal(ctx, 0, kEnumKey);
  Heap& heap = HeapOf(ctx);
  heap.DeferRelease(std::move(record->current));
  if (record->items) {
    ComVariant held;
    held.vt = VT_UNKNOWN;
    held.punkVal = record->items.Detach();
    heap.DeferRelease(std::move(held));
  }
  delete record;
  return 0;
}

// new Enumerator(collection)
duk_ret_t EnumeratorConstruct(duk_context* ctx) {
  auto record = std::make_unique<EnumRecord>();
  // No argument, null or undefined gives an Enumerator that is already at its end.
  if (duk_get_top(ctx) > 0 && !duk_is_null_or_undefined(ctx, 0)) {
    HostObject* host = HostObjectAt(ctx, 0);
    // Only a view of a C++ object that has IDispatch can be asked for its enumerator.
    if (!host || !host->dispatch) ThrowHResult(ctx, kErrNotCollection);
    DISPPARAMS none{};
    ComVariant result;
    EXCEPINFO ei{};
    // Both flags are passed, so the member is found whether the collection defines it as a method
    // or as a property.
    HRESULT hr = host->dispatch->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT,
                                        DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result, &ei, nullptr);
    // The exception details are dropped. A failure surfaces only as kErrNotCollection below, once
    // no IEnumVARIANT was obtained.
    ClearExcepInfo(&ei);
    if (SUCCEEDED(hr) && (result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && result.punkVal)
      result.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(record->items.AddressOf()));
    if (!record->items) ThrowHResult(ctx, kErrNotCollection);
    // Primes the first item, so atEnd() and item() are valid before any moveNext().
    Fetch(*record);
  }
  duk_push_object(ctx);
  HeapOf(ctx).PushKept(ctx, HeapOf(ctx).EnumeratorProtoSlot());
  duk_set_prototype(ctx, -2);
  // Duktape passes a finalizer the object and a heap-destruction flag, hence two arguments; only
  // index 0 is read.
  duk_push_c_function(ctx, FinalizeEnumerator, 2);
  duk_set_finalizer(ctx, -2);
  // The unique_ptr gives up the record only after the object carries both the finalizer and the
  // pointer.
  duk_push_pointer(ctx, record.get());
  duk_put_prop_literal(ctx, -2, kEnumKey);
  record.release();  // the object's finalizer owns it now
  return 1;
}

// ---- VBArray ----

// Owns a SAFEARRAY until released.
struct ArrayHolder {
  SAFEARRAY* array = nullptr;
  ~ArrayHolder() {
    if (array) SafeArrayDestroy(array);
  }
  // Hands the array back and leaves the holder empty, so the destructor no longer destroys it.
  SAFEARRAY* Release() { return std::exchange(array, nullptr); }
};

// Returns the array a VBArray object carries, or null for non-objects and for objects without one.
// Ownership stays with the object.
SAFEARRAY* ArrayAt(duk_context* ctx, duk_idx_t idx) {
  if (!duk_is_object(ctx, idx)) return nullptr;
  duk_get_prop_literal(ctx, idx, kArrayKey);
  auto* array = static_cast<SAFEARRAY*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return array;
}

SAFEARRAY* ArrayThis(duk_context* ctx) {
  duk_push_this(ctx);
  SAFEARRAY* array = ArrayAt(ctx, -1);
  duk_pop(ctx);
  if (!array) ThrowHResult(ctx, kErrVBArrayExpected);
  return array;
}

// A borrowed view of one element, pushed as a script value.
void PushElement(duk_context* ctx, VARTYPE vt, ULONG size, const void* element) {
  // A VT_VARIANT array stores whole VARIANTs, which are passed straight through.
  if (vt == VT_VARIANT) {
    PushVariant(ctx, *static_cast<const VARIANT*>(element));
    return;
  }
  // Other types are copied into the union's 8-byte llVal slot, which holds any scalar, a BSTR or
  // an interface pointer. The view is never cleared, since the array still owns what those point
  // to.
  VARIANT view;
  VariantInit(&view);
  // A DECIMAL overlays the whole VARIANT rather than the 8-byte slot, so it needs its own setter.
  if (vt == VT_DECIMAL) {
    SetVariantDecimal(&view, *static_cast<const DECIMAL*>(element));
  } else {
    view.vt = vt;
    std::memcpy(&view.llVal, element, size < sizeof view.llVal ? size : sizeof view.llVal);
  }
  PushVariant(ctx, view);
}

// Flattens every dimension into one script array. For bounds 1..2 and 0..2 the count is 2*3 = 6,
// and any empty dimension makes it 0. The data stays locked until Unaccess's destructor unlocks it
// on return.
duk_ret_t VBArrayToArray(duk_context* ctx) {
  SAFEARRAY* array = ArrayThis(ctx);
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(array, &vt);
  ULONG size = SafeArrayGetElemsize(array);
  size_t count = 1;
  for (UINT d = 1; d <= SafeArrayGetDim(array); ++d) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, d, &lower);
    SafeArrayGetUBound(array, d, &upper);
    count *= upper >= lower ? static_cast<size_t>(upper - lower + 1) : 0;
  }
  void* data = nullptr;
  HRESULT hr = SafeArrayAccessData(array, &data);
  if (FAILED(hr)) ThrowHResult(ctx, hr);
  struct Unaccess {
    SAFEARRAY* array;
    ~Unaccess() { SafeArrayUnaccessData(array); }
  } unaccess{array};
  // Storage order: the first dimension varies fastest.
  duk_push_array(ctx);
  for (size_t i = 0; i < count; ++i) {
    PushElement(ctx, vt, size, static_cast<const char*>(data) + i * size);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
  }
  return 1;
}

// Needs exactly one index per dimension, each coerced to int32, so getItem(1.7) reads index 1. A
// wrong count raises DISP_E_BADPARAMCOUNT, and an out-of-range index raises the HRESULT of
// SafeArrayGetElement.
duk_ret_t VBArrayGetItem(duk_context* ctx) {
  duk_idx_t argc = duk_get_top(ctx);
  SAFEARRAY* array = ArrayThis(ctx);
  UINT dims = SafeArrayGetDim(array);
  if (static_cast<UINT>(argc) != dims) ThrowHResult(ctx, DISP_E_BADPARAMCOUNT);
  std::vector<LONG> indices(dims);
  for (UINT d = 0; d < dims; ++d) indices[d] = duk_to_int32(ctx, static_cast<duk_idx_t>(d));
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(array, &vt);
  ULONG size = SafeArrayGetElemsize(array);
  // The element is copied out (strings and references owned by the copy).
  alignas(VARIANT) unsigned char
      element[sizeof(VARIANT) > sizeof(DECIMAL) ? sizeof(VARIANT) : sizeof(DECIMAL)] = {};
  // The buffer fits a VARIANT or a DECIMAL; any wider element is refused before anything is
  // copied.
  if (size > sizeof element) ThrowHResult(ctx, DISP_E_BADVARTYPE);
  HRESULT hr = SafeArrayGetElement(array, indices.data(), element);
  if (FAILED(hr)) ThrowHResult(ctx, hr);
  // SafeArrayGetElement returns an owned copy. Keeping it in a ComVariant releases it once
  // PushVariant has taken what it needs.
  ComVariant owned;
  if (vt == VT_VARIANT) {
    // A bitwise move, so the ComVariant takes over the element's contents without copying them
    // again.
    std::memcpy(static_cast<VARIANT*>(&owned), element, sizeof(VARIANT));
  } else if (vt == VT_DECIMAL) {
    SetVariantDecimal(&owned, *reinterpret_cast<const DECIMAL*>(element));
  } else {
    owned.vt = vt;
    std::memcpy(&owned.llVal, element, size < sizeof owned.llVal ? size : sizeof owned.llVal);
  }
  PushVariant(ctx, owned);
  return 1;
}

duk_ret_t VBArrayBound(duk_context* ctx) {
  SAFEARRAY* array = ArrayThis(ctx);
  // The dimension defaults to 1 when omitted; an invalid one surfaces as the bound call's failure
  // HRESULT.
  UINT dim = duk_is_undefined(ctx, 0) ? 1 : static_cast<UINT>(duk_to_uint32(ctx, 0));
  LONG bound = 0;
  // One function serves lbound (magic 0) and ubound (magic 1).
  HRESULT hr = duk_get_current_magic(ctx) == 0 ? SafeArrayGetLBound(array, dim, &bound)
                                               : SafeArrayGetUBound(array, dim, &bound);
  if (FAILED(hr)) ThrowHResult(ctx, hr);
  duk_push_int(ctx, bound);
  return 1;
}

duk_ret_t VBArrayDimensions(duk_context* ctx) {
  duk_push_uint(ctx, SafeArrayGetDim(ArrayThis(ctx)));
  return 1;
}

duk_ret_t FinalizeVBArray(duk_context* ctx) {
  SAFEARRAY* array = ArrayAt(ctx, 0);
  if (!array) return 0;
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_literal(ctx, 0, kArrayKey);
  // Its elements may hold references: released with the others.
  ComVariant held;
  // VT_VARIANT is assumed if the element type cannot be read.
  VARTYPE vt = VT_VARIANT;
  SafeArrayGetVartype(array, &vt);
  // Wrapped as a VT_ARRAY variant of its own element type, so that clearing it destroys the array
  // together with its contents.
  held.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
  held.parray = array;
  HeapOf(ctx).DeferRelease(std::move(held));
  return 0;
}

// new VBArray(value): the value is already one.
duk_ret_t VBArrayConstruct(duk_context* ctx) {
  // Only an existing VBArray is accepted. The same object is returned, so new VBArray(a) === a.
  if (!ArrayAt(ctx, 0)) ThrowHResult(ctx, kErrVBArrayExpected);
  duk_dup(ctx, 0);
  return 1;
}

// ---- ActiveXObject ----

duk_ret_t ActiveXObjectConstruct(duk_context* ctx) {
  // The argument is coerced to a string in place, then resolved to a CLSID and created in any
  // server context. A lookup or creation failure raises the script error with that HRESULT, and so
  // does a success that returned a null pointer.
  duk_to_string(ctx, 0);
  std::u16string progId = TextAt(ctx, 0);
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
  ComPtr<IUnknown> object;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                          reinterpret_cast<void**>(object.AddressOf()));
  if (SUCCEEDED(hr) && !object) hr = E_NOINTERFACE;
  if (FAILED(hr)) ThrowHResult(ctx, hr, nullptr, u"Automation server can't create object");
  PushObject(ctx, object.Get());
  return 1;
}

// ---- error.number, error.description ----

duk_ret_t ErrorNumberGet(duk_context* ctx) {
  // The number is worked out on every read from the error's name and message. An own number
  // property, made by assignment, shadows this accessor.
  duk_push_this(ctx);
  duk_get_prop_string(ctx, -1, "name");
  std::u16string name = TextAt(ctx, -1);
  duk_get_prop_string(ctx, -2, "message");
  std::u16string message = TextAt(ctx, -1);
  duk_push_int(ctx, ErrorNumberFor(name, message));
  return 1;
}

duk_ret_t ErrorDescriptionGet(duk_context* ctx) {
  duk_push_this(ctx);
  // The description is the error's message, read on each access.
  duk_get_prop_string(ctx, -1, "message");
  return 1;
}

// Assigning gives the error an own value (magic 0: number, 1: description).
duk_ret_t ErrorMemberSet(duk_context* ctx) {
  duk_push_this(ctx);
  duk_push_string(ctx, duk_get_current_magic(ctx) == 0 ? "number" : "description");
  duk_dup(ctx, 0);
  // A define rather than a put. A put would find the same inherited accessor and call this setter
  // again.
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
  return 0;
}

duk_ret_t DateGetVarDate(duk_context* ctx) {
  duk_push_this(ctx);
  // A non-Date `this` raises a TypeError. The result carries only the time value under
  // kVarDateKey, which ToVariant turns into a VT_DATE through VarDateAt.
  if (!duk::IsDate(ctx, -1)) return DUK_RET_TYPE_ERROR;
  double timeValue = duk::DateValue(ctx, -1);
  duk_push_object(ctx);
  duk_push_number(ctx, timeValue);
  duk_put_prop_literal(ctx, -2, kVarDateKey);
  return 1;
}

// The setter's magic picks the name it writes (0 number, 1 description), so it must match the
// getter's name. Neither accessor is enumerable.
void DefineAccessor(duk_context* ctx, duk_idx_t object, const char* name, duk_c_function getter, int magic) {
  object = duk_normalize_index(ctx, object);
  duk_push_string(ctx, name);
  duk_push_c_function(ctx, getter, 0);
  duk_push_c_function(ctx, ErrorMemberSet, 1);
  duk_set_magic(ctx, -1, magic);
  duk_def_prop(ctx, object, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE);
}

// Adds a method to the object on top of the stack and leaves that object there. The method is
// writable and configurable but not enumerable.
void AddMethod(duk_context* ctx, const char* name, duk_c_function fn, duk_idx_t nargs, int magic = 0) {
  duk_push_string(ctx, name);
  duk_push_c_function(ctx, fn, nargs);
  duk_set_magic(ctx, -1, magic);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
}

}  // namespace

// Leaves the prototype on the stack for the heap to keep; EnumeratorConstruct reads it back from
// the heap's slot.
void PushEnumeratorPrototype(duk_context* ctx) {
  duk_push_object(ctx);
  AddMethod(ctx, "atEnd", EnumeratorAtEnd, 0);
  AddMethod(ctx, "moveNext", EnumeratorMoveNext, 0);
  AddMethod(ctx, "item", EnumeratorItem, 0);
  AddMethod(ctx, "moveFirst", EnumeratorMoveFirst, 0);
}

void PushVBArrayPrototype(duk_context* ctx) {
  duk_push_object(ctx);
  AddMethod(ctx, "toArray", VBArrayToArray, 0);
  AddMethod(ctx, "getItem", VBArrayGetItem, DUK_VARARGS);
  AddMethod(ctx, "lbound", VBArrayBound, 1, 0);
  AddMethod(ctx, "ubound", VBArrayBound, 1, 1);
  AddMethod(ctx, "dimensions", VBArrayDimensions, 0);
}

void InstallGlobals(duk_context* ctx) {
  Heap& heap = HeapOf(ctx);
  duk_push_global_object(ctx);
  // The global object stays at this index until the final pop, and every definition below
  // addresses it there.
  duk_idx_t global = duk_get_top_index(ctx);
  const struct {
    const char* name;
    duk_c_function fn;
    duk_idx_t nargs;
    uint32_t prototypeSlot;
  } constructors[] = {
      {"ActiveXObject", ActiveXObjectConstruct, DUK_VARARGS, 0},
      {"Enumerator", EnumeratorConstruct, DUK_VARARGS, heap.EnumeratorProtoSlot()},
      {"VBArray", VBArrayConstruct, 1, heap.VBArrayProtoSlot()},
  };
  for (const auto& c : constructors) {
    duk_push_string(ctx, c.name);
    duk_push_c_function(ctx, c.fn, c.nargs);
    // ActiveXObject gets no prototype, since it returns a view of a C++ object rather than an
    // object built from a prototype.
    if (c.fn != ActiveXObjectConstruct) {
      heap.PushKept(ctx, c.prototypeSlot);
      duk_put_prop_string(ctx, -2, "prototype");
    }
    duk_def_prop(ctx, global,
                 DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
  }
  // Date.prototype and Error.prototype are changed in place, so every Date and Error of this
  // environment gains the members.
  duk_get_prop_string(ctx, global, "Date");
  duk_get_prop_string(ctx, -1, "prototype");
  AddMethod(ctx, "getVarDate", DateGetVarDate, 0);
  duk_pop_2(ctx);
  duk_get_prop_string(ctx, global, "Error");
  duk_get_prop_string(ctx, -1, "prototype");
  DefineAccessor(ctx, -1, "number", ErrorNumberGet, 0);
  DefineAccessor(ctx, -1, "description", ErrorDescriptionGet, 1);
  duk_pop_2(ctx);
  InstallArraySort(ctx, global);
  duk_pop(ctx);
}

// The VBArray owns a copy, never the caller's array, which the caller keeps and frees itself. A
// null array becomes script null.
void PushSafeArray(duk_context* ctx, SAFEARRAY* array) {
  if (!array) {
    duk_push_null(ctx);
    return;
  }
  ArrayHolder copy;
  HRESULT hr = SafeArrayCopy(array, &copy.array);
  if (FAILED(hr)) ThrowHResult(ctx, hr);
  duk_push_object(ctx);
  HeapOf(ctx).PushKept(ctx, HeapOf(ctx).VBArrayProtoSlot());
  duk_set_prototype(ctx, -2);
  duk_push_c_function(ctx, FinalizeVBArray, 2);
  duk_set_finalizer(ctx, -2);
  duk_push_pointer(ctx, copy.array);
  duk_put_prop_literal(ctx, -2, kArrayKey);
  copy.Release();  // the object's finalizer owns it now
}

// Each call makes a new copy, so repeated passes of one VBArray hand out independent arrays. A
// copy failure raises a script error and is never returned as null.
SAFEARRAY* VBArrayCopyAt(duk_context* ctx, duk_idx_t idx) {
  SAFEARRAY* array = ArrayAt(ctx, idx);
  if (!array) return nullptr;
  SAFEARRAY* copy = nullptr;
  HRESULT hr = SafeArrayCopy(array, &copy);
  if (FAILED(hr)) ThrowHResult(ctx, hr);
  return copy;
}

// Only an object with a numeric value under kVarDateKey counts; otherwise *timeValue is left
// untouched.
bool VarDateAt(duk_context* ctx, duk_idx_t idx, double* timeValue) {
  if (!duk_is_object(ctx, idx)) return false;
  duk_get_prop_literal(ctx, idx, kVarDateKey);
  bool found = duk_is_number(ctx, -1);
  if (found) *timeValue = duk_get_number(ctx, -1);
  duk_pop(ctx);
  return found;
}

}  // namespace platform::script
