/*
 * Implements the wrappers that pages reach the library through: read-only views that forward
 * dispatch calls to a target, the data context that stands in front of Global, and the event and
 * script placeholders that undo what pages registered. Each call through a view or the context
 * goes through ViewInvoke. It copies the arguments and lets a target with IReadOnlyTest refuse or
 * rewrite the call. It hands any placeholder found in the first argument the caller's context,
 * then wraps returned objects in new views on that same context. A placeholder registers itself
 * with that context, whose DestroyDependantObjects later calls each one's Remove, reaching Global
 * through a GlobalHold.
 */
#include "objects/events/read_only_view.h"

#include <new>
#include <string>
#include <utility>

#include "common/dispatch_helpers.h"
#include "objects/events/global_link.h"
#include "platform/base/strings.h"

namespace {

// The one object a VARIANT holds (VT_UNKNOWN or VT_DISPATCH), or null.
IUnknown* ObjectIn(const VARIANT& value) {
  // punkVal and pdispVal share one slot of the VARIANT union, so either tag yields the pointer;
  // any other type, VT_BYREF forms included, gives null.
  if (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) return value.punkVal;
  return nullptr;
}

// A call through a view of `target` bound to `context`.
HRESULT ViewInvoke(IDispatch* target, IDataContext* context, DISPID id, REFIID iid, LCID lcid, WORD flags,
                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  // The page's arguments as values: nothing the target does reaches the
  // page's variables.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The target and its TestInvoke see only this copy, so rewriting the first argument never
  // touches the caller's DISPPARAMS; a null params counts as a call with no arguments.
  CDispParams copy(params ? *params : none);
  RETURN_IF_FAILED(copy.Status());

  // A view without a target has nothing to call.
  if (!target) return (flags & DISPATCH_PROPERTYPUT) ? DISP_E_MEMBERNOTFOUND : E_FAIL;

  // The target decides whether the call may go through, and in what form.
  auto test = ComPtr<IReadOnlyTest>::QueryFrom(target);
  // Any TestInvoke failure, including a rewrite that finds no arguments, reaches the caller as
  // DISP_E_MEMBERNOTFOUND rather than its own code.
  if (test) {
    if (FAILED(test->TestInvoke(&id, copy.Get(), &flags))) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS* args = copy.Get();
    // DISPPARAMS keeps arguments in reverse, so rgvarg[cArgs - 1] is the first one, e.g. rgvarg[2]
    // of a three-argument call; after a rewrite it holds the placeholder, which learns this call's
    // context before the target registers it there.
    if (args->cArgs > 0) {
      auto placeholder = ComPtr<IPlaceHolder>::QueryFrom(ObjectIn(args->rgvarg[args->cArgs - 1]));
      if (placeholder) placeholder->put_Context(context);
    }
  } else if (flags & DISPATCH_PROPERTYPUT) {
    // Without IReadOnlyTest no property put reaches the target; gets and method calls still do.
    return DISP_E_MEMBERNOTFOUND;
  }

  // The call itself, with the copied arguments.
  HRESULT hr = target->Invoke(id, iid, lcid, flags, copy.Get(), result, excep, argErr);

  // Objects handed out stay behind a view unless the target says not.
  if (FAILED(hr) || !result || result->vt != VT_DISPATCH || !result->pdispVal) return hr;
  // A failing TestResult lets the object reach the page unwrapped.
  if (test && FAILED(test->TestResult(id))) return hr;
  ComPtr<IDispatch> view;
  // When no view can be made, the object is dropped and the call reports E_FAIL even though the
  // target succeeded.
  if (FAILED(CreateReadOnlyView(result->pdispVal, context, view.AddressOf()))) {
    VariantClear(result);
    return E_FAIL;
  }
  VariantClear(result);
  result->vt = VT_DISPATCH;
  // The view holds its own reference to the original object; VariantClear released the result's.
  result->pdispVal = view.Detach();
  return hr;
}

// What both placeholders share: the context and the Dependant.
class PlaceHolderBase : public platform::AgileComObject<IPlaceHolder> {
 public:
  // The context is stored as IUnknown and queried back to IDataContext on each get; with none set,
  // the out value is null and the result S_OK.
  STDMETHODIMP get_Context(IDataContext** context) override {
    if (!context) return E_POINTER;
    *context = nullptr;
    ComPtr<IUnknown> held = Context();
    if (!held) return S_OK;
    return held->QueryInterface(uuidof<IDataContext>(), reinterpret_cast<void**>(context));
  }
  STDMETHODIMP put_Context(IDataContext* context) override {
    // The old context is moved into a local that outlives the locked block, so its release, which
    // may run other objects' code, happens with the mutex free.
    ComPtr<IUnknown> old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old = std::exchange(context_, ComPtr<IUnknown>::QueryFrom(context));
    }
    return S_OK;
  }
  STDMETHODIMP get_Dependant(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    std::lock_guard<std::mutex> lock(mutex_);
    // VariantCopyInd gives the caller an independent copy of the stored value.
    return VariantCopyInd(value, &dependant_);
  }
  STDMETHODIMP put_Dependant(VARIANT value) override {
    ComVariant copy;
    // Copied and resolved before locking, so a failed copy leaves the stored dependant untouched.
    RETURN_IF_FAILED(VariantCopyInd(&copy, &value));
    ComVariant old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old = std::exchange(dependant_, std::move(copy));
    }
    return S_OK;
  }
  STDMETHODIMP Register(IDispatch*) override {
    ComPtr<IDataContext> context;
    // Adds this placeholder to its context's dependant list; with no context set nothing is added
    // and the call still succeeds. The IDispatch argument is not used.
    get_Context(context.AddressOf());
    if (!context) return S_OK;
    return context->AddDependantObject(this);
  }

 protected:
  ComPtr<IUnknown> Context() {
    std::lock_guard<std::mutex> lock(mutex_);
    return context_;
  }
  ComVariant Dependant() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dependant_;
  }
  void ClearDependant() {
    // old is declared before the lock_guard, so it is destroyed after the guard unlocks and the
    // released value never runs code under the mutex.
    ComVariant old;
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::exchange(dependant_, ComVariant());
  }
  void ReleaseContext() { put_Context(nullptr); }

 private:
  std::mutex mutex_;
  ComPtr<IUnknown> context_;  // guarded by mutex_
  ComVariant dependant_;      // guarded by mutex_
};

