#include "platform/script/host_object.h"

#include <cstring>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/script/convert.h"

namespace platform::script {
namespace {

// Hidden keys: the runtime hides keys that begin with byte 0xFF from
// script. (Each name begins with "lv", so no hex digit follows the escape.)
constexpr char kHostKey[] = "\xFFlvHost";        // target: the HostObject (null once finalized)
constexpr char kSelfKey[] = "\xFFlvSelf";        // target: the target (read through the proxy)
constexpr char kProxyKey[] = "\xFFlvProxy";      // target: its proxy
constexpr char kKeptKey[] = "\xFFlvKept";        // target: key -> its bound method, or true
constexpr char kTargetKey[] = "\xFFlvTarget";    // bound method / global member: the target
constexpr char kDispIdKey[] = "\xFFlvDispId";    // bound method: the DISPID
constexpr char kNameKey[] = "\xFFlvName";        // global member: its name
constexpr char kIndexerKey[] = "\xFFlvIndexer";  // bound method: its view as a value (IndexerOf)

// What a call needs is put first on the objects the bridge makes, in this
// order, so that it is read back by position rather than looked up:
//   target:         kHostKey, kProxyKey, kSelfKey, ...
//   bound method:   kTargetKey, kDispIdKey
//   global member:  kTargetKey, kNameKey
// A function reaches its object through the target, whose finalizer clears
// kHostKey: a function that outlives it (a script finalizer can keep one)
// finds no object rather than a freed one.
// The heap interns these keys once (HostKeys, by these numbers), so that a
// read checks the key by pointer.
enum KeyNumber : size_t { kHostKeyNo, kDispIdKeyNo, kTargetKeyNo, kNameKeyNo, kProxyKeyNo, kKeyCount };
constexpr const char* kSlotKeys[kKeyCount] = {kHostKey, kDispIdKey, kTargetKey, kNameKey, kProxyKey};
static_assert(kKeyCount <= std::tuple_size<Heap::HostKeyArray>::value, "the heap keeps every slot key");

constexpr duk_uint_t kHostSlot = 0;                // target
constexpr duk_uint_t kProxySlot = 1;               // target
constexpr duk_uint_t kTargetSlot = 0;              // bound method, global member
constexpr duk_uint_t kDispIdSlot = 1;              // bound method
constexpr duk_uint_t kNameSlot = 1;                // global member
constexpr duk_idx_t kRunning = DUK_INVALID_INDEX;  // the native function now running

void* SlotKey(Heap& heap, KeyNumber key) { return heap.HostKeys()[key]; }

HostObject* HostInSlot(duk_context* ctx, Heap& heap, duk_idx_t idx) {
  return static_cast<HostObject*>(duk::SlotPointer(ctx, idx, kHostSlot, SlotKey(heap, kHostKeyNo)));
}

// The object of the bound method at idx, through its target.
HostObject* HostOfMethod(duk_context* ctx, Heap& heap, duk_idx_t idx) {
  return static_cast<HostObject*>(duk::SlotPointerVia(ctx, idx, kTargetSlot, SlotKey(heap, kTargetKeyNo),
                                                      kHostSlot, SlotKey(heap, kHostKeyNo)));
}

// Answers that mean "this member is a method, not a property".
bool MeansMethod(HRESULT hr) {
  return hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL;
}

void DeferRelease(Heap& heap, IUnknown* object) {
  if (!object) return;
  ComVariant held;
  held.vt = VT_UNKNOWN;
  held.punkVal = object;  // the reference moves into the variant
  heap.DeferRelease(std::move(held));
}

HostObject& HostAtTarget(duk_context* ctx, duk_idx_t target) {
  HostObject* host = HostInSlot(ctx, HeapOf(ctx), target);
  if (!host) ThrowHResult(ctx, CO_E_OBJNOTCONNECTED);
  return *host;
}

// Keeps the key string at `key` alive with the target at `target`, as the
// value `value` (a bound method, or true) of the target's list of kept keys.
void KeepKey(duk_context* ctx, duk_idx_t target, duk_idx_t key, duk_idx_t value) {
  target = duk_normalize_index(ctx, target);
  key = duk_normalize_index(ctx, key);
  value = duk_normalize_index(ctx, value);
  if (!duk_get_prop_literal(ctx, target, kKeptKey)) {
    duk_pop(ctx);
    duk_push_bare_object(ctx);
    duk_dup_top(ctx);
    duk_put_prop_literal(ctx, target, kKeptKey);
  }
  duk_dup(ctx, key);
  duk_dup(ctx, value);
  duk_put_prop(ctx, -3);
  duk_pop(ctx);
}

// The DISPID of the member named by the key string at `key`: asked of the
// object the first time, then kept.
HRESULT LookupId(duk_context* ctx, duk_idx_t target, HostObject& host, duk_idx_t key, DISPID* id) {
  if (!host.dispatch) return DISP_E_UNKNOWNNAME;
  const void* keyPtr = duk_get_heapptr(ctx, key);
  auto it = host.ids.find(keyPtr);
  if (it != host.ids.end()) {
    *id = it->second;
    return S_OK;
  }
  std::u16string name = TextAt(ctx, key);
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  HRESULT hr = host.dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
  if (FAILED(hr) && host.dispatchEx) {
    ComBSTR bstr(name);
    hr = host.dispatchEx->GetDispID(bstr, fdexNameCaseSensitive, id);
  }
  if (SUCCEEDED(hr) && keyPtr) {
    duk_push_true(ctx);
    KeepKey(ctx, target, key, -1);
    duk_pop(ctx);
    host.ids.emplace(keyPtr, *id);
    host.Recount();
  }
  return hr;
}

// Numbers, booleans and the like hold nothing to free.
bool HoldsNothing(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_BOOL:
    case VT_I4:
    case VT_R8:
      return true;
    default:
      return false;
  }
}

void ClearValue(VARIANT* v) {
  if (!HoldsNothing(*v)) VariantClear(v);
}

// A call's result, cleared however the call ends.
struct CallResult {
  VARIANT value;
  CallResult() {
    std::memset(&value, 0, sizeof value);
    value.vt = VT_EMPTY;
  }
  ~CallResult() { ClearValue(&value); }
  CallResult(const CallResult&) = delete;
  CallResult& operator=(const CallResult&) = delete;
};

// Argument values handed to Invoke, cleared however the call ends. DISPPARAMS
// holds them last first: the i-th script argument is at [count - 1 - i].
struct CallArguments {
  VARIANT few[6];  // most calls have a few arguments: no allocation for them
  std::vector<VARIANT> many;
  VARIANT* args = few;
  duk_idx_t count = 0;
  duk_idx_t filled = 0;

