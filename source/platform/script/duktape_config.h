// Configuration of our build of the script language runtime: the stock
// configuration that ships with it, plus what the engine needs.
//
// Every file that includes duktape.h includes this first, so the runtime and
// the code that calls it see the same options.
#pragma once

#include <exception>
#include <stdexcept>

#include "duk_config.h"

// Errors raised inside the runtime travel as C++ exceptions rather than
// longjmp: our native functions hold C++ objects (VARIANTs, COM references)
// whose destructors must run when a script error unwinds through them.
#undef DUK_USE_CPP_EXCEPTIONS
#define DUK_USE_CPP_EXCEPTIONS

// No proper tail calls: JScript has none, and with them a script that
// recurses without end loops for ever instead of failing with "out of stack
// space" (which the host logs and survives).
#undef DUK_USE_TAILCALL

// The host stops a script that loops (closing an engine, interrupting it from
// another thread, a run past its time limit): the runtime asks this hook
// every so many instructions and, once it says yes, unwinds the running
// script with an uncatchable error until control is back with the host.
// How many instructions until the next question is the hook's to say: the
// runtime's own interval (256 Ki instructions) lets a loop around slow
// built-ins run for minutes between two looks at the clock. The runtime
// expands the hook where its interval is the local `ctr`, which the hook
// sets through the pointer.
#undef DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_INTERRUPT_COUNTER
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) lv_script_exec_timeout_check(udata, &ctr)
duk_bool_t lv_script_exec_timeout_check(void* heap_udata, duk_int_t* next_interval);

// Built-ins that work long in C without running an instruction or asking
// for memory (a regular expression that backtracks, the walk of a deep
// JSON value, numbers turned into text) pass through the runtime's native
// stack check at each step that may recurse: the host looks at the time
// there too, and once the run is out of time the step fails, so that the
// built-in ends and the script unwinds. The runtime expands the hook where
// its thread is the local `thr`.
#undef DUK_USE_NATIVE_STACK_CHECK
#define DUK_USE_NATIVE_STACK_CHECK() lv_script_native_check(thr->heap->heap_udata)
duk_bool_t lv_script_native_check(void* heap_udata);

// Case-insensitive regular expressions fold code points through a table
// (128 KiB) rather than through the runtime's compressed case rules (the
// same folds, for every code point): the compile of a class range under /i
// folds each code point of the range, some forty times faster by the table,
// and a match folds each character it compares.
#undef DUK_USE_REGEXP_CANON_WORKAROUND
#define DUK_USE_REGEXP_CANON_WORKAROUND
