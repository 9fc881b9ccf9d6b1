// Element behaviours of the page: the host's namespaces, behaviours for
// namespace tags, plug-in objects and addBehavior, their notifications and
// detaching.
#include "platform/html/bindings/behaviors.h"
#include "platform/html/bindings/document_object.h"
#include "platform/html/bindings/page.h"
#include "platform/html/bindings/page_core.h"
#include "platform/html/bindings/plugins.h"

namespace platform::html {

namespace {

// The document whose namespaces its host is putting in, on this thread.
thread_local IHTMLDocument2* g_startingDocument = nullptr;

}  // namespace

// The raw thread-local pointer is wrapped so the caller holds its own reference; the result is
// null outside PopulateNamespaces.
ComPtr<IHTMLDocument2> StartingDocument() { return ComPtr<IHTMLDocument2>(g_startingDocument); }

void PageCore::PopulateNamespaces() {
  IServiceProvider* services = host_.ClientServices();
  // Without client services, or without a host offering IHostBehaviorInit, the document gets no
  // host namespaces and the start goes on.
  if (!services) return;
  ComPtr<IHostBehaviorInit> init;
  if (FAILED(services->QueryService(IID_IHostBehaviorInit, IID_IHostBehaviorInit,
                                    reinterpret_cast<void**>(init.AddressOf()))) ||
      !init)
    return;
  // Nested starts (a host that starts another page meanwhile) each see
  // their own document.
  IHTMLDocument2* const outer = g_startingDocument;
  // The document object is held for the whole call, so the thread-local pointer stays valid even
  // if the host drops its reference meanwhile.
  ComPtr<IHTMLDocument2> document(documentObject_.Get());
  g_startingDocument = document.Get();
  init->PopulateNamespaceTable();
  g_startingDocument = outer;
}

namespace {

// Namespace tags, and <object> elements that name a plug-in by its class id.
bool MayHaveBehavior(const Element& e) {
  return !e.prefix().empty() || (e.Is(u"object") && e.HasAttribute(u"classid"));
}

}  // namespace

void PageCore::AttachNamespaceBehaviors(bool documentReady) {
  // A full pass makes pending arrivals moot, so the list and the overflow flag are reset before
  // every element is scanned.
  arrivals_.clear();
  arrivalsEverywhere_ = false;
  std::vector<ComPtr<Element>> elements;
  for (Element* e : document_->AllElements()) {
    // Elements are collected into owned references before any behaviour code runs, so an element
    // removed during attachment stays alive until the loop ends.
    if (MayHaveBehavior(*e)) elements.emplace_back(e);
  }
  AttachBehaviorsTo(elements, documentReady);
}

void PageCore::NoteArrivals(Node& node) {
  if (arrivalsEverywhere_) return;
  // Beyond 64 places the code falls back to one whole-document pass. The 65th note sets the flag
  // and discards the 64 collected, and every later note returns at once.
  if (arrivals_.size() >= 64) {
    arrivalsEverywhere_ = true;
    arrivals_.clear();
    return;
  }
  // Back-to-back notes of the same node are kept once; a repeat after another node is harmless
  // because behaviorsResolved prevents a second attachment.
  if (arrivals_.empty() || arrivals_.back().Get() != &node) arrivals_.emplace_back(&node);
}

void PageCore::AttachArrivedBehaviors() {
  if (arrivalsEverywhere_) {
    AttachNamespaceBehaviors(true);
    return;
  }
  if (arrivals_.empty()) return;
  std::vector<ComPtr<Node>> places = std::move(arrivals_);
  arrivals_.clear();
  std::vector<ComPtr<Element>> elements;
  for (const ComPtr<Node>& place : places) {
    if (!place->IsConnected()) continue;  // what came there has left the page again
    place->Walk([&](Node& n) {
      if (Element* e = n.AsElement(); e && MayHaveBehavior(*e)) elements.emplace_back(e);
      return true;
    });
  }
  AttachBehaviorsTo(elements, true);
}

void PageCore::AttachBehaviorsTo(const std::vector<ComPtr<Element>>& elements, bool documentReady) {
  for (const auto& element : elements) {
    if (!Live()) return;
    NodeBinding& binding = EnsureBinding(*element);
    // Each element is resolved once, whether or not a behaviour is found, so repeated passes and
    // duplicate arrivals never attach twice.
    if (binding.behaviorsResolved) continue;
    binding.behaviorsResolved = true;
    // The only unprefixed elements that reach this point are <object> elements with a classid;
    // they get a plug-in factory and the behaviour name "object".
    if (element->prefix().empty()) {
      ComPtr<IElementBehaviorFactory> plugin = FindPlugin(element->GetAttribute(u"classid"));
      if (!plugin) continue;
      ComBSTR name(u"object");
      AttachBehavior(*element, plugin, name, nullptr, documentReady, nullptr);
      continue;
    }
    ComPtr<IElementBehaviorFactory> factory = namespaces_->FactoryFor(*element);
    if (!factory) continue;
    const std::u16string& written = element->qualifiedName();
    // The part after the colon is the behaviour name, e.g. "ui:Slider" gives "Slider"; without a
    // colon, npos + 1 wraps to 0 and the whole name is used.
    ComBSTR name(std::u16string_view(written).substr(written.find(u':') + 1));
    AttachBehavior(*element, factory, name, nullptr, documentReady, nullptr);
  }
}

bool PageCore::AttachBehavior(Element& element, ComPtr<IElementBehaviorFactory> factory, const BSTR name,
                              const BSTR url, bool documentReady, LONG* cookie) {
  ComPtr<Element> keep(&element);
  auto site = MakeComObject<BehaviorSite>(keep);
  ComPtr<IElementBehavior> behavior;
  HRESULT hr = factory->FindBehavior(name, url, site.Get(), behavior.AddressOf());
  // On failure, or when the page stopped being live during FindBehavior, the site is disconnected
  // and no entry or cookie is recorded.
  if (FAILED(hr) || !behavior || !Live()) {
    site->Disconnect();
    return false;
  }
  site->SetBehavior(behavior.Get());
  // Cookies come from one page-wide counter, so each attachment gets a distinct id; removeBehavior
  // and the failure path below find entries by it.
  LONG id = nextBehaviorCookie_++;
  // The entry is recorded before Init runs, so a failing Init has to find it again by its id and
  // erase it.
  EnsureBinding(element).behaviors.push_back(BehaviorEntry{behavior, site, id});
  if (ComPtr<IHTMLPainterHitTest>::QueryFrom(behavior.Get())) ++hitTestingPainters_;
  hr = behavior->Init(site.Get());
  if (FAILED(hr) || !Live()) {
    // A behaviour that cannot start is dropped, as if none were found.
    if (NodeBinding* binding = FindBinding(element)) {
      auto& list = binding->behaviors;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->cookie == id) {
          BehaviorEntry gone = std::move(*it);
          list.erase(it);
          break;
        }
      }
    }
    site->Disconnect();
    return false;
  }
  behavior->Notify(BEHAVIOREVENT_CONTENTREADY, nullptr);
  // DOCUMENTREADY is sent here only when attaching after the document completed; otherwise the
  // start sends it to every behaviour itself.
  if (documentReady && Live()) behavior->Notify(BEHAVIOREVENT_DOCUMENTREADY, nullptr);
  if (cookie) *cookie = id;
  return true;
}