  explicit CallArguments(duk_idx_t n) : count(n) {
    if (n > 6) {
      many.resize(static_cast<size_t>(n));
      args = many.data();
    }
  }
  ~CallArguments() {
    for (duk_idx_t i = 0; i < filled; ++i) ClearValue(&args[count - 1 - i]);
  }
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;
};

// Puts a property with arguments: args[0] is the new value (the argument
// named DISPID_PROPERTYPUT), args[1 .. count - 1] its indexes, last first;
// by reference when the property takes objects only so.
HRESULT PutWithArguments(HostObject& host, DISPID id, VARIANT* args, UINT count, EXCEPINFO* ei) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{args, &named, count, 1};
  HRESULT hr = host.dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                                     nullptr, ei, nullptr);
  const bool object = args[0].vt == VT_DISPATCH || args[0].vt == VT_UNKNOWN;
  if (hr == DISP_E_MEMBERNOTFOUND && object) {
    ClearExcepInfo(ei);
    hr = host.dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUTREF, &params, nullptr,
                               ei, nullptr);
  }
  return hr;
}

// Calls member `id` with the script values at [first, first + count) as its
// arguments and pushes its result.
void CallMember(duk_context* ctx, Heap& heap, HostObject& host, DISPID id, WORD flags, duk_idx_t first,
                duk_idx_t count) {
  if (!host.dispatch) ThrowHResult(ctx, kErrNoSuchMember);
  Engine* owner = heap.CurrentEngine();
  CallArguments a(count);
  VARIANT* args = a.args;
  for (; a.filled < count; ++a.filled) ToVariant(ctx, first + a.filled, owner, &args[count - 1 - a.filled]);
  DISPPARAMS params{count ? args : nullptr, nullptr, static_cast<UINT>(count), 0};
  CallResult r;
  VARIANT* result = &r.value;
  EXCEPINFO ei{};
  UINT argErr = 0;
  HRESULT hr;
  if ((flags & DISPATCH_CONSTRUCT) && host.dispatchEx) {
    hr = host.dispatchEx->InvokeEx(id, LOCALE_USER_DEFAULT, flags, &params, result, &ei, nullptr);
  } else {
    hr = host.dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &ei, &argErr);
    if (hr == DISP_E_MEMBERNOTFOUND && flags == DISPATCH_METHOD) {
      // A property called without arguments, obj.Count(): its value.
      ClearExcepInfo(&ei);
      hr = host.dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                 &params, result, &ei, &argErr);
    }
    if (hr == DISP_E_MEMBERNOTFOUND && flags == DISPATCH_METHOD && count > 0) {
      // A property that can only be set, called with its new value last,
      // obj.Relay(1, true): a put with the arguments before it as indexes.
      // (A script cannot assign to a call, obj.Relay(1) = true, as JScript
      // pages may: the runtime calls obj.Relay(1) first, which then has no
      // value to set and fails.)
      ClearExcepInfo(&ei);
      hr = PutWithArguments(host, id, args, static_cast<UINT>(count), &ei);
    }
  }
  // A C++ method may take long: a run out of time stops at the
  // instruction after it, however few instructions come between. (Time the
  // thread's event loop spent waiting in it is not counted.)
  heap.CheckTimeAfterNativeCall();
  if (FAILED(hr)) ThrowHResult(ctx, hr, &ei);
  PushVariant(ctx, *result);
}

