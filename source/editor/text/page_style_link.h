// The page style link: pages made from the page template carry a link
// element with the id "PageStyle" whose href names the project's theme style
// sheet. A new page may sit in any folder of the project, so right after the
// template is copied its href is rewritten relative to the new page.
//
// Pages come in three encodings, told by their first bytes: UTF-16
// little-endian with the mark FF FE, UTF-8 with the mark EF BB BF (the
// editor saves pages so), or 8-bit text without a mark (one byte a
// character). The rewrite keeps the page's encoding and mark and changes
// nothing but the href's value; the file is replaced through a temporary
// file, so a failed write leaves the old page whole.
//
// Threads: any; the functions keep no state.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "platform/com/automation.h"

// In page text: replaces the href of the first tag whose id is exactly
// "PageStyle" (case included); a link without an href stays as it is.
// False when there is no such tag (the text is then unchanged).
bool ReplacePageStyleHref(std::u16string& text, std::u16string_view href);
// The same on 8-bit page bytes; the href is written as UTF-8 when `utf8`,
// else every UTF-16 unit as its low byte.
bool ReplacePageStyleHrefNarrow(std::string& bytes, std::u16string_view href, bool utf8);

enum class StyleLinkResult {
  kReplaced,     // the link was found and the file rewritten
  kNoStyleLink,  // the page has no style link; the file is untouched
  kFileError,    // the file could not be read or written; it is untouched
};

// Rewrites the style link of the page file at `path`. `error` (optional)
// receives the file error of kFileError.
StyleLinkResult RewritePageStyleLink(std::string_view path, std::u16string_view href,
                                     std::error_code* error = nullptr);

// Puts a Boolean property by name (the document's "expando", for one); false
// without an object, for a name the object does not know, or when the put
// fails.
bool SetBoolPropertyByName(IDispatch* object, std::u16string_view name, bool flag);
