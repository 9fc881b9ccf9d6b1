// A pass over the page text before Gumbo parses it, for what Gumbo cannot
// be told:
//
//   - A self-closing namespace tag ("<lumivane:button id="b" />") is an
//     empty element. HTML parsing ignores the slash, and Gumbo closes an
//     unknown element with the end tag of any other unknown element (it
//     compares them by their common "unknown" tag), so such a tag gets its
//     end tag written right after it.
//
//   - Hostile text must not make parsing slow. Gumbo's tree construction
//     walks its stack of open elements for most start tags, and checks every
//     attribute of a tag against the ones before it, so a page made of a
//     million unclosed <div>s or one tag with 100,000 attributes takes
//     minutes. No real page comes near either bound, so every real page is
//     left alone; past them:
//       - an element that would open deeper than kMaxOpenDepth is closed
//         right after its start tag and its own end tag is dropped, so its
//         content follows it as siblings;
//       - attributes of one tag past kMaxAttributes are cut out.
//     The depth is counted on a simple model of HTML parsing that errs on
//     the deep side (formatting elements that misnested end tags close are
//     counted as still open, since the parser reopens them).
//
// Nothing outside platform/html/parser includes this.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::html::detail {

constexpr size_t kMaxOpenDepth = 1024;
constexpr size_t kMaxAttributes = 1024;

// What the page will make, as the pass counts it on its way: element start
// tags, and words of text (runs of characters between blanks and tags).
// Scripts and style sheets count as neither.
struct PageCounts {
  size_t startTags = 0;
  size_t words = 0;
};

// Returns true and fills `rewritten` when the text needed rewriting; false
// (and `rewritten` untouched) when Gumbo can take the text as it is.
// `counts` (may be null) gets what the text holds.
bool Preparse(std::string_view text, std::string* rewritten, PageCounts* counts = nullptr);

}  // namespace platform::html::detail
