// Document tree to page text: innerHTML, outerHTML and the whole page.
//
// Names and attribute order are written as the tree keeps them; attribute
// values go in double quotes with "&", '"' and U+00A0 escaped (an attribute
// the page wrote as a name alone stays so while it is empty); text has "&",
// "<", ">" and U+00A0 escaped, except inside <script>, <style> and the other
// raw-text elements. Void elements (img, br, embed, ...) get no end tag;
// every other element gets its end tag with its name as written
// ("</lumivane:button>"). A page parsed and serialised gives the same text
// back for the pages the system writes.
//
// Threads: call on the thread that owns the document (the UI thread).
#pragma once

#include <string>

#include "platform/html/dom/dom.h"

namespace platform::html {

// The markup of the node's children (innerHTML).
std::u16string SerializeChildren(const Node& node);
// The markup of the node itself (outerHTML); for a document, the whole page.
std::u16string SerializeNode(const Node& node);
// The whole page: the doctype as written, then every node.
std::u16string SerializeDocument(const Document& document);

}  // namespace platform::html
