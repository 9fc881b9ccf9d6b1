// Script collections: how script sees the library's lists of objects (the
// scheduler's Schedules, PublicHolidays and timers, a packet filter's
// Callbacks).
//
// A collection holds script objects of one interface I as registrations in
// the global interface table, so that its owner's threads can reach them;
// the owner hears of every change through a notifier. An element that a
// page adds through its read-only view is stored wrapped in a placeholder
// bound to the page's data context, so that it leaves the collection when
// the page goes; wherever script reads elements, the placeholder stands for
// the object it wraps.
//
//   using Schedules = STLObjectCollection<ISchedule>;
//   ComPtr<Schedules> schedules = platform::MakeComObject<Schedules>();
//   schedules->SetNotifier(new SchedNotifier(this));
//   ...
//   for (const CollectionElement& element : schedules->Elements()) {
//     ComPtr<IUnknown> object = CObjectCollection::Resolve(*element);
//     ...
//   }
//   schedules->Close();   // the owner's teardown
//
// Script indexes a collection by position (coll(0), coll.Item(0), coll[0]),
// by the elements' "Name" (coll("Front")) or by the object itself, and
// enumerates it with `new Enumerator(coll)`.
//
// Threads: collections are free-threaded. Script changes them on its thread
// while the owner walks them on its own threads; every access to the element
// list happens under the collection's lock, and the lock is never held while
// an element or script is called (searches and conversions work on a
// snapshot of the list taken under it). Walks and enumerators see the
// snapshot taken when they began.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "common/lock.h"
#include "common/refcounted.h"
#include "objects/base/data_context.h"
#include "objects/base/git_ref.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/object.h"

constexpr DISPID DISPID_COLLECTION_COUNT = 301;
constexpr DISPID DISPID_COLLECTION_ADD = 302;
constexpr DISPID DISPID_COLLECTION_REMOVE = 303;
constexpr DISPID DISPID_COLLECTION_GETSAFEARRAY = 304;
constexpr DISPID DISPID_COLLECTION_LENGTH = 305;
// Element n of a collection, as script's coll[n] names it.
constexpr DISPID DISPID_COLLECTION_FIRSTELEMENT = 0x10000;

struct IGenericCollection : IDispatch {
  // The element found by the index (a position, the elements' "Name", or
  // the object), as VT_DISPATCH of the element interface.
  STDMETHOD(get_Item)(VARIANT index, VARIANT* item) = 0;
  STDMETHOD(put_Item)(VARIANT index, VARIANT item) = 0;
  // An IEnumVARIANT over the elements.
  STDMETHOD(get__NewEnum)(IUnknown** enumerator) = 0;
  STDMETHOD(get_Count)(LONG* count) = 0;
  STDMETHOD(Add)(VARIANT object) = 0;
  STDMETHOD(Remove)(VARIANT index) = 0;
  // A vector of every element, of type VT_DISPATCH or VT_UNKNOWN.
  STDMETHOD(GetSafeArray)(LONG type, VARIANT* array) = 0;
  STDMETHOD(get_length)(LONG* count) = 0;

  static platform::DispTable<IGenericCollection> DispatchMembers() {
    static const platform::DispMember<IGenericCollection> kMembers[] = {
        platform::DispProp(u"Item", DISPID_VALUE, &IGenericCollection::get_Item,
                           &IGenericCollection::put_Item),
        platform::DispProp(u"_NewEnum", DISPID_NEWENUM, &IGenericCollection::get__NewEnum),
        platform::DispProp(u"Count", DISPID_COLLECTION_COUNT, &IGenericCollection::get_Count),
        platform::DispMethod(u"Add", DISPID_COLLECTION_ADD, &IGenericCollection::Add),
        platform::DispMethod(u"Remove", DISPID_COLLECTION_REMOVE, &IGenericCollection::Remove),
        platform::DispMethod(u"GetSafeArray", DISPID_COLLECTION_GETSAFEARRAY,
                             &IGenericCollection::GetSafeArray),
        platform::DispProp(u"length", DISPID_COLLECTION_LENGTH, &IGenericCollection::get_length),
    };
    return kMembers;
  }
};
LV_INTERFACE_ID(IGenericCollection, 0x6F773357, 0x46CF, 0x4195, 0x84, 0xC8, 0xD7, 0xF3, 0x67, 0x64, 0x21,
                0xCD);

// A function object of the library: calling it (as a function, or its Call
// member) calls one bound operation with one argument.
struct _IFunction : IDispatch {
  // DISPID_VALUE.
  STDMETHOD(Call)(VARIANT argument, VARIANT* result) = 0;
};
LV_INTERFACE_ID(_IFunction, 0x2E0B7C41, 0x5A3D, 0x4E9F, 0x9C, 0x17, 0x6B, 0x28, 0x0D, 0xF4, 0x93, 0x5E);

// One element: its registration, shared by the list and by the snapshots
// taken of it, so that a walk or an enumerator keeps every element it saw
// readable after script has removed it. The registration never changes
// while the element exists.
using CollectionElement = std::shared_ptr<const CComGITPtr2<IUnknown>>;

// Told of every change, on the thread that makes it and under the
// collection's lock, so that notices arrive in the order of the changes. A
// notifier must not call script, and must not take a lock that is held
// while the same collection is asked for a snapshot.
struct CollectionNotifier : RefCounted {
  virtual void OnAdd(const CComGITPtr2<IUnknown>& element) {}
  virtual void OnRemove(const CComGITPtr2<IUnknown>& element) {}
  // The collection was emptied by its owner; no per-element notices follow.
  virtual void OnClear() {}
};

