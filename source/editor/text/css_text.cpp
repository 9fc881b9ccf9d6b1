#include "editor/text/css_text.h"

#include "runtime/html_text.h"

namespace {

bool IsCssBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

// The index just past the comment that starts at `at` ("/*"); the text's
// end when it never closes.
size_t SkipCssComment(std::u16string_view text, size_t at) {
  const size_t close = text.find(u"*/", at + 2);
  return close == std::u16string_view::npos ? text.size() : close + 2;
}

namespace {

// The index just past the string whose quote is at `at`; a backslash
// escapes the next character; the text's end when it never closes.
size_t SkipString(std::u16string_view text, size_t at) {
  const char16_t quote = text[at];
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == u'\\') {
      ++i;
    } else if (text[i] == quote) {
      return i + 1;
    }
  }
  return text.size();
}

}  // namespace

namespace {

bool IsCssNameStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
}

bool IsCssNameChar(char16_t c) { return IsCssNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-'; }

}  // namespace

bool IsCssIdentifier(std::u16string_view name) {
  if (!name.empty() && name.front() == u'.') name.remove_prefix(1);
  if (name.empty()) return false;
  size_t i = 0;
  if (name[0] == u'-') {
    // "-x" and "--x" are names; "-1x" and a lone "-" are not.
    if (name.size() == 1) return false;
    i = 1;
    if (name[1] != u'-' && !IsCssNameStart(name[1])) return false;
  } else if (!IsCssNameStart(name[0])) {
    return false;
  }
  for (; i < name.size(); ++i) {
    if (!IsCssNameChar(name[i])) return false;
  }
  return true;
}

bool IsClassSelector(std::u16string_view selector) {
  return selector.size() > 1 && selector.front() == u'.' && IsCssIdentifier(selector);
}

bool StartsCssComment(std::u16string_view text, size_t at) {
  return at + 1 < text.size() && text[at] == u'/' && text[at + 1] == u'*';
}

// The first index at or after `from` that holds one of `stops` outside
// strings, comments and brackets; npos when there is none. Every step moves
// on by at least one character.
size_t FindCssStop(std::u16string_view text, size_t from, std::u16string_view stops) {
  int depth = 0;
  size_t i = from;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (StartsCssComment(text, i)) {
      i = SkipCssComment(text, i);
      continue;
    }
    if (c == u'"' || c == u'\'') {
      i = SkipString(text, i);
      continue;
    }
    if (depth == 0 && stops.find(c) != std::u16string_view::npos) return i;
    if (c == u'(' || c == u'[') ++depth;
    if ((c == u')' || c == u']') && depth > 0) --depth;
    ++i;
  }
  return std::u16string_view::npos;
}

// The index of the "}" that closes the block opened at `open`, with nested
// blocks, strings and comments stepped over; npos when it never closes.
size_t MatchingCssBrace(std::u16string_view text, size_t open) {
  int depth = 0;
  int brackets = 0;
  size_t i = open;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (StartsCssComment(text, i)) {
      i = SkipCssComment(text, i);
      continue;
    }
    if (c == u'"' || c == u'\'') {
      i = SkipString(text, i);
      continue;
    }
    // A "}" inside brackets belongs to them, as the declaration reader sees it.
    if (c == u'(' || c == u'[') ++brackets;
    if ((c == u')' || c == u']') && brackets > 0) --brackets;
    if (brackets == 0 && c == u'{') ++depth;
    if (brackets == 0 && c == u'}' && --depth == 0) return i;
    ++i;
  }
  return std::u16string_view::npos;
}

namespace {

// Takes the body of a block apart; false when it holds anything the layout
// cannot carry (a comment, a nested block, a declaration without ":" or
// without a name).
bool ReadDeclarations(std::u16string_view body, CssDeclarations* out) {
  if (body.find(u"/*") != std::u16string_view::npos) return false;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = FindCssStop(body, start, u";{}");
    if (end != std::u16string_view::npos && body[end] != u';') return false;
    if (end == std::u16string_view::npos) end = body.size();
    const std::u16string declaration = TrimWhitespace(body.substr(start, end - start));
    if (!declaration.empty()) {
      const size_t colon = FindCssStop(declaration, 0, u":");
      if (colon == std::u16string::npos) return false;
      std::u16string name = TrimWhitespace(std::u16string_view(declaration).substr(0, colon));
      if (name.empty()) return false;
      out->emplace_back(std::move(name), TrimWhitespace(std::u16string_view(declaration).substr(colon + 1)));
    }
    start = end + 1;
  }
  return true;
}

void AppendVerbatim(std::u16string* out, std::u16string_view text) {
  const std::u16string trimmed = TrimWhitespace(text);
  if (trimmed.empty()) return;
  *out += trimmed;
  *out += u"\r\n";
}

}  // namespace

std::u16string FormatRule(std::u16string_view selector, const CssDeclarations& declarations) {
  std::u16string out(selector);
  out += u" { \r\n";
  for (const auto& [name, value] : declarations) {
    out += u'\t';
    out += TrimWhitespace(name);
    out += u" : ";
    out += TrimWhitespace(value);
    out += u"; \r\n";
  }
  out += u"}\r\n";
  return out;
}

std::u16string ParseStyleSheetText(std::u16string_view text) {
  std::u16string out;
  size_t position = 0;
  while (position < text.size()) {
    if (IsCssBlank(text[position])) {
      ++position;
      continue;
    }
    const size_t start = position;
    // 1. A comment between rules stays as it is.
    if (StartsCssComment(text, start)) {
      position = SkipCssComment(text, start);
      AppendVerbatim(&out, text.substr(start, position - start));
      continue;
    }
    // 2. An at-rule runs to its ";" or to the end of its block.
    if (text[start] == u'@') {
      const size_t stop = FindCssStop(text, start, u";{");
      if (stop == std::u16string_view::npos) {
        position = text.size();
      } else if (text[stop] == u';') {
        position = stop + 1;
      } else {
        const size_t close = MatchingCssBrace(text, stop);
        position = close == std::u16string_view::npos ? text.size() : close + 1;
      }
      AppendVerbatim(&out, text.substr(start, position - start));
      continue;
    }
    // 3. A rule: everything before "{" is its selector.
    const size_t open = FindCssStop(text, start, u"{");
    const size_t close = open == std::u16string_view::npos ? open : MatchingCssBrace(text, open);
    if (close == std::u16string_view::npos) {
      // No block, or one that never closes: the rest as it stands.
      AppendVerbatim(&out, text.substr(start));
      break;
    }
    position = close + 1;
    const std::u16string selector = TrimWhitespace(text.substr(start, open - start));
    CssDeclarations declarations;
    if (selector.empty() || !ReadDeclarations(text.substr(open + 1, close - open - 1), &declarations)) {
      AppendVerbatim(&out, text.substr(start, position - start));
      continue;
    }
    out += FormatRule(selector, declarations);
  }
  return out;
}