class EventPlaceHolder : public PlaceHolderBase {
 public:
  // The dependant is coerced to an unsigned 32-bit handler ID: the number 17 or the text "17" give
  // 17, and a value that does not convert gives 0. Without a current Global, or one lacking
  // IGlobalPageLink, only the context is let go.
  STDMETHODIMP Remove() override {
    ComVariant dependant = Dependant();
    ComVariant number;
    ULONG id = SUCCEEDED(VariantChangeType(&number, &dependant, 0, VT_UI4)) ? number.ulVal : 0;
    {
      GlobalHold global;
      if (auto* link = global ? dynamic_cast<IGlobalPageLink*>(global.Get()) : nullptr) {
        link->UnRegisterForEvent(id);
      }
    }
    ReleaseContext();
    return S_OK;
  }

 protected:
  // The final release undoes the registration too, whether or not a context ever called Remove.
  ~EventPlaceHolder() override { Remove(); }
};

class ScriptPlaceHolder : public PlaceHolderBase {
 public:
  STDMETHODIMP Remove() override {
    ComVariant dependant = Dependant();
    // Empty or null means there is nothing to remove: ClearDependant empties the value after a
    // removal, so later Remove calls, the destructor's among them, only let go of the context.
    if (dependant.vt != VT_EMPTY && dependant.vt != VT_NULL) {
      ComVariant text;
      if (SUCCEEDED(VariantChangeType(&text, &dependant, 0, VT_BSTR))) {
        {
          GlobalHold global;
          if (auto* link = global ? dynamic_cast<IGlobalPageLink*>(global.Get()) : nullptr) {
            // A BSTR may hold embedded nulls, so the view is sized by SysStringLen rather than by
            // a terminator.
            link->RemoveScript(std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal)));
          }
        }
        ClearDependant();
      }
    }
    ReleaseContext();
    return S_OK;
  }

 protected:
  ~ScriptPlaceHolder() override { Remove(); }
};

