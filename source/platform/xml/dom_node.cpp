// Node objects: identity, tree walking and surgery, text, XPath.
#include <libxml/parserInternals.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <vector>

#include "platform/base/markup_escape.h"
#include "platform/xml/dom_document.h"
#include "platform/xml/xml_util.h"

namespace platform::xml {

HRESULT MakeChildList(DocumentImpl* owner, std::shared_ptr<Tree> tree, xmlNodePtr parent,
                      IXMLDOMNodeList** out);
// Receives nodes that are already wrapped, so the list's members are fixed when the selection runs
// and later edits to the tree do not change them.
HRESULT MakeSnapshotList(std::vector<ComPtr<IXMLDOMNode>> nodes, IXMLDOMNodeList** out);
HRESULT MakeAttributeMap(DocumentImpl* owner, std::shared_ptr<Tree> tree, xmlNodePtr element,
                         IXMLDOMNamedNodeMap** out);

namespace {

// Only elements and the document node have DOM children. An attribute's text children in libxml2
// are never reported, so FirstChild on an attribute gives none.
bool HoldsChildren(xmlNodePtr n) { return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE; }

// Returns null when no shown node follows n, including n itself.
xmlNodePtr FirstShown(xmlNodePtr n) {
  while (n && !IsShown(n)) n = n->next;
  return n;
}

xmlNodePtr LastShown(xmlNodePtr n) {
  while (n && !IsShown(n)) n = n->prev;
  return n;
}

// An attribute's parent pointer names its element, but the DOM gives attributes no parent and no
// siblings, so they are excluded here.
bool HasParentThatHoldsChildren(xmlNodePtr n) {
  return n->type != XML_ATTRIBUTE_NODE && n->parent && HoldsChildren(n->parent);
}

// Links a parentless node as the last child of parent.
void LinkLast(xmlNodePtr parent, xmlNodePtr child) {
  // The child must already be unlinked. Unlike xmlAddChild, this never merges text nodes. Example:
  // a parent with children A and B gets child->prev = B, B->next = child and last = child; an
  // empty parent gets children = last = child.
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last) {
    parent->last->next = child;
  } else {
    parent->children = child;
  }
  parent->last = child;
}

// True when candidate is node itself or one of its ancestors. AppendChild uses this to refuse a
// move that would put a node under itself and make a cycle.
bool IsAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node) {
  for (xmlNodePtr n = node; n; n = n->parent) {
    if (n == candidate) return true;
  }
  return false;
}

std::u16string ContentOf(xmlNodePtr n) {
  // xmlNodeGetContent allocates a copy, which is freed once it has been converted. For an element,
  // the copy is all of its descendant text joined together.
  xmlChar* content = xmlNodeGetContent(n);
  std::u16string text = FromXml(content);
  xmlFree(content);
  return text;
}

// Text a node of this kind may hold and still serialise to well-formed XML.
bool FitsNode(xmlNodePtr n, std::u16string_view text) {
  // Text and attribute content is escaped on output, so only the delimiters of comments,
  // processing instructions and CDATA need checks. Example: a comment ending in "-" would be
  // written as "<!--a--->", which is not well-formed.
  if (!IsXmlText(text)) return false;
  switch (n->type) {
    case XML_COMMENT_NODE:
      return text.find(u"--") == std::u16string_view::npos && (text.empty() || text.back() != u'-');
    case XML_PI_NODE:
      return text.find(u"?>") == std::u16string_view::npos;
    case XML_CDATA_SECTION_NODE:
      return text.find(u"]]>") == std::u16string_view::npos;
    default:
      return true;
  }
}

std::u16string NodeDump(xmlDocPtr doc, xmlNodePtr node) {
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return {};
  // Must stay alive until xmlNodeDump has finished writing. Its destructor runs after the buffer
  // is converted, which restores the marked nodes.
  RawLayoutText layout(node);
  // Level and format 0, so no indentation or line breaks are added to the node's own text.
  xmlNodeDump(buffer, doc, node, 0, 0);
  std::u16string text = FromXml(xmlBufferContent(buffer), static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return text;
}

// A structured error handler that drops every message. The failure reaches the caller only through
// the result check in SelectNodes.
void IgnoreXPathError(void*, xmlErrorPtr) {}

}  // namespace

