// The runtime heap that all engines of one thread share, and what lives at
// heap level: values that C++ keeps alive, the DISPIDs of script members,
// the C++ views of script objects and the script views of C++ objects, the
// source text of every block of script, and the engines on the call stack.
//
// Threads: a heap is used only on the thread that created it (its home). The
// one exception is the release of a C++ view on another thread (possible at
// shutdown): see ScriptObject.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/com/com.h"
#include "platform/script/duktape_extras.h"

namespace platform::script {

class Engine;
class Heap;

// Set while every script is held (HoldAllScripts): read at the runtime's
// checks, set from a signal handler.
extern std::atomic<bool> g_scriptsHeld;
class ScriptObject;
struct HostObject;

// The C++ method that script called last, remembered for the next call of
// the same name on the same object: the runtime's objects involved, and the
// object and member they stand for (see host_object.cpp).
struct HostCallSite {
  duk::CallSiteMethod runtime;
  HostObject* host = nullptr;
  DISPID id = DISPID_UNKNOWN;
};

// Shared by a heap and the C++ views of its objects; outlives the heap, so a
// view released after the heap is gone, or on another thread, can tell.
struct HeapCore {
  std::thread::id home;
  std::weak_ptr<Heap> heap;  // set once, on the home thread
  std::mutex mutex;
  bool alive = true;                        // guarded by mutex
  std::vector<ScriptObject*> releasedAway;  // views released off the home thread; guarded by mutex
  // What C++ keeps for script (ScriptMemoryCharge), counted with the heap.
  std::atomic<size_t> chargedBytes{0};
};

// A script error, as the engine reports it to its site.
struct ScriptErrorInfo {
  HRESULT scode = E_FAIL;
  std::u16string description;
  std::u16string source;
  DWORD cookie = 0;
  ULONG line = 0;  // the host's line, counted from 0
  LONG column = 0;
  bool hasLineText = false;
  std::u16string lineText;
  bool timeout = false;  // the unwinding that an interruption causes
  uint32_t engine = 0;   // the engine whose text the error is in; 0 when unknown
};

// One ParseScriptText's text, kept so that errors can quote their line.
struct SourceBlock {
  DWORD cookie = 0;
  ULONG startLine = 0;
  std::u16string text;
  uint32_t engine = 0;  // the engine that was given the text
};

// JScript's error numbers for the errors the runtime raises.
constexpr HRESULT kErrSyntax = LV_HR(0x800A03EA);
constexpr HRESULT kErrUndefinedName = LV_HR(0x800A1391);
constexpr HRESULT kErrObjectExpected = LV_HR(0x800A138F);
constexpr HRESULT kErrFunctionExpected = LV_HR(0x800A138A);
constexpr HRESULT kErrNoSuchMember = LV_HR(0x800A01B6);
constexpr HRESULT kErrNotSupported = LV_HR(0x800A01BD);
constexpr HRESULT kErrCannotCreate = LV_HR(0x800A01AD);
constexpr HRESULT kErrNotCollection = LV_HR(0x800A01C3);
constexpr HRESULT kErrVBArrayExpected = LV_HR(0x800A1395);
constexpr HRESULT kErrOutOfStack = LV_HR(0x800A001C);
constexpr HRESULT kErrUncaught = LV_HR(0x800A139E);
constexpr HRESULT kErrOutOfMemory = LV_HR(0x800A0007);

// The error number script sees for a runtime error of this name and message
// (0 for a plain Error, as in JScript).
HRESULT ErrorNumberFor(std::u16string_view name, std::u16string_view message);

class Heap {
 public:
  // The heap of the calling thread, made on first use.
  static std::shared_ptr<Heap> ForCurrentThread();
  // The heap of the calling thread, or null when it has none.
  static std::shared_ptr<Heap> ExistingForCurrentThread();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  ~Heap();

  duk_context* Main() const { return main_; }
  const std::shared_ptr<HeapCore>& Core() const { return core_; }
  bool OnHomeThread() const { return std::this_thread::get_id() == core_->home; }

  // Runs body(ctx) with the runtime's errors caught: true when it finished,
  // false (with *error described, when given) when script threw. The value
  // stack of ctx is left as it was. The body runs in the caller's value
  // stack frame (indices are not rebased): it works from the top.
  template <typename F>
  bool Protected(duk_context* ctx, F&& body, ScriptErrorInfo* error, bool compiling = false);

  // Where C++ runs code: the thread running script when there is one (the
  // runtime allows nested calls only there), otherwise `own`.
  duk_context* CallContext(duk_context* own) const;

