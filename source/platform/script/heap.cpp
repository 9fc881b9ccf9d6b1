#include "platform/script/heap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/clock.h"
#include "platform/script/builtins.h"
#include "platform/script/engine.h"
#include "platform/script/host_object.h"
#include "platform/script/script_engine.h"
#include "platform/script/script_object.h"

namespace platform::script {
namespace {

// Array indices get DISPIDs of their own, above every member name's.
constexpr DISPID kIndexBase = 0x40000000;
constexpr uint32_t kIndexLimit = 0x3FFFFFFF;

constexpr char kBlockPrefix[] = "lvscript:";

void OnFatal(void*, const char* message) {
  // The runtime cannot go on (its own invariants broke); nothing of ours
  // can be trusted after this.
  std::fprintf(stderr, "script runtime: fatal error: %s\n", message ? message : "(no message)");
  std::abort();
}

bool IndexName(std::u16string_view name, uint32_t* index) {
  if (name.empty() || name.size() > 10) return false;
  if (name.size() > 1 && name[0] == u'0') return false;
  uint64_t value = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  if (value >= kIndexLimit) return false;
  *index = static_cast<uint32_t>(value);
  return true;
}

bool Contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != text.npos; }

// The compiler appends " (line N)" to its messages; the position is
// reported on its own.
std::u16string WithoutLineSuffix(std::u16string text) {
  size_t at = text.rfind(u" (line ");
  if (at != std::u16string::npos && !text.empty() && text.back() == u')') text.erase(at);
  return text;
}

std::u16string LineOf(const std::u16string& text, uint32_t wanted) {
  uint32_t line = 1;
  size_t start = 0;
  for (size_t i = 0; i < text.size() && line < wanted; ++i) {
    char16_t c = text[i];
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    if (c == u'\r' || c == u'\n' || c == 0x2028 || c == 0x2029) {
      ++line;
      start = i + 1;
    }
  }
  if (line != wanted) return {};
  size_t end = start;
  while (end < text.size() && text[end] != u'\r' && text[end] != u'\n' && text[end] != 0x2028 &&
         text[end] != 0x2029)
    ++end;
  return text.substr(start, end - start);
}

}  // namespace

// ---- text ----

namespace {

// The runtime's text into *out, replacing what it held (see AssignTextAt).
void AssignText(const char* s, size_t n, std::u16string* out) {
  size_t i = 0;
  // Plain ASCII, the common case, in one go.
  while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  out->resize(i);
  char16_t* ascii = out->data();
  for (size_t k = 0; k < i; ++k) ascii[k] = static_cast<unsigned char>(s[k]);
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out->push_back(b);
      ++i;
      continue;
    }
    size_t length;
    uint32_t cp;
    if ((b & 0xE0) == 0xC0) {
      length = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
      cp = b & 0x07;
    } else {
      out->push_back(0xFFFD);
      ++i;
      continue;
    }
    bool ok = i + length <= n;
    for (size_t k = 1; ok && k < length; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok || cp > 0x10FFFF) {
      out->push_back(0xFFFD);
      ++i;
      continue;
    }
    i += length;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
  }
}

}  // namespace

