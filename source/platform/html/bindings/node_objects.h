// The tree's nodes as script objects: elements (IHTMLElement,
// IHTMLElement2, IHTMLDOMNode; IHTMLImgElement for <img>,
// IHTMLEmbedElement for <embed>) and text and comment nodes (IHTMLDOMNode).
//
// A node has one script object while anyone holds it; the node's binding
// remembers it weakly, so the next request while it lives gives the same
// object (and page script the same value). What script adds to an element
// (el.myValue = 3) lives in the binding and survives the object.
//
// Names an element does not know itself are looked up, in this order, in
// the names its behaviours registered (element.<name>), in its behaviours'
// own members (el.Toggle(), el.state), as handler properties of its events
// (el.onclick = f) and as expandos.
//
// Threads: the page's UI thread.
#pragma once

#include <string>

#include "platform/html/bindings/scriptable.h"
#include "platform/html/dom/dom.h"
#include "platform/html/interfaces.h"

// Answered by the page's own node objects: the node behind a script value.
struct INodeObject : IUnknown {
  virtual platform::html::Node* GetNode() = 0;
};
LV_INTERFACE_ID(INodeObject, 0x4E6F6465, 0x4F62, 0x4A65, 0x8C, 0x74, 0x50, 0x61, 0x67, 0x65, 0x00, 0x01);

namespace platform::html {

// The script object of a node (the document's object for the document
// node); null for null, or for the document of an unloaded page.
ComPtr<IDispatch> WrapNode(Node* node);
HRESULT WrapElement(Element* element, IHTMLElement** out);
HRESULT WrapDomNode(Node* node, IHTMLDOMNode** out);
// The node behind a script object of this page engine; null for anything else.
Node* NodeFrom(IUnknown* object);
Element* ElementFrom(IUnknown* object);
Element* ElementFrom(const VARIANT& value);

class StyleObject;

class ElementObject final : public ScriptableObject<ElementObject, IHTMLElement, IHTMLElement2, IHTMLDOMNode,
                                                    IHTMLImgElement, IHTMLEmbedElement, INodeObject> {
 public:
  explicit ElementObject(ComPtr<Element> element);
  ~ElementObject() override;
  static platform::DispTable<ElementObject> DispatchMembers();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  Node* GetNode() override { return element_.Get(); }
  Element& element() const { return *element_; }

  // IHTMLElement
  STDMETHODIMP get_id(BSTR* id) override;
  STDMETHODIMP put_id(BSTR id) override;
  STDMETHODIMP get_className(BSTR* name) override;
  STDMETHODIMP put_className(BSTR name) override;
  STDMETHODIMP get_tagName(BSTR* tag) override;
  STDMETHODIMP get_innerHTML(BSTR* html) override;
  STDMETHODIMP put_innerHTML(BSTR html) override;
  STDMETHODIMP get_innerText(BSTR* text) override;
  STDMETHODIMP put_innerText(BSTR text) override;
  STDMETHODIMP get_outerHTML(BSTR* html) override;
  STDMETHODIMP get_style(IHTMLStyle** style) override;
  STDMETHODIMP insertAdjacentHTML(BSTR where, BSTR html) override;
  STDMETHODIMP get_offsetLeft(LONG* value) override;
  STDMETHODIMP get_offsetTop(LONG* value) override;
  STDMETHODIMP get_offsetWidth(LONG* value) override;
  STDMETHODIMP get_offsetHeight(LONG* value) override;
  STDMETHODIMP get_offsetParent(IHTMLElement** parent) override;
  STDMETHODIMP get_parentElement(IHTMLElement** parent) override;
  STDMETHODIMP get_document(IDispatch** document) override;
  STDMETHODIMP getAttribute(BSTR name, LONG flags, VARIANT* value) override;
  STDMETHODIMP setAttribute(BSTR name, VARIANT value, LONG flags) override;
  STDMETHODIMP removeAttribute(BSTR name, LONG flags, VARIANT_BOOL* removed) override;

  // IHTMLElement2
  STDMETHODIMP get_currentStyle(IHTMLCurrentStyle** style) override;
  STDMETHODIMP setCapture(VARIANT_BOOL containerCapture) override;
  STDMETHODIMP releaseCapture() override;
  STDMETHODIMP attachEvent(BSTR event, IDispatch* handler, VARIANT_BOOL* result) override;
  STDMETHODIMP detachEvent(BSTR event, IDispatch* handler) override;
  STDMETHODIMP insertAdjacentElement(BSTR where, IHTMLElement* element, IHTMLElement** inserted) override;
  STDMETHODIMP addBehavior(BSTR url, VARIANT* factory, LONG* cookie) override;
  STDMETHODIMP removeBehavior(LONG cookie, VARIANT_BOOL* removed) override;

  // IHTMLDOMNode
  STDMETHODIMP get_nodeType(LONG* type) override;
  STDMETHODIMP get_nodeName(BSTR* name) override;
  STDMETHODIMP get_nodeValue(VARIANT* value) override;
  STDMETHODIMP put_nodeValue(VARIANT value) override;
  STDMETHODIMP get_firstChild(IHTMLDOMNode** child) override;
  STDMETHODIMP get_parentNode(IHTMLDOMNode** parent) override;
  STDMETHODIMP get_nextSibling(IHTMLDOMNode** sibling) override;
  STDMETHODIMP get_attributes(IDispatch** attributes) override;
  STDMETHODIMP appendChild(IHTMLDOMNode* child, IHTMLDOMNode** appended) override;
  STDMETHODIMP removeChild(IHTMLDOMNode* child, IHTMLDOMNode** removed) override;

  // IHTMLImgElement (and IHTMLEmbedElement's src)
  STDMETHODIMP get_src(BSTR* src) override;
  STDMETHODIMP put_src(BSTR src) override;
  STDMETHODIMP get_width(LONG* width) override;
  STDMETHODIMP put_width(LONG width) override;
  STDMETHODIMP get_height(LONG* height) override;
  STDMETHODIMP put_height(LONG height) override;
  STDMETHODIMP get_complete(VARIANT_BOOL* complete) override;

  // IHTMLEmbedElement
  STDMETHODIMP Play() override;

 protected:
  HRESULT FindMember(std::u16string_view name, DWORD fdex, DISPID* id) override;
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepinfo) override;
  HRESULT DeleteMember(DISPID id) override;
  bool MemberName(DISPID id, std::u16string* name) override;
  bool NextMember(DISPID after, DISPID* next) override;