// The object's default value (its DISPID_VALUE property), for conversions
// to text or number; `this` is the view.
duk_ret_t DefaultValue(duk_context* ctx) {
  duk_push_this(ctx);
  HostObject* host = HostObjectAt(ctx, -1);
  if (!host || !host->dispatch) ThrowHResult(ctx, kErrNoSuchMember);
  DISPPARAMS none{};
  ComVariant result;
  EXCEPINFO ei{};
  HRESULT hr = host->dispatch->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                      &none, &result, &ei, nullptr);
  if (FAILED(hr)) ThrowHResult(ctx, hr, &ei);
  if (result.vt == VT_DISPATCH || result.vt == VT_UNKNOWN) ThrowHResult(ctx, DISP_E_TYPEMISMATCH);
  PushVariant(ctx, result);
  return 1;
}

duk_ret_t CallBoundMethod(duk_context* ctx) {
  duk_idx_t argc = duk_get_top(ctx);
  // The method keeps its target alive, so the object behind it is alive.
  Heap& heap = HeapOf(ctx);
  // obj.f(x) is a method call: an open object's member that holds a script
  // function is called, not read. A parameterised property (obj.Item(1))
  // answers DISP_E_MEMBERNOTFOUND to that and is then read as a property.
  const HostCallSite& last = heap.LastHostCall();
  if (last.runtime.method && duk::RunningFunction(ctx) == last.runtime.method) {
    CallMember(ctx, heap, *last.host, last.id, DISPATCH_METHOD, 0, argc);
    return 1;
  }
  double id = DISPID_UNKNOWN;
  auto* host = static_cast<HostObject*>(
      duk::SlotPointerViaAndNumber(ctx, kRunning, kTargetSlot, SlotKey(heap, kTargetKeyNo), kHostSlot,
                                   SlotKey(heap, kHostKeyNo), kDispIdSlot, SlotKey(heap, kDispIdKeyNo), &id));
  if (!host) ThrowHResult(ctx, CO_E_OBJNOTCONNECTED);
  CallMember(ctx, heap, *host, static_cast<DISPID>(id), DISPATCH_METHOD, 0, argc);
  return 1;
}

bool PushCachedMethod(duk_context* ctx, HostObject& host, duk_idx_t key) {
  const void* keyPtr = duk_get_heapptr(ctx, key);
  if (!keyPtr) return false;
  if (keyPtr != host.lastMethodKey) {
    auto it = host.methods.find(keyPtr);
    if (it == host.methods.end()) return false;
    host.lastMethodKey = keyPtr;
    host.lastMethod = it->second;
  }
  duk_push_heapptr(ctx, host.lastMethod);
  return true;
}

// A function that calls the member as a method of its object: made once per
// name and kept with the target, so that the next call of the same name
// finds it at once.
void PushMethod(duk_context* ctx, duk_idx_t target, HostObject& host, duk_idx_t key, DISPID id) {
  if (PushCachedMethod(ctx, host, key)) return;
  target = duk_normalize_index(ctx, target);
  key = duk_normalize_index(ctx, key);
  duk_push_c_function(ctx, CallBoundMethod, DUK_VARARGS);
  duk_idx_t fn = duk_get_top_index(ctx);
  duk_dup(ctx, target);
  duk_put_prop_literal(ctx, fn, kTargetKey);
  duk_push_int(ctx, id);
  duk_put_prop_literal(ctx, fn, kDispIdKey);
  if (!duk_is_string(ctx, key)) return;
  KeepKey(ctx, target, key, fn);
  host.lastMethodKey = duk_get_heapptr(ctx, key);
  host.lastMethod = duk_get_heapptr(ctx, fn);
  host.methods[host.lastMethodKey] = host.lastMethod;
  host.Recount();
}

