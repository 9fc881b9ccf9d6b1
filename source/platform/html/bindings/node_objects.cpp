/*
 * Gives script its objects for the page's nodes. WrapNode hands out one ElementObject or
 * CharacterDataObject per node and records it as the binding's wrapper; the document node instead
 * maps to the page's single document object. ElementObject answers a fixed table of members shared
 * by all elements. FindMember and InvokeMember add the rest: <img> and <embed> members, objects
 * behaviours registered by name, the behaviours' own members, event handler properties and
 * expandos, in that order. Changes that grow the tree or an attribute first ask a RoomFor check
 * and return its failure before anything is changed.
 */
#include "platform/html/bindings/node_objects.h"

#include <cstdlib>

#include "platform/html/bindings/collections.h"
#include "platform/html/bindings/document_object.h"
#include "platform/html/bindings/page_core.h"
#include "platform/html/bindings/page_room.h"
#include "platform/html/bindings/style_objects.h"
#include "platform/html/dom/work_counts.h"
#include "platform/html/parser/parser.h"
#include "platform/html/parser/serializer.h"

namespace platform::html {

namespace {

// DISPIDs of the members only some elements have (<img>, <embed>), kept
// out of the shared table so that other elements do not answer them.
constexpr DISPID kImgSrc = 900;
constexpr DISPID kImgWidth = 901;
constexpr DISPID kImgHeight = 902;
constexpr DISPID kImgComplete = 903;
constexpr DISPID kEmbedPlay = 904;

// Copies exactly the view's length, so the text need not end in a null and any null inside it is
// kept.
BSTR Alloc(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Attribute names that script spells by their property name.
std::u16string_view AttributeName(std::u16string_view name) {
  // Matched without case, so "CLASSNAME" maps to "class" as well; any other name comes back
  // unchanged, as the same view.
  if (EqualsAsciiNoCase(name, u"className")) return u"class";
  if (EqualsAsciiNoCase(name, u"htmlFor")) return u"for";
  return name;
}

// Leading integer of an attribute ("120", "120px"); nothing when none.
std::optional<LONG> LeadingInteger(std::u16string_view text) {
  // Only spaces are skipped before the digits: "120px" gives 120, " 45" gives 45, while "px", ""
  // and "-5" give nothing, since a sign is not read.
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  LONG value = 0;
  size_t start = i;
  // Digits stop being added once value reaches 100000000, so the LONG cannot overflow: a value
  // under 1e8 takes at most one more digit and stays under 1e9. "1234567890" thus yields 123456789
  // and the last digit is ignored.
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && value < 100000000) {
    value = value * 10 + (text[i] - u'0');
    ++i;
  }
  if (i == start) return std::nullopt;
  return value;
}

}  // namespace

// ---------------------------------------------------------------- wrapping

HRESULT NodeAsDispatch(Node* node, IDispatch** out) {
  // A null node gives a null *out with S_OK, since WrapNode returns null for it; so does a
  // document whose page has unloaded.
  if (!out) return E_POINTER;
  *out = WrapNode(node).Detach();
  return S_OK;
}

ComPtr<IDispatch> WrapNode(Node* node) {
  if (!node) return nullptr;
  // The document node has no per-node wrapper: it answers with the page's document object, and
  // with nothing once PageOf finds no live page.
  if (node->IsDocumentNode()) {
    PageCore* page = PageOf(*node);
    if (!page) return nullptr;
    return ComPtr<IDispatch>(static_cast<IHTMLDocument2*>(&page->documentObject()));
  }
  NodeBinding& binding = EnsureBinding(*node);
  // A live wrapper is reused, so script sees one object per node for as long as that object lives.
  if (binding.wrapper) return ComPtr<IDispatch>(binding.wrapper);
  if (Element* e = node->AsElement()) {
    // The ElementObject constructor records the new object as this binding's wrapper, so the next
    // call for the same element returns it.
    auto object = MakeComObject<ElementObject>(ComPtr<Element>(e));
    return ComPtr<IDispatch>(static_cast<IHTMLElement*>(object.Get()));
  }
  // Any node that is neither the document nor an element gets a CharacterDataObject.
  auto object = MakeComObject<CharacterDataObject>(ComPtr<Node>(node));
  return ComPtr<IDispatch>(static_cast<IHTMLDOMNode*>(object.Get()));
}

HRESULT WrapElement(Element* element, IHTMLElement** out) { return WrapAs(element, out); }

HRESULT WrapDomNode(Node* node, IHTMLDOMNode** out) { return WrapAs(node, out); }

Node* NodeFrom(IUnknown* object) {
  if (!object) return nullptr;
  // Only objects that answer INodeObject map back to a node; any other script object gives null.
  ComPtr<INodeObject> node = ComPtr<INodeObject>::QueryFrom(object);
  return node ? node->GetNode() : nullptr;
}

Element* ElementFrom(IUnknown* object) {
  Node* node = NodeFrom(object);
  return node ? node->AsElement() : nullptr;
}

Element* ElementFrom(const VARIANT& value) {
  const VARIANT* v = &value;
  // One level of by-reference variant is followed; any value that is not an object yields null.
  if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  if (v->vt != VT_DISPATCH && v->vt != VT_UNKNOWN) return nullptr;
  return ElementFrom(v->punkVal);
}

HRESULT InsertAdjacent(Element& element, std::u16string_view where, const std::vector<ComPtr<Node>>& nodes) {
  // The "inside" positions put the nodes into the element, the others into its parent, and the
  // room check weighs the one they land in. For an outside position on a parentless element the
  // check is skipped, and the parent test below then fails with E_FAIL.
  const bool inside = EqualsAsciiNoCase(where, u"beforeEnd") || EqualsAsciiNoCase(where, u"afterBegin");
  if (const Node* into = inside ? &element : element.parent()) RETURN_IF_FAILED(RoomForNesting(*into, nodes));
  // All of them as one change of the parent's children: told once a node,
  // the change made the insertion of n nodes cost n times the parent's content.
  if (EqualsAsciiNoCase(where, u"beforeEnd")) {
    // A null reference node inserts the nodes after the last child.
    element.InsertChildrenBefore(nodes, nullptr);
    return S_OK;
  }
  if (EqualsAsciiNoCase(where, u"afterBegin")) {
    element.InsertChildrenBefore(nodes, element.firstChild());
    return S_OK;
  }
  bool before = EqualsAsciiNoCase(where, u"beforeBegin");
  // Any other position name is refused before the tree changes; names match without case, so
  // "BEFOREBEGIN" also works.
  if (!before && !EqualsAsciiNoCase(where, u"afterEnd")) return E_INVALIDARG;
  Node* parent = element.parent();
  if (!parent) return E_FAIL;
  // beforeBegin inserts before the element itself, afterEnd before its next sibling, which is null
  // for a last child, so the nodes then go at the end.
  parent->InsertChildrenBefore(nodes, before ? static_cast<Node*>(&element) : element.nextSibling());
  return S_OK;
}

// ---------------------------------------------------------------- elements

ElementObject::ElementObject(ComPtr<Element> element) : element_(std::move(element)) {
  // The binding keeps only a raw pointer to this object; the destructor clears it, so WrapNode
  // never hands out an object that has gone.
  EnsureBinding(*element_).wrapper = static_cast<IHTMLElement*>(this);
}

// ReleaseWrapper may drop the whole binding when nothing else is in it; a later wrapper for this
// element then gets a new binding.
ElementObject::~ElementObject() { ReleaseWrapper(*element_, static_cast<IHTMLElement*>(this)); }

platform::DispTable<ElementObject> ElementObject::DispatchMembers() {
  using E = ElementObject;
  // Every element answers DISPIDs 1000 to 1045. The <img> and <embed> members use 900 to 904 and
  // go through FindMember instead. The static table is built once and shared by all element
  // objects.
  static const platform::DispMember<E> kMembers[] = {
      platform::DispProp(u"id", 1000, &E::get_id, &E::put_id),
      platform::DispProp(u"className", 1001, &E::get_className, &E::put_className),
      platform::DispProp(u"tagName", 1002, &E::get_tagName),
      platform::DispProp(u"innerHTML", 1003, &E::get_innerHTML, &E::put_innerHTML),
      platform::DispProp(u"innerText", 1004, &E::get_innerText, &E::put_innerText),
      platform::DispProp(u"outerHTML", 1005, &E::get_outerHTML),
      platform::DispProp(u"style", 1006, &E::ScriptStyle),
      platform::DispMethod(u"insertAdjacentHTML", 1007, &E::insertAdjacentHTML),
      platform::DispProp(u"offsetLeft", 1008, &E::get_offsetLeft),
      platform::DispProp(u"offsetTop", 1009, &E::get_offsetTop),
      platform::DispProp(u"offsetWidth", 1010, &E::get_offsetWidth),
      platform::DispProp(u"offsetHeight", 1011, &E::get_offsetHeight),
      platform::DispProp(u"offsetParent", 1012, &E::ScriptOffsetParent),
      platform::DispProp(u"parentElement", 1013, &E::ScriptParentElement),
      platform::DispProp(u"document", 1014, &E::get_document),
      platform::DispMethod(u"getAttribute", 1015, &E::ScriptGetAttribute, platform::DispOptional{1}),
      platform::DispMethod(u"setAttribute", 1016, &E::ScriptSetAttribute, platform::DispOptional{1}),
      platform::DispMethod(u"removeAttribute", 1017, &E::ScriptRemoveAttribute, platform::DispOptional{1}),
      platform::DispProp(u"currentStyle", 1018, &E::ScriptCurrentStyle),
      platform::DispMethod(u"setCapture", 1019, &E::ScriptSetCapture, platform::DispOptional{1}),
      platform::DispMethod(u"releaseCapture", 1020, &E::releaseCapture),
      platform::DispMethod(u"attachEvent", 1021, &E::attachEvent),
      platform::DispMethod(u"detachEvent", 1022, &E::detachEvent),
      platform::DispMethod(u"insertAdjacentElement", 1023, &E::ScriptInsertAdjacentElement),
      platform::DispMethod(u"addBehavior", 1024, &E::ScriptAddBehavior, platform::DispOptional{1}),
      platform::DispMethod(u"removeBehavior", 1025, &E::removeBehavior),
      platform::DispProp(u"nodeType", 1026, &E::get_nodeType),
      platform::DispProp(u"nodeName", 1027, &E::get_nodeName),
      platform::DispProp(u"nodeValue", 1028, &E::get_nodeValue, &E::put_nodeValue),
      platform::DispProp(u"firstChild", 1029, &E::ScriptFirstChild),
      platform::DispProp(u"lastChild", 1030, &E::ScriptLastChild),
      platform::DispProp(u"parentNode", 1031, &E::ScriptParentNode),
      platform::DispProp(u"nextSibling", 1032, &E::ScriptNextSibling),
      platform::DispProp(u"previousSibling", 1033, &E::ScriptPreviousSibling),
      platform::DispProp(u"attributes", 1034, &E::get_attributes),
      platform::DispMethod(u"appendChild", 1035, &E::ScriptAppendChild),
      platform::DispMethod(u"removeChild", 1036, &E::ScriptRemoveChild),
      platform::DispMethod(u"insertBefore", 1037, &E::ScriptInsertBefore, platform::DispOptional{1}),
      platform::DispProp(u"childNodes", 1038, &E::ScriptChildNodes),
      platform::DispProp(u"children", 1039, &E::ScriptChildren),
      platform::DispProp(u"all", 1040, &E::ScriptAll),
      platform::DispMethod(u"getElementsByTagName", 1041, &E::ScriptGetElementsByTagName),
      platform::DispMethod(u"hasChildNodes", 1042, &E::ScriptHasChildNodes),
      platform::DispMethod(u"contains", 1043, &E::ScriptContains),
      // Pages read an element's position as x and y.
      platform::DispProp(u"x", 1044, &E::get_offsetLeft),
      platform::DispProp(u"y", 1045, &E::get_offsetTop),
  };
  return kMembers;
}

bool ElementObject::IsImg() const { return element_->Is(u"img"); }
bool ElementObject::IsEmbed() const { return element_->Is(u"embed"); }

STDMETHODIMP ElementObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An element of another tag refuses the <img> or <embed> interface, so a query reflects the
  // element's real tag.
  if ((riid == IID_IHTMLImgElement && !IsImg()) || (riid == IID_IHTMLEmbedElement && !IsEmbed()))
    return E_NOINTERFACE;
  return ScriptableObject::QueryInterface(riid, ppv);
}

