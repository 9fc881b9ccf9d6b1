// Small helpers that compare what Gumbo decoded with the page text it came
// from. Nothing outside platform/html/parser includes this.
#pragma once

#include <string>
#include <string_view>

namespace platform::html::detail {

// HTML parsing turns every CR LF pair and every lone CR into LF. Given the
// decoded text and the source span it was read from, puts back the line
// breaks as the source wrote them. When the two do not line up one to one
// (a character reference that stands for a line feed, say), the decoded
// text is kept as it is.
std::string RestoreLineBreaks(std::string_view decoded, std::string_view source);

// The text as HTML parsing sees it: CR LF and lone CR become LF.
std::string NormaliseLineBreaks(std::string_view text);

bool IsAllHtmlSpace(std::string_view text);

// The span of the document type declaration ("<!DOCTYPE ...>") at the start
// of a page, past white space, comments and "<?...>"; empty when there is none.
std::string_view FindDoctype(std::string_view source);

}  // namespace platform::html::detail
