// Builds the script language runtime from the source that Debian's
// duktape-dev package installs, with our configuration, plus the few looks at
// its internal state that the engine needs and its public API lacks.
#define DUK_COMPILING_DUKTAPE
#include "platform/script/duktape_config.h"

// The regular expression compiler works in C without an instruction: a
// class of many ranges under /i folds each code point of each range, and
// each alternative of many moves all the code made so far, which made a
// short pattern hold the thread for minutes. Its steps that emit or move
// code (a range, an inserted or copied piece of code) pass through the
// native stack check, where the host looks at the time and at the close
// hold, as a built-in's recursive step does; once the run is stopped the
// step fails, which ends the compile. The runtime has no hook there, so
// these macros add one at each call of those steps, leaving its source as
// it is installed: each call gets a first argument more, a CompileStep made
// from the compiler's context (whose making is the check), and each
// definition the matching unnamed parameter (a function pointer, never
// used), which the CompileStep converts to. A step the runtime renames
// loses its check, which the time-limit tests see.
struct duk_hthread;
void lv_script_compile_step(duk_hthread* thr);
namespace platform::script::duk {
struct CompileStep {
  template <typename Context>
  explicit CompileStep(Context* context) {
    lv_script_compile_step(context->thr);
  }
  template <typename Function>
  operator Function*() const {
    return nullptr;
  }
};
}  // namespace platform::script::duk
#define LV_COMPILE_STEP(context) platform::script::duk::CompileStep(context), context
#define duk__regexp_emit_range(context, ...) duk__regexp_emit_range(LV_COMPILE_STEP(context), __VA_ARGS__)
#define duk__insert_u32(context, ...) duk__insert_u32(LV_COMPILE_STEP(context), __VA_ARGS__)
#define duk__insert_slice(context, ...) duk__insert_slice(LV_COMPILE_STEP(context), __VA_ARGS__)
#define duk__append_slice(context, ...) duk__append_slice(LV_COMPILE_STEP(context), __VA_ARGS__)

// A property read first tries the runtime's quick way for array elements;
// our step in front of it hands out, at a call site, the method a C++
// object's view already gave for that name (Heap-side: HostMethodForCall),
// so that a repeated call obj.Name(...) costs no call of the view's get
// trap. The same renaming as above: each call gets a last argument more, an
// ArrayFastPath value, which selects our overload (HostMethodFirst, below);
// the runtime's definition gets the matching unnamed parameter (a function
// pointer, never used), through which our overload calls it.
struct duk_hobject;
struct duk_tval_struct;
namespace platform::script::duk {
struct ArrayFastPath {};
}  // namespace platform::script::duk
static duk_tval_struct* duk__getprop_shallow_fastpath_array_tval(duk_hthread* thr, duk_hobject* obj,
                                                                 duk_tval_struct* tv_key,
                                                                 platform::script::duk::ArrayFastPath);
#define duk__getprop_shallow_fastpath_array_tval(thr, obj, key) \
  duk__getprop_shallow_fastpath_array_tval(thr, obj, key, platform::script::duk::ArrayFastPath())

// After our configuration, which its own configuration header then leaves be.
#include "duktape.c"

#undef duk__getprop_shallow_fastpath_array_tval

#undef duk__regexp_emit_range
#undef duk__insert_u32
#undef duk__insert_slice
#undef duk__append_slice
#undef LV_COMPILE_STEP

void lv_script_compile_step(duk_hthread* thr) { duk_native_stack_check(thr); }
#include "platform/script/duktape_extras.h"