void AppendRuntimeText(std::u16string_view text, std::string* out) {
  const size_t at = out->size();
  out->resize(at + 3 * text.size());  // at most three bytes a unit
  char* p = out->data() + at;
  for (char16_t c : text) {
    // Each UTF-16 unit on its own (surrogates too), as the runtime keeps
    // strings, so lengths and indices stay those of the script language.
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out->resize(static_cast<size_t>(p - out->data()));
}

std::string ToRuntimeText(std::u16string_view text) {
  std::string out;
  AppendRuntimeText(text, &out);
  return out;
}

void PushText(duk_context* ctx, std::u16string_view text) {
  std::string bytes = ToRuntimeText(text);
  duk_push_lstring(ctx, bytes.data(), bytes.size());
}

void AssignTextAt(duk_context* ctx, duk_idx_t idx, std::u16string* out) {
  duk_size_t n = 0;
  const char* s =
      duk_is_string(ctx, idx) && !duk_is_symbol(ctx, idx) ? duk_get_lstring(ctx, idx, &n) : nullptr;
  if (s) {
    AssignText(s, n, out);
  } else {
    out->clear();
  }
}

std::u16string TextAt(duk_context* ctx, duk_idx_t idx) {
  std::u16string out;
  AssignTextAt(ctx, idx, &out);
  return out;
}

Heap& HeapOf(duk_context* ctx) { return *static_cast<Heap*>(duk::HeapUserData(ctx)); }

// ---- errors ----

HRESULT ErrorNumberFor(std::u16string_view name, std::u16string_view message) {
  if (name == u"SyntaxError") return kErrSyntax;
  if (name == u"ReferenceError") return kErrUndefinedName;
  if (name == u"TypeError") {
    if (Contains(message, u"not callable")) return kErrFunctionExpected;
    if (Contains(message, u"not constructable")) return kErrNotSupported;
    return kErrObjectExpected;
  }
  if (name == u"RangeError" && Contains(message, u"stack")) return kErrOutOfStack;
  if (name == u"Error") return 0;
  return kErrUncaught;
}

namespace {
std::u16string DefaultMessage(HRESULT hr) {
  switch (hr) {
    case DISP_E_MEMBERNOTFOUND:
      return u"Member not found";
    case DISP_E_UNKNOWNNAME:
      return u"Unknown name";
    case DISP_E_TYPEMISMATCH:
      return u"Type mismatch";
    case DISP_E_BADPARAMCOUNT:
      return u"Invalid number of parameters";
    case DISP_E_PARAMNOTOPTIONAL:
      return u"Parameter not optional";
    case DISP_E_PARAMNOTFOUND:
      return u"Parameter not found";
    case DISP_E_OVERFLOW:
      return u"Overflow";
    case DISP_E_BADINDEX:
      return u"Invalid index";
    case DISP_E_BADVARTYPE:
      return u"Bad variable type";
    case DISP_E_NONAMEDARGS:
      return u"Does not support named arguments";
    case DISP_E_DIVBYZERO:
      return u"Division by zero";
    case DISP_E_EXCEPTION:
      return u"Exception occurred";
    case E_NOTIMPL:
      return u"Not implemented";
    case E_NOINTERFACE:
      return u"No such interface supported";
    case E_POINTER:
      return u"Invalid pointer";
    case E_ABORT:
      return u"Operation aborted";
    case E_FAIL:
      return u"Unspecified error";
    case E_UNEXPECTED:
      return u"Catastrophic failure";
    case E_ACCESSDENIED:
      return u"Access is denied";
    case E_OUTOFMEMORY:
      return u"Out of memory";
    case E_INVALIDARG:
      return u"The parameter is incorrect";
    case CO_E_OBJNOTCONNECTED:
      return u"Object is not connected to server";
    case RPC_E_DISCONNECTED:
      return u"The object invoked has disconnected from its clients";
    case RPC_E_WRONG_THREAD:
      return u"The object was called on a thread it does not belong to";
    case REGDB_E_CLASSNOTREG:
      return u"Class not registered";
    case CO_E_CLASSSTRING:
      return u"Invalid class string";
    case kErrNoSuchMember:
      return u"Object doesn't support this property or method";
    case kErrCannotCreate:
      return u"Automation server can't create object";
    case kErrNotCollection:
      return u"Object not a collection";
    case kErrVBArrayExpected:
      return u"VBArray expected";
    case kErrFunctionExpected:
      return u"Function expected";
    case kErrObjectExpected:
      return u"Object expected";
    case kErrOutOfStack:
      return u"Out of stack space";
    default:
      break;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "Error 0x%08X", static_cast<unsigned>(hr));
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}
}  // namespace

void ThrowHResult(duk_context* ctx, HRESULT hr, EXCEPINFO* excepinfo, std::u16string_view description) {
  HRESULT number = hr;
  std::u16string text(description);
  if (excepinfo) {
    if (excepinfo->pfnDeferredFillIn) {
      excepinfo->pfnDeferredFillIn(excepinfo);
      excepinfo->pfnDeferredFillIn = nullptr;
    }
    if (hr == DISP_E_EXCEPTION) {
      if (excepinfo->scode) {
        number = excepinfo->scode;
      } else if (excepinfo->wCode) {
        number = LV_HR(0x800A0000u | excepinfo->wCode);
      }
    }
    if (excepinfo->bstrDescription && SysStringLen(excepinfo->bstrDescription) > 0)
      text.assign(excepinfo->bstrDescription, SysStringLen(excepinfo->bstrDescription));
    SysFreeString(excepinfo->bstrSource);
    SysFreeString(excepinfo->bstrDescription);
    SysFreeString(excepinfo->bstrHelpFile);
    excepinfo->bstrSource = excepinfo->bstrDescription = excepinfo->bstrHelpFile = nullptr;
  }
  if (text.empty()) text = DefaultMessage(number);
  std::string message = ToRuntimeText(text);
  duk_push_error_object(ctx, DUK_ERR_ERROR | duk::kBlameScript, "%s", message.c_str());
  duk_push_string(ctx, "number");
  duk_push_number(ctx, number);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
  duk_push_string(ctx, "description");
  duk_push_lstring(ctx, message.data(), message.size());
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
  duk_throw(ctx);
  __builtin_unreachable();
}

// ---- the heap ----

Heap::Heap() : core_(std::make_shared<HeapCore>()) { core_->home = std::this_thread::get_id(); }

namespace {
thread_local std::weak_ptr<Heap> t_currentHeap;
thread_local Heap* t_currentHeapRaw = nullptr;  // while it lives
}  // namespace

Heap* Heap::OfCurrentThread() { return t_currentHeapRaw; }

std::shared_ptr<Heap> Heap::ForCurrentThread() {
  if (auto heap = t_currentHeap.lock()) return heap;
  std::shared_ptr<Heap> heap(new Heap());
  if (!heap->Init()) return nullptr;
  t_currentHeap = heap;
  t_currentHeapRaw = heap.get();
  heap->core_->heap = heap;
  return heap;
}

std::shared_ptr<Heap> Heap::ExistingForCurrentThread() { return t_currentHeap.lock(); }

bool Heap::Init() {
  main_ = duk_create_heap(&Heap::Allocate, &Heap::Reallocate, &Heap::Free, this, &OnFatal);
  if (!main_) return false;
  return Protected(
      main_,
      [this](duk_context* c) {
        duk_push_heap_stash(c);
        duk_push_array(c);
        slotsArray_ = duk_get_heapptr(c, -1);
        duk_put_prop_string(c, -2, "lvKept");
        duk_pop(c);
        PushHostHandler(c);
        hostHandlerSlot_ = Keep(c, -1);
        duk_pop(c);
        PushEnumeratorPrototype(c);
        enumeratorProtoSlot_ = Keep(c, -1);
        duk_pop(c);
        PushVBArrayPrototype(c);
        vbarrayProtoSlot_ = Keep(c, -1);
        duk_pop(c);
      },
      nullptr);
}

Heap::~Heap() {
  if (t_currentHeapRaw == this) t_currentHeapRaw = nullptr;
  // Views that other threads let go of: nothing else will free them.
  std::vector<ScriptObject*> away;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->alive = false;
    away.swap(core_->releasedAway);
  }
  for (ScriptObject* view : away) {
    auto it = views_.find(view->heapPtr_);
    if (it != views_.end() && it->second == view) views_.erase(it);
    delete view;
  }
  // Views that C++ still holds stay, disconnected.
  for (auto& [ptr, view] : views_) {
    view->connected_ = false;
    view->owner_ = nullptr;
  }
  views_.clear();
  if (main_) {
    // The runtime runs the finalizers of what is left; the host objects
    // among them hand their references to deferred_.
    ++scopes_;
    looseRun_ = looseOutOfTime_ = false;
    duk_destroy_heap(main_);
    main_ = nullptr;
  }
  // Host objects whose finalizers did not run, then every held reference.
  for (HostObject* host : hostObjects_) delete host;
  hostObjects_.clear();
  hostViews_.clear();
  std::vector<ComVariant> deferred;
  deferred.swap(deferred_);
}

