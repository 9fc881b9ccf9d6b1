// Small routines on page text and on a page's document that the element
// behaviours share with the page editor: escaping text values, the style
// values of a class rule of the page's style sheets, and new element ids.
//
// Threads: the UI thread of the page.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"

// The page editor's escaping of a text value: double and single quotes,
// "&", "<" and ">" as entities, CR as "<br>" and LF dropped; an "&" that
// already starts one of those entities ("&amp;", "&quot;", "&#39;", "&lt;",
// "&gt;") is kept.
std::u16string HtmlEscape(std::u16string_view text);

// `text` as an attribute value: every double quote, single quote, "&", "<"
// and ">" as its entity ("&quot;", "&#39;", "&amp;", "&lt;", "&gt;"), and
// every CR LF pair as "&lt;br&gt;" (the line break "<br>", escaped in turn).
// An "&" is escaped even where it already starts an entity, so "&amp;"
// becomes "&amp;amp;". A CR or LF on its own is kept. The result equals
// `text` exactly when there was nothing to escape: the button uses that to
// tell plain text from markup.
std::u16string HtmlEscapeForAttribute(std::u16string_view text);

// The one way rebuilt markup writes an attribute value: `value` in double
// quotes, escaped as the page file's attributes are (platform/base/
// markup_escape.h: "&", the double quote and the no-break space as
// entities), so that any value (a quoted font name, a script with both
// quote kinds) survives a page reparse unchanged. Nothing else is touched.
std::u16string QuotedAttributeValue(std::u16string_view value);

// The first rule, over document.styleSheets in order and each sheet's
// rules in order, whose selectorText is "." followed by `className`
// (letter case ignored); null when there is none. `sheet` (optional)
// receives the sheet that holds it.
ComPtr<IHTMLStyleSheetRule> FindClassRule(IHTMLDocument2* document, std::u16string_view className,
                                          ComPtr<IHTMLStyleSheet>* sheet = nullptr);

// The rule's style value of `name`; `fallback` as text when there is no
// rule or the rule does not set it (a null BSTR for a null fallback).
ComVariant GetRuleStyleAttribute(IHTMLStyleSheetRule* rule, std::u16string_view name,
                                 const char16_t* fallback);

// A picture that a style sheet names, written as the page must name it: a
// relative path in a sheet names a file from the sheet's folder (as a url()
// in the sheet does), so it is put after the folder of `sheetHref` (the
// sheet's address as the page's link gives it, "../style.css" for a page in
// a subfolder). A picture named by the page's own style (empty
// `sheetHref`), an absolute path, an address with a scheme or a drive and
// an empty text are kept as they are.
std::u16string PictureOfSheet(std::u16string_view sheetHref, std::u16string picture);

// GetRuleStyleAttribute of the page's rule for `className`; `fallback` when
// the class name is empty or no rule gives the value.
ComVariant GetClassStyleValue(IHTMLDocument2* document, std::u16string_view className,
                              std::u16string_view name, const char16_t* fallback);

// A new element id "lv__N" that no element of the document has: the
// smallest such N from 1 (after the last one given in the same document,
// while that one is still there), so that a page gets the same ids whenever
// it is opened. Empty when the document gives no IHTMLDocument3.
std::u16string MakeUniqueElementId(IDispatch* document);