// (target, key, value, receiver), the target a bound method: obj.Relay[1] =
// true puts the member with the key as its index, as obj.Relay(1, true)
// does. A member that takes no such put (a method) fails with its error
// instead of keeping the value on the function, where it would do nothing.
duk_ret_t TrapIndexedPut(duk_context* ctx) {
  Heap& heap = HeapOf(ctx);
  double id = DISPID_UNKNOWN;
  HostObject* host = HostOfMethod(ctx, heap, 0);
  if (!host || !duk::SlotNumber(ctx, 0, kDispIdSlot, SlotKey(heap, kDispIdKeyNo), &id))
    ThrowHResult(ctx, CO_E_OBJNOTCONNECTED);
  if (!host->dispatch || duk_is_symbol(ctx, 1)) ThrowHResult(ctx, kErrNoSuchMember);
  Engine* owner = heap.CurrentEngine();
  // The index (the key) and the new value, last first.
  CallArguments a(2);
  ToVariant(ctx, 1, owner, &a.args[1]);
  a.filled = 1;
  ToVariant(ctx, 2, owner, &a.args[0]);
  a.filled = 2;
  EXCEPINFO ei{};
  const HRESULT hr = PutWithArguments(*host, static_cast<DISPID>(id), a.args, 2, &ei);
  heap.CheckTimeFromNative();
  if (FAILED(hr)) ThrowHResult(ctx, hr, &ei);
  duk_push_true(ctx);
  return 1;
}

// Replaces the bound method on top of the stack with its view as a value: a
// proxy of it that calls as it does and takes indexed puts
// (TrapIndexedPut). Made once per method and kept with it, so that the
// same member read twice is the same value.
void PushIndexerInsteadOfMethod(duk_context* ctx) {
  const duk_idx_t fn = duk_get_top_index(ctx);
  if (duk_get_prop_literal(ctx, fn, kIndexerKey)) {
    duk_remove(ctx, fn);
    return;
  }
  duk_pop(ctx);
  duk_dup(ctx, fn);
  duk_push_bare_object(ctx);
  duk_push_c_function(ctx, TrapIndexedPut, 4);
  duk_put_prop_literal(ctx, -2, "set");
  duk_push_proxy(ctx, 0);
  duk_dup_top(ctx);
  duk_put_prop_literal(ctx, fn, kIndexerKey);
  duk_remove(ctx, fn);
}

bool KeyIs(duk_context* ctx, duk_idx_t key, std::string_view text) {
  duk_size_t n = 0;
  const char* s = duk_get_lstring(ctx, key, &n);
  return s && std::string_view(s, n) == text;
}

// Pushes the member `key` of the object: its value, or (at a call site, or
// when it answers as a method) a function that calls it.
void GetMember(duk_context* ctx, duk_idx_t target, HostObject& host, duk_idx_t key, bool forCall) {
  if (forCall && PushCachedMethod(ctx, host, key)) return;
  DISPID id;
  if (FAILED(LookupId(ctx, target, host, key, &id))) {
    if (forCall) ThrowHResult(ctx, kErrNoSuchMember);
    if (KeyIs(ctx, key, "toString")) {
      duk_push_c_function(ctx, DefaultValue, 0);
    } else {
      duk_push_undefined(ctx);
    }
    return;
  }
  if (forCall) {
    PushMethod(ctx, target, host, key, id);
    return;
  }
  DISPPARAMS none{};
  ComVariant result;
  EXCEPINFO ei{};
  HRESULT hr = host.dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                                     &ei, nullptr);
  if (SUCCEEDED(hr)) {
    PushVariant(ctx, result);
    return;
  }
  if (MeansMethod(hr)) {
    // Read as a value (var f = obj.Relay; obj.Relay[1] = true), not called.
    ClearExcepInfo(&ei);
    PushMethod(ctx, target, host, key, id);
    PushIndexerInsteadOfMethod(ctx);
    return;
  }
  ThrowHResult(ctx, hr, &ei);
}