namespace {

// Where the method found for a call site is handed to the property read,
// which copies it at once onto the value stack (taking its own reference).
thread_local duk_tval g_foundMethod;

// A read of a string key on a Proxy made by the instruction that sets up a
// call (obj.name(...), or name(...) inside `with`): the method the view
// handed out for that name, when the heap knows it.
duk_tval* HostMethodFirst(duk_hthread* thr, duk_hobject* proxy, duk_tval* key) {
  if (!thr->heap->heap_udata || !DUK_TVAL_IS_STRING(key)) return nullptr;
  duk_hstring* name = DUK_TVAL_GET_STRING(key);
  if (DUK_HSTRING_HAS_SYMBOL(name)) return nullptr;
  // Set only while the bytecode executor runs this thread's innermost
  // activation; it points past the instruction being executed.
  duk_instr_t** pc = thr->ptr_curr_pc;
  if (!pc || !*pc) return nullptr;
  const auto op = static_cast<duk_small_uint_t>(DUK_DEC_OP((*pc)[-1]));
  if (!((op >= DUK_OP_GETPROPC_RR && op <= DUK_OP_GETPROPC_CC) ||
        (op >= DUK_OP_CSVAR_RR && op <= DUK_OP_CSVAR_CC)))
    return nullptr;
  void* method = platform::script::HostMethodForCall(thr, reinterpret_cast<duk_hproxy*>(proxy)->target, name);
  if (!method) return nullptr;
  DUK_TVAL_SET_OBJECT(&g_foundMethod, static_cast<duk_hobject*>(method));
  return &g_foundMethod;
}

}  // namespace

static duk_tval* duk__getprop_shallow_fastpath_array_tval(duk_hthread* thr, duk_hobject* obj,
                                                          duk_tval* tv_key,
                                                          platform::script::duk::ArrayFastPath) {
  if (DUK_UNLIKELY(DUK_HOBJECT_IS_PROXY(obj))) return HostMethodFirst(thr, obj, tv_key);
  using Original = platform::script::duk::ArrayFastPath (*)();
  return duk__getprop_shallow_fastpath_array_tval(thr, obj, tv_key, static_cast<Original>(nullptr));
}

namespace platform::script::duk {

bool PushCallSiteMethod(duk_context* ctx, const CallSiteMethod& remembered) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  if (!remembered.method || thr->valstack_top - thr->valstack_bottom < 2) return false;
  duk_tval* target = thr->valstack_bottom;
  duk_tval* key = target + 1;
  if (!DUK_TVAL_IS_OBJECT(target) || DUK_TVAL_GET_OBJECT(target) != remembered.target) return false;
  if (!DUK_TVAL_IS_STRING(key) || DUK_TVAL_GET_STRING(key) != remembered.key) return false;
  if (!CallerIsCallSetup(ctx)) return false;
  duk_push_heapptr(thr, remembered.method);
  return true;
}

void* RunningFunction(duk_context* ctx) {
  duk_activation* act = reinterpret_cast<duk_hthread*>(ctx)->callstack_curr;
  return act ? DUK_ACT_GET_FUNC(act) : nullptr;
}

bool CallerIsCallSetup(duk_context* ctx) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  duk_activation* act = thr->callstack_curr;  // the native function now running
  if (!act || !act->parent) return false;
  act = act->parent;
  duk_hobject* func = DUK_ACT_GET_FUNC(act);
  if (!func || !DUK_HOBJECT_IS_COMPFUNC(func) || !act->curr_pc) return false;
  // curr_pc has moved past the instruction that made this call.
  duk_small_uint_t op = static_cast<duk_small_uint_t>(DUK_DEC_OP(act->curr_pc[-1]));
  return (op >= DUK_OP_GETPROPC_RR && op <= DUK_OP_GETPROPC_CC) ||
         (op >= DUK_OP_CSVAR_RR && op <= DUK_OP_CSVAR_CC);
}

namespace {

duk_tval* OwnSlotOf(duk_hthread* thr, duk_hobject* h, duk_uint_t slot, void* key) {
  if (!h) return nullptr;
#if defined(DUK_USE_ES6_PROXY)
  h = duk_hobject_resolve_proxy_target(h);
#endif
  if (slot >= DUK_HOBJECT_GET_ENEXT(h)) return nullptr;
  if (static_cast<void*>(DUK_HOBJECT_E_GET_KEY(thr->heap, h, slot)) != key || !key) return nullptr;
  if (DUK_HOBJECT_E_SLOT_IS_ACCESSOR(thr->heap, h, slot)) return nullptr;
  return DUK_HOBJECT_E_GET_VALUE_TVAL_PTR(thr->heap, h, slot);
}

duk_hobject* ObjectAt(duk_hthread* thr, duk_idx_t idx) {
  if (idx != DUK_INVALID_INDEX) return duk_get_hobject(thr, idx);
  duk_activation* act = thr->callstack_curr;
  return act ? DUK_ACT_GET_FUNC(act) : nullptr;
}

duk_tval* OwnSlot(duk_hthread* thr, duk_idx_t idx, duk_uint_t slot, void* key) {
  return OwnSlotOf(thr, ObjectAt(thr, idx), slot, key);
}

void* PointerIn(duk_tval* tv) { return tv && DUK_TVAL_IS_POINTER(tv) ? DUK_TVAL_GET_POINTER(tv) : nullptr; }

void* PointerVia(duk_hthread* thr, duk_tval* tv, duk_uint_t innerSlot, void* innerKey) {
  if (!tv || !DUK_TVAL_IS_OBJECT(tv)) return nullptr;
  return PointerIn(OwnSlotOf(thr, DUK_TVAL_GET_OBJECT(tv), innerSlot, innerKey));
}

}  // namespace