struct ContextMember {
  const char16_t* name;
  DISPID id;
};
// The data context's own members, matched case-insensitively by GetIDsOfNames before Global is
// asked.
constexpr ContextMember kContextMembers[] = {
    {u"DestroyDependantObjects", DISPID_DATACONTEXT_DESTROYDEPENDANTS},
    {u"AddDependantObject", DISPID_DATACONTEXT_ADDDEPENDANT},
    {u"RemoveDependantObject", DISPID_DATACONTEXT_REMOVEDEPENDANT},
    {u"_Breakout", DISPID_DATACONTEXT_BREAKOUT},
};
// Every DISPID from 130 to 140 belongs to the context: Invoke never forwards one to Global, and
// those that are none of the four members get DISP_E_MEMBERNOTFOUND.
constexpr DISPID kFirstContextDispId = 130;
constexpr DISPID kLastContextDispId = 140;

}  // namespace

// ---- The view ----

void CReadOnlyView::Init(IDispatch* target, IDataContext* context) {
  // The new references are taken before locking and the old ones are swapped into these locals,
  // which outlive the lock_guard, so the previous target and context are released with the mutex
  // free.
  ComPtr<IDispatch> oldTarget(target);
  ComPtr<IDataContext> oldContext(context);
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(target_, oldTarget);
  std::swap(context_, oldContext);
}

STDMETHODIMP CReadOnlyView::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

STDMETHODIMP CReadOnlyView::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CReadOnlyView::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  ComPtr<IDispatch> target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = target_;
  }
  if (!target) return E_FAIL;
  return target->GetIDsOfNames(iid, names, count, lcid, ids);
}

STDMETHODIMP CReadOnlyView::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  // Both are copied under the lock and used without it, so a concurrent Destroy cannot free them
  // mid-call and a slow target never blocks other callers.
  ComPtr<IDispatch> target;
  ComPtr<IDataContext> context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = target_;
    context = context_;
  }
  return platform::CallGuarded([&] {
    return ViewInvoke(target.Get(), context.Get(), id, iid, lcid, flags, params, result, excep, argErr);
  });
}

// Afterwards the view answers every call as one without a target: E_FAIL, or DISP_E_MEMBERNOTFOUND
// for puts.
STDMETHODIMP CReadOnlyView::Destroy() {
  Init(nullptr, nullptr);
  return S_OK;
}

HRESULT CreateReadOnlyView(IDispatch* target, IDataContext* context, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return platform::CallGuarded([&] {
    ComPtr<CReadOnlyView> view = platform::MakeComObject<CReadOnlyView>();
    view->Init(target, context);
    *out = view.Detach();
    return S_OK;
  });
}

// ---- The data context ----

CDataContext::~CDataContext() { DestroyDependantObjects(); }

// self_ is a counted reference to this object, so the context keeps itself alive until Destroy
// clears it; until then the destructor, which undoes the remaining placeholders, cannot run.
void CDataContext::Init(IDispatch* global) {
  ComPtr<IDispatch> oldTarget(global);
  ComPtr<IDataContext> oldSelf(this);
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(target_, oldTarget);
  std::swap(self_, oldSelf);
}

STDMETHODIMP CDataContext::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

STDMETHODIMP CDataContext::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CDataContext::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  if (!names || !ids) return E_INVALIDARG;
  // Only a single-name lookup can match the context's own members; multi-name lookups and
  // unmatched names go to Global.
  if (count == 1 && names[0]) {
    for (const ContextMember& member : kContextMembers) {
      if (platform::EqualsNoCase(names[0], member.name)) {
        ids[0] = member.id;
        return S_OK;
      }
    }
  }
  ComPtr<IDispatch> target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = target_;
  }
  if (!target) return E_FAIL;
  return target->GetIDsOfNames(iid, names, count, lcid, ids);
}

