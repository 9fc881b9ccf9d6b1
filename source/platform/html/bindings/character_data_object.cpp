// Text and comment nodes as script objects.
#include "platform/html/bindings/node_binding.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page_room.h"

namespace platform::html {

// Stores this object, as an IHTMLDOMNode*, as the wrapper in the node's binding.
CharacterDataObject::CharacterDataObject(ComPtr<Node> node) : node_(std::move(node)) {
  EnsureBinding(*node_).wrapper = static_cast<IHTMLDOMNode*>(this);
}

// Hands ReleaseWrapper the same IHTMLDOMNode* cast the constructor stored, so the two must stay in
// step.
CharacterDataObject::~CharacterDataObject() { ReleaseWrapper(*node_, static_cast<IHTMLDOMNode*>(this)); }

platform::DispTable<CharacterDataObject> CharacterDataObject::DispatchMembers() {
  using C = CharacterDataObject;
  // Each entry pairs a script name and DISPID with a getter and, for nodeValue and data, a setter.
  // The table is a function-local static, built once.
  static const platform::DispMember<C> kMembers[] = {
      platform::DispProp(u"nodeType", 1026, &C::get_nodeType),
      platform::DispProp(u"nodeName", 1027, &C::get_nodeName),
      platform::DispProp(u"nodeValue", 1028, &C::get_nodeValue, &C::put_nodeValue),
      platform::DispProp(u"parentNode", 1031, &C::ScriptParentNode),
      platform::DispProp(u"nextSibling", 1032, &C::ScriptNextSibling),
      platform::DispProp(u"previousSibling", 1033, &C::ScriptPreviousSibling),
      platform::DispProp(u"data", 1050, &C::ScriptData, &C::ScriptPutData),
  };
  return kMembers;
}

STDMETHODIMP CharacterDataObject::get_nodeType(LONG* type) {
  if (!type) return E_POINTER;
  *type = static_cast<LONG>(node_->type());
  return S_OK;
}

// Text nodes are "#text"; every other node this object wraps is named "#comment".
STDMETHODIMP CharacterDataObject::get_nodeName(BSTR* name) {
  return TextOut(node_->IsText() ? u"#text" : u"#comment", name);
}

STDMETHODIMP CharacterDataObject::get_nodeValue(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  value->vt = VT_BSTR;
  // The data is copied with its explicit length, so embedded NUL characters are kept.
  value->bstrVal = SysAllocStringLen(static_cast<CharacterData&>(*node_).data().data(),
                                     static_cast<UINT>(static_cast<CharacterData&>(*node_).data().size()));
  return S_OK;
}

STDMETHODIMP CharacterDataObject::put_nodeValue(VARIANT value) {
  // A null value empties the data, and any other variant is converted to text. Both go through
  // PutData, so the room check always applies.
  return PutData(value.vt == VT_NULL ? std::u16string() : VariantText(value));
}

HRESULT CharacterDataObject::PutData(std::u16string text) {
  auto& node = static_cast<CharacterData&>(*node_);
  // The new text's load is measured, and RoomFor is given it together with the node's current
  // DataLoad. If the check fails, the data stays as it was.
  DocumentLoad more = TextLoad(text);
  // Only text nodes count words; for a comment the word count of the new text is dropped.
  if (!node.IsText()) more.words = 0;
  RETURN_IF_FAILED(RoomFor(node.document(), more, node.DataLoad()));
  node.SetData(std::move(text));
  return S_OK;
}

HRESULT CharacterDataObject::ScriptData(BSTR* out) {
  return TextOut(static_cast<CharacterData&>(*node_).data(), out);
}

HRESULT CharacterDataObject::ScriptPutData(BSTR text) { return PutData(std::u16string(BstrText(text))); }

// Text and comment nodes have no children or attributes, so these getters succeed with null.
STDMETHODIMP CharacterDataObject::get_firstChild(IHTMLDOMNode** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  return S_OK;
}
STDMETHODIMP CharacterDataObject::get_parentNode(IHTMLDOMNode** parent) {
  return WrapDomNode(node_->parent(), parent);
}
STDMETHODIMP CharacterDataObject::get_nextSibling(IHTMLDOMNode** sibling) {
  return WrapDomNode(node_->nextSibling(), sibling);
}
STDMETHODIMP CharacterDataObject::get_attributes(IDispatch** attributes) {
  if (!attributes) return E_POINTER;
  *attributes = nullptr;
  return S_OK;
}
// Adding or removing children is refused with E_INVALIDARG, and the out pointer is cleared when
// one is given.
STDMETHODIMP CharacterDataObject::appendChild(IHTMLDOMNode*, IHTMLDOMNode** appended) {
  if (appended) *appended = nullptr;
  return E_INVALIDARG;
}
STDMETHODIMP CharacterDataObject::removeChild(IHTMLDOMNode*, IHTMLDOMNode** removed) {
  if (removed) *removed = nullptr;
  return E_INVALIDARG;
}
// The script-side getters return IDispatch through NodeAsDispatch; previousSibling is exposed only
// here, not as a get_ method.
HRESULT CharacterDataObject::ScriptParentNode(IDispatch** out) {
  return NodeAsDispatch(node_->parent(), out);
}
HRESULT CharacterDataObject::ScriptNextSibling(IDispatch** out) {
  return NodeAsDispatch(node_->nextSibling(), out);
}
HRESULT CharacterDataObject::ScriptPreviousSibling(IDispatch** out) {
  return NodeAsDispatch(node_->previousSibling(), out);
}

}  // namespace platform::html