void* ObjectSlotPointer(duk_context* ctx, void* object, duk_uint_t slot, void* key) {
  auto* h = static_cast<duk_hobject*>(object);
  if (!h || DUK_HOBJECT_IS_PROXY(h)) return nullptr;
  return PointerIn(OwnSlotOf(reinterpret_cast<duk_hthread*>(ctx), h, slot, key));
}

bool ObjectSlotNumber(duk_context* ctx, void* object, duk_uint_t slot, void* key, double* out) {
  auto* h = static_cast<duk_hobject*>(object);
  if (!h || DUK_HOBJECT_IS_PROXY(h)) return false;
  duk_tval* tv = OwnSlotOf(reinterpret_cast<duk_hthread*>(ctx), h, slot, key);
  if (!tv || !DUK_TVAL_IS_NUMBER(tv)) return false;
  *out = DUK_TVAL_GET_NUMBER(tv);
  return true;
}

void* SlotPointer(duk_context* ctx, duk_idx_t idx, duk_uint_t slot, void* key) {
  return PointerIn(OwnSlot(reinterpret_cast<duk_hthread*>(ctx), idx, slot, key));
}

void* SlotPointerVia(duk_context* ctx, duk_idx_t idx, duk_uint_t slot, void* key, duk_uint_t innerSlot,
                     void* innerKey) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  return PointerVia(thr, OwnSlot(thr, idx, slot, key), innerSlot, innerKey);
}

void* SlotPointerViaAndNumber(duk_context* ctx, duk_idx_t idx, duk_uint_t slot, void* key,
                              duk_uint_t innerSlot, void* innerKey, duk_uint_t numberSlot, void* numberKey,
                              double* number) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  duk_hobject* h = ObjectAt(thr, idx);
  duk_tval* tv = OwnSlotOf(thr, h, numberSlot, numberKey);
  if (tv && DUK_TVAL_IS_NUMBER(tv)) *number = DUK_TVAL_GET_NUMBER(tv);
  return PointerVia(thr, OwnSlotOf(thr, h, slot, key), innerSlot, innerKey);
}

bool SlotNumber(duk_context* ctx, duk_idx_t idx, duk_uint_t slot, void* key, double* out) {
  duk_tval* tv = OwnSlot(reinterpret_cast<duk_hthread*>(ctx), idx, slot, key);
  if (!tv || !DUK_TVAL_IS_NUMBER(tv)) return false;
  *out = DUK_TVAL_GET_NUMBER(tv);
  return true;
}

bool PushSlot(duk_context* ctx, duk_idx_t idx, duk_uint_t slot, void* key) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  duk_tval* tv = OwnSlot(thr, idx, slot, key);
  if (!tv) return false;
  duk_push_tval(thr, tv);
  return true;
}

duk_int_t TypeAndNumber(duk_context* ctx, duk_idx_t idx, double* number) {
  duk_tval* tv = duk_get_tval_or_unused(reinterpret_cast<duk_hthread*>(ctx), idx);
  if (DUK_TVAL_IS_NUMBER(tv)) {
    *number = DUK_TVAL_GET_NUMBER(tv);
    return DUK_TYPE_NUMBER;
  }
  return duk_get_type_tval(tv);
}

void* HeapUserData(duk_context* ctx) { return reinterpret_cast<duk_hthread*>(ctx)->heap->heap_udata; }

duk_context* RunningThread(duk_context* ctx) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  return reinterpret_cast<duk_context*>(thr->heap->curr_thread);
}