// ---- identity ----

Tree::~Tree() {
  // Detached roots are freed before xmlFreeDoc, because freeing a node reads its doc for the
  // string dictionary. A root relinked under the document or under another detached root is freed
  // with that subtree. A root that was detached more than once appears once, since the container
  // is a set.
  for (xmlNodePtr n : detached) {
    if (n->parent) continue;  // linked again somewhere: freed with that tree
    if (n->type == XML_ATTRIBUTE_NODE) {
      xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
    } else {
      xmlFreeNode(n);
    }
  }
  xmlFreeDoc(doc);
}

NodeBase::NodeBase(DocumentImpl* owner, std::shared_ptr<Tree> tree, xmlNodePtr node)
    : owner_(owner), ownerRef_(owner), tree_(std::move(tree)), node_(node) {
  // Registers the object so Wrap returns it for this node instead of making a second one.
  node_->_private = this;
}

NodeBase::~NodeBase() {
  // Clears the back pointer only if this object is still the registered one. node_ is still
  // allocated here, because tree_ is destroyed after this body.
  if (node_ && node_->_private == this) node_->_private = nullptr;
}

// False for nodes of a tree that a later load replaced. OwnerDocument then reports no document for
// them.
bool NodeBase::IsCurrent() const { return owner_ && owner_->tree() == tree_; }

ComPtr<IXMLDOMNode> Wrap(DocumentImpl* owner, const std::shared_ptr<Tree>& tree, xmlNodePtr node) {
  if (!node) return nullptr;
  // An existing object is reused, so repeated lookups of one node give the same COM identity.
  if (node->_private) return static_cast<NodeBase*>(node->_private)->AsNode();
  switch (node->type) {
    case XML_ELEMENT_NODE:
      return MakeComObject<ElementImpl>(owner, tree, node);
    case XML_ATTRIBUTE_NODE:
      return MakeComObject<AttributeImpl>(owner, tree, node);
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      return MakeComObject<TextImpl>(owner, tree, node);
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
    case XML_DTD_NODE:
      return MakeComObject<PlainNodeImpl>(owner, tree, node);
    default:
      // Attribute declarations, namespace declarations and similar kinds fall here and are not
      // wrapped.
      return nullptr;  // the document node has its object already, unless its tree was replaced
  }
}

NodeBase* BaseOf(IUnknown* object) {
  void* base = nullptr;
  // The private IID hands out the NodeBase without a reference, so nothing is released here. The
  // pointer is valid only while the caller holds the object. Objects not made here fail the query
  // and give null.
  if (!object || FAILED(object->QueryInterface(IID_XmlNodeInternal, &base))) return nullptr;
  return static_cast<NodeBase*>(base);
}

HRESULT ReturnNode(const ComPtr<IXMLDOMNode>& node, IXMLDOMNode** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // When there is no node, *out stays null and S_FALSE is returned, which the navigation methods
  // report as "none".
  if (!node) return S_FALSE;
  node.CopyTo(out);
  return S_OK;
}

// ---- helpers ----

std::u16string QualifiedName(xmlNodePtr node) {
  // Joins the prefix and local name as written. Example: prefix "x" and name "a" give "x:a", while
  // a default namespace or no namespace gives just "a".
  std::u16string name;
  if (node->ns && node->ns->prefix) {
    name = FromXml(node->ns->prefix);
    name.push_back(u':');
  }
  return name + FromXml(node->name);
}

xmlAttrPtr FindAttribute(xmlNodePtr element, std::u16string_view qualifiedName) {
  // Matches the qualified name as written, not the namespace URI, and returns the first match in
  // document order.
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    if (QualifiedName(reinterpret_cast<xmlNodePtr>(a)) == qualifiedName) return a;
  }
  return nullptr;
}

void SetAttributeText(xmlAttrPtr attribute, const std::string& utf8) {
  // The old value's nodes are freed at once, since an attribute's text children never get node
  // objects. children() is never reported for attributes.
  if (attribute->children) xmlFreeNodeList(attribute->children);
  attribute->children = attribute->last = nullptr;
  // xmlNewDocText copies the bytes as given, so "&amp;" stays five characters and is not turned
  // into an entity. If allocation fails, the attribute is left empty.
  xmlNodePtr text = xmlNewDocText(attribute->doc, X(utf8));
  if (text) LinkLast(reinterpret_cast<xmlNodePtr>(attribute), text);
}