STDMETHODIMP CDataContext::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  if (id >= kFirstContextDispId && id <= kLastContextDispId) {
    const UINT argCount = params ? params->cArgs : 0;
    switch (id) {
      case DISPID_DATACONTEXT_DESTROYDEPENDANTS:
        return DestroyDependantObjects();
      case DISPID_DATACONTEXT_ADDDEPENDANT:
      case DISPID_DATACONTEXT_REMOVEDEPENDANT: {
        // Exactly one argument, the placeholder; VariantCopyInd lets it arrive by reference as
        // well.
        if (argCount != 1) return DISP_E_BADPARAMCOUNT;
        ComVariant argument;
        RETURN_IF_FAILED(VariantCopyInd(&argument, &params->rgvarg[0]));
        auto placeholder = ComPtr<IPlaceHolder>::QueryFrom(ObjectIn(argument));
        if (!placeholder) return DISP_E_TYPEMISMATCH;
        return id == DISPID_DATACONTEXT_ADDDEPENDANT ? AddDependantObject(placeholder.Get())
                                                     : RemoveDependantObject(placeholder.Get());
      }
      case DISPID_DATACONTEXT_BREAKOUT: {
        // _Breakout hands out the target itself, Global unwrapped rather than a view; without a
        // result slot the reference is released on return.
        ComPtr<IDispatch> global;
        RETURN_IF_FAILED(_Breakout(global.AddressOf()));
        if (result) {
          VariantClear(result);
          result->vt = VT_DISPATCH;
          result->pdispVal = global.Detach();
        }
        return S_OK;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
  // Any other DISPID is a view call on Global with this object as the context, so objects Global
  // returns become views bound here and rewritten registrations land here.
  ComPtr<IDispatch> target;
  ComPtr<IDataContext> context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = target_;
    context = self_;
  }
  return platform::CallGuarded([&] {
    return ViewInvoke(target.Get(), context.Get(), id, iid, lcid, flags, params, result, excep, argErr);
  });
}

STDMETHODIMP CDataContext::DestroyDependantObjects() {
  std::vector<ComPtr<IPlaceHolder>> dependants;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping empties the list under the lock; placeholders added while these are being removed
    // go into the fresh list and wait for the next call.
    dependants.swap(dependants_);
  }
  // Undone outside the lock: a placeholder calls into Global.
  for (const ComPtr<IPlaceHolder>& placeholder : dependants) placeholder->Remove();
  return S_OK;
}

STDMETHODIMP CDataContext::AddDependantObject(IPlaceHolder* placeholder) {
  if (!placeholder) return E_INVALIDARG;
  return platform::CallGuarded([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    // Duplicates are not checked: a placeholder added twice is removed twice.
    dependants_.emplace_back(placeholder);
    return S_OK;
  });
}

STDMETHODIMP CDataContext::RemoveDependantObject(IPlaceHolder* placeholder) {
  if (!placeholder) return E_INVALIDARG;
  // It stays listed: DestroyDependantObjects undoes it once more, which
  // does no harm.
  return placeholder->Remove();
}

STDMETHODIMP CDataContext::_Breakout(IDispatch** global) {
  if (!global) return E_POINTER;
  *global = nullptr;
  ComPtr<IDispatch> target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = target_;
  }
  if (!target) return E_FAIL;
  return target->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(global));
}

STDMETHODIMP CDataContext::Destroy() {
  ComPtr<IDispatch> target;
  ComPtr<IDataContext> self;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = std::move(target_);
    self = std::move(self_);
  }
  // The last references may go here, with the lock free.
  return S_OK;
}

size_t CDataContext::DependantCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dependants_.size();
}

HRESULT CreateDataContext(IDispatch* global, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return platform::CallGuarded([&] {
    ComPtr<CDataContext> context = platform::MakeComObject<CDataContext>();
    context->Init(global);
    *out = static_cast<IDataContext*>(context.Detach());
    return S_OK;
  });
}

// ---- Placeholders ----

HRESULT CreatePlaceHolder(PlaceHolderKind kind, const VARIANT& dependant, IPlaceHolder** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return platform::CallGuarded([&] {
    ComPtr<IPlaceHolder> placeholder;
    if (kind == PlaceHolderKind::kEvent) {
      placeholder = ComPtr<IPlaceHolder>(platform::MakeComObject<EventPlaceHolder>().Get());
    } else {
      placeholder = ComPtr<IPlaceHolder>(platform::MakeComObject<ScriptPlaceHolder>().Get());
    }
    RETURN_IF_FAILED(placeholder->put_Dependant(dependant));
    *out = placeholder.Detach();
    return S_OK;
  });
}

// The placeholder takes a resolved copy of the first argument through put_Dependant before
// VariantClear frees it; the slot then owns the placeholder's reference as VT_UNKNOWN.
HRESULT ReplaceFirstArgumentWithPlaceHolder(PlaceHolderKind kind, DISPPARAMS* params) {
  if (!params || params->cArgs == 0) return DISP_E_BADPARAMCOUNT;
  VARIANT& first = params->rgvarg[params->cArgs - 1];
  ComPtr<IPlaceHolder> placeholder;
  RETURN_IF_FAILED(CreatePlaceHolder(kind, first, placeholder.AddressOf()));
  VariantClear(&first);
  first.vt = VT_UNKNOWN;
  first.punkVal = placeholder.Detach();
  return S_OK;
}
