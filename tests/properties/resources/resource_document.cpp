/*
 * Turns a document's text into a DOM document and reads it back as plain strings. ParseResource
 * yields the document. Select runs an XPath query from any node and returns the nodes as a vector.
 * NodeName, Attribute, AttributeOr and AttributeNames read text through BstrView, and
 * AttributeNames is simply Select with the query "@*".
 */
#include "properties/resources/resource_document.h"

#include "common/dom_helpers.h"
#include "platform/base/strings.h"

namespace resource_test {

namespace {

// A null BSTR stands for the empty string, so it yields an empty view and is never dereferenced.
std::u16string_view BstrView(BSTR text) {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

}  // namespace

ComPtr<IXMLDOMDocument2> ParseResource(std::string_view text, std::string* error) {
  ComPtr<IXMLDOMDocument2> document = CreateXmlDocument();
  if (!document) {
    *error = "no document";
    return nullptr;
  }
  std::u16string wide;
  // Each byte is zero-extended as unsigned into one UTF-16 unit, so byte 0xE9 becomes U+00E9;
  // multi-byte sequences are not combined.
  for (char c : text) wide.push_back(static_cast<unsigned char>(c));
  ComBSTR bstr(wide);
  VARIANT_BOOL ok = VARIANT_FALSE;
  if (FAILED(document->loadXML(bstr, &ok)) || ok != VARIANT_TRUE) {
    ComPtr<IXMLDOMParseError> parseError;
    ComBSTR reason;
    LONG line = 0;
    if (SUCCEEDED(document->get_parseError(parseError.AddressOf())) && parseError) {
      parseError->get_reason(&reason);
      parseError->get_line(&line);
    }
    *error = "line " + std::to_string(line) + ": " + Narrow(BstrView(reason));
    return nullptr;
  }
  return document;
}

std::vector<ComPtr<IXMLDOMNode>> Select(IXMLDOMNode* context, std::u16string_view xpath) {
  std::vector<ComPtr<IXMLDOMNode>> nodes;
  ComPtr<IXMLDOMNodeList> list;
  // A failed query or a null list gives an empty vector.
  if (FAILED(context->selectNodes(ComBSTR(xpath), list.AddressOf())) || !list) return nodes;
  LONG length = 0;
  list->get_length(&length);
  for (LONG i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> node;
    // Only items returned with S_OK and a non-null pointer are kept.
    if (list->get_item(i, node.AddressOf()) == S_OK && node) nodes.push_back(node);
  }
  return nodes;
}

std::u16string NodeName(IXMLDOMNode* node) {
  ComBSTR name;
  node->get_nodeName(&name);
  return std::u16string(BstrView(name));
}

std::optional<std::u16string> Attribute(IXMLDOMNode* node, std::u16string_view name) {
  ComVariant value;
  // A missing attribute and a value that is not a string both give nothing.
  if (!GetXmlAttribute(node, name, &value) || value.vt != VT_BSTR) return std::nullopt;
  return std::u16string(BstrView(value.bstrVal));
}

std::u16string AttributeOr(IXMLDOMNode* node, std::u16string_view name, std::u16string_view fallback) {
  return Attribute(node, name).value_or(std::u16string(fallback));
}

std::vector<std::u16string> AttributeNames(IXMLDOMNode* node) {
  std::vector<std::u16string> names;
  for (const ComPtr<IXMLDOMNode>& attribute : Select(node, u"@*")) names.push_back(NodeName(attribute));
  return names;
}

std::string Narrow(std::u16string_view text) { return platform::ToUtf8(text); }

}  // namespace resource_test
