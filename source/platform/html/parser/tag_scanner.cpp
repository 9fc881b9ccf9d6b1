/*
 * ScanMarkup sorts the item that begins at a '<' into text, a start or end tag, a comment, or a
 * cut-off tag, and records the offset just past it. It sends tags to ScanTag, which reads the name
 * and then attributes in a loop until '>', "/>" or the end of the text. The reused ScannedMarkup
 * is reset first, so nothing from the previous item carries over. Every view it fills in points
 * into `text` and lives only as long as that text. The no-case helpers fold ASCII letters only;
 * other bytes must match exactly.
 */
#include "platform/html/parser/tag_scanner.h"

namespace platform::html::detail {

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLowerByte(a[i]) != AsciiLowerByte(b[i])) return false;
  }
  return true;
}

bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix) {
  // A text shorter than the prefix is false at once; otherwise only its first prefix.size() bytes
  // are compared.
  return text.size() >= prefix.size() && EqualsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

namespace {

size_t SkipSpaces(std::string_view text, size_t pos) {
  while (pos < text.size() && IsHtmlSpace(text[pos])) ++pos;
  return pos;
}

// Up to and including the next '>', or the end of the text.
size_t PastNextGreater(std::string_view text, size_t pos) {
  size_t gt = text.find('>', pos);
  return gt == std::string_view::npos ? text.size() : gt + 1;
}

// The name and attributes of a start or end tag; `pos` is just past "<" or "</".
void ScanTag(std::string_view text, size_t pos, ScannedMarkup* out) {
  size_t nameBegin = pos;
  while (pos < text.size() && !IsHtmlSpace(text[pos]) && text[pos] != '/' && text[pos] != '>') ++pos;
  out->name = text.substr(nameBegin, pos - nameBegin);
  for (;;) {
    pos = SkipSpaces(text, pos);
    if (pos >= text.size()) break;
    char c = text[pos];
    if (c == '>') {
      out->end = pos + 1;
      return;
    }
    if (c == '/') {
      if (pos + 1 < text.size() && text[pos + 1] == '>') {
        out->selfClosing = true;
        out->end = pos + 2;
        return;
      }
      // For "<a / b>", the slash is passed over and "b" is read as the next attribute.
      ++pos;  // a stray slash starts the next attribute
      continue;
    }
    // An attribute name: its first character may be anything ('=' too).
    ScannedAttribute attribute;
    attribute.begin = pos;
    // The first character is taken without a check, so "<a =x>" gives one attribute named "=x"
    // with no value.
    ++pos;
    while (pos < text.size() && !IsHtmlSpace(text[pos]) && text[pos] != '/' && text[pos] != '>' &&
           text[pos] != '=') {
      ++pos;
    }
    attribute.name = text.substr(attribute.begin, pos - attribute.begin);
    attribute.end = pos;
    // White space may sit on both sides of '=', as in "a = 'b'".
    size_t afterName = SkipSpaces(text, pos);
    if (afterName < text.size() && text[afterName] == '=') {
      pos = SkipSpaces(text, afterName + 1);
      if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
        size_t close = text.find(text[pos], pos + 1);
        // Leaving the loop here marks the whole tag kUnfinished, and this attribute is not pushed.
        if (close == std::string_view::npos) break;  // the value runs to the end: the tag is cut off
        attribute.value = text.substr(pos + 1, close - pos - 1);
        pos = close + 1;
      } else {
        size_t valueBegin = pos;
        while (pos < text.size() && !IsHtmlSpace(text[pos]) && text[pos] != '>') ++pos;
        attribute.value = text.substr(valueBegin, pos - valueBegin);
      }
      attribute.end = pos;
    } else {
      pos = afterName;
    }
    out->attributes.push_back(attribute);
  }
  // This is reached only when the text ends inside the tag, or a quoted value is never closed.
  out->kind = MarkupKind::kUnfinished;
  out->end = text.size();
}

}  // namespace

void ScanMarkup(std::string_view text, size_t begin, ScannedMarkup* out) {
  out->kind = MarkupKind::kText;
  // By default a '<' is one byte of text. That is also the result when '<' is the last byte.
  out->end = begin + 1;
  out->name = {};
  out->selfClosing = false;
  out->attributes.clear();
  size_t next = begin + 1;
  if (next >= text.size()) return;
  char c = text[next];
  if (c == '!') {
    out->kind = MarkupKind::kComment;
    if (text.compare(next, 3, "!--") == 0) {
      size_t body = next + 3;
      // "<!-->" and "<!--->" are empty comments.
      if (text.compare(body, 1, ">") == 0) {
        out->end = body + 1;
      } else if (text.compare(body, 2, "->") == 0) {
        out->end = body + 2;
      } else {
        // An unclosed "<!--" is still a comment and runs to the end of the text.
        size_t close = text.find("-->", body);
        out->end = close == std::string_view::npos ? text.size() : close + 3;
      }
    } else {
      // Any other "<!" item, such as "<!DOCTYPE html>", ends at the next '>'.
      out->end = PastNextGreater(text, next);
    }
  } else if (c == '?') {
    out->kind = MarkupKind::kComment;
    out->end = PastNextGreater(text, next);
  } else if (c == '/') {
    size_t nameStart = next + 1;
    if (nameStart < text.size() && IsAsciiAlpha(text[nameStart])) {
      out->kind = MarkupKind::kEndTag;
      ScanTag(text, nameStart, out);
    } else if (nameStart < text.size() && text[nameStart] == '>') {
      out->kind = MarkupKind::kComment;  // "</>" is dropped
      out->end = nameStart + 1;
    } else if (nameStart < text.size()) {
      out->kind = MarkupKind::kComment;
      out->end = PastNextGreater(text, nameStart);
    }
  } else if (IsAsciiAlpha(c)) {
    out->kind = MarkupKind::kStartTag;
    ScanTag(text, next, out);
  }
}

}  // namespace platform::html::detail