void PutMember(duk_context* ctx, duk_idx_t target, HostObject& host, duk_idx_t key, duk_idx_t value) {
  if (!host.dispatch) ThrowHResult(ctx, kErrNoSuchMember);
  DISPID id;
  HRESULT hr = LookupId(ctx, target, host, key, &id);
  if (FAILED(hr) && host.dispatchEx) {
    // An expando object makes the member.
    ComBSTR bstr(TextAt(ctx, key));
    hr = host.dispatchEx->GetDispID(bstr, fdexNameEnsure | fdexNameCaseSensitive, &id);
    if (SUCCEEDED(hr) && duk_is_string(ctx, key)) {
      duk_push_true(ctx);
      KeepKey(ctx, target, key, -1);
      duk_pop(ctx);
      host.ids.emplace(duk_get_heapptr(ctx, key), id);
      host.Recount();
    }
  }
  if (FAILED(hr)) ThrowHResult(ctx, kErrNoSuchMember);
  ComVariant argument;
  ToVariant(ctx, value, HeapOf(ctx).CurrentEngine(), &argument);
  EXCEPINFO ei{};
  hr = PutWithArguments(host, id, &argument, 1, &ei);
  if (FAILED(hr)) ThrowHResult(ctx, hr, &ei);
}

bool IsToPrimitiveKey(duk_context* ctx, duk_idx_t key) {
  duk_size_t n = 0;
  const char* s = duk_get_lstring(ctx, key, &n);
  static constexpr char kToPrimitive[] = "\x81Symbol.toPrimitive\xff";
  return s && n == sizeof kToPrimitive - 1 && std::memcmp(s, kToPrimitive, n) == 0;
}

// ---- the traps: (target, key, ...) ----

// The runtime hands array-style keys (obj[2]) to the traps as numbers;
// members are named by text, as property keys are.
void NormaliseKey(duk_context* ctx, duk_idx_t key) {
  if (duk_is_number(ctx, key)) duk_to_string(ctx, key);
}

// Remembers, for the heap, the method just handed out at a call site for
// the key at index 1 of the trap (target, key, ...), when the object lists
// it (its target then keeps the key and the method alive).
// The method is on top of the stack.
void RememberCallSite(duk_context* ctx, Heap& heap, HostObject& host) {
  const void* key = duk_get_heapptr(ctx, 1);
  if (!key || key != host.lastMethodKey || !duk_is_string(ctx, 1)) return;
  double id = DISPID_UNKNOWN;
  if (!duk::SlotNumber(ctx, -1, kDispIdSlot, SlotKey(heap, kDispIdKeyNo), &id)) return;
  heap.LastHostCall() =
      HostCallSite{duk::CallSiteMethod{duk_get_heapptr(ctx, 0), const_cast<void*>(key), host.lastMethod},
                   &host, static_cast<DISPID>(id)};
}

// The method the object at the target `target` handed out for the key
// string `key` at a call site, remembered as the heap's last call; null
// when it has none (the get trap then decides).
void* CachedMethodForCall(duk_context* ctx, Heap& heap, void* target, void* key) {
  auto* host =
      static_cast<HostObject*>(duk::ObjectSlotPointer(ctx, target, kHostSlot, SlotKey(heap, kHostKeyNo)));
  if (!host) return nullptr;
  if (key != host->lastMethodKey) {
    auto it = host->methods.find(key);
    if (it == host->methods.end()) return nullptr;
    host->lastMethodKey = key;
    host->lastMethod = it->second;
  }
  double id = DISPID_UNKNOWN;
  if (!duk::ObjectSlotNumber(ctx, host->lastMethod, kDispIdSlot, SlotKey(heap, kDispIdKeyNo), &id))
    return nullptr;
  heap.LastHostCall() =
      HostCallSite{duk::CallSiteMethod{target, key, host->lastMethod}, host, static_cast<DISPID>(id)};
  return host->lastMethod;
}

// Forgets the remembered call site when it belongs to the target at idx.
void ForgetCallSite(duk_context* ctx, Heap& heap, duk_idx_t target) {
  if (heap.LastHostCall().runtime.target == duk_get_heapptr(ctx, target))
    heap.LastHostCall() = HostCallSite{};
}

