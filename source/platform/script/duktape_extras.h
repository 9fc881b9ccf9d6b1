// The runtime's public API, and the few looks at its internal state that the
// engine needs (implemented next to the runtime's source, duktape_build.cc).
#pragma once

#include "duktape.h"
#include "platform/script/duktape_config.h"

namespace platform::script::duk {

// Error code flag (the runtime's own value): an error made in native code
// is blamed on the script line that called it, not on the C++ source.
constexpr duk_errcode_t kBlameScript = 1L << 24;

// True when the native function now running (a property trap or a getter)
// was reached from the read that sets up a call, as in obj.name(...) or
// name(...). The bridge then hands out the member as a method instead of
// reading it as a property, as a script engine with type information would.
bool CallerIsCallSetup(duk_context* ctx);

// The method a view's get trap handed out last at a call site, for the key
// string `key` on the view's target `target` (heap pointers; all null when
// none is remembered). The owner keeps the three alive while they are
// remembered, and forgets them before any of them can go.
struct CallSiteMethod {
  void* target = nullptr;
  void* key = nullptr;
  void* method = nullptr;
};

// For a get trap (target, key, receiver) now running: when it was reached
// from a call site and asks for the remembered key on the remembered
// target, pushes the remembered method and answers true; otherwise pushes
// nothing. (One look at the trap's arguments, without the API's checks, on
// the path every repeated call of a C++ method takes.)
bool PushCallSiteMethod(duk_context* ctx, const CallSiteMethod& remembered);

// The native function now running (a heap pointer).
void* RunningFunction(duk_context* ctx);

// The same reads as SlotPointer and SlotNumber below, on the object at the
// heap pointer `object` itself (never through a Proxy).
void* ObjectSlotPointer(duk_context* ctx, void* object, duk_uint_t slot, void* key);
bool ObjectSlotNumber(duk_context* ctx, void* object, duk_uint_t slot, void* key, double* out);

// Own properties read by position: the bridge puts what a call needs first
// on the objects it makes, so reading it back costs no property lookup. Each
// reads own property number `slot` of the object at idx (of the target, when
// it is a Proxy; of the native function now running, for DUK_INVALID_INDEX)
// when that property is a value under the key string `key` (a heap pointer,
// compared as such); otherwise they find nothing.
// The value when it is a pointer; else null.
void* SlotPointer(duk_context* ctx, duk_idx_t idx, duk_uint_t slot, void* key);
// The same read on the object that the value is (own property `innerSlot`
// under `innerKey`, a pointer); null when the value is no object.
void* SlotPointerVia(duk_context* ctx, duk_idx_t idx, duk_uint_t slot, void* key, duk_uint_t innerSlot,
                     void* innerKey);
// Both reads on one object at once: the pointer through `slot` as
// SlotPointerVia finds it, and own property `numberSlot` under `numberKey`
// into *number when it is a number (else *number is left as it was).
void* SlotPointerViaAndNumber(duk_context* ctx, duk_idx_t idx, duk_uint_t slot, void* key,
                              duk_uint_t innerSlot, void* innerKey, duk_uint_t numberSlot, void* numberKey,
                              double* number);
// The value when it is a number, into *out.
bool SlotNumber(duk_context* ctx, duk_idx_t idx, duk_uint_t slot, void* key, double* out);
// Pushes the value; false, with nothing pushed, when there is none.
bool PushSlot(duk_context* ctx, duk_idx_t idx, duk_uint_t slot, void* key);

// The user data the heap of ctx was made with (what the public API hands
// out through duk_get_memory_functions, read without copying the rest).
void* HeapUserData(duk_context* ctx);

// The type of the value at idx (as duk_get_type answers), with its value
// into *number when it is a number: one look where a call's arguments are
// converted.
duk_int_t TypeAndNumber(duk_context* ctx, duk_idx_t idx, double* number);

// The thread that is running script on the heap of ctx, or null.
duk_context* RunningThread(duk_context* ctx);

// How many more calls the script running on the heap of ctx may nest
// before the runtime refuses the next one ("callstack limit"); SIZE_MAX
// when no script runs.
size_t CallsLeft(duk_context* ctx);

// True while the garbage collector of the heap of ctx runs (its compaction
// allocates too).
bool CollectorRunning(duk_context* ctx);

// Has the runtime ask the interrupt hook before the next instruction the
// running script executes (nothing when no script runs). On the heap's own
// thread only: from a native call or an allocation of the running script.
void AskBeforeNextInstruction(duk_context* ctx);

// Date objects: their time value (UTC milliseconds, NaN when invalid), and a
// new one from a time value.
bool IsDate(duk_context* ctx, duk_idx_t idx);
double DateValue(duk_context* ctx, duk_idx_t idx);
void PushDate(duk_context* ctx, double utcMs);

// Whether the value at idx is a regular expression (by what it is, as the
// runtime's own built-ins tell, not by its prototype).
bool IsRegExp(duk_context* ctx, duk_idx_t idx);

// The local time zone's offset from UTC, in milliseconds, at a time value;
// the same rule the runtime's Date uses, so that conversions agree with it.
double LocalOffsetMs(double timeMs);

// Own members read by position, for a reader that walks a large object a
// batch at a time: the runtime's enumerator makes a key string for every
// array index and a table of every key before the first is read, which a
// large array cannot afford when the heap is nearly full. Positions count
// the array part, then the entry part, in the order enumeration gives them.
//
// Whether the object at idx can be read so: an ordinary object, array or
// function, not a Proxy, String object, buffer or arguments object (whose
// members are not all stored as they read), with no array-index keys in
// its entry part (which enumeration sorts before the others).
bool OwnMembersReadInPlace(duk_context* ctx, duk_idx_t idx);
enum class OwnMember {
  kEnd,       // nothing more; nothing pushed
  kIndex,     // an array part element: *index set, its value pushed
  kData,      // a data member: its key and its value pushed
  kAccessor,  // a member with a getter: its key pushed (the caller reads it)
};
// The own enumerable member (symbols left out) at *position or after it,
// on an object OwnMembersReadInPlace accepts; *position moves past it.
OwnMember NextOwnMember(duk_context* ctx, duk_idx_t idx, duk_uint64_t* position, duk_uint32_t* index);

// Room in the object at idx, made before its members are stored, for
// `entries` more named members and, in an array, for `elements` elements
// from index 0: a builder that knows what it will store spares the runtime
// growing the object's tables again and again. Never shrinks anything.
void ReserveOwnMembers(duk_context* ctx, duk_idx_t idx, duk_uint32_t entries, duk_uint32_t elements);
// Room in the array at idx for element `index` when it is the next one or
// close after the last one: the array part grows ahead (by half again), so
// that storing the elements of a long array in order takes the runtime's
// quick way for each, not its slow one (which makes a key string for every
// index beyond the array part). Elements far beyond are left to the
// runtime, which may then keep the array sparse.
void ReserveElement(duk_context* ctx, duk_idx_t idx, duk_uint32_t index);
// Making many script strings in turn: the runtime looks each text up in its
// string table, and in a heap of many strings each lookup waits on memory
// twice (the table's slot, then the first string there). A builder that
// knows the texts it will make a few steps ahead asks for both early, so
// that the waits overlap with its work: StringTableHash answers the text's
// hash and has its slot fetched into the cache; FetchStringTableEntry, some
// steps later, has the first string of that slot fetched. Both are only
// hints to the processor: nothing is changed, and a table that grew in
// between costs a wasted fetch.
duk_uint32_t StringTableHash(duk_context* ctx, const char* text, duk_size_t length);
void FetchStringTableEntry(duk_context* ctx, duk_uint32_t hash);
// Whether the value at idx is the error the runtime throws when making
// another error failed (for want of memory, as a rule).
bool IsDoubleError(duk_context* ctx, duk_idx_t idx);
// Pushes the string of the `length` bytes at `text`, as duk_push_lstring
// does, with `hash` the StringTableHash that this runtime gave the same
// bytes (so that they are not hashed again).
void PushHashedString(duk_context* ctx, const char* text, duk_size_t length, duk_uint32_t hash);
// Makes [key value] on top of the stack (both popped) an own, writable,
// enumerable and configurable data member of the object at idx, replacing
// a data member of that name: for an ordinary object that a builder made
// itself and that no script has seen yet. (Its prototype's setters are not
// asked, as no builder of values of its own wants them to be.)
void DefineOwnMember(duk_context* ctx, duk_idx_t idx);

}  // namespace platform::script::duk

namespace platform::script {

// Asked by the runtime when the instruction that sets up a call reads the
// string `key` (a heap pointer) of a Proxy whose target is `target`: the
// method (a heap pointer, kept alive by the target) that the view of a C++
// object handed out for that name before, to be called at once without
// asking the view's get trap; null to ask the trap (not a view of ours, a
// name not yet handed out as a method, a heap that is not ours).
void* HostMethodForCall(duk_context* ctx, void* target, void* key);

}  // namespace platform::script