bool IsXmlName(std::u16string_view name) {
  // xmlValidateName returns 0 for a valid name. The empty name is rejected first. Example: "a:b"
  // passes and "1a" fails.
  return !name.empty() && IsXmlText(name) && xmlValidateName(X(ToXml(name)), 0) == 0;
}

void Detach(Tree& tree, xmlNodePtr node) {
  xmlUnlinkNode(node);
  // The node's memory is kept for any object still pointing at it. The set lets Tree's destructor
  // free the node if it is never linked again.
  tree.detached.insert(node);
}

RawLayoutText::RawLayoutText(xmlNodePtr top) {
  auto isLayout = [](xmlNodePtr n) {
    // Only standard text nodes count, so nodes already named xmlStringTextNoenc are left alone.
    // Example: "\r\n  " is layout; "  \n" has no carriage return to escape; "a\r\n" has other
    // text.
    if (n->type != XML_TEXT_NODE || n->name != xmlStringText || !n->content) return false;
    bool hasReturn = false;
    for (const xmlChar* c = n->content; *c; ++c) {
      if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') return false;
      hasReturn |= *c == '\r';
    }
    return hasReturn;
  };
  // Depth first without recursion; attributes' text is never layout.
  for (xmlNodePtr n = top; n;) {
    if (isLayout(n)) {
      // Writing a text node under the noenc name makes libxml2 write its content without escaping.
      n->name = xmlStringTextNoenc;
      marked_.push_back(n);
    }
    // Only children are followed, never properties, so attribute text is never visited.
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE) && n->children) {
      n = n->children;
      continue;
    }
    while (n && n != top && !n->next) n = n->parent;
    // Siblings of top are not visited. If top is a leaf, the loop ends after checking top alone.
    if (!n || n == top) break;
    n = n->next;
  }
}

RawLayoutText::~RawLayoutText() {
  // Restores the standard name so later content reads and dumps escape as usual. This relies on
  // comparing pointers to libxml2's shared name strings.
  for (xmlNodePtr n : marked_) n->name = xmlStringText;
}

// ---- IXMLDOMNode ----

namespace ops {

HRESULT NodeName(NodeBase& n, BSTR* name) {
  xmlNodePtr node = n.node();
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      return ReturnString(QualifiedName(node), name);
    case XML_TEXT_NODE:
      return ReturnString(u"#text", name);
    case XML_CDATA_SECTION_NODE:
      return ReturnString(u"#cdata-section", name);
    case XML_COMMENT_NODE:
      return ReturnString(u"#comment", name);
    case XML_DOCUMENT_NODE:
      return ReturnString(u"#document", name);
    default:
      // Processing instructions, entity references and DTDs report their libxml2 name, such as the
      // target or the doctype name.
      return ReturnString(FromXml(node->name), name);
  }
}

