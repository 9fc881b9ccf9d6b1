/*
 * Keeps the document's namespace table and the sites through which element behaviours reach their
 * page. AddNamespace fills an entry with the factory and an ElementNamespace whose tags the
 * factory adds. FactoryFor matches an element's prefix and tag against those entries, asking the
 * factory about unknown tags when the entry's flags allow. A BehaviorSite holds its element and
 * serves the behaviour's calls: registered events get 1-based cookies, are copied into the
 * element's binding so script can handle them, and are fired through the element's PageCore. After
 * Disconnect, the site's page-facing calls do nothing.
 */
#include "platform/html/bindings/behaviors.h"

#include "platform/html/bindings/event_object.h"
#include "platform/html/bindings/node_binding.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page_core.h"

namespace platform::html {

// ---------------------------------------------------------------- namespaces

STDMETHODIMP ElementNamespace::AddTag(BSTR tag, LONG) {
  std::u16string_view t = BstrText(tag);
  if (t.empty()) return E_INVALIDARG;
  // Tags are stored in ASCII lower case, and Knows lowers its argument too, so "Button" and
  // "button" are one tag; a tag added twice is kept once.
  tags_.insert(AsciiLower(t));
  return S_OK;
}

bool ElementNamespace::Knows(std::u16string_view localName) const {
  return tags_.count(AsciiLower(localName)) != 0;
}

STDMETHODIMP NamespaceTable::AddNamespace(BSTR ns, BSTR, LONG flags, VARIANT* factory) {
  std::u16string name = AsciiLower(BstrText(ns));
  if (name.empty()) return E_INVALIDARG;
  ComPtr<IUnknown> object;
  // Any other variant, or a null pointer, leaves the entry without a factory; the entry is still
  // added, but FactoryFor then gets no IElementBehaviorFactory from it.
  if (factory && (factory->vt == VT_UNKNOWN || factory->vt == VT_DISPATCH) && factory->punkVal)
    object = ComPtr<IUnknown>::QueryFrom(factory->punkVal);
  Entry entry{name, flags, object, MakeComObject<ElementNamespace>()};
  // The factory names the tags it knows now.
  if (auto create = ComPtr<IElementNamespaceFactory>::QueryFrom(object.Get()))
    create->Create(entry.tags.Get());
  for (auto& e : entries_) {
    if (e.name == name) {
      // The replaced entry is moved out first, so its factory and tags are released only when the
      // function returns, after the slot already holds the new entry.
      Entry old = std::move(e);
      e = std::move(entry);
      return S_OK;
    }
  }
  entries_.push_back(std::move(entry));
  return S_OK;
}

ComPtr<IElementBehaviorFactory> NamespaceTable::FactoryFor(const Element& element) {
  // An element without a prefix never gets a behaviour.
  if (element.prefix().empty()) return nullptr;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name != element.prefix()) continue;
    Entry entry = entries_[i];  // a callback may change the table
    // With ELEMENTNAMESPACEFLAGS_ALLOWANYTAG, every tag of the namespace passes without asking the
    // factory.
    if (!entry.tags->Knows(element.localName()) && !(entry.flags & ELEMENTNAMESPACEFLAGS_ALLOWANYTAG)) {
      if (!(entry.flags & ELEMENTNAMESPACEFLAGS_QUERYFORUNKNOWNTAGS)) return nullptr;
      auto resolve = ComPtr<IElementNamespaceFactoryCallback>::QueryFrom(entry.factory.Get());
      if (!resolve) return nullptr;
      const std::u16string& written = element.qualifiedName();
      // The tag goes to Resolve as written in the page, as the text after the first colon:
      // "ns:MyTag" gives "MyTag".
      std::u16string local = written.substr(written.find(u':') + 1);
      ComBSTR nsName(entry.name), tag(local), attributes(u"");
      resolve->Resolve(nsName, tag, attributes, entry.tags.Get());
      // Resolve's return value is not used; what decides is only whether it added the tag through
      // AddTag.
      if (!entry.tags->Knows(element.localName())) return nullptr;
    }
    // Null when the factory does not give IElementBehaviorFactory.
    return ComPtr<IElementBehaviorFactory>::QueryFrom(entry.factory.Get());
  }
  return nullptr;
}

// ---------------------------------------------------------------- sites

void BehaviorSite::Disconnect() {
  connected_ = false;
  behavior_ = nullptr;
}

