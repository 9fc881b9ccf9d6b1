// Reading the compiled-in property documents in tests: the text parsed into a
// DOM document with XPath selection, and small accessors for what the checks
// look at.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ptr.h"
#include "platform/xml/dom.h"

namespace resource_test {

// The document of `text` (widened byte by byte, as the program reads it);
// null, with the parser's reason in `error`, when it is not well-formed.
ComPtr<IXMLDOMDocument2> ParseResource(std::string_view text, std::string* error);

std::vector<ComPtr<IXMLDOMNode>> Select(IXMLDOMNode* context, std::u16string_view xpath);
std::u16string NodeName(IXMLDOMNode* node);
// The attribute's text; nothing when the element has no such attribute.
std::optional<std::u16string> Attribute(IXMLDOMNode* node, std::u16string_view name);
std::u16string AttributeOr(IXMLDOMNode* node, std::u16string_view name, std::u16string_view fallback = u"");
std::vector<std::u16string> AttributeNames(IXMLDOMNode* node);

std::string Narrow(std::u16string_view text);

}  // namespace resource_test