  // Values that C++ keeps alive, by slot. Keep may raise a runtime error
  // (call it inside Protected); Forget never does.
  uint32_t Keep(duk_context* ctx, duk_idx_t idx);
  void PushKept(duk_context* ctx, uint32_t slot) const;
  void Forget(uint32_t slot);

  // DISPIDs of script members: one number per name for the whole heap, so
  // the same object always answers the same DISPIDs, whichever view asks.
  // Array indices have numbers of their own.
  DISPID IdForName(std::u16string_view name);
  bool NameForId(DISPID id, std::u16string* name) const;

  // Engines by id (a closed engine is gone), and the engines on the call
  // stack, outermost first.
  uint32_t AddEngine(Engine* engine);
  void RemoveEngine(uint32_t id);
  Engine* EngineById(uint32_t id) const;
  void Enter(Engine* engine) {
    // A new run looks at the time after its first call into C++.
    if (entered_.empty()) nativeCallsToLook_ = nativeCallsPerLook_ = 1;
    entered_.push_back(engine);
  }
  void Leave() { entered_.pop_back(); }
  size_t EnteredDepth() const { return entered_.size(); }
  Engine* CurrentEngine() const { return entered_.empty() ? nullptr : entered_.back(); }

  // Asked by the runtime every so many instructions: true when the running
  // script must stop, because a host interrupts an engine on the call stack
  // or because the run of one has gone past its time limit. Once a run is
  // out of time the answer stays true until that run ends. *nextInterval
  // gets the instructions until the next question: as many as run in a few
  // milliseconds (between 1 and kMaxCheckInterval), so that a loop around
  // slow built-ins is looked at as often as a loop of plain instructions.
  bool ShouldStop(duk_int_t* nextInterval = nullptr);
  static constexpr duk_int_t kMaxCheckInterval = 1024;
  // A native call of the running script, or one of its allocations, looks
  // at the time too: once the run is out of time the script unwinds at its
  // next instruction.
  void CheckTimeFromNative();
  // After each call of the running script into C++ (a C++ method may take
  // long: a run out of time stops at the instruction after it, however few
  // instructions come between). A look at the clock costs about what a
  // quick call itself does, so while calls are quick (the clock has not
  // moved since the last look) the looks are made after ever more calls,
  // up to one in kMaxNativeCallsPerLook; the first look that sees the clock
  // moved has every call looked after again. A loop around calls that take
  // long is so looked at after each call, and one that turns slow after
  // quick calls within kMaxNativeCallsPerLook calls.
  void CheckTimeAfterNativeCall() {
    if (--nativeCallsToLook_ <= 0) NativeCallLook();
  }
  static constexpr int32_t kMaxNativeCallsPerLook = 16;
  // CheckScriptRunTime for this heap.
  HRESULT RunTimeCheck();
  // Asked at the runtime's native stack check (a built-in's step that may
  // recurse): true when the run is out of time and the built-in goes on
  // without coming back to an instruction, which fails the step. The time
  // is looked at every so many steps.
  bool NativeStepOutOfTime();
  // A built-in of ours that works on in C (the array sort) counts its steps
  // here: every so many it looks at the time, and once the run is out of
  // time (or held) the step raises the runtime's own stop ("execution
  // timeout"), which ends the built-in and unwinds the script.
  void BuiltInStep(duk_context* ctx) {
    if (++builtInSteps_ >= kBuiltInStepsPerLook) BuiltInLook(ctx);
  }

  // The runtime's memory: every allocation counted, and refused beyond the
  // heap limit (SetScriptHeapLimit), which makes the script that asked
  // fail with an error.
  size_t BytesInUse() const { return bytesInUse_; }
  // With what C++ keeps for script (ScriptMemoryCharge): what the limit
  // bounds.
  size_t BytesCounted() const { return bytesInUse_ + core_->chargedBytes.load(std::memory_order_relaxed); }
  // The heap of the calling thread while it lives (no reference taken).
  static Heap* OfCurrentThread();
  // Allocations refused so far (the heap limit, a run out of time).
  size_t RefusedAllocations() const { return refusedAllocations_; }
  static void* Allocate(void* udata, duk_size_t size);
  static void* Reallocate(void* udata, void* block, duk_size_t size);
  static void Free(void* udata, void* block);
  // A run out of time is being unwound; the first caller of
  // TakeTimeLimitReport reports it.
  bool TimeLimitUnwinding() const { return timedOut_ != nullptr; }
  bool TakeTimeLimitReport();
  // The engine's run (its outermost entry) has ended.
  void EndRun(Engine* engine);
  // The thread waits for events: every run under way starts its time afresh.
  void NoteWaiting();