 private:
  // Script forms of members whose C++ form takes interfaces or fixed flags.
  StyleObject& Style();
  HRESULT ScriptStyle(IDispatch** out);
  HRESULT ScriptCurrentStyle(IDispatch** out);
  HRESULT ScriptOffsetParent(IDispatch** out);
  HRESULT ScriptParentElement(IDispatch** out);
  HRESULT ScriptGetAttribute(BSTR name, VARIANT flags, VARIANT* value);
  HRESULT ScriptSetAttribute(BSTR name, VARIANT value, VARIANT flags);
  HRESULT ScriptRemoveAttribute(BSTR name, VARIANT flags, VARIANT_BOOL* removed);
  HRESULT ScriptSetCapture(VARIANT containerCapture);
  HRESULT ScriptInsertAdjacentElement(BSTR where, IDispatch* element, IDispatch** inserted);
  HRESULT ScriptAddBehavior(BSTR url, VARIANT factory, LONG* cookie);
  HRESULT ScriptFirstChild(IDispatch** out);
  HRESULT ScriptLastChild(IDispatch** out);
  HRESULT ScriptParentNode(IDispatch** out);
  HRESULT ScriptNextSibling(IDispatch** out);
  HRESULT ScriptPreviousSibling(IDispatch** out);
  HRESULT ScriptAppendChild(IDispatch* child, IDispatch** out);
  HRESULT ScriptRemoveChild(IDispatch* child, IDispatch** out);
  HRESULT ScriptInsertBefore(IDispatch* child, VARIANT before, IDispatch** out);
  HRESULT ScriptChildNodes(IDispatch** out);
  HRESULT ScriptChildren(IDispatch** out);
  HRESULT ScriptAll(IDispatch** out);
  HRESULT ScriptGetElementsByTagName(BSTR tag, IDispatch** out);
  HRESULT ScriptHasChildNodes(VARIANT_BOOL* out);
  HRESULT ScriptContains(IDispatch* other, VARIANT_BOOL* out);

  // Geometry relative to the offset parent; 0 without a box.
  LONG Offset(int which);
  bool IsImg() const;
  bool IsEmbed() const;

  ComPtr<Element> element_;
  ComPtr<StyleObject> style_;  // made at the first read of style
  DynamicNames names_;
};

// Text and comment nodes.
class CharacterDataObject final : public ScriptableObject<CharacterDataObject, IHTMLDOMNode, INodeObject> {
 public:
  explicit CharacterDataObject(ComPtr<Node> node);
  ~CharacterDataObject() override;
  static platform::DispTable<CharacterDataObject> DispatchMembers();

  Node* GetNode() override { return node_.Get(); }

  STDMETHODIMP get_nodeType(LONG* type) override;
  STDMETHODIMP get_nodeName(BSTR* name) override;
  STDMETHODIMP get_nodeValue(VARIANT* value) override;
  STDMETHODIMP put_nodeValue(VARIANT value) override;
  STDMETHODIMP get_firstChild(IHTMLDOMNode** child) override;
  STDMETHODIMP get_parentNode(IHTMLDOMNode** parent) override;
  STDMETHODIMP get_nextSibling(IHTMLDOMNode** sibling) override;
  STDMETHODIMP get_attributes(IDispatch** attributes) override;
  STDMETHODIMP appendChild(IHTMLDOMNode* child, IHTMLDOMNode** appended) override;
  STDMETHODIMP removeChild(IHTMLDOMNode* child, IHTMLDOMNode** removed) override;

 private:
  HRESULT ScriptParentNode(IDispatch** out);
  HRESULT ScriptNextSibling(IDispatch** out);
  HRESULT ScriptPreviousSibling(IDispatch** out);
  HRESULT ScriptData(BSTR* out);
  HRESULT ScriptPutData(BSTR text);
  // The new data, when the document has room for it.
  HRESULT PutData(std::u16string text);

  ComPtr<Node> node_;
};

// A getter's answer: the script object of `node` (null for null); E_POINTER
// without `out`.
HRESULT NodeAsDispatch(Node* node, IDispatch** out);

// Shared by elements and the document: the wrapper of `node` as the
// [out] interface I.
template <typename I>
HRESULT WrapAs(Node* node, I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!node) return S_OK;
  ComPtr<IDispatch> wrapper = WrapNode(node);
  if (!wrapper) return S_OK;
  return wrapper->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(out));
}

// Markup inserted next to or into `element`: "beforeBegin", "afterBegin",
// "beforeEnd" or "afterEnd" (any case). E_INVALIDARG for another position;
// E_FAIL for a position outside an element without a parent.
HRESULT InsertAdjacent(Element& element, std::u16string_view where, const std::vector<ComPtr<Node>>& nodes);

}  // namespace platform::html