STDMETHODIMP ElementObject::get_id(BSTR* id) { return TextOut(element_->id(), id); }
STDMETHODIMP ElementObject::put_id(BSTR id) {
  // Room is checked before the change, so a refused id leaves the old one in place.
  RETURN_IF_FAILED(RoomForAttribute(*element_, u"id", BstrText(id)));
  element_->SetAttribute(u"id", BstrText(id));
  return S_OK;
}
STDMETHODIMP ElementObject::get_className(BSTR* name) { return TextOut(element_->className(), name); }
STDMETHODIMP ElementObject::put_className(BSTR name) {
  RETURN_IF_FAILED(RoomForAttribute(*element_, u"class", BstrText(name)));
  element_->SetAttribute(u"class", BstrText(name));
  return S_OK;
}
STDMETHODIMP ElementObject::get_tagName(BSTR* tag) { return TextOut(element_->tagName(), tag); }

STDMETHODIMP ElementObject::get_innerHTML(BSTR* html) { return TextOut(SerializeChildren(*element_), html); }

STDMETHODIMP ElementObject::put_innerHTML(BSTR html) {
  // The new markup is weighed together with the load of the current children it replaces; failing
  // the check leaves the old children untouched.
  RETURN_IF_FAILED(RoomForMarkup(element_->document(), BstrText(html), ChildrenLoad(*element_)));
  // The fragment is parsed with the element as context and is built in full before ReplaceChildren
  // swaps it in, in one step.
  std::vector<ComPtr<Node>> nodes = ParseFragment(element_->document(), BstrText(html), element_.Get());
  element_->ReplaceChildren(nodes);
  return S_OK;
}

