/*
 * Tests for CBehaviourFactory and the behaviour class registry. Each test gets a factory with
 * three creators registered by name. It then calls FindBehavior, Create, Resolve, QueryService,
 * QueryInterface or the safety options, and checks the HRESULT and which creator answered. Every
 * behaviour made here is a TestBehaviour carrying the kind string its creator gave it, so KindOf
 * can tell the registrations apart. The registry tests add classes under their ProgIDs, create
 * them through CoCreateInstance and unregister them again at the end.
 */
#include "runtime/behaviour_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/strings.h"

namespace {

using platform::MakeComObject;

// A behaviour that remembers which creator made it.
class TestBehaviour : public platform::ComObject<IElementBehavior> {
 public:
  explicit TestBehaviour(std::string kind = "") : kind(std::move(kind)) {}
  std::string kind;

  STDMETHODIMP Init(IElementBehaviorSite*) override { return S_OK; }
  STDMETHODIMP Notify(LONG, VARIANT*) override { return S_OK; }
  STDMETHODIMP Detach() override { return S_OK; }
};

// A behaviour class whose FinalConstruct answers `finalResult`.
class CheckedBehaviour : public TestBehaviour {
 public:
  // Static and shared by every instance: the test resets both before use and puts finalResult back
  // to S_OK afterwards.
  static inline HRESULT finalResult = S_OK;
  static inline int constructed = 0;
  CheckedBehaviour() : TestBehaviour("checked") {}
  // Counts every call, failing ones too. After one succeeding and one failing lookup the count is
  // 2, which shows a failing FinalConstruct still ran.
  HRESULT FinalConstruct() {
    ++constructed;
    return finalResult;
  }
};

// The kind is captured by value, so each call builds a fresh object. The creator returns
// QueryInterface's result, so the out pointer is filled only on success.
BehaviourCreator Creator(const std::string& kind) {
  return [kind](IElementBehavior** behavior) {
    ComPtr<TestBehaviour> made = MakeComObject<TestBehaviour>(kind);
    return made->QueryInterface(IID_IElementBehavior, reinterpret_cast<void**>(behavior));
  };
}

std::string KindOf(IElementBehavior* behavior) {
  return behavior ? static_cast<TestBehaviour*>(behavior)->kind : "<none>";
}

// A namespace of the page engine: the tags added to it.
class RecordingNamespace : public platform::ComObject<IElementNamespace> {
 public:
  // One entry per AddTag call, in call order, with its flags; a repeated tag is recorded again.
  std::vector<std::pair<std::u16string, LONG>> tags;
  STDMETHODIMP AddTag(BSTR tag, LONG flags) override {
    tags.emplace_back(std::u16string(tag, SysStringLen(tag)), flags);
    return S_OK;
  }
};

class BehaviourFactoryTest : public testing::Test {
 protected:
  // The names are registered in mixed case; the tests look them up in other cases to show that
  // matching ignores case.
  void SetUp() override {
    // As a page window fills its factory.
    factory->RegisterBehaviour(u"SliderGang", Creator("slider gang"));
    factory->RegisterBehaviour(u"PresetGang", Creator("preset gang"));
    factory->RegisterBehaviour(u"button", Creator("button"));
  }

  // FindBehavior's answer and the kind of behaviour it gave.
  std::pair<HRESULT, std::string> Find(const char16_t* name, const char16_t* url) {
    ComBSTR bstrName(name);
    ComBSTR bstrUrl(url);
    ComPtr<IElementBehavior> behavior;
    HRESULT hr = factory->FindBehavior(bstrName, bstrUrl, nullptr, behavior.AddressOf());
    return {hr, KindOf(behavior.Get())};
  }

