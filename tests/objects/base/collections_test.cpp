// Script collections: indexing, enumeration (also from script), additions,
// replacements and removals with their notices, the page-bound placeholder,
// and an owner's thread walking a collection while script changes it.
#include "objects/base/collections.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/common_test_util.h"
#include "common/dispatch_helpers.h"
#include "platform/base/strings.h"
#include "platform/com/apartment_test_support.h"
#include "platform/script/script_test_util.h"
#include "support/dispatch_stub.h"

// ---- Test parts ----

// The element interface of the tests (a schedule stands in this place).
struct ITestItem : IDispatch {
  // The one method NameOf relies on. Every check in these tests identifies an element by the name
  // read through it.
  STDMETHOD(get_Name)(BSTR* name) = 0;
};
// Gives ITestItem the interface ID that QueryFrom uses and that WatchedCollection passes to
// CObjectCollection as its element interface.
LV_INTERFACE_ID(ITestItem, 0x7A51C2E0, 0x44B1, 0x4F0A, 0x9D, 0x3E, 0x12, 0x8C, 0x66, 0x0F, 0xB2, 0x41);

namespace {

using apartment_test::Worker;
using common_test::WaitUntil;
using platform::FromUtf8;
using platform::MakeComObject;
using platform::ToUtf8;
using script_test::RefCount;

// A test element exposing Name to script through its dispatch table. It counts Destroy calls so a
// test can see a page-bound element torn down once. It is agile so the walker and helper threads
// can call it directly.
class Item : public platform::DispatchObject<Item, ITestItem, IDestroy, IAgileObject> {
 public:
  explicit Item(std::u16string name) : name_(std::move(name)) {}
  // One property, Name, under DISPID 1. This is what script reads as Coll(0).Name or
  // e.item().Name.
  static platform::DispTable<Item> DispatchMembers() {
    static const platform::DispMember<Item> kMembers[] = {
        platform::DispProp(u"Name", 1, &Item::get_Name),
    };
    return kMembers;
  }
  // Runs the hook before answering. This lets a test act at the moment a collection is reading an
  // element's name, as ElementsAreAskedWithTheLockFree does.
  STDMETHODIMP get_Name(BSTR* name) override {
    if (onNameRead) onNameRead();
    *name = SysAllocString(name_.c_str());
    return S_OK;
  }
  // Each call adds one, so the page-bound test can require exactly 1 for the removed item and 0
  // for an item added by the owner.
  STDMETHODIMP Destroy() override {
    ++destroyed;
    return S_OK;
  }
  const std::u16string& Name() const { return name_; }

  // Runs on whichever thread reads the name. An empty function means no hook.
  std::function<void()> onNameRead;  // set before the item is shared
  std::atomic<int> destroyed{0};

 private:
  const std::u16string name_;
};

ComPtr<Item> NewItem(const char16_t* name) { return MakeComObject<Item>(name); }

// Casts through ITestItem first, so the variant holds the IDispatch that ITestItem carries as its
// base.
ComVariant AsVariant(Item* item) {
  return ComVariant(static_cast<IDispatch*>(static_cast<ITestItem*>(item)));
}

// The name of the item a value or an element holds; "-" for none.
std::string NameOf(IUnknown* object) {
  // An object without ITestItem gives "-". The thread test treats that as an element that did not
  // resolve to an item.
  ComPtr<ITestItem> item = ComPtr<ITestItem>::QueryFrom(object);
  if (!item) return "-";
  ComBSTR name;
  item->get_Name(&name);
  return ToUtf8(name.View());
}
std::string NameOf(const VARIANT& value) {
  // Any other variant type, such as an empty result or a text value, also gives "-". So a failed
  // or wrong-kind get_Item shows up as "-".
  return value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN ? NameOf(value.punkVal) : "-";
}

// Makes items for script.
class Maker : public platform::DispatchObject<Maker, IDispatch> {
 public:
  static platform::DispTable<Maker> DispatchMembers() {
    static const platform::DispMember<Maker> kMembers[] = {
        platform::DispMethod(u"Make", 1, &Maker::Make),
    };
    return kMembers;
  }
  HRESULT Make(BSTR name, IDispatch** item) {
    *item = static_cast<ITestItem*>(NewItem(name).Detach());
    return S_OK;
  }
};

// Records the notices in order.
struct RecordingNotifier : CollectionNotifier {
  // Notices carry GIT registrations, not objects. Each name is resolved at the moment of the
  // notice, on the thread that sends it.
  void OnAdd(const CComGITPtr2<IUnknown>& element) override { Note("add " + NameOf(element)); }
  void OnRemove(const CComGITPtr2<IUnknown>& element) override { Note("remove " + NameOf(element)); }
  void OnClear() override { Note("clear"); }