STDMETHODIMP ElementObject::get_innerText(BSTR* text) { return TextOut(element_->TextContent(), text); }

STDMETHODIMP ElementObject::put_innerText(BSTR text) {
  // As with innerHTML, the new text is weighed together with the children it replaces before
  // anything changes.
  RETURN_IF_FAILED(RoomFor(element_->document(), TextLoad(BstrText(text)), ChildrenLoad(*element_)));
  element_->SetTextContent(BstrText(text));
  return S_OK;
}

STDMETHODIMP ElementObject::get_outerHTML(BSTR* html) { return TextOut(SerializeNode(*element_), html); }

// One style object per element, made at the first read: script reads it at
// each step of a loop, and a new one each time held memory the script heap
// does not count until the heap next collected.
StyleObject& ElementObject::Style() {
  // Made on the first read and then held in style_ for the life of this object, so every read of
  // style returns the same object.
  if (!style_) style_ = MakeComObject<StyleObject>(element_);
  return *style_.Get();
}

STDMETHODIMP ElementObject::get_style(IHTMLStyle** style) {
  if (!style) return E_POINTER;
  *style = ComPtr<StyleObject>(&Style()).Detach();
  return S_OK;
}

HRESULT ElementObject::ScriptStyle(IDispatch** out) { return AsDispatch(ComPtr<StyleObject>(&Style()), out); }

STDMETHODIMP ElementObject::insertAdjacentHTML(BSTR where, BSTR html) {
  std::u16string_view position = BstrText(where);
  // Outside positions parse with the parent as context, since the markup lands among the element's
  // siblings. A parentless element gives a null context, and InsertAdjacent then fails with
  // E_FAIL.
  bool outside = EqualsAsciiNoCase(position, u"beforeBegin") || EqualsAsciiNoCase(position, u"afterEnd");
  const Element* context = outside ? element_->parentElement() : element_.Get();
  // Only the markup's size is checked here; InsertAdjacent checks room for the nesting afterwards.
  RETURN_IF_FAILED(RoomForMarkup(element_->document(), BstrText(html)));
  std::vector<ComPtr<Node>> nodes = ParseFragment(element_->document(), BstrText(html), context);
  return InsertAdjacent(*element_, position, nodes);
}