duk_context* Heap::CallContext(duk_context* own) const {
  duk_context* running = duk::RunningThread(main_);
  return running ? running : own;
}

uint32_t Heap::Keep(duk_context* ctx, duk_idx_t idx) {
  idx = duk_normalize_index(ctx, idx);
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = nextSlot_++;
  }
  duk_push_heapptr(ctx, slotsArray_);
  duk_dup(ctx, idx);
  duk_put_prop_index(ctx, -2, slot);
  duk_pop(ctx);
  return slot;
}

void Heap::PushKept(duk_context* ctx, uint32_t slot) const {
  duk_push_heapptr(ctx, slotsArray_);
  duk_get_prop_index(ctx, -1, slot);
  duk_remove(ctx, -2);
}

void Heap::Forget(uint32_t slot) {
  if (!main_ || !duk_check_stack(main_, 4)) return;
  // Overwriting an existing entry allocates nothing, so this cannot raise.
  duk_push_heapptr(main_, slotsArray_);
  duk_push_undefined(main_);
  duk_put_prop_index(main_, -2, slot);
  duk_pop(main_);
  freeSlots_.push_back(slot);
}

DISPID Heap::IdForName(std::u16string_view name) {
  uint32_t index;
  if (IndexName(name, &index)) return kIndexBase + static_cast<DISPID>(index);
  std::u16string key(name);
  auto it = ids_.find(key);
  if (it != ids_.end()) return it->second;
  names_.push_back(key);
  auto id = static_cast<DISPID>(names_.size());
  ids_.emplace(std::move(key), id);
  return id;
}