size_t CallsLeft(duk_context* ctx) {
  const duk_hthread* running = reinterpret_cast<duk_hthread*>(ctx)->heap->curr_thread;
  if (!running) return SIZE_MAX;
  const size_t top = running->callstack_top;
  return top < DUK_USE_CALLSTACK_LIMIT ? DUK_USE_CALLSTACK_LIMIT - top : 0;
}

bool CollectorRunning(duk_context* ctx) { return reinterpret_cast<duk_hthread*>(ctx)->heap->ms_running != 0; }

void AskBeforeNextInstruction(duk_context* ctx) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  duk_hthread* running = thr->heap->curr_thread;
  if (!running) return;
  // The executor counts down from here; at zero it asks the hook.
  running->interrupt_counter = 0;
}

bool IsDate(duk_context* ctx, duk_idx_t idx) {
  duk_hobject* h = duk_get_hobject(reinterpret_cast<duk_hthread*>(ctx), idx);
  return h && DUK_HOBJECT_GET_CLASS_NUMBER(h) == DUK_HOBJECT_CLASS_DATE;
}

bool IsRegExp(duk_context* ctx, duk_idx_t idx) {
  duk_hobject* h = duk_get_hobject(reinterpret_cast<duk_hthread*>(ctx), idx);
  return h && DUK_HOBJECT_GET_CLASS_NUMBER(h) == DUK_HOBJECT_CLASS_REGEXP;
}

double DateValue(duk_context* ctx, duk_idx_t idx) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  idx = duk_require_normalize_index(thr, idx);
  duk_xget_owndataprop_stridx_short(thr, idx, DUK_STRIDX_INT_VALUE);
  double value = duk_to_number_m1(thr);
  duk_pop(thr);
  return value;
}

void PushDate(duk_context* ctx, double utcMs) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  (void)duk_push_object_helper(thr,
                               DUK_HOBJECT_FLAG_EXTENSIBLE | DUK_HOBJECT_FLAG_FASTREFS |
                                   DUK_HOBJECT_CLASS_AS_FLAGS(DUK_HOBJECT_CLASS_DATE),
                               DUK_BIDX_DATE_PROTOTYPE);
  duk_push_number(thr, duk__timeclip(utcMs));
  duk_xdef_prop_stridx_short(thr, -2, DUK_STRIDX_INT_VALUE, DUK_PROPDESC_FLAGS_W);
}

double LocalOffsetMs(double timeMs) {
  return static_cast<double>(DUK_USE_DATE_GET_LOCAL_TZOFFSET(timeMs)) * 1000.0;
}

bool OwnMembersReadInPlace(duk_context* ctx, duk_idx_t idx) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  duk_hobject* h = duk_get_hobject(thr, idx);
  if (!h || DUK_HOBJECT_IS_PROXY(h) || DUK_HOBJECT_HAS_EXOTIC_STRINGOBJ(h) || DUK_HOBJECT_IS_BUFOBJ(h) ||
      DUK_HOBJECT_HAS_EXOTIC_ARGUMENTS(h)) {
    return false;
  }
  for (duk_uint_fast32_t i = 0; i < DUK_HOBJECT_GET_ENEXT(h); ++i) {
    duk_hstring* key = DUK_HOBJECT_E_GET_KEY(thr->heap, h, i);
    if (key && DUK_HSTRING_HAS_ARRIDX(key)) return false;
  }
  return true;
}

void ReserveOwnMembers(duk_context* ctx, duk_idx_t idx, duk_uint32_t entries, duk_uint32_t elements) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  duk_hobject* h = duk_get_hobject(thr, idx);
  if (!h || DUK_HOBJECT_IS_PROXY(h)) return;
  duk_uint32_t eSize = DUK_HOBJECT_GET_ESIZE(h);
  duk_uint32_t aSize = DUK_HOBJECT_GET_ASIZE(h);
  const duk_uint32_t wantE = DUK_HOBJECT_GET_ENEXT(h) + entries;
  const bool growE = entries > 0 && wantE > eSize && wantE >= entries;
  const bool growA = elements > aSize && DUK_HOBJECT_HAS_ARRAY_PART(h);
  if (!growE && !growA) return;
  if (growE) eSize = wantE;
  if (growA) aSize = elements;
#if defined(DUK_USE_HOBJECT_HASH_PART)
  const duk_uint32_t hSize = duk__get_default_h_size(eSize);
