// A light reader of markup items in UTF-8 page text, for the passes that
// look at a page before (or beside) the real parser: the nesting guard and
// the charset prescan. It follows the HTML tokenizer's rules for where a
// tag, a comment or an attribute value begins and ends, so that what it
// finds lines up with what the parser will see; it decodes nothing.
// Nothing outside platform/html/parser includes this.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace platform::html::detail {

enum class MarkupKind {
  kText,        // a "<" that starts no markup: it is text
  kStartTag,    // <name ...>
  kEndTag,      // </name ...>
  kComment,     // <!-- -->, <!DOCTYPE ...>, <?...>, </ ...> and other bogus comments
  kUnfinished,  // a tag that the end of the text cuts off (the parser drops it)
};

struct ScannedAttribute {
  std::string_view name;
  std::string_view value;  // without its quotes, not decoded
  size_t begin = 0;        // offset of the name
  size_t end = 0;          // offset just past the value (or the name)
};

struct ScannedMarkup {
  MarkupKind kind = MarkupKind::kText;
  size_t end = 0;         // offset just past the item
  std::string_view name;  // tag name as written (tags only)
  bool selfClosing = false;
  std::vector<ScannedAttribute> attributes;  // tags only
};

// Reads the item at `begin`, where text[begin] is '<'. `out` is reused so
// that a long scan does not allocate for every tag.
void ScanMarkup(std::string_view text, size_t begin, ScannedMarkup* out);

inline bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char AsciiLowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);
bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix);

}  // namespace platform::html::detail