STDMETHODIMP BehaviorSite::GetElement(IHTMLElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  // The pointer is cleared first, so a failing WrapElement leaves the caller's pointer null.
  return WrapElement(element_.Get(), element);
}

STDMETHODIMP BehaviorSite::RegisterNotification(LONG) { return S_OK; }

STDMETHODIMP BehaviorSite::RegisterEvent(BSTR name, LONG, LONG* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  std::u16string key = EventKey(BstrText(name));
  if (BstrText(name).empty()) return E_INVALIDARG;
  for (size_t i = 0; i < events_.size(); ++i) {
    // A name registered again gets its first cookie back and is not added twice.
    if (events_[i] == key) {
      *cookie = static_cast<LONG>(i + 1);
      return S_OK;
    }
  }
  events_.push_back(key);
  *cookie = static_cast<LONG>(events_.size());
  // Page script may now set el.onchange = function for this event.
  if (connected_) {
    // Only a connected site adds the name to the element's binding, and names already there are
    // skipped.
    auto& custom = EnsureBinding(*element_).customEvents;
    bool known = false;
    for (const auto& e : custom) known = known || e == key;
    if (!known) custom.push_back(key);
  }
  return S_OK;
}

STDMETHODIMP BehaviorSite::GetEventCookie(BSTR name, LONG* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  std::u16string key = EventKey(BstrText(name));
  for (size_t i = 0; i < events_.size(); ++i) {
    if (events_[i] == key) {
      *cookie = static_cast<LONG>(i + 1);
      return S_OK;
    }
  }
  // An unregistered name gets E_INVALIDARG, with the cookie left at 0.
  return E_INVALIDARG;
}

STDMETHODIMP BehaviorSite::FireEvent(LONG cookie, IHTMLEventObj* event) {
  // Cookies run from 1 to the number of registered events.
  if (cookie < 1 || static_cast<size_t>(cookie) > events_.size()) return E_INVALIDARG;
  PageCore* page = PageOf(*element_);
  // A behaviour that fires while the page unloads, or after, runs nothing.
  if (!connected_ || !page || !page->Live()) return S_OK;
  ComPtr<EventObject> object(dynamic_cast<EventObject*>(event));
  // An event object that is not this library's EventObject, or no object at all, is replaced by a
  // fresh one.
  if (!object) object = MakeComObject<EventObject>();
  // The key is copied rather than referenced, since handlers run by FireCustomEvent may register
  // events and grow events_.
  std::u16string key = events_[static_cast<size_t>(cookie - 1)];
  page->FireCustomEvent(*element_, key, *object);
  return S_OK;
}

STDMETHODIMP BehaviorSite::CreateEventObject(IHTMLEventObj** event) {
  if (!event) return E_POINTER;
  *event = MakeComObject<EventObject>().Detach();
  return S_OK;
}

STDMETHODIMP BehaviorSite::RegisterName(BSTR name) {
  std::u16string n(BstrText(name));
  if (n.empty()) return E_INVALIDARG;
  // A disconnected site, or one whose behaviour was never set, has no members to name.
  if (!connected_ || !behavior_ || !PageOf(*element_)) return E_FAIL;
  ComPtr<IDispatch> members = ComPtr<IDispatch>::QueryFrom(behavior_);
  if (!members) return E_NOINTERFACE;
  auto& names = EnsureBinding(*element_).behaviorNames;
  for (auto& entry : names) {
    // A name registered again now points to the current behaviour's members.
    if (entry.first == n) {
      entry.second = members;
      return S_OK;
    }
  }
  names.emplace_back(std::move(n), members);
  return S_OK;
}

STDMETHODIMP BehaviorSite::InvalidateRect(RECT* rect) {
  if (!connected_) return S_OK;
  if (PageCore* page = PageOf(*element_)) {
    std::optional<Rect> area;
    // RECT's edges become an origin with a width and height: {10, 20, 110, 70} gives x 10, y 20,
    // width 100, height 50. A null rect passes no area.
    if (rect) area = Rect{rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
    page->RepaintElement(*element_, area);
  }
  return S_OK;
}

STDMETHODIMP BehaviorSite::InvalidateSize() {
  if (!connected_) return S_OK;
  // A site whose element has no page ignores the call.
  if (PageCore* page = PageOf(*element_)) page->BehaviorSizeChanged(*element_);
  return S_OK;
}

}  // namespace platform::html
