/*
 * Implements the script engine that a host drives through its site, on a heap shared by all
 * engines of the thread. Init makes a fresh global environment on the heap's main context. Named
 * items are defined on the global object and asked of the site on first use. ParseScriptText
 * compiles text at once and then either runs it or queues it until SetScriptState starts the
 * engine. Each C++ entry into script goes through Entry, which counts depth, arms the time limit
 * and finishes a Close that was asked from inside script. Errors pass through FailWith, which
 * reports them to the site, hands them back in an EXCEPINFO, or answers E_ABORT for stops.
 */
#include "platform/script/engine.h"

#include "platform/com/class_registry.h"
#include "platform/kernel/clock.h"
#include "platform/script/builtins.h"
#include "platform/script/convert.h"
#include "platform/script/host_object.h"
#include "platform/script/script_engine.h"
#include "platform/script/script_object.h"

namespace platform::script {
namespace {

// Property names under which each accessor made by DefineItem keeps its engine's id and its item
// name; the getter and setter read them back from the current function.
constexpr char kEngineKey[] = "\xFFlvEngine";
constexpr char kItemKey[] = "\xFFlvItem";

// The process-wide limit in milliseconds, read when an outermost entry begins; 0 gives runs with
// no limit, since RunOutOfTime tests runLimit_ first.
std::atomic<DWORD> g_scriptTimeLimitMs{kDefaultScriptTimeLimitMs};

BSTR AllocText(const std::u16string& text) {
  // The length is passed explicitly, so every UTF-16 unit is copied, including any embedded zero
  // units.
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// The report handed to the site's OnScriptError; it owns its own copy of the error info, so it
// does not depend on the engine's later state.
class ScriptError final : public ComObject<IActiveScriptError> {
 public:
  explicit ScriptError(ScriptErrorInfo info) : info_(std::move(info)) {}

  STDMETHODIMP GetExceptionInfo(EXCEPINFO* excepinfo) override {
    if (!excepinfo) return E_POINTER;
    *excepinfo = EXCEPINFO{};
    // Zeroing first leaves every field not set here (the help file, the deferred fill-in) empty,
    // so the caller can free the record in the usual way.
    excepinfo->scode = info_.scode;
    excepinfo->bstrDescription = AllocText(info_.description);
    excepinfo->bstrSource = AllocText(info_.source);
    return S_OK;
  }

  STDMETHODIMP GetSourcePosition(DWORD* sourceContext, ULONG* lineNumber, LONG* charPosition) override {
    // Each out pointer is optional; a null one is skipped rather than failing the call.
    if (sourceContext) *sourceContext = info_.cookie;
    if (lineNumber) *lineNumber = info_.line;
    if (charPosition) *charPosition = info_.column;
    return S_OK;
  }

  STDMETHODIMP GetSourceLineText(BSTR* sourceLine) override {
    if (!sourceLine) return E_POINTER;
    *sourceLine = nullptr;
    // Line text exists only when DescribeError matched the error to a compiled block; E_FAIL tells
    // the site that there is none.
    if (!info_.hasLineText) return E_FAIL;
    *sourceLine = AllocText(info_.lineText);
    return *sourceLine ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ScriptErrorInfo info_;
};

// A visible named item is an accessor on the global object until first
// read: then the site is asked for the object, which replaces the accessor.
duk_ret_t NamedItemGet(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_literal(ctx, -1, kEngineKey);
  // The id is looked up rather than stored as a pointer, so a getter that outlives its engine
  // finds null and throws "undefined".
  uint32_t engineId = duk_get_uint(ctx, -1);
  duk_pop(ctx);
  duk_get_prop_literal(ctx, -1, kItemKey);
  duk_idx_t key = duk_get_top_index(ctx);
  std::u16string name = TextAt(ctx, key);
  Heap& heap = HeapOf(ctx);
  Engine* engine = heap.EngineById(engineId);
  ComPtr<IUnknown> object;
  // ThrowHResult does not return, so engine is non-null past this point.
  HRESULT hr = engine ? engine->ResolveItem(name, object) : E_UNEXPECTED;
  if (FAILED(hr) || !object) ThrowHResult(ctx, kErrUndefinedName, nullptr, u"'" + name + u"' is undefined");
  PushObject(ctx, object.Get());
  // The stack is now [function, name, object, global]; the two dups make it [..., global, name,
  // object], the define at -3 targets global and consumes name and object, and the pop leaves
  // object on top as the result.
  heap.PushKept(ctx, engine->GlobalSlot());
  duk_dup(ctx, key);
  duk_dup(ctx, -3);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
  duk_pop(ctx);
  return 1;
}

// Script may give the name another value.
duk_ret_t NamedItemSet(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_literal(ctx, -1, kEngineKey);
  // With a live engine the value goes on that engine's global; with none it goes on the this
  // value.
  Engine* engine = HeapOf(ctx).EngineById(duk_get_uint(ctx, -1));
  duk_pop(ctx);
  if (engine) {
    HeapOf(ctx).PushKept(ctx, engine->GlobalSlot());
  } else {
    duk_push_this(ctx);
  }
  // The stack is [function, target]; after these two pushes, -3 is the target, and the accessor is
  // replaced by a plain data property holding the assigned value, so the site is never asked for
  // this name.
  duk_get_prop_literal(ctx, -2, kItemKey);
  duk_dup(ctx, 0);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
  return 0;
}

}  // namespace

// ---- entries into script ----

Engine::Entry::Entry(Heap& heap, Engine* engine) : heap_(heap), engine_(engine) {
  // Outermost for this engine: no script of its own below that could catch
  // the error (another engine's script below is a caller like any other).
  outermost_ = engine ? engine->depth_ == 0 : heap.EnteredDepth() == 0;
  // The heap's call stack is kept even for a null engine; the destructor's Leave matches it.
  heap.Enter(engine);
  if (!engine) return;
  // Only the first entry (depth 0 to 1) starts a run: nested entries share that run's clock and
  // its interrupt state.
  if (engine->depth_++ == 0) {
    // An interruption asked before this run does not stop it.
    if (!engine->closing_) engine->interrupt_.store(false, std::memory_order_release);
    engine->running_.store(1, std::memory_order_release);
    engine->runLimit_ = GetScriptTimeLimit();
    // runStart_ matters only when runLimit_ is nonzero.
    if (engine->runLimit_) engine->runStart_ = GetTickCount();
  }
  // Sent for nested entries as well; each one is matched by OnLeaveScript.
  if (engine->site_) engine->site_->OnEnterScript();
}

Engine::Entry::~Entry() {
  heap_.Leave();
  if (!engine_) return;
  Engine& engine = *engine_;
  if (engine.site_) engine.site_->OnLeaveScript();
  // The last entry out clears the heap's time-out mark if it belongs to this engine, then either
  // finishes a deferred Close or clears the interrupt so that the next run starts clean.
  if (--engine.depth_ == 0) {
    heap_.EndRun(&engine);
    engine.running_.store(0, std::memory_order_release);
    if (engine.closing_) {
      // engine_ holds a reference, so the engine survives its own Teardown here even if the site
      // lets go of its last one.
      engine.Teardown();
    } else {
      engine.interrupt_.store(false, std::memory_order_release);
    }
  }
}

// ---- life ----

HRESULT Engine::Init() {
  // Fixed for the engine's life; OnHome compares each call's thread against it.
  home_ = std::this_thread::get_id();
  heap_ = Heap::ForCurrentThread();
  if (!heap_) return E_OUTOFMEMORY;
  std::shared_ptr<Heap> heap = heap_;
  // The scope, and the local copy that keeps the heap alive, make releases wait for Settle until
  // the heap is between calls.
  Heap::Scope scope(*heap);
  // Registered before any script exists, so accessors can find the engine by id.
  id_ = heap_->AddEngine(this);
  bool ok = heap_->Protected(
      heap_->Main(),
      [this](duk_context* c) {
        duk_push_thread_new_globalenv(c);
        // The new thread is kept in a slot so the collector keeps it; ctx_ is borrowed and stays
        // valid only while that slot holds it.
        threadSlot_ = heap_->Keep(c, -1);
        ctx_ = duk_get_context(c, -1);
      },
      nullptr);
  if (ok) {
    // Runs on the engine's own context, so InstallGlobals fills this engine's fresh global object
    // and not the main one.
    ok = heap_->Protected(
        ctx_,
        [this](duk_context* c) {
          InstallGlobals(c);
          duk_push_global_object(c);
          globalSlot_ = heap_->Keep(c, -1);
        },
        nullptr);
  }
  // Any failure of either protected step is answered as lack of memory.
  return ok ? S_OK : E_OUTOFMEMORY;
}

Engine::~Engine() {
  Teardown();
  std::lock_guard<std::mutex> lock(interruptMutex_);
  // Freed under the lock because InterruptScriptThread may write it from another thread.
  ClearExcepInfo(&interruptInfo_);
}

void Engine::Teardown() {
  // Idempotent, and a no-op when Init never got a heap.
  if (tornDown_ || !heap_) return;
  tornDown_ = true;
  closing_ = false;
  std::shared_ptr<Heap> heap = heap_;
  {
    Heap::Scope scope(*heap);
    // The state is CLOSED before the site hears of it; the site is told only when the state
    // actually changed.
    SCRIPTSTATE old = state_.exchange(SCRIPTSTATE_CLOSED);
    // Moved out, so callbacks made during teardown find no site: ResolveItem answers E_UNEXPECTED
    // and Report skips.
    ComPtr<IActiveScriptSite> site = std::move(site_);
    if (site && old != SCRIPTSTATE_CLOSED) site->OnStateChange(SCRIPTSTATE_CLOSED);
    // What the site gave us.
    std::map<std::u16string, NamedItem> items;
    // items_ is empty before the items' objects are released, so any reentry sees no items.
    items.swap(items_);
    items.clear();
    // C++ views of this engine's objects let go of them.
    std::unordered_set<ScriptObject*> views;
    // Swapped first because ForgetView calls RemoveView, which erases from views_; iterating
    // views_ itself would break.
    views.swap(views_);
    for (ScriptObject* view : views) heap->ForgetView(view);
    // Its text and its environment.
    for (uint32_t slot : queued_) heap->Forget(slot);
    queued_.clear();
    for (uint32_t block : blocks_) heap->RemoveBlock(block);
    blocks_.clear();
    // Accessors left on objects then find no engine by this id.
    heap->RemoveEngine(id_);
    if (globalSlot_ != kNoSlot) heap->Forget(globalSlot_);
    if (threadSlot_ != kNoSlot) heap->Forget(threadSlot_);
    globalSlot_ = threadSlot_ = kNoSlot;
    ctx_ = nullptr;
    // The C++ objects that only this engine's script reached are
    // released now rather than at some later collection.
    heap->Collect();
    site.Reset();
  }
  // Reset after the scope closes, so Settle runs first; Closed() is true from here on.
  heap_.reset();
}

STDMETHODIMP Engine::Close() {
  if (!OnHome()) return RPC_E_WRONG_THREAD;
  if (!heap_ || tornDown_) return S_OK;
  // Script of this engine is on the stack: tearing down now would free the context under it.
  if (depth_ > 0) {
    // Called from inside this engine's script: stop it, and finish when
    // the last entry leaves.
    closing_ = true;
    // The heap's instruction check sees this and stops the script; the last Entry out then calls
    // Teardown.
    interrupt_.store(true, std::memory_order_release);
    return S_OK;
  }
  Teardown();
  return S_OK;
}

// ---- site and state ----

STDMETHODIMP Engine::SetScriptSite(IActiveScriptSite* site) {
  if (!OnHome()) return RPC_E_WRONG_THREAD;
  if (!site) return E_POINTER;
  // A site is set once; a second one is refused.
  if (Closed() || site_) return E_UNEXPECTED;
  site_ = site;
  return S_OK;
}

STDMETHODIMP Engine::GetScriptSite(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!OnHome()) return RPC_E_WRONG_THREAD;
  // No site gives S_FALSE with *ppv null.
  if (!site_) return S_FALSE;
  return site_->QueryInterface(riid, ppv);
}

void Engine::ChangeState(SCRIPTSTATE state) {
  // The exchange makes the site hear only real changes; the local copy keeps the site alive
  // through its own callback.
  SCRIPTSTATE old = state_.exchange(state);
  if (old != state && site_) {
    ComPtr<IActiveScriptSite> site = site_;
    site->OnStateChange(state);
  }
}

STDMETHODIMP Engine::SetScriptState(SCRIPTSTATE state) {
  if (!OnHome()) return RPC_E_WRONG_THREAD;
  // Handled by Close, which answers S_OK even when already closed.
  if (state == SCRIPTSTATE_CLOSED) return Close();
  if (Closed()) return E_UNEXPECTED;
  switch (state) {
    case SCRIPTSTATE_STARTED:
    case SCRIPTSTATE_CONNECTED:
      // Starting needs InitNew and a site, as queued text may read named items through it.
      if (!initialized_ || !site_) return E_UNEXPECTED;
      // The state changes before the queued text runs, so text parsed during that run executes at
      // once.
      ChangeState(state);
      // Errors of the waiting text go to the site; the state has changed.
      RunQueued();
      return S_OK;
    case SCRIPTSTATE_DISCONNECTED:
    case SCRIPTSTATE_INITIALIZED:
      if (!initialized_) return E_UNEXPECTED;
      ChangeState(state);
      return S_OK;
    case SCRIPTSTATE_UNINITIALIZED:
      // A return to the uninitialized state is not supported.
      return E_NOTIMPL;
    default:
      return E_INVALIDARG;
  }
}

STDMETHODIMP Engine::GetScriptState(SCRIPTSTATE* state) {
  if (!state) return E_POINTER;
  *state = state_.load();
  return S_OK;
}

// ---- named items ----

STDMETHODIMP Engine::AddNamedItem(LPCOLESTR name, DWORD flags) {
  if (!OnHome()) return RPC_E_WRONG_THREAD;
  if (!name || !*name) return E_INVALIDARG;
  // Items are resolved through the site, so one must be set.
  if (Closed() || !site_) return E_UNEXPECTED;
  std::u16string key(name);
  // A name added again keeps its first binding.
  if (items_.count(key)) return S_OK;
  // Inserted before DefineItem, since the global-members path resolves the item through items_;
  // erased again if defining fails.
  items_[key] = NamedItem{flags, nullptr};
  std::shared_ptr<Heap> heap = heap_;
  Heap::Scope scope(*heap);
  HRESULT hr = DefineItem(key, flags);
  if (FAILED(hr)) items_.erase(key);
  return hr;
}

HRESULT Engine::ResolveItem(const std::u16string& name, ComPtr<IUnknown>& object) {
  auto it = items_.find(name);
  if (it == items_.end()) return TYPE_E_ELEMENTNOTFOUND;
  // Only a success is cached; a failed GetItemInfo is asked again on the next use.
  if (!it->second.object) {
    if (!site_) return E_UNEXPECTED;
    // The local copy keeps the site alive if the callback makes the host release it.
    ComPtr<IActiveScriptSite> site = site_;
    ComPtr<IUnknown> found;
    HRESULT hr = site->GetItemInfo(name.c_str(), SCRIPTINFO_IUNKNOWN, found.AddressOf(), nullptr);
    if (FAILED(hr)) return hr;
    if (!found) return E_FAIL;
    it = items_.find(name);  // the site may have called back
    if (it == items_.end()) return TYPE_E_ELEMENTNOTFOUND;
    it->second.object = found;
  }
  object = it->second.object;
  return S_OK;
}

HRESULT Engine::DefineItem(const std::u16string& name, DWORD flags) {
  ComPtr<IUnknown> members;
  // Global members are resolved now, since their members go on the global at once; a visible-only
  // item waits for its first read.
  if (flags & SCRIPTITEM_GLOBALMEMBERS) RETURN_IF_FAILED(ResolveItem(name, members));
  if (Closed()) return E_UNEXPECTED;  // the site may have closed us
  // An item that is neither visible nor has global members puts nothing on the global, but stays
  // in items_ so GetScriptDispatch accepts its name.
  if (!(flags & SCRIPTITEM_ISVISIBLE) && !members) return S_OK;
  std::shared_ptr<Heap> heap = heap_;
  bool ok = heap->Protected(
      heap->CallContext(ctx_),
      [&](duk_context* c) {
        heap->PushKept(c, globalSlot_);
        duk_idx_t global = duk_get_top_index(c);
        if (flags & SCRIPTITEM_ISVISIBLE) {
          PushText(c, name);
          // The getter takes no arguments and the setter one; the stack ends as [global, name,
          // getter, setter] for the define below.
          for (duk_c_function fn : {NamedItemGet, NamedItemSet}) {
            duk_push_c_function(c, fn, fn == NamedItemGet ? 0 : 1);
            duk_push_uint(c, id_);
            duk_put_prop_literal(c, -2, kEngineKey);
            PushText(c, name);
            duk_put_prop_literal(c, -2, kItemKey);
          }
          // Configurable, so the first read or assignment can replace the accessor with a data
          // property.
          duk_def_prop(c, global,
                       DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE |
                           DUK_DEFPROP_CLEAR_ENUMERABLE);
        }
        if (members) {
          PushObject(c, members.Get());
          DefineGlobalMembers(c, global, -1);
        }
      },
      nullptr);
  return ok ? S_OK : E_FAIL;
}

STDMETHODIMP Engine::GetScriptDispatch(LPCOLESTR itemName, IDispatch** dispatch) {
  if (!dispatch) return E_POINTER;
  *dispatch = nullptr;
  if (!OnHome()) return RPC_E_WRONG_THREAD;
  if (Closed()) return E_UNEXPECTED;
  // Every item's code shares the one global object.
  if (itemName && *itemName && !items_.count(itemName)) return E_INVALIDARG;
  std::shared_ptr<Heap> heap = heap_;
  Heap::Scope scope(*heap);
  ComPtr<ScriptObject> view;
  bool ok = heap->Protected(
      heap->CallContext(ctx_),
      [&](duk_context* c) {
        heap->PushKept(c, globalSlot_);
        // Wrap returns a connected view already held for the same object; the owner records it, so
        // Teardown disconnects it.
        view = heap->Wrap(c, -1, this);
      },
      nullptr);
  if (!ok || !view) return E_OUTOFMEMORY;
  *dispatch = static_cast<IDispatchEx*>(view.Detach());
  return S_OK;
}

STDMETHODIMP Engine::AddTypeLib(REFGUID, DWORD, DWORD, DWORD) { return E_NOTIMPL; }
STDMETHODIMP Engine::Clone(IActiveScript** clone) {
  if (clone) *clone = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP Engine::GetCurrentScriptThreadID(SCRIPTTHREADID* id) {
  if (id) *id = 0;
  return E_NOTIMPL;
}
STDMETHODIMP Engine::GetScriptThreadID(DWORD, SCRIPTTHREADID* id) {
  if (id) *id = 0;
  return E_NOTIMPL;
}

STDMETHODIMP Engine::GetScriptThreadState(SCRIPTTHREADID, SCRIPTTHREADSTATE* state) {
  if (!state) return E_POINTER;
  *state =
      running_.load(std::memory_order_acquire) ? SCRIPTTHREADSTATE_RUNNING : SCRIPTTHREADSTATE_NOTINSCRIPT;
  return S_OK;
}

STDMETHODIMP Engine::InterruptScriptThread(SCRIPTTHREADID id, const EXCEPINFO* excepinfo, DWORD) {
  // Any other id is refused; these three all name this engine's one script thread.
  if (id != SCRIPTTHREADID_ALL && id != SCRIPTTHREADID_BASE && id != SCRIPTTHREADID_CURRENT)
    return E_INVALIDARG;
  // Only a running script is stopped; one that starts later runs.
  if (!running_.load(std::memory_order_acquire)) return S_OK;
  {
    // The lock pairs with FailWith, which reads this record on the home thread.
    std::lock_guard<std::mutex> lock(interruptMutex_);
    ClearExcepInfo(&interruptInfo_);
    if (excepinfo) {
      interruptInfo_.wCode = excepinfo->wCode;
      interruptInfo_.scode = excepinfo->scode;
      if (excepinfo->bstrDescription)
        interruptInfo_.bstrDescription =
            SysAllocStringLen(excepinfo->bstrDescription, SysStringLen(excepinfo->bstrDescription));
    }
  }
  // Set only after the record is stored, so a run stopped by this flag finds the interrupter's
  // reason.
  interrupt_.store(true, std::memory_order_release);
  return S_OK;
}

// ---- text ----

STDMETHODIMP Engine::InitNew() {
  if (!OnHome()) return RPC_E_WRONG_THREAD;
  if (Closed() || initialized_) return E_UNEXPECTED;
  initialized_ = true;
  // Moves only out of the uninitialized state; a second InitNew is refused above.
  if (state_.load() == SCRIPTSTATE_UNINITIALIZED) ChangeState(SCRIPTSTATE_INITIALIZED);
  return S_OK;
}

STDMETHODIMP Engine::AddScriptlet(LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, DWORD,
                                  ULONG, DWORD, BSTR* name, EXCEPINFO* excepinfo) {
  if (name) *name = nullptr;
  if (excepinfo) *excepinfo = EXCEPINFO{};
  return E_NOTIMPL;
}

STDMETHODIMP Engine::ParseScriptText(LPCOLESTR code, LPCOLESTR, IUnknown*, LPCOLESTR,
                                     DWORD sourceContextCookie, ULONG startingLineNumber, DWORD flags,
                                     VARIANT* result, EXCEPINFO* excepinfo) {
  if (result) VariantInit(result);
  if (excepinfo) *excepinfo = EXCEPINFO{};
  if (!OnHome()) return RPC_E_WRONG_THREAD;
  if (Closed() || !initialized_) return E_UNEXPECTED;
  std::shared_ptr<Heap> heap = heap_;
  Heap::Scope scope(*heap);

  // A null code is compiled as empty text.
  std::u16string text(code ? code : u"");
  std::string source = ToRuntimeText(text);
  uint32_t block = heap->AddBlock(SourceBlock{sourceContextCookie, startingLineNumber, std::move(text), id_});
  blocks_.push_back(block);
  std::string fileName = Heap::BlockFileName(block);
  const bool expression = flags & SCRIPTTEXT_ISEXPRESSION;

  // Compile now, so that syntax errors are reported by this call. The
  // compile is a run of its own, with the time limit and the close hold: a
  // regular expression literal may take long to compile.
  uint32_t function = kNoSlot;
  {
    // Scoped, so the compile run ends (and a deferred Close may finish) before the text runs.
    Entry entry(*heap, this);
    ScriptErrorInfo error;
    bool ok = heap->Protected(
        ctx_,
        [&](duk_context* c) {
          duk_push_lstring(c, fileName.data(), fileName.size());
          // Expression text is compiled as eval code, so running it yields the value of the last
          // expression.
          duk_compile_lstring_filename(c, expression ? DUK_COMPILE_EVAL : 0, source.data(), source.size());
          function = heap->Keep(c, -1);
        },
        &error, /*compiling=*/true);
    // Errors of the text itself always go to the site: no script receives
    // them (the same below for running it).
    if (!ok) return FailWith(error, /*outermost=*/true, excepinfo);
  }

  // Run it now, or when the engine starts.
  SCRIPTSTATE state = state_.load();
  bool started =
      state == SCRIPTSTATE_STARTED || state == SCRIPTSTATE_CONNECTED || state == SCRIPTSTATE_DISCONNECTED;
  // Statement text before the start waits; expression text runs at once in any state, since its
  // caller wants the value now.
  if (!expression && !started) {
    queued_.push_back(function);
    return S_OK;
  }
  HRESULT hr = Run(function, expression ? result : nullptr, excepinfo);
  // Released whatever the outcome; queued functions are released in RunQueued.
  heap->Forget(function);
  return hr;
}

void Engine::RunQueued() {
  std::shared_ptr<Heap> heap = heap_;
  std::vector<uint32_t> queued;
  // Swapped out, so text parsed during these runs is handled afresh, not appended to the list
  // being walked.
  queued.swap(queued_);
  for (uint32_t function : queued) {
    // A text may close the engine; the rest then never runs.
    if (!Closed()) Run(function, nullptr, nullptr);
    // The slot is freed even for text skipped after a close.
    heap->Forget(function);
  }
}

HRESULT Engine::Run(uint32_t function, VARIANT* result, EXCEPINFO* excepinfo) {
  std::shared_ptr<Heap> heap = heap_;
  Heap::Scope scope(*heap);
  // The scope is made before the entry, so the entry leaves before the heap settles.
  Entry entry(*heap, this);
  uint32_t global = globalSlot_;
  ScriptErrorInfo error;
  bool ok = heap->Protected(
      heap->CallContext(ctx_),
      [&](duk_context* c) {
        heap->PushKept(c, function);
        heap->PushKept(c, global);
        // Function then global: the global object is the this value of the text.
        duk_call_method(c, 0);
        // Converted inside the protected call, so a failing conversion is reported like the
        // script's own error.
        if (result) ToVariant(c, -1, this, result);
      },
      &error);
  return ok ? S_OK : FailWith(error, /*outermost=*/true, excepinfo);
}

// ---- errors ----

void Engine::Report(const ScriptErrorInfo& error) {
  // A local reference, as the site may release the engine during its callback.
  ComPtr<IActiveScriptSite> site = site_;
  if (!site) return;
  ComPtr<ScriptError> report = MakeComObject<ScriptError>(error);
  site->OnScriptError(report.Get());
}

HRESULT Engine::FailWith(ScriptErrorInfo& error, bool outermost, EXCEPINFO* excepinfo) {
  if (heap_ && heap_->TimeLimitUnwinding()) {
    // A run out of time: whatever fails on the way out is that stop. It is
    // reported once, where it was first seen (innermost), to the engine whose
    // script was running then, so that the report names that script's line.
    if (heap_->TakeTimeLimitReport()) {
      // error.engine comes from the failing block; without it, or when that engine has no site,
      // this engine reports.
      Engine* running = error.engine ? heap_->EngineById(error.engine) : nullptr;
      if (!running || !running->site_) running = this;
      error.scode = kScriptTimedOut;
      error.description = u"The script ran longer than its time limit and was stopped";
      running->Report(error);
    }
    // The outermost caller gets SCRIPT_E_REPORTED, so the host does not report again; inner C++
    // callers get E_ABORT and unwind.
    return outermost ? SCRIPT_E_REPORTED : E_ABORT;
  }
  // A timeout error while interrupted or closing is a stop asked by the host, not by the time
  // limit.
  if (error.timeout && (interrupt_.load(std::memory_order_acquire) || closing_)) {
    // Stopped by the host: reported only when the interrupter said why.
    EXCEPINFO given{};
    {
      std::lock_guard<std::mutex> lock(interruptMutex_);
      given.scode = interruptInfo_.scode;
      given.wCode = interruptInfo_.wCode;
      if (interruptInfo_.bstrDescription)
        given.bstrDescription =
            SysAllocStringLen(interruptInfo_.bstrDescription, SysStringLen(interruptInfo_.bstrDescription));
    }
    bool explained = given.scode || given.wCode;
    HRESULT hr = E_ABORT;
    if (explained && outermost && site_) {
      // A code without an scode is composed: a wCode of 5 gives 0x800A0005.
      error.scode = given.scode ? given.scode : LV_HR(0x800A0000u | given.wCode);
      if (given.bstrDescription)
        error.description.assign(given.bstrDescription, SysStringLen(given.bstrDescription));
      Report(error);
      hr = SCRIPT_E_REPORTED;
    }
    ClearExcepInfo(&given);
    return hr;
  }
  // Errors during a deferred close are not reported.
  if (outermost && site_ && !closing_) {
    Report(error);
    return SCRIPT_E_REPORTED;
  }
  if (!excepinfo) return error.scode;
  *excepinfo = EXCEPINFO{};
  excepinfo->scode = error.scode;
  excepinfo->bstrDescription = AllocText(error.description);
  excepinfo->bstrSource = AllocText(error.source);
  // DISP_E_EXCEPTION tells the caller to read the record filled here.
  return DISP_E_EXCEPTION;
}

}  // namespace platform::script

// ---- creation ----

namespace platform {

HRESULT CreateScriptEngine(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return CallGuarded([&] {
    ComPtr<script::Engine> engine = MakeComObject<script::Engine>();
    // On failure the ComPtr releases the half-made engine.
    RETURN_IF_FAILED(engine->Init());
    return engine->QueryInterface(riid, ppv);
  });
}

// Relaxed suffices: the value is read only when the next outermost run starts, and runs under way
// keep their own runLimit_.
void SetScriptTimeLimit(DWORD ms) { script::g_scriptTimeLimitMs.store(ms, std::memory_order_relaxed); }

DWORD GetScriptTimeLimit() { return script::g_scriptTimeLimitMs.load(std::memory_order_relaxed); }

void NoteScriptThreadWaiting() {
  // No heap is made here; with one, the entered engines' clocks restart, so waiting time is not
  // charged to the time limit.
  if (std::shared_ptr<script::Heap> heap = script::Heap::ExistingForCurrentThread()) heap->NoteWaiting();
}

size_t ScriptCallsLeft() {
  std::shared_ptr<script::Heap> heap = script::Heap::ExistingForCurrentThread();
  // With no heap on this thread no depth limit applies.
  return heap ? script::duk::CallsLeft(heap->Main()) : SIZE_MAX;
}

void CollectScriptGarbage() {
  std::shared_ptr<script::Heap> heap = script::Heap::ExistingForCurrentThread();
  if (!heap) return;
  // What the collection lets go of is released when the heap is between
  // calls: at once here, or when the script under way returns.
  script::Heap::Scope scope(*heap);
  heap->Collect();
}

HRESULT RegisterScriptEngineClass() {
  ClassEntry entry;
  entry.clsid = CLSID_JScript;
  // Both names the system's hosts ask for lead to the one engine class.
  entry.progId = u"JScript";
  entry.versionIndependentProgId = u"Javascript";
  entry.threading = ThreadingModel::Apartment;
  entry.create = [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Aggregation is refused.
    if (outer) return CLASS_E_NOAGGREGATION;
    return CreateScriptEngine(riid, ppv);
  };
  return RegisterClass(std::move(entry));
}

bool ScriptDateValue(IUnknown* object, DATE* value) {
  if (!object || !value) return false;
  ComPtr<IScriptObjectView> view = ComPtr<IScriptObjectView>::QueryFrom(object);
  if (!view) return false;
  // Returns false for a null argument or an object with no script view; otherwise the view
  // decides.
  return static_cast<script::ScriptObject*>(view.Get())->DateValue(value);
}

}  // namespace platform
