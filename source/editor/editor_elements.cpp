// Editable elements, the record of their edit behaviours, and the property
// handler of a selection.
#include "editor/editor_elements.h"

#include <vector>

#include "editor/editor_behavior.h"
#include "platform/base/strings.h"
#include "platform/html/bindings/node_binding.h"
#include "platform/html/bindings/node_objects.h"
#include "runtime/html_text.h"

namespace {

ComPtr<IUnknown> EditableIdentityOf(IUnknown* object) { return ComPtr<IUnknown>::QueryFrom(object); }

bool EditableSameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  return EditableIdentityOf(a).Get() == EditableIdentityOf(b).Get();
}

// The element's child elements, in order.
std::vector<ComPtr<IHTMLElement>> EditableChildElements(IHTMLElement* element) {
  std::vector<ComPtr<IHTMLElement>> children;
  auto node = ComPtr<IHTMLDOMNode>::QueryFrom(element);
  if (!node) return children;
  ComPtr<IHTMLDOMNode> child;
  node->get_firstChild(child.AddressOf());
  while (child) {
    LONG type = 0;
    child->get_nodeType(&type);
    if (type == 1) {
      if (auto childElement = ComPtr<IHTMLElement>::QueryFrom(child.Get())) children.push_back(childElement);
    }
    ComPtr<IHTMLDOMNode> next;
    child->get_nextSibling(next.AddressOf());
    child = next;
  }
  return children;
}

// The attribute's value: present unless the element gives VT_NULL (or
// nothing at all).
bool EditableHasAttribute(IHTMLElement* element, std::u16string_view name, ComVariant* value = nullptr) {
  ComVariant read;
  if (FAILED(element->getAttribute(ComBSTR(name), 0, &read))) return false;
  const bool present = read.vt != VT_NULL && read.vt != VT_EMPTY;
  if (value) *value = std::move(read);
  return present;
}

}  // namespace

// ---------------------------------------------------------------- the set

CEditElementSet& CEditElementSet::Instance() {
  // Made on first use and never destroyed: element handlers may ask for it
  // while static objects go away.
  static CEditElementSet* set = new CEditElementSet();
  return *set;
}

void CEditElementSet::Set(IHTMLElement* element, LONG cookie) {
  const std::u16string id = ElementId(element);
  if (id.empty()) return;
  cookies_[id] = cookie;
}

bool CEditElementSet::Remove(IHTMLElement* element) { return cookies_.erase(ElementId(element)) > 0; }

bool CEditElementSet::Contains(IHTMLElement* element) const {
  const std::u16string id = ElementId(element);
  return !id.empty() && cookies_.count(id) > 0;
}

LONG CEditElementSet::GetCookie(IHTMLElement* element) const {
  auto found = cookies_.find(ElementId(element));
  return found == cookies_.end() ? 0 : found->second;
}

// ---------------------------------------------------------------- element kinds

std::u16string ElementId(IHTMLElement* element) {
  if (!element) return {};
  ComBSTR id;
  element->get_id(&id);
  return id.Str();
}

std::u16string ElementTag(IHTMLElement* element) {
  if (!element) return {};
  ComBSTR tag;
  element->get_tagName(&tag);
  return tag.Str();
}

bool IsSliderClass(IHTMLElement* element) {
  if (!element) return false;
  ComBSTR classes;
  element->get_className(&classes);
  const std::u16string text = classes.Str();
  // First occurrences; "not found" counts as a position of its own.
  const size_t slider = text.find(u"slider");
  return slider != std::u16string::npos && slider != text.find(u"sliderleveltext");
}

bool IsPlainTextElement(IHTMLElement* element) {
  if (!element) return false;
  ComBSTR text;
  ComBSTR html;
  element->get_innerText(&text);
  element->get_innerHTML(&html);
  if (!text.Get() && !html.Get()) return true;
  // The markup writes "&", "<", ">", quotes and the no-break space of a
  // text as entities: a text that holds them is still text alone.
  std::u16string markup(html.View());
  for (const auto& [entity, character] : {std::pair<std::u16string_view, std::u16string_view>{u"&lt;", u"<"},
                                          {u"&gt;", u">"},
                                          {u"&quot;", u"\""},
                                          {u"&#39;", u"'"},
                                          {u"&nbsp;", u"\u00a0"},
                                          {u"&amp;", u"&"}})
    ReplaceAll(markup, entity, character);
  return platform::EqualsNoCase(text.View(), markup);
}

bool IsKnownElementKind(IHTMLElement* element, bool deep) {
  if (!element) return false;
  const std::u16string tag = ElementTag(element);
  using platform::EqualsNoCase;
  if (EqualsNoCase(tag, u"button") || EqualsNoCase(tag, u"body") || EqualsNoCase(tag, u"presetgang") ||
      EqualsNoCase(tag, u"slidergang") || EqualsNoCase(tag, u"img")) {
    return true;
  }
  if (!EqualsNoCase(tag, u"div")) return false;
  if (IsSliderClass(element)) return true;
  if (IsPlainTextElement(element)) return true;
  if (!deep) return false;
  for (const auto& child : EditableChildElements(element)) {
    if (IsKnownElementKind(child.Get(), true)) return true;
  }
  return false;
}

