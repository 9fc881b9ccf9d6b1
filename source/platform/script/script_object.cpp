/*
 * Exposes a script object to C++ as IDispatchEx. A DISPID comes from the heap's name table
 * (IdForName, NameForId) and so stands for a name rather than for a member of one object. Each
 * member call first checks, through Usable, that it is on the heap's home thread and that the view
 * is connected, then takes a strong heap pointer, a Heap::Scope and an Engine::Entry for the
 * owner, and does its script work inside heap->Protected on the chosen context. Script errors from
 * Invoke go to the owner engine, or into the exception record when there is none; a Release away
 * from home queues the view for the home thread.
 */
#include "platform/script/script_object.h"

#include <algorithm>

#include "platform/base/strings.h"
#include "platform/script/convert.h"
#include "platform/script/engine.h"

namespace platform::script {
namespace {

// A C++ call into script with no engine to report to: the error goes back
// in the exception record.
HRESULT FailWithoutEngine(ScriptErrorInfo& error, EXCEPINFO* excepinfo) {
  // With no record to fill, only the error code reaches the caller; with one, DISP_E_EXCEPTION
  // tells the caller to read scode, description and source from it.
  if (!excepinfo) return error.scode;
  *excepinfo = EXCEPINFO{};
  excepinfo->scode = error.scode;
  excepinfo->bstrDescription =
      SysAllocStringLen(error.description.data(), static_cast<UINT>(error.description.size()));
  excepinfo->bstrSource = SysAllocStringLen(error.source.data(), static_cast<UINT>(error.source.size()));
  return DISP_E_EXCEPTION;
}

// The name of an own or inherited member equal to `name` without regard to
// case, when there is one; the object is at obj.
bool FindNoCase(duk_context* ctx, duk_idx_t obj, std::u16string_view name, std::u16string* found) {
  // Walks the prototype chain from the object itself. Each pass enumerates one object's own keys,
  // non-enumerable ones included, then replaces that object on the stack with its prototype, until
  // the prototype is not an object. The stack ends as it began in both outcomes.
  duk_dup(ctx, obj);
  while (duk_is_object(ctx, -1)) {
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
    while (duk_next(ctx, -1, 0)) {
      std::u16string key = TextAt(ctx, -1);
      duk_pop(ctx);
      if (EqualsNoCase(key, name)) {
        // Pops the enumerator and the object being searched; the key was popped already.
        duk_pop_2(ctx);
        *found = std::move(key);
        return true;
      }
    }
    // Pops this level's enumerator; the next two steps put the prototype in the object's place.
    duk_pop(ctx);
    duk_get_prototype(ctx, -1);
    duk_remove(ctx, -2);
  }
  // Pops the non-object that ended the chain.
  duk_pop(ctx);
  return false;
}

}  // namespace

ScriptObject::ScriptObject(Heap* heap, uint32_t slot, void* heapPtr, Engine* owner)
    : core_(heap->Core()), heap_(heap), slot_(slot), heapPtr_(heapPtr), owner_(owner) {}

STDMETHODIMP ScriptObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The three dispatch interfaces share one pointer; IScriptObjectView is a separate base and gets
  // its own.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDispatchEx) {
    *ppv = static_cast<IDispatchEx*>(this);
  } else if (riid == IID_IScriptObjectView) {
    *ppv = static_cast<IScriptObjectView*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) ScriptObject::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

STDMETHODIMP_(ULONG) ScriptObject::Release() {
  ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left != 0) return left;
  // On the home thread with the heap still alive, the view is forgotten under the heap's scope and
  // freed at once.
  if (std::this_thread::get_id() == core_->home) {
    if (std::shared_ptr<Heap> heap = core_->heap.lock()) {
      Heap::Scope scope(*heap);
      heap->ForgetView(this);
      delete this;
      return 0;
    }
  }
  {
    // Elsewhere the heap is not ours to touch: its home thread frees the
    // view (or the heap's end does).
    std::lock_guard<std::mutex> lock(core_->mutex);
    // While the core is alive the home thread frees queued views; once it is not, nothing else
    // will, so the view is deleted here.
    if (core_->alive) {
      core_->releasedAway.push_back(this);
      return 0;
    }
  }
  delete this;
  return 0;
}

