// Element behaviours: the document's namespace table, the namespaces with
// their known tags, and the site a behaviour gets from its element.
//
// A tag "ns:tag" gets a behaviour when the document's table has the
// namespace "ns" (added with a factory, normally by the host's
// IHostBehaviorInit::PopulateNamespaceTable when the document starts) and
// the tag is known to it: the factory's IElementNamespaceFactory::Create
// adds the known tags, and with ELEMENTNAMESPACEFLAGS_QUERYFORUNKNOWNTAGS
// an unknown tag is first offered to the factory's
// IElementNamespaceFactoryCallback::Resolve. The factory's
// IElementBehaviorFactory::FindBehavior then gives the behaviour for the
// tag's local name.
//
// Threads: the page's UI thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/com/object.h"
#include "platform/html/dom/dom.h"
#include "platform/html/interfaces.h"

namespace platform::html {

class PageCore;

class ElementNamespace final : public ComObject<IElementNamespace> {
 public:
  STDMETHODIMP AddTag(BSTR tag, LONG flags) override;
  bool Knows(std::u16string_view localName) const;

 private:
  std::set<std::u16string> tags_;  // lower case
};

class NamespaceTable final : public ComObject<IElementNamespaceTable> {
 public:
  struct Entry {
    std::u16string name;  // lower case
    LONG flags = 0;
    ComPtr<IUnknown> factory;
    ComPtr<ElementNamespace> tags;
  };

  // `factory` VT_UNKNOWN or VT_DISPATCH; a namespace added again is
  // replaced.
  STDMETHODIMP AddNamespace(BSTR ns, BSTR urn, LONG flags, VARIANT* factory) override;

  // The factory that gives the element's behaviour, or null: the element's
  // namespace is in the table and its tag known (after asking the factory
  // when the namespace wants that).
  ComPtr<IElementBehaviorFactory> FactoryFor(const Element& element);
  // Lets go of the factories (the page unloads).
  void Clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

// The site of one behaviour on one element.
class BehaviorSite final : public ComObject<IElementBehaviorSite, IElementBehaviorSiteOM2,
                                            IElementBehaviorSiteLayout, IHTMLPaintSite> {
 public:
  explicit BehaviorSite(ComPtr<Element> element) : element_(std::move(element)) {}

  // Which behaviour the site serves (set before Init; not counted, the
  // element's binding holds the behaviour).
  void SetBehavior(IElementBehavior* behavior) { behavior_ = behavior; }
  // The behaviour is gone (detached or dropped): the site answers no more.
  void Disconnect();

  // IElementBehaviorSite
  STDMETHODIMP GetElement(IHTMLElement** element) override;
  STDMETHODIMP RegisterNotification(LONG event) override;

  // IElementBehaviorSiteOM2
  STDMETHODIMP RegisterEvent(BSTR name, LONG flags, LONG* cookie) override;
  STDMETHODIMP GetEventCookie(BSTR name, LONG* cookie) override;
  STDMETHODIMP FireEvent(LONG cookie, IHTMLEventObj* event) override;
  STDMETHODIMP CreateEventObject(IHTMLEventObj** event) override;
  STDMETHODIMP RegisterName(BSTR name) override;

  // IElementBehaviorSiteLayout
  STDMETHODIMP InvalidateSize() override;

  // IHTMLPaintSite
  STDMETHODIMP InvalidateRect(RECT* rect) override;

 private:
  ComPtr<Element> element_;
  IElementBehavior* behavior_ = nullptr;
  bool connected_ = true;
  std::vector<std::u16string> events_;  // index + 1 is the cookie
};

}  // namespace platform::html