bool IsGroupDiv(IHTMLElement* element) {
  if (!element || !platform::EqualsNoCase(ElementTag(element), u"div")) return false;
  LONG width = 0;
  LONG height = 0;
  element->get_offsetWidth(&width);
  element->get_offsetHeight(&height);
  if (width == 0 && height == 0) return false;
  return !IsKnownElementKind(element, false) && IsKnownElementKind(element, true);
}

bool IsEditableElement(IHTMLElement* element) {
  if (!element) return false;
  const std::u16string tag = ElementTag(element);
  if (IsGangOrButtonTag(tag)) return true;
  using platform::EqualsNoCase;
  if (tag.empty()) return false;
  if (!EqualsNoCase(tag, u"div") && !EqualsNoCase(tag, u"p") && !EqualsNoCase(tag, u"img")) return false;
  if (!IsKnownElementKind(element, false)) return false;
  // The nearest element that carries ATOMICSELECTION is the one selected
  // as a whole; inside a runtime element nothing is editable on its own.
  ComPtr<IHTMLElement> node(element);
  while (node) {
    if (IsGangOrButtonTag(ElementTag(node.Get()))) return false;
    if (EditableHasAttribute(node.Get(), kAtomicSelection)) return EditableSameObject(node.Get(), element);
    ComPtr<IHTMLElement> parent;
    node->get_parentElement(parent.AddressOf());
    node = parent;
  }
  return true;
}

std::unique_ptr<CPropertyHandler> CreatePropertyHandler(const PropertyEnvironment& environment,
                                                        IHTMLElement* element) {
  if (!element) return nullptr;
  // The div cases go slider class, group, plain div; MakeElementHandler
  // tests the slider class first and takes the group flag for the rest.
  return MakeElementHandler(environment, element, IsGroupDiv(element));
}

std::vector<ComPtr<IHTMLElement>> ElementsInOrder(IHTMLDocument2* document) {
  std::vector<ComPtr<IHTMLElement>> elements;
  auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document);
  ComPtr<IHTMLElement> root;
  if (!document3 || FAILED(document3->get_documentElement(root.AddressOf())) || !root) return elements;
  // Depth first, each element before its children: the tree's order.
  std::vector<ComPtr<IHTMLElement>> pending{root};
  while (!pending.empty()) {
    ComPtr<IHTMLElement> element = std::move(pending.back());
    pending.pop_back();
    std::vector<ComPtr<IHTMLElement>> children = EditableChildElements(element.Get());
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    elements.push_back(std::move(element));
  }
  return elements;
}

namespace {

const platform::html::BehaviorEntry* EditBehaviorEntry(IHTMLElement* element) {
  const platform::html::Element* node = platform::html::ElementFrom(element);
  const platform::html::NodeBinding* binding = node ? platform::html::FindBinding(*node) : nullptr;
  if (!binding) return nullptr;
  for (const platform::html::BehaviorEntry& entry : binding->behaviors) {
    if (dynamic_cast<CEditBehavior*>(entry.behavior.Get())) return &entry;
  }
  return nullptr;
}

}  // namespace

LONG EditBehaviorCookie(IHTMLElement* element) {
  const platform::html::BehaviorEntry* entry = EditBehaviorEntry(element);
  if (!entry) return 0;
  return entry->cookie ? entry->cookie : -1;
}

CEditBehavior* EditBehaviorOf(IHTMLElement* element) {
  const platform::html::BehaviorEntry* entry = EditBehaviorEntry(element);
  return entry ? dynamic_cast<CEditBehavior*>(entry->behavior.Get()) : nullptr;
}

int AttachEditBehaviors(IHTMLDocument2* document, IUnknown* factory) {
  if (!document) return 0;
  // The elements are gathered first so that a behaviour that changes the
  // tree cannot make the loop skip or repeat one.
  const std::vector<ComPtr<IHTMLElement>> elements = ElementsInOrder(document);
  int attached = 0;
  CEditElementSet& set = CEditElementSet::Instance();
  for (const auto& element : elements) {
    if (!IsEditableElement(element.Get())) continue;
    set.Remove(element.Get());
    // An element that has its behaviour keeps it (a second one would draw
    // its label and frame twice); one put back by an undo after its
    // behaviour was taken away gets it again.
    if (const LONG cookie = EditBehaviorCookie(element.Get())) {
      set.Set(element.Get(), cookie);
    } else if (auto element2 = ComPtr<IHTMLElement2>::QueryFrom(element.Get())) {
      ComVariant factoryValue(factory);
      LONG cookie = 0;
      if (SUCCEEDED(element2->addBehavior(ComBSTR(kEditBehaviorName), &factoryValue, &cookie))) {
        set.Set(element.Get(), cookie);
        ++attached;
      }
    }
    // An element that already says how it is selected keeps its value
    // ("false" included). The value is written as the inserts write it.
    if (!EditableHasAttribute(element.Get(), kAtomicSelection)) {
      element->setAttribute(ComBSTR(kAtomicSelection), ComVariant(u"true"), 1);
    }
  }
  return attached;
}
