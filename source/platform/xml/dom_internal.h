// The DOM objects over a libxml2 tree. Internal to platform/xml.
//
// Ownership: a Tree owns one xmlDoc and every subtree cut from it (made by
// the create* methods or removed from the document), which it frees with
// the document; nothing is freed while a node object could still point into
// it. Each node object holds the Tree and the document object, so both live
// as long as any node does. xmlNode::_private points back at a node's object
// while that object lives, so one node always has one object. Tree surgery
// is done here by hand rather than through libxml2's xmlAddChild family,
// which merges adjacent text nodes and frees one of them.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/com/object.h"
#include "platform/xml/dom.h"

namespace platform::xml {

class DocumentImpl;
class NodeBase;

// A private IID: QueryInterface answers the object's NodeBase, without a reference.
LV_DEFINE_GUID(IID_XmlNodeInternal, 0x4857D44C, 0x7200, 0x411E, 0x9D, 0x3D, 0x72, 0x9A, 0x39, 0xEF, 0x61,
               0x33);

struct Tree {
  explicit Tree(xmlDocPtr d) : doc(d) {}
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  xmlDocPtr doc;
  std::unordered_set<xmlNodePtr> detached;  // were roots of cut subtrees; freed when still parentless
};

// The node objects' common part.
class NodeBase {
 public:
  virtual ~NodeBase();
  virtual IXMLDOMNode* AsNode() = 0;

  xmlNodePtr node() const { return node_; }
  const std::shared_ptr<Tree>& tree() const { return tree_; }
  DocumentImpl* owner() const { return owner_; }
  // The node belongs to the document's current tree (not to one a later
  // load replaced).
  bool IsCurrent() const;

 protected:
  NodeBase(DocumentImpl* owner, std::shared_ptr<Tree> tree, xmlNodePtr node);

  DocumentImpl* owner_;                // the document object; kept alive by ownerRef_
  ComPtr<IXMLDOMDocument2> ownerRef_;  // null in the document object itself
  std::shared_ptr<Tree> tree_;
  xmlNodePtr node_;

  friend class DocumentImpl;
};

// The node kinds the DOM shows as children (not the declarations inside a
// DTD, for example).
inline bool IsShown(xmlNodePtr n) {
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
    case XML_DTD_NODE:
      return true;
    default:
      return false;
  }
}

// The node object of any libxml2 node that the DOM shows; null for nodes it
// does not show (declarations inside a DTD, the document node of a replaced
// tree).
ComPtr<IXMLDOMNode> Wrap(DocumentImpl* owner, const std::shared_ptr<Tree>& tree, xmlNodePtr node);
// The NodeBase behind one of our node objects; null for anything else.
NodeBase* BaseOf(IUnknown* object);

// The operations of IXMLDOMNode on a NodeBase.
namespace ops {
HRESULT NodeName(NodeBase& n, BSTR* name);
HRESULT NodeValue(NodeBase& n, VARIANT* value);
HRESULT PutNodeValue(NodeBase& n, const VARIANT& value);
HRESULT NodeType(NodeBase& n, DOMNodeType* type);
HRESULT ParentNode(NodeBase& n, IXMLDOMNode** parent);
HRESULT ChildNodes(NodeBase& n, IXMLDOMNodeList** children);
HRESULT FirstChild(NodeBase& n, IXMLDOMNode** child);
HRESULT LastChild(NodeBase& n, IXMLDOMNode** child);
HRESULT PreviousSibling(NodeBase& n, IXMLDOMNode** sibling);
HRESULT NextSibling(NodeBase& n, IXMLDOMNode** sibling);
HRESULT Attributes(NodeBase& n, IXMLDOMNamedNodeMap** attributes);
HRESULT AppendChild(NodeBase& n, IXMLDOMNode* newChild, IXMLDOMNode** result);
HRESULT RemoveChild(NodeBase& n, IXMLDOMNode* child, IXMLDOMNode** result);
HRESULT HasChildNodes(NodeBase& n, VARIANT_BOOL* has);
HRESULT OwnerDocument(NodeBase& n, IXMLDOMDocument** document);
HRESULT Text(NodeBase& n, BSTR* text);
HRESULT PutText(NodeBase& n, std::u16string_view text);
HRESULT Xml(NodeBase& n, BSTR* xml);
HRESULT SelectNodes(NodeBase& n, std::u16string_view expression, IXMLDOMNodeList** result);
HRESULT SelectSingleNode(NodeBase& n, std::u16string_view expression, IXMLDOMNode** result);
}  // namespace ops

HRESULT ReturnNode(const ComPtr<IXMLDOMNode>& node, IXMLDOMNode** out);  // S_FALSE for none

template <typename Itf>
class NodeImpl : public ComObject<Itf>, public NodeBase {
 public:
  NodeImpl(DocumentImpl* owner, std::shared_ptr<Tree> tree, xmlNodePtr node)
      : NodeBase(owner, std::move(tree), node) {}

  IXMLDOMNode* AsNode() override { return this; }

