// The behaviour factory: where the page engine gets the system's element
// behaviours.
//
// Pages use tags of the namespace "lumivane" (lumivane:button,
// lumivane:slidergang, lumivane:presetgang). Each page host owns one
// factory, fills it with the behaviour creators it wants, puts it into
// every document it loads as the namespace factory of "lumivane", and
// answers the page engine's service query for the element behaviour
// factory with it. For each element of the namespace the engine then asks
// FindBehavior for a new behaviour by the tag's name.
//
//   ComPtr<CBehaviourFactory> factory = platform::MakeComObject<CBehaviourFactory>();
//   factory->RegisterBehaviour(u"SliderGang", &CreateBehaviourOf<CSliderGangBehaviour>);
//
// Threads: the UI thread only. The owner registers the creators before the
// first page loads; afterwards only the page engine calls the factory.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/string_case.h"
#include "platform/com/class_registry.h"
#include "platform/com/object.h"
#include "platform/html/interfaces.h"
#include "runtime/object_safety.h"

// Makes a new behaviour and answers it as IElementBehavior; its failure
// (and no behaviour) when it cannot.
using BehaviourCreator = std::function<HRESULT(IElementBehavior** behavior)>;

class CBehaviourFactory
    : public platform::ComObject<
          MyIObjectSafetyImpl<CBehaviourFactory,
                              INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA,
                              INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA>,
          IElementBehaviorFactory, IElementNamespaceFactory, IElementNamespaceFactoryCallback,
          IServiceProvider> {
 public:
  // The tag that every "lumivane" namespace knows from the start.
  static constexpr const char16_t* kFirstTag = u"button";

  CBehaviourFactory() = default;

  // Sets the creator for `name`, replacing the one of a name that differs
  // only in letter case. Creators are never removed.
  void RegisterBehaviour(std::u16string_view name, BehaviourCreator creator);
  bool HasBehaviour(std::u16string_view name) const;

  // ---- IElementBehaviorFactory ----
  // A new behaviour of the creator registered for `name` (ignoring case),
  // or for `url` when `name` is null; the creator's answer. E_FAIL when both
  // are null or nothing is registered under the key.
  STDMETHODIMP FindBehavior(BSTR name, BSTR url, IElementBehaviorSite* site,
                            IElementBehavior** behavior) override;

  // ---- IElementNamespaceFactory ----
  // The new namespace knows the tag "button".
  STDMETHODIMP Create(IElementNamespace* ns) override;

  // ---- IElementNamespaceFactoryCallback ----
  // A tag the namespace does not know yet becomes known, as written, when
  // it names a registered behaviour; any other tag stays unknown. S_OK.
  STDMETHODIMP Resolve(BSTR ns, BSTR tag, BSTR attributes, IElementNamespace* nsOut) override;

  // ---- IServiceProvider ----
  // SID_SElementBehaviorFactory: the factory itself, as `riid`. Any other
  // service: E_NOINTERFACE.
  STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** ppv) override;

 protected:
  ~CBehaviourFactory() override = default;

 private:
  std::map<std::u16string, BehaviourCreator, CaseInsensitiveLess> registry_;
};

namespace behaviour_factory_detail {

template <typename T, typename = void>
struct HasFinalConstruct : std::false_type {};
template <typename T>
struct HasFinalConstruct<T, std::void_t<decltype(std::declval<T&>().FinalConstruct())>> : std::true_type {};

}  // namespace behaviour_factory_detail

// A new instance of behaviour class T (a platform::ComObject) as interface
// riid, after its FinalConstruct when it has one (a failure there gives no
// object): the class registry's creation function for T, in the shape of
// platform::CreateInstanceOf<T>. No aggregation.
template <typename T>
HRESULT CreateBehaviourObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return platform::CallGuarded([&] {
    ComPtr<T> object = platform::MakeComObject<T>();
    if constexpr (behaviour_factory_detail::HasFinalConstruct<T>::value) {
      RETURN_IF_FAILED(object->FinalConstruct());
    }
    return object->QueryInterface(riid, ppv);
  });
}

// The creator of behaviour class T (answering IElementBehavior) for the
// factory: a new instance, as CreateBehaviourObject makes it.
template <typename T>
HRESULT CreateBehaviourOf(IElementBehavior** behavior) {
  return CreateBehaviourObject<T>(nullptr, IID_IElementBehavior, reinterpret_cast<void**>(behavior));
}

// ---- The behaviour classes in the application's class registry ----
//
// The classes are registered under their class ids and ProgIDs,
// "Lumivane.<Name>.1" and "Lumivane.<Name>", in the UI thread's apartment.
// Pages never create them that way: they get their behaviours through the
// factory.

enum class BehaviourClass { kSliderGang, kPresetGang, kLvButton, kInbuiltBehavior };
inline constexpr size_t kBehaviourClassCount = 4;

struct BehaviourClassInfo {
  BehaviourClass id;
  const char16_t* name;         // "SliderGang"
  const char16_t* description;  // "SliderGang Class"
  CLSID clsid;
};

const BehaviourClassInfo& GetBehaviourClassInfo(BehaviourClass id);
std::u16string BehaviourProgId(BehaviourClass id, bool versioned);

// Enters the class into the class registry with its creation function (the
// shape of platform::CreateInstanceOf<T>), replacing an earlier entry.
HRESULT AddBehaviourClass(BehaviourClass id,
                          std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)> create);

// Enters the built-in behaviour class, "Lumivane.InbuiltBehavior" ("Behavior
// Class"), whose default interface IGenericBehaviour has no members. Its
// ProgIDs and class id resolve like those of the other classes, but the
// program serves no class object for it: creating it answers
// CLASS_E_CLASSNOTAVAILABLE.
HRESULT AddInbuiltBehaviourClass();