bool Heap::NameForId(DISPID id, std::u16string* name) const {
  if (id >= kIndexBase) {
    std::string digits = std::to_string(static_cast<uint32_t>(id - kIndexBase));
    name->assign(digits.begin(), digits.end());
    return true;
  }
  if (id < 1 || static_cast<size_t>(id) > names_.size()) return false;
  *name = names_[static_cast<size_t>(id) - 1];
  return true;
}

uint32_t Heap::AddEngine(Engine* engine) {
  uint32_t id = nextEngineId_++;
  engines_[id] = engine;
  return id;
}

void Heap::RemoveEngine(uint32_t id) {
  auto it = engines_.find(id);
  if (it == engines_.end()) return;
  if (it->second == timedOut_) EndRun(timedOut_);
  engines_.erase(it);
}

Engine* Heap::EngineById(uint32_t id) const {
  auto it = engines_.find(id);
  return it == engines_.end() ? nullptr : it->second;
}

bool Heap::ShouldStop(duk_int_t* nextInterval) {
  if (nextInterval) *nextInterval = checkInterval_;
  // Back at an instruction: the error that stops the run gets the memory
  // it needs, with the line it stops at.
  if (nextInterval) allocationsOutOfTime_ = nativeStepsOutOfTime_ = 0;
  if (g_scriptsHeld.load(std::memory_order_relaxed)) {
    // As the host's interruption of every engine on the stack.
    for (Engine* engine : entered_) {
      if (engine && !engine->InterruptRequested())
        engine->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
    }
    return true;
  }
  if (timedOut_) return true;
  bool haveNow = false;
  DWORD now = 0;
  if (entered_.empty()) {
    now = lastLookTick_ = GetTickCount();
    haveNow = true;
    const DWORD limit = GetScriptTimeLimit();
    if (!looseRun_) {
      looseRun_ = true;
      looseStart_ = now;
    } else if (now - looseStart_ >= (limit ? limit : kDefaultScriptTimeLimitMs)) {
      return true;
    }
  }
  for (Engine* engine : entered_) {
    if (!engine) continue;
    if (engine->InterruptRequested()) return true;
    if (!engine->RunLimit()) continue;
    if (!haveNow) {
      now = lastLookTick_ = GetTickCount();
      haveNow = true;
    }
    if (engine->RunOutOfTime(now)) {
      timedOut_ = engine;
      timeoutReported_ = false;
      return true;
    }
  }
  if (haveNow && nextInterval) {
    // About one look every 4 ms: fewer instructions when the last ones took
    // long (slow built-ins), more, up to the most, when they went fast.
    const DWORD elapsed = now - lastCheck_;
    if (elapsed > 8) {
      checkInterval_ = std::max<duk_int_t>(1, static_cast<duk_int_t>(checkInterval_ * 4LL / elapsed));
    } else if (elapsed < 2) {
      checkInterval_ = std::min<duk_int_t>(kMaxCheckInterval, checkInterval_ * 2);
    }
    lastCheck_ = now;
    *nextInterval = checkInterval_;
  }
  return false;
}

