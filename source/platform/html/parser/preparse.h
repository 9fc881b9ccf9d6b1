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
//   - Hostile text must not make the parser build more elements than the
//     page may hold. The parser makes an element for each start tag, but
//     also makes again every formatting element (<b>, <font>, ...) that an
//     end tag closed while it stayed on its list of active formatting
//     elements, at the next text or inline start tag, and clones some in
//     its repair of misnested end tags: 600 distinct unclosed <b>s and then
//     1,000 "<div>x</div>" make 600,000 elements from 20 KB. The pass keeps
//     a model of that list that errs on the many side (it takes every
//     formatting element on the list to be closed again by any end tag or
//     any start tag that may close elements, and the list to shrink only
//     where the parser surely takes an element off it) and counts what the
//     parser will make; where the count passes the bound the caller gives,
//     the text is cut off, so that the parser never makes more.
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
  // At least the elements the parser will make of the text (of all of it,
  // however it is cut): its start tags and the formatting elements it makes
  // again or clones. The elements that markup leaves implied (<html>,
  // <head>, <body>, a table's body) are not counted.
  size_t elementsMade = 0;
  // Where the text was cut, as an offset into it: at the item that made
  // `elementsMade` pass the bound; npos when it was not cut.
  size_t cutAt = std::string_view::npos;
};

// The parser's clones in its repair of one misnested end tag: eight rounds,
// each a copy of the formatting element and of up to three others.
constexpr size_t kMaxAdoptionClones = 8 * 4;

// Returns true and fills `rewritten` when the text needed rewriting (or
// cutting); false (and `rewritten` untouched) when Gumbo can take the text
// as it is. `counts` (may be null) gets what the text holds. The text is
// cut where the elements the parser makes would pass `mostElements`.
bool Preparse(std::string_view text, std::string* rewritten, PageCounts* counts = nullptr,
              size_t mostElements = static_cast<size_t>(-1));

}  // namespace platform::html::detail