duk_ret_t TrapGet(duk_context* ctx) {
  Heap& heap = HeapOf(ctx);
  // The commonest case first: the method called last, called again.
  if (duk::PushCallSiteMethod(ctx, heap.LastHostCall().runtime)) return 1;
  bool forCall = duk::CallerIsCallSetup(ctx);
  HostObject& host = HostAtTarget(ctx, 0);
  // Then a method of this object called again (only plain strings are ever
  // listed).
  if (forCall && PushCachedMethod(ctx, host, 1)) {
    RememberCallSite(ctx, heap, host);
    return 1;
  }
  NormaliseKey(ctx, 1);
  if (duk_is_symbol(ctx, 1)) {
    if (!IsToPrimitiveKey(ctx, 1)) return 0;
    duk_push_c_function(ctx, DefaultValue, 1);
    return 1;
  }
  GetMember(ctx, 0, host, 1, forCall);
  if (forCall) RememberCallSite(ctx, heap, host);
  return 1;
}

duk_ret_t TrapSet(duk_context* ctx) {
  NormaliseKey(ctx, 1);
  HostObject& host = HostAtTarget(ctx, 0);
  if (!duk_is_symbol(ctx, 1)) PutMember(ctx, 0, host, 1, 2);
  duk_push_true(ctx);
  return 1;
}

duk_ret_t TrapHas(duk_context* ctx) {
  NormaliseKey(ctx, 1);
  HostObject& host = HostAtTarget(ctx, 0);
  DISPID id;
  duk_push_boolean(ctx, !duk_is_symbol(ctx, 1) && SUCCEEDED(LookupId(ctx, 0, host, 1, &id)));
  return 1;
}

duk_ret_t TrapDelete(duk_context* ctx) {
  NormaliseKey(ctx, 1);
  HostObject& host = HostAtTarget(ctx, 0);
  bool deleted = false;
  if (host.dispatchEx && !duk_is_symbol(ctx, 1)) {
    ComBSTR bstr(TextAt(ctx, 1));
    deleted = SUCCEEDED(host.dispatchEx->DeleteMemberByName(bstr, fdexNameCaseSensitive));
    // The name is asked of the object afresh next time: it may come back
    // with another DISPID. Functions already handed out keep theirs.
    const void* keyPtr = duk_get_heapptr(ctx, 1);
    host.ids.erase(keyPtr);
    host.methods.erase(keyPtr);
    host.Recount();
    if (host.lastMethodKey == keyPtr) host.lastMethodKey = host.lastMethod = nullptr;
    ForgetCallSite(ctx, HeapOf(ctx), 0);
    if (duk_get_prop_literal(ctx, 0, kKeptKey)) {
      duk_dup(ctx, 1);
      duk_del_prop(ctx, -2);
    }
    duk_pop(ctx);
  }
  duk_push_boolean(ctx, deleted);
  return 1;
}

// The runtime lists only keys that the target has as enumerable own
// properties, so each listed name is marked there too (the values on the
// target are never read: the get trap answers).
void MarkEnumerable(duk_context* ctx, duk_idx_t target, duk_idx_t key) {
  target = duk_normalize_index(ctx, target);
  key = duk_normalize_index(ctx, key);
  duk_dup(ctx, target);
  duk_dup(ctx, key);
  duk_safe_call(
      ctx,
      [](duk_context* c, void*) -> duk_ret_t {
        // A safe call runs in its caller's frame: [target key] are on top.
        duk_push_true(c);
        duk_def_prop(c, -3,
                     DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                         DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_FORCE);
        return 0;
      },
      nullptr, 2, 1);
  duk_pop(ctx);
}

// Member names in the order the object lists them.
std::vector<std::u16string> MemberNames(HostObject& host) {
  std::vector<std::u16string> names;
  if (!host.dispatchEx) return names;
  DISPID id = DISPID_STARTENUM;
  // The bound only guards against an object whose enumeration never ends.
  for (int guard = 0; guard < 1000000; ++guard) {
    DISPID next = DISPID_UNKNOWN;
    if (host.dispatchEx->GetNextDispID(fdexEnumAll, id, &next) != S_OK) break;
    ComBSTR name;
    if (SUCCEEDED(host.dispatchEx->GetMemberName(next, &name)) && name.Get()) names.push_back(name.Str());
    id = next;
  }
  return names;
}

duk_ret_t TrapOwnKeys(duk_context* ctx) {
  HostObject& host = HostAtTarget(ctx, 0);
  std::vector<std::u16string> names = MemberNames(host);
  duk_push_array(ctx);
  duk_idx_t result = duk_get_top_index(ctx);
  duk_uarridx_t n = 0;
  for (const std::u16string& name : names) {
    PushText(ctx, name);
    MarkEnumerable(ctx, 0, -1);
    duk_put_prop_index(ctx, result, n++);
  }
  return 1;
}

