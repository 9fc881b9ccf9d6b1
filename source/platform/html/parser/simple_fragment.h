// A quick reading of fragment markup that needs none of HTML parsing's
// repairs, for innerHTML and insertAdjacentHTML: each button on a page
// writes its cells this way, and a full parse of each costs more than the
// rest of setting the button up.
//
// It takes only markup whose tree HTML parsing ("in body", as content of a
// <body>, <div>, <span>, <p> or an element it does not know, namespace
// elements included) builds without a choice to make, and builds that very
// tree, node for node, with the names, attributes and text as the full
// parse gives them:
//   - start tags <div>, <span>, <img>, <embed>, <br> (any case; "/>" only
//     on the last three, which have no content), with attributes whose
//     names are ASCII letters, digits, '-', '_', '.' or ':' (each name once
//     per tag, ignoring case; at most kMaxSimpleAttributes) and whose
//     values are quoted or plain unquoted, or which have no value;
//   - end tags </div> and </span> that close the element opened last;
//   - text without '&', '<', NUL, control characters, noncharacters, a
//     byte-order mark or a lone surrogate (line breaks are kept as
//     written, as the full parse keeps them).
// Elements left open at the end are closed there, as HTML parsing closes
// them. Anything else (a character reference, a comment, another tag, a
// stray end tag, a context that reads its content otherwise, nesting past
// the tree's depth bound) is left to the full parser: the reading then
// gives nothing and has built nothing.
//
// Nothing outside platform/html/parser includes this.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/html/dom/dom.h"

namespace platform::html::detail {

constexpr size_t kMaxSimpleAttributes = 64;

// How the full parser takes the context element of a fragment (null: a
// <body>): its tag (a namespace element is one it does not know) and its
// depth in its tree.
GumboTag FragmentContextTag(const Element* context);
size_t FragmentContextDepth(const Element* context);

// The fragment's top-level nodes, owned by `document` and in no tree, or
// nothing (and nothing built) when the markup or the context needs the
// full parser.
std::optional<std::vector<ComPtr<Node>>> ParseSimpleFragment(Document& document, std::u16string_view html,
                                                             const Element* context);

// The fragment's nodes by the full parser alone, whatever the markup (what
// ParseFragment gives; the tests compare the two readings with it).
std::vector<ComPtr<Node>> ParseFragmentFully(Document& document, std::u16string_view html,
                                             const Element* context);

}  // namespace platform::html::detail
