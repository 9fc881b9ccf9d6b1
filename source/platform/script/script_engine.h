// Creating script engines.
//
// Every engine runs JScript-dialect script on Duktape. All engines created
// on one thread share one runtime heap, each with its own global
// environment, so script objects pass between engines (and from engine to
// C++ and back) as themselves. C++ sees script objects, arrays and functions
// as IDispatchEx; script sees C++ IDispatch objects as objects with
// properties, methods, indexed access and enumeration.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/script/active_script.h"

namespace platform::script {
struct HeapCore;
}  // namespace platform::script

// The class of the engine, under the ProgIDs "JScript" and "Javascript".
LV_DEFINE_GUID(CLSID_JScript, 0xF414C260, 0x6AC0, 0x11CF, 0xB6, 0xD1, 0x00, 0xAA, 0x00, 0xBB, 0xBB, 0x58);

namespace platform {

// A new engine on the calling thread, answering riid (IActiveScript,
// IActiveScriptParse).
HRESULT CreateScriptEngine(REFIID riid, void** ppv);

// Registers the engine class in the class registry, so that
// CoCreateInstance(CLSIDFromProgID("Javascript")) creates engines. Call once
// at start-up (repeated calls are harmless); a static library cannot do it
// by itself.
HRESULT RegisterScriptEngineClass();

// ---- How long script may run ----
//
// A run of script (a host's call into an engine, with whatever that script
// calls, until the call returns) that goes on longer than the time limit is
// stopped: the engine raises an error that script cannot catch, which
// unwinds the run to the host, reports it once to the site of the engine
// whose script was running, with that script's line, as kScriptTimedOut, and
// the host's call fails. The engine stays usable for the next call. A run
// of an engine nested in another's (C++ that script called calls script of
// another engine) has its own time; when the outer run's time is up, the
// nested one is stopped with it.
//
// The limit is the process's, taken by each run when it begins. Time is
// GetTickCount's (platform/kernel/clock.h), whose clock a test may replace.
inline constexpr DWORD kDefaultScriptTimeLimitMs = 10000;
// The error code of a stopped run: the system's "the time-out period expired".
inline constexpr HRESULT kScriptTimedOut = LV_HR(0x800705B4);

// Sets the limit for runs that begin afterwards; 0: none. Any thread.
void SetScriptTimeLimit(DWORD ms);
DWORD GetScriptTimeLimit();

// C++ that works long for the script that called it (a walk over the values
// script handed it) looks here now and then: S_OK while it may go on;
// kScriptTimedOut once the run of script under way on the calling thread is
// past its time limit, E_ABORT while every script is held
// (HoldAllScripts). The script then stops at its next instruction, as it
// would anyway. S_OK when no script runs on the thread.
HRESULT CheckScriptRunTime();

// ---- How much memory script may hold ----
//
// The runtime of each thread (all its engines) holds at most this many
// bytes; an allocation beyond it is refused, and the script that asked for
// it fails with the error "Out of memory" (0x800A0007), reported to its
// engine's site as any script error, while the program goes on. 0: no limit.
inline constexpr size_t kDefaultScriptHeapLimitBytes = size_t{128} << 20;
// Sets the limit for allocations from now on. Any thread.
void SetScriptHeapLimit(size_t bytes);
size_t GetScriptHeapLimit();

// ---- How deep script may call ----
//
// The calls that the script running on the calling thread may still nest
// before it fails with "Out of stack space" (kScriptOutOfStack); SIZE_MAX
// when no script runs there. Whatever runs while that script waits (a box
// it opened: the page's timers and handlers, the console's lines) runs
// nested in it, so a host that is about to wait for a person while script
// waits on it first looks for kScriptCallRoomToWait calls of room.
inline constexpr HRESULT kScriptOutOfStack = LV_HR(0x800A001C);
inline constexpr size_t kScriptCallRoomToWait = 1000;
size_t ScriptCallsLeft();

// ---- Memory that C++ keeps for script ----
//
// What C++ keeps because script handed it over or asked for it (the values
// and names script gives a page's objects, the filters of its event
// registrations, the objects made anew for each read of a page's
// collections) is script's memory as much as the values in its runtime, and
// counts against the same limit: a charge counts with the runtime of the
// thread that first makes it (none when that thread has no runtime) for as
// long as it lasts. Each holder keeps one charge for all it holds and sets
// it as what it holds changes. Made and set on one thread; let go of (set
// lower, destroyed) on any.
class ScriptMemoryCharge {
 public:
  ScriptMemoryCharge() = default;
  ~ScriptMemoryCharge() { Release(); }
  ScriptMemoryCharge(const ScriptMemoryCharge&) = delete;
  ScriptMemoryCharge& operator=(const ScriptMemoryCharge&) = delete;

  // The charge becomes `bytes` in all. False, with the charge as it was,
  // when more would take the runtime past its limit (once its collector
  // has looked, as for its own allocations).
  bool Set(size_t bytes);
  // The same, whatever the limit, for what is held already: the runtime's
  // next allocation past the limit is refused instead.
  void Force(size_t bytes);
  size_t bytes() const { return bytes_; }

 private:
  void Release();
  // Counts `bytes` from now on; false when `check` and it does not fit.
  bool Change(size_t bytes, bool check);

  std::shared_ptr<script::HeapCore> core_;  // null: nothing counted
  bool attached_ = false;                   // core_ was looked for
  size_t bytes_ = 0;
};

// Whether script of the calling thread's runtime is running now (C++ that
// it called is under way): what C++ makes now, it makes for script.
bool ScriptRunsOnThisThread();

// ---- Stopping every script at once ----
//
// The program is asked to close (a signal) while script may be keeping its
// threads busy: from HoldAllScripts until ReleaseScriptHold every run of
// script on any thread, under way or beginning, is stopped at its next
// look at the time, as a host's interruption stops it (nothing reported,
// the host's call fails with E_ABORT), so that the thread's loop gets to
// the close request whatever a page does. HoldAllScripts is safe in a
// signal handler; any thread may call either.
void HoldAllScripts();
void ReleaseScriptHold();
bool ScriptsHeld();

// The calling thread's event loop is about to wait for events, or has just
// woken from such a wait: script that runs there now (under a message box
// that it opened, say) is not what keeps the thread busy, so every run of
// the thread's engines that is under way starts its time afresh. Harmless
// when no script runs.
void NoteScriptThreadWaiting();

// Has the calling thread's runtime free now what its script let go of.
// Objects that script and C++ both hold (a page's elements and their script
// objects) go only when the runtime's collector looks, which a host may need
// sooner: before it refuses content at a bound, say. Runs the finalizers of
// what is freed; what C++ held of it is released when no script runs (at
// once, or when the script under way returns). Harmless when no script runs
// on the thread.
void CollectScriptGarbage();

// True when `object` is a script Date (seen from C++ as an object, since a
// callee may change it in place), with its value as a VT_DATE time. Call it
// on the thread of the engine that made the object.
bool ScriptDateValue(IUnknown* object, DATE* value);

}  // namespace platform