// (target, this, arguments)
duk_ret_t TrapApply(duk_context* ctx) {
  HostObject& host = HostAtTarget(ctx, 0);
  auto n = static_cast<duk_idx_t>(duk_get_length(ctx, 2));
  duk_require_stack(ctx, n + 8);
  duk_idx_t first = duk_get_top(ctx);
  for (duk_idx_t i = 0; i < n; ++i) duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
  CallMember(ctx, HeapOf(ctx), host, DISPID_VALUE,
             static_cast<WORD>(DISPATCH_METHOD | (n > 0 ? DISPATCH_PROPERTYGET : 0)), first, n);
  return 1;
}

// (target, arguments, newTarget)
duk_ret_t TrapConstruct(duk_context* ctx) {
  HostObject& host = HostAtTarget(ctx, 0);
  auto n = static_cast<duk_idx_t>(duk_get_length(ctx, 1));
  duk_require_stack(ctx, n + 8);
  duk_idx_t first = duk_get_top(ctx);
  for (duk_idx_t i = 0; i < n; ++i) duk_get_prop_index(ctx, 1, static_cast<duk_uarridx_t>(i));
  CallMember(ctx, HeapOf(ctx), host, DISPID_VALUE, DISPATCH_CONSTRUCT, first, n);
  if (!duk_is_object(ctx, -1)) ThrowHResult(ctx, DISP_E_TYPEMISMATCH);
  return 1;
}

// Never runs (the apply trap answers calls); it makes the view callable.
duk_ret_t TargetFunction(duk_context*) { return 0; }

// (target, heapDestruct): script no longer reaches the view.
duk_ret_t FinalizeTarget(duk_context* ctx) {
  Heap& heap = HeapOf(ctx);
  HostObject* host = HostInSlot(ctx, heap, 0);
  if (!host) return 0;
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_literal(ctx, 0, kHostKey);
  ForgetCallSite(ctx, heap, 0);
  if (heap.HostObjects().erase(host) == 0) return 0;
  auto& views = heap.HostViews();
  auto it = views.find(host->identity.Get());
  if (it != views.end() && it->second == duk_get_heapptr(ctx, 0)) views.erase(it);
  // Released once the heap is between calls: the release may run any code.
  DeferRelease(heap, host->dispatchEx.Detach());
  DeferRelease(heap, host->dispatch.Detach());
  DeferRelease(heap, host->identity.Detach());
  delete host;
  return 0;
}

// Pushes the target and the name of the global member whose getter or
// setter is running.
void PushGlobalMember(duk_context* ctx) {
  Heap& heap = HeapOf(ctx);
  if (!duk::PushSlot(ctx, kRunning, kTargetSlot, SlotKey(heap, kTargetKeyNo))) duk_push_undefined(ctx);
  if (!duk::PushSlot(ctx, kRunning, kNameSlot, SlotKey(heap, kNameKeyNo))) duk_push_undefined(ctx);
}

duk_ret_t GlobalMemberGet(duk_context* ctx) {
  bool forCall = duk::CallerIsCallSetup(ctx);
  PushGlobalMember(ctx);
  duk_idx_t target = duk_get_top_index(ctx) - 1;
  HostObject& host = HostAtTarget(ctx, target);
  GetMember(ctx, target, host, target + 1, forCall);
  return 1;
}

duk_ret_t GlobalMemberSet(duk_context* ctx) {
  PushGlobalMember(ctx);
  duk_idx_t target = duk_get_top_index(ctx) - 1;
  HostObject& host = HostAtTarget(ctx, target);
  PutMember(ctx, target, host, target + 1, 0);
  return 0;
}

}  // namespace

void* HostMethodForCall(duk_context* ctx, void* target, void* key) {
  Heap& heap = HeapOf(ctx);
  // The commonest case first: the method called last, called again.
  const duk::CallSiteMethod& last = heap.LastHostCall().runtime;
  if (last.method && last.target == target && last.key == key) return last.method;
  return CachedMethodForCall(ctx, heap, target, key);
}