  // C++ views of script objects: one per object while it lives. Wrap may
  // raise a runtime error.
  ComPtr<ScriptObject> Wrap(duk_context* ctx, duk_idx_t idx, Engine* owner);
  void ForgetView(ScriptObject* view);  // the view is going away or disconnecting
  // The script object behind a C++ view of this heap, or null.
  ScriptObject* ViewOf(IUnknown* object) const;

  // Script views of C++ objects: one per object identity while it lives.
  std::unordered_map<IUnknown*, void*>& HostViews() { return hostViews_; }
  std::unordered_set<HostObject*>& HostObjects() { return hostObjects_; }
  uint32_t HostHandlerSlot() const { return hostHandlerSlot_; }
  uint32_t EnumeratorProtoSlot() const { return enumeratorProtoSlot_; }
  uint32_t VBArrayProtoSlot() const { return vbarrayProtoSlot_; }
  // The hidden key strings by which the script views of C++ objects find
  // what they carry, interned once per heap and kept for its life, so that
  // they are compared by pointer (see host_object.cpp).
  using HostKeyArray = std::array<void*, 8>;
  HostKeyArray& HostKeys() { return hostKeys_; }
  // The C++ method that script called last.
  HostCallSite& LastHostCall() { return lastHostCall_; }

  // Script text by block; the file name the runtime knows a block by.
  uint32_t AddBlock(SourceBlock block);
  void RemoveBlock(uint32_t id);
  static std::string BlockFileName(uint32_t id);
  const SourceBlock* BlockForFileName(std::u16string_view fileName, uint32_t* id = nullptr) const;

  // Releases that wait until no runtime call of ours is under way (objects
  // that finalizers drop, which could otherwise re-enter half-done work).
  void DeferRelease(ComVariant value) { deferred_.push_back(std::move(value)); }

  // Counts the public calls under way; the last one to leave settles the
  // heap (runs deferred releases, frees views released on other threads).
  class Scope {
   public:
    explicit Scope(Heap& heap);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Heap& heap_;
  };

  // Collects garbage now (closing an engine releases what only it held).
  void Collect();
  // The collector is at work now.
  bool CollectorRuns() const;

 private:
  Heap();
  bool Init();
  void Settle();
  void DescribeError(duk_context* ctx, ScriptErrorInfo* error, bool compiling);
  void Teardown();

  template <typename Body>
  static duk_ret_t Trampoline(duk_context* ctx, void* udata) {
    (*static_cast<Body*>(udata))(ctx);
    return 0;
  }

  std::shared_ptr<HeapCore> core_;
  duk_context* main_ = nullptr;
  void* slotsArray_ = nullptr;  // heap stash array of kept values
  std::vector<uint32_t> freeSlots_;
  uint32_t nextSlot_ = 0;

  std::vector<std::u16string> names_;
  std::unordered_map<std::u16string, DISPID> ids_;

  uint32_t nextEngineId_ = 1;
  std::unordered_map<uint32_t, Engine*> engines_;
  std::vector<Engine*> entered_;
  Engine* timedOut_ = nullptr;  // the engine whose run went past its time limit
  bool timeoutReported_ = false;
  // Script that runs with no engine entered: the finalizers a page's script
  // gave its objects, which the runtime runs when a collection, an engine's
  // close or the heap's end frees them. They get the time limit too (the
  // default one where none is set: a closing page must end), counted from
  // the first look since the thread last waited for events.
  bool looseRun_ = false;
  bool looseOutOfTime_ = false;  // such a run's native steps (a compile) fail
  DWORD looseStart_ = 0;
  duk_int_t checkInterval_ = kMaxCheckInterval;
  DWORD lastCheck_ = 0;  // the tick of the last look at the time
  void NativeCallLook();
  DWORD lastLookTick_ = 0;  // the tick any look at the time read last
  int32_t nativeCallsToLook_ = 1;
  int32_t nativeCallsPerLook_ = 1;
  uint32_t allocationsSinceCheck_ = 0;
  // Once the run is out of time, a built-in that goes on allocating without
  // the runtime coming back to an instruction (a sort of a large array)
  // gets no more memory, which ends it at once; the few allocations that
  // returning and the stop's own error need still succeed.
  uint32_t allocationsOutOfTime_ = 0;
  // The collector's own allocations (it compacts objects) are never
  // refused: each refused one costs a thrown error per object, which made
  // a collection of a large heap take seconds.
  bool Starving() { return Stopping() && !CollectorRuns() && ++allocationsOutOfTime_ > 256; }
  // The running script is being stopped: out of time, or every script is
  // held (HoldAllScripts).
  bool Stopping() const {
    return timedOut_ || (g_scriptsHeld.load(std::memory_order_relaxed) && !entered_.empty());
  }
  void* Refuse() {
    ++refusedAllocations_;
    return nullptr;
  }
  static constexpr uint32_t kBuiltInStepsPerLook = 1024;
  void BuiltInLook(duk_context* ctx);
  uint32_t builtInSteps_ = 0;
  uint32_t nativeStepsSinceCheck_ = 0;
  uint32_t nativeStepsOutOfTime_ = 0;
  size_t refusedAllocations_ = 0;
  size_t bytesInUse_ = 0;

