// The style sheet text the theme editor saves: CSS text read rule by rule
// and written again in the program's own layout, one declaration a line:
//
//   .ButtonBlue { \r\n
//   \tcolor : blue; \r\n
//   }\r\n
//
// The reader knows comments, quoted strings and nested blocks, so a ";" or
// "}" inside quotes or brackets never ends a declaration. The selector is
// all the text before "{" (trimmed), so descendant selectors and groups stay
// whole. What it cannot take apart (comments, at-rules, a rule with a
// declaration that has no ":", a block that never closes, text after the
// last rule) is written back as it stands, trimmed, on a line of its own, so
// saving never loses a user's rules. Writing the result through the reader
// again gives the same text.
//
// Threads: any; the functions keep no state.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using CssDeclarations = std::vector<std::pair<std::u16string, std::u16string>>;

// The whole text in the written layout.
std::u16string ParseStyleSheetText(std::u16string_view text);

// One rule in the written layout: the selector, " { \r\n", a line
// "\t" name " : " value "; \r\n" per declaration (names and values
// trimmed), "}\r\n".
std::u16string FormatRule(std::u16string_view selector, const CssDeclarations& declarations);

// Whether `name` can be the name of a class: a CSS identifier (an optional
// leading dot is allowed and not part of the name), not empty, not starting
// with a digit or a hyphen followed by a digit.
bool IsCssIdentifier(std::u16string_view name);
// Whether `selector` is a class selector and nothing more: a dot and an
// identifier (".ButtonBlue"; not ".A .B", "div.A", ".A:hover" or "#A").
bool IsClassSelector(std::u16string_view selector);

// Scanning CSS text, for the readers that take a sheet apart themselves.
// Whether a comment ("/*") starts at `at`.
bool StartsCssComment(std::u16string_view text, size_t at);
// The index just past the comment that starts at `at`; the text's end when
// it never closes.
size_t SkipCssComment(std::u16string_view text, size_t at);
// The first index at or after `from` that holds one of `stops` outside
// strings, comments and brackets; npos when there is none.
size_t FindCssStop(std::u16string_view text, size_t from, std::u16string_view stops);
// The index of the "}" that closes the block opened at `open`, with nested
// blocks, strings, comments and brackets stepped over; npos when it never
// closes.
size_t MatchingCssBrace(std::u16string_view text, size_t open);