void PushHostHandler(duk_context* ctx) {
  // The slot keys, interned here and kept alive for the heap's life.
  Heap& heap = HeapOf(ctx);
  for (size_t i = 0; i < kKeyCount; ++i) {
    duk_push_string(ctx, kSlotKeys[i]);
    heap.HostKeys()[i] = duk_get_heapptr(ctx, -1);
    heap.Keep(ctx, -1);
    duk_pop(ctx);
  }
  duk_push_bare_object(ctx);
  const struct {
    const char* name;
    duk_c_function fn;
    duk_idx_t nargs;
  } traps[] = {
      {"get", TrapGet, 3},
      {"set", TrapSet, 4},
      {"has", TrapHas, 2},
      {"deleteProperty", TrapDelete, 2},
      {"ownKeys", TrapOwnKeys, 1},
      {"apply", TrapApply, 3},
      {"construct", TrapConstruct, 3},
  };
  for (const auto& trap : traps) {
    duk_push_c_function(ctx, trap.fn, trap.nargs);
    duk_put_prop_string(ctx, -2, trap.name);
  }
}

HostObject* HostObjectAt(duk_context* ctx, duk_idx_t idx) {
  if (!duk_is_object(ctx, idx)) return nullptr;
  // Only the bridge's own objects hold these keys, and always first. A
  // method handed out stands for its object, as it always has.
  Heap& heap = HeapOf(ctx);
  if (HostObject* host = HostInSlot(ctx, heap, idx)) return host;
  double id;
  if (!duk::SlotNumber(ctx, idx, kDispIdSlot, SlotKey(heap, kDispIdKeyNo), &id)) return nullptr;
  return HostOfMethod(ctx, heap, idx);
}

void PushHostObject(duk_context* ctx, IUnknown* object) {
  Heap& heap = HeapOf(ctx);
  ComPtr<IUnknown> identity;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.AddressOf()))) ||
      !identity)
    identity = object;
  auto& views = heap.HostViews();
  auto it = views.find(identity.Get());
  if (it != views.end()) {
    // Pushing the target back cancels a pending finalization.
    duk_push_heapptr(ctx, it->second);
    if (!duk::PushSlot(ctx, -1, kProxySlot, SlotKey(heap, kProxyKeyNo))) duk_push_undefined(ctx);
    duk_remove(ctx, -2);
    return;
  }

  auto owned = std::make_unique<HostObject>();
  owned->identity = identity;
  object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(owned->dispatch.AddressOf()));
  object->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(owned->dispatchEx.AddressOf()));
  // From here the heap owns the record: the target's finalizer, or the
  // heap's end, deletes it, whatever fails below.
  heap.HostObjects().insert(owned.get());
  HostObject* host = owned.release();

  duk_push_c_function(ctx, TargetFunction, DUK_VARARGS);
  duk_idx_t target = duk_get_top_index(ctx);
  duk_push_pointer(ctx, host);
  duk_put_prop_literal(ctx, target, kHostKey);
  duk_dup(ctx, target);
  heap.PushKept(ctx, heap.HostHandlerSlot());
  duk_push_proxy(ctx, 0);
  duk_dup_top(ctx);
  duk_put_prop_literal(ctx, target, kProxyKey);
  duk_dup(ctx, target);
  duk_put_prop_literal(ctx, target, kSelfKey);
  duk_push_c_function(ctx, FinalizeTarget, 2);
  duk_set_finalizer(ctx, target);
  views[host->identity.Get()] = duk_get_heapptr(ctx, target);
  duk_remove(ctx, target);
}

void DefineGlobalMembers(duk_context* ctx, duk_idx_t globalIdx, duk_idx_t itemIdx) {
  globalIdx = duk_normalize_index(ctx, globalIdx);
  itemIdx = duk_normalize_index(ctx, itemIdx);
  HostObject* host = HostObjectAt(ctx, itemIdx);
  if (!host) return;
  std::vector<std::u16string> names = MemberNames(*host);
  duk_get_prop_literal(ctx, itemIdx, kSelfKey);  // the target, through the proxy
  duk_idx_t target = duk_get_top_index(ctx);
  for (const std::u16string& name : names) {
    PushText(ctx, name);
    duk_idx_t key = duk_get_top_index(ctx);
    duk_dup(ctx, key);
    if (duk_has_prop(ctx, globalIdx)) {  // the language's own globals win
      duk_pop(ctx);
      continue;
    }
    for (duk_c_function fn : {GlobalMemberGet, GlobalMemberSet}) {
      duk_push_c_function(ctx, fn, fn == GlobalMemberGet ? 0 : 1);
      duk_dup(ctx, target);
      duk_put_prop_literal(ctx, -2, kTargetKey);
      duk_dup(ctx, key);
      duk_put_prop_literal(ctx, -2, kNameKey);
    }
    duk_def_prop(ctx, globalIdx,
                 DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE |
                     DUK_DEFPROP_CLEAR_ENUMERABLE);
  }
  duk_pop(ctx);
}

}  // namespace platform::script
