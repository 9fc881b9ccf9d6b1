// The document object. Internal to platform/xml.
#pragma once

#include <string>

#include "platform/xml/dom_internal.h"

namespace platform::xml {

// What a load found wrong.
struct ParseErrorInfo {
  // Defaults to S_OK with no line or column, and a failed load fills these in.
  HRESULT code = S_OK;
  std::u16string url, reason, sourceLine;
  LONG line = 0, column = 0;
};
// Takes the info by value, so the caller's copy is not shared with the returned error object.
ComPtr<IXMLDOMParseError> MakeParseError(ParseErrorInfo info);

// The document object is itself a node, so the shared node operations in ops apply to it. Wrap
// never creates a second object for the document node: it is found through the node's back pointer
// or, for a replaced tree, not wrapped at all.
class DocumentImpl : public NodeImpl<IXMLDOMDocument2> {
 public:
  DocumentImpl();
  ~DocumentImpl() override;

  STDMETHODIMP get_documentElement(IXMLDOMElement** element) override;
  STDMETHODIMP createElement(BSTR tagName, IXMLDOMElement** element) override;
  STDMETHODIMP createTextNode(BSTR data, IXMLDOMText** text) override;
  STDMETHODIMP createAttribute(BSTR name, IXMLDOMAttribute** attribute) override;
  STDMETHODIMP createNode(VARIANT type, BSTR name, BSTR namespaceUri, IXMLDOMNode** node) override;
  STDMETHODIMP load(VARIANT source, VARIANT_BOOL* ok) override;
  STDMETHODIMP loadXML(BSTR xml, VARIANT_BOOL* ok) override;
  STDMETHODIMP save(VARIANT destination) override;
  STDMETHODIMP get_parseError(IXMLDOMParseError** error) override;
  STDMETHODIMP get_async(VARIANT_BOOL* value) override { return Get(async_, value); }
  STDMETHODIMP put_async(VARIANT_BOOL value) override { return Set(&async_, value); }
  STDMETHODIMP get_validateOnParse(VARIANT_BOOL* value) override { return Get(validateOnParse_, value); }
  STDMETHODIMP put_validateOnParse(VARIANT_BOOL value) override { return Set(&validateOnParse_, value); }
  STDMETHODIMP get_resolveExternals(VARIANT_BOOL* value) override { return Get(resolveExternals_, value); }
  STDMETHODIMP put_resolveExternals(VARIANT_BOOL value) override { return Set(&resolveExternals_, value); }
  STDMETHODIMP get_preserveWhiteSpace(VARIANT_BOOL* value) override {
    return Get(preserveWhiteSpace_, value);
  }
  STDMETHODIMP put_preserveWhiteSpace(VARIANT_BOOL value) override {
    return Set(&preserveWhiteSpace_, value);
  }
  STDMETHODIMP setProperty(BSTR name, VARIANT value) override;
  STDMETHODIMP getProperty(BSTR name, VARIANT* value) override;

  // The whole document as text (the "xml" property of the document).
  HRESULT DocumentXml(BSTR* xml);

 private:
  // Maps the stored bool to VARIANT_TRUE or VARIANT_FALSE, and rejects a null out pointer with
  // E_POINTER.
  static HRESULT Get(bool field, VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = field ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Any value other than VARIANT_FALSE counts as true, so a caller passing 1 instead of
  // VARIANT_TRUE still sets the flag.
  static HRESULT Set(bool* field, VARIANT_BOOL value) {
    *field = value != VARIANT_FALSE;
    return S_OK;
  }

  explicit DocumentImpl(std::shared_ptr<Tree> tree);
  // Parses bytes (a file) or UTF-8 text (loadXML) into a new tree.
  HRESULT Parse(const std::string& bytes, const std::u16string& url, bool isText, VARIANT_BOOL* ok);
  // An empty document and the reason, after a failed load.
  HRESULT Failed(ParseErrorInfo info, VARIANT_BOOL* ok);
  // Node objects hold their own shared_ptr to the old Tree, so they stay valid after a swap, but
  // IsCurrent then reports false for them.
  void ReplaceTree(std::shared_ptr<Tree> tree);
  template <typename Impl, typename Itf>
  HRESULT Adopt(xmlNodePtr node, Itf** out);

  // Each flag is only stored and read back through the Get and Set helpers above.
  bool async_ = true, validateOnParse_ = true, resolveExternals_ = false, preserveWhiteSpace_ = false;
  bool hasDeclaration_ = false;
  std::u16string declaredEncoding_;
  // Holds the report of the last load for get_parseError.
  ComPtr<IXMLDOMParseError> parseError_;
};

}  // namespace platform::xml
