#include "objects/base/collections.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

#include "common/dispatch_helpers.h"
#include "platform/com/enum_variant.h"

namespace {

constexpr DISPID kUnresolvedDispId = static_cast<DISPID>(0xDEADBEA7);

using Snapshot = std::shared_ptr<const std::vector<CollectionElement>>;

// A name made of decimal digits only (the empty name included) names an
// element by position; the value saturates so that a long run of digits is
// simply past the end.
bool PositionFromName(std::u16string_view name, LONG* position) {
  std::int64_t value = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    value = std::min<std::int64_t>(value * 10 + (c - u'0'), 0x7FFFFFFF);
  }
  *position = static_cast<LONG>(value);
  return true;
}

ComPtr<IPlaceHolder> AsPlaceHolder(IUnknown* object) { return ComPtr<IPlaceHolder>::QueryFrom(object); }

// The function that a placeholder calls to leave its collection: one
// operation of the collection, bound to it. It holds the collection so that
// a placeholder that outlives it never calls freed memory; its IDestroy (the
// placeholder's tear-down) lets the collection go, which ends the cycle
// collection - placeholder - function.
class CMethodFunction final
    : public platform::DispatchObject<CMethodFunction, _IFunction, IDestroy, IAgileObject> {
 public:
  using Member = HRESULT (CObjectCollection::*)(VARIANT);

  CMethodFunction(ComPtr<CObjectCollection> collection, Member member)
      : collection_(std::move(collection)), member_(member) {}

  static platform::DispTable<CMethodFunction> DispatchMembers() {
    static const platform::DispMember<CMethodFunction> kMembers[] = {
        platform::DispMethod(u"Call", DISPID_VALUE, &CMethodFunction::Call),
    };
    return kMembers;
  }

  STDMETHODIMP Call(VARIANT argument, VARIANT* result) override {
    ComPtr<CObjectCollection> collection;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      collection = collection_;
    }
    if (!collection || !member_) return E_FAIL;
    return (collection.Get()->*member_)(argument);
  }

  STDMETHODIMP Destroy() override {
    ComPtr<CObjectCollection> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped = std::move(collection_);
    return S_OK;
  }

 private:
  std::mutex mutex_;
  ComPtr<CObjectCollection> collection_;  // guarded by mutex_
  const Member member_;
};

// What a collection's enumerator walks: the elements as they were when it
// was made, a snapshot of the element list, so that script changing the
// collection (or its owner closing it) never leaves it with positions into
// a list that moved. Each element is read when it is fetched, on the
// fetching thread (through the global interface table), so the enumerator
// is agile.
class CollectionEnumSource final : public platform::EnumVariantSource {
 public:
  // The enumerator and each of its clones hold the collection, so it
  // outlives this source.
  CollectionEnumSource(const CObjectCollection* collection, Snapshot snapshot)
      : collection_(collection), snapshot_(std::move(snapshot)) {}

  size_t Count() const override { return snapshot_->size(); }

  HRESULT Read(size_t index, VARIANT* out) const override {
    collection_->ElementValue(*(*snapshot_)[index]).Detach(out);
    return S_OK;
  }

 private:
  const CObjectCollection* const collection_;
  const Snapshot snapshot_;
};

}  // namespace

// ---- CObjectCollection: the owner's side ----

CObjectCollection::CObjectCollection(REFIID elementIid)
    : elementIid_(elementIid), addDispId_(kUnresolvedDispId) {
  if (const auto* add = DispatchMembers().FindName(u"Add")) addDispId_ = add->id;
}

CObjectCollection::~CObjectCollection() = default;

void CObjectCollection::SetNotifier(ref<CollectionNotifier> notifier) {
  ref<CollectionNotifier> old;  // let go after the lock
  CLockGuard guard(&lock_);
  old = std::move(notifier_);
  notifier_ = std::move(notifier);
}

std::vector<CollectionElement> CObjectCollection::Elements() const {
  CLockGuard guard(&lock_);
  return elements_;
}

LONG CObjectCollection::Size() const {
  CLockGuard guard(&lock_);
  return static_cast<LONG>(elements_.size());
}