#else
  const duk_uint32_t hSize = 0;
#endif
  duk_hobject_realloc_props(thr, h, eSize, aSize, hSize, 0);
}

void ReserveElement(duk_context* ctx, duk_idx_t idx, duk_uint32_t index) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  duk_hobject* h = duk_get_hobject(thr, idx);
  if (!h || !DUK_HOBJECT_HAS_EXOTIC_ARRAY(h) || !DUK_HOBJECT_HAS_ARRAY_PART(h) ||
      !DUK_HOBJECT_HAS_EXTENSIBLE(h))
    return;
  const duk_uint32_t aSize = DUK_HOBJECT_GET_ASIZE(h);
  if (index < aSize || index > aSize + aSize / 2 + 64) return;
  const duk_uint64_t grown = duk_uint64_t{aSize} + aSize / 2 + 64;
  const duk_uint32_t newSize = static_cast<duk_uint32_t>(grown > 0xFFFFFFFEull ? 0xFFFFFFFEull : grown);
  if (newSize <= index) return;
  const duk_uint32_t eSize = DUK_HOBJECT_GET_ESIZE(h);
#if defined(DUK_USE_HOBJECT_HASH_PART)
  const duk_uint32_t hSize = DUK_HOBJECT_GET_HSIZE(h);
#else
  const duk_uint32_t hSize = 0;
#endif
  duk_hobject_realloc_props(thr, h, eSize, newSize, hSize, 0);
}

duk_uint32_t StringTableHash(duk_context* ctx, const char* text, duk_size_t length) {
  duk_heap* heap = reinterpret_cast<duk_hthread*>(ctx)->heap;
  const duk_uint32_t hash = duk_heap_hashstring(heap, reinterpret_cast<const duk_uint8_t*>(text), length);
#if !defined(DUK_USE_STRTAB_PTRCOMP)
  __builtin_prefetch(&heap->strtable[hash & heap->st_mask]);
#endif
  return hash;
}

void FetchStringTableEntry(duk_context* ctx, duk_uint32_t hash) {
#if !defined(DUK_USE_STRTAB_PTRCOMP)
  duk_heap* heap = reinterpret_cast<duk_hthread*>(ctx)->heap;
  // The table's mask of now: it may have grown since the hash was taken.
  if (duk_hstring* first = heap->strtable[hash & heap->st_mask]) __builtin_prefetch(first);
#else
  (void)ctx;
  (void)hash;
#endif
}

bool IsDoubleError(duk_context* ctx, duk_idx_t idx) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  duk_hobject* h = duk_get_hobject(thr, idx);
  return h && h == thr->builtins[DUK_BIDX_DOUBLE_ERROR];
}

void PushHashedString(duk_context* ctx, const char* text, duk_size_t length, duk_uint32_t hash) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
#if defined(DUK_USE_ROM_STRINGS) || defined(DUK_USE_STRTAB_PTRCOMP)
  (void)hash;
  duk_push_lstring(thr, text, length);
#else
  // Too long a text, or no room on the stack: the ordinary push, which
  // raises the error (before a string is made, so that none is left
  // hanging).
  if (length > DUK_HSTRING_MAX_BYTELEN || thr->valstack_top >= thr->valstack_end) {
    duk_push_lstring(thr, text, length);
    return;
  }
  // The runtime's own interning, with the hash taken before.
  duk_heap* heap = thr->heap;
  const auto* bytes = reinterpret_cast<const duk_uint8_t*>(text);
  duk_hstring* h = heap->strtable[hash & heap->st_mask];
  while (h && !(DUK_HSTRING_GET_HASH(h) == hash && DUK_HSTRING_GET_BYTELEN(h) == length &&
                duk_memcmp_unsafe(text, DUK_HSTRING_GET_DATA(h), length) == 0)) {
    h = h->hdr.h_next;
  }
  if (!h) {
    h = duk__strtable_do_intern(heap, bytes, static_cast<duk_uint32_t>(length), hash);
    if (!h) DUK_ERROR_ALLOC_FAILED(thr);
  }
  duk_push_hstring(thr, h);
#endif
}