HRESULT PageCore::AddBehavior(Element& element, std::u16string_view url, IUnknown* given, LONG* cookie) {
  if (cookie) *cookie = 0;
  if (!Live()) return E_FAIL;
  ComPtr<IElementBehaviorFactory> factory;
  if (given) {
    factory = ComPtr<IElementBehaviorFactory>::QueryFrom(given);
  } else if (IServiceProvider* services = host_.ClientServices()) {
    services->QueryService(SID_SElementBehaviorFactory, IID_IElementBehaviorFactory,
                           reinterpret_cast<void**>(factory.AddressOf()));
  }
  // Without a factory, or without a behaviour for the address, the element
  // simply gets none (cookie 0), as a page expects of a missing behaviour.
  if (!factory) return S_OK;
  ComBSTR address(url);
  AttachBehavior(element, factory, nullptr, address, readyState_ == u"complete", cookie);
  return S_OK;
}

bool PageCore::RemoveBehavior(Element& element, LONG cookie) {
  NodeBinding* binding = FindBinding(element);
  if (!binding) return false;
  for (auto it = binding->behaviors.begin(); it != binding->behaviors.end(); ++it) {
    if (it->cookie != cookie) continue;
    BehaviorEntry entry = std::move(*it);
    binding->behaviors.erase(it);
    if (ComPtr<IHTMLPainterHitTest>::QueryFrom(entry.behavior.Get())) --hitTestingPainters_;
    // Identities are compared as IUnknown because a name may have been registered through a
    // different interface of the same behaviour.
    ComPtr<IUnknown> identity = ComPtr<IUnknown>::QueryFrom(entry.behavior.Get());
    auto& names = binding->behaviorNames;
    for (auto n = names.begin(); n != names.end();) {
      ComPtr<IUnknown> named = ComPtr<IUnknown>::QueryFrom(n->second.Get());
      n = named.Get() == identity.Get() ? names.erase(n) : n + 1;
    }
    entry.behavior->Detach();
    entry.site->Disconnect();
    return true;
  }
  return false;
}

void PageCore::DetachAllBehaviors() {
  // Entries are copied out with their nodes before any Detach, because a behaviour's Detach can
  // change bindings or the tree while the loop runs.
  std::vector<std::pair<ComPtr<Node>, BehaviorEntry>> all;
  for (Node* n : tracked_) {
    if (NodeBinding* b = FindBinding(*n)) {
      for (auto& entry : b->behaviors) all.emplace_back(ComPtr<Node>(n), entry);
    }
  }
  for (auto& item : all) {
    item.second.behavior->Detach();
    item.second.site->Disconnect();
  }
  // The count is zeroed outright rather than decremented, since every behaviour on the page has
  // just been detached.
  hitTestingPainters_ = 0;
  for (auto& item : all) {
    if (NodeBinding* b = FindBinding(*item.first)) {
      auto behaviors = std::move(b->behaviors);
      b->behaviors.clear();
      b->behaviorNames.clear();
    }
  }
}

}  // namespace platform::html
