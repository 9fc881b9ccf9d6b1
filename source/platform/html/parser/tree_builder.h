// Turns Gumbo's parse of a page (or of a fragment) into our document tree,
// keeping what the page needs back when it is serialised and what Gumbo
// reads away:
//   - names of elements and attributes as written, attribute order, and
//     attributes written without a value;
//   - line breaks as written (HTML parsing turns CR LF and CR into LF);
//   - the white space that HTML parsing drops or moves around <html>,
//     <head> and </body>, and the doctype as written;
//   - "<?...>" processing instructions (read as comments).
// The tree's depth is bounded (kMaxTreeDepth): deeper elements are placed
// beside each other at that depth, so that no walk over the tree runs out
// of stack. Nothing outside platform/html/parser includes this.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/html/dom/dom.h"

namespace platform::html::detail {

// `source` is the UTF-8 text that Gumbo parsed (its nodes point into it).
void BuildDocumentTree(const GumboOutput& output, std::string_view source, Document& document);

// The fragment's top-level nodes, owned by `document` and in no tree.
// `contextDepth` is the depth of the element they are meant for.
std::vector<ComPtr<Node>> BuildFragmentNodes(const GumboOutput& output, std::string_view source,
                                             Document& document, size_t contextDepth);

}  // namespace platform::html::detail