// The collection. STLObjectCollection<I> names the element interface; the
// behaviour does not depend on it beyond the interface asked of elements.
class CObjectCollection : public platform::AgileComObject<IGenericCollection, IReadOnlyTest> {
 public:
  // Elements are objects that answer `elementIid` (an interface derived
  // from IDispatch).
  explicit CObjectCollection(REFIID elementIid);

  // ---- The owner's side (any thread) ----

  // Installs the notifier (null removes it).
  void SetNotifier(ref<CollectionNotifier> notifier);
  // The elements now, in order.
  std::vector<CollectionElement> Elements() const;
  LONG Size() const;
  // The object an element stands for, valid on the calling thread: the
  // object itself, or the object a placeholder wraps. Null when it cannot be
  // read.
  static ComPtr<IUnknown> Resolve(const CComGITPtr2<IUnknown>& element);
  // The element's object as script reads it: VT_DISPATCH of the element
  // interface (a placeholder unwrapped); VT_EMPTY when there is none.
  ComVariant ElementValue(const CComGITPtr2<IUnknown>& element) const;
  // Removes that element (OnRemove first); false when it is no longer in
  // the collection.
  bool Erase(const CollectionElement& element);
  // Empties the collection: OnClear, then every element dropped without
  // per-element notices.
  void Clear();
  // The owner's teardown (owners must call it): every element dropped
  // without notices, the notifier removed, which also ends the references
  // between the collection and its page placeholders. Later additions are
  // refused (E_UNEXPECTED); script may still hold the collection, and reads
  // it empty.
  void Close();

  // The DISPID of "Add", which a page's view rewrites.
  DISPID AddDispId() const { return addDispId_; }

  // ---- IDispatch: the table's members, then the element DISPIDs ----

  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override;

  // ---- IGenericCollection ----

  STDMETHODIMP get_Item(VARIANT index, VARIANT* item) override;
  STDMETHODIMP put_Item(VARIANT index, VARIANT item) override;
  STDMETHODIMP get__NewEnum(IUnknown** enumerator) override;
  STDMETHODIMP get_Count(LONG* count) override;
  STDMETHODIMP Add(VARIANT object) override;
  STDMETHODIMP Remove(VARIANT index) override;
  STDMETHODIMP GetSafeArray(LONG type, VARIANT* array) override;
  STDMETHODIMP get_length(LONG* count) override;

  // ---- IReadOnlyTest: a page's Add stores a placeholder ----

  STDMETHODIMP TestInvoke(DISPID* id, DISPPARAMS* params, WORD* flags) override;
  STDMETHODIMP TestResult(DISPID id) override;

 protected:
  ~CObjectCollection() override;

 private:
  // The object of a value as an element (its identity); null when the value
  // holds no object answering the element interface.
  ComPtr<IUnknown> ElementFrom(const VARIANT& value) const;
  // The element the index names, searched in a snapshot; null when none.
  CollectionElement Find(const VARIANT& index) const;
  CollectionElement FindByName(const std::vector<CollectionElement>& elements, BSTR name) const;
  HRESULT Store(IUnknown* object);

  const IID elementIid_;
  DISPID addDispId_;
  mutable CCriticalSectionEx lock_;
  std::vector<CollectionElement> elements_;  // guarded by lock_
  ref<CollectionNotifier> notifier_;         // guarded by lock_
  bool closed_ = false;                      // guarded by lock_
};

template <typename I>
class STLObjectCollection final : public CObjectCollection {
 public:
  STLObjectCollection() : CObjectCollection(uuidof<I>()) {}
};

// The placeholder of an element added through a page's view: it wraps the
// object, belongs to the page's data context, and holds the function that
// takes it out of the collection again. Free-threaded.
class CCollectionPlaceHolder final : public platform::AgileComObject<IPlaceHolder> {
 public:
  CCollectionPlaceHolder() = default;

  // Context: the context, as registered (null and the table's error when
  // none). Put registers it; null lets it go.
  STDMETHODIMP get_Context(IDataContext** context) override;
  STDMETHODIMP put_Context(IDataContext* context) override;
  // Dependant: the wrapped object as VT_UNKNOWN (null when none). Put takes
  // VT_DISPATCH and VT_UNKNOWN; any other value lets the object go.
  STDMETHODIMP get_Dependant(VARIANT* value) override;
  STDMETHODIMP put_Dependant(VARIANT value) override;
  // Keeps `callOb` as the removal function, then enters this placeholder
  // into its context (when it has one).
  STDMETHODIMP Register(IDispatch* callOb) override;
  // Calls the removal function with this placeholder (the collection drops
  // it), tears down the wrapped object and the function (IDestroy, where
  // they have it) and lets go of everything. A second call does nothing.
  STDMETHODIMP Remove() override;

 private:
  ~CCollectionPlaceHolder() override;
  // Tears down and lets go of what is still held.
  void LetGo();

  std::mutex mutex_;  // guards the three references (never held while calling out)
  CComGITPtr2<IDataContext> context_;
  CComGITPtr2<IUnknown> dependant_;
  CComGITPtr2<IDispatch> callback_;
};