ComPtr<IUnknown> CObjectCollection::Resolve(const CComGITPtr2<IUnknown>& element) {
  ComPtr<IUnknown> object;
  if (FAILED(element.CopyTo(object.AddressOf()))) return nullptr;
  ComPtr<IPlaceHolder> placeholder = AsPlaceHolder(object.Get());
  if (!placeholder) return object;
  ComVariant dependant;
  if (FAILED(placeholder->get_Dependant(&dependant)) || dependant.vt != VT_UNKNOWN) return nullptr;
  return ComPtr<IUnknown>(dependant.punkVal);
}

ComVariant CObjectCollection::ElementValue(const CComGITPtr2<IUnknown>& element) const {
  ComVariant value;
  ComPtr<IUnknown> object = Resolve(element);
  if (!object) return value;
  void* asked = nullptr;
  if (FAILED(object->QueryInterface(elementIid_, &asked)) || !asked) return value;
  // The element interfaces are dual: the pointer is an IDispatch.
  value.vt = VT_DISPATCH;
  value.pdispVal = static_cast<IDispatch*>(asked);
  return value;
}

bool CObjectCollection::Erase(const CollectionElement& element) {
  CollectionElement dropped;  // let go after the lock
  CLockGuard guard(&lock_);
  auto it = std::find(elements_.begin(), elements_.end(), element);
  if (it == elements_.end()) return false;
  if (notifier_) notifier_->OnRemove(**it);
  dropped = std::move(*it);
  elements_.erase(it);
  return true;
}

void CObjectCollection::Clear() {
  std::vector<CollectionElement> dropped;  // let go after the lock
  CLockGuard guard(&lock_);
  if (notifier_) notifier_->OnClear();
  dropped.swap(elements_);
}

void CObjectCollection::Close() {
  std::vector<CollectionElement> dropped;
  ref<CollectionNotifier> notifier;
  CLockGuard guard(&lock_);
  dropped.swap(elements_);
  notifier = std::move(notifier_);
  closed_ = true;
}

// ---- Elements and searches ----

ComPtr<IUnknown> CObjectCollection::ElementFrom(const VARIANT& value) const {
  ComVariant object;
  if (FAILED(VariantCopyInd(&object, &value))) return nullptr;
  if (object.vt != VT_DISPATCH && FAILED(object.ChangeType(VT_DISPATCH))) return nullptr;
  if (!object.pdispVal) return nullptr;
  void* asked = nullptr;
  if (FAILED(object.pdispVal->QueryInterface(elementIid_, &asked)) || !asked) return nullptr;
  ComPtr<IUnknown> held = ComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(asked));
  return ComPtr<IUnknown>::QueryFrom(held.Get());
}

CollectionElement CObjectCollection::FindByName(const std::vector<CollectionElement>& elements,
                                                BSTR name) const {
  const std::u16string_view wanted(name, SysStringLen(name));
  for (const CollectionElement& element : elements) {
    ComPtr<IDispatch> object = ComPtr<IDispatch>::QueryFrom(Resolve(*element).Get());
    ComVariant own;
    if (!object || !TryGetPropertyByName(object.Get(), u"Name", &own)) continue;
    if (own.vt != VT_BSTR && FAILED(own.ChangeType(VT_BSTR))) continue;
    // Case matters, as it does in script.
    if (std::u16string_view(own.bstrVal, SysStringLen(own.bstrVal)) == wanted) return element;
  }
  return nullptr;
}