void Heap::CheckTimeFromNative() {
  if (timedOut_ || entered_.empty() || !main_) return;
  if (ShouldStop()) duk::AskBeforeNextInstruction(main_);
}

void Heap::NativeCallLook() {
  const DWORD before = lastLookTick_;
  CheckTimeFromNative();
  // The clock unread (no limit applies) or unmoved: the calls were quick.
  if (lastLookTick_ == before) {
    nativeCallsPerLook_ = std::min(kMaxNativeCallsPerLook, nativeCallsPerLook_ * 2);
  } else {
    nativeCallsPerLook_ = 1;
  }
  nativeCallsToLook_ = nativeCallsPerLook_;
}

HRESULT Heap::RunTimeCheck() {
  if (entered_.empty() || !main_) return S_OK;
  CheckTimeFromNative();
  if (timedOut_) return kScriptTimedOut;
  if (g_scriptsHeld.load(std::memory_order_relaxed)) return E_ABORT;
  for (Engine* engine : entered_) {
    if (engine && engine->InterruptRequested()) return E_ABORT;
  }
  return S_OK;
}

bool Heap::NativeStepOutOfTime() {
  if (!main_) return false;
  // The collector's steps are never failed; whether it runs is asked only
  // when it matters (a look at the time, a stop), as the compile of a
  // regular expression passes here at each of its steps.
  if (!timedOut_ && ++nativeStepsSinceCheck_ >= 64 && !CollectorRuns()) {
    nativeStepsSinceCheck_ = 0;
    if (!entered_.empty()) {
      CheckTimeFromNative();
    } else {
      // Script with no engine entered (a finalizer) that compiles a
      // regular expression: its time (and the close hold), as at its
      // instructions.
      looseOutOfTime_ = looseOutOfTime_ || ShouldStop();
    }
  }
  // Once out of time (or held), the script is stopped at its next
  // instruction, at the line it has reached; only a built-in that goes on
  // without coming back to one is failed here. Each failed step starts the counts afresh, so
  // that the error it raises gets the memory it needs and what describes
  // the stop (native getters read the error's members) still works.
  if (!(Stopping() || (looseOutOfTime_ && entered_.empty())) || CollectorRuns()) return false;
  // A built-in that passes here (JSON's walk, a conversion of numbers) is
  // failed here, where failing costs nothing, rather than by refusing it
  // memory: the runtime answers each refused allocation with up to ten
  // collections of the whole heap before it gives up, some seconds over a
  // heap of many objects.
  allocationsOutOfTime_ = 0;
  if (++nativeStepsOutOfTime_ <= 256) return false;
  nativeStepsOutOfTime_ = allocationsOutOfTime_ = 0;
  return true;
}

void Heap::BuiltInLook(duk_context* ctx) {
  builtInSteps_ = 0;
  CheckTimeFromNative();
  // Blamed on the script line that called the built-in.
  if (Stopping()) duk_error(ctx, DUK_ERR_RANGE_ERROR | duk::kBlameScript, "execution timeout");
}

bool Heap::CollectorRuns() const { return main_ && duk::CollectorRunning(main_); }

// ---- memory ----

namespace {

// Each block carries its size in front, so that the count stays exact.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

}  // namespace

std::atomic<size_t> g_scriptHeapLimit{kDefaultScriptHeapLimitBytes};