  std::unordered_map<void*, ScriptObject*> views_;  // script object -> its C++ view
  std::unordered_map<IUnknown*, void*> hostViews_;  // C++ identity -> proxy target
  std::unordered_set<HostObject*> hostObjects_;

  uint32_t hostHandlerSlot_ = 0;
  uint32_t enumeratorProtoSlot_ = 0;
  uint32_t vbarrayProtoSlot_ = 0;
  HostKeyArray hostKeys_{};
  HostCallSite lastHostCall_;

  uint32_t nextBlock_ = 1;
  std::unordered_map<uint32_t, SourceBlock> blocks_;

  std::vector<ComVariant> deferred_;
  int scopes_ = 0;
  // Every view of a C++ object sits in a cycle of the runtime's own
  // objects (the target holds its proxy), which only a collection frees;
  // the runtime collects by its own allocations alone, which in a heap
  // that holds much (a page and its scripts) means after a great many.
  // So a handler given a new object per event (a frame of the network)
  // would keep every one, and all the C++ object holds, until then. The
  // heap collects once its views have grown past twice what the last
  // collection left, plus this many, each time it is between calls.
  static constexpr size_t kViewGrowthBeforeCollect = 512;
  size_t viewsAfterCollect_ = 0;
  bool ViewsOverBound() const {
    return hostObjects_.size() > 2 * viewsAfterCollect_ + kViewGrowthBeforeCollect;
  }
};

template <typename F>
bool Heap::Protected(duk_context* ctx, F&& body, ScriptErrorInfo* error, bool compiling) {
  using Body = std::remove_reference_t<F>;
  duk_idx_t top = duk_get_top(ctx);
  if (!duk_check_stack(ctx, 16)) {
    if (error) {
      error->scode = E_OUTOFMEMORY;
      error->description = u"Out of memory";
    }
    return false;
  }
  duk_int_t rc = duk_safe_call(ctx, &Trampoline<Body>, &body, 0, 1);
  bool ok = rc == DUK_EXEC_SUCCESS;
  if (!ok && error) DescribeError(ctx, error, compiling);
  duk_set_top(ctx, top);
  return ok;
}

// Text to and from the runtime, which keeps strings as CESU-8: each UTF-16
// unit on its own. Read back, UTF-8 four-byte forms are taken too, and
// bytes that are no character read as U+FFFD.
void PushText(duk_context* ctx, std::u16string_view text);
std::u16string TextAt(duk_context* ctx, duk_idx_t idx);  // the string at idx; empty for any other value
// TextAt into *out, replacing what it held (its room is reused).
void AssignTextAt(duk_context* ctx, duk_idx_t idx, std::u16string* out);
std::string ToRuntimeText(std::u16string_view text);
void AppendRuntimeText(std::u16string_view text, std::string* out);

// Raises a script error carrying an HRESULT as its number (as JScript does)
// and a description: from the exception record when the callee filled one,
// else a standard text for the code. Frees the record's strings.
[[noreturn]] void ThrowHResult(duk_context* ctx, HRESULT hr, EXCEPINFO* excepinfo = nullptr,
                               std::u16string_view description = {});

// The heap of a runtime context.
Heap& HeapOf(duk_context* ctx);

// Frees the strings of an exception record and empties it.
inline void ClearExcepInfo(EXCEPINFO* ei) {
  SysFreeString(ei->bstrSource);
  SysFreeString(ei->bstrDescription);
  SysFreeString(ei->bstrHelpFile);
  *ei = EXCEPINFO{};
}

}  // namespace platform::script
