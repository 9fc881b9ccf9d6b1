// Text routines on page markup that the page editor and the property system
// share: unescaping, trimming, replacing, building an element's markup from
// its attributes, finding and rewriting attributes inside tag text, and
// cutting entries out of inline style text. They sit here, below both
// folders, beside the routines the element behaviours use as well
// (escaping, class-rule lookups: page_text.h).
//
// Every scanning routine comes in a wide form and a narrow (8-bit) form for
// pages stored as 8-bit text. Positions are indices into the text; -1 means
// "none". None of them keeps state.
//
// Threads: any; the routines touch only their arguments, except
// SetBoolPropertyByDispId, which calls the object on the caller's thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/com/automation.h"

// Attribute name -> value, in plain character order (upper-case names sort
// before lower-case ones). The entry "text" is also the element's inner text.
using AttributeMap = std::map<std::u16string, std::u16string>;

// Undoes HtmlEscape: "&quot;", "<br>" (as CR LF), "&lt;br&gt;" (as CR LF),
// "&#39;", "&amp;", "&lt;" and "&gt;", replaced in that order.
std::u16string HtmlUnescape(std::u16string_view text);

// Replaces every occurrence of `from` by `to`; the search goes on after the
// text just put in, so a replacement that contains what it replaces ends.
// True when anything was replaced; an empty `from` replaces nothing.
bool ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to);
bool ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// Without spaces, tabs, CR and LF at both ends.
std::u16string TrimWhitespace(std::u16string_view text);

// The first index at or after `position` that is not a space, tab, CR or
// LF; -1 when there is none or `position` is outside the text.
int SkipWhitespace(std::u16string_view text, int position);
int SkipWhitespace(std::string_view text, int position);

// The quote character when `value` begins with a single or double quote
// whose next occurrence is the value's last character; otherwise 0.
char16_t QuotedWith(std::u16string_view value);

// name="value" pairs, separated by single spaces, for every entry whose value
// is not empty, each value written by QuotedAttributeValue.
std::u16string BuildAttributeText(const AttributeMap& attributes);

// "<tag attributes>" + the "text" entry as inner text + "</tag>".
std::u16string BuildElementHtml(std::u16string_view tagName, const AttributeMap& attributes);

// The first "<" after `from` (-1 starts at the beginning) and, in `length`,
// the distance to the next ">" inclusive; -1 when either is missing.
int FindNextTag(std::u16string_view text, int from, int* length);
int FindNextTag(std::string_view text, int from, int* length);

// The attribute value that starts at `position` (white space skipped): up
// to the matching quote for a quoted value (to the end when it is not
// closed), up to the next space, tab or ">" for an unquoted one. Empty when
// nothing but white space is left.
std::u16string ReadAttributeValue(std::u16string_view text, int position);
std::string ReadAttributeValue(std::string_view text, int position);

// Looks for the attribute `name` (ASCII letter case ignored) in the tag text,
// at or after `*position`: only whole attribute names count, never part of
// a longer name or text inside a quoted value. On success `*position` is
// where the name stands and `*value` its value (empty for a bare name).
bool GetAttribute(std::u16string_view tag, std::u16string_view name, int* position, std::u16string* value);
bool GetAttribute(std::string_view tag, std::string_view name, int* position, std::string* value);

// The first tag whose "id" attribute equals `id` exactly (case included), and
// its length; -1 when there is none.
int FindTagById(std::u16string_view text, std::u16string_view id, int* length);
int FindTagById(std::string_view text, std::string_view id, int* length);

// Replaces the value of attribute `name` in `tag` (from `*position` on) by
// `newValue`, keeping its quotes; a quote of the same kind inside the new
// value is written as its entity, and an unquoted value gets double quotes.
// False when the tag has no such attribute.
bool ReplaceAttributeValue(std::u16string& tag, std::u16string_view name, int* position,
                           std::u16string_view newValue);
bool ReplaceAttributeValue(std::string& tag, std::string_view name, int* position, std::string_view newValue);

// "button", "presetgang" or "slidergang", letter case ignored.
bool IsGangOrButtonTag(std::u16string_view tagName);

// Removes every declaration named `name` from inline style text: names are
// matched whole and without regard to case ("left" leaves "padding-left"
// alone), and a ";" inside quotes or brackets does not end a declaration.
// The declarations that stay keep their text and are joined by "; ". True
// when anything was removed.
bool RemoveStyleEntry(std::u16string& style, std::u16string_view name);

// Puts a Boolean property by its DISPID; true when the call succeeds.
bool SetBoolPropertyByDispId(IDispatch* object, DISPID id, bool flag);
