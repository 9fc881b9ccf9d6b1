// The XML document object model: a document tree that can be loaded, read,
// changed, queried with XPath 1.0 and saved.
//
// Conventions: getters that have nothing to give (no parent, no such child,
// no attribute) answer S_FALSE and a null or VT_NULL result. Nodes of one
// document can only be placed in that document. Text that XML 1.0 cannot
// hold (control characters other than tab, line feed and carriage return,
// unpaired surrogates, U+FFFE, U+FFFF) is refused with E_INVALIDARG, and
// names that are not XML names with E_FAIL, so a saved document always loads
// again.
#pragma once

#include "platform/com/com.h"

enum DOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12,
};

struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;

struct IXMLDOMNode : IUnknown {
  // "#text", "#cdata-section", "#comment", "#document", the qualified name
  // of an element or attribute, the target of a processing instruction.
  STDMETHOD(get_nodeName)(BSTR* name) = 0;
  // VT_BSTR for attributes, text, CDATA, comments and processing
  // instructions; VT_NULL for the others, whose value cannot be set.
  STDMETHOD(get_nodeValue)(VARIANT* value) = 0;
  STDMETHOD(put_nodeValue)(VARIANT value) = 0;
  STDMETHOD(get_nodeType)(DOMNodeType* type) = 0;
  STDMETHOD(get_parentNode)(IXMLDOMNode** parent) = 0;        // none for attributes and documents
  STDMETHOD(get_childNodes)(IXMLDOMNodeList** children) = 0;  // live: follows later changes
  STDMETHOD(get_firstChild)(IXMLDOMNode** child) = 0;
  STDMETHOD(get_lastChild)(IXMLDOMNode** child) = 0;
  STDMETHOD(get_previousSibling)(IXMLDOMNode** sibling) = 0;
  STDMETHOD(get_nextSibling)(IXMLDOMNode** sibling) = 0;
  STDMETHOD(get_attributes)(IXMLDOMNamedNodeMap** attributes) = 0;  // elements only
  // Moves newChild (from wherever it is in the same document) to the end of
  // this node's children. A document takes one element, comments and
  // processing instructions; text at document level is refused (E_FAIL).
  STDMETHOD(appendChild)(IXMLDOMNode* newChild, IXMLDOMNode** result) = 0;
  // Detaches a child; it may be appended again later.
  STDMETHOD(removeChild)(IXMLDOMNode* child, IXMLDOMNode** result) = 0;
  STDMETHOD(hasChildNodes)(VARIANT_BOOL* has) = 0;
  STDMETHOD(get_ownerDocument)(IXMLDOMDocument** document) = 0;  // none for the document itself
  // The text of the node and its descendants (text and CDATA, joined).
  // Setting it on an element replaces all its children with one text node.
  STDMETHOD(get_text)(BSTR* text) = 0;
  STDMETHOD(put_text)(BSTR text) = 0;
  // The node as XML text.
  STDMETHOD(get_xml)(BSTR* xml) = 0;
  // XPath 1.0 with this node as context. A malformed expression, or one that
  // gives no nodes (a number, a string), answers E_FAIL. The list is a
  // snapshot in document order.
  STDMETHOD(selectNodes)(BSTR expression, IXMLDOMNodeList** result) = 0;
  STDMETHOD(selectSingleNode)(BSTR expression, IXMLDOMNode** result) = 0;
};
LV_INTERFACE_ID(IXMLDOMNode, 0xDC77F8C8, 0xCC88, 0x4EFD, 0xB9, 0x5B, 0x2E, 0x42, 0x2E, 0x58, 0x16, 0x7D);

struct IXMLDOMNodeList : IUnknown {
  STDMETHOD(get_item)(LONG index, IXMLDOMNode** node) = 0;  // S_FALSE and null out of range
  STDMETHOD(get_length)(LONG* length) = 0;
  STDMETHOD(nextNode)(IXMLDOMNode** node) = 0;  // S_FALSE and null at the end
  STDMETHOD(reset)() = 0;
};
LV_INTERFACE_ID(IXMLDOMNodeList, 0xC1409F77, 0xA5F6, 0x4205, 0xA3, 0xB0, 0x19, 0xE0, 0xC5, 0xB2, 0x93, 0x46);

// The attributes of an element, in document order; live.
struct IXMLDOMNamedNodeMap : IUnknown {
  STDMETHOD(getNamedItem)(BSTR name, IXMLDOMNode** attribute) = 0;
  STDMETHOD(get_item)(LONG index, IXMLDOMNode** attribute) = 0;
  STDMETHOD(get_length)(LONG* length) = 0;
};
LV_INTERFACE_ID(IXMLDOMNamedNodeMap, 0x2E0AD1C3, 0x6D37, 0x4025, 0xA5, 0xD7, 0xF2, 0xD3, 0xBF, 0x05, 0x79,
                0xCB);

// What the last load found wrong (errorCode 0 after a good load).
struct IXMLDOMParseError : IUnknown {
  STDMETHOD(get_errorCode)(LONG* code) = 0;  // the failure's HRESULT
  STDMETHOD(get_url)(BSTR* url) = 0;
  STDMETHOD(get_reason)(BSTR* reason) = 0;
  STDMETHOD(get_srcText)(BSTR* text) = 0;  // the line the fault is on
  STDMETHOD(get_line)(LONG* line) = 0;
  STDMETHOD(get_linepos)(LONG* column) = 0;
  STDMETHOD(get_filepos)(LONG* position) = 0;  // 0: not known
};
LV_INTERFACE_ID(IXMLDOMParseError, 0xC623242D, 0xBF85, 0x40FB, 0xB4, 0xD3, 0x1B, 0x71, 0xA8, 0xDC, 0x83,
                0x46);

