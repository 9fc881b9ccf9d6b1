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