  using ComObject<Itf>::QueryInterface;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_XmlNodeInternal) {
      *ppv = static_cast<NodeBase*>(this);
      return S_OK;
    }
    IUnknown* found = nullptr;
    if (riid == IID_IUnknown || riid == IID_IXMLDOMNode) {
      found = static_cast<IXMLDOMNode*>(this);
    } else if (riid == uuidof<Itf>()) {
      found = static_cast<Itf*>(this);
    } else if constexpr (std::is_base_of_v<IXMLDOMDocument, Itf>) {
      if (riid == IID_IXMLDOMDocument) found = static_cast<IXMLDOMDocument*>(this);
    }
    if (!found) return E_NOINTERFACE;
    found->AddRef();
    *ppv = found;
    return S_OK;
  }

  STDMETHODIMP get_nodeName(BSTR* v) override { return ops::NodeName(*this, v); }
  STDMETHODIMP get_nodeValue(VARIANT* v) override { return ops::NodeValue(*this, v); }
  STDMETHODIMP put_nodeValue(VARIANT v) override { return ops::PutNodeValue(*this, v); }
  STDMETHODIMP get_nodeType(DOMNodeType* v) override { return ops::NodeType(*this, v); }
  STDMETHODIMP get_parentNode(IXMLDOMNode** v) override { return ops::ParentNode(*this, v); }
  STDMETHODIMP get_childNodes(IXMLDOMNodeList** v) override { return ops::ChildNodes(*this, v); }
  STDMETHODIMP get_firstChild(IXMLDOMNode** v) override { return ops::FirstChild(*this, v); }
  STDMETHODIMP get_lastChild(IXMLDOMNode** v) override { return ops::LastChild(*this, v); }
  STDMETHODIMP get_previousSibling(IXMLDOMNode** v) override { return ops::PreviousSibling(*this, v); }
  STDMETHODIMP get_nextSibling(IXMLDOMNode** v) override { return ops::NextSibling(*this, v); }
  STDMETHODIMP get_attributes(IXMLDOMNamedNodeMap** v) override { return ops::Attributes(*this, v); }
  STDMETHODIMP appendChild(IXMLDOMNode* c, IXMLDOMNode** r) override { return ops::AppendChild(*this, c, r); }
  STDMETHODIMP removeChild(IXMLDOMNode* c, IXMLDOMNode** r) override { return ops::RemoveChild(*this, c, r); }
  STDMETHODIMP hasChildNodes(VARIANT_BOOL* v) override { return ops::HasChildNodes(*this, v); }
  STDMETHODIMP get_ownerDocument(IXMLDOMDocument** v) override { return ops::OwnerDocument(*this, v); }
  STDMETHODIMP get_text(BSTR* v) override { return ops::Text(*this, v); }
  STDMETHODIMP put_text(BSTR v) override {
    return ops::PutText(*this, v ? std::u16string_view(v, SysStringLen(v)) : std::u16string_view());
  }
  STDMETHODIMP get_xml(BSTR* v) override { return ops::Xml(*this, v); }
  STDMETHODIMP selectNodes(BSTR e, IXMLDOMNodeList** r) override {
    return ops::SelectNodes(*this, e ? std::u16string_view(e, SysStringLen(e)) : std::u16string_view(), r);
  }
  STDMETHODIMP selectSingleNode(BSTR e, IXMLDOMNode** r) override {
    return ops::SelectSingleNode(*this, e ? std::u16string_view(e, SysStringLen(e)) : std::u16string_view(),
                                 r);
  }
};

class ElementImpl : public NodeImpl<IXMLDOMElement> {
 public:
  using NodeImpl::NodeImpl;
  STDMETHODIMP get_tagName(BSTR* name) override { return ops::NodeName(*this, name); }
  STDMETHODIMP getAttribute(BSTR name, VARIANT* value) override;
  STDMETHODIMP setAttribute(BSTR name, VARIANT value) override;
  STDMETHODIMP removeAttribute(BSTR name) override;
  STDMETHODIMP getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) override;
};

class AttributeImpl : public NodeImpl<IXMLDOMAttribute> {
 public:
  using NodeImpl::NodeImpl;
  STDMETHODIMP get_name(BSTR* name) override { return ops::NodeName(*this, name); }
  STDMETHODIMP get_value(VARIANT* value) override { return ops::NodeValue(*this, value); }
  STDMETHODIMP put_value(VARIANT value) override { return ops::PutNodeValue(*this, value); }
};

class TextImpl : public NodeImpl<IXMLDOMText> {
 public:
  using NodeImpl::NodeImpl;
};

class PlainNodeImpl : public NodeImpl<IXMLDOMNode> {
 public:
  using NodeImpl::NodeImpl;
};

// Helpers shared by the node and document code.
std::u16string QualifiedName(xmlNodePtr node);  // elements and attributes
xmlAttrPtr FindAttribute(xmlNodePtr element, std::u16string_view qualifiedName);
void SetAttributeText(xmlAttrPtr attribute, const std::string& utf8);  // literal, no entity parsing
bool IsXmlName(std::u16string_view name);
// Leaves `node` parentless and records it as a detached root of its tree.
void Detach(Tree& tree, xmlNodePtr node);

// While it lives, text nodes of white space only under `top` are written
// without escapes, so layout line breaks stay CR LF in the file instead of
// "&#13;" followed by a line feed. Text with anything else in it keeps its
// carriage returns escaped, so values read back exactly.
class RawLayoutText {
 public:
  explicit RawLayoutText(xmlNodePtr top);
  ~RawLayoutText();
  RawLayoutText(const RawLayoutText&) = delete;
  RawLayoutText& operator=(const RawLayoutText&) = delete;

 private:
  std::vector<xmlNodePtr> marked_;
};

}  // namespace platform::xml