// Read by the runtime's checks and set by a signal handler: a flag that
// needs no lock.
std::atomic<bool> g_scriptsHeld{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void* Heap::Allocate(void* udata, duk_size_t size) {
  auto* heap = static_cast<Heap*>(udata);
  if (heap) {
    const size_t limit = g_scriptHeapLimit.load(std::memory_order_relaxed);
    if (limit && (size > limit || heap->BytesCounted() > limit - size) && !heap->CollectorRuns())
      return heap->Refuse();
    // Slow built-ins allocate as they go: a look at the time now and then.
    // A run out of time gets no more memory, so that a built-in that would
    // run on for long (a sort of a large array) fails at once.
    if (++heap->allocationsSinceCheck_ >= 256) {
      heap->allocationsSinceCheck_ = 0;
      heap->CheckTimeFromNative();
    }
    if (heap->Starving()) return heap->Refuse();
  }
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (!raw) return nullptr;
  *reinterpret_cast<size_t*>(raw) = size;
  if (heap) heap->bytesInUse_ += size;
  return raw + kBlockHeader;
}

void* Heap::Reallocate(void* udata, void* block, duk_size_t size) {
  if (!block) return Allocate(udata, size);
  auto* heap = static_cast<Heap*>(udata);
  unsigned char* raw = static_cast<unsigned char*>(block) - kBlockHeader;
  const size_t old = *reinterpret_cast<size_t*>(raw);
  if (heap && size > old) {
    if (heap->Starving()) return heap->Refuse();
    const size_t limit = g_scriptHeapLimit.load(std::memory_order_relaxed);
    if (limit && (size - old > limit || heap->BytesCounted() > limit - (size - old)) &&
        !heap->CollectorRuns())
      return heap->Refuse();
  }
  auto* moved = static_cast<unsigned char*>(std::realloc(raw, size + kBlockHeader));
  if (!moved) return nullptr;
  *reinterpret_cast<size_t*>(moved) = size;
  if (heap) heap->bytesInUse_ = heap->bytesInUse_ - old + size;
  return moved + kBlockHeader;
}

void Heap::Free(void* udata, void* block) {
  if (!block) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - kBlockHeader;
  if (auto* heap = static_cast<Heap*>(udata)) heap->bytesInUse_ -= *reinterpret_cast<size_t*>(raw);
  std::free(raw);
}

bool Heap::TakeTimeLimitReport() {
  if (!timedOut_ || timeoutReported_) return false;
  timeoutReported_ = true;
  return true;
}

void Heap::EndRun(Engine* engine) {
  if (engine != timedOut_) return;
  allocationsOutOfTime_ = nativeStepsOutOfTime_ = 0;
  timedOut_ = nullptr;
  timeoutReported_ = false;
}

void Heap::NoteWaiting() {
  looseRun_ = looseOutOfTime_ = false;
  if (entered_.empty()) return;
  const DWORD now = GetTickCount();
  for (Engine* engine : entered_)
    if (engine) engine->RestartRunTime(now);
}

ComPtr<ScriptObject> Heap::Wrap(duk_context* ctx, duk_idx_t idx, Engine* owner) {
  void* ptr = duk_get_heapptr(ctx, idx);
  auto it = views_.find(ptr);
  if (it != views_.end() && it->second->connected_ && it->second->TryAddRef())
    return ComPtr<ScriptObject>::Adopt(it->second);
  uint32_t slot = Keep(ctx, idx);
  auto* view = new ScriptObject(this, slot, ptr, owner);
  views_[ptr] = view;
  if (owner) owner->AddView(view);
  return ComPtr<ScriptObject>::Adopt(view);
}

void Heap::ForgetView(ScriptObject* view) {
  auto it = views_.find(view->heapPtr_);
  if (it != views_.end() && it->second == view) views_.erase(it);
  if (view->owner_) {
    view->owner_->RemoveView(view);
    view->owner_ = nullptr;
  }
  if (view->connected_) {
    view->connected_ = false;
    Forget(view->slot_);
  }
}

ScriptObject* Heap::ViewOf(IUnknown* object) const {
  if (!object) return nullptr;
  IScriptObjectView* found = nullptr;
  if (FAILED(object->QueryInterface(IID_IScriptObjectView, reinterpret_cast<void**>(&found))) || !found)
    return nullptr;
  auto* view = static_cast<ScriptObject*>(found);
  bool ours = view->core_ == core_ && view->connected_;
  found->Release();
  return ours ? view : nullptr;
}

uint32_t Heap::AddBlock(SourceBlock block) {
  uint32_t id = nextBlock_++;
  blocks_.emplace(id, std::move(block));
  return id;
}

void Heap::RemoveBlock(uint32_t id) { blocks_.erase(id); }

std::string Heap::BlockFileName(uint32_t id) { return kBlockPrefix + std::to_string(id); }

const SourceBlock* Heap::BlockForFileName(std::u16string_view fileName, uint32_t* id) const {
  std::u16string_view prefix = u"lvscript:";
  if (fileName.substr(0, prefix.size()) != prefix) return nullptr;
  uint32_t value = 0;
  std::u16string_view digits = fileName.substr(prefix.size());
  if (digits.empty() || digits.size() > 9) return nullptr;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return nullptr;
    value = value * 10 + (c - u'0');
  }
  auto it = blocks_.find(value);
  if (it == blocks_.end()) return nullptr;
  if (id) *id = value;
  return &it->second;
}