  // Hands over every notice gathered so far. The tests call it between steps so each expectation
  // covers only the changes since the previous Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(notes);
  }

 private:
  // CObjectCollection::Resolve turns the registration into an object usable on the calling thread,
  // and NameOf then reads its name.
  static std::string NameOf(const CComGITPtr2<IUnknown>& element) {
    return ::NameOf(CObjectCollection::Resolve(element).Get());
  }
  // Locked because notices may arrive on the script or walker threads while the test thread calls
  // Take.
  void Note(std::string note) {
    std::lock_guard<std::mutex> lock(mutex);
    notes.push_back(std::move(note));
  }
  std::mutex mutex;
  std::vector<std::string> notes;
};

// A page's data context: collects placeholders and removes them when the
// pages go.
class TestContext : public test_support::DispatchStub<platform::AgileComObject<IDataContext>> {
 public:
  // Swaps the list out under the lock, then calls Remove with mutex_ free. A placeholder that
  // calls back into this context while removing cannot then block on mutex_.
  STDMETHODIMP DestroyDependantObjects() override {
    std::vector<ComPtr<IPlaceHolder>> taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken.swap(dependants_);
    }
    for (auto& placeholder : taken) placeholder->Remove();
    return S_OK;
  }
  // Keeps a reference to every placeholder bound to this context until DestroyDependantObjects.
  // Count reports how many were bound.
  STDMETHODIMP AddDependantObject(IPlaceHolder* placeholder) override {
    std::lock_guard<std::mutex> lock(mutex_);
    dependants_.emplace_back(placeholder);
    return S_OK;
  }
  // Removes the placeholder at once and leaves dependants_ as it is.
  STDMETHODIMP RemoveDependantObject(IPlaceHolder* placeholder) override { return placeholder->Remove(); }
  STDMETHODIMP _Breakout(IDispatch**) override { return E_NOTIMPL; }

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dependants_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<ComPtr<IPlaceHolder>> dependants_;
};

// What a page's read-only view does with a call of the collection: the
// collection may refuse or rewrite it; a placeholder among the arguments is
// bound to the page's context; then the call is made.
HRESULT CallThroughView(CObjectCollection* collection, IDataContext* context, DISPID id,
                        const std::vector<ComVariant>& args) {
  // The view's own copy of the arguments, last first.
  std::vector<ComVariant> copies(args.rbegin(), args.rend());
  // IDispatch passes arguments last first, so copies reverses args. For {a, b}, rgvarg[0] is b and
  // rgvarg[1] is a. With no arguments, rgvarg is null.
  DISPPARAMS params{copies.empty() ? nullptr : copies.data(), nullptr, static_cast<UINT>(copies.size()), 0};
  WORD flags = DISPATCH_METHOD;
  // TestInvoke may rewrite the DISPID, the arguments and the flags, or refuse. A refusal is mapped
  // to DISP_E_MEMBERNOTFOUND, which is what the page-view tests expect for two arguments, a wrong
  // kind or none.
  if (FAILED(collection->TestInvoke(&id, &params, &flags))) return DISP_E_MEMBERNOTFOUND;
  // The first argument is rgvarg[cArgs - 1]. If the collection put a placeholder there, binding it
  // to the context is what makes the context count one dependant in
  // AnElementAddedThroughAPageLeavesWithThePage.
  if (params.cArgs >= 1) {
    VARIANT& first = params.rgvarg[params.cArgs - 1];
    if (first.vt == VT_UNKNOWN || first.vt == VT_DISPATCH) {
      if (auto placeholder = ComPtr<IPlaceHolder>::QueryFrom(first.punkVal))
        placeholder->put_Context(context);
    }
  }
  // Invokes with the possibly rewritten id and flags, and asks for no result.
  return collection->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, nullptr, nullptr, nullptr);
}

