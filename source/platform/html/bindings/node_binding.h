// What the page core keeps per node, in the node's NodeData: the node's
// script object while anyone holds it, the expandos script gave it, its
// event handlers and its element behaviours.
//
// Handlers, expandos and behaviours may hold script objects that hold the
// node again (a closure over the element); the page breaks those cycles
// when it unloads, by dropping the binding of every node it bound.
//
// Threads: the page's UI thread.
#pragma once

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/html/bindings/behaviors.h"
#include "platform/html/bindings/scriptable.h"
#include "platform/html/dom/dom.h"
#include "platform/html/interfaces.h"

namespace platform::html {

class PageCore;

// "click", "onclick" or "OnClick" to "onclick": the key of event names.
std::u16string EventKey(std::u16string_view name);
// Whether `name` names an event that handler properties (el.onclick) and
// attributes take: the standard events of pages, and `custom` names
// (events an element's behaviours registered).
bool IsEventName(std::u16string_view name, const std::vector<std::u16string>& custom = {});

// The handlers of one event target (an element, the document, the window).
class EventHandlers {
 public:
  // attachEvent: a handler attached again stays attached once.
  void Attach(std::u16string_view event, IDispatch* handler);
  void Detach(std::u16string_view event, IDispatch* handler);
  bool IsAttached(std::u16string_view event, IDispatch* handler) const;
  // In the order they were attached.
  std::vector<ComPtr<IDispatch>> Listeners(std::u16string_view event) const;

  // el.onclick = function: empty when not set. Any value is kept (a text
  // as much as a function): E_OUTOFMEMORY past script's memory limit.
  ComVariant Property(std::u16string_view event) const;
  HRESULT SetProperty(std::u16string_view event, const VARIANT& value);

  // A handler attribute compiled into a function, kept while its text stays.
  struct Compiled {
    std::u16string text;
    ComPtr<IDispatch> function;
  };
  Compiled* FindCompiled(std::u16string_view event);
  Compiled& EnsureCompiled(std::u16string_view event);

  // Lets go of every handler (the values may call back as they go).
  void Clear();
  // No handler of any kind.
  bool empty() const { return listeners_.empty() && properties_.empty() && compiled_.empty(); }

 private:
  struct Listener {
    std::u16string event;  // EventKey
    ComPtr<IDispatch> handler;
    IUnknown* identity;  // the handler's IUnknown, alive while the handler is held
  };
  // The event looks into the listener's own text (a list's elements stay
  // where they are), so that the index keeps no second copy of it.
  using ListenerKey = std::pair<std::u16string_view, IUnknown*>;
  struct ListenerKeyHash {
    size_t operator()(const ListenerKey& key) const {
      return std::hash<std::u16string_view>()(key.first) ^ (std::hash<const void*>()(key.second) << 1);
    }
  };
  // In the order they were attached, and by event and handler: a page with
  // a handler per element on its document (every button's) attaches and
  // detaches thousands, each of which must not look through all the others.
  std::list<Listener> listeners_;
  std::unordered_map<ListenerKey, std::list<Listener>::iterator, ListenerKeyHash> attached_;
  std::vector<std::pair<std::u16string, ComVariant>> properties_;
  std::vector<std::pair<std::u16string, Compiled>> compiled_;
  // What the properties' values hold (their texts).
  size_t propertyBytes_ = 0;
  platform::ScriptMemoryCharge charge_;
};

struct BehaviorEntry {
  ComPtr<IElementBehavior> behavior;
  ComPtr<BehaviorSite> site;
  LONG cookie = 0;  // addBehavior's cookie (namespace behaviours have one too)
};

class NodeBinding final : public NodeData {
 public:
  explicit NodeBinding(Node& node) : node_(&node) {}
  ~NodeBinding() override;

  Node& node() const { return *node_; }

  // The node's script object while it lives (it clears itself here).
  IDispatch* wrapper = nullptr;
  ExpandoBag expandos;
  EventHandlers events;
  std::vector<BehaviorEntry> behaviors;
  // Names behaviours registered for their objects (element.<name>).
  std::vector<std::pair<std::u16string, ComPtr<IDispatch>>> behaviorNames;
  // Custom event names of the behaviours (site RegisterEvent).
  std::vector<std::u16string> customEvents;
  // The namespace behaviours of the element were looked for.
  bool behaviorsResolved = false;

  // The document node's binding names its page; the page sets and clears it.
  PageCore* page = nullptr;
  // The page that tracks this binding (to drop it at unload).
  PageCore* tracker = nullptr;

 private:
  Node* node_;
};

NodeBinding* FindBinding(const Node& node);
// Deletes the expando `name` (null: none) script gave the node: S_OK, or
// S_FALSE when it has none of that name.
HRESULT DeleteExpando(const Node& node, const std::u16string* name);
NodeBinding& EnsureBinding(Node& node);
// The node's script object `wrapper` goes: the binding forgets it, and
// goes too when it holds nothing else, so that the cells a behaviour looked
// up once (thousands on a page of buttons) keep no binding. A later wrapper
// gets a new one.
void ReleaseWrapper(Node& node, IDispatch* wrapper);
// The live page of the node's document; null once it has unloaded.
PageCore* PageOf(const Node& node);

}  // namespace platform::html