CollectionElement CObjectCollection::Find(const VARIANT& index) const {
  ComVariant key;
  if (FAILED(VariantCopyInd(&key, &index))) return nullptr;
  const std::vector<CollectionElement> elements = Elements();
  switch (key.vt) {
    case VT_I2:
    case VT_I4:
    case VT_UI1: {
      if (FAILED(key.ChangeType(VT_I4))) return nullptr;
      if (key.lVal < 0 || static_cast<size_t>(key.lVal) >= elements.size()) return nullptr;
      return elements[static_cast<size_t>(key.lVal)];
    }
    case VT_BSTR:
      return FindByName(elements, key.bstrVal);
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      ComPtr<IUnknown> wanted = ComPtr<IUnknown>::QueryFrom(key.punkVal);
      if (!wanted) return nullptr;
      for (const CollectionElement& element : elements) {
        ComPtr<IUnknown> object;
        if (FAILED(element->CopyTo(object.AddressOf()))) continue;
        if (object.Get() == wanted.Get()) return element;
        ComPtr<IPlaceHolder> placeholder = AsPlaceHolder(object.Get());
        ComVariant dependant;
        if (placeholder && SUCCEEDED(placeholder->get_Dependant(&dependant)) && dependant.vt == VT_UNKNOWN &&
            ComPtr<IUnknown>::QueryFrom(dependant.punkVal).Get() == wanted.Get()) {
          return element;
        }
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

HRESULT CObjectCollection::Store(IUnknown* object) {
  auto element = std::make_shared<CComGITPtr2<IUnknown>>();
  RETURN_IF_FAILED(element->AttachUnknown(object));
  CLockGuard guard(&lock_);
  if (closed_) return E_UNEXPECTED;
  elements_.push_back(element);
  if (notifier_) notifier_->OnAdd(*element);
  return S_OK;
}

// ---- IDispatch ----

STDMETHODIMP CObjectCollection::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP CObjectCollection::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CObjectCollection::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  HRESULT hr = DispatchMembers().GetIDsOfNames(riid, names, count, ids);
  if (hr != DISP_E_UNKNOWNNAME && hr != DISP_E_MEMBERNOTFOUND) return hr;
  if (count != 1 || !names || !names[0] || !ids) return hr;
  LONG position = 0;
  if (!PositionFromName(names[0], &position) || position >= Size()) return hr;
  ids[0] = DISPID_COLLECTION_FIRSTELEMENT + position;
  return S_OK;
}

STDMETHODIMP CObjectCollection::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                       VARIANT* result, EXCEPINFO*, UINT* argErr) {
  HRESULT hr = DispatchMembers().Invoke(this, id, riid, flags, params, result, argErr);
  if (hr != DISP_E_MEMBERNOTFOUND && hr != DISP_E_UNKNOWNNAME) return hr;
  if (id < DISPID_COLLECTION_FIRSTELEMENT || id > DISPID_COLLECTION_FIRSTELEMENT + Size()) return hr;
  ComVariant position(static_cast<LONG>(id - DISPID_COLLECTION_FIRSTELEMENT));
  return platform::CallGuarded([&] {
    if (flags == DISPATCH_PROPERTYGET) {
      ComVariant item;
      RETURN_IF_FAILED(get_Item(position, &item));
      if (result) {
        VariantClear(result);
        item.Detach(result);
      }
      return S_OK;
    }
    if (flags == DISPATCH_PROPERTYPUT) {
      if (!params || params->cArgs < 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
      return put_Item(position, params->rgvarg[0]);
    }
    return hr;
  });
}

// ---- IGenericCollection ----

STDMETHODIMP CObjectCollection::get_Item(VARIANT index, VARIANT* item) {
  if (!item) return E_POINTER;
  VariantClear(item);
  return platform::CallGuarded([&] {
    CollectionElement found = Find(index);
    if (!found) return E_INVALIDARG;
    ComVariant value = ElementValue(*found);
    if (value.vt != VT_DISPATCH) return E_INVALIDARG;
    return value.Detach(item);
  });
}

STDMETHODIMP CObjectCollection::put_Item(VARIANT index, VARIANT item) {
  return platform::CallGuarded([&] {
    CollectionElement found = Find(index);
    if (!found) return E_INVALIDARG;
    ComPtr<IUnknown> object = ElementFrom(item);
    if (!object) return E_FAIL;
    auto fresh = std::make_shared<CComGITPtr2<IUnknown>>();
    RETURN_IF_FAILED(fresh->AttachUnknown(object.Get()));

    CollectionElement replaced;  // let go after the lock
    CLockGuard guard(&lock_);
    if (closed_) return E_UNEXPECTED;
    auto it = std::find(elements_.begin(), elements_.end(), found);
    // Removed by another caller since it was found.
    if (it == elements_.end()) return E_INVALIDARG;
    if (notifier_) notifier_->OnRemove(**it);
    replaced = std::move(*it);
    *it = fresh;
    if (notifier_) notifier_->OnAdd(*fresh);
    return S_OK;
  });
}

STDMETHODIMP CObjectCollection::get__NewEnum(IUnknown** enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = nullptr;
  return platform::CallGuarded([&] {
    auto source = std::make_shared<const CollectionEnumSource>(
        this, std::make_shared<const std::vector<CollectionElement>>(Elements()));
    ComPtr<IEnumVARIANT> made;
    RETURN_IF_FAILED(platform::CreateEnumVariant(source, Identity(), platform::EnumVariantThreading::kAgile,
                                                 made.AddressOf()));
    *enumerator = made.Detach();
    return S_OK;
  });
}

STDMETHODIMP CObjectCollection::get_Count(LONG* count) {
  if (!count) return E_POINTER;
  *count = Size();
  return S_OK;
}

STDMETHODIMP CObjectCollection::get_length(LONG* count) { return get_Count(count); }

STDMETHODIMP CObjectCollection::Add(VARIANT object) {
  return platform::CallGuarded([&] {
    ComVariant value;
    RETURN_IF_FAILED(VariantCopyInd(&value, &object));
    // A placeholder (made by a page's view) is stored itself.
    ComPtr<IPlaceHolder> placeholder;
    if (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) {
      placeholder = AsPlaceHolder(value.punkVal);
    } else {
      ComVariant unknown;
      if (SUCCEEDED(VariantChangeType(&unknown, &value, 0, VT_UNKNOWN)))
        placeholder = AsPlaceHolder(unknown.punkVal);
    }
    // Anything else must be an object of the element interface.
    ComPtr<IUnknown> stored =
        placeholder ? ComPtr<IUnknown>::QueryFrom(placeholder.Get()) : ElementFrom(value);
    if (!stored) return E_FAIL;
    // Stored and announced; a placeholder then gets the function that takes
    // it out again and enters its page's context.
    RETURN_IF_FAILED(Store(stored.Get()));
    if (placeholder) {
      ComPtr<CMethodFunction> remover = platform::MakeComObject<CMethodFunction>(
          ComPtr<CObjectCollection>(this), &CObjectCollection::Remove);
      placeholder->Register(remover.Get());
    }
    return S_OK;
  });
}

STDMETHODIMP CObjectCollection::Remove(VARIANT index) {
  return platform::CallGuarded([&] {
    CollectionElement found = Find(index);
    if (!found) return E_INVALIDARG;
    return Erase(found) ? S_OK : E_INVALIDARG;
  });
}

STDMETHODIMP CObjectCollection::GetSafeArray(LONG type, VARIANT* array) {
  if (!array) return E_POINTER;
  if (type != VT_DISPATCH && type != VT_UNKNOWN) return E_INVALIDARG;
  return platform::CallGuarded([&] {
    const std::vector<CollectionElement> elements = Elements();
    SAFEARRAY* made =
        SafeArrayCreateVector(static_cast<VARTYPE>(type), 0, static_cast<ULONG>(elements.size()));
    if (!made) return E_FAIL;
    for (size_t i = 0; i < elements.size(); ++i) {
      ComVariant value = ElementValue(*elements[i]);
      ComVariant asType;
      IUnknown* cell = nullptr;  // an element without an object stays null
      if (value.vt == VT_DISPATCH &&
          SUCCEEDED(VariantChangeType(&asType, &value, 0, static_cast<VARTYPE>(type)))) {
        cell = asType.punkVal;
      }
      LONG at = static_cast<LONG>(i);
      HRESULT hr = SafeArrayPutElement(made, &at, cell);
      if (FAILED(hr)) {
        SafeArrayDestroy(made);
        return hr;
      }
    }
    VariantClear(array);
    array->vt = static_cast<VARTYPE>(VT_ARRAY | type);
    array->parray = made;
    return S_OK;
  });
}

// ---- IReadOnlyTest ----

STDMETHODIMP CObjectCollection::TestInvoke(DISPID* id, DISPPARAMS* params, WORD*) {
  if (!id) return E_POINTER;
  if (*id != addDispId_) return S_OK;
  // A page may add exactly one object of the element interface; it is
  // wrapped in a placeholder that its view then binds to the page.
  if (!params || params->cArgs != 1 || !params->rgvarg) return E_FAIL;
  return platform::CallGuarded([&] {
    ComPtr<IUnknown> object = ElementFrom(params->rgvarg[0]);
    if (!object) return E_FAIL;
    ComPtr<CCollectionPlaceHolder> placeholder = platform::MakeComObject<CCollectionPlaceHolder>();
    RETURN_IF_FAILED(placeholder->put_Dependant(ComVariant(object.Get())));
    VARIANT& argument = params->rgvarg[0];
    VariantClear(&argument);
    argument.vt = VT_UNKNOWN;
    argument.punkVal = placeholder->Identity();
    argument.punkVal->AddRef();
    return S_OK;
  });
}

STDMETHODIMP CObjectCollection::TestResult(DISPID) { return S_OK; }

// ---- CCollectionPlaceHolder ----

CCollectionPlaceHolder::~CCollectionPlaceHolder() { LetGo(); }

STDMETHODIMP CCollectionPlaceHolder::get_Context(IDataContext** context) {
  if (!context) return E_POINTER;
  *context = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  return context_.CopyTo(context);
}

STDMETHODIMP CCollectionPlaceHolder::put_Context(IDataContext* context) {
  CComGITPtr2<IDataContext> fresh;
  if (context) RETURN_IF_FAILED(fresh.Attach(context));
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(context_, fresh);  // the old registration goes with `fresh`, after the lock
  return S_OK;
}

STDMETHODIMP CCollectionPlaceHolder::get_Dependant(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantClear(value);
  ComPtr<IUnknown> object;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!dependant_.IsEmpty()) dependant_.CopyTo(object.AddressOf());
  }
  value->vt = VT_UNKNOWN;
  value->punkVal = object.Detach();
  return S_OK;
}