std::string ItemName(CObjectCollection* collection, const VARIANT& index) {
  ComVariant item;
  HRESULT hr = collection->get_Item(index, &item);
  // Keeps the low 16 bits of a failure. E_INVALIDARG, 0x80070057, becomes "error 87", the text the
  // indexing rows expect.
  if (FAILED(hr)) return "error " + std::to_string(static_cast<unsigned>(hr) & 0xFFFF);
  return NameOf(item);
}

// The names of the items the elements hold, in the collection's order.
std::vector<std::string> ElementNames(CObjectCollection* collection) {
  // ElementValue resolves each element, so an element held through a placeholder still shows its
  // object's name here.
  std::vector<std::string> names;
  for (const CollectionElement& element : collection->Elements())
    names.push_back(NameOf(collection->ElementValue(*element)));
  return names;
}

class CollectionTest : public ::testing::Test {
 protected:
  // Sets up the test thread as a single-threaded apartment. The notifier is attached before any
  // Add, so every notice from the test is recorded.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    items_->SetNotifier(notifier_);
  }
  // Close releases the element registrations while COM is still initialised. CoUninitialize comes
  // last.
  void TearDown() override {
    items_->Close();
    items_.Reset();
    CoUninitialize();
  }
  // An ASSERT inside this helper ends only the helper, not the calling test.
  void AddAll(std::initializer_list<Item*> items) {
    for (Item* item : items) ASSERT_EQ(items_->Add(AsVariant(item)), S_OK);
  }

  // b_ and bigB_ differ only in case, so the rows can show that lookup by name keeps case.
  ComPtr<STLObjectCollection<ITestItem>> items_ = MakeComObject<STLObjectCollection<ITestItem>>();
  ref<RecordingNotifier> notifier_ = new RecordingNotifier;
  ComPtr<Item> a_ = NewItem(u"a");
  ComPtr<Item> b_ = NewItem(u"b");
  ComPtr<Item> bigB_ = NewItem(u"B");
};

// ---- Indexing ----

