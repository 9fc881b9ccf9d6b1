// Node lists, the attribute map and the parse error record.
#include <vector>

#include "platform/xml/dom_document.h"
#include "platform/xml/xml_util.h"

namespace platform::xml {
namespace {

// The children of a node as they are at each call.
class ChildList : public ComObject<IXMLDOMNodeList> {
 public:
  // ownerRef_ holds a COM reference to the document and owner_ is the raw pointer Wrap needs;
  // tree_ keeps this Tree alive even after the document replaces its own.
  ChildList(DocumentImpl* owner, std::shared_ptr<Tree> tree, xmlNodePtr parent)
      : ownerRef_(owner), owner_(owner), tree_(std::move(tree)), parent_(parent) {}

  STDMETHODIMP get_item(LONG index, IXMLDOMNode** node) override {
    // A negative index gives a null node; At walks the children on every call, so answers follow
    // changes made after the list was created.
    return ReturnNode(index >= 0 ? Wrap(owner_, tree_, At(index)) : nullptr, node);
  }
  STDMETHODIMP get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = 0;
    if (HoldsChildren()) {
      // Recounted on every call, over only the children IsShown accepts; parents that are neither
      // element nor document count 0.
      for (xmlNodePtr n = parent_->children; n; n = n->next) *length += IsShown(n);
    }
    return S_OK;
  }
  STDMETHODIMP nextNode(IXMLDOMNode** node) override {
    // The cursor moves only on S_OK, so at the end repeated calls keep answering the end without
    // moving.
    HRESULT hr = ReturnNode(Wrap(owner_, tree_, At(next_)), node);
    if (hr == S_OK) ++next_;
    return hr;
  }
  STDMETHODIMP reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  bool HoldsChildren() const {
    return parent_->type == XML_ELEMENT_NODE || parent_->type == XML_DOCUMENT_NODE;
  }
  xmlNodePtr At(LONG index) const {
    if (!HoldsChildren()) return nullptr;
    for (xmlNodePtr n = parent_->children; n; n = n->next) {
      // The index counts down only over shown children: with children A, a hidden node, then B,
      // index 1 reaches B.
      if (IsShown(n) && index-- == 0) return n;
    }
    return nullptr;
  }

  ComPtr<IXMLDOMDocument2> ownerRef_;
  DocumentImpl* owner_;
  std::shared_ptr<Tree> tree_;
  xmlNodePtr parent_;
  LONG next_ = 0;
};

class SnapshotList : public ComObject<IXMLDOMNodeList> {
 public:
  explicit SnapshotList(std::vector<ComPtr<IXMLDOMNode>> nodes) : nodes_(std::move(nodes)) {}

  STDMETHODIMP get_item(LONG index, IXMLDOMNode** node) override {
    // The snapshot was fixed when the list was made, and later tree changes do not alter it.
    bool inRange = index >= 0 && static_cast<size_t>(index) < nodes_.size();
    return ReturnNode(inRange ? nodes_[static_cast<size_t>(index)] : nullptr, node);
  }
  STDMETHODIMP get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<LONG>(nodes_.size());
    return S_OK;
  }
  STDMETHODIMP nextNode(IXMLDOMNode** node) override {
    // Shares get_item, so past the end it answers exactly as an out-of-range get_item does.
    HRESULT hr = get_item(next_, node);
    if (hr == S_OK) ++next_;
    return hr;
  }
  STDMETHODIMP reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  std::vector<ComPtr<IXMLDOMNode>> nodes_;
  LONG next_ = 0;
};

class AttributeMap : public ComObject<IXMLDOMNamedNodeMap> {
 public:
  AttributeMap(DocumentImpl* owner, std::shared_ptr<Tree> tree, xmlNodePtr element)
      : ownerRef_(owner), owner_(owner), tree_(std::move(tree)), element_(element) {}

  STDMETHODIMP getNamedItem(BSTR name, IXMLDOMNode** attribute) override {
    // A missing attribute gives a null node through ReturnNode.
    xmlAttrPtr found = FindAttribute(element_, View(name));
    return ReturnNode(Wrap(owner_, tree_, reinterpret_cast<xmlNodePtr>(found)), attribute);
  }
  STDMETHODIMP get_item(LONG index, IXMLDOMNode** attribute) override {
    xmlAttrPtr a = element_->properties;
    // Stops at the end of the chain or when index reaches 0. With attributes a, b, c, index 2
    // walks twice to c, and index 3 walks off the end to a null attribute. A negative index skips
    // the loop and, not being 0, answers null.
    for (; a && index > 0; --index) a = a->next;
    return ReturnNode(index == 0 ? Wrap(owner_, tree_, reinterpret_cast<xmlNodePtr>(a)) : nullptr, attribute);
  }
  STDMETHODIMP get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = 0;
    for (xmlAttrPtr a = element_->properties; a; a = a->next) ++*length;
    return S_OK;
  }

 private:
  ComPtr<IXMLDOMDocument2> ownerRef_;
  DocumentImpl* owner_;
  std::shared_ptr<Tree> tree_;
  xmlNodePtr element_;
};

class ParseError : public ComObject<IXMLDOMParseError> {
 public:
  explicit ParseError(ParseErrorInfo info) : info_(std::move(info)) {}

  STDMETHODIMP get_errorCode(LONG* code) override { return Give(info_.code, code); }
  STDMETHODIMP get_url(BSTR* url) override { return ReturnString(info_.url, url); }
  STDMETHODIMP get_reason(BSTR* reason) override { return ReturnString(info_.reason, reason); }
  STDMETHODIMP get_srcText(BSTR* text) override { return ReturnString(info_.sourceLine, text); }
  STDMETHODIMP get_line(LONG* line) override { return Give(info_.line, line); }
  STDMETHODIMP get_linepos(LONG* column) override { return Give(info_.column, column); }
  // No byte position is kept, so this is always 0, meaning not known.
  STDMETHODIMP get_filepos(LONG* position) override { return Give(0, position); }

 private:
  static HRESULT Give(LONG value, LONG* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  // Fixed at construction; each load builds a new ParseError instead of changing this one.
  const ParseErrorInfo info_;
};

}  // namespace

HRESULT MakeChildList(DocumentImpl* owner, std::shared_ptr<Tree> tree, xmlNodePtr parent,
                      IXMLDOMNodeList** out) {
  if (!out) return E_POINTER;
  *out = MakeComObject<ChildList>(owner, std::move(tree), parent).Detach();
  return S_OK;
}

HRESULT MakeSnapshotList(std::vector<ComPtr<IXMLDOMNode>> nodes, IXMLDOMNodeList** out) {
  if (!out) return E_POINTER;
  *out = MakeComObject<SnapshotList>(std::move(nodes)).Detach();
  return S_OK;
}

HRESULT MakeAttributeMap(DocumentImpl* owner, std::shared_ptr<Tree> tree, xmlNodePtr element,
                         IXMLDOMNamedNodeMap** out) {
  if (!out) return E_POINTER;
  *out = MakeComObject<AttributeMap>(owner, std::move(tree), element).Detach();
  return S_OK;
}

ComPtr<IXMLDOMParseError> MakeParseError(ParseErrorInfo info) {
  return MakeComObject<ParseError>(std::move(info));
}

}  // namespace platform::xml