STDMETHODIMP CCollectionPlaceHolder::put_Dependant(VARIANT value) {
  ComVariant given;
  RETURN_IF_FAILED(VariantCopyInd(&given, &value));
  CComGITPtr2<IUnknown> fresh;
  if ((given.vt == VT_DISPATCH || given.vt == VT_UNKNOWN) && given.punkVal) {
    RETURN_IF_FAILED(fresh.AttachUnknown(given.punkVal));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(dependant_, fresh);
  return S_OK;
}

STDMETHODIMP CCollectionPlaceHolder::Register(IDispatch* callOb) {
  CComGITPtr2<IDispatch> fresh;
  if (callOb) RETURN_IF_FAILED(fresh.Attach(callOb));
  ComPtr<IDataContext> context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(callback_, fresh);
    if (!context_.IsEmpty()) context_.CopyTo(context.AddressOf());
  }
  if (context) context->AddDependantObject(this);
  return S_OK;
}

STDMETHODIMP CCollectionPlaceHolder::Remove() {
  ComPtr<IDispatch> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!callback_.IsEmpty()) callback_.CopyTo(callback.AddressOf());
  }
  // The collection's function finds the element that is this placeholder
  // and drops it, telling its notifier.
  if (callback) CallScriptCallback(callback.Get(), ComVariant(Identity()), nullptr);
  // Then the wrapped object and the function are torn down.
  LetGo();
  return S_OK;
}

void CCollectionPlaceHolder::LetGo() {
  CComGITPtr2<IDataContext> context;
  CComGITPtr2<IUnknown> dependant;
  CComGITPtr2<IDispatch> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(context_, context);
    std::swap(dependant_, dependant);
    std::swap(callback_, callback);
  }
  // The wrapped object and the function are torn down; the context is the
  // page host's and is only let go.
  ComPtr<IUnknown> object;
  if (!dependant.IsEmpty() && SUCCEEDED(dependant.CopyTo(object.AddressOf()))) {
    if (ComPtr<IDestroy> destroy = ComPtr<IDestroy>::QueryFrom(object.Get())) destroy->Destroy();
  }
  ComPtr<IDispatch> function;
  if (!callback.IsEmpty() && SUCCEEDED(callback.CopyTo(function.AddressOf()))) {
    if (ComPtr<IDestroy> destroy = ComPtr<IDestroy>::QueryFrom(function.Get())) destroy->Destroy();
  }
}