void DefineOwnMember(duk_context* ctx, duk_idx_t idx) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  duk_hobject* obj = duk_get_hobject(thr, idx);
  // An ordinary object (no exotic behaviour, no array part) and a key that
  // is a string already, as nearly every member a builder makes: the
  // runtime's own internal define does exactly this for them, after
  // coercing the key and looking at the kinds of objects it is not.
  if (obj && thr->valstack_top - thr->valstack_bottom >= 2 && !DUK_HOBJECT_HAS_EXOTIC_BEHAVIOR(obj) &&
      !DUK_HOBJECT_HAS_ARRAY_PART(obj) && !DUK_HEAPHDR_HAS_READONLY(&obj->hdr)) {
    duk_tval* keyValue = thr->valstack_top - 2;
    if (DUK_TVAL_IS_STRING(keyValue)) {
      duk_hstring* key = DUK_TVAL_GET_STRING(keyValue);  // kept by the stack meanwhile
      duk_int_t entry = -1, hashSlot = -1;
      const bool found = duk_hobject_find_entry(thr->heap, obj, key, &entry, &hashSlot);
      // A member of that name that is an accessor is the general path's
      // case (which refuses it).
      if (!found || !DUK_HOBJECT_E_SLOT_IS_ACCESSOR(thr->heap, obj, entry)) {
        if (!found) entry = duk__hobject_alloc_entry_checked(thr, obj, key);
        DUK_HOBJECT_E_SET_FLAGS(thr->heap, obj, entry, DUK_PROPDESC_FLAGS_WEC);
        // The slot and the value are looked up after the entry was made,
        // which may have moved the object's members (and, through a
        // collection, the stack).
        duk_tval* slot = DUK_HOBJECT_E_GET_VALUE_TVAL_PTR(thr->heap, obj, entry);
        duk_tval* value = duk_require_tval(thr, -1);
        if (found) {
          DUK_TVAL_SET_TVAL_UPDREF(thr, slot, value);  // may run a finalizer
          duk_pop(thr);
        } else {
          // A new slot takes the stack's reference to the value with it.
          DUK_TVAL_SET_TVAL(slot, value);
          DUK_TVAL_SET_UNDEFINED(value);
          --thr->valstack_top;
        }
        duk_pop(thr);  // the key, which the member holds now
        return;
      }
    }
  }
  duk_xdef_prop(thr, idx, DUK_PROPDESC_FLAGS_WEC);
}

OwnMember NextOwnMember(duk_context* ctx, duk_idx_t idx, duk_uint64_t* position, duk_uint32_t* index) {
  auto* thr = reinterpret_cast<duk_hthread*>(ctx);
  duk_hobject* h = duk_get_hobject(thr, idx);
  if (!h) return OwnMember::kEnd;
  // The sizes are read at every call: a getter run between two calls may
  // have changed the object.
  const duk_uint64_t arraySize = DUK_HOBJECT_GET_ASIZE(h);
  const duk_uint64_t entries = DUK_HOBJECT_GET_ENEXT(h);
  for (duk_uint64_t p = *position; p < arraySize; ++p) {
    duk_tval* tv = DUK_HOBJECT_A_GET_VALUE_PTR(thr->heap, h, p);
    if (DUK_TVAL_IS_UNUSED(tv)) continue;  // a hole
    *position = p + 1;
    *index = static_cast<duk_uint32_t>(p);
    duk_push_tval(thr, tv);
    return OwnMember::kIndex;
  }
  for (duk_uint64_t p = *position < arraySize ? arraySize : *position; p < arraySize + entries; ++p) {
    const duk_uint_fast32_t i = static_cast<duk_uint_fast32_t>(p - arraySize);
    duk_hstring* key = DUK_HOBJECT_E_GET_KEY(thr->heap, h, i);
    if (!key || DUK_HSTRING_HAS_SYMBOL(key) || !DUK_HOBJECT_E_SLOT_IS_ENUMERABLE(thr->heap, h, i)) continue;
    *position = p + 1;
    duk_push_hstring(thr, key);
    if (DUK_HOBJECT_E_SLOT_IS_ACCESSOR(thr->heap, h, i)) return OwnMember::kAccessor;
    duk_push_tval(thr, DUK_HOBJECT_E_GET_VALUE_TVAL_PTR(thr->heap, h, i));
    return OwnMember::kData;
  }
  *position = arraySize + entries;
  return OwnMember::kEnd;
}

}  // namespace platform::script::duk