HRESULT NodeValue(NodeBase& n, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  xmlNodePtr node = n.node();
  switch (node->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: {
      std::u16string text = ContentOf(node);
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      return value->bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    default:
      // Elements, documents, DTDs and entity references have no value: the result is VT_NULL with
      // S_FALSE.
      value->vt = VT_NULL;
      return S_FALSE;
  }
}

HRESULT PutNodeValue(NodeBase& n, const VARIANT& value) {
  xmlNodePtr node = n.node();
  switch (node->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      break;
    default:
      // Kinds without a value refuse writes before the variant is converted.
      return E_FAIL;
  }
  std::u16string text;
  RETURN_IF_FAILED(VariantText(value, &text));
  // Rejected text leaves the node unchanged, because the check runs before any change.
  if (!FitsNode(node, text)) return E_INVALIDARG;
  if (node->type == XML_ATTRIBUTE_NODE) {
    SetAttributeText(reinterpret_cast<xmlAttrPtr>(node), ToXml(text));
  } else {
    xmlNodeSetContent(node, X(ToXml(text)));  // literal for character data
  }
  return S_OK;
}

HRESULT NodeType(NodeBase& n, DOMNodeType* type) {
  if (!type) return E_POINTER;
  switch (n.node()->type) {
    case XML_ELEMENT_NODE:
      *type = NODE_ELEMENT;
      break;
    case XML_ATTRIBUTE_NODE:
      *type = NODE_ATTRIBUTE;
      break;
    case XML_TEXT_NODE:
      *type = NODE_TEXT;
      break;
    case XML_CDATA_SECTION_NODE:
      *type = NODE_CDATA_SECTION;
      break;
    case XML_ENTITY_REF_NODE:
      *type = NODE_ENTITY_REFERENCE;
      break;
    case XML_PI_NODE:
      *type = NODE_PROCESSING_INSTRUCTION;
      break;
    case XML_COMMENT_NODE:
      *type = NODE_COMMENT;
      break;
    case XML_DOCUMENT_NODE:
      *type = NODE_DOCUMENT;
      break;
    case XML_DTD_NODE:
      *type = NODE_DOCUMENT_TYPE;
      break;
    // Kinds with no DOM type still succeed, with NODE_INVALID.
    default:
      *type = NODE_INVALID;
      break;
  }
  return S_OK;
}

HRESULT ParentNode(NodeBase& n, IXMLDOMNode** parent) {
  xmlNodePtr node = n.node();
  ComPtr<IXMLDOMNode> found;
  // Detached nodes, the document node and attributes have no reported parent, so they give
  // S_FALSE. A document node from a replaced tree is not wrapped and also gives none.
  if (HasParentThatHoldsChildren(node)) found = Wrap(n.owner(), n.tree(), node->parent);
  return ReturnNode(found, parent);
}

HRESULT ChildNodes(NodeBase& n, IXMLDOMNodeList** children) {
  return MakeChildList(n.owner(), n.tree(), n.node(), children);
}

HRESULT FirstChild(NodeBase& n, IXMLDOMNode** child) {
  xmlNodePtr node = n.node();
  return ReturnNode(HoldsChildren(node) ? Wrap(n.owner(), n.tree(), FirstShown(node->children)) : nullptr,
                    child);
}

HRESULT LastChild(NodeBase& n, IXMLDOMNode** child) {
  xmlNodePtr node = n.node();
  // Searches backward from the last child, so hidden trailing nodes are skipped.
  return ReturnNode(HoldsChildren(node) ? Wrap(n.owner(), n.tree(), LastShown(node->last)) : nullptr, child);
}

HRESULT PreviousSibling(NodeBase& n, IXMLDOMNode** sibling) {
  xmlNodePtr node = n.node();
  bool has = HasParentThatHoldsChildren(node);
  return ReturnNode(has ? Wrap(n.owner(), n.tree(), LastShown(node->prev)) : nullptr, sibling);
}

HRESULT NextSibling(NodeBase& n, IXMLDOMNode** sibling) {
  xmlNodePtr node = n.node();
  bool has = HasParentThatHoldsChildren(node);
  return ReturnNode(has ? Wrap(n.owner(), n.tree(), FirstShown(node->next)) : nullptr, sibling);
}

HRESULT Attributes(NodeBase& n, IXMLDOMNamedNodeMap** attributes) {
  if (!attributes) return E_POINTER;
  *attributes = nullptr;
  // Non-elements give a null map with S_FALSE.
  if (n.node()->type != XML_ELEMENT_NODE) return S_FALSE;
  return MakeAttributeMap(n.owner(), n.tree(), n.node(), attributes);
}

HRESULT AppendChild(NodeBase& n, IXMLDOMNode* newChild, IXMLDOMNode** result) {
  if (result) *result = nullptr;
  NodeBase* child = BaseOf(newChild);
  // A node from a replaced tree counts as foreign too, even though it came from the same document
  // object.
  if (!child || child->tree() != n.tree()) return E_INVALIDARG;  // only nodes of this document
  xmlNodePtr parent = n.node(), node = child->node();
  if (!HoldsChildren(parent)) return E_FAIL;
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
      break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
      if (parent->type == XML_DOCUMENT_NODE) return E_FAIL;  // no text at document level
      break;
    default:
      return E_FAIL;
  }
  // Checked before anything is unlinked, so a refused call leaves the tree as it was. Example:
  // appending element A to its own child B fails here.
  if (IsAncestorOrSelf(node, parent)) return E_FAIL;
  if (parent->type == XML_DOCUMENT_NODE && node->type == XML_ELEMENT_NODE) {
    xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent));
    // Re-appending the existing root is allowed and just moves it to the end. Any other element is
    // refused.
    if (root && root != node) return E_FAIL;  // one document element
  }
  if (node->parent) {
    xmlUnlinkNode(node);
    // A node that was a child of this same parent is also moved to the end.
    n.tree()->detached.insert(node);  // in case it is never linked again
  }
  LinkLast(parent, node);
  // The query adds the reference that the caller receives. If the query fails, the result stays
  // null while the call still succeeds.
  if (result) newChild->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(result));
  return S_OK;
}