void Heap::DescribeError(duk_context* ctx, ScriptErrorInfo* error, bool compiling) {
  struct Raw {
    bool isObject = false;
    std::u16string name, message, fileName;
    double line = 0;
    bool hasNumber = false;
    double number = 0;
    bool doubleError = false;  // the runtime's error for an error it could not make
  } raw;
  duk_dup_top(ctx);
  // Reading an error's members can run script (getters), so it is
  // protected too; whatever it cannot read stays empty.
  duk_safe_call(
      ctx,
      [](duk_context* c, void* udata) -> duk_ret_t {
        Raw& r = *static_cast<Raw*>(udata);
        // A safe call runs in its caller's frame: the error is the top value.
        const duk_idx_t e = duk_get_top(c) - 1;
        r.doubleError = duk::IsDoubleError(c, e);
        if (duk_is_object(c, e)) {
          r.isObject = true;
          duk_get_prop_string(c, e, "name");
          r.name = TextAt(c, -1);
          duk_get_prop_string(c, e, "message");
          if (!duk_is_undefined(c, -1)) r.message = TextAt(c, -1);
          duk_get_prop_string(c, e, "fileName");
          r.fileName = TextAt(c, -1);
          duk_get_prop_string(c, e, "lineNumber");
          r.line = duk_is_number(c, -1) ? duk_get_number(c, -1) : 0;
          duk_get_prop_string(c, e, "number");
          if (duk_is_number(c, -1)) {
            r.hasNumber = true;
            r.number = duk_get_number(c, -1);
          }
          if (r.message.empty() && r.name.empty()) {
            duk_dup(c, e);
            duk_safe_to_string(c, -1);
            r.message = TextAt(c, -1);
          }
        } else {
          duk_dup(c, e);
          duk_safe_to_string(c, -1);
          r.message = TextAt(c, -1);
        }
        return 0;
      },
      &raw, 1, 1);
  duk_pop(ctx);

  // A run out of time also fails for want of memory, which it no longer
  // gets.
  error->timeout = (raw.name == u"RangeError" && raw.message == u"execution timeout") || timedOut_;
  // The heap limit refused memory: the script is out of memory, as JScript
  // says it. So it is when the runtime could not even make the error that
  // says so, and threw its error for that instead.
  if ((raw.message == u"alloc failed" || raw.doubleError) && !error->timeout) {
    raw.hasNumber = true;
    raw.number = static_cast<double>(static_cast<uint32_t>(kErrOutOfMemory));
    raw.message = u"Out of memory";
  }
  HRESULT scode = 0;
  if (raw.hasNumber && std::isfinite(raw.number))
    scode = static_cast<HRESULT>(static_cast<uint32_t>(static_cast<int64_t>(raw.number)));
  if (scode == 0 && raw.isObject) scode = ErrorNumberFor(raw.name, raw.message);
  error->scode = scode ? scode : kErrUncaught;
  error->description = WithoutLineSuffix(raw.message.empty() ? raw.name : raw.message);
  error->source = compiling ? u"Script compilation error" : u"Script runtime error";
  if (const SourceBlock* block = BlockForFileName(raw.fileName)) {
    error->engine = block->engine;
    error->cookie = block->cookie;
    auto line = raw.line >= 1 ? static_cast<uint32_t>(raw.line) : 1;
    error->line = block->startLine + (line - 1);
    error->column = 0;
    error->lineText = LineOf(block->text, line);
    error->hasLineText = true;
  }
}

