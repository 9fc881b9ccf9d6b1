/*
 * Keeps a map from tag name to behaviour creator, compared without regard to letter case, and
 * answers the page engine's behaviour, namespace and service queries from that map. It also turns
 * a fixed table of behaviour classes into class-registry entries. RegisterBehaviour fills the map;
 * FindBehavior and Resolve only read it.
 */
#include "runtime/behaviour_factory.h"

#include <utility>

#include "platform/com/ptr.h"

namespace {

// The class ids are those the registration has always written, except the
// preset gang's: its ProgID used to name the id of its interface, which no
// class object answers, so creating it by ProgID could never work.
const BehaviourClassInfo kBehaviourClasses[kBehaviourClassCount] = {
    {BehaviourClass::kSliderGang,
     u"SliderGang",
     u"SliderGang Class",
     {0x24CE199E, 0x746F, 0x48B3, {0xBD, 0x1D, 0x32, 0xEC, 0x84, 0x5F, 0xB4, 0xF5}}},
    {BehaviourClass::kPresetGang,
     u"PresetGang",
     u"PresetGang Class",
     {0x0C169B0E, 0x5FE6, 0x4A96, {0x9C, 0x7E, 0x90, 0x53, 0x63, 0xA4, 0xE2, 0x49}}},
    {BehaviourClass::kLvButton,
     u"LvButton",
     u"LvButton Class",
     {0x5665533E, 0xC2C4, 0x441E, {0xB5, 0xC8, 0x6B, 0x90, 0x29, 0x69, 0x2E, 0x46}}},
    {BehaviourClass::kInbuiltBehavior,
     u"InbuiltBehavior",
     u"Behavior Class",
     {0xD4ED18C4, 0x1C11, 0x4AAD, {0xA1, 0x9D, 0xC3, 0x93, 0xB7, 0x4C, 0x8F, 0x39}}},
};

}  // namespace

// ---- CBehaviourFactory ----

void CBehaviourFactory::RegisterBehaviour(std::u16string_view name, BehaviourCreator creator) {
  // The key compares without regard to case, so a later "slidergang" replaces the creator of an
  // earlier "SliderGang" while the stored key keeps the first spelling.
  auto it = registry_.find(name);
  if (it != registry_.end()) {
    it->second = std::move(creator);
  } else {
    registry_.emplace(std::u16string(name), std::move(creator));
  }
}

bool CBehaviourFactory::HasBehaviour(std::u16string_view name) const { return registry_.count(name) != 0; }

STDMETHODIMP CBehaviourFactory::FindBehavior(BSTR name, BSTR url, IElementBehaviorSite*,
                                             IElementBehavior** behavior) {
  if (!behavior) return E_POINTER;
  *behavior = nullptr;
  // The name wins; the url is used only when there is no name.
  BSTR key = name ? name : url;
  if (!key) return E_FAIL;
  auto it = registry_.find(platform::BstrText(key));
  // An empty creator that was registered counts as nothing registered.
  if (it == registry_.end() || !it->second) return E_FAIL;
  return platform::CallGuarded([&] { return it->second(behavior); });
}

STDMETHODIMP CBehaviourFactory::Create(IElementNamespace* ns) {
  if (!ns) return E_POINTER;
  ComBSTR tag(kFirstTag);
  if (!tag.Get()) return E_OUTOFMEMORY;
  // The result of AddTag is not checked; Create answers S_OK once the tag text exists.
  ns->AddTag(tag, 0);
  return S_OK;
}

STDMETHODIMP CBehaviourFactory::Resolve(BSTR, BSTR tag, BSTR, IElementNamespace* nsOut) {
  // The engine's own BSTR is added, so the tag keeps the page's spelling rather than the
  // registered one.
  if (tag && nsOut && HasBehaviour(platform::BstrText(tag))) nsOut->AddTag(tag, 0);
  return S_OK;
}

STDMETHODIMP CBehaviourFactory::QueryService(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Any interface the factory implements can be asked for through this one service.
  if (service != SID_SElementBehaviorFactory) return E_NOINTERFACE;
  return QueryInterface(riid, ppv);
}

// ---- Class registry ----

const BehaviourClassInfo& GetBehaviourClassInfo(BehaviourClass id) {
  // The table is indexed by the enum's value, so its entries must stay in the enum's declaration
  // order.
  return kBehaviourClasses[static_cast<size_t>(id)];
}

std::u16string BehaviourProgId(BehaviourClass id, bool versioned) {
  // Example: kSliderGang gives "Lumivane.SliderGang.1", or "Lumivane.SliderGang" when not
  // versioned.
  std::u16string progId = u"Lumivane.";
  progId += GetBehaviourClassInfo(id).name;
  if (versioned) progId += u".1";
  return progId;
}

HRESULT AddBehaviourClass(BehaviourClass id,
                          std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)> create) {
  // An empty creation function is refused before any entry is built.
  if (!create) return E_INVALIDARG;
  return platform::CallGuarded([&] {
    platform::ClassEntry entry;
    entry.clsid = GetBehaviourClassInfo(id).clsid;
    entry.progId = BehaviourProgId(id, true);
    entry.versionIndependentProgId = BehaviourProgId(id, false);
    entry.threading = platform::ThreadingModel::Apartment;
    entry.create = std::move(create);
    return platform::RegisterClass(std::move(entry));
  });
}

HRESULT AddInbuiltBehaviourClass() {
  // Ignores outer and riid and always fails after clearing ppv.
  return AddBehaviourClass(BehaviourClass::kInbuiltBehavior, [](IUnknown*, REFIID, void** ppv) -> HRESULT {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  });
}