// which selects 0 for left, 1 for top, 2 for width and anything else for height; with no live
// page, or no offsets from layout, the result is 0.
LONG ElementObject::Offset(int which) {
  PageCore* page = PageOf(*element_);
  if (!page) return 0;
  std::optional<OffsetValues> offsets = page->Layout().Offsets(*element_);
  if (!offsets) return 0;
  switch (which) {
    case 0:
      return offsets->left;
    case 1:
      return offsets->top;
    case 2:
      return offsets->width;
    default:
      return offsets->height;
  }
}

STDMETHODIMP ElementObject::get_offsetLeft(LONG* value) {
  if (!value) return E_POINTER;
  *value = Offset(0);
  return S_OK;
}
STDMETHODIMP ElementObject::get_offsetTop(LONG* value) {
  if (!value) return E_POINTER;
  *value = Offset(1);
  return S_OK;
}
STDMETHODIMP ElementObject::get_offsetWidth(LONG* value) {
  if (!value) return E_POINTER;
  *value = Offset(2);
  return S_OK;
}
STDMETHODIMP ElementObject::get_offsetHeight(LONG* value) {
  if (!value) return E_POINTER;
  *value = Offset(3);
  return S_OK;
}

STDMETHODIMP ElementObject::get_offsetParent(IHTMLElement** parent) {
  if (!parent) return E_POINTER;
  *parent = nullptr;
  PageCore* page = PageOf(*element_);
  // With no page, *parent stays null and the call returns S_OK, so script reads null rather than
  // an error.
  if (!page) return S_OK;
  return WrapElement(page->Layout().OffsetParent(*element_), parent);
}

HRESULT ElementObject::ScriptOffsetParent(IDispatch** out) {
  ComPtr<IHTMLElement> parent;
  RETURN_IF_FAILED(get_offsetParent(parent.AddressOf()));
  return AsDispatch(parent, out);
}

STDMETHODIMP ElementObject::get_parentElement(IHTMLElement** parent) {
  return WrapElement(element_->parentElement(), parent);
}

HRESULT ElementObject::ScriptParentElement(IDispatch** out) {
  return NodeAsDispatch(element_->parentElement(), out);
}

STDMETHODIMP ElementObject::get_document(IDispatch** document) {
  return NodeAsDispatch(&element_->document(), document);
}

STDMETHODIMP ElementObject::getAttribute(BSTR name, LONG, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  // Property spellings map to attribute names. A missing attribute reads as VT_NULL rather than
  // empty text, so script can tell an absent attribute from an empty one. The flags argument is
  // ignored.
  const Attribute* a = element_->FindAttribute(AttributeName(BstrText(name)));
  if (!a) {
    value->vt = VT_NULL;
    return S_OK;
  }
  value->vt = VT_BSTR;
  value->bstrVal = Alloc(a->value);
  return S_OK;
}

// Script's optional flags argument is accepted and not used.
HRESULT ElementObject::ScriptGetAttribute(BSTR name, VARIANT, VARIANT* value) {
  return getAttribute(name, 0, value);
}

STDMETHODIMP ElementObject::setAttribute(BSTR name, VARIANT value, LONG) {
  std::u16string_view n = AttributeName(BstrText(name));
  // An empty name is refused before anything is stored.
  if (n.empty()) return E_INVALIDARG;
  const VARIANT* v = &value;
  if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  // Only an object value for an event name takes the handler path; any other value, even for
  // onclick, is stored as the attribute's text.
  if (v->vt == VT_DISPATCH && IsEventName(n)) {
    // A function given for an event attribute is its handler.
    return PageOf(*element_) ? EnsureBinding(*element_).events.SetProperty(n, *v) : S_OK;
  }
  // The value is turned into text first, and room is checked on that text before the attribute
  // changes.
  const std::u16string text = VariantText(*v);
  RETURN_IF_FAILED(RoomForAttribute(*element_, n, text));
  element_->SetAttribute(n, text);
  return S_OK;
}

HRESULT ElementObject::ScriptSetAttribute(BSTR name, VARIANT value, VARIANT) {
  return setAttribute(name, value, 0);
}