void Heap::Collect() {
  if (!main_) return;
  looseRun_ = looseOutOfTime_ = false;
  // Twice: objects with finalizers go in the second round.
  duk_gc(main_, 0);
  duk_gc(main_, 0);
  viewsAfterCollect_ = hostObjects_.size();
}

Heap::Scope::Scope(Heap& heap) : heap_(heap) { ++heap_.scopes_; }

Heap::Scope::~Scope() {
  if (--heap_.scopes_ == 0) heap_.Settle();
}

void Heap::Settle() {
  ++scopes_;  // releases below may call in again; they must not settle
  // Views piled up since the last collection go now; what they held is
  // released below with the rest.
  if (ViewsOverBound() && !CollectorRuns()) Collect();
  for (;;) {
    std::vector<ScriptObject*> away;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      away.swap(core_->releasedAway);
    }
    std::vector<ComVariant> deferred;
    deferred.swap(deferred_);
    if (away.empty() && deferred.empty()) break;
    for (ScriptObject* view : away) {
      ForgetView(view);
      delete view;
    }
    deferred.clear();
  }
  --scopes_;
}

}  // namespace platform::script

namespace platform {

void SetScriptHeapLimit(size_t bytes) { script::g_scriptHeapLimit.store(bytes, std::memory_order_relaxed); }

size_t GetScriptHeapLimit() { return script::g_scriptHeapLimit.load(std::memory_order_relaxed); }

bool ScriptMemoryCharge::Set(size_t bytes) { return Change(bytes, true); }

void ScriptMemoryCharge::Force(size_t bytes) { Change(bytes, false); }

void ScriptMemoryCharge::Release() {
  if (core_ && bytes_) core_->chargedBytes.fetch_sub(bytes_, std::memory_order_relaxed);
  bytes_ = 0;
}

bool ScriptMemoryCharge::Change(size_t bytes, bool check) {
  if (bytes <= bytes_) {
    if (core_) core_->chargedBytes.fetch_sub(bytes_ - bytes, std::memory_order_relaxed);
    bytes_ = bytes;
    return true;
  }
  script::Heap* heap = script::Heap::OfCurrentThread();
  if (!attached_) {
    attached_ = true;
    if (heap) core_ = heap->Core();
  }
  const size_t more = bytes - bytes_;
  if (core_ && check) {
    const size_t limit = GetScriptHeapLimit();
    // The heap's own bytes are read on its thread only.
    const bool home = heap && heap->Core() == core_;
    auto fits = [&] {
      const size_t used = home ? heap->BytesCounted() : core_->chargedBytes.load(std::memory_order_relaxed);
      return !limit || (more <= limit && used <= limit - more);
    };
    if (!fits()) {
      // Garbage of the heap's own goes first, as for its allocations.
      if (home && !heap->CollectorRuns()) heap->Collect();
      if (!fits()) return false;
    }
  }
  if (core_) core_->chargedBytes.fetch_add(more, std::memory_order_relaxed);
  bytes_ = bytes;
  return true;
}

bool ScriptRunsOnThisThread() {
  const script::Heap* heap = script::Heap::OfCurrentThread();
  return heap && heap->EnteredDepth() > 0;
}

HRESULT CheckScriptRunTime() {
  const std::shared_ptr<script::Heap> heap = script::Heap::ExistingForCurrentThread();
  return heap ? heap->RunTimeCheck() : S_OK;
}

void HoldAllScripts() { script::g_scriptsHeld.store(true, std::memory_order_relaxed); }
void ReleaseScriptHold() { script::g_scriptsHeld.store(false, std::memory_order_relaxed); }
bool ScriptsHeld() { return script::g_scriptsHeld.load(std::memory_order_relaxed); }

}  // namespace platform

// Asked by the runtime at each step of a built-in that may recurse.
duk_bool_t lv_script_native_check(void* heap_udata) {
  return heap_udata && static_cast<platform::script::Heap*>(heap_udata)->NativeStepOutOfTime() ? 1 : 0;
}

// Asked by the runtime every so many instructions.
duk_bool_t lv_script_exec_timeout_check(void* heap_udata, duk_int_t* next_interval) {
  return heap_udata && static_cast<platform::script::Heap*>(heap_udata)->ShouldStop(next_interval) ? 1 : 0;
}
