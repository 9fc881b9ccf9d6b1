// Page text to document tree, with Gumbo's HTML parsing and error recovery.
//
// The tree keeps what the page wrote, so that serialising it (serializer.h)
// gives the page back: element and attribute names as written (namespace
// tags such as <lumivane:button> included), attribute order, unknown
// attributes, comments, white space, line breaks, the raw text of <script>
// and <style>, "<?import ...?>" lines and the doctype. Missing <html>,
// <head> and <body> are made as HTML parsing makes them. A self-closing
// namespace tag (<lumivane:button id="b" />) is an empty element.
//
// Any text parses: broken markup, NUL characters, truncated or huge pages.
// Elements nested past the tree's depth bound are placed side by side at
// that depth rather than lost. Markup that leaves formatting elements open
// makes the parser make them again for each later text: where the elements
// made would pass kMaxPageElements, the page is cut off, with a line in
// the log, and the document's refusal says so. A page of more than kMaxPageElements
// elements or kMaxPageWords words of text is more than the engine can
// style and lay out in reasonable time and memory: it is refused with a
// line on standard error, and the document is empty (as a page of no text
// gives it).
//
// The document and the nodes in its tree hold each other: its owner lets go
// of a page with Document::Clear.
//
// Threads: call on the thread that owns the document (the UI thread).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/dom/dom.h"

namespace platform::html {

// The most elements (start tags) a page may hold: a panel page has a few
// hundred, a generated page of a megabyte some fifteen to thirty thousand.
constexpr size_t kMaxPageElements = 50000;
// The most words of text a page may hold (the layout keeps each word and
// each blank between two as a piece of its own): a panel page has a few
// hundred, a megabyte of nothing but text some 150,000.
constexpr size_t kMaxPageWords = 200000;

// The whole page. `url` is where it was loaded from (Document::url).
ComPtr<Document> ParseDocument(std::u16string_view text, std::u16string url);

// Why ParseDocument would refuse the page text (more elements or words
// than the engine takes), as a document's refusal says it; empty when the
// text is taken. Linear in the text, without building a tree.
std::u16string PageRefusal(std::u16string_view text);

// Where the parser's messages (a page refused as too large) go: standard
// error until a program sets its own log. Called on the parsing thread with
// no lock held; any thread may set it, and null puts standard error back.
using PageLogFunction = std::function<void(const std::string& line)>;
void SetPageLog(PageLogFunction log);
// One line for that log, from any stage of the engine (a page, a style
// sheet or an image that could not be taken).
void LogPageLine(const std::string& line);

// At most what `html` makes a document hold, for a look before it is
// parsed: its start tags and the formatting elements the parser makes
// again as elements, its words outside tags, its length as characters.
// Linear in the text. (Parsing adds the few elements that markup leaves
// implied, such as a table's body.)
DocumentLoad MarkupLoad(std::u16string_view html);

// Markup for innerHTML and insertAdjacentHTML: nodes owned by `document`
// and in no tree yet, parsed as content of `context` (null: of a body).
// A namespace element as context reads its content as any unknown element
// does (a lumivane:button is no <button>).
std::vector<ComPtr<Node>> ParseFragment(Document& document, std::u16string_view html, const Element* context);

}  // namespace platform::html