// Takes a reference only while the count is above zero, so a view whose last Release has begun is
// not revived. The exchange retries when another thread changes the count between the load and the
// swap.
bool ScriptObject::TryAddRef() {
  ULONG n = refs_.load(std::memory_order_relaxed);
  do {
    if (n == 0) return false;
  } while (!refs_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
  return true;
}

void ScriptObject::Disconnect() { heap_->ForgetView(this); }

HRESULT ScriptObject::Usable() const {
  if (std::this_thread::get_id() != core_->home) return RPC_E_WRONG_THREAD;
  if (!connected_) return CO_E_OBJNOTCONNECTED;
  return S_OK;
}

STDMETHODIMP ScriptObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP ScriptObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

// Only the first name is resolved, case-sensitively. Further names would be parameter names, which
// script functions lack: they come back as DISPID_UNKNOWN and the call fails with
// DISP_E_UNKNOWNNAME even though ids[0] is set.
STDMETHODIMP ScriptObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return E_INVALIDARG;
  HRESULT hr = ResolveName(names[0] ? std::u16string_view(names[0]) : std::u16string_view(), 0, &ids[0]);
  // Script functions have no named parameters.
  for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (SUCCEEDED(hr) && count > 1) hr = DISP_E_UNKNOWNNAME;
  return hr;
}

STDMETHODIMP ScriptObject::GetDispID(BSTR name, DWORD flags, DISPID* id) {
  if (!id) return E_POINTER;
  // The length comes from the BSTR itself, so embedded nulls stay part of the name; a null BSTR is
  // the empty name.
  return ResolveName(std::u16string_view(name ? name : u"", SysStringLen(name)), flags, id);
}

// Tries in turn an exact match, own or inherited; a case-insensitive search when asked; and, with
// fdexNameEnsure, a new own property set to undefined. The DISPID is for the name actually found,
// so a case-insensitive ask for "LENGTH" gets the id of "length".
HRESULT ScriptObject::ResolveName(std::u16string_view name, DWORD flags, DISPID* id) {
  *id = DISPID_UNKNOWN;
  RETURN_IF_FAILED(Usable());
  std::shared_ptr<Heap> heap = core_->heap.lock();
  if (!heap) return CO_E_OBJNOTCONNECTED;
  Heap::Scope scope(*heap);
  Engine::Entry entry(*heap, owner_);
  duk_context* ctx = heap->CallContext(owner_ ? owner_->Context() : heap->Main());
  std::u16string found;
  bool exists = false;
  bool ok = heap->Protected(
      ctx,
      [&](duk_context* c) {
        Push(c);
        duk_idx_t obj = duk_get_top_index(c);
        PushText(c, name);
        if (duk_has_prop(c, obj)) {
          exists = true;
          found.assign(name);
        } else if ((flags & fdexNameCaseInsensitive) && FindNoCase(c, obj, name, &found)) {
          exists = true;
        } else if (flags & fdexNameEnsure) {
          PushText(c, name);
          duk_push_undefined(c);
          duk_put_prop(c, obj);
          exists = true;
          found.assign(name);
        }
      },
      nullptr);
  // A throw inside the work (a getter or trap, say) is dropped and reported only as E_FAIL.
  if (!ok) return E_FAIL;
  if (!exists) return DISP_E_UNKNOWNNAME;
  *id = heap->IdForName(found);
  return S_OK;
}

STDMETHODIMP ScriptObject::Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* excepinfo, UINT*) {
  return InvokeEx(id, lcid, flags, params, result, excepinfo, nullptr);
}