TEST_F(CollectionTest, ItemFindsByPositionNameOrObject) {
  // Position accepts LONG, I2 and UI1 values. Positions outside 0..count-1 and names that no
  // element has give error 87. The text "0" is looked up as a name, not a position. stranger is
  // named "a" but is not held, so lookup by object does not go by name. A double is refused.
  AddAll({a_.Get(), b_.Get(), bigB_.Get()});
  ComVariant i2;
  i2.vt = VT_I2;
  i2.iVal = 1;
  ComVariant ui1;
  ui1.vt = VT_UI1;
  ui1.bVal = 2;
  ComVariant real(1.0);
  ComVariant nullObject(static_cast<IDispatch*>(nullptr));
  auto stranger = NewItem(u"a");
  struct Row {
    const char* what;
    ComVariant index;
    std::string found;
  };
  const Row rows[] = {
      {"position 0", ComVariant(LONG{0}), "a"},
      {"16-bit position", i2, "b"},
      {"byte position", ui1, "B"},
      {"position == count", ComVariant(LONG{3}), "error 87"},
      {"negative position", ComVariant(LONG{-1}), "error 87"},
      {"name, case kept", ComVariant(u"b"), "b"},
      {"name in other case", ComVariant(u"B"), "B"},
      {"the text 0 is a name", ComVariant(u"0"), "error 87"},
      {"unknown name", ComVariant(u"x"), "error 87"},
      {"the object", AsVariant(b_.Get()), "b"},
      {"an object not held", AsVariant(stranger.Get()), "error 87"},
      {"a null object", nullObject, "error 87"},
      {"a double", real, "error 87"},
  };
  for (const Row& row : rows) EXPECT_EQ(ItemName(items_.Get(), row.index), row.found) << row.what;

  // Count and length report the same number. A null out pointer gives E_POINTER rather than a
  // crash.
  LONG count = 0;
  LONG length = 0;
  EXPECT_EQ(items_->get_Count(&count), S_OK);
  EXPECT_EQ(items_->get_length(&length), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(items_->get_Count(nullptr), E_POINTER);
  EXPECT_EQ(items_->get_Item(ComVariant(LONG{0}), nullptr), E_POINTER);
}

TEST_F(CollectionTest, ElementDispIdsNameElementsByPosition) {
  AddAll({a_.Get(), b_.Get(), bigB_.Get()});
  struct Row {
    const char16_t* name;
    HRESULT hr;
    DISPID id;
  };
  // Element DISPIDs are 0x10000 plus the position: "2" gives 0x10002 and the empty name gives
  // element 0. Past the end ("3"), too large to parse, or with trailing characters ("1x") are
  // unknown names. "count" resolves to the Count member despite its case.
  const Row rows[] = {
      {u"0", S_OK, 0x10000},
      {u"2", S_OK, 0x10002},
      {u"", S_OK, 0x10000},  // the empty name is element 0
      {u"3", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {u"99999999999", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {u"1x", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {u"count", S_OK, DISPID_COLLECTION_COUNT},
  };
  for (const Row& row : rows) {
    // const_cast because GetIDsOfNames takes non-const name strings.
    LPOLESTR names[] = {const_cast<LPOLESTR>(row.name)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(items_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), row.hr)
        << ToUtf8(row.name);
    EXPECT_EQ(id, row.id) << ToUtf8(row.name);
  }

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ComVariant second;
  // DISPID 0x10001 reads element 1, b. 0x10003 is past three elements, so the get fails with
  // E_INVALIDARG.
  ASSERT_EQ(items_->Invoke(0x10001, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &second,
                           nullptr, nullptr),
            S_OK);
  EXPECT_EQ(NameOf(second), "b");
  EXPECT_EQ(items_->Invoke(0x10003, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &second,
                           nullptr, nullptr),
            E_INVALIDARG);

  auto c = NewItem(u"c");
  ComVariant value = AsVariant(c.Get());
  // A property put needs the named argument DISPID_PROPERTYPUT. Here it replaces element 1, so a,
  // b, B becomes a, c, B.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &named, 1, 1};
  ASSERT_EQ(items_->Invoke(0x10001, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr,
                           nullptr, nullptr),
            S_OK);
  EXPECT_EQ(ElementNames(items_.Get()), (std::vector<std::string>{"a", "c", "B"}));
}

// ---- Changes and their notices ----

TEST_F(CollectionTest, AddReplaceRemoveAndClearTellTheNotifier) {
  // The collection is now a, b, a, with one add notice per element.
  AddAll({a_.Get(), b_.Get(), a_.Get()});  // the same object twice is two elements
  EXPECT_EQ(notifier_->Take(), (std::vector<std::string>{"add a", "add b", "add a"}));

  // Values of the wrong kind change nothing.
  auto wrongKind = MakeComObject<apartment_test::TestObject>();
  EXPECT_EQ(items_->Add(ComVariant(u"text")), E_FAIL);
  EXPECT_EQ(items_->Add(ComVariant(static_cast<IDispatch*>(wrongKind.Get()))), E_FAIL);
  EXPECT_EQ(items_->Add(ComVariant()), E_FAIL);
  // The value's kind is refused with E_FAIL. Position 7 is past the end of three elements and
  // gives E_INVALIDARG. Neither call sends a notice.
  EXPECT_EQ(items_->put_Item(ComVariant(LONG{1}), ComVariant(u"text")), E_FAIL);
  EXPECT_EQ(items_->put_Item(ComVariant(LONG{7}), AsVariant(bigB_.Get())), E_INVALIDARG);
  EXPECT_TRUE(notifier_->Take().empty());

  // A replacement is reported as a removal of the old element followed by an add of the new one.
  ASSERT_EQ(items_->put_Item(ComVariant(LONG{1}), AsVariant(bigB_.Get())), S_OK);
  EXPECT_EQ(notifier_->Take(), (std::vector<std::string>{"remove b", "add B"}));

  // Removing by the object takes its first element.
  ASSERT_EQ(items_->Remove(AsVariant(a_.Get())), S_OK);
  EXPECT_EQ(ElementNames(items_.Get()), (std::vector<std::string>{"B", "a"}));
  // b was replaced and is no longer held, and position 2 is past the end of the two remaining
  // elements. Neither removes anything, and neither sends a notice.
  EXPECT_EQ(items_->Remove(AsVariant(b_.Get())), E_INVALIDARG);
  EXPECT_EQ(items_->Remove(ComVariant(LONG{2})), E_INVALIDARG);
  ASSERT_EQ(items_->Remove(ComVariant(u"B")), S_OK);
  EXPECT_EQ(notifier_->Take(), (std::vector<std::string>{"remove a", "remove B"}));

  AddAll({b_.Get()});
  notifier_->Take();
  // Clear sends a single "clear" notice, not one removal per element.
  items_->Clear();
  EXPECT_EQ(notifier_->Take(), std::vector<std::string>{"clear"});
  EXPECT_EQ(items_->Size(), 0);

  // The collection holds its elements through registrations only.
  const ULONG held = RefCount(b_->Identity());
  AddAll({b_.Get()});
  EXPECT_GT(RefCount(b_->Identity()), held);
  items_->Close();
  EXPECT_EQ(RefCount(b_->Identity()), held);
  EXPECT_EQ(notifier_->Take(), std::vector<std::string>{"add b"}) << "Close drops without notices";
  EXPECT_EQ(items_->Add(AsVariant(a_.Get())), E_UNEXPECTED);
}

TEST_F(CollectionTest, GetSafeArrayHoldsEveryElement) {
  AddAll({a_.Get(), b_.Get(), bigB_.Get()});
  // The same three elements come out as an array of IDispatch and as an array of IUnknown.
  for (VARTYPE type : {VT_DISPATCH, VT_UNKNOWN}) {
    ComVariant array;
    ASSERT_EQ(items_->GetSafeArray(type, &array), S_OK);
    ASSERT_EQ(array.vt, VT_ARRAY | type);
    LONG upper = -1;
    SafeArrayGetUBound(array.parray, 1, &upper);
    ASSERT_EQ(upper, 2);
    std::vector<std::string> names;
    for (LONG i = 0; i <= upper; ++i) {
      IUnknown* cell = nullptr;
      // SafeArrayGetElement hands back an interface with a reference added, so the cell is
      // released after its name is read.
      ASSERT_EQ(SafeArrayGetElement(array.parray, &i, &cell), S_OK);
      names.push_back(NameOf(cell));
      if (cell) cell->Release();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "B"}));
  }
  ComVariant untouched;
  // Any other element type gives E_INVALIDARG and leaves the out variant empty.
  EXPECT_EQ(items_->GetSafeArray(VT_BSTR, &untouched), E_INVALIDARG);
  EXPECT_EQ(untouched.vt, VT_EMPTY);
  EXPECT_EQ(items_->GetSafeArray(VT_DISPATCH, nullptr), E_POINTER);
}

// ---- Enumeration ----

std::vector<std::string> Drain(IEnumVARIANT* e, ULONG batch, HRESULT* last) {
  std::vector<std::string> names;
  std::vector<ComVariant> cells(batch);
  for (;;) {
    ULONG fetched = 0;
    *last = e->Next(batch, cells.data(), &fetched);
    for (ULONG i = 0; i < fetched; ++i) names.push_back(NameOf(cells[i]));
    // Releases the values before the next call writes into the same buffer.
    for (auto& cell : cells) cell.Clear();
    if (*last != S_OK) return names;
  }
}

TEST_F(CollectionTest, AnEnumeratorWalksASnapshotAndHoldsItsCollection) {
  AddAll({a_.Get(), b_.Get(), bigB_.Get()});
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(items_->get__NewEnum(unknown.AddressOf()), S_OK);
  auto e = ComPtr<IEnumVARIANT>::QueryFrom(unknown.Get());
  ASSERT_TRUE(e);

  HRESULT last = S_OK;
  EXPECT_EQ(Drain(e.Get(), 10, &last), (std::vector<std::string>{"a", "b", "B"}));
  EXPECT_EQ(last, S_FALSE);  // asked for 10, three came

  ASSERT_EQ(e->Reset(), S_OK);
  // After Skip(1), Clone copies the position, so the clone yields b, B. Skip(5) then runs e past
  // the end and returns S_FALSE.
  EXPECT_EQ(e->Skip(1), S_OK);
  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(clone.AddressOf()), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);  // past the end: stops there
  EXPECT_EQ(Drain(e.Get(), 1, &last), std::vector<std::string>{});
  EXPECT_EQ(Drain(clone.Get(), 1, &last), (std::vector<std::string>{"b", "B"}));

  // Script empties and its owner closes the collection: the enumerator
  // still walks what it began with, and keeps the collection alive.
  ASSERT_EQ(e->Reset(), S_OK);
  // The enumerator walks the elements it was made with: it still yields a, b, B after a removal
  // and Close.
  ASSERT_EQ(items_->Remove(ComVariant(LONG{0})), S_OK);
  items_->Close();
  // e (also reached through unknown) and clone each hold the collection. Dropping them takes
  // exactly two references off it.
  const ULONG withEnumerators = RefCount(items_->Identity());
  EXPECT_EQ(Drain(e.Get(), 2, &last), (std::vector<std::string>{"a", "b", "B"}));
  e.Reset();
  clone.Reset();
  unknown.Reset();
  EXPECT_EQ(RefCount(items_->Identity()), withEnumerators - 2);

  EXPECT_EQ(items_->get__NewEnum(nullptr), E_POINTER);
}

// ---- From script ----

class CollectionScriptTest : public CollectionTest {
 protected:
  // Registers both collections under their IGenericCollection interfaces and Maker as a factory,
  // so script can build ITestItem objects.
  void SetUp() override {
    CollectionTest::SetUp();
    engine_ = std::make_unique<script_test::TestEngine>();
    engine_->AddItem(u"Coll", static_cast<IGenericCollection*>(items_.Get()));
    engine_->AddItem(u"Callbacks", static_cast<IGenericCollection*>(callbacks_.Get()));
    engine_->AddItem(u"Maker", maker_.Get());
  }
  // callbacks_ is closed here and items_ in the base TearDown, both while COM is still
  // initialised. The engine goes before the base uninitialises COM.
  void TearDown() override {
    callbacks_->Close();
    engine_.reset();
    CollectionTest::TearDown();
  }
  std::string Eval(const std::u16string& expression) { return engine_->EvalText(expression); }

  // An IDispatch collection accepts any dispatch object, including script functions.
  ComPtr<STLObjectCollection<IDispatch>> callbacks_ = MakeComObject<STLObjectCollection<IDispatch>>();
  ComPtr<Maker> maker_ = MakeComObject<Maker>();
  std::unique_ptr<script_test::TestEngine> engine_;
};

TEST_F(CollectionScriptTest, ScriptIndexesEnumeratesAddsAndRemoves) {
  ASSERT_EQ(engine_->Run(u"Coll.Add(Maker.Make('a')); Coll.Add(Maker.Make('b')); Coll.Add(Maker.Make('c'));"),
            S_OK);
  // Coll(0), Coll.Item(1), Coll['2'] (the element name "2"), Coll[2] and Coll('b') all reach
  // elements, by position or by name.
  EXPECT_EQ(Eval(u"[Coll.Count, Coll.length, Coll(0).Name, Coll.Item(1).Name, Coll['2'].Name, "
                 u"Coll[2].Name, Coll('b').Name].join()"),
            "3,3,a,b,c,c,b");
  EXPECT_EQ(Eval(u"(function () { var n = [];"
                 u"  for (var e = new Enumerator(Coll); !e.atEnd(); e.moveNext()) n.push(e.item().Name);"
                 u"  return n.join(); })()"),
            "a,b,c");
  // Removing while enumerating: the enumeration goes on over what it began with.
  EXPECT_EQ(Eval(u"(function () { var n = [];"
                 u"  for (var e = new Enumerator(Coll); !e.atEnd(); e.moveNext()) {"
                 u"    n.push(e.item().Name); Coll.Remove(0); }"
                 u"  return n.join() + ' left ' + Coll.Count; })()"),
            "a,b,c left 0");
  // A text value is refused with E_FAIL (80004005). Position 7 past the end gives E_INVALIDARG
  // (80070057). Both reach script as errors.
  EXPECT_EQ(Eval(u"(function () { try { Coll.Add('text'); } catch (e) { return (e.number >>> "
                 u"0).toString(16); } })()"),
            "80004005");
  EXPECT_EQ(Eval(u"(function () { try { Coll(7); } catch (e) { return (e.number >>> 0).toString(16); } })()"),
            "80070057");
  // The three removals come from the Remove(0) calls in the enumerating loop, in element order.
  EXPECT_EQ(notifier_->Take(),
            (std::vector<std::string>{"add a", "add b", "add c", "remove a", "remove b", "remove c"}));
}

TEST_F(CollectionScriptTest, ACollectionOfScriptFunctionsIsCalledByItsOwner) {
  ASSERT_EQ(engine_->Run(u"var hits = [];"
                         u"Callbacks.Add(function (x) { hits.push('first ' + x); });"
                         u"Callbacks.Add(function (x) { hits.push('second ' + x); });"),
            S_OK);
  // The owner walks the elements in order, takes each stored function and calls it with 7.
  for (const CollectionElement& element : callbacks_->Elements()) {
    ComPtr<IDispatch> function;
    ASSERT_EQ(element->GetDispatch(function.AddressOf()), S_OK);
    EXPECT_EQ(CallScriptCallback(function.Get(), ComVariant(LONG{7}), nullptr), S_OK);
  }
  EXPECT_EQ(Eval(u"hits.join()"), "first 7,second 7");
  // Indexing returns the stored function itself.
  EXPECT_EQ(Eval(u"typeof Callbacks(0)"), "function");
}

// ---- Page-bound elements ----

TEST_F(CollectionTest, AnElementAddedThroughAPageLeavesWithThePage) {
  auto context = MakeComObject<TestContext>();
  // Only the add made through the view binds a placeholder, so the context counts one dependant.
  // Both adds still send add notices.
  ASSERT_EQ(CallThroughView(items_.Get(), context.Get(), DISPID_COLLECTION_ADD, {AsVariant(a_.Get())}), S_OK);
  AddAll({b_.Get()});  // added by the owner, not by the page
  EXPECT_EQ(context->Count(), 1u);
  EXPECT_EQ(notifier_->Take(), (std::vector<std::string>{"add a", "add b"}));

  // Wherever script reads elements, the placeholder stands for its object.
  EXPECT_EQ(ItemName(items_.Get(), ComVariant(LONG{0})), "a");
  EXPECT_EQ(ItemName(items_.Get(), ComVariant(u"a")), "a");
  EXPECT_EQ(ItemName(items_.Get(), AsVariant(a_.Get())), "a");
  EXPECT_EQ(ElementNames(items_.Get()), (std::vector<std::string>{"a", "b"}));
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(items_->get__NewEnum(unknown.AddressOf()), S_OK);
  HRESULT last;
  EXPECT_EQ(Drain(ComPtr<IEnumVARIANT>::QueryFrom(unknown.Get()).Get(), 5, &last),
            (std::vector<std::string>{"a", "b"}));

  // Removing the page's placeholders takes out only a, with a removal notice. a's object is
  // destroyed, and b, added by the owner, is not.
  ASSERT_EQ(context->DestroyDependantObjects(), S_OK);
  EXPECT_EQ(ElementNames(items_.Get()), std::vector<std::string>{"b"});
  EXPECT_EQ(notifier_->Take(), std::vector<std::string>{"remove a"});
  EXPECT_EQ(a_->destroyed.load(), 1);  // the page's object is torn down with it
  EXPECT_EQ(b_->destroyed.load(), 0);
}

TEST_F(CollectionTest, APageViewRefusesWhatIsNoElement) {
  auto context = MakeComObject<TestContext>();
  auto wrongKind = MakeComObject<apartment_test::TestObject>();
  // Two arguments, an object without ITestItem, and no argument at all are each refused before
  // anything is added or bound.
  EXPECT_EQ(CallThroughView(items_.Get(), context.Get(), DISPID_COLLECTION_ADD,
                            {AsVariant(a_.Get()), AsVariant(b_.Get())}),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(CallThroughView(items_.Get(), context.Get(), DISPID_COLLECTION_ADD,
                            {ComVariant(static_cast<IDispatch*>(wrongKind.Get()))}),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(CallThroughView(items_.Get(), context.Get(), DISPID_COLLECTION_ADD, {}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(items_->Size(), 0);
  EXPECT_EQ(context->Count(), 0u);

  // Other members pass unchanged.
  AddAll({a_.Get()});
  // Remove passes through the view unchanged, and TestResult accepts DISPID_VALUE.
  EXPECT_EQ(CallThroughView(items_.Get(), context.Get(), DISPID_COLLECTION_REMOVE, {ComVariant(LONG{0})}),
            S_OK);
  EXPECT_EQ(items_->Size(), 0);
  EXPECT_EQ(items_->TestResult(DISPID_VALUE), S_OK);
}

// A collection that says when it is freed.
class WatchedCollection final : public CObjectCollection {
 public:
  // Holds ITestItem elements and sets the flag from its destructor, so a test can see when the
  // last reference goes.
  explicit WatchedCollection(std::atomic<bool>* freed) : CObjectCollection(IID_ITestItem), freed_(freed) {}
  ~WatchedCollection() override { *freed_ = true; }

 private:
  std::atomic<bool>* freed_;
};

TEST_F(CollectionTest, APlaceholderThatOutlivesItsCollectionIsHarmless) {
  std::atomic<bool> freed{false};
  auto context = MakeComObject<TestContext>();
  {
    // The placeholder bound here holds the collection after the test's own reference is dropped.
    // Removing it releases the collection and destroys a.
    auto watched = MakeComObject<WatchedCollection>(&freed);
    ASSERT_EQ(CallThroughView(watched.Get(), context.Get(), DISPID_COLLECTION_ADD, {AsVariant(a_.Get())}),
              S_OK);
    watched->Close();  // the owner goes first
  }
  EXPECT_FALSE(freed.load()) << "the placeholder's function still holds it";
  ASSERT_EQ(context->DestroyDependantObjects(), S_OK);
  EXPECT_TRUE(freed.load());
  EXPECT_EQ(a_->destroyed.load(), 1);
}

// ---- Threads ----

// Script adds and removes elements on its thread while an owner's thread
// walks, enumerates and indexes both collections; the run must be clean
// under ThreadSanitizer.
TEST_F(CollectionScriptTest, AnOwnerWalksWhileScriptChangesTheCollection) {
  // The walker uses a multithreaded apartment and reads through Elements, Resolve, enumeration and
  // get_Item. Failures of the lookups are ignored, because the element "k3" may be missing at any
  // moment.
  std::atomic<bool> stop{false};
  std::atomic<int> walks{0};
  Worker walker([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    while (!stop) {
      for (const CollectionElement& element : items_->Elements()) {
        ComPtr<IUnknown> object = CObjectCollection::Resolve(*element);
        EXPECT_NE(NameOf(object.Get()), "-");
      }
      for (const CollectionElement& element : callbacks_->Elements()) {
        ComPtr<IDispatch> function;
        element->GetDispatch(function.AddressOf());
      }
      ComPtr<IUnknown> unknown;
      if (SUCCEEDED(items_->get__NewEnum(unknown.AddressOf()))) {
        HRESULT last;
        Drain(ComPtr<IEnumVARIANT>::QueryFrom(unknown.Get()).Get(), 3, &last);
      }
      ComVariant item;
      items_->get_Item(ComVariant(LONG{0}), &item);
      items_->get_Item(ComVariant(u"k3"), &item);
      ++walks;
    }
    CoUninitialize();
  });
  // Each pass adds one item and one function. Once Count is 6, one item is removed, and once
  // Callbacks.Count is 5, one function is removed. After 300 passes the collections hold 5 and 4,
  // as checked below.
  ASSERT_EQ(engine_->Run(u"for (var i = 0; i < 300; ++i) {\n"
                         u"  Coll.Add(Maker.Make('k' + (i % 7)));\n"
                         u"  Callbacks.Add(function () { return i; });\n"
                         u"  if (Coll.Count > 5) Coll.Remove(i % 3);\n"
                         u"  if (Callbacks.Count > 4) Callbacks.Remove(0);\n"
                         u"}"),
            S_OK);
  // Requires more than 10 walker passes before stopping the walker.
  EXPECT_TRUE(WaitUntil([&] { return walks.load() > 10; }));
  stop = true;
  walker.Join();
  EXPECT_EQ(items_->Size(), 5);
  EXPECT_EQ(callbacks_->Size(), 4);
}

// A search by name asks each element for its name with the collection's
// lock free: a thread using the collection meanwhile is not held up.
TEST_F(CollectionTest, ElementsAreAskedWithTheLockFree) {
  // Searching by name reads a's name first. The hook starts a thread that calls get_Count and
  // waits up to 5 seconds for it. If the collection's lock were held during get_Name, get_Count
  // would wait and countedWhileAsked would stay false.
  std::atomic<bool> counted{false};
  bool countedWhileAsked = false;
  std::unique_ptr<Worker> other;
  AddAll({a_.Get(), b_.Get()});
  a_->onNameRead = [&] {
    // The hook runs once; a later read of a's name during the search does nothing.
    if (other) return;
    other = std::make_unique<Worker>([&] {
      LONG count = 0;
      if (SUCCEEDED(items_->get_Count(&count)) && count == 2) counted = true;
    });
    countedWhileAsked = WaitUntil([&] { return counted.load(); }, std::chrono::seconds(5));
  };
  EXPECT_EQ(ItemName(items_.Get(), ComVariant(u"b")), "b");
  ASSERT_TRUE(other);
  other->Join();
  EXPECT_TRUE(countedWhileAsked);
}

}  // namespace
