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
// The value when it is a number, into *out.
bool SlotNumber(duk_context* ctx, duk_idx_t idx, duk_uint_t slot, void* key, double* out);
// Pushes the value; false, with nothing pushed, when there is none.
bool PushSlot(duk_context* ctx, duk_idx_t idx, duk_uint_t slot, void* key);

// The thread that is running script on the heap of ctx, or null.
duk_context* RunningThread(duk_context* ctx);

// Date objects: their time value (UTC milliseconds, NaN when invalid), and a
// new one from a time value.
bool IsDate(duk_context* ctx, duk_idx_t idx);
double DateValue(duk_context* ctx, duk_idx_t idx);
void PushDate(duk_context* ctx, double utcMs);

// The local time zone's offset from UTC, in milliseconds, at a time value;
// the same rule the runtime's Date uses, so that conversions agree with it.
double LocalOffsetMs(double timeMs);

}  // namespace platform::script::duk
