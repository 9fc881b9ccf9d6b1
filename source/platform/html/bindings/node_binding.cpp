/*
 * Keeps per-node script state. EventHandlers stores attachEvent listeners, handler property values
 * and compiled handler slots, all keyed by the normalised event name that EventKey gives.
 * NodeBinding lives in a node's data slot. EnsureBinding creates it when first needed and
 * registers non-document nodes with their page, and the destructor unregisters them.
 * ReleaseWrapper drops the binding once its wrapper goes and no other state remains. PageOf finds
 * the page through the binding of the node's document.
 */
#include "platform/html/bindings/node_binding.h"

#include <algorithm>

#include "platform/html/bindings/page_core.h"
#include "platform/html/dom/work_counts.h"

namespace platform::html {

namespace {

// The events that pages handle through attributes and handler properties.
constexpr std::u16string_view kStandardEvents[] = {
    u"onclick",    u"ondblclick", u"onmousedown", u"onmouseup",          u"onmousemove",   u"onmouseover",
    u"onmouseout", u"onkeydown",  u"onkeyup",     u"onkeypress",         u"onload",        u"onunload",
    u"onerror",    u"onabort",    u"onchange",    u"onselectstart",      u"onfocus",       u"onblur",
    u"onresize",   u"onscroll",   u"onsubmit",    u"onreadystatechange", u"oncontextmenu",
};

}  // namespace

std::u16string EventKey(std::u16string_view name) {
  std::u16string key = AsciiLower(name);
  // Examples: "Click" becomes "onclick", "onClick" becomes "onclick", and "" becomes "on".
  if (key.size() < 2 || key.compare(0, 2, u"on") != 0) key.insert(0, u"on");
  return key;
}

bool IsEventName(std::u16string_view name, const std::vector<std::u16string>& custom) {
  // A name needs "on" plus at least one more character. It is then matched without regard to case,
  // first against the fixed list and then against the node's custom names.
  if (name.size() < 3 || !EqualsAsciiNoCase(name.substr(0, 2), u"on")) return false;
  for (std::u16string_view e : kStandardEvents) {
    if (EqualsAsciiNoCase(e, name)) return true;
  }
  for (const auto& e : custom) {
    if (EqualsAsciiNoCase(e, name)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- handlers

void EventHandlers::Attach(std::u16string_view event, IDispatch* handler) {
  if (!handler) return;
  // The IUnknown identity lets one object reached through different interface pointers count as
  // the same listener.
  ComPtr<IUnknown> identity = ComPtr<IUnknown>::QueryFrom(handler);
  if (!identity) return;
  std::u16string name = EventKey(event);
  ++ThreadWorkCounts().listenersExamined;
  // Attaching the same handler to the same event again is ignored, so it runs once per event.
  if (attached_.count(ListenerKey(name, identity.Get()))) return;
  listeners_.push_back(Listener{std::move(name), ComPtr<IDispatch>(handler), identity.Get()});
  const Listener& added = listeners_.back();
  // The key is built from the stored listener's text, because name has been moved from.
  attached_.emplace(ListenerKey(added.event, added.identity), std::prev(listeners_.end()));
}

void EventHandlers::Detach(std::u16string_view event, IDispatch* handler) {
  ComPtr<IUnknown> identity = ComPtr<IUnknown>::QueryFrom(handler);
  if (!identity) return;
  ++ThreadWorkCounts().listenersExamined;
  const std::u16string name = EventKey(event);
  auto found = attached_.find(ListenerKey(name, identity.Get()));
  if (found == attached_.end()) return;
  const auto listener = found->second;
  ComPtr<IDispatch> gone = std::move(listener->handler);  // released after the lists are consistent
  attached_.erase(found);                                 // before the listener whose text its key looks into
  listeners_.erase(listener);
}

bool EventHandlers::IsAttached(std::u16string_view event, IDispatch* handler) const {
  ComPtr<IUnknown> identity = ComPtr<IUnknown>::QueryFrom(handler);
  ++ThreadWorkCounts().listenersExamined;
  const std::u16string name = EventKey(event);
  return identity && attached_.count(ListenerKey(name, identity.Get())) != 0;
}

std::vector<ComPtr<IDispatch>> EventHandlers::Listeners(std::u16string_view event) const {
  std::u16string key = EventKey(event);
  std::vector<ComPtr<IDispatch>> out;
  for (const auto& l : listeners_) {
    // Returns copies in attach order, so the caller walks a snapshot that detaches made during
    // dispatch do not change.
    if (l.event == key) out.push_back(l.handler);
  }
  return out;
}

ComVariant EventHandlers::Property(std::u16string_view event) const {
  std::u16string key = EventKey(event);
  for (const auto& p : properties_) {
    if (p.first == key) return p.second;
  }
  return ComVariant();
}

HRESULT EventHandlers::SetProperty(std::u16string_view event, const VARIANT& value) {
  std::u16string key = EventKey(event);
  ComVariant copy(value);
  auto found =
      std::find_if(properties_.begin(), properties_.end(), [&](const auto& p) { return p.first == key; });
  const size_t before = found == properties_.end() ? 0 : HeldBytes(found->second);
  // Example: with 40 bytes charged, an old value of 16 and a new one of 24, the total becomes 48.
  // The charge is set before anything changes, so a failure leaves the old value in place.
  const size_t bytes = propertyBytes_ - before + HeldBytes(copy);
  if (!charge_.Set(bytes)) return E_OUTOFMEMORY;
  propertyBytes_ = bytes;
  if (found == properties_.end()) {
    properties_.emplace_back(std::move(key), std::move(copy));
  } else {
    // The old value goes once the new one is in place.
    std::swap(found->second, copy);
  }
  return S_OK;
}

EventHandlers::Compiled* EventHandlers::FindCompiled(std::u16string_view event) {
  std::u16string key = EventKey(event);
  for (auto& c : compiled_) {
    if (c.first == key) return &c.second;
  }
  return nullptr;
}

EventHandlers::Compiled& EventHandlers::EnsureCompiled(std::u16string_view event) {
  if (Compiled* c = FindCompiled(event)) return *c;
  // A new slot is keyed by the normalised name, so "click" and "onclick" share it.
  compiled_.emplace_back(EventKey(event), Compiled{});
  return compiled_.back().second;
}

void EventHandlers::Clear() {
  attached_.clear();  // before the listeners whose texts its keys look into
  auto listeners = std::move(listeners_);
  auto properties = std::move(properties_);
  auto compiled = std::move(compiled_);
  // The moved-from containers are cleared so they are in a known empty state.
  listeners_.clear();
  properties_.clear();
  compiled_.clear();
  propertyBytes_ = 0;
  charge_.Set(0);
  // The moved lists release their values here, with this object consistent.
}

// ---------------------------------------------------------------- bindings

NodeBinding::~NodeBinding() {
  // Only nodes that were given a tracker are untracked; document nodes never get one.
  if (tracker) tracker->Untrack(*node_);
}

// dynamic_cast returns null when the data slot holds something other than a NodeBinding.
NodeBinding* FindBinding(const Node& node) { return dynamic_cast<NodeBinding*>(node.Node::data()); }

HRESULT DeleteExpando(const Node& node, const std::u16string* name) {
  NodeBinding* binding = FindBinding(node);
  // S_FALSE covers a null name, a node without a binding and an absent expando.
  return name && binding && binding->expandos.Remove(*name) ? S_OK : S_FALSE;
}

NodeBinding& EnsureBinding(Node& node) {
  if (NodeBinding* b = FindBinding(node)) return *b;
  auto binding = std::make_unique<NodeBinding>(node);
  NodeBinding* raw = binding.get();
  node.Node::SetData(std::move(binding));
  // The document node is not tracked, and a node whose document has no page is not tracked either.
  if (!node.IsDocumentNode()) {
    if (PageCore* page = PageOf(node)) {
      raw->tracker = page;
      page->Track(node);
    }
  }
  return *raw;
}

void ReleaseWrapper(Node& node, IDispatch* wrapper) {
  NodeBinding* binding = FindBinding(node);
  // Only the binding's current wrapper clears it; the release of an older wrapper is ignored.
  if (!binding || binding->wrapper != wrapper) return;
  binding->wrapper = nullptr;
  // The binding stays while any script state remains, and the document's binding always stays
  // because PageOf reads the page from it.
  if (node.IsDocumentNode() || !binding->expandos.empty() || !binding->events.empty() ||
      !binding->behaviors.empty() || !binding->behaviorNames.empty() || !binding->customEvents.empty() ||
      binding->behaviorsResolved)
    return;
  // Clearing the slot destroys the binding, and its destructor untracks the node.
  node.Node::SetData(nullptr);
}

PageCore* PageOf(const Node& node) {
  NodeBinding* b = FindBinding(node.document());
  return b ? b->page : nullptr;
}

}  // namespace platform::html