STDMETHODIMP ElementObject::removeAttribute(BSTR name, LONG, VARIANT_BOOL* removed) {
  // removed is optional. The call returns S_OK whether or not an attribute of that name existed,
  // and removed reports which.
  bool done = element_->RemoveAttribute(AttributeName(BstrText(name)));
  if (removed) *removed = done ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ElementObject::ScriptRemoveAttribute(BSTR name, VARIANT, VARIANT_BOOL* removed) {
  return removeAttribute(name, 0, removed);
}

STDMETHODIMP ElementObject::get_currentStyle(IHTMLCurrentStyle** style) {
  if (!style) return E_POINTER;
  // Unlike style, each read makes a new computed-style object, and the thread's work counts record
  // it.
  ++ThreadWorkCounts().currentStylesMade;
  *style = MakeComObject<CurrentStyleObject>(element_).Detach();
  return S_OK;
}

HRESULT ElementObject::ScriptCurrentStyle(IDispatch** out) {
  return AsDispatch(MakeComObject<CurrentStyleObject>(element_), out);
}

STDMETHODIMP ElementObject::setCapture(VARIANT_BOOL containerCapture) {
  // Without a live page the capture is skipped, and the call still returns S_OK.
  if (PageCore* page = PageOf(*element_)) page->SetCapture(*element_, containerCapture != VARIANT_FALSE);
  return S_OK;
}

HRESULT ElementObject::ScriptSetCapture(VARIANT containerCapture) {
  // An omitted argument, or one that does not convert to a boolean, means container capture
  // (true).
  if (IsOmitted(containerCapture)) return setCapture(VARIANT_TRUE);
  ComVariant flag;
  if (FAILED(VariantChangeType(&flag, &containerCapture, 0, VT_BOOL))) return setCapture(VARIANT_TRUE);
  return setCapture(flag.boolVal);
}

STDMETHODIMP ElementObject::releaseCapture() {
  if (PageCore* page = PageOf(*element_)) page->ReleaseCapture(*element_);
  return S_OK;
}

STDMETHODIMP ElementObject::attachEvent(BSTR event, IDispatch* handler, VARIANT_BOOL* result) {
  // result starts as false and becomes true only once the handler has been stored.
  if (result) *result = VARIANT_FALSE;
  // After the page has gone, a handler would only hold the element.
  if (!handler || BstrText(event).empty() || !PageOf(*element_)) return S_OK;
  // Attach keys on the event and the handler, so attaching the same pair twice leaves one entry.
  EnsureBinding(*element_).events.Attach(BstrText(event), handler);
  if (result) *result = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP ElementObject::detachEvent(BSTR event, IDispatch* handler) {
  // No binding is made just to detach: an element without one has nothing to detach.
  if (NodeBinding* binding = FindBinding(*element_)) binding->events.Detach(BstrText(event), handler);
  return S_OK;
}

STDMETHODIMP ElementObject::insertAdjacentElement(BSTR where, IHTMLElement* element,
                                                  IHTMLElement** inserted) {
  if (inserted) *inserted = nullptr;
  Element* e = ElementFrom(element);
  // The element must come from the same document and must not contain this element, or the
  // insertion would make it its own ancestor.
  if (!e || &e->document() != &element_->document()) return E_INVALIDARG;
  if (e->Contains(element_.Get())) return E_INVALIDARG;
  // The element moves as one node through the same path as insertAdjacentHTML, with its checks on
  // position and room.
  RETURN_IF_FAILED(InsertAdjacent(*element_, BstrText(where), {ComPtr<Node>(e)}));
  return inserted ? WrapElement(e, inserted) : S_OK;
}

HRESULT ElementObject::ScriptInsertAdjacentElement(BSTR where, IDispatch* element, IDispatch** inserted) {
  // Script's argument must answer IHTMLElement; otherwise the call returns E_INVALIDARG and
  // nothing moves.
  ComPtr<IHTMLElement> in = ComPtr<IHTMLElement>::QueryFrom(element);
  if (!in) return E_INVALIDARG;
  ComPtr<IHTMLElement> out;
  RETURN_IF_FAILED(insertAdjacentElement(where, in.Get(), out.AddressOf()));
  return AsDispatch(out, inserted);
}

STDMETHODIMP ElementObject::addBehavior(BSTR url, VARIANT* factory, LONG* cookie) {
  if (cookie) *cookie = 0;
  PageCore* page = PageOf(*element_);
  if (!page) return E_FAIL;
  IUnknown* given = nullptr;
  // Only an object-typed factory is passed on; a variant of any other type counts as no factory.
  if (factory && (factory->vt == VT_UNKNOWN || factory->vt == VT_DISPATCH)) given = factory->punkVal;
  LONG id = 0;
  HRESULT hr = page->AddBehavior(*element_, BstrText(url), given, &id);
  // The cookie is written whatever hr is: 0, unless AddBehavior set id.
  if (cookie) *cookie = id;
  return hr;
}

HRESULT ElementObject::ScriptAddBehavior(BSTR url, VARIANT factory, LONG* cookie) {
  return addBehavior(url, IsOmitted(factory) ? nullptr : &factory, cookie);
}

STDMETHODIMP ElementObject::removeBehavior(LONG cookie, VARIANT_BOOL* removed) {
  PageCore* page = PageOf(*element_);
  // Without a page nothing is removed and removed reads false, while the call still returns S_OK.
  bool done = page && page->RemoveBehavior(*element_, cookie);
  if (removed) *removed = done ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP ElementObject::get_nodeType(LONG* type) {
  if (!type) return E_POINTER;
  *type = 1;
  return S_OK;
}
STDMETHODIMP ElementObject::get_nodeName(BSTR* name) { return TextOut(element_->tagName(), name); }
STDMETHODIMP ElementObject::get_nodeValue(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  // Elements have no node value: reads give null and put_nodeValue ignores what it is given.
  value->vt = VT_NULL;
  return S_OK;
}
STDMETHODIMP ElementObject::put_nodeValue(VARIANT) { return S_OK; }

STDMETHODIMP ElementObject::get_firstChild(IHTMLDOMNode** child) {
  return WrapDomNode(element_->firstChild(), child);
}
STDMETHODIMP ElementObject::get_parentNode(IHTMLDOMNode** parent) {
  return WrapDomNode(element_->parent(), parent);
}
STDMETHODIMP ElementObject::get_nextSibling(IHTMLDOMNode** sibling) {
  return WrapDomNode(element_->nextSibling(), sibling);
}
HRESULT ElementObject::ScriptFirstChild(IDispatch** out) {
  return NodeAsDispatch(element_->firstChild(), out);
}
HRESULT ElementObject::ScriptLastChild(IDispatch** out) { return NodeAsDispatch(element_->lastChild(), out); }
HRESULT ElementObject::ScriptParentNode(IDispatch** out) { return NodeAsDispatch(element_->parent(), out); }
HRESULT ElementObject::ScriptNextSibling(IDispatch** out) {
  return NodeAsDispatch(element_->nextSibling(), out);
}
HRESULT ElementObject::ScriptPreviousSibling(IDispatch** out) {
  return NodeAsDispatch(element_->previousSibling(), out);
}

STDMETHODIMP ElementObject::get_attributes(IDispatch** attributes) {
  // A new attribute collection is made on each read.
  return AsDispatch(MakeComObject<AttributeCollection>(element_), attributes);
}

STDMETHODIMP ElementObject::appendChild(IHTMLDOMNode* child, IHTMLDOMNode** appended) {
  if (appended) *appended = nullptr;
  Node* node = NodeFrom(child);
  if (!node) return E_INVALIDARG;
  // Room is checked before the move, so a refused nesting leaves both trees as they were. A false
  // from AppendChild becomes E_INVALIDARG.
  RETURN_IF_FAILED(RoomForNesting(*element_, *node));
  if (!element_->AppendChild(node)) return E_INVALIDARG;
  return appended ? WrapDomNode(node, appended) : S_OK;
}

STDMETHODIMP ElementObject::removeChild(IHTMLDOMNode* child, IHTMLDOMNode** removed) {
  if (removed) *removed = nullptr;
  // The node stays held in a ComPtr across RemoveChild until it is wrapped for the return.
  ComPtr<Node> node(NodeFrom(child));
  if (!node || !element_->RemoveChild(node.Get())) return E_INVALIDARG;
  return removed ? WrapDomNode(node.Get(), removed) : S_OK;
}

HRESULT ElementObject::ScriptAppendChild(IDispatch* child, IDispatch** out) {
  Node* node = NodeFrom(child);
  if (!node) return E_INVALIDARG;
  RETURN_IF_FAILED(RoomForNesting(*element_, *node));
  if (!element_->AppendChild(node)) return E_INVALIDARG;
  return NodeAsDispatch(node, out);
}

HRESULT ElementObject::ScriptRemoveChild(IDispatch* child, IDispatch** out) {
  ComPtr<Node> node(NodeFrom(child));
  if (!node || !element_->RemoveChild(node.Get())) return E_INVALIDARG;
  return NodeAsDispatch(node.Get(), out);
}

HRESULT ElementObject::ScriptInsertBefore(IDispatch* child, VARIANT before, IDispatch** out) {
  Node* node = NodeFrom(child);
  Node* anchor = nullptr;
  // A missing or non-object before gives a null anchor, which is passed on to InsertBefore as it
  // is.
  if (!IsOmitted(before) && (before.vt == VT_DISPATCH || before.vt == VT_UNKNOWN))
    anchor = NodeFrom(before.punkVal);
  if (!node) return E_INVALIDARG;
  RETURN_IF_FAILED(RoomForNesting(*element_, *node));
  if (!element_->InsertBefore(node, anchor)) return E_INVALIDARG;
  return NodeAsDispatch(node, out);
}

HRESULT ElementObject::ScriptChildNodes(IDispatch** out) {
  // kAll gives every child node, while kElements (used by children) gives only the child elements.
  return AsDispatch(ChildrenOf(*element_, NodeFilter::kAll), out);
}
HRESULT ElementObject::ScriptChildren(IDispatch** out) {
  return AsDispatch(ChildrenOf(*element_, NodeFilter::kElements), out);
}
HRESULT ElementObject::ScriptAll(IDispatch** out) { return AsDispatch(ElementsBelow(*element_), out); }
HRESULT ElementObject::ScriptGetElementsByTagName(BSTR tag, IDispatch** out) {
  return AsDispatch(ElementsBelow(*element_, std::u16string(BstrText(tag))), out);
}
HRESULT ElementObject::ScriptHasChildNodes(VARIANT_BOOL* out) {
  *out = element_->firstChild() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT ElementObject::ScriptContains(IDispatch* other, VARIANT_BOOL* out) {
  Node* node = NodeFrom(other);
  *out = node && element_->Contains(node) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// ---- <img> and <embed>

STDMETHODIMP ElementObject::get_src(BSTR* src) { return TextOut(element_->GetAttribute(u"src"), src); }

STDMETHODIMP ElementObject::put_src(BSTR src) {
  RETURN_IF_FAILED(RoomForAttribute(*element_, u"src", BstrText(src)));
  element_->SetAttribute(u"src", BstrText(src));
  // Read the image now, so that its natural size is known on return.
  if (PageCore* page = PageOf(*element_)) page->ImageFor(*element_);
  return S_OK;
}

STDMETHODIMP ElementObject::get_width(LONG* width) {
  if (!width) return E_POINTER;
  *width = 0;
  // Only an element in the page has a box: one outside lays nothing out.
  if (PageCore* page = element_->IsConnected() ? PageOf(*element_) : nullptr) {
    // A laid-out box comes first. A detached element, or one that layout gives no box, falls back
    // to the leading number of its width attribute ("120px" gives 120), then to the image's
    // natural width, and else stays 0.
    if (std::optional<Rect> box = page->Layout().ContentBox(*element_)) {
      *width = box->width;
      return S_OK;
    }
  }
  if (auto given = LeadingInteger(element_->GetAttribute(u"width"))) {
    *width = *given;
  } else if (PageCore* page = PageOf(*element_)) {
    if (auto image = page->ImageFor(*element_)) *width = image->width();
  }
  return S_OK;
}

STDMETHODIMP ElementObject::put_width(LONG width) {
  // Stored as decimal text in the attribute: 80 becomes "80".
  element_->SetAttribute(u"width", platform::FromUtf8(std::to_string(width)));
  return S_OK;
}

STDMETHODIMP ElementObject::get_height(LONG* height) {
  if (!height) return E_POINTER;
  *height = 0;
  // Only an element in the page has a box: one outside lays nothing out.
  if (PageCore* page = element_->IsConnected() ? PageOf(*element_) : nullptr) {
    // As with get_width: the laid-out box first, then the height attribute's leading number, then
    // the image's natural height, else 0.
    if (std::optional<Rect> box = page->Layout().ContentBox(*element_)) {
      *height = box->height;
      return S_OK;
    }
  }
  if (auto given = LeadingInteger(element_->GetAttribute(u"height"))) {
    *height = *given;
  } else if (PageCore* page = PageOf(*element_)) {
    if (auto image = page->ImageFor(*element_)) *height = image->height();
  }
  return S_OK;
}

STDMETHODIMP ElementObject::put_height(LONG height) {
  element_->SetAttribute(u"height", platform::FromUtf8(std::to_string(height)));
  return S_OK;
}

STDMETHODIMP ElementObject::get_complete(VARIANT_BOOL* complete) {
  if (!complete) return E_POINTER;
  PageCore* page = PageOf(*element_);
  *complete = page && page->ImageFor(*element_) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP ElementObject::Play() {
  PageCore* page = PageOf(*element_);
  // Nothing plays unless the page is live, and a src that resolves to an empty path is skipped.
  if (!page || !page->Live()) return S_OK;
  std::string path = page->ResolveUrl(element_->GetAttribute(u"src"));
  if (!path.empty()) page->host().PlaySound(path);
  return S_OK;
}

// ---- names of behaviours, handlers and expandos

HRESULT ElementObject::FindMember(std::u16string_view name, DWORD fdex, DISPID* id) {
  if (IsImg()) {
    // These names are matched before expandos and behaviours, so on an <img> neither can take over
    // src, width, height or complete.
    if (EqualsAsciiNoCase(name, u"src")) return *id = kImgSrc, S_OK;
    if (EqualsAsciiNoCase(name, u"width")) return *id = kImgWidth, S_OK;
    if (EqualsAsciiNoCase(name, u"height")) return *id = kImgHeight, S_OK;
    if (EqualsAsciiNoCase(name, u"complete")) return *id = kImgComplete, S_OK;
  }
  if (IsEmbed()) {
    // <embed> reuses kImgSrc for src; InvokeMember then sets only the attribute, since put_src
    // runs for <img> alone.
    if (EqualsAsciiNoCase(name, u"src")) return *id = kImgSrc, S_OK;
    if (EqualsAsciiNoCase(name, u"Play")) return *id = kEmbedPlay, S_OK;
  }
  // The flag affects only the expando lookup; names behaviours registered are compared exactly,
  // case included.
  bool caseSensitive = (fdex & fdexNameCaseSensitive) != 0;
  // A name is a member only while an expando, a handler or a behaviour
  // answers to it: an expando script deleted reads as undefined again, like
  // a name never set (and its id goes with it).
  NodeBinding& binding = EnsureBinding(*element_);
  bool found = binding.expandos.Find(name, caseSensitive) != nullptr;
  for (const auto& n : binding.behaviorNames) {
    if (n.first == name) found = true;
  }
  // Each behaviour that answers IDispatch is asked for the name; the name is copied because
  // GetIDsOfNames takes strings it may write.
  for (size_t i = 0; !found && i < binding.behaviors.size(); ++i) {
    ComPtr<IDispatch> members = ComPtr<IDispatch>::QueryFrom(binding.behaviors[i].behavior.Get());
    DISPID bid;
    std::u16string copy(name);
    LPOLESTR names[] = {copy.data()};
    if (members && SUCCEEDED(members->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &bid)))
      found = true;
  }
  // Event names, standard or registered by a behaviour, are members even when no handler is set,
  // so reading el.onclick gives null rather than an unknown name.
  if (!found && IsEventName(name, binding.customEvents)) found = true;
  if (!found && (fdex & fdexNameEnsure)) {
    // An expando is made only when the caller asks for the name to be ensured, as an assignment to
    // a new property does; if Ensure fails, the result is E_OUTOFMEMORY.
    if (!binding.expandos.Ensure(name)) return E_OUTOFMEMORY;
    found = true;
  }
  if (!found) return DISP_E_UNKNOWNNAME;
  // names_ keeps the id of a name, so the same name gets the same DISPID each time until
  // DeleteMember forgets it.
  return names_.IdFor(name, id);
}

HRESULT ElementObject::InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                    EXCEPINFO* excepinfo) {
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const VARIANT* value = put ? PutValue(params) : nullptr;
  // A put with no value is refused before any member runs.
  if (put && !value) return DISP_E_PARAMNOTOPTIONAL;
  // The put value is converted to text with VariantChangeType, so a number given for src is stored
  // as its text.
  auto textOf = [&](ComBSTR& text) {
    ComVariant converted;
    RETURN_IF_FAILED(VariantChangeType(&converted, value, 0, VT_BSTR));
    text = ComBSTR(std::u16string_view(converted.bstrVal, SysStringLen(converted.bstrVal)));
    return S_OK;
  };
  switch (id) {
    case kImgSrc:
      if (put) {
        ComBSTR text;
        RETURN_IF_FAILED(textOf(text));
        // On <img> the put goes through put_src, which also reads the image; on <embed> only the
        // attribute is set, after the same room check.
        if (IsImg()) return put_src(text);
        RETURN_IF_FAILED(RoomForAttribute(*element_, u"src", text.View()));
        element_->SetAttribute(u"src", text.View());
        return S_OK;
      }
      if (result) {
        result->vt = VT_BSTR;
        return get_src(&result->bstrVal);
      }
      return S_OK;
    case kImgWidth:
    case kImgHeight: {
      if (put) {
        ComVariant number;
        // The assigned value is converted to a 32-bit integer first; if the conversion fails, the
        // put returns that failure.
        RETURN_IF_FAILED(VariantChangeType(&number, value, 0, VT_I4));
        return id == kImgWidth ? put_width(number.lVal) : put_height(number.lVal);
      }
      LONG size = 0;
      RETURN_IF_FAILED(id == kImgWidth ? get_width(&size) : get_height(&size));
      if (result) {
        result->vt = VT_I4;
        result->lVal = size;
      }
      return S_OK;
    }
    case kImgComplete:
      // complete is read-only: a put on it is refused.
      if (put) return DISP_E_MEMBERNOTFOUND;
      if (result) {
        result->vt = VT_BOOL;
        return get_complete(&result->boolVal);
      }
      return S_OK;
    case kEmbedPlay:
      // Play answers only a call; a read or a put of it is refused.
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      return Play();
    default:
      break;
  }

  const std::u16string* name = names_.NameOf(id);
  // An id that names_ does not know, or has forgotten, is refused.
  if (!name) return DISP_E_MEMBERNOTFOUND;
  NodeBinding& binding = EnsureBinding(*element_);
  // Objects that behaviours registered by name.
  for (const auto& n : binding.behaviorNames) {
    if (n.first != *name) continue;
    // Objects that behaviours registered are read-only; on a read the caller gets the object with
    // a reference added.
    if (put) return DISP_E_MEMBERNOTFOUND;
    if (result) {
      result->vt = VT_DISPATCH;
      result->pdispVal = n.second.Get();
      if (result->pdispVal) result->pdispVal->AddRef();
    }
    return S_OK;
  }
  // The behaviours' own members.
  auto behaviors = binding.behaviors;  // a member may detach a behaviour
  // The first behaviour that knows the name takes the call, with script's flags and arguments as
  // they came.
  for (const auto& b : behaviors) {
    ComPtr<IDispatch> members = ComPtr<IDispatch>::QueryFrom(b.behavior.Get());
    if (!members) continue;
    std::u16string copy(*name);
    LPOLESTR names[] = {copy.data()};
    DISPID bid;
    if (FAILED(members->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &bid))) continue;
    return members->Invoke(bid, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, excepinfo, nullptr);
  }
  // Handler properties (el.onclick = function).
  if (IsEventName(*name, binding.customEvents)) {
    if (put) {
      // After unload, a put is dropped with S_OK, so no new handler can hold the element.
      if (!PageOf(*element_)) return S_OK;
      return binding.events.SetProperty(*name, *value);
    }
    ComVariant handler = binding.events.Property(*name);
    // With no property set, the element's handler attribute is compiled when read, so el.onclick
    // shows the attribute's code as a function; no attribute, no page or no compiled function
    // reads null.
    if (handler.vt == VT_EMPTY) {
      handler.vt = VT_NULL;
      if (PageCore* page = PageOf(*element_)) {
        const Attribute* a = element_->FindAttribute(*name);
        if (a) {
          if (ComPtr<IDispatch> f = page->CompileHandler(a->value, *name)) handler = ComVariant(f.Get());
        }
      }
    }
    if (flags & DISPATCH_PROPERTYGET) return result ? handler.Detach(result) : S_OK;
    // A call on a handler name runs the function through its default member with script's
    // arguments; without a function the call is refused as member not found.
    if ((flags & DISPATCH_METHOD) && handler.vt == VT_DISPATCH && handler.pdispVal)
      return handler.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params,
                                      result, excepinfo, nullptr);
    return DISP_E_MEMBERNOTFOUND;
  }
  // Expandos.
  return binding.expandos.Invoke(*name, flags, params, result, excepinfo);
}

HRESULT ElementObject::DeleteMember(DISPID id) {
  // Only an expando can be deleted, and only S_OK forgets the id; S_FALSE (no expando of that
  // name) keeps it.
  const HRESULT deleted = DeleteExpando(*element_, names_.NameOf(id));
  if (deleted == S_OK) names_.Forget(id);
  return deleted;
}

bool ElementObject::MemberName(DISPID id, std::u16string* name) { return names_.CopyName(id, name); }

bool ElementObject::NextMember(DISPID after, DISPID* next) {
  // Script lists the expandos it gave the element.
  NodeBinding* binding = FindBinding(*element_);
  // With no binding there are no expandos to list.
  if (!binding) return false;
  const std::u16string* name = nullptr;
  // Listing starts at DISPID_STARTENUM; otherwise the previous id must still have a name in
  // names_, or the listing ends.
  if (after != DISPID_STARTENUM) {
    name = names_.NameOf(after);
    if (!name) return false;
  }
  // NameAfter(null) gives the first expando. Each name listed gets an id through names_, or keeps
  // the one it has.
  name = binding->expandos.NameAfter(name);
  return name && SUCCEEDED(names_.IdFor(*name, next));
}

}  // namespace platform::html