  // A new factory for each test, so a RegisterBehaviour call in one test never reaches another.
  ComPtr<CBehaviourFactory> factory = MakeComObject<CBehaviourFactory>();
};

TEST_F(BehaviourFactoryTest, FindsBehavioursByNameIgnoringCaseElseByUrl) {
  struct Case {
    const char* what;
    const char16_t* name;
    const char16_t* url;
    HRESULT hr;
    std::string kind;
  };
  // A non-null name is always used, even an empty one; the URL is tried only when the name is
  // null. So u"" with the URL "button" gives E_FAIL, while a null name with the same URL finds the
  // button.
  const Case cases[] = {
      {"a tag's name", u"slidergang", nullptr, S_OK, "slider gang"},
      {"a name in capitals", u"BUTTON", nullptr, S_OK, "button"},
      {"the URL of addBehavior when there is no name", nullptr, u"button", S_OK, "button"},
      {"the name wins over the URL", u"PresetGang", u"button", S_OK, "preset gang"},
      {"an unknown name, even with a known URL", u"lamp", u"button", E_FAIL, "<none>"},
      {"neither name nor URL", nullptr, nullptr, E_FAIL, "<none>"},
      {"an empty name is a name", u"", u"button", E_FAIL, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [hr, kind] = Find(c.name, c.url);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(kind, c.kind);
  }
}

TEST_F(BehaviourFactoryTest, EveryCallMakesANewBehaviourAndTheCreatorsFailureIsPassedOn) {
  ComPtr<IElementBehavior> first;
  ComPtr<IElementBehavior> second;
  ComBSTR name(u"button");
  ASSERT_EQ(factory->FindBehavior(name, nullptr, nullptr, first.AddressOf()), S_OK);
  ASSERT_EQ(factory->FindBehavior(name, nullptr, nullptr, second.AddressOf()), S_OK);
  // Two lookups of one name give two distinct objects: the factory keeps no behaviour between
  // calls.
  EXPECT_NE(first.Get(), second.Get());

  // A creator's failure code comes back unchanged, and no behaviour is given.
  factory->RegisterBehaviour(u"lamp", [](IElementBehavior**) { return E_OUTOFMEMORY; });
  EXPECT_EQ(Find(u"lamp", nullptr), std::make_pair(E_OUTOFMEMORY, std::string("<none>")));
  // A null out pointer is refused with E_POINTER before any creator runs.
  EXPECT_EQ(factory->FindBehavior(name, nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(BehaviourFactoryTest, RegisteringANameAgainReplacesItsCreator) {
  // "Button" matches the existing "button" entry without regard to case, so it replaces that
  // creator instead of adding a second one.
  factory->RegisterBehaviour(u"Button", Creator("new button"));
  EXPECT_EQ(Find(u"button", nullptr).second, "new button");
  EXPECT_EQ(Find(u"BUTTON", nullptr).second, "new button");
}

TEST_F(BehaviourFactoryTest, CreatorsOfBehaviourClassesRunFinalConstruct) {
  // CreateBehaviourOf runs FinalConstruct and returns its failure in place of a behaviour.
  factory->RegisterBehaviour(u"checked", &CreateBehaviourOf<CheckedBehaviour>);
  CheckedBehaviour::constructed = 0;
  CheckedBehaviour::finalResult = S_OK;
  EXPECT_EQ(Find(u"checked", nullptr), std::make_pair(S_OK, std::string("checked")));
  CheckedBehaviour::finalResult = E_ACCESSDENIED;
  EXPECT_EQ(Find(u"checked", nullptr), std::make_pair(E_ACCESSDENIED, std::string("<none>")));
  EXPECT_EQ(CheckedBehaviour::constructed, 2);
  CheckedBehaviour::finalResult = S_OK;
}

TEST_F(BehaviourFactoryTest, NamespacesKnowButtonAndLearnRegisteredTagsAsWritten) {
  auto ns = MakeComObject<RecordingNamespace>();
  // Create teaches a new namespace only the button tag, with flags 0.
  EXPECT_EQ(factory->Create(ns.Get()), S_OK);
  using Tags = std::vector<std::pair<std::u16string, LONG>>;
  EXPECT_EQ(ns->tags, (Tags{{u"button", 0}}));

  ComBSTR lumivane(u"lumivane");
  for (const char16_t* tag : {u"SLIDERGANG", u"lamp", u"presetgang"}) {
    ComBSTR bstrTag(tag);
    // Resolve returns S_OK even for the unknown "lamp". It adds only registered names, spelled as
    // the caller wrote them, so "SLIDERGANG" keeps its capitals.
    EXPECT_EQ(factory->Resolve(lumivane, bstrTag, nullptr, ns.Get()), S_OK);
  }
  EXPECT_EQ(ns->tags, (Tags{{u"button", 0}, {u"SLIDERGANG", 0}, {u"presetgang", 0}}));
}

TEST_F(BehaviourFactoryTest, IsTheServiceOfTheElementBehaviourFactoryOnly) {
  ComPtr<IElementBehaviorFactory> served;
  ASSERT_EQ(factory->QueryService(SID_SElementBehaviorFactory, IID_IElementBehaviorFactory,
                                  reinterpret_cast<void**>(served.AddressOf())),
            S_OK);
  EXPECT_EQ(served.Get(), static_cast<IElementBehaviorFactory*>(factory.Get()));
  ComPtr<IElementNamespaceFactory> asNamespaceFactory;
  EXPECT_EQ(factory->QueryService(SID_SElementBehaviorFactory, IID_IElementNamespaceFactory,
                                  reinterpret_cast<void**>(asNamespaceFactory.AddressOf())),
            S_OK);

  // Starts non-null so the test can see that a failed QueryService clears it.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->QueryService(IID_IElementNamespaceTable, IID_IUnknown, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  // Every interface of the factory leads back to the same object.
  for (const IID* iid : {&IID_IObjectSafety, &IID_IElementBehaviorFactory, &IID_IElementNamespaceFactory,
                         &IID_IElementNamespaceFactoryCallback, &IID_IServiceProvider}) {
    ComPtr<IUnknown> part;
    ASSERT_EQ(factory->QueryInterface(*iid, reinterpret_cast<void**>(part.AddressOf())), S_OK);
    // COM identity: the IUnknown reached from any interface must be the factory's single identity
    // pointer.
    EXPECT_EQ(ComPtr<IUnknown>::QueryFrom(part.Get()).Get(), factory->Identity());
  }
}

TEST_F(BehaviourFactoryTest, SafetyOptionsChangeOnlyUnderTheMaskWithinTheSupportedOnes) {
  auto safety = ComPtr<IObjectSafety>::QueryFrom(factory->Identity());
  ASSERT_TRUE(safety);
  auto options = [&] {
    DWORD supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 3u);
    return enabled;
  };
  // Both supported options, INTERFACESAFE_FOR_UNTRUSTED_CALLER (1) and
  // INTERFACESAFE_FOR_UNTRUSTED_DATA (2), start enabled.
  EXPECT_EQ(options(), 3u);
  struct Step {
    const char* what;
    DWORD mask;
    DWORD requested;
    DWORD expected;
  };
  // Traced: mask 4 touches no supported bit, so 3 stays. Mask 1 with 0 clears bit 1, leaving 2.
  // Mask 2 with 3 sets only bit 2, which is already on, so 2 stays. Mask 3 with 7 sets bits 1 and
  // 2 and drops the unsupported 4, giving 3.
  const Step steps[] = {
      {"a mask outside the supported options changes nothing", 4, 0, 3},
      {"clearing the untrusted-caller option", INTERFACESAFE_FOR_UNTRUSTED_CALLER, 0, 2},
      {"options outside the mask are not taken", INTERFACESAFE_FOR_UNTRUSTED_DATA, 3, 2},
      {"setting both again", 3, 7, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IElementBehaviorFactory, s.mask, s.requested), S_OK);
    EXPECT_EQ(options(), s.expected);
  }
}

// ---- The application's class registry ----

TEST(BehaviourClasses, AreCreatableByProgIdUnderTheirClassIds) {
  struct Row {
    BehaviourClass id;
    const char16_t* progId;
    const char16_t* clsid;
  };
  const Row rows[] = {
      {BehaviourClass::kSliderGang, u"Lumivane.SliderGang", u"{24CE199E-746F-48B3-BD1D-32EC845FB4F5}"},
      // The class id of the class, not that of its interface
      // {792F3C64-8707-405B-AA10-F961DE5EA36C}.
      {BehaviourClass::kPresetGang, u"Lumivane.PresetGang", u"{0C169B0E-5FE6-4A96-9C7E-905363A4E249}"},
      {BehaviourClass::kLvButton, u"Lumivane.LvButton", u"{5665533E-C2C4-441E-B5C8-6B9029692E46}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(platform::ToUtf8(row.progId));
    // Registers the class with a TestBehaviour creator. Both the plain ProgID and its ".1" form
    // must then resolve to the same CLSID.
    ASSERT_EQ(AddBehaviourClass(row.id, &platform::CreateInstanceOf<TestBehaviour>), S_OK);
    for (const std::u16string& progId : {std::u16string(row.progId), std::u16string(row.progId) + u".1"}) {
      CLSID clsid{};
      ASSERT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK);
      EXPECT_EQ(platform::GuidToString(clsid), row.clsid);
    }
    ComPtr<IElementBehavior> behavior;
    EXPECT_EQ(CoCreateInstance(GetBehaviourClassInfo(row.id).clsid, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IElementBehavior, reinterpret_cast<void**>(behavior.AddressOf())),
              S_OK);
    EXPECT_TRUE(behavior);
    // Unregistered so that later tests meet a clean registry.
    EXPECT_EQ(platform::UnregisterClass(GetBehaviourClassInfo(row.id).clsid), S_OK);
  }
  // A null creator is refused with E_INVALIDARG.
  EXPECT_EQ(AddBehaviourClass(BehaviourClass::kLvButton, nullptr), E_INVALIDARG);
}

TEST(BehaviourClasses, TheInbuiltBehaviourIsRegisteredWithoutAClassObject) {
  // Registered with ProgIDs and a description but no class object.
  ASSERT_EQ(AddInbuiltBehaviourClass(), S_OK);
  const std::u16string clsid = u"{D4ED18C4-1C11-4AAD-A19D-C393B74C8F39}";
  for (const char16_t* progId : {u"Lumivane.InbuiltBehavior", u"Lumivane.InbuiltBehavior.1"}) {
    SCOPED_TRACE(platform::ToUtf8(progId));
    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID(progId, &found), S_OK);
    EXPECT_EQ(platform::GuidToString(found), clsid);
  }
  const CLSID& id = GetBehaviourClassInfo(BehaviourClass::kInbuiltBehavior).clsid;
  EXPECT_EQ(platform::ToUtf8(GetBehaviourClassInfo(BehaviourClass::kInbuiltBehavior).description),
            "Behavior Class");
  LPOLESTR progId = nullptr;
  // The versioned ProgID comes back in memory the caller must free with CoTaskMemFree.
  ASSERT_EQ(ProgIDFromCLSID(id, &progId), S_OK);
  EXPECT_EQ(platform::ToUtf8(progId), "Lumivane.InbuiltBehavior.1");
  CoTaskMemFree(progId);
  // Pages get every behaviour through the factory: the class has no object.
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(object.AddressOf())),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_FALSE(object);
  EXPECT_EQ(platform::UnregisterClass(id), S_OK);
}

}  // namespace