HRESULT RemoveChild(NodeBase& n, IXMLDOMNode* child, IXMLDOMNode** result) {
  if (result) *result = nullptr;
  NodeBase* base = BaseOf(child);
  // The child must be a direct child of this node. Attributes are rejected even though their
  // parent pointer names the element.
  if (!base || base->tree() != n.tree() || base->node()->parent != n.node() ||
      base->node()->type == XML_ATTRIBUTE_NODE) {
    return E_INVALIDARG;
  }
  // Detached rather than freed, so the returned object and any others stay valid and the tree
  // frees the node later.
  Detach(*n.tree(), base->node());
  if (result) child->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(result));
  return S_OK;
}

HRESULT HasChildNodes(NodeBase& n, VARIANT_BOOL* has) {
  if (!has) return E_POINTER;
  xmlNodePtr node = n.node();
  bool any = HoldsChildren(node) && FirstShown(node->children);
  *has = any ? VARIANT_TRUE : VARIANT_FALSE;
  // S_FALSE with VARIANT_FALSE when no shown child exists.
  return any ? S_OK : S_FALSE;
}

HRESULT OwnerDocument(NodeBase& n, IXMLDOMDocument** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  // The document node and nodes of a replaced tree report no owner, with S_FALSE.
  if (n.node()->type == XML_DOCUMENT_NODE || !n.IsCurrent()) return S_FALSE;
  return n.owner()->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(document));
}

HRESULT Text(NodeBase& n, BSTR* text) {
  xmlNodePtr node = n.node();
  switch (node->type) {
    case XML_DOCUMENT_NODE: {
      xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(node));
      // Only the root element's text is used, so comments and processing instructions at document
      // level are left out.
      return ReturnString(root ? ContentOf(root) : std::u16string(), text);
    }
    case XML_DTD_NODE:
      return ReturnString(u"", text);
    default:
      return ReturnString(ContentOf(node), text);
  }
}

HRESULT PutText(NodeBase& n, std::u16string_view text) {
  xmlNodePtr node = n.node();
  if (node->type == XML_ELEMENT_NODE) {
    // Checked before the old children are removed, so invalid text leaves the element as it was.
    if (!IsXmlText(text)) return E_INVALIDARG;
    while (node->children) Detach(*n.tree(), node->children);
    if (!text.empty()) {
      xmlNodePtr child = xmlNewDocText(node->doc, X(ToXml(text)));
      if (!child) return E_OUTOFMEMORY;
      LinkLast(node, child);
    }
    return S_OK;
  }
  ComVariant value(text);
  // Other kinds go through the value path, so documents and DTDs get E_FAIL and comments keep the
  // delimiter checks.
  return PutNodeValue(n, value);
}

HRESULT Xml(NodeBase& n, BSTR* xml) {
  xmlNodePtr node = n.node();
  switch (node->type) {
    case XML_DOCUMENT_NODE:
      return n.owner()->DocumentXml(xml);
    case XML_ATTRIBUTE_NODE: {
      // Attributes are written by hand as name="value" with the value escaped for attribute
      // context.
      std::u16string text = QualifiedName(node) + u"=\"";
      platform::AppendXmlEscaped(&text, ContentOf(node), XmlEscape::kAttribute);
      text.push_back(u'"');
      return ReturnString(text, xml);
    }
    default:
      return ReturnString(NodeDump(n.tree()->doc, node), xml);
  }
}