struct IXMLDOMAttribute;

struct IXMLDOMElement : IXMLDOMNode {
  STDMETHOD(get_tagName)(BSTR* name) = 0;
  STDMETHOD(getAttribute)(BSTR name, VARIANT* value) = 0;  // VT_BSTR, or VT_NULL with S_FALSE
  // The value is converted to text (VariantChangeType to VT_BSTR).
  STDMETHOD(setAttribute)(BSTR name, VARIANT value) = 0;
  STDMETHOD(removeAttribute)(BSTR name) = 0;  // S_FALSE when there was none
  STDMETHOD(getAttributeNode)(BSTR name, IXMLDOMAttribute** attribute) = 0;
};
LV_INTERFACE_ID(IXMLDOMElement, 0x64809AD4, 0x4C40, 0x4A69, 0xA5, 0xDB, 0x83, 0x4F, 0xF8, 0x26, 0x7E, 0x61);

struct IXMLDOMAttribute : IXMLDOMNode {
  STDMETHOD(get_name)(BSTR* name) = 0;
  STDMETHOD(get_value)(VARIANT* value) = 0;
  STDMETHOD(put_value)(VARIANT value) = 0;  // converted to text
};
LV_INTERFACE_ID(IXMLDOMAttribute, 0x458AA078, 0xF885, 0x4D61, 0xBD, 0x0E, 0x1F, 0xFF, 0x9E, 0x7C, 0xD5, 0xBC);

// Text and CDATA sections; their content is the node's value.
struct IXMLDOMText : IXMLDOMNode {};
LV_INTERFACE_ID(IXMLDOMText, 0x83D4B9A2, 0x1DAF, 0x4C6A, 0x9E, 0xAE, 0x26, 0x0B, 0xBD, 0x41, 0x74, 0xBE);

struct IXMLDOMDocument : IXMLDOMNode {
  STDMETHOD(get_documentElement)(IXMLDOMElement** element) = 0;
  STDMETHOD(createElement)(BSTR tagName, IXMLDOMElement** element) = 0;
  STDMETHOD(createTextNode)(BSTR data, IXMLDOMText** text) = 0;
  STDMETHOD(createAttribute)(BSTR name, IXMLDOMAttribute** attribute) = 0;
  // type: NODE_ELEMENT, NODE_ATTRIBUTE or NODE_TEXT as a number, or the
  // words "element", "attribute", "text". A non-empty namespaceUri binds
  // the name's prefix (or the default namespace) to it.
  STDMETHOD(createNode)(VARIANT type, BSTR name, BSTR namespaceUri, IXMLDOMNode** node) = 0;
  // Replaces the document with the file (a path or "file:" URL, as
  // platform/files accepts them). S_FALSE and *ok false when the file is
  // missing or not well-formed: the document is then empty and parseError
  // says why.
  STDMETHOD(load)(VARIANT source, VARIANT_BOOL* ok) = 0;
  // The same with XML text; an encoding named in its declaration is ignored
  // (the text is already decoded).
  STDMETHOD(loadXML)(BSTR xml, VARIANT_BOOL* ok) = 0;
  // Writes the document to a file, atomically (platform/files). Encoding:
  // the one its XML declaration named, else UTF-8; the declaration is
  // written only when the loaded document had one. A document without a
  // document element is not saved (E_FAIL), so the file is not wiped.
  STDMETHOD(save)(VARIANT destination) = 0;
  STDMETHOD(get_parseError)(IXMLDOMParseError** error) = 0;
  // Loads are always synchronous; async is kept but changes nothing.
  STDMETHOD(get_async)(VARIANT_BOOL* async) = 0;
  STDMETHOD(put_async)(VARIANT_BOOL async) = 0;
  // No DTD is ever loaded or validated, whatever these say.
  STDMETHOD(get_validateOnParse)(VARIANT_BOOL* validate) = 0;
  STDMETHOD(put_validateOnParse)(VARIANT_BOOL validate) = 0;
  STDMETHOD(get_resolveExternals)(VARIANT_BOOL* resolve) = 0;
  STDMETHOD(put_resolveExternals)(VARIANT_BOOL resolve) = 0;
  // False (the default): text nodes of white space only are dropped when a
  // document is loaded, except under xml:space="preserve".
  STDMETHOD(get_preserveWhiteSpace)(VARIANT_BOOL* preserve) = 0;
  STDMETHOD(put_preserveWhiteSpace)(VARIANT_BOOL preserve) = 0;
};
LV_INTERFACE_ID(IXMLDOMDocument, 0x80B1ACAC, 0x9CEC, 0x408B, 0x82, 0x84, 0xC5, 0x78, 0x50, 0xDE, 0x81, 0x88);

// Selection is always XPath 1.0: the property "SelectionLanguage" takes
// "XPath" (and "XSLPattern", treated as XPath); other properties give
// E_INVALIDARG.
struct IXMLDOMDocument2 : IXMLDOMDocument {
  STDMETHOD(setProperty)(BSTR name, VARIANT value) = 0;
  STDMETHOD(getProperty)(BSTR name, VARIANT* value) = 0;
};
LV_INTERFACE_ID(IXMLDOMDocument2, 0x0193E150, 0x3BBC, 0x41C5, 0x9D, 0x61, 0xA7, 0x10, 0x89, 0x8C, 0xF5, 0x01);