STDMETHODIMP ScriptObject::InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                    EXCEPINFO* excepinfo, IServiceProvider*) {
  // The outputs are cleared before any early return, so a failed call never leaves stale values in
  // them.
  if (result) VariantInit(result);
  if (excepinfo) *excepinfo = EXCEPINFO{};
  RETURN_IF_FAILED(Usable());
  std::shared_ptr<Heap> heap = core_->heap.lock();
  if (!heap) return CO_E_OBJNOTCONNECTED;
  DISPPARAMS none{};
  if (!params) params = &none;
  if (params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg) ||
      (params->cNamedArgs && !params->rgdispidNamedArgs))
    return E_INVALIDARG;
  std::u16string name;
  // DISPID_VALUE needs no name: it means the object itself.
  if (id != DISPID_VALUE && !heap->NameForId(id, &name)) return DISP_E_MEMBERNOTFOUND;

  // Named arguments come first in rgvarg; positional ones follow, last first.
  const UINT named = params->cNamedArgs;
  const UINT positional = params->cArgs - named;
  const VARIANT* thisArg = nullptr;
  const VARIANT* putValue = nullptr;
  // If a named DISPID is given twice, the later entry wins.
  for (UINT i = 0; i < named; ++i) {
    if (params->rgdispidNamedArgs[i] == DISPID_THIS) thisArg = &params->rgvarg[i];
    if (params->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT) putValue = &params->rgvarg[i];
  }
  // A put with no named value takes rgvarg[named], the last argument in call order: with two
  // positional arguments and none named, that is rgvarg[0].
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !putValue && positional > 0)
    putValue = &params->rgvarg[named];

  // Holds the view through the call, so script that drops the last C++ reference to it cannot free
  // it mid-call.
  ComPtr<ScriptObject> keep(this);
  Heap::Scope scope(*heap);
  Engine::Entry entry(*heap, owner_);
  duk_context* ctx = heap->CallContext(owner_ ? owner_->Context() : heap->Main());
  HRESULT hr = S_OK;
  ScriptErrorInfo error;
  bool ok = heap->Protected(
      ctx,
      [&](duk_context* c) {
        Push(c);
        duk_idx_t obj = duk_get_top_index(c);
        auto pushArguments = [&] {
          // Room for the arguments plus the function, `this` and a few more values.
          duk_require_stack(c, static_cast<duk_idx_t>(positional) + 4);
          // Reverses rgvarg into call order: with cArgs 3 and one named, rgvarg[2] is pushed first
          // and rgvarg[1] second, while rgvarg[0] is the named one.
          for (UINT i = 0; i < positional; ++i) PushVariant(c, params->rgvarg[params->cArgs - 1 - i]);
          return static_cast<duk_idx_t>(positional);
        };
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
          // The object itself cannot be assigned to, and any put arguments other than the value
          // are ignored.
          if (id == DISPID_VALUE) {
            hr = DISP_E_MEMBERNOTFOUND;
          } else if (!putValue) {
            hr = DISP_E_PARAMNOTOPTIONAL;
          } else {
            PushText(c, name);
            PushVariant(c, *putValue);
            duk_put_prop(c, obj);
          }
          return;
        }
        if (id == DISPID_VALUE) {
          duk_dup(c, obj);
        } else {
          PushText(c, name);
          duk_get_prop(c, obj);
        }
        duk_idx_t member = duk_get_top_index(c);
        bool callable = duk_is_callable(c, member);
        // Construct is checked before method, so a request with both flags constructs.
        if ((flags & DISPATCH_CONSTRUCT) && callable) {
          duk_dup(c, member);
          duk_new(c, pushArguments());
        } else if ((flags & DISPATCH_METHOD) && callable) {
          duk_dup(c, member);
          // A member is called on its object; the object itself (a
          // function) on whatever `this` the caller names.
          if (thisArg) {
            PushVariant(c, *thisArg);
          } else if (id == DISPID_VALUE) {
            duk_push_undefined(c);
          } else {
            duk_dup(c, obj);
          }
          duk_call_method(c, pushArguments());
        } else if (flags & DISPATCH_PROPERTYGET) {
          // The default value is the object turned to a primitive, except that a Date stays an
          // object so that C++ can still read it as a Date.
          if (id == DISPID_VALUE && !duk::IsDate(c, member)) duk_to_primitive(c, member, DUK_HINT_NONE);
          duk_dup(c, member);
        } else {
          // A member that cannot be called, asked for as a method only, counts as not found.
          hr = DISP_E_MEMBERNOTFOUND;
          return;
        }
        // The top of the stack holds the call's return, the new object or the property's value.
        if (result) ToVariant(c, -1, owner_, result);
      },
      &error);
  if (!ok)
    return owner_ ? owner_->FailWith(error, entry.Outermost(), excepinfo)
                  : FailWithoutEngine(error, excepinfo);
  return hr;
}

STDMETHODIMP ScriptObject::DeleteMemberByName(BSTR name, DWORD flags) {
  DISPID id;
  HRESULT hr =
      ResolveName(std::u16string_view(name ? name : u"", SysStringLen(name)), flags & ~fdexNameEnsure, &id);
  if (hr == DISP_E_UNKNOWNNAME) return S_OK;
  RETURN_IF_FAILED(hr);
  return DeleteMemberByDispID(id);
}

STDMETHODIMP ScriptObject::DeleteMemberByDispID(DISPID id) {
  RETURN_IF_FAILED(Usable());
  std::shared_ptr<Heap> heap = core_->heap.lock();
  if (!heap) return CO_E_OBJNOTCONNECTED;
  std::u16string name;
  if (!heap->NameForId(id, &name)) return DISP_E_MEMBERNOTFOUND;
  Heap::Scope scope(*heap);
  Engine::Entry entry(*heap, owner_);
  duk_context* ctx = heap->CallContext(owner_ ? owner_->Context() : heap->Main());
  bool deleted = false;
  bool ok = heap->Protected(
      ctx,
      [&](duk_context* c) {
        Push(c);
        PushText(c, name);
        // False for a member that cannot be deleted, such as a non-configurable one, rather than
        // an error.
        deleted = duk_del_prop(c, -2);
      },
      nullptr);
  // A member that cannot be deleted stays: S_FALSE, as for sealed members.
  return ok && deleted ? S_OK : S_FALSE;
}