HRESULT SelectNodes(NodeBase& n, std::u16string_view expression, std::vector<ComPtr<IXMLDOMNode>>* found,
                    bool firstOnly) {
  if (!IsXmlText(expression)) return E_INVALIDARG;
  xmlXPathContextPtr context = xmlXPathNewContext(n.tree()->doc);
  if (!context) return E_OUTOFMEMORY;
  // Relative paths are evaluated from this node.
  context->node = n.node();
  context->error = IgnoreXPathError;  // the caller gets E_FAIL, nothing goes to stderr
  xmlXPathObjectPtr result = xmlXPathEvalExpression(X(ToXml(expression)), context);
  HRESULT hr = S_OK;
  // Expressions yielding a number, string or boolean, such as "count(*)", give E_FAIL. An empty
  // node set succeeds with nothing found.
  if (!result || result->type != XPATH_NODESET) {
    hr = E_FAIL;
  } else if (xmlNodeSetPtr set = result->nodesetval) {
    // With firstOnly, the loop stops after the first node that could be wrapped.
    for (int i = 0; i < set->nodeNr && !(firstOnly && !found->empty()); ++i) {
      xmlNodePtr node = set->nodeTab[i];
      // Namespace items in a node set are xmlNs copies, not tree nodes, so they cannot be wrapped.
      if (node->type == XML_NAMESPACE_DECL) continue;
      if (ComPtr<IXMLDOMNode> wrapped = Wrap(n.owner(), n.tree(), node)) found->push_back(std::move(wrapped));
    }
  }
  if (result) xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  return hr;
}

HRESULT SelectNodes(NodeBase& n, std::u16string_view expression, IXMLDOMNodeList** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  std::vector<ComPtr<IXMLDOMNode>> found;
  RETURN_IF_FAILED(SelectNodes(n, expression, &found, false));
  return MakeSnapshotList(std::move(found), result);
}

HRESULT SelectSingleNode(NodeBase& n, std::u16string_view expression, IXMLDOMNode** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  std::vector<ComPtr<IXMLDOMNode>> found;
  RETURN_IF_FAILED(SelectNodes(n, expression, &found, true));
  // S_FALSE with a null result when nothing matched.
  return ReturnNode(found.empty() ? nullptr : found.front(), result);
}

}  // namespace ops

// ---- IXMLDOMElement ----

STDMETHODIMP ElementImpl::getAttribute(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  // A missing attribute gives VT_NULL with S_FALSE.
  value->vt = VT_NULL;
  xmlAttrPtr attribute = FindAttribute(node_, View(name));
  if (!attribute) return S_FALSE;
  std::u16string text = ContentOf(reinterpret_cast<xmlNodePtr>(attribute));
  value->vt = VT_BSTR;
  value->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return value->bstrVal ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP ElementImpl::setAttribute(BSTR name, VARIANT value) {
  // A bad name gives E_FAIL, while bad value text gives E_INVALIDARG below.
  if (!IsXmlName(View(name))) return E_FAIL;
  std::u16string text;
  RETURN_IF_FAILED(VariantText(value, &text));
  if (!IsXmlText(text)) return E_INVALIDARG;
  // An existing attribute is updated in place, so its node object stays valid. A prefixed name
  // given to xmlNewProp is stored whole with no namespace, so later lookups by the same string
  // still find it.
  if (xmlAttrPtr attribute = FindAttribute(node_, View(name))) {
    SetAttributeText(attribute, ToXml(text));
    return S_OK;
  }
  // xmlNewProp takes the value literally (no entity references).
  return xmlNewProp(node_, X(ToXml(View(name))), X(ToXml(text))) ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP ElementImpl::removeAttribute(BSTR name) {
  xmlAttrPtr attribute = FindAttribute(node_, View(name));
  if (!attribute) return S_FALSE;
  // Detached, not freed, so an object returned earlier by getAttributeNode stays valid.
  Detach(*tree_, reinterpret_cast<xmlNodePtr>(attribute));
  return S_OK;
}

STDMETHODIMP ElementImpl::getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) {
  if (!attribute) return E_POINTER;
  *attribute = nullptr;
  xmlAttrPtr found = FindAttribute(node_, View(name));
  if (!found) return S_FALSE;
  ComPtr<IXMLDOMNode> node = Wrap(owner_, tree_, reinterpret_cast<xmlNodePtr>(found));
  // Wrap always gives an attribute object for an attribute node, so the query gives the attribute
  // interface and adds the caller's reference.
  return node->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(attribute));
}

}  // namespace platform::xml