STDMETHODIMP ScriptObject::GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) {
  if (!properties) return E_POINTER;
  *properties = 0;
  RETURN_IF_FAILED(Usable());
  std::shared_ptr<Heap> heap = core_->heap.lock();
  if (!heap) return CO_E_OBJNOTCONNECTED;
  std::u16string name;
  if (!heap->NameForId(id, &name)) return DISP_E_MEMBERNOTFOUND;
  Heap::Scope scope(*heap);
  Engine::Entry entry(*heap, owner_);
  duk_context* ctx = heap->CallContext(owner_ ? owner_->Context() : heap->Main());
  bool exists = false, callable = false;
  bool ok = heap->Protected(
      ctx,
      [&](duk_context* c) {
        Push(c);
        PushText(c, name);
        // The name is duplicated because duk_has_prop consumes it; the object then sits at -3, and
        // at -2 for the read that follows.
        duk_dup_top(c);
        exists = duk_has_prop(c, -3);
        duk_get_prop(c, -2);
        callable = duk_is_callable(c, -1);
      },
      nullptr);
  if (!ok || !exists) return DISP_E_MEMBERNOTFOUND;
  // Every existing member is reported as readable and writable; whether it is callable decides the
  // call and construct bits, and `fetch` keeps only the bits asked for.
  DWORD all =
      fdexPropCanGet | fdexPropCanPut | fdexPropCanPutRef |
      (callable ? fdexPropCanCall | fdexPropCanConstruct : fdexPropCannotCall | fdexPropCannotConstruct) |
      fdexPropCannotSourceEvents;
  *properties = all & fetch;
  return S_OK;
}

STDMETHODIMP ScriptObject::GetMemberName(DISPID id, BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  RETURN_IF_FAILED(Usable());
  std::shared_ptr<Heap> heap = core_->heap.lock();
  if (!heap) return CO_E_OBJNOTCONNECTED;
  std::u16string text;
  if (!heap->NameForId(id, &text)) return DISP_E_MEMBERNOTFOUND;
  *name = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *name ? S_OK : E_OUTOFMEMORY;
}

bool ScriptObject::DateValue(DATE* value) {
  if (FAILED(Usable())) return false;
  std::shared_ptr<Heap> heap = core_->heap.lock();
  if (!heap) return false;
  Heap::Scope scope(*heap);
  // Only reads the object's date value, so it enters no engine; the push and the pop keep the
  // stack balanced.
  duk_context* ctx = heap->CallContext(owner_ ? owner_->Context() : heap->Main());
  Push(ctx);
  bool isDate = duk::IsDate(ctx, -1);
  if (isDate) *value = TimeValueToDate(duk::DateValue(ctx, -1));
  duk_pop(ctx);
  return isDate;
}

STDMETHODIMP ScriptObject::GetNextDispID(DWORD, DISPID id, DISPID* next) {
  if (!next) return E_POINTER;
  *next = DISPID_UNKNOWN;
  RETURN_IF_FAILED(Usable());
  std::shared_ptr<Heap> heap = core_->heap.lock();
  if (!heap) return CO_E_OBJNOTCONNECTED;
  Heap::Scope scope(*heap);
  Engine::Entry entry(*heap, owner_);
  duk_context* ctx = heap->CallContext(owner_ ? owner_->Context() : heap->Main());
  // The own enumerable members, in the language's order. A walk from the
  // start takes the list once and follows it (a snapshot, so that walking a
  // large array is not quadratic); asking from any other member looks it
  // up in the list of the last walk, or takes the list again.
  auto position = std::find(enumeration_.begin(), enumeration_.end(), id);
  // A fresh list is taken when the walk starts or the given id is not in the last list, such as
  // after the object changed or another walk ran.
  if (id == DISPID_STARTENUM || position == enumeration_.end()) {
    std::vector<DISPID> ids;
    bool ok = heap->Protected(
        ctx,
        [&](duk_context* c) {
          Push(c);
          duk_enum(c, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
          while (duk_next(c, -1, 0)) {
            // Each key goes through the heap's name table, so every name listed gets a DISPID that
            // Invoke can turn back into the name.
            ids.push_back(heap->IdForName(TextAt(c, -1)));
            duk_pop(c);
          }
        },
        nullptr);
    if (!ok) return E_FAIL;
    enumeration_ = std::move(ids);
    if (id == DISPID_STARTENUM) {
      if (enumeration_.empty()) return S_FALSE;
      *next = enumeration_.front();
      return S_OK;
    }
    position = std::find(enumeration_.begin(), enumeration_.end(), id);
    if (position == enumeration_.end()) return S_FALSE;
  }
  // With the list [a, b, c], the id of b gives c and the id of c gives S_FALSE.
  if (++position == enumeration_.end()) return S_FALSE;
  *next = *position;
  return S_OK;
}

STDMETHODIMP ScriptObject::GetNameSpaceParent(IUnknown** parent) {
  if (parent) *parent = nullptr;
  // Script objects report no enclosing namespace.
  return E_NOTIMPL;
}

}  // namespace platform::script
